// Camera Link device operations: the serial (GenCP) bring-up, the camera's
// description (from the camera or kept in the configuration directory), the
// remote-device port over the serial line, the grabber's Camera Link register
// block on the device and stream ports and its application to the card.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <tapwire/cl_tap_tables.h>

#include "gentl_base.h"
#include "gentl_device.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include "tl_config.h"
#include "zt_log.h"

namespace {

// Stands in for the camera's own description address when the copy on disk is used.
// init_remote_url stores it in remote_url.xml_address, and cl_read_port serves a kind 3 read at
// exactly this address from preload_path instead of the serial line.
constexpr uint64_t preload_xml_address = 0x3A0000FFFF0001ull;
constexpr uint32_t host_baud_masks = 0xFF;  // the card UART runs every standard rate

// Hands out one 32-bit register. A buffer under 4 bytes is left untouched and the needed size is
// reported; an 8-byte buffer gets 4 bytes and *size drops to 4.
GC_ERROR put_u32(uint32_t v, void* buffer, size_t* size) {
  if (*size < sizeof v) {
    *size = sizeof v;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, &v, sizeof v);
  *size = sizeof v;
  return GC_ERR_SUCCESS;
}

// Bytes missing from a short write stay zero and bytes after the fourth are ignored, so a write of
// any length gives a defined value.
uint32_t first_u32(const void* buffer, size_t size) {
  uint32_t v = 0;
  std::memcpy(&v, buffer, std::min<size_t>(size, sizeof v));
  return v;
}

// The fixed-size fields may be filled to the last byte without a terminator, so the length is
// bounded by the capacity.
std::string text_of(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Modes 1 and 3 give BGR8, 2 and 4 give RGB8. With any other mode the configured pixel format
// passes through unchanged.
uint32_t output_format_of(const cl_config_block& c) {
  switch (c.rgb_output_mode) {
    case 1:
    case 3: return 0x02180015;  // BGR8
    case 2:
    case 4: return 0x02180014;  // RGB8
    default: return c.pixel_format;
  }
}

// Area and line geometry are kept side by side, and is_line_scan picks one at the moment of use.
// Switching the scan type therefore does not lose the geometry set for the other one.
uint32_t geometry_in_force(const cl_config_block& c) {
  return c.cl_ctrl.is_line_scan != 0 ? c.line_tap_geom : c.area_tap_geom;
}

}  // namespace

// Opens the serial port, negotiates the rate and reads the port information. Without a camera it
// returns 0 and leaves the line alone. Only the last step decides the result: a failed open or
// negotiation is logged, and the port information read still gets its try.
int CGentlDevice::init_connection_url_name() {
  ZT_LOG_INFO("Start Check Port...");
  if (camera_present == 0) return 0;
  cl_gencp_ctx& g = backend.gencp;
  // Held over all three steps, so no other holder of this lock can use the line while the rate is
  // changing.
  std::lock_guard<std::recursive_mutex> lock(g.serial_lock);
  // A port still open keeps the rate host and camera agreed on.
  if (!g.uart.card) g.baud_mask = 16;
  // GENCP_ERR_PORT_OPEN means an earlier call left the port open; it is used as it is and not
  // logged as an error.
  int r = cl_create_port(&g);
  if (r != 0 && r != GENCP_ERR_PORT_OPEN) ZT_LOG_ERROR("init_connection_url_name: create port error({})", r);
  uint32_t mask = g.baud_mask;
  // mask goes in with the current rate and is read afterwards as the resulting one. The success
  // line is logged only when it differs from 16, the value set above for a closed port.
  r = cl_negotiate_baud(&g, host_baud_masks, &mask);
  if (r == 0 && mask != 16) {
    ZT_LOG_INFO("{} Set Max Baud_{} OK", text_of(g.manufacturer, sizeof g.manufacturer), baud_code_to_rate(mask));
  } else if (r != 0 && g.uart.card) {
    ZT_LOG_ERROR("{} Create Port Error", text_of(g.manufacturer, sizeof g.manufacturer));
  }
  r = cl_init_port_info(&g, false);
  if (r != 0) cl_destory_port(&g);
  return r;
}

// Reads the camera's texts, asks where its description lies, prefers a matching file on disk and
// builds the URL from the outcome. DevGetPort may run it twice in one call, so each run that gets
// that far overwrites the name, address, size and URL of the one before.
GC_ERROR CGentlDevice::init_remote_url() {
  cl_gencp_ctx& g = backend.gencp;
  uint32_t n = 0;
  // Bytes left over from an earlier exchange would be taken for the start of the next reply, so
  // they are dropped first.
  if (cl_port_rx_count(&g, &n) == 0 && n > 0) {
    ZT_LOG_INFO("init_remote_url: byte_avail={}", n);
    cl_port_flush(&g);
  }
  // Reads into a temporary first, so a failed read leaves the old field untouched. The field must
  // hold 64 bytes; the last becomes the terminator, which leaves 63 characters of text.
  auto read_text = [&](uint64_t address, char* field) {
    char text[64] = {};
    const uint64_t length = sizeof text;
    if (cl_remote_port_read(&g, address, text, &length, 3) == 0) {
      std::memcpy(field, text, sizeof text);
      field[63] = '\0';
    }
  };
  read_text(GENCP_REG_MANUFACTURER, camera_manufacturer);
  read_text(GENCP_REG_MODEL, camera_model);
  read_text(GENCP_REG_DEVICE_VERSION, camera_version);
  // Needed even when the copy on disk is used later, because file_type decides the extension of
  // the name that is looked up.
  int r = cl_get_genapi_url(&g, &xml_loc);
  if (r != 0) {
    ZT_LOG_INFO("Camera GenICam Xml Need Preload ...!{}", remote_url.url);
    xml_preloaded = false;
    ZT_LOG_INFO("Camera's xml url({})", remote_url.url);
    return r;
  }
  // The file name is the device version plus an extension: version "1.2.0" gives "1.2.0.xml" for
  // file_type 0 and "1.2.0.zip" otherwise. It is cut so that xml_file_name keeps its terminator.
  const std::string version = text_of(camera_version, sizeof camera_version);
  const std::string name = (version + (xml_loc.file_type != 0 ? ".zip" : ".xml")).substr(0, sizeof xml_file_name - 1);
  std::memset(xml_file_name, 0, sizeof xml_file_name);
  std::memcpy(xml_file_name, name.data(), name.size());
  // The camera's own location is the default; the branch below replaces both values when the file
  // on disk is taken.
  remote_url.xml_address = xml_loc.address;
  remote_url.xml_size = xml_loc.size;
  const std::string manufacturer = text_of(camera_manufacturer, sizeof camera_manufacturer);
  const std::string model = text_of(camera_model, sizeof camera_model);
  if (cl_check_preload_xml(manufacturer, model, name)) {
    const std::string path = cl_preload_path(manufacturer, model, name);
    std::memset(preload_path, 0, sizeof preload_path);
    std::memcpy(preload_path, path.data(), std::min(path.size(), sizeof preload_path - 1));
    uint64_t size = 0;
    // The null buffer asks for the file's size only. The content is fetched later through
    // cl_read_port.
    const GC_ERROR rc = tlbase::config::read_file(preload_path, nullptr, &size);
    ZT_LOG_INFO("Camera Check Preload From SDK: {}", rc);
    if (rc != GC_ERR_SUCCESS) {
      xml_preloaded = false;
      ZT_LOG_INFO("Camera's xml url({})", remote_url.url);
      return rc;
    }
    remote_url.xml_address = preload_xml_address;
    remote_url.xml_size = size;
    xml_preloaded = true;
  } else {
    ZT_LOG_INFO("Camera GenICam Xml Need Preload ...!{}", remote_url.url);
    xml_preloaded = false;
  }
  // Address and size are hexadecimal without a prefix: a 32768-byte file on disk named 1.2.0.xml
  // gives "local:1.2.0.xml;3A0000FFFF0001;8000".
  const std::string url = fmt::format("local:{};{:X};{:X}", name, remote_url.xml_address, remote_url.xml_size);
  std::memset(remote_url.url, 0, sizeof remote_url.url);
  std::memcpy(remote_url.url, url.data(), std::min(url.size(), sizeof remote_url.url - 1));
  // The length includes the terminating null.
  remote_url.url_length = url.size() + 1;
  std::memcpy(info.model, camera_model, sizeof info.model);
  ZT_LOG_INFO("Camera's xml url({})", remote_url.url);
  return 0;
}

GC_ERROR CGentlDevice::probe_device(uint32_t, const cxp_connection_record&, cxp_dma_record&) {
  // A Camera Link camera is only reached once its device is opened.
  return GC_ERR_SUCCESS;
}

// Takes the texts already held in the GenCP context, so it causes no serial traffic. The
// destination fields set the number of bytes copied.
GC_ERROR CGentlDevice::read_remote_features(backend_dev_t* ctx, device_info_slot* s, int) {
  if (!ctx || !s) {
    std::printf("read_remote_features read error, pcie=%p, features=%p\n", static_cast<void*>(ctx),
                static_cast<void*>(s));
    return GC_ERR_ERROR;
  }
  std::memcpy(s->vendor, ctx->gencp.manufacturer, sizeof s->vendor);
  std::memcpy(s->model, ctx->gencp.model, sizeof s->model);
  return GC_ERR_SUCCESS;
}

// There is nothing to fetch: width and height are held in backend.cl, where cl_write_port changes
// them.
GC_ERROR CGentlDevice::refresh_buffer_geometry() { return GC_ERR_SUCCESS; }

// Brings up the serial line, loads the description, creates the node map once and hands out the
// port handle. Success does not guarantee a port: *out is null when no camera is present, or when
// a Camera Link camera's description cannot be loaded. Callers must check both the code and the
// handle.
GC_ERROR CGentlDevice::DevGetPort(PORT_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(gentl::state().device_lock);
  if (!out) return GC_ERR_INVALID_PARAMETER;
  if (!id_ring || !iface_record) return GC_ERR_NOT_INITIALIZED;
  // A handle that is already set is kept; the failure paths put it back to 0 so that the next call
  // builds it again. Interface index 2 on card 1 gives 17 + 2 + 100 = 119.
  if (iface_record->interface && remote_port_handle == 0)
    remote_port_handle = static_cast<uintptr_t>(static_cast<int64_t>(
        static_cast<int32_t>(17 + iface_record->index + 100 * card_index)));
  camera_present = static_cast<int32_t>(iface_record->camera_present);
  const bool camera_link = (iface_record->card_type & 0xFF) == 16;
  if (camera_link) {
    ZT_LOG_INFO("DevGetPort Link Mode is {}(0:No Protocol  1:GenCP  2:CL Protocol)", camera_present);
    if (camera_present != 0) {
      int r = init_connection_url_name();
      if (r == 0) init_remote_url();
      // After a successful bring-up the port is normally still open. The call then answers
      // GENCP_ERR_PORT_OPEN, the port information is not read again, and the test below lets that
      // code through.
      r = cl_create_port(&backend.gencp);
      if (r == 0) r = cl_init_port_info(&backend.gencp, false);
      if (r != 0 && r != GENCP_ERR_PORT_OPEN) {
        ZT_LOG_ERROR("cl_create_port error: 0x{:X}", r);
        cl_destory_port(&backend.gencp);
        remote_port_handle = 0;
        return GC_ERR_ERROR;
      }
    }
  }
  if (camera_present == 0) {
    remote_port_handle = 0;
    *out = nullptr;
    return GC_ERR_SUCCESS;
  }
  ZT_LOG_INFO("Start Load Xml... {}", 0);
  // This result decides whether the port opens; that of the earlier call is not looked at.
  GC_ERROR rc = init_remote_url();
  // The node map survives between calls and is built only when there is none. Its callbacks
  // capture this and read through port kind 3, so the map must not outlive the device object.
  if (rc == 0 && !remote_map.has_node_map()) {
    module_port_ops ops;
    ops.get_url_info = [this](uint32_t i, URL_INFO_CMD c, INFO_DATATYPE* t, void* b, size_t* s) {
      return GCGetPortURLInfo(3, i, c, t, b, s);
    };
    ops.read = [this](uint64_t a, void* b, size_t* s) { return GCReadPort(3, a, b, s); };
    node_map_options o;
    o.port_name = "Device";
    o.ignore_case = true;
    rc = remote_map.create_node_map(reinterpret_cast<void*>(remote_port_handle), 3, ops, o);
  }
  if (rc == 0) {
    int64_t format = 0;
    // A camera whose PixelFormat cannot be read still opens: the exception ends here and rc is not
    // affected.
    try {
      remote_map.zt_genapi_get_integer("PixelFormat", &format);
    } catch (...) {
    }
    rc = read_remote_features(&backend, &info, 0);
  }
  if (rc != 0) {
    remote_port_handle = 0;
    // On a Camera Link card a camera that gives no description counts as one without GenCP: the
    // serial port is closed and the caller gets a null port with success. Other cards report the
    // error.
    if (camera_link) {
      cl_destory_port(&backend.gencp);
      ZT_LOG_WARNING("## NoGenCP DevGetPort");
      *out = nullptr;
      return GC_ERR_SUCCESS;
    }
    ZT_LOG_ERROR("Can't Open Camera's Xml");
    return rc;
  }
  *out = reinterpret_cast<PORT_HANDLE>(remote_port_handle);
  return GC_ERR_SUCCESS;
}

// Applies the stored configuration to the card, first the link clock, then the data stream. Only
// the stream's result is returned; the link's is just logged.
int CGentlDevice::set_cl_ctrl(pio_buf_fmt* format) {
  cl_config_block& c = backend.cl;
  const uint32_t link[2] = {c.link_clock_auto, c.link_clock_mhz};
  const int r1 = cl_link_set(&backend, link);
  ZT_LOG_INFO("set zt_set_cl_link : {}", r1);
  // Register writes change the area and line geometry but not this value, so it is refreshed right
  // before use.
  c.cl_ctrl.tap_geom_value = geometry_in_force(c);
  const int r = cl_data_stream_set(&backend, &c.cl_ctrl, format);
  ZT_LOG_INFO("set zt_set_cl_conf : {}", r);
  if (r != 0) {
    ZT_LOG_ERROR("-- is_line_scan : {}", c.cl_ctrl.is_line_scan);
    ZT_LOG_ERROR("-- tap_cfg_value : {}", c.cl_ctrl.tap_cfg_value);
    ZT_LOG_ERROR("-- tap_geom_value : {}", c.cl_ctrl.tap_geom_value);
    ZT_LOG_ERROR("-- per_depth : {}", c.cl_ctrl.per_depth);
    ZT_LOG_ERROR("-- pixel_xsize : {}", c.cl_ctrl.pixel_xsize);
    ZT_LOG_ERROR("-- pixel_ysize : {}", c.cl_ctrl.pixel_ysize);
  }
  return r;
}

// True means the address was handled here and rc holds the outcome. False leaves rc unset, and the
// caller has to deal with the address itself. Kind 3 is the camera, 4 the stream and 2 the device.
bool CGentlDevice::cl_read_port(int32_t kind, uint64_t address, void* buffer, size_t* size, GC_ERROR& rc) {
  if (kind == 3) {
    if (address == preload_xml_address) {
      uint64_t n = *size;
      rc = tlbase::config::read_file(preload_path, buffer, &n);
      // A buffer that is too small also gets the size reported back, so the caller can retry with
      // enough room.
      if (rc == GC_ERR_SUCCESS || rc == GC_ERR_BUFFER_TOO_SMALL) *size = static_cast<size_t>(n);
      return true;
    }
    const uint64_t n = *size;
    const int r = cl_remote_port_read(&backend.gencp, address, buffer, &n, 3);
    // Codes below -1000 are already GenTL errors and pass through, such as -1011 for a timeout;
    // all other failures become GC_ERR_IO.
    rc = r == 0 ? GC_ERR_SUCCESS : (r < -1000 ? r : GC_ERR_IO);
    return true;
  }
  cl_config_block& c = backend.cl;
  if (kind == 4) {
    if (!(*stream_list)[0].module) return false;
    switch (address) {
      case 0x4E0000FFFE0010ull: rc = put_u32(c.cl_ctrl.pixel_xsize, buffer, size); return true;
      case 0x4E0000FFFE0020ull: rc = put_u32(c.cl_ctrl.pixel_ysize, buffer, size); return true;
      case 0x4E0000FFFE0030ull:
        // Computed on each read, because a write of the pixel format register does not update
        // output_format.
        c.output_format = output_format_of(c);
        rc = put_u32(c.output_format, buffer, size);
        return true;
      default: return false;
    }
  }
  if (kind != 2 || !iface_record || (iface_record->card_type & 0xFF) != 16) return false;
  // Registers that mirror one configuration word only pick a pointer here; the size check and the
  // copy follow once for all of them.
  const uint32_t* field = nullptr;
  switch (address) {
    case 0x3E0000FFFE0000ull: field = &c.word_0000; break;
    case 0x3E0000FFFE0010ull: field = &c.cl_ctrl.is_line_scan; break;
    case 0x3E0000FFFE0020ull: field = &c.area_tap_geom; break;
    case 0x3E0000FFFE0021ull: field = &c.line_tap_geom; break;
    case 0x3E0000FFFE0030ull: field = &c.cl_ctrl.tap_cfg_value; break;
    case 0x3E0000FFFE0040ull: field = &c.cl_ctrl.pixel_xsize; break;
    case 0x3E0000FFFE0050ull: field = &c.cl_ctrl.pixel_ysize; break;
    case 0x3E0000FFFE0060ull: field = &c.bits_per_pixel; break;
    case 0x3E0000FFFE0070ull: field = &c.word_0070; break;
    case 0x3E0000FFFE0080ull: field = &c.pixel_format; break;
    case 0x3E0000FFFE0110ull: field = &c.link_clock_auto; break;
    case 0x3E0000FFFE0120ull: field = &c.link_clock_mhz; break;
    case 0x3E0000FFFE0210ull: field = &c.rgb_output_mode; break;
    case 0x3E0000FFFE0100ull:
    // A read of a command register succeeds without touching the buffer or *size.
    case 0x3E0000FFFE0200ull: rc = GC_ERR_SUCCESS; return true;  // command registers
    default: break;
  }
  if (field) {
    rc = put_u32(*field, buffer, size);
    return true;
  }
  // Registers of the CoaXPress build that do not exist here.
  if ((address >= 0x2800 && address <= 0x2852) || (address >= 0x3D0000FFFE0000ull && address <= 0x3D0000FFFEFFFFull) ||
      address == 0x3E0000FFFD0030ull) {
    // The card's registers have 32-bit addresses, so of the ranges above only 0x2800 to 0x2852
    // reaches the card.
    if (address > 0xFFFFFFFFull) {
      rc = GC_ERR_INVALID_ADDRESS;
    } else {
      // local_port_read refuses more than 4 bytes, so a longer request is shortened and *size
      // reports what was really read.
      uint64_t n = std::min<uint64_t>(*size, 4);
      rc = local_port_read(&backend, static_cast<uint32_t>(address), buffer, &n) == 0 ? GC_ERR_SUCCESS : GC_ERR_IO;
      if (rc == GC_ERR_SUCCESS) *size = static_cast<size_t>(n);
    }
    return true;
  }
  return false;
}

// Returns true and sets rc for kinds 2 and 3, false for others. Most configuration registers only
// store their value in backend.cl; the card gets it when a command register is written or
// set_cl_ctrl runs.
bool CGentlDevice::cl_write_port(int32_t kind, uint64_t address, const void* buffer, size_t* size, GC_ERROR& rc) {
  if (kind == 3) {
    cl_gencp_ctx& g = backend.gencp;
    const uint64_t n = *size;
    // The selection write and the host's switch run as one sequence.
    std::lock_guard<std::recursive_mutex> lock(g.serial_lock);
    const int r = cl_remote_port_write(&g, address, buffer, &n, 3);
    // A baud_reg_addr of 0 means no register to watch, so a write to address 0 is not mistaken for
    // a rate change.
    if (address == g.baud_reg_addr && g.baud_reg_addr != 0 && *size >= 4) {
      uint32_t avail = 0;
      cl_port_rx_count(&g, &avail);
      ZT_LOG_INFO("(addr:0x{:X}, c:0x{:X})change baud, get byte_avail:{}", address, g.baud_reg_addr, avail);
      // The camera's register is big-endian: the bytes 00 00 00 20 become 0x20, a single bit,
      // which is followed. 0x30 has two bits set and is not.
      const uint32_t v = __builtin_bswap32(first_u32(buffer, *size));
      // Only a single supported rate bit is followed: anything else would
      // leave the host at a rate the camera never takes.
      if (v != 0 && (v & (v - 1)) == 0 && v <= 0x80) cl_follow_baud(&g, v);
    }
    rc = r == 0 ? GC_ERR_SUCCESS : (r < -1000 ? r : GC_ERR_IO);
    return true;
  }
  if (kind != 2) return false;
  // For any other card type the write goes straight to a card register, and the configuration
  // block below is not used.
  if (!iface_record || iface_record->card_type != 16) {
    if (address > 0xFFFFFFFFull) {
      rc = GC_ERR_INVALID_ADDRESS;
    } else {
      const uint64_t n = *size;
      const int r = local_port_write(&backend, static_cast<uint32_t>(address), buffer, &n);
      rc = r == 0 ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
    }
    return true;
  }
  cl_config_block& c = backend.cl;
  // Unlike the camera's registers, these values arrive in host byte order and are not swapped.
  const uint32_t v = first_u32(buffer, *size);
  rc = GC_ERR_SUCCESS;
  switch (address) {
    case 0x3E0000FFFE0000ull: c.word_0000 = v; return true;
    case 0x3E0000FFFE0010ull: c.cl_ctrl.is_line_scan = v; return true;
    case 0x3E0000FFFE0020ull:
      c.area_tap_geom = v;
      // The width has to fit the tap geometry, so the stored width is rounded again for the new
      // one.
      c.cl_ctrl.pixel_xsize = cl_round_width(c.cl_ctrl.pixel_xsize, v);
      return true;
    case 0x3E0000FFFE0021ull:
      c.line_tap_geom = v;
      c.cl_ctrl.pixel_xsize = cl_round_width(c.cl_ctrl.pixel_xsize, v);
      return true;
    case 0x3E0000FFFE0030ull:
      c.cl_ctrl.tap_cfg_value = v;
      value_of_line_tap(v, c.line_tap_geom);
      value_of_area_tap(v, c.area_tap_geom);
      return true;
    // Rounded before it is stored, so reading the register back can give another width than the
    // one written.
    case 0x3E0000FFFE0040ull: c.cl_ctrl.pixel_xsize = cl_round_width(v, geometry_in_force(c)); return true;
    case 0x3E0000FFFE0050ull: c.cl_ctrl.pixel_ysize = v; return true;
    case 0x3E0000FFFE0060ull: c.bits_per_pixel = v; return true;
    case 0x3E0000FFFE0070ull: c.word_0070 = v; return true;
    // One write keeps three values in step: the format, the bits per pixel and the bits per
    // component.
    case 0x3E0000FFFE0080ull: {
      c.pixel_format = v;
      int32_t per_component = 0;
      c.bits_per_pixel = static_cast<uint32_t>(get_pixel_bit_depth(v, &per_component));
      c.cl_ctrl.per_depth = static_cast<uint32_t>(per_component);
      uint32_t code = 0;
      // When the new depth calls for another tap configuration, it is set as a feature of the
      // device's node map and not by changing tap_cfg_value here. Without a node map this step is
      // left out.
      if (need_update_depth(c.cl_ctrl.tap_cfg_value, c.bits_per_pixel, code) && device_map.has_node_map())
        device_map.zt_genapi_set_integer("CLTapConfiguration", code);
      return true;
    }
    // The write itself is the command and its value is ignored. The geometry in force is fetched
    // first, since the stream set-up reads tap_geom_value.
    case 0x3E0000FFFE0100ull:
      c.cl_ctrl.tap_geom_value = geometry_in_force(c);
      {
        pio_buf_fmt format{};
        rc = cl_data_stream_set(&backend, &c.cl_ctrl, &format);
      }
      return true;
    case 0x3E0000FFFE0110ull: c.link_clock_auto = v; return true;
    case 0x3E0000FFFE0120ull: c.link_clock_mhz = v; return true;
    // Also a command: it applies the two clock values stored by earlier writes, so those must come
    // first.
    case 0x3E0000FFFE0200ull: {
      const uint32_t link[2] = {c.link_clock_auto, c.link_clock_mhz};
      rc = cl_link_set(&backend, link);
      return true;
    }
    case 0x3E0000FFFE0210ull:
      c.rgb_output_mode = v;
      c.output_format = output_format_of(c);
      return true;
    default: break;
  }
  // An address without a case above is tried as a card register, provided it fits in 32 bits.
  if (address > 0xFFFFFFFFull) {
    rc = GC_ERR_INVALID_ADDRESS;
  } else {
    const uint64_t n = *size;
    const int r = local_port_write(&backend, static_cast<uint32_t>(address), buffer, &n);
    rc = r == 0 ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
  }
  return true;
}
