// Opening a data stream for a device: the stream reaches its device through
// these operations (feature reads on the device's node maps, its stream
// setting words, the card pixel-format set-up and the camera connection).
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "gentl_device.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include "zt_gentl_dataStream.h"
#include "zt_log.h"

namespace {

// Lets a data stream work with its device without depending on the device class itself. Feature
// calls look up a node map by handle kind and return GC_ERR_ERROR when there is none; the other
// overrides go to the device's info fields, its link or its card lock. open_data_stream builds
// this adapter and moves its ownership into the new stream, and delete_data_stream ends that
// stream. The adapter only borrows the device pointer, so the device must outlive any call made
// through it.
class device_stream_ops : public ds_device_ops {
 public:
  explicit device_stream_ops(CGentlDevice* device) : m_device(device) {}

  GC_ERROR genapi_get_integer(gentl::handle_kind kind, const char* name, int64_t* value) override {
    module_node_map* map = map_of(kind);
    if (!map) return GC_ERR_ERROR;
    return map->zt_genapi_get_integer(name, value);
  }
  GC_ERROR genapi_get_string(gentl::handle_kind kind, const char* name, std::string& text) override {
    module_node_map* map = map_of(kind);
    if (!map) return GC_ERR_ERROR;
    char buffer[256] = {};
    size_t size = sizeof buffer;
    const GC_ERROR rc = map->zt_genapi_get_string(name, buffer, &size);
    // Copied only on success, so a failed read leaves the caller's text as it was.
    if (rc == GC_ERR_SUCCESS) text = buffer;
    return rc;
  }
  GC_ERROR genapi_call_command(gentl::handle_kind kind, const char* name) override {
    module_node_map* map = map_of(kind);
    if (!map) return GC_ERR_ERROR;
    return map->zt_genapi_call_command(name);
  }
  ds_device_settings stream_settings() override {
    ds_device_settings s;
    s.line_scan_enable = m_device->info.line_scan_enable;
    s.line_scan_buffer_lines = m_device->info.line_scan_buffer_lines;
    s.frames_per_buffer = m_device->info.frames_per_buffer;
    s.trigger_delay_mode = m_device->info.trigger_delay_mode;
    return s;
  }
  void set_buffer_height(int32_t lines) override { m_device->info.buffer_height = lines; }
  bool set_card_pixel_format(uint64_t pfnc) override {
    return m_device->link().set_card_pixel_format(static_cast<uint32_t>(pfnc));
  }
  void* device_handle() override { return m_device; }
  void zero_handle_by_index(int32_t index) override { m_device->zero_handle_by_index(index); }
  GC_ERROR claim_dma_channel(uint32_t channel, cardlock::lock& held) override {
    std::string why;
    held = cardlock::take_dma_channel(m_device->lock_card, channel, m_device->id, why);
    if (held.held()) return GC_ERR_SUCCESS;
    ZT_LOG_ERROR("{}", why);
    // The state has to be read before release() below, because it decides between "in use" and
    // "access denied".
    const GC_ERROR code = held.state() == cardlock::outcome::busy ? GC_ERR_RESOURCE_IN_USE : GC_ERR_ACCESS_DENIED;
    gentl::record_error_text(code, why);
    held.release();
    return code;
  }

 private:
  // A payload size asked before the camera's port was opened is still the camera's geometry.
  module_node_map* map_of(gentl::handle_kind kind) {
    // The remote port skips the has_node_map() test that other kinds must pass; a null result is
    // still caught by the callers.
    if (kind == gentl::kind_remote_port) return m_device->camera_node_map();
    module_node_map* map = m_device->node_map_of(kind);
    return map && map->has_node_map() ? map : nullptr;
  }

  CGentlDevice* m_device;
};

}  // namespace

CGentlDataStream* open_data_stream(const char* id, CGentlDevice* device, stream_descriptor* descriptor) {
  if (!id || !device || !descriptor) return nullptr;
  auto ops = std::unique_ptr<device_stream_ops>(new (std::nothrow) device_stream_ops(device));
  auto* stream = new (std::nothrow) CGentlDataStream();
  // Either allocation can fail alone: the unique_ptr frees the adapter, and delete accepts a null
  // stream.
  if (!ops || !stream) {
    delete stream;
    return nullptr;
  }
  // Taken before the call because argument evaluation order is unspecified, so ops.get() beside
  // std::move(ops) could already yield null.
  ds_device_ops* raw = ops.get();
  if (!stream->open(id, &device->link(), descriptor, raw, std::move(ops))) {
    delete stream;
    return nullptr;
  }
  return stream;
}

void delete_data_stream(CGentlDataStream* stream) { delete stream; }
