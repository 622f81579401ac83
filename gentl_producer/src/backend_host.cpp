// The framework's side of the back-end seam: what card_backend.h says the
// framework serves every back end (its logger, settings and configuration
// folder) and the device lock around a back end's probe.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "backend/card_backend.h"
#include "gentl_device.h"
#include "gentl_state.h"
#include "tl_config.h"
#include "zt_log.h"

namespace {

// The settings over the configuration's accessor: its lock is held as long
// as the reader lives.
class config_settings final : public settings_reader {
 public:
  config_settings() : m_cfg(tlbase::config::lock()) {}
  bool read(const std::string& pointer, int& out) override { return tlbase::read_setting(m_cfg, pointer, out); }
  bool read(const std::string& pointer, bool& out) override { return tlbase::read_setting(m_cfg, pointer, out); }
  bool read(const std::string& pointer, int* out, size_t count) override {
    const jsondoc::val list = m_cfg->get_const(pointer.c_str());
    if (list.is_empty()) return false;
    // Sized to the shorter of the request and the list: with count 4 and two elements, two are
    // read, out[2] and out[3] keep their values, and the result is true. Elements beyond count are
    // ignored.
    std::vector<int> read(std::min(count, list.is_array() ? list.size() : 0));
    bool usable = list.is_array();
    for (size_t i = 0; usable && i < read.size(); ++i) usable = list.at(i).get_int_to(read[i]);
    if (!usable) {
      tlbase::report_setting_type(m_cfg, pointer, "an array of integers");
      return false;
    }
    // Copied only after every element has converted, so a failed read leaves the caller's defaults
    // whole.
    std::copy(read.begin(), read.end(), out);
    return true;
  }
  bool has_object(const std::string& pointer) override { return !tlbase::setting_object(m_cfg, pointer).is_empty(); }
  bool read_text(const std::string& pointer, std::string& out) override {
    const jsondoc::val v = m_cfg->get_const(pointer.c_str());
    // Null stands for both a missing value and one without text; out is then left unchanged.
    const char* text = v.is_empty() ? nullptr : v.get_str();
    if (!text) return false;
    out = text;
    return true;
  }

 private:
  tlbase::config::accessor m_cfg;
};

}  // namespace

ztlog::logger* producer_logger() { return tlbase::logger::handle(); }

// The configuration stays locked until the returned reader is destroyed, so keep it only as long
// as the reading takes.
std::unique_ptr<settings_reader> read_settings() { return std::make_unique<config_settings>(); }

std::string settings_token(const std::string& key) { return tlbase::pointer_token(key); }

std::string config_folder() { return tlbase::config::dir().string(); }

GC_ERROR read_config_file(const std::string& name, void* buffer, uint64_t* size) {
  return tlbase::config::read_file_by_name(name, buffer, size);
}

std::string config_file_path(const std::string& name) { return tlbase::config::path_of(name.c_str()); }

GC_ERROR card_backend::probe_device(const link_address& address) {
  // Recursive, so a thread already holding the device lock can probe without deadlocking.
  std::lock_guard<std::recursive_mutex> g(gentl::state().device_lock);
  // Four slots per card: card 2, link 3 gives slot 11. Links must stay within 0 to 3, or they
  // would land in the next card's slots.
  const uint32_t index = address.link + 4 * address.card;
  // A slot beyond the table is passed as null, so each probe implementation must accept a missing
  // entry.
  probe(address, index < static_cast<uint32_t>(device_info_slot_count) ? &device_info_table()[index] : nullptr);
  return GC_ERR_SUCCESS;
}
