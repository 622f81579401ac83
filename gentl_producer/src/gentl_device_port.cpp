// Device ports: the device's own port, the camera (remote port) and the data
// stream's port.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include <gentl_common/module_registers.h>
#include <gentl_common/port_answer.h>

#include "gentl_base.h"
#include "gentl_device.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include "genapi_iport.h"
#include <gentl_common/handle_kind.h>
#include "zt_gentl_dataStream.h"
#include "tl_config.h"
#include "zt_log.h"

// The port methods take a filled stream_list as the sign of an open device: open fills it and
// DevClose empties it. The range test relies on handle_kind placing the port kinds between
// kind_device and kind_stream.
GC_ERROR CGentlDevice::GCGetNumPortURLs(int32_t kind, uint32_t* count) {
  if (stream_list.empty()) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  if (kind < gentl::kind_device || kind > gentl::kind_stream) {
    *count = 0;
    return GC_ERR_NOT_AVAILABLE;
  }
  *count = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlDevice::GCGetPortURLInfo(int32_t kind, uint32_t, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                        size_t* size) {
  if (stream_list.empty()) return GC_ERR_NOT_INITIALIZED;
  if (kind < gentl::kind_device || kind > gentl::kind_stream) return GC_ERR_NOT_AVAILABLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  // The camera's URL is the one its bootstrap registers gave.
  if (command == URL_INFO_URL && kind == gentl::kind_remote_port) return put_text(remote_url.url, type, buffer, size);
  // The device's own description is served by this producer: the URL points to the Description
  // register, which GCReadPort answers from device_xml.
  if (kind == gentl::kind_device)
    return answer_url_info(command, device_xml, device_reg::Description, type, buffer, size, false);
  return answer_url_info(command, stream_xml, stream_reg::Description, type, buffer, size, false);
}

GC_ERROR CGentlDevice::GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                     size_t* size) {
  if (stream_list.empty()) return GC_ERR_NOT_INITIALIZED;
  if (kind < gentl::kind_device || kind > gentl::kind_stream || command < 0 || command > PORT_INFO_PORTNAME)
    return GC_ERR_NOT_AVAILABLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  return answer_port_info(kind, command, type, buffer, size);
}

std::string CGentlDevice::port_text(int32_t kind, PORT_INFO_CMD command) {
  const interface_info* rec = parent ? parent->record : nullptr;
  // Reads a text feature from the camera's node map if it is already loaded. Unlike
  // camera_node_map it does not load one, so the camera's vendor and model are empty until
  // DevGetPort has succeeded.
  auto camera_text = [&](const char* feature) {
    std::vector<char> text(128, 0);
    size_t n = text.size();
    if (remote_map.has_node_map() && remote_map.zt_genapi_get_string(feature, text.data(), &n) == GC_ERR_SUCCESS)
      return std::string(text.data(), strnlen(text.data(), text.size()));
    return std::string();
  };
  const bool device = kind == gentl::kind_device, camera = kind == gentl::kind_remote_port;
  switch (command) {
    case PORT_INFO_ID: return kind == gentl::kind_stream ? std::string("stream0") : id;
    case PORT_INFO_VENDOR: return camera ? camera_text("DeviceVendorName") : rec ? rec->vendor : "";
    case PORT_INFO_MODEL: return camera ? camera_text("DeviceModelName") : rec ? rec->model : "";
    case PORT_INFO_TLTYPE: return m_link->port_tl_type(kind);
    case PORT_INFO_MODULE: return device ? "TLDevice" : camera ? "Device" : "TLDataStream";
    case PORT_INFO_VERSION: return device ? "1.1.4.9" : camera ? "1.0.1" : "1.0.0";
    case PORT_INFO_PORTNAME: return device ? "DevicePort" : camera ? "Device" : "StreamPort";
    default: return "";
  }
}

// The link is asked first and may claim an address of any kind. What it leaves is looked up among
// the registers kept here, and other addresses of the device and stream ports up to 0xFFFFFFFF go
// to the card. The camera port has no registers beyond those of the link, so the rest of its
// addresses give GC_ERR_NOT_AVAILABLE.
GC_ERROR CGentlDevice::GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) {
  if (stream_list.empty()) {
    ZT_LOG_ERROR("device {} ReadPort {} pHd_array, level {}, addr0x{:X}", static_cast<const void*>(this),
                 id_ring ? "empty" : "no", kind, address);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  {
    int rc = GC_ERR_SUCCESS;
    // True means the link has dealt with the access, whether it worked or not, and rc holds its
    // answer. False leaves the address to the code below. The link is also told whether a stream
    // is open, since that test comes later here.
    if (m_link->read_port(port_access{kind, stream_open()}, address, buffer, size, rc))
      return gentl::backend_answer(rc);
  }
  auto card_read = [&](uint32_t reg, void* out, size_t* n) -> GC_ERROR {
    uint64_t m = *n;
    const int r = m_link->read_register(reg, out, &m);
    return gentl::backend_answer(r);
  };
  // One lookup serves the id register and its length register, so the two agree. The stream is
  // picked by stream_selector, and a selector without a stream passes on the lookup's error.
  auto stream_id = [&](bool length) -> GC_ERROR {
    char text[128] = {};
    size_t n = sizeof text;
    const GC_ERROR rc = DevGetDataStreamID(static_cast<uint32_t>(stream_selector), text, &n);
    if (rc != GC_ERR_SUCCESS) return rc;
    if (length) return put_u32(static_cast<uint32_t>(n), buffer, size);
    return put_register(text, n, buffer, size);
  };
  if (kind == gentl::kind_stream) {
    if (!stream_list[0].module) return GC_ERR_NOT_INITIALIZED;
    switch (address) {
      case stream_reg::Description: return read_description(stream_xml, buffer, size);
      case stream_reg::StreamID: return stream_id(false);
      case stream_reg::StreamIDLength: return stream_id(true);
      case stream_reg::StreamEnabled: return put_u32(1, buffer, size);
      case stream_reg::StreamAnnouncedBufferCount: {
        // The two buffer counts are 64-bit registers and go out as 8 bytes, not through put_u32.
        const uint64_t n = stream_list[0].module->announced_count();
        return put_register(&n, sizeof n, buffer, size);
      }
      case stream_reg::StreamAnnounceBufferMinimum: {
        const uint64_t n = CGentlDataStream::announce_minimum;
        return put_register(&n, sizeof n, buffer, size);
      }
      case stream_reg::StreamWord1010: return put_u32(stream_desc[0].reg_fffe1010, buffer, size);
      default: break;
    }
    // Card registers have 32-bit addresses, so the narrowing cast loses nothing after this test.
    if (address <= 0xFFFFFFFFull) return card_read(static_cast<uint32_t>(address), buffer, size);
    return GC_ERR_INVALID_ADDRESS;
  }
  if (kind != gentl::kind_device) return GC_ERR_NOT_AVAILABLE;
  if (address == device_reg::Description) return read_description(device_xml, buffer, size);
  const uint32_t open_userset = parent && parent->card->open_userset ? 1 : 0;
  switch (address) {
    case device_reg::DevUserSetSelectorReg: return put_u32(static_cast<uint32_t>(userset_selector), buffer, size);
    // The load and save registers hold no state: the work is done when they are written, and a
    // read gives a constant 1.
    case device_reg::DevUserSetLoadReg:
    case device_reg::DevUserSetSaveReg: return put_u32(1, buffer, size);
    case device_reg::DevUserSetDefaultReg: return put_u32(static_cast<uint32_t>(userset_default), buffer, size);
    case device_reg::DevUserSet1Available: return put_u32(static_cast<uint32_t>(userset1_available), buffer, size);
    case device_reg::DevUserSet2Available: return put_u32(static_cast<uint32_t>(userset2_available), buffer, size);
    case device_reg::DevUserSetStatus: return put_u32(1, buffer, size);
    case device_reg::DevUserSetEnable: return put_u32(open_userset, buffer, size);
    case device_reg::CameraScanTypeReg: return put_u32(static_cast<uint32_t>(info.scan_type), buffer, size);
    case device_reg::AreaScanBufferUnitNum: return put_u32(static_cast<uint32_t>(info.frames_per_buffer), buffer, size);
    case device_reg::AreaScanBufferHeight: {
      // The camera's height, also when the device's features are read before the camera's.
      int64_t height = 0;
      // This read can open the camera port, as camera_node_map runs DevGetPort when no map is
      // loaded.
      module_node_map* camera = camera_node_map();
      if (camera && camera->zt_genapi_get_integer("Height", &height) == GC_ERR_SUCCESS) {
        // With 4 frames per buffer and a height of 1024 the result is 4096. It is also stored in
        // the record, from which the next open takes it. If the camera gives no height, the last
        // known value is answered, and 0 means that there is none yet.
        info.buffer_height = static_cast<int32_t>(info.frames_per_buffer * height);
        if (iface_record) iface_record->buffer_height = info.buffer_height;
      }
      if (info.buffer_height == 0) return GC_ERR_INVALID_VALUE;
      return put_u32(static_cast<uint32_t>(info.buffer_height), buffer, size);
    }
    case device_reg::LineScanBufferHeight:
      // Zero means that no line count was set. The default of 128 is stored, not just answered, so
      // a later switch to line scan uses the same number.
      if (info.line_scan_lines == 0) info.line_scan_lines = 128;
      return put_u32(static_cast<uint32_t>(info.line_scan_lines), buffer, size);
    case device_reg::RemoteDeviceOnline: return put_u32(m_link->online() ? 1 : 0, buffer, size);
    case device_reg::CxpCtrlPktPayloadSize: return put_u32(static_cast<uint32_t>(info.reg_fffd0040), buffer, size);
    case device_reg::CxpTriggerDelayUnitReg:
      return put_u32(static_cast<uint32_t>(info.trigger_delay_mode), buffer, size);
    case device_reg::DeviceID:
      if (!id_ring) return GC_ERR_ERROR;
      // The terminator belongs to the id register, and DeviceIDLength counts it too: an id of 5
      // characters gives length 6.
      return put_register(id.c_str(), id.size() + 1, buffer, size);
    case device_reg::DeviceIDLength:
      if (!id_ring) return GC_ERR_ERROR;
      return put_u32(static_cast<uint32_t>(id.size() + 1), buffer, size);
    case device_reg::StreamCount: {
      // This register is two bytes wide, unlike the 32-bit ones around it.
      const uint16_t v = static_cast<uint16_t>(stream_count);
      return put_register(&v, sizeof v, buffer, size);
    }
    case device_reg::CxpVersionUsed: return put_u32(info.version_status, buffer, size);
    case device_reg::LineScanEnableReg: return put_u32(static_cast<uint32_t>(info.line_scan_flag), buffer, size);
    case device_reg::LineScanHeight:
      if (info.line_scan_buffer_lines == 0) info.line_scan_buffer_lines = 128;
      return put_u32(static_cast<uint32_t>(info.line_scan_buffer_lines), buffer, size);
    case device_reg::IspZKBufferUnitNum:
      // A buffer holds at least one unit; refresh_buffer_geometry applies the same lower limit.
      if (info.buffer_unit_count < 1) info.buffer_unit_count = 1;
      return put_u32(static_cast<uint32_t>(info.buffer_unit_count), buffer, size);
    case device_reg::IspOutWidth:
      // Worked out again at each read, because the camera's size can change through its own port.
      // When the refresh fails, the last known line length is answered.
      refresh_buffer_geometry();
      return put_u32(static_cast<uint32_t>(info.buffer_line_length), buffer, size);
    case device_reg::IspOutHeight:
      refresh_buffer_geometry();
      return put_u32(static_cast<uint32_t>(info.buffer_line_count), buffer, size);
    case card_reg::FrameAbandon: {
      uint32_t v = 0;
      size_t n = 4;
      const GC_ERROR rc = card_read(card_reg::FrameAbandon, &v, &n);
      if (rc != GC_ERR_SUCCESS) return rc;
      // Only the low 12 bits are handed out: a card value of 0x5123 reads as 0x123.
      return put_u32(v & 0xFFF, buffer, size);
    }
    default: break;
  }
  // The texts of these three items lie 1 << 32 apart, each with its length register 0x80 above it.
  // The length of the model name is therefore at DeviceVendorName + 0x100000080.
  const DEVICE_INFO_CMD info_cmds[3] = {DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL, DEVICE_INFO_ACCESS_STATUS};
  for (int i = 0; i < 3; ++i) {
    const uint64_t base = device_reg::DeviceVendorName + (static_cast<uint64_t>(i) << 32);
    INFO_DATATYPE type = 0;
    if (address == base) return DevGetInfo(info_cmds[i], &type, buffer, size);
    if (address == base + 0x80) {
      // The text goes to a scratch buffer because only its size is wanted here.
      char text[128] = {};
      size_t n = sizeof text;
      const GC_ERROR rc = DevGetInfo(info_cmds[i], &type, text, &n);
      if (rc != GC_ERR_SUCCESS) return rc;
      return put_u32(static_cast<uint32_t>(n), buffer, size);
    }
  }
  // The id registers answer for the selected stream only: selector 1 puts them at StreamID +
  // stream_stride, with the length 0x80 above.
  const uint64_t stream_base =
      device_reg::StreamID + static_cast<uint64_t>(stream_selector) * device_reg::stream_stride;
  if (address == stream_base) return stream_id(false);
  if (address == stream_base + 0x80) return stream_id(true);
  if (address <= 0xFFFFFFFFull) return card_read(static_cast<uint32_t>(address), buffer, size);
  return GC_ERR_INVALID_ADDRESS;
}

// The card fills buffers of the geometry it was started with: while a stream
// acquires, the back end names the camera registers that take no writes.
bool CGentlDevice::writes_running_geometry(uint64_t address, size_t size) {
  // One capturing stream is enough. The link is asked about the address only then, so the geometry
  // stays writable while no stream acquires.
  bool capturing = false;
  for (const stream_entry& e : stream_list)
    if (e.module && e.module->is_capturing()) capturing = true;
  return capturing && m_link->sets_image_geometry(address, size);
}

// The refusals for the stream port, a read-only device and the running geometry all come before
// the link is asked, so they hold for the registers the link claims as well.
GC_ERROR CGentlDevice::GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) {
  if (stream_list.empty()) return GC_ERR_NOT_INITIALIZED;
  // The stream port has nothing to write; a device opened read-only takes no writes.
  if (kind == gentl::kind_stream) return GC_ERR_NOT_AVAILABLE;
  if (read_only) return GC_ERR_ACCESS_DENIED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  // Has to precede write_port, which could already carry the value to the camera.
  if (kind == gentl::kind_remote_port && writes_running_geometry(address, *size)) {
    gentl::record_error_text(
        GC_ERR_BUSY,
        fmt::format("camera register {:#x} sets the image geometry: not written while the stream acquires", address));
    return GC_ERR_BUSY;
  }
  {
    int rc = GC_ERR_SUCCESS;
    if (m_link->write_port(port_access{kind, stream_open()}, address, buffer, size, rc))
      return gentl::backend_answer(rc);
  }
  if (kind == gentl::kind_stream) return stream_list[0].module ? GC_ERR_INVALID_ADDRESS : GC_ERR_NOT_INITIALIZED;
  if (kind != gentl::kind_device) return GC_ERR_NOT_AVAILABLE;
  // The registers kept here take their value as one 32-bit word from the buffer. Addresses that
  // fall through to the card get the caller's whole buffer instead.
  const uint32_t v = first_u32(buffer, *size);
  auto card_write = [&](uint32_t reg, uint32_t value) -> GC_ERROR {
    uint64_t n = 4;
    return gentl::backend_answer(m_link->write_register(reg, &value, &n));
  };
  switch (address) {
    case device_reg::DevUserSetSelectorReg: {
      // The highest selector equals the number of available sets: with set 1 alone, 0 and 1 are
      // accepted and 2 is refused.
      const uint32_t available = (userset1_available == 1 ? 1u : 0u) + (userset2_available == 1 ? 1u : 0u);
      if (v > available) return GC_ERR_INVALID_PARAMETER;
      userset_selector = static_cast<int32_t>(v);
      return GC_ERR_SUCCESS;
    }
    case device_reg::DevUserSetLoadReg: return zt_get_userset(userset_selector);
    // The selector is folded to 0 or 1, since only one saved set is stored.
    case device_reg::DevUserSetSaveReg: return zt_set_userset(userset_selector != 0 ? 1 : 0);
    // The new default is in place before zt_set_userset runs, so the call finds the value just
    // written.
    case device_reg::DevUserSetDefaultReg: userset_default = static_cast<int32_t>(v); return zt_set_userset(-1);
    case device_reg::CameraScanTypeReg:
      info.scan_type = static_cast<int32_t>(v);
      if (iface_record) iface_record->scan_type = v;
      // The card's LineScanMode and the two line scan flags follow the scan type, and only type 2
      // turns them on. Switching to it also sets the buffer's lines back to line_scan_lines, which
      // replaces a value written through LineScanHeight.
      if (v == 2) {
        card_write(card_reg::LineScanMode, 1);
        info.line_scan_enable = info.line_scan_flag = 1;
        info.line_scan_buffer_lines = info.line_scan_lines;
      } else {
        card_write(card_reg::LineScanMode, 0);
        info.line_scan_enable = info.line_scan_flag = 0;
      }
      return GC_ERR_SUCCESS;
    case device_reg::AreaScanBufferUnitNum:
      info.frames_per_buffer = static_cast<int32_t>(v);
      if (iface_record) iface_record->frames_per_buffer = v;
      return GC_ERR_SUCCESS;
    case device_reg::LineScanBufferHeight: {
      // Limits the count to 2 through 2000000000, which fits an int32_t: 0 and 1 become 2, and
      // 3000000000 becomes 2000000000.
      uint32_t lines = v <= 1 ? 2 : v > 1999999999u ? 2000000000u : v;
      info.line_scan_lines = info.line_scan_buffer_lines = static_cast<int32_t>(lines);
      if (iface_record) iface_record->line_scan_lines = lines;
      return GC_ERR_SUCCESS;
    }
    case device_reg::CxpCtrlPktPayloadSize:
      info.reg_fffd0040 = static_cast<int32_t>(v);
      if (iface_record) iface_record->reg_fffd0040 = v;
      return GC_ERR_SUCCESS;
    case device_reg::CxpTriggerDelayUnitReg: {
      info.trigger_delay_mode = v;
      if (iface_record) iface_record->trigger_delay_mode = v;
      int64_t height = 0;
      // Recomputes the buffer height only when the camera's map is already loaded; this write does
      // not open the camera port.
      if (remote_map.has_node_map() && remote_map.zt_genapi_get_integer("Height", &height) == GC_ERR_SUCCESS) {
        info.buffer_height = static_cast<int32_t>(info.frames_per_buffer * height);
        if (iface_record) iface_record->buffer_height = info.buffer_height;
      }
      return GC_ERR_SUCCESS;
    }
    case device_reg::LineScanEnableReg:
      // A change of line scan puts IspZKFuncMode back to 0, the mode in which
      // refresh_buffer_geometry counts plain image lines.
      if (device_map.has_node_map()) device_map.zt_genapi_set_integer("IspZKFuncMode", 0);
      info.line_scan_flag = info.line_scan_enable = static_cast<int32_t>(v);
      return GC_ERR_SUCCESS;
    case device_reg::LineScanHeight:
      // Has the same limits as LineScanBufferHeight, but changes the buffer's lines alone and does
      // not reach the record, so the next open starts again from the record's line_scan_lines.
      info.line_scan_buffer_lines = static_cast<int32_t>(std::clamp<uint32_t>(v, 2, 2000000000u));
      return GC_ERR_SUCCESS;
    case device_reg::IspZKBufferUnitNum:
      // Zero becomes one unit, and the upper limit keeps the value within int32_t.
      info.buffer_unit_count = static_cast<int32_t>(v == 0 ? 1 : std::min<uint32_t>(v, 2000000000u));
      return GC_ERR_SUCCESS;
    default: break;
  }
  if (address > 0xFFFFFFFFull) return GC_ERR_INVALID_ADDRESS;
  uint64_t n = *size;
  return gentl::backend_answer(m_link->write_register(static_cast<uint32_t>(address), buffer, &n));
}

// Fetches a port's description: it asks for the URL, takes address and length from it and reads
// that range through GCReadPort. A null buffer gets only the length, and one that is too small
// gets the needed length with GC_ERR_BUFFER_TOO_SMALL. A URL without two semicolons, such as a
// plain web address, ends in GC_ERR_ERROR.
GC_ERROR CGentlDevice::get_xml(int32_t kind, uint32_t url_index, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  size_t url_size = 0;
  INFO_DATATYPE type = 0;
  GC_ERROR rc = GCGetPortURLInfo(kind, url_index, URL_INFO_URL, &type, nullptr, &url_size);
  if (rc != GC_ERR_SUCCESS) return rc;
  // One zero byte more than the reported size, so that the text handed to parse_xml_url ends in a
  // terminator.
  std::vector<char> url(url_size + 1, 0);
  rc = GCGetPortURLInfo(kind, url_index, URL_INFO_URL, &type, url.data(), &url_size);
  if (rc != GC_ERR_SUCCESS) return rc;
  uint64_t address = 0, length = 0;
  rc = parse_xml_url(url.data(), &address, &length);
  if (rc != GC_ERR_SUCCESS) return rc;
  if (!buffer) {
    *size = static_cast<size_t>(length);
    return GC_ERR_SUCCESS;
  }
  if (*size < length) {
    *size = static_cast<size_t>(length);
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  size_t n = static_cast<size_t>(length);
  rc = GCReadPort(kind, address, buffer, &n);
  // The byte count is passed on only after a successful read; a failed one leaves the caller's
  // size as it was.
  if (rc == GC_ERR_SUCCESS) *size = n;
  return rc;
}
