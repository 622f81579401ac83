// Camera Link device link: the DMA context of a device with its serial
// (GenCP) bring-up, the camera's description (from the camera or kept in the
// configuration directory), the remote-device port over the serial line, the
// grabber's Camera Link register block on the device and stream ports and its
// application to the card at a start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include <fmt/format.h>
#include <tapwire/cl_tap_tables.h>
#include <ztlog/log.hpp>

#include <gentl_common/card_types.h>
#include <gentl_common/handle_kind.h>
#include <gentl_common/module_registers.h>
#include <gentl_common/pixel_formats.h>
#include <gentl_common/port_answer.h>

#include "cl/cl_backend.h"

namespace cl {

namespace {

constexpr uint32_t host_baud_masks = 0xFF;  // the card UART runs every standard rate

std::string text_of(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// The serial rate a new port starts at: "/CLInfo/Baud_Default" of the
// configuration (a rate in bit/s), 9600 when absent or not a standard rate.
uint32_t configured_baud() {
  constexpr uint32_t fallback = 9600;
  int rate = 0;
  if (!read_settings()->read("/CLInfo/Baud_Default", rate)) rate = fallback;
  LOG_DEBUG(producer_logger(), "get Baud_Default:{}", rate);
  if (rate <= 0 || baud_code_to_rate(baud_rate_to_code(static_cast<uint32_t>(rate))) != static_cast<uint32_t>(rate)) {
    LOG_WARNING(producer_logger(), "Baud_Default {} is not a Camera Link rate: using {}", rate, fallback);
    return fallback;
  }
  return static_cast<uint32_t>(rate);
}

uint32_t output_format_of(const config_block& c) { return cl_output_format(c.rgb_output_mode, c.pixel_format); }

std::string tap_name(const tap_table& table, uint32_t code) {
  for (uint32_t i = 0; i < table.count; ++i)
    if (table.rows[i].code == code) return text_of(table.rows[i].name, sizeof table.rows[i].name);
  return fmt::format("0x{:X}", code);
}

// What disagrees in a stream set-up the card's stream control refused, in words.
std::string stream_setup_conflict(const _cl_ds_ctrl_config& s) {
  const std::string config = "tap configuration " + tap_name(tag_cfg_data, s.tap_cfg_value);
  const std::string geometry =
      "tap geometry " + tap_name(s.is_line_scan ? tag_geom_line_data : tag_geom_area_data, s.tap_geom_value);
  if (!is_enum_tapcfg_tapgeom_match(s.tap_cfg_value, s.tap_geom_value))
    return config + " and " + geometry + " do not match";
  const uint32_t factor = tap_geom_x_factor(s.tap_geom_value);
  if (s.pixel_xsize == 0 || s.pixel_ysize == 0 || s.pixel_xsize % factor != 0)
    return fmt::format("image {}x{} does not fit {} (width a multiple of {})", s.pixel_xsize, s.pixel_ysize, geometry,
                       factor);
  if (s.per_depth == 0 || tc_bitdepth_of(s.tap_cfg_value) % s.per_depth != 0)
    return fmt::format("{} bits per pixel do not fit {}", s.per_depth, config);
  return fmt::format("{}, {}, {} bits per pixel and {}x{} pixels do not fit together", config, geometry, s.per_depth,
                     s.pixel_xsize, s.pixel_ysize);
}

uint32_t geometry_in_force(const config_block& c) {
  return c.cl_ctrl.is_line_scan != 0 ? c.line_tap_geom : c.area_tap_geom;
}

// The line layout a buffer is announced with, from the Y fields of a tap geometry code (Y regions
// in bits 8..11, Y extraction in bits 0..3): the stream's codes 65 (two Y regions, the second
// read from the bottom up), 4 (two Y regions read top-down) and 0 (lines in order). With it the
// card restores the line order of a camera that sends two Y regions.
uint32_t buffer_layout_of(uint32_t geometry) {
  if (((geometry >> 8) & 0xF) != 2) return 0;
  return (geometry & 0xF) == 1 ? 65 : 4;
}

// The card's tap format (0, 9, 10) of a stream layout code, as buffers are announced with it.
uint32_t tap_format_of(uint32_t layout) { return layout == 65 ? 10 : layout == 4 ? 9 : 0; }

}  // namespace

cl_device_link::~cl_device_link() {
  delete m_ds_control;
  delete m_ds_link;
}

// --- DMA context ---------------------------------------------------------------------

int cl_device_link::open(const link_address& address) {
  m_family = address.family;
  // The DMA channel of a Camera Link device is its link index.
  return create_dma(address.card, address.link, address.link);
}

int cl_device_link::create_dma(uint32_t card, uint32_t link, uint32_t channel) {
  if (card >= static_cast<uint32_t>(max_cards) || card >= cards().card_count) {
    LOG_ERROR(producer_logger(), "Card index is error! {}", card);
    return code(backend_error::no_card);
  }
  if (!pcie_dma_create_with_index(&m_link.dev, cards().card_slots[card], true) || !m_link.dev) {
    LOG_ERROR(producer_logger(), "Can't create PCIe Device!");
    m_link.dev = nullptr;
    return code(backend_error::no_card);
  }
  m_link.channel = channel;
  m_link.rtdev = link;
  m_gencp.card = m_link.dev;
  m_gencp.link = link;
  m_dma.attach(m_link.dev, channel);
  auto fail = [this](int code) {
    delete m_ds_control;
    m_ds_control = nullptr;
    delete m_ds_link;
    m_ds_link = nullptr;
    pcie_dma_destroy(m_link.dev);
    m_link.dev = nullptr;
    m_dma.detach();
    return code;
  };
  if (!m_ds_link) {
    m_ds_link = new (std::nothrow) cl_ds_link(m_link.dev, link, channel);
    if (!m_ds_link) return fail(GC_ERR_OUT_OF_MEMORY);
  }
  if (m_ds_link->ds_link_init() != 0) return fail(GC_ERR_OUT_OF_MEMORY);
  m_ds_control = new (std::nothrow) cl_ds_control(m_link.dev, link, channel);
  if (!m_ds_control) return fail(GC_ERR_OUT_OF_MEMORY);
  return 0;
}

int cl_device_link::close() {
  if (!m_link.dev) return code(backend_error::no_card);
  pcie_dma_stop(m_link.dev, m_link.channel);
  {
    std::lock_guard<std::recursive_mutex> g(m_gencp.serial_lock);
    if (m_gencp.uart.card) cl_destory_port(&m_gencp);
  }
  delete m_ds_control;
  m_ds_control = nullptr;
  delete m_ds_link;
  m_ds_link = nullptr;
  pcie_dma_destroy(m_link.dev);
  // The handle is not valid any more: a second close answers -1 instead of
  // releasing the card twice.
  m_link.dev = nullptr;
  m_gencp.card = nullptr;
  m_dma.detach();
  return 0;
}

int cl_device_link::stop() {
  if (!m_link.dev) return code(backend_error::no_card);
  return m_dma.stop() ? 0 : code(backend_error::no_card);
}

int cl_device_link::start_dma() {
  if (!m_link.dev) return code(backend_error::no_card);
  if (!m_dma.start()) {
    LOG_ERROR(producer_logger(), "CameraLink Can't Start PCIe DMA!");
    return code(backend_error::start_failed);
  }
  return 0;
}

// The card frames each camera frame by its line-valid and frame-valid signals inside the window
// its stream control was set up for, and says how in its frame information (0x1210, 0x1211) and
// frame status words (0x1212 lines written, 0x1214 the camera's lines, 0x1215 what did not fit).
// The frame's data size is the camera's lines at the buffer's line step: what the frame would
// have filled, so that data larger than the buffer is said only of lines that were really dropped.
GC_ERROR cl_device_link::last_frame(frame_fill& fill) {
  if (!m_ds_control) return GC_ERR_IO;
  _cl_ds_frame_info info{};
  m_ds_control->get_ds_frame_info(&info);
  if (info.word[0] == 0) return GC_ERR_NOT_AVAILABLE;  // no frame yet, or a card without the count
  _cl_ds_frame_status status{};
  m_ds_control->get_ds_frame_status(&status);
  constexpr uint32_t lines_dropped = 2u;  // lines past the window's height or the buffer's end
  fill.bytes = info.word[1];
  fill.lines = status.word[0];
  const uint64_t step = fill.lines != 0 ? fill.bytes / fill.lines : 0;
  fill.larger = (status.word[3] & lines_dropped) != 0;
  fill.incomplete = status.word[3] != 0;
  fill.data_size = step != 0 ? std::max<uint64_t>(fill.bytes, uint64_t{status.word[2]} * step) : fill.bytes;
  return GC_ERR_SUCCESS;
}

GC_ERROR cl_device_link::lost_count(uint32_t address, uint32_t& lost) {
  if (!m_ds_control) return GC_ERR_IO;
  lost = m_ds_control->ds_mcb_read(address) & 0xFFFFFF;
  return GC_ERR_SUCCESS;
}

GC_ERROR cl_device_link::lost_frames(uint32_t& lost) { return lost_count(CL_DS_REG_FRAMES_LOST, lost); }

// Read at delivery, the running counter would count the frames lost after the taken one too.
GC_ERROR cl_device_link::lost_before_taken(uint32_t& lost) { return lost_count(CL_DS_REG_FRAMES_LOST_TAKEN, lost); }

int cl_device_link::write_register(uint32_t address, const void* data, uint64_t* length) {
  if (!m_link.dev || !data || !length) return code(backend_error::no_card);
  if (*length > 4) return code(backend_error::refused);
  uint32_t word = 0;
  std::memcpy(&word, data, *length);
  std::lock_guard<std::recursive_mutex> g(m_reg_lock);
  cl_mcb_ref ref{m_link.dev, m_link.rtdev, m_link.channel};
  card_mcb_write(&ref, address, word);
  return 0;
}

int cl_device_link::read_register(uint32_t address, void* data, uint64_t* length) {
  if (!m_link.dev || !data || !length) return code(backend_error::no_card);
  // A read longer than a register is refused like the write, instead of
  // answering success with nothing copied.
  if (*length > 4) return code(backend_error::refused);
  std::lock_guard<std::recursive_mutex> g(m_reg_lock);
  cl_mcb_ref ref{m_link.dev, m_link.rtdev, m_link.channel};
  const uint32_t word = card_mcb_read(&ref, address);
  std::memcpy(data, &word, *length);
  return 0;
}

int cl_device_link::link_set(const uint32_t cfg[2]) {
  if (!m_ds_link) return code(backend_error::no_card);
  _cl_ds_link_config c{cfg[0], static_cast<uint32_t>(cfg[1] * 1000000u)};
  return m_ds_link->ds_link_set(&c);
}

int cl_device_link::data_stream_set(_cl_ds_ctrl_config* config, pio_buf_fmt* format) {
  if (!config || !m_ds_control) return code(backend_error::no_card);
  pio_buf_fmt zero{};
  const int r = m_ds_control->data_stream_set(config, format ? *format : zero);
  m_ds_control->test_image_set(config);
  return r;
}

bool cl_device_link::receiver_locked() {
  if (!m_ds_link) return false;
  // The receiver takes a moment to lock after its restart.
  for (int i = 0; i < 20; ++i) {
    _cl_ds_link_status st{};
    m_ds_link->get_link_status(&st);
    if ((st.status & 2u) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int cl_device_link::set_cl_ctrl(pio_buf_fmt* format) {
  m_start_failure.clear();
  config_block& c = m_cl;
  const uint32_t link[2] = {c.link_clock_auto, c.link_clock_mhz};
  const int r1 = link_set(link);
  LOG_INFO(producer_logger(), "set zt_set_cl_link : {}", answer_text(r1));
  // Without a clock the receiver never locks and no frame would ever arrive:
  // the start fails here instead of answering success.
  if (r1 != 0 || !receiver_locked()) {
    const std::string why =
        c.link_clock_auto != 0
            ? fmt::format("Camera Link clock set-up failed on link {}: no pixel clock from the camera", m_link.rtdev)
            : fmt::format("Camera Link clock set-up failed on link {}: the receiver does not lock at {} MHz",
                          m_link.rtdev, c.link_clock_mhz);
    LOG_ERROR(producer_logger(), "{} ({})", why, answer_text(r1));
    m_start_failure = why;
    return GC_ERR_IO;
  }
  c.cl_ctrl.tap_geom_value = geometry_in_force(c);
  const int r = data_stream_set(&c.cl_ctrl, format);
  LOG_INFO(producer_logger(), "set zt_set_cl_conf : {}", answer_text(r));
  if (r != 0) {
    LOG_ERROR(producer_logger(), "-- is_line_scan : {}", c.cl_ctrl.is_line_scan);
    LOG_ERROR(producer_logger(), "-- tap_cfg_value : {}", c.cl_ctrl.tap_cfg_value);
    LOG_ERROR(producer_logger(), "-- tap_geom_value : {}", c.cl_ctrl.tap_geom_value);
    LOG_ERROR(producer_logger(), "-- per_depth : {}", c.cl_ctrl.per_depth);
    LOG_ERROR(producer_logger(), "-- pixel_xsize : {}", c.cl_ctrl.pixel_xsize);
    LOG_ERROR(producer_logger(), "-- pixel_ysize : {}", c.cl_ctrl.pixel_ysize);
  }
  if (r == 0 || is_gentl_code(r)) return r;
  // The stream control refuses a set-up whose parts disagree: a GenTL answer that says which.
  const std::string why = "Camera Link stream set-up refused: " + stream_setup_conflict(c.cl_ctrl);
  LOG_ERROR(producer_logger(), "{} ({})", why, answer_text(r));
  m_start_failure = why;
  return GC_ERR_INVALID_PARAMETER;
}

// --- camera over the serial line ------------------------------------------------------

int cl_device_link::init_connection_url_name(uint32_t link_mode) {
  LOG_INFO(producer_logger(), "Start Check Port...");
  if (link_mode == 0) return 0;
  cl_gencp_ctx& g = m_gencp;
  std::lock_guard<std::recursive_mutex> lock(g.serial_lock);
  // A port still open keeps the rate host and camera agreed on; a new one
  // starts at the configured rate and, when the camera is silent there,
  // searches the standard rates for it.
  int r = 0;
  if (!g.uart.card) {
    const uint32_t rate = configured_baud();
    g.baud_mask = baud_rate_to_code(rate);
    r = cl_create_port(&g);
    if (r != 0) LOG_ERROR(producer_logger(), "init_connection_url_name: create port error({})", r);
    if (r == 0 && cl_init_port_info(&g, true) != 0) {
      LOG_WARNING(producer_logger(), "Camera silent at Baud_{}: probing the serial rates", rate);
      cl_destory_port(&g);
      r = cl_probe_baud(&g);
      if (r != 0) {
        LOG_ERROR(producer_logger(), "Camera answers at no serial rate");
        return r;
      }
      LOG_INFO(producer_logger(), "Camera found at Baud_{}", baud_code_to_rate(g.baud_mask));
    }
  }
  uint32_t mask = g.baud_mask;
  r = cl_negotiate_baud(&g, host_baud_masks, &mask);
  if (r == 0 && mask != 16) {
    LOG_INFO(producer_logger(), "{} Set Max Baud_{} OK", text_of(g.manufacturer, sizeof g.manufacturer),
             baud_code_to_rate(mask));
  } else if (r != 0 && g.uart.card) {
    LOG_ERROR(producer_logger(), "{} Create Port Error", text_of(g.manufacturer, sizeof g.manufacturer));
  }
  r = cl_init_port_info(&g, false);
  if (r != 0) cl_destory_port(&g);
  return r;
}

bool cl_device_link::connect_camera(uint32_t link_mode, camera_description& camera) {
  // The camera is reached over the card's serial line; a camera without
  // GenCP does not keep the device from opening.
  if (init_connection_url_name(link_mode) != 0 || link_mode == 0) return true;
  // An unusable kept description does not keep the device closed either:
  // DevGetPort says what is wrong with it.
  return init_remote_url(camera) == 0 || !camera.failure.empty();
}

int cl_device_link::init_remote_url(camera_description& camera) {
  remote_url_record& url = camera.url;
  cl_gencp_ctx& g = m_gencp;
  uint32_t n = 0;
  if (cl_port_rx_count(&g, &n) == 0 && n > 0) {
    LOG_INFO(producer_logger(), "init_remote_url: byte_avail={}", n);
    cl_port_flush(&g);
  }
  auto read_text = [&](uint64_t address, char* field) {
    char text[64] = {};
    const uint64_t length = sizeof text;
    if (cl_remote_port_read(&g, address, text, &length, 3) == 0) {
      std::memcpy(field, text, sizeof text);
      field[63] = '\0';
    }
  };
  read_text(GENCP_REG_MANUFACTURER, m_camera_manufacturer);
  read_text(GENCP_REG_MODEL, m_camera_model);
  read_text(GENCP_REG_DEVICE_VERSION, m_camera_version);
  int r = cl_get_genapi_url(&g, &m_xml_loc);
  if (r != 0) {
    LOG_INFO(producer_logger(), "Camera GenICam Xml Need Preload ...!{}", url.url);
    m_xml_preloaded = false;
    LOG_INFO(producer_logger(), "Camera's xml url({})", url.url);
    return r;
  }
  const std::string version = text_of(m_camera_version, sizeof m_camera_version);
  const std::string name =
      (version + (m_xml_loc.file_type != 0 ? ".zip" : ".xml")).substr(0, sizeof m_xml_file_name - 1);
  std::memset(m_xml_file_name, 0, sizeof m_xml_file_name);
  std::memcpy(m_xml_file_name, name.data(), name.size());
  url.xml_address = m_xml_loc.address;
  url.xml_size = m_xml_loc.size;
  const std::string manufacturer = text_of(m_camera_manufacturer, sizeof m_camera_manufacturer);
  const std::string model = text_of(m_camera_model, sizeof m_camera_model);
  if (check_preload_xml(manufacturer, model, name)) {
    const std::string path = preload_path(manufacturer, model, name);
    std::memset(m_preload_path, 0, sizeof m_preload_path);
    std::memcpy(m_preload_path, path.data(), std::min(path.size(), sizeof m_preload_path - 1));
    uint64_t size = 0;
    const GC_ERROR rc = read_config_file(m_preload_path, nullptr, &size);
    LOG_INFO(producer_logger(), "Camera Check Preload From SDK: {}", rc);
    if (rc != GC_ERR_SUCCESS) {
      m_xml_preloaded = false;
      LOG_INFO(producer_logger(), "Camera's xml url({})", url.url);
      return rc;
    }
    if (size == 0) {
      // Said by name: the camera is not at fault, the file kept for it is.
      m_xml_preloaded = false;
      camera.failure = "the description kept for this camera, " + config_file_path(m_preload_path) + ", is empty";
      LOG_ERROR(producer_logger(), "{}", camera.failure);
      return GC_ERR_NOT_AVAILABLE;
    }
    url.xml_address = remote_reg::KeptDescription;
    url.xml_size = size;
    m_xml_preloaded = true;
  } else {
    LOG_INFO(producer_logger(), "Camera GenICam Xml Need Preload ...!{}", url.url);
    m_xml_preloaded = false;
  }
  const std::string text = fmt::format("local:{};{:X};{:X}", name, url.xml_address, url.xml_size);
  std::memset(url.url, 0, sizeof url.url);
  std::memcpy(url.url, text.data(), std::min(text.size(), sizeof url.url - 1));
  url.url_length = text.size() + 1;
  std::memcpy(camera.model, m_camera_model, sizeof camera.model);
  LOG_INFO(producer_logger(), "Camera's xml url({})", url.url);
  return 0;
}

GC_ERROR cl_device_link::prepare_camera_port(uint32_t link_mode, camera_description& camera) {
  if (m_family != camera_link_family) return GC_ERR_SUCCESS;
  LOG_INFO(producer_logger(), "DevGetPort Link Mode is {}(0:No Protocol  1:GenCP  2:CL Protocol)", link_mode);
  if (link_mode == 0) return GC_ERR_SUCCESS;
  int r = init_connection_url_name(link_mode);
  if (r == 0) init_remote_url(camera);
  r = cl_create_port(&m_gencp);
  if (r == 0) r = cl_init_port_info(&m_gencp, false);
  if (r != 0 && r != GENCP_ERR_PORT_OPEN) {
    LOG_ERROR(producer_logger(), "cl_create_port error: 0x{:X}", r);
    cl_destory_port(&m_gencp);
    return GC_ERR_ERROR;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR cl_device_link::camera_port_ready(device_info_slot& info) {
  int64_t format = 0;
  try {
    features().get_integer(gentl::kind_remote_port, "PixelFormat", &format);
  } catch (...) {
  }
  return read_remote_features(info, 0);
}

GC_ERROR cl_device_link::read_remote_features(device_info_slot& s, int) {
  std::memcpy(s.vendor, m_gencp.manufacturer, sizeof s.vendor);
  std::memcpy(s.model, m_gencp.model, sizeof s.model);
  return GC_ERR_SUCCESS;
}

// --- device and stream ports ----------------------------------------------------------

bool cl_device_link::read_port(const port_access& at, uint64_t address, void* buffer, size_t* size, int& rc) {
  if (at.kind == gentl::kind_remote_port) {
    if (address == remote_reg::KeptDescription) {
      uint64_t n = *size;
      rc = read_config_file(m_preload_path, buffer, &n);
      if (rc == GC_ERR_SUCCESS || rc == GC_ERR_BUFFER_TOO_SMALL) *size = static_cast<size_t>(n);
      return true;
    }
    const uint64_t n = *size;
    const int r = cl_remote_port_read(&m_gencp, address, buffer, &n, 3);
    rc = r;
    return true;
  }
  config_block& c = m_cl;
  if (at.kind == gentl::kind_stream) {
    if (!at.stream_open) return false;
    switch (address) {
      case stream_reg::OutputWidth: rc = put_u32(c.cl_ctrl.pixel_xsize, buffer, size); return true;
      case stream_reg::OutputHeight: rc = put_u32(c.cl_ctrl.pixel_ysize, buffer, size); return true;
      case stream_reg::OutputFormat:
        c.output_format = output_format_of(c);
        rc = put_u32(c.output_format, buffer, size);
        return true;
      default: return false;
    }
  }
  if (at.kind != gentl::kind_device || m_family != camera_link_family) return false;
  const uint32_t* field = nullptr;
  switch (address) {
    case cl_device_reg::CLStoredWord0: field = &c.word_0000; break;
    case cl_device_reg::CLScanTypeReg: field = &c.cl_ctrl.is_line_scan; break;
    case cl_device_reg::CLAreaTapGeometryReg: field = &c.area_tap_geom; break;
    case cl_device_reg::CLLineTapGeometryReg: field = &c.line_tap_geom; break;
    case cl_device_reg::CLTapConfigurationReg: field = &c.cl_ctrl.tap_cfg_value; break;
    case cl_device_reg::CLImageWidth: field = &c.cl_ctrl.pixel_xsize; break;
    case cl_device_reg::CLImageHeight: field = &c.cl_ctrl.pixel_ysize; break;
    case cl_device_reg::CLBitsPerPixel: field = &c.bits_per_pixel; break;
    case cl_device_reg::CLStoredWord1: field = &c.word_0070; break;
    case cl_device_reg::CLPixelFormat: field = &c.pixel_format; break;
    case cl_device_reg::CLPixelClockAutoReg: field = &c.link_clock_auto; break;
    case cl_device_reg::CLPixelClockMHz: field = &c.link_clock_mhz; break;
    case cl_device_reg::CLRgbOutputModeReg: field = &c.rgb_output_mode; break;
    case cl_device_reg::CLStreamControlApplyReg:
    case cl_device_reg::CLLinkApplyReg: rc = GC_ERR_SUCCESS; return true;  // command registers
    case device_reg::CameraLinkSpeed: {
      // The link speed code sits in the card's channel word.
      uint32_t word = 0;
      uint64_t n = sizeof word;
      rc = read_register(0x10, &word, &n);
      if (rc == 0) rc = put_u32(((word & 0xFF) >> 3) & 0xF, buffer, size);
      return true;
    }
    default: break;
  }
  if (field) {
    rc = put_u32(*field, buffer, size);
    return true;
  }
  // Registers of the CoaXPress family that do not exist here.
  if ((address >= card_reg::DeviceTriggerModeReg && address <= card_reg::CardioOutDelay) ||
      (address >= device_reg::DevUserSetSelectorReg && address <= device_reg::DevUserSetEnable) ||
      address == device_reg::RemoteDeviceOnline) {
    if (address > 0xFFFFFFFFull) {
      rc = GC_ERR_INVALID_ADDRESS;
    } else {
      uint64_t n = std::min<uint64_t>(*size, 4);
      rc = read_register(static_cast<uint32_t>(address), buffer, &n);
      if (rc == GC_ERR_SUCCESS) *size = static_cast<size_t>(n);
    }
    return true;
  }
  return false;
}

bool cl_device_link::write_port(const port_access& at, uint64_t address, const void* buffer, size_t* size, int& rc) {
  if (at.kind == gentl::kind_remote_port) {
    cl_gencp_ctx& g = m_gencp;
    const uint64_t n = *size;
    // The selection write and the host's switch run as one sequence.
    std::lock_guard<std::recursive_mutex> lock(g.serial_lock);
    const int r = cl_remote_port_write(&g, address, buffer, &n, 3);
    if (address == g.baud_reg_addr && g.baud_reg_addr != 0 && *size >= 4) {
      uint32_t avail = 0;
      cl_port_rx_count(&g, &avail);
      LOG_INFO(producer_logger(), "(addr:0x{:X}, c:0x{:X})change baud, get byte_avail:{}", address, g.baud_reg_addr,
               avail);
      const uint32_t v = __builtin_bswap32(first_u32(buffer, *size));
      // Only a single supported rate bit is followed: anything else would
      // leave the host at a rate the camera never takes.
      if (v != 0 && (v & (v - 1)) == 0 && v <= 0x80) cl_follow_baud(&g, v);
    }
    rc = r;
    return true;
  }
  if (at.kind != gentl::kind_device) return false;
  auto plain_write = [&] {
    if (address > 0xFFFFFFFFull) {
      rc = GC_ERR_INVALID_ADDRESS;
    } else {
      uint64_t n = *size;
      const int r = write_register(static_cast<uint32_t>(address), buffer, &n);
      rc = r;
    }
    return true;
  };
  if (m_family != camera_link_family) return plain_write();
  config_block& c = m_cl;
  const uint32_t v = first_u32(buffer, *size);
  rc = GC_ERR_SUCCESS;
  switch (address) {
    case cl_device_reg::CLStoredWord0: c.word_0000 = v; return true;
    case cl_device_reg::CLScanTypeReg: c.cl_ctrl.is_line_scan = v; return true;
    case cl_device_reg::CLAreaTapGeometryReg:
      c.area_tap_geom = v;
      c.cl_ctrl.pixel_xsize = tap_geom_round_width(c.cl_ctrl.pixel_xsize, v);
      return true;
    case cl_device_reg::CLLineTapGeometryReg:
      c.line_tap_geom = v;
      c.cl_ctrl.pixel_xsize = tap_geom_round_width(c.cl_ctrl.pixel_xsize, v);
      return true;
    case cl_device_reg::CLTapConfigurationReg:
      c.cl_ctrl.tap_cfg_value = v;
      value_of_line_tap(v, c.line_tap_geom);
      value_of_area_tap(v, c.area_tap_geom);
      return true;
    case cl_device_reg::CLImageWidth:
      c.cl_ctrl.pixel_xsize = tap_geom_round_width(v, geometry_in_force(c));
      return true;
    case cl_device_reg::CLImageHeight: c.cl_ctrl.pixel_ysize = v; return true;
    case cl_device_reg::CLBitsPerPixel: c.bits_per_pixel = v; return true;
    case cl_device_reg::CLStoredWord1: c.word_0070 = v; return true;
    case cl_device_reg::CLPixelFormat: {
      c.pixel_format = v;
      int32_t per_component = 0;
      c.bits_per_pixel = static_cast<uint32_t>(get_pixel_bit_depth(v, &per_component));
      c.cl_ctrl.per_depth = static_cast<uint32_t>(per_component);
      uint32_t code = 0;
      if (need_update_depth(c.cl_ctrl.tap_cfg_value, c.bits_per_pixel, code))
        features().set_integer(gentl::kind_device, "CLTapConfiguration", code);
      return true;
    }
    case cl_device_reg::CLStreamControlApplyReg:
      c.cl_ctrl.tap_geom_value = geometry_in_force(c);
      {
        pio_buf_fmt format{};
        rc = data_stream_set(&c.cl_ctrl, &format);
      }
      return true;
    case cl_device_reg::CLPixelClockAutoReg: c.link_clock_auto = v; return true;
    case cl_device_reg::CLPixelClockMHz: c.link_clock_mhz = v; return true;
    case cl_device_reg::CLLinkApplyReg: {
      const uint32_t link[2] = {c.link_clock_auto, c.link_clock_mhz};
      rc = link_set(link);
      return true;
    }
    case cl_device_reg::CLRgbOutputModeReg:
      c.rgb_output_mode = v;
      c.output_format = output_format_of(c);
      return true;
    default: break;
  }
  return plain_write();
}

// --- data stream -----------------------------------------------------------------------

// A Camera Link camera does not describe its image over the link: geometry and
// format come from the grabber's Camera Link configuration (stream features).
bool cl_device_link::compute_geometry(ds_device_ops& dev, stream_words& words, stream_geometry& g) {
  using P = stream_geometry;
  if (!m_link.dev) return false;
  int64_t width = 0, height = 0, format = 0;
  if (dev.genapi_get_integer(gentl::kind_stream, "OutputWidth", &width) != 0 ||
      dev.genapi_get_integer(gentl::kind_stream, "OutputHeight", &height) != 0 ||
      dev.genapi_get_integer(gentl::kind_stream, "OutputFormat", &format) != 0) {
    g.standard_format = 1;
    return false;
  }
  g.width = static_cast<uint64_t>(width);
  g.height = static_cast<uint64_t>(height);
  uint64_t pfnc = cxp_to_pfnc(static_cast<uint64_t>(format));
  if (!check_standard_fmt(pfnc)) {
    LOG_ERROR(producer_logger(), "Unsupport format: {:#08X}", pfnc);
    pfnc = 0;
  }
  LOG_INFO(producer_logger(), "Check PFNC: ");
  g.standard_format = 1;
  g.props[P::p_buffer_height] = static_cast<uint32_t>(g.height);
  g.props[P::p_width] = static_cast<uint32_t>(g.width);
  words.width = static_cast<uint32_t>(g.width);
  words.buffer_height = g.props[P::p_buffer_height];
  const uint32_t e = ds_bits_per_pixel(pfnc, true);
  const int64_t bayer = set_line_layout(dev, g, pfnc, e, g.width);
  g.payload = uint64_t{g.stride} * g.height;
  LOG_INFO(
      producer_logger(),
      "start m_payloadSize={}, Isp BayerEnable={}, m_isp_mode={}, strideByte={}, m_output_height={}, m_height={}\n",
      g.payload, bayer, g.isp_mode, g.stride, g.output_height, g.height);
  words.output_format = static_cast<uint32_t>(g.output_format);
  g.props[P::p_format] = static_cast<uint32_t>(g.output_format);
  g.tap = buffer_layout_of(geometry_in_force(m_cl));
  g.props[P::p_tap] = g.tap;
  return g.payload != 0;
}

int cl_device_link::set_stream_param(ds_device_ops&, stream_host& stream) {
  return stream.calc_payloadsize() ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
}

GC_ERROR cl_device_link::prepare_start(ds_device_ops&, stream_host& stream) {
  stream.calc_payloadsize();
  if (stream.dma_lock_check() == GC_ERR_BUSY) return GC_ERR_BUSY;
  stream.take_snapshot();
  // The engine never starts without a payload, and never writes past a buffer.
  if (!stream.calc_payloadsize() || stream.geometry().payload == 0) {
    LOG_ERROR(producer_logger(), "payload size is 0: check OutputWidth, OutputHeight and OutputFormat");
    return GC_ERR_NOT_AVAILABLE;
  }
  return GC_ERR_SUCCESS;
}

int cl_device_link::configure_stream(ds_device_ops&, const stream_geometry& g) {
  pio_buf_fmt fmt{};
  const GC_ERROR r = set_cl_ctrl(&fmt);
  // The stream control answers the buffer format the card fills; the buffers were announced
  // with the layout computed from the same geometry.
  if (r == 0 && fmt.tap_geometry != tap_format_of(g.tap))
    LOG_ERROR(producer_logger(), "buffer tap format {} announced, the card fills {}", tap_format_of(g.tap),
              fmt.tap_geometry);
  return r;
}

void cl_device_link::log_started(const stream_geometry& g) {
  if (g.tap == 65)
    LOG_INFO(producer_logger(), "Set Geometry_1X_2YE");
  else if (g.tap == 4)
    LOG_INFO(producer_logger(), "Set Geometry_1X_2Y");
  else
    LOG_INFO(producer_logger(), "Set Geometry_1X_1Y");
}

}  // namespace cl
