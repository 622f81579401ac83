/*
 * The tree item of one data stream. The first successful update reads the ID at its index, opens
 * the stream by that ID, reads the name and only then keeps the handle. Later updates return 0
 * without asking the producer.
 */
#include "gentl_module.h"

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace gentl_model {

using zentrova::vlog;

datastream::datastream(int index, item* parent) : item(parent), m_index(index) {
  setPath(parent->path() + "/ds" + std::to_string(index));
  initItemRoles(this, "datastream");
}

datastream::~datastream() { _destroy(); }

int datastream::_updateSelf(async_model::item_data_t& datas) {
  if (m_hDS) return 0;
  DEV_HANDLE dev = parent()->handle();
  const auto id = detail::read_text(
      [&](char* b, size_t* s) { return zt_cti::DevGetDataStreamID(dev, static_cast<uint32_t>(m_index), b, s); });
  if (id.code != 0) {
    LOG_ERROR(vlog(), "get id of {} failed {}", path(), id.code);
    return id.code;
  }
  m_id = id.text;
  DS_HANDLE h = nullptr;
  if (const GC_ERROR rc = zt_cti::DevOpenDataStream(dev, m_id.c_str(), &h); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(vlog(), "open {} failed {}", path(), rc);
    return rc;
  }
  const auto name = detail::read_text([&](char* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return zt_cti::DSGetInfo(h, STREAM_INFO_ID, &type, b, s);
  });
  if (name.code != 0) {
    LOG_ERROR(vlog(), "get stream name failed {}", name.code);
    // h is still local here, so _destroy could not close it. m_hDS stays null, and the next update
    // starts again from the ID.
    zt_cti::DSClose(h);
    return name.code;
  }
  m_hDS = h;
  detail::set_name(datas, name.text);
  return 1;
}

void datastream::_destroy() {
  ZT_REQUIRE(childCount() == 0);
  if (m_hDS) zt_cti::DSClose(m_hDS);
  // The destructor calls _destroy too; the null keeps it from closing the stream twice.
  m_hDS = nullptr;
}

}  // namespace gentl_model
