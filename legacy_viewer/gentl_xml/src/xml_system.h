// The older viewer's feature tree of one module: the root (gentl_xml::system,
// the module's description text), one category item per entry of the
// module's feature list (gentl_xml::group) and one feature item per entry of
// a category's node list (gentl_xml::node, xml_node.h).  Structure and names
// come from the producer's zt_get_xml_info, zt_get_features, zt_get_nodes;
// the name pointers belong to the producer and stay valid while the module
// is open.
#pragma once

#include <string>
#include <vector>

#include "async_item.h"
#include "zt_cti_loader.h"

namespace gentl_xml {

class system : public async_model::item {
 public:
  // `name` is the module item's path (kept by the caller); the root's own path is empty.
  system(void* handle, const std::string& name, item* parent = nullptr);
  ~system() override;
  void* handle() override { return m_handle; }

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  std::pair<int, int> _updateChildren() override;

 private:
  void* m_handle;
  std::string m_module;  // the module's path in the module tree, for the log
  std::vector<zt_genapi::feature_t> m_staged;
};

class group : public async_model::item {
 public:
  group(const zt_genapi::feature_t& record, item* parent);
  ~group() override;

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  std::pair<int, int> _updateChildren() override;

 private:
  zt_genapi::feature_t m_record;
  std::vector<zt_genapi::node_t> m_staged;
};

namespace detail {
// A producer text (may be null) as UTF-8.
QString text_of(const char* s);
// A list read with a count query first (null array), then the whole list.
// Answers (result, count): (1, n) with `staged` holding n records, or the
// producer's negative result with `staged` empty.
template <class Record, class Call>
std::pair<int, int> fetch_list(std::vector<Record>& staged, Call&& call);
}  // namespace detail

}  // namespace gentl_xml
