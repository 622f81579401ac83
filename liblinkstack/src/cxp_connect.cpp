/*
 * Opens a card, runs CoaXPress discovery on a camera's links and keeps the resulting handles in a
 * cxp_backend_link until they are released. Connecting creates the DMA handle first and the
 * cxp_device on top of it; teardown runs in the reverse order. The outcome travels as one link
 * code, with the connection count in the upper 16 bits and the bit rate code in the lower 16, and
 * reconnecting accepts the same form. Scanning a card does without that context: it builds
 * short-lived devices on a handle the caller passes in.
 */
#include "linkstack/cxp_connect.hpp"

#include <bit>
#include <cstring>

#include <gentl_common/card_types.h>

#include "ls_log.hpp"

namespace {

// The letter is 'A' plus the camera's connection id, so id 0 prints as A and id 2 as C. A link
// outside the status table or without a detected signal gets '*'. The pointers handed back refer
// to literals or to the caller's own strings, so there is nothing to free.
std::string link_line(const _connection_status& s, uint32_t i, const char* seen, const char* unseen, char& letter,
                      const char*& state, const char*& master) {
  const bool connected = i < CXP_MAX_GROUP_LINKS && s.links[i].link_status != 0;
  letter = connected ? static_cast<char>('A' + s.links[i].device_connection_id) : '*';
  state = connected ? seen : unseen;
  master = i == s.master_link ? "master link" : "";
  return {};
}

std::string read_text(cxp_device* d, uint32_t address, uint32_t size) {
  // One word more than the rounded-up size is allocated: 32 bytes fill 8 words and 9 are reserved.
  // The length search stops at size, so a text that fills its field without a terminator still
  // ends there.
  std::vector<uint32_t> buf((size + 3) / 4 + 1, 0);
  if (cxp_remote_device_read(d, address, buf.data(), size, 0) != 0) return {};
  const char* c = reinterpret_cast<const char*>(buf.data());
  return std::string(c, strnlen(c, size));
}

}  // namespace

int cxp_disconnect_camera(cxp_backend_link* ctx) {
  if (!ctx || !ctx->dev) return -1;
  // The order matters: DMA stops first, then the device goes while the handle it needs to release
  // its run-time device is still open. Clearing ctx->dev marks the context as closed, so a second
  // call returns -1. ctx->failure is left alone and can be read after a failed connect.
  pcie_dma_stop(ctx->dev, ctx->channel);
  if (ctx->device) destroy_cxp_device(ctx->device);
  pcie_dma_destroy(ctx->dev);
  ctx->device = nullptr;
  ctx->frame_rate = 0;
  ctx->dev = nullptr;
  return 0;
}

void cxp_print_connect_info(const std::string& serial, const cxp_connection_record& conn,
                            const _connection_status& status) {
  for (uint32_t i = 0; i < conn.link_count; ++i) {
    char letter;
    const char *state, *master;
    link_line(status, i, "check detected", "...", letter, state, master);
    LS_INFO("{}: Link {} connect camera id CH-{}:{}  {}", serial, i, letter, state, master);
  }
  LS_INFO("------------------------------------------------------");
}

namespace {

// The words of a failed connection: CRC failures of the control acknowledges
// first (they end every transaction), then a master link without a camera.
std::string connect_failure(cxp_backend_link* ctx, const cxp_connection_record& conn, int result, uint32_t crc) {
  if (crc > 0)
    return fmt::format("camera on link {}: {} control acknowledges failed their CRC check (discovery error {})",
                       conn.link, crc, result);
  // This reads the card, so the text has to be built before cxp_disconnect_camera closes ctx->dev.
  if (ctx->dev && cxp_link_read(ctx->dev, conn.link, cxp_link_reg::link_detect) == 0)
    return fmt::format("camera on link {}: master link down, no camera detected (discovery error {})", conn.link,
                       result);
  return fmt::format("camera on link {}: CoaXPress discovery failed with error {}", conn.link, result);
}

}  // namespace

// Probe mode stops after stage 1 and only reports what was found; other modes run the device's
// configured stage. Error returns after the handle was opened go through cxp_disconnect_camera,
// while success, probing included, leaves the handles open in ctx for the caller to release.
int cxp_connect_camera(cxp_backend_link* ctx, uint32_t node_index, const std::string& serial,
                       cxp_connection_record& conn, cxp_dma_record& dma, int mode) {
  if (!ctx) return -1;
  ctx->frame_rate = 0;
  if (!pcie_dma_create_with_index(&ctx->dev, node_index, true)) {
    LS_ERROR("Can't create PCIe Device!");
    ctx->dev = nullptr;
    return -1;
  }
  pdd_device_info_t info{};
  pcie_get_device_info(ctx->dev, &info);
  // Counts up to 8 are taken as reported; a larger one is replaced by 4.
  conn.link_count = info.word[2] > 8 ? 4 : info.word[2];
  ctx->channel = ctx->rtdev = conn.link;
  pdd_rtd_t rtd{ctx->dev, ctx->channel, ctx->rtdev};
  if (int r = create_cxp_device(&ctx->device, rtd, conn.link_count, conn.link_mask); r != 0) {
    // With no device in the context, the disconnect below releases just the DMA side.
    ctx->device = nullptr;
    cxp_disconnect_camera(ctx);
    return r;
  }
  _cxp_discovery_argv argv{};
  get_discovery_argv(ctx->device, &argv);
  if (conn.card_family == fibre_card_family) {
    argv.hsup_enable = conn.probe_flag;
    argv.fec_enable = conn.aux_flag;
  }
  const bool probe = mode == CXP_CONNECT_PROBE;
  if (probe) {
    argv.init_stage = CXP_INIT_STAGE_1;
    const uint32_t v = get_cxp_driver_version();
    LS_INFO("------------------------------------------------------");
    // The version packs 8 bits major, 8 bits minor and 16 bits patch: 0x0102000A prints as
    // V1.2.10.
    LS_INFO("{}: Start CXP Driver V{}.{}.{}", serial, v >> 24, (v >> 16) & 0xFF, v & 0xFFFF);
    LS_INFO("{}: pcie load index {}", serial, node_index);
  }
  ctx->failure.clear();
  // Taken before discovery so that the difference afterwards counts just the CRC failures of this
  // attempt.
  const uint32_t crc_before = cxp_crc_failure_count();
  bool relaxed = false;
  // Mode 0 uses the camera's default rate and accepts no reduced connection. Mode 1 uses the same
  // default but lets discovery fall back to fewer links or a lower rate. Another value is itself
  // the bit rate code, again without fallback.
  if (dma.speed_mode == 0) {
    LS_INFO("{}: Default Mode", serial);
    argv.use_default_bit_rate = 1;
  } else if (dma.speed_mode == 1) {
    LS_INFO("{}: Auto Mode", serial);
    argv.use_default_bit_rate = 1;
    relaxed = true;
  } else {
    LS_INFO("{}: Assigned Speed Mode", serial);
    argv.use_default_bit_rate = 0;
    argv.bit_rate = dma.speed_mode;
  }
  if (dma.connections == 0) {
    LS_INFO("{}: Default Link", serial);
    argv.use_default_connections = 1;
  } else {
    LS_INFO("{}: Need {} Link", serial, dma.connections);
    argv.use_default_connections = 0;
    argv.connection_num = dma.connections;
  }
  set_discovery_argv(ctx->device, argv);
  LS_INFO("{}: in stage {}", serial, argv.init_stage);

  int result = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // State 3 counts as connected already, so discovery is not run. Otherwise up to three attempts
    // are made, and the error of the last one is reported.
    if (get_discovery_init_state(ctx->device) == 3) {
      result = 0;
      break;
    }
    result = relaxed ? start_cxp_discovery(ctx->device) : start_cxp_discovery_strict(ctx->device);
    if (result == 0 || (relaxed && result == WARNING_CXP_DOWNGRADE)) break;
    LS_INFO("{}: try connecting... {}", serial, attempt);
  }
  LS_INFO("------------------------------------------------------");
  _connection_status status{};
  _cxp_version_status version{};
  get_connection_status(ctx->device, &status);
  get_version_status(ctx->device, &version);
  // The final status describes the reduced connection, so the links seen by the first attempt are
  // printed separately. The downgrade then counts as success, and the caller can recognise it by
  // comparing dma.link_config with what it asked for.
  if (result == WARNING_CXP_DOWNGRADE) {
    _connection_status first{};
    get_connection_status_first(ctx->device, &first);
    cxp_print_connect_info(serial, conn, first);
    result = 0;
  }
  // Four connections at rate 0x48 give 0x40048.
  const uint32_t code = (status.connection_num << 16) | status.bit_rate;
  if (result != 0) ctx->failure = connect_failure(ctx, conn, result, cxp_crc_failure_count() - crc_before);
  if (probe) {
    if (result != 0) {
      cxp_disconnect_camera(ctx);
      return result;
    }
    dma.link_config = code;
    return 0;
  }
  for (uint32_t i = 0; i < conn.link_count; ++i) {
    char letter;
    const char *state, *master;
    link_line(status, i, "detected", "...", letter, state, master);
    LS_INFO("{}: Link {} connect camera id CH-{}:{} {}", serial, i, letter, state, master);
  }
  LS_INFO("{}: CXP Version: CXP{}.{}", serial, version.revision >> 16, version.revision & 0xFFFF);
  LS_INFO("{}: CXP speed: {}", serial, cxp_bit_rate_name(status.bit_rate));
  if (result != 0) {
    cxp_disconnect_camera(ctx);
    return result;
  }
  dma.link_config = code;
  LS_INFO("{}: Connect to {}", serial, cxp_connection_code_name(code));
  return 0;
}

// Splits the code back into count and rate: 0x40048 becomes 4 connections at 0x48. With both
// defaults switched off, the camera's recommended configuration is not consulted. The device must
// have been through discovery, because the new configuration is sent over the master link found
// there.
int cxp_reconnect_camera(cxp_backend_link* ctx, uint32_t code) {
  if (!ctx || !ctx->device) return -1;
  _cxp_discovery_argv argv{};
  get_discovery_argv(ctx->device, &argv);
  LS_INFO("------------------------------------------------------");
  LS_INFO("[Reconnect] Assigned Speed Mode: {}", cxp_connection_code_name(code));
  argv.connection_num = (code >> 16) & 0xF;
  argv.use_default_bit_rate = 0;
  argv.use_default_connections = 0;
  argv.bit_rate = code & 0xFF;
  set_discovery_argv(ctx->device, argv);
  const int r = cxp_connection_config(ctx->device);
  _connection_status status{};
  _cxp_version_status version{};
  get_connection_status(ctx->device, &status);
  get_version_status(ctx->device, &version);
  if (argv.init_stage != CXP_INIT_STAGE_1) {
    for (uint32_t i = 0; i < status.connection_num && i < CXP_MAX_GROUP_LINKS; ++i) {
      char letter;
      const char *state, *master;
      link_line(status, i, "detected", "...", letter, state, master);
      LS_INFO("[Reconnect] Link {} connect camera id CH-{}:{}  {}", i, letter, state, master);
    }
    LS_INFO("[Reconnect] CXP Version: CXP{}.{}", version.revision >> 16, version.revision & 0xFFFF);
    LS_INFO("{}", std::string("[Reconnect] CXP speed: ") + cxp_bit_rate_name(status.bit_rate) + "\n");
  }
  LS_INFO("------------------------------------------------------");
  return r;
}

int cxp_reconnect_camera_or_default(cxp_backend_link* ctx, uint32_t code) {
  const int r = cxp_reconnect_camera(ctx, code);
  // 0x10038 is one connection at CXP3. The first error is still returned when this fallback
  // succeeds, so a nonzero result means that the requested code is not in force.
  if (r != 0) cxp_reconnect_camera(ctx, 0x10038);
  return r;
}

bool cxp_camera_online(cxp_backend_link* ctx) {
  if (ctx && ctx->device && is_cxp_link_phy_right(ctx->device)) return true;
  LS_ERROR("camera is not online");
  return false;
}

uint32_t cxp_camera_revision(cxp_backend_link* ctx) {
  if (!ctx || !ctx->device) return 0;
  _cxp_version_status v{};
  get_version_status(ctx->device, &v);
  return v.revision;
}

// Walks the links from 0 upwards. A link that answers as a master claims as many consecutive links
// as the camera recommends, and the walk continues behind that group. Cameras whose full discovery
// fails are left out of the result.
std::vector<cxp_found_camera> cxp_scan_card(pdd_hdl dev, uint32_t link_count) {
  std::vector<cxp_found_camera> found;
  const uint32_t links = std::min<uint32_t>(link_count, CXP_MAX_GROUP_LINKS);
  uint32_t link = 0;
  while (link < links) {
    // Stage 1 on this link alone: is a camera's master connection here? (Cameras on other
    // links may answer at other bit rates, so each link is searched on its own.)
    pdd_rtd_t rtd{dev, link, link};
    cxp_device* d = nullptr;
    if (create_cxp_device(&d, rtd, links, 1u << link) != 0) {
      ++link;
      continue;
    }
    _cxp_discovery_argv argv{};
    get_discovery_argv(d, &argv);
    argv.init_stage = CXP_INIT_STAGE_1;
    set_discovery_argv(d, argv);
    if (start_cxp_discovery_strict(d) != 0) {
      destroy_cxp_device(d);
      ++link;
      continue;
    }
    uint32_t def = 0;
    const bool have_default = cxp_remote_device_read(d, cxp_bootstrap::ConnectionConfigDefault, &def, 4, 1) == 0;
    // The one-link device uses the same run-time device index as the group device below, so it has
    // to be released first.
    destroy_cxp_device(d);
    // At least one link is claimed, which keeps the walk moving when the camera reports 0 or the
    // read fails.
    const uint32_t want = have_default ? std::max<uint32_t>(def >> 16, 1) : 1;
    const uint32_t end = std::min(links, link + want);
    // The mask covers the links from link up to end - 1. With link 2, two wanted and four on the
    // card, end is 4 and the mask is 0xF & ~0x3 = 0xC.
    const uint32_t group = ((1u << end) - 1) & ~((1u << link) - 1);

    // The camera's own group: full discovery, relaxed so a camera short of links still connects.
    d = nullptr;
    if (create_cxp_device(&d, rtd, links, group) != 0) {
      ++link;
      continue;
    }
    cxp_found_camera cam;
    cam.result = start_cxp_discovery(d);
    if (cam.result == 0 || cam.result == WARNING_CXP_DOWNGRADE) {
      _connection_status s{};
      get_connection_status(d, &s);
      get_version_status(d, &cam.version);
      cam.master_link = s.master_link;
      cam.link_config = (s.connection_num << 16) | s.bit_rate;
      cam.vendor = read_text(d, cxp_bootstrap::DeviceVendorName, 32);
      cam.model = read_text(d, cxp_bootstrap::DeviceModelName, 32);
      cam.serial = read_text(d, cxp_bootstrap::DeviceSerialNumber, 16);
      found.push_back(cam);
    }
    destroy_cxp_device(d);
    link = end;
  }
  return found;
}
