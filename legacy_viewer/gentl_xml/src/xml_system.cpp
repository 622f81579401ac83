/*
 * Builds the two upper levels of the feature tree, the root and its categories. Both work in two
 * steps: _updateChildren() fetches the producer's records into m_staged, then _createChildren()
 * makes one item per staged record. The second step relies on the first one's result, so m_staged
 * must not change between them. Both lists are read by fetch_list(), and a failure leaves nothing
 * staged.
 */
#include "xml_system.h"

#include <new>

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"
#include "xml_node.h"

namespace gentl_xml {

using async_model::RefreshingRole;
using async_model::TypeRole;
using zentrova::vlog;

namespace detail {

QString text_of(const char* s) { return s ? QString::fromUtf8(s) : QString(""); }

// More entries than this is no list a producer gives: the count is refused
// rather than trusted with an allocation.
constexpr uint64_t max_list = 1u << 20;

template <class Record, class Call>
std::pair<int, int> fetch_list(std::vector<Record>& staged, Call&& call) {
  uint64_t count = 0;
  GC_ERROR rc = call(nullptr, &count);
  if (rc >= 0 && count > max_list) rc = GC_ERR_OUT_OF_MEMORY;
  if (rc < 0) {
    staged.clear();
    return {rc, 0};
  }
  // Sized from the count just asked for, as the second call writes straight into this storage.
  staged.assign(static_cast<size_t>(count), Record{});
  // An empty list is a success, and there is nothing to ask a second time.
  if (count == 0) return {1, 0};
  // Goes in as the room available and comes back as the number of records written.
  uint64_t got = count;
  rc = call(staged.data(), &got);
  if (rc < 0 || got > count) {
    // The list grew between the two calls (-1016) or the producer failed: nothing is shown this time.
    staged.clear();
    return {rc < 0 ? rc : GC_ERR_BUFFER_TOO_SMALL, 0};
  }
  // The second call may give fewer records than were counted: with 5 counted and 3 written, the
  // two blank ones are cut off and the answer is (1, 3).
  staged.resize(static_cast<size_t>(got));
  return {1, static_cast<int>(got)};
}

}  // namespace detail

// ------------------------------------------------------------ system (root)

system::system(void* handle, const std::string& name, item* parent) : item(parent), m_handle(handle), m_module(name) {
  setData(0, Qt::DisplayRole, QString(""));
  setData(0, TypeRole, QString("title"));
  setData(1, RefreshingRole, false);
  setData(1, TypeRole, QString(""));
}

system::~system() = default;

int system::_updateSelf(async_model::item_data_t& datas) {
  if (!m_handle) {
    // A module the producer did not give (a device without a camera port): nothing to read.
    LOG_INFO(vlog(), "{} has no features: the producer gave no module", m_module);
    // The negative result reports the root's read as failed, and the producer is never called with
    // a null handle.
    return GC_ERR_INVALID_HANDLE;
  }
  zt_genapi::xml_info_t info{};
  const GC_ERROR rc = zt_cti::zt_get_xml_info(m_handle, &info);
  if (rc < 0) {
    LOG_ERROR(vlog(), "get xml info {} failed {}", m_module, rc);
    return rc;
  }
  datas[0][Qt::DisplayRole] = detail::text_of(info.first);
  return 1;
}

std::pair<int, int> system::_updateChildren() {
  const auto r = detail::fetch_list(
      m_staged, [&](zt_genapi::feature_t* a, uint64_t* n) { return zt_cti::zt_get_features(m_handle, a, n); });
  if (r.first < 0) LOG_ERROR(vlog(), "get feature for {} failed {}", m_module, r.first);
  return r;
}

QList<async_model::item*> system::_createChildren(int position, int count, int) {
  // New rows go behind the existing ones, and their number must match the staged records, because
  // the loop below creates one item for each record whatever count says.
  ZT_REQUIRE(position == childCount() && count == (int)m_staged.size());
  QList<item*> items;
  for (const auto& record : m_staged) items.append(new group(record, this));
  return items;
}

// ------------------------------------------------------------ group (category)

group::group(const zt_genapi::feature_t& record, item* parent) : item(parent), m_record(record) {
  // Paths grow from the parent's: the root's is empty, so a category "Cat" gets "/Cat" and its
  // feature "X" gets "/Cat/X". A null name adds just the slash.
  setPath(parent->path() + "/" + (record.name ? record.name : ""));
  setData(0, Qt::DisplayRole, detail::text_of(record.name));
  setData(0, TypeRole, QString("title"));
  setData(1, RefreshingRole, false);
  setData(1, TypeRole, QString("group"));
}

group::~group() = default;

// Needs no producer call, as the name came with the record; it therefore cannot fail.
int group::_updateSelf(async_model::item_data_t& datas) {
  datas[0][Qt::DisplayRole] = detail::text_of(m_record.name);
  return 1;
}

std::pair<int, int> group::_updateChildren() {
  // The node list is asked for by category name, so without one there is no query to make.
  // Clearing m_staged keeps the rule that a failure leaves no records behind.
  if (!m_record.name) {
    m_staged.clear();
    LOG_ERROR(vlog(), "get nodes for {} failed {}", path(), GC_ERR_INVALID_PARAMETER);
    return {GC_ERR_INVALID_PARAMETER, 0};
  }
  // Fetched once, so the count query and the list query go to the same module.
  void* h = handle();
  const auto r = detail::fetch_list(
      m_staged, [&](zt_genapi::node_t* a, uint64_t* n) { return zt_cti::zt_get_nodes(h, m_record.name, a, n); });
  if (r.first < 0) LOG_ERROR(vlog(), "get nodes for {} failed {}", path(), r.first);
  return r;
}

QList<async_model::item*> group::_createChildren(int position, int count, int) {
  // Same condition as for the root: append at the end, one item per staged record.
  ZT_REQUIRE(position == childCount() && count == (int)m_staged.size());
  QList<item*> items;
  for (const auto& record : m_staged) items.append(new node(record, this));
  return items;
}

}  // namespace gentl_xml
