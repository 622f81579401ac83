// Camera Link back end: card enumeration at GCInitLib, the interface records,
// the device DMA context and its card register port, the DMA calls, link and
// stream set-up and the preloaded camera description check.
#include "cl/zt_cl_impl.h"
#include "cl/cl_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <busmaster/card_flash_info.h>
#include <fmt/format.h>
#include <tapwire/cl_tap_tables.h>

#include "gentl_base.h"
#include "tl_config.h"
#include "zt_log.h"

// The one table of cards in the process, built on first use. init_gentl_driver fills it, and the
// functions below look cards up by their index in it. No lock is taken here, so enumeration has to
// finish before other threads use the table.
cl_card_tables& cl_cards() {
  static cl_card_tables tables;
  return tables;
}

namespace {

// Made afresh for each register access from the link's current handle, so no copy can outlive that
// handle.
cl_mcb_ref mcb_ref(const backend_dev_t* ctx) { return cl_mcb_ref{ctx->link.dev, ctx->link.rtdev, ctx->link.channel}; }

// One JSON pointer token: '~' and '/' inside a camera's texts stay part of the key.
std::string pointer_token(const std::string& key) {
  // Each character is escaped once in a single pass, so the '~' of an inserted "~1" is not escaped
  // again: "A/B~1" becomes "A~1B~01".
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// A camera text becomes one path component: no separators, no parent steps.
bool safe_component(const std::string& text) {
  // Dots inside a name stay allowed, as in "1.2.0.xml"; only the exact texts "." and ".." are
  // refused.
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\\') == std::string::npos;
}

}  // namespace

// The low 16 bits of a non-zero role word are the card type 388 (0x184) and the upper bits the
// role: 0x20184 is role 2, the slave.
const char* cl_role_name(uint32_t role_word) {
  switch (role_word) {
    case 0: return "COMMON";
    case 0x10184: return "MASTER";
    case 0x20184: return "SLAVE";
    case 0x30184: return "MULTI";
    case 0x40184: return "MASTERX";
    default: return "Unknown";
  }
}

// Translates a card index into the driver's slot. An index out of range gives 0, which is also a
// valid slot, so callers must check the index themselves.
uint32_t card_node_index(int card) {
  const cl_card_tables& t = cl_cards();
  return card >= 0 && static_cast<uint32_t>(card) < t.card_count ? t.card_slots[card] : 0;
}

// An index out of range gives an empty text. The stored serial already ends at its first blank, as
// init_gentl_driver cut it.
std::string card_serial(int card) {
  const cl_card_tables& t = cl_cards();
  if (card < 0 || static_cast<uint32_t>(card) >= t.card_count) return {};
  const pdd_channel_info_t& c = t.card_channel_info[card];
  return std::string(c.serial, strnlen(c.serial, sizeof c.serial));
}

// Opens each driver slot briefly, records the Camera Link cards and closes them again; later calls
// reopen a card through its slot. Finding no card is still a success, with card_count 0.
bool init_gentl_driver(const char*, const char*) {
  ZT_LOG_INFO("DMA Version: 0x{:x}\n", pcie_dma_lib_version());
  cl_card_tables& t = cl_cards();
  uint32_t b = 0;
  // i counts driver slots and b the cards kept. If slot 0 holds another kind of card and slot 1 a
  // Camera Link card, that one becomes card 0 with card_slots[0] = 1.
  for (uint32_t i = 0; i < 128 && b < max_cl_cards; ++i) {
    pdd_hdl h = nullptr;
    // The first slot that cannot be opened ends the search, whereas a card of another kind is only
    // skipped.
    if (!pcie_dma_create_with_index(&h, i, true) || !h) break;
    pdd_channel_info_t channel{};
    pcie_get_channel_info(h, &channel);
    pdd_cl_info_t cl{};
    if (!pcie_get_cl_info(h, &cl)) {
      // Not a Camera Link card.
      pcie_dma_destroy(h);
      continue;
    }
    for (uint32_t w : cl.hw_feature) ZT_LOG_INFO("hwfeature: {}", w);
    for (uint32_t w : cl.fw_feature) ZT_LOG_INFO("fwfeature: {}", w);
    // The terminator must be in place before strchr, which would otherwise search past the field.
    channel.serial[sizeof channel.serial - 1] = '\0';
    if (char* blank = std::strchr(channel.serial, ' ')) *blank = '\0';
    t.card_channel_info[b] = channel;
    t.card_cl_info[b] = cl;
    uint8_t block[216] = {};
    // Cleared first, so that a failed read or a rejected block leaves magic at 0.
    // init_interface_info then falls back to general names.
    std::memset(t.card_flash_infos[b], 0, sizeof t.card_flash_infos[b]);
    if (pcie_flash_read(h, 0, sizeof block, block) && check_card_info(block))
      std::memcpy(t.card_flash_infos[b], block, sizeof block);
    pcie_dma_destroy(h);
    t.card_slots[b] = i;
    ++b;
  }
  if (b > 0) {
    ZT_LOG_INFO("### 加载 {} 张采集卡", b);
    ZT_LOG_INFO("### Link cards num {}", b);
    for (uint32_t j = 0; j < b; ++j) ZT_LOG_INFO("### {}: {}", j, t.card_channel_info[j].serial);
  } else {
    ZT_LOG_INFO("not found any card!");
  }
  // Set after the entries are filled, since the lookups use it as their limit.
  t.card_count = b;
  return true;
}

// Turns the card table into interface records and returns how many were filled. The array needs
// room for one record even when there are no cards, because the first one always receives the
// system pointer.
int init_interface_info(CTLSystem* system, interface_info* records) {
  const cl_card_tables& t = cl_cards();
  records[0].system = system;
  const int count = static_cast<int>(std::min<uint32_t>(t.card_count, max_interface_records));
  for (int j = 0; j < count; ++j) {
    interface_info& r = records[j];
    const pdd_channel_info_t& c = t.card_channel_info[j];
    r.text1 = field_text(c.text2, sizeof c.text2, 64);
    r.text3 = field_text(c.serial, sizeof c.serial, 16);
    card_flash_info block{};
    std::memcpy(&block, t.card_flash_infos[j], sizeof block);
    // A magic other than 0 means enumeration accepted the flash block, so vendor and model come
    // from the card itself.
    if (block.magic != 0) {
      r.vendor = field_text(block.vendor, sizeof block.vendor, sizeof block.vendor);
      r.model = field_text(block.model, sizeof block.model, sizeof block.model);
    } else {
      r.vendor = "Frame Grabber";
      r.model = card_model_name(c.card_type);
    }
    r.id = fmt::format("{}({})", r.text1, r.text3);
    r.card_index = static_cast<uint32_t>(j);
    r.text2 = fmt::format("{}", c.card_type);
    r.card_type = c.card_type;
    // The upper half is the major and the lower half the minor number: 0x00020005 gives "2.5".
    r.text4 = fmt::format("{}.{}", c.word_a >> 16, c.word_a & 0xFFFF);
    r.byte_field = c.byte220;
    // A link count of 0 is taken as one link.
    r.link_count = t.card_cl_info[j].fw_feature[0] ? t.card_cl_info[j].fw_feature[0] : 1;
    r.role_word = 0;
    r.role_count = 1;
    r.display_name = fmt::format("{}[{}d{}s]", r.id, r.link_count, r.link_count);
    // This card type carries its role in bits 16 to 23 of word_a: 0x00030001 gives 3, MULTI, and
    // role word 0x30184. Values other than 2, 3 and 4 make it a master, which keeps the display
    // name with the link count.
    if (c.card_type == 388) {
      const uint32_t h = (c.word_a >> 16) & 0xFF;
      const char* role = h == 2 ? "SLAVE" : h == 3 ? "MULTI" : h == 4 ? "MASTERX" : nullptr;
      if (role) {
        r.role_word = h == 2 ? 0x20184 : h == 3 ? 0x30184 : 0x40184;
        if (h == 4) r.role_count = 8;
        r.display_name = fmt::format("{}[{}]", r.id, role);
      } else {
        r.role_word = 0x10184;
      }
      ZT_LOG_INFO("### card{}: {}, {}", j, r.display_name, cl_role_name(r.role_word));
    }
  }
  return count;
}

// Opens the card for an interface and keeps the handle in ctx->rtd. Of settings, only entries 1 to
// 5 are written; 0 and 6 stay as the caller left them.
int zt_create_card_info(backend_if_t* ctx, int card, int32_t settings[7]) {
  if (!ctx) return GC_ERR_INVALID_HANDLE;
  if (card < 0 || static_cast<uint32_t>(card) >= cl_cards().card_count) return GC_ERR_INVALID_INDEX;
  pdd_hdl hdl = nullptr;
  if (!pcie_dma_create_with_index(&hdl, cl_cards().card_slots[card], true) || !hdl) return GC_ERR_INVALID_INDEX;
  ctx->rtd = pdd_rtd_t{hdl, 0, 0};
  ctx->serial = card_serial(card);
  settings[1] = 0;
  for (int i = 2; i < 6; ++i) settings[i] = 1;
  auto cfg = tlbase::config::lock();
  const jsondoc::val section = cfg->get_const(("/" + pointer_token(ctx->serial)).c_str());
  // User sets are on unless the section named after the card's serial turns them off. A missing
  // section or one that is not an object keeps the default.
  bool open_userset = true;
  if (!section.is_empty() && section.is_object()) section["OpenUserSet"].get_bool_to(open_userset);
  ctx->open_userset = open_userset;
  if (ctx->open_userset) ctx->userset_path = "/" + pointer_token(ctx->serial);
  return 0;
}

// Device variant of the call above: the handle goes to ctx->link.dev, and the default rate comes
// from the configuration, or is 9600 without an entry. baud_default may be null.
int zt_create_card_info(backend_dev_t* ctx, int card, int* baud_default) {
  if (!ctx) return GC_ERR_INVALID_HANDLE;
  if (card < 0 || static_cast<uint32_t>(card) >= cl_cards().card_count ||
      !pcie_dma_create_with_index(&ctx->link.dev, cl_cards().card_slots[card], true) || !ctx->link.dev)
    return GC_ERR_INVALID_INDEX;
  int baud = 9600;
  {
    auto cfg = tlbase::config::lock();
    const jsondoc::val v = cfg->get_const("/CLInfo/Baud_Default");
    if (!v.is_empty()) baud = v.get_int(9600);
  }
  ZT_LOG_DEBUG("get Baud_Default:{}", baud);
  if (baud_default) *baud_default = baud;
  return 0;
}

// Clears the caller's handle after the release, so a second call does nothing.
void destroy_card_dma(pdd_hdl* handle) {
  if (handle && *handle) {
    pcie_dma_destroy(*handle);
    *handle = nullptr;
  }
}

// Always reads a whole 32-bit register and copies at most 4 bytes: a request for 8 returns 4 and
// sets *size to 4.
int interface_card_read(backend_if_t* ctx, uint32_t address, void* buffer, size_t* size) {
  if (!ctx || !ctx->rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  cl_mcb_ref ref{ctx->rtd.dev, 0, 0};
  const uint32_t word = card_mcb_read(&ref, address);
  const size_t n = std::min<size_t>(*size, sizeof word);
  std::memcpy(buffer, &word, n);
  *size = n;
  return GC_ERR_SUCCESS;
}

// More than 4 bytes are refused, while the read shortens them. A short write still sets the whole
// register, with the missing bytes as zero.
int interface_card_write(backend_if_t* ctx, uint32_t address, const void* buffer, size_t* size) {
  if (!ctx || !ctx->rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (*size > 4) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  uint32_t word = 0;
  std::memcpy(&word, buffer, *size);
  cl_mcb_ref ref{ctx->rtd.dev, 0, 0};
  return card_mcb_write(&ref, address, word) ? GC_ERR_SUCCESS : GC_ERR_IO;
}

// --- device DMA context -------------------------------------------------------------

int zt_create_cl_dma(backend_dev_t* ctx, uint32_t card, uint32_t link, uint32_t channel) {
  if (!ctx) return -1;
  // Both limits count: an index above 7 is refused even if the table held more cards.
  if (card > 7 || card >= cl_cards().card_count) {
    ZT_LOG_ERROR("Card index is error! {}", card);
    return -1;
  }
  ctx->stream_word = 0;
  ctx->acquiring = 0;
  if (!pcie_dma_create_with_index(&ctx->link.dev, cl_cards().card_slots[card], true) || !ctx->link.dev) {
    std::printf("Can't create PCIe Device!\n");
    ctx->link.dev = nullptr;
    return -1;
  }
  ctx->link.channel = channel;
  ctx->link.rtdev = link;
  // The serial context borrows the same handle; ctx->link.dev remains its owner and releases it.
  ctx->gencp.card = ctx->link.dev;
  ctx->gencp.link = link;
  // Shared exit for the steps below: it deletes what exists so far, in reverse order of creation,
  // then closes the card. Deleting a null pointer does nothing, so it fits every stage.
  auto fail = [ctx](int code) {
    delete ctx->ds_control;
    ctx->ds_control = nullptr;
    delete ctx->ds_link;
    ctx->ds_link = nullptr;
    pcie_dma_destroy(ctx->link.dev);
    ctx->link.dev = nullptr;
    return code;
  };
  // A link object that is already there is kept; either way it must initialise before the stream
  // control is created.
  if (!ctx->ds_link) {
    ctx->ds_link = new (std::nothrow) cl_ds_link(ctx->link.dev, link, channel);
    if (!ctx->ds_link) return fail(GC_ERR_OUT_OF_MEMORY);
  }
  if (ctx->ds_link->ds_link_init() != 0) return fail(GC_ERR_OUT_OF_MEMORY);
  ctx->ds_control = new (std::nothrow) cl_ds_control(ctx->link.dev, link, channel);
  if (!ctx->ds_control) return fail(GC_ERR_OUT_OF_MEMORY);
  return 0;
}

// Tears down in the order of use: the DMA stops, the serial port closes, the helper objects go,
// and the card handle they were created with goes last.
int zt_destroy_cl_dma(backend_dev_t* ctx) {
  if (!ctx || !ctx->link.dev) return -1;
  pcie_dma_stop(ctx->link.dev, ctx->link.channel);
  {
    // Waits for a holder of the serial lock to finish before the port is closed.
    std::lock_guard<std::recursive_mutex> g(ctx->gencp.serial_lock);
    if (ctx->gencp.uart.card) cl_destory_port(&ctx->gencp);
  }
  delete ctx->ds_control;
  ctx->ds_control = nullptr;
  delete ctx->ds_link;
  ctx->ds_link = nullptr;
  pcie_dma_destroy(ctx->link.dev);
  // The handle is not valid any more: a second destroy answers -1 instead of
  // releasing the card twice.
  ctx->link.dev = nullptr;
  ctx->gencp.card = nullptr;
  ctx->stream_word = 0;
  ctx->acquiring = 0;
  return 0;
}

// Answers -1 without an open card and -4 when the driver refuses to start.
int dma_start(backend_dev_t* ctx) {
  if (!ctx || !ctx->link.dev) return -1;
  if (!pcie_dma_start(ctx->link.dev, ctx->link.channel)) {
    ZT_LOG_ERROR("CameraLink Can't Start PCIe DMA!");
    return -4;
  }
  return 0;
}

// acquiring is cleared before the driver is asked, so it is 0 even when the stop fails.
int dma_stop(backend_dev_t* ctx) {
  if (!ctx || !ctx->link.dev) return -1;
  ctx->acquiring = 0;
  return pcie_dma_stop(ctx->link.dev, ctx->link.channel) ? 0 : -1;
}

// Readies the ring for a new start. The array is kept while the number of buffers stays the same;
// old entries remain in it, but the zeroed counters make them count as free. Several fields are
// plain integers, so no other thread may use the ring during a reset. A negative number counts as
// 0 and leaves no array.
void pending_ring::reset(int32_t buffers) {
  if (buffers < 0) buffers = 0;
  if (!entries || capacity != buffers) {
    entries.reset(buffers > 0 ? new pending_entry[static_cast<size_t>(buffers)]() : nullptr);
    capacity = buffers;
  }
  count = 0;
  in_flight = 0;
  head = 0;
  tail = 0;
  taking = 0;
}

// A refill call returns 0 before the context is even checked, so it cannot fail.
int capture_add_buf(backend_dev_t* ctx, uint32_t buffer_index, bool refill) {
  if (refill) return 0;
  if (!ctx || !ctx->link.dev) return -1;
  return pcie_dma_add_buf(ctx->link.dev, ctx->link.channel, buffer_index) ? 0 : -1;
}

// -1 means there is no open card, -2 that the driver refused the buffer; capture_revoke_buf uses
// the same codes.
int capture_announce_buf(backend_dev_t* ctx, const pio_buf_fmt* format, void* buffer, uint64_t size, uint32_t* index) {
  if (!ctx || !ctx->link.dev) return -1;
  return pio_announce_buf2(ctx->link.dev, ctx->link.channel, format, buffer, size, index) ? 0 : -2;
}

int capture_revoke_buf(backend_dev_t* ctx, uint32_t index) {
  if (!ctx || !ctx->link.dev) return -1;
  return pio_revoke_buf(ctx->link.dev, ctx->link.channel, index) ? 0 : -2;
}

// Translates driver codes for the data stream. An abort and the three timeout codes are ordinary
// ends of a wait and are not logged; anything else is logged and becomes GC_ERR_ERROR.
int capture_get_buf(backend_dev_t* ctx, uint32_t* buffer_index, uint32_t timeout_ms) {
  if (!ctx || !ctx->link.dev || !buffer_index) return -1;
  const int r = pcie_dma_get_buf(ctx->link.dev, ctx->link.channel, buffer_index, timeout_ms);
  switch (r) {
    case 0: return 0;
    case -4: return GC_ERR_ABORT;
    case -110:
    case -85:
    case -62: return GC_ERR_TIMEOUT;
    default: ZT_LOG_ERROR("pio_get_buf failed: {}", r); return GC_ERR_ERROR;
  }
}

// Up to 4 bytes are accepted. A shorter value is filled up with zero bytes, so the whole register
// changes.
int local_port_write(backend_dev_t* ctx, uint32_t address, const void* data, const uint64_t* length) {
  if (!ctx || !ctx->link.dev || !data || !length) return -1;
  if (*length > 4) return -2;
  uint32_t word = 0;
  std::memcpy(&word, data, *length);
  std::lock_guard<std::recursive_mutex> g(ctx->reg_lock);
  cl_mcb_ref ref = mcb_ref(ctx);
  card_mcb_write(&ref, address, word);
  return 0;
}

// Copies exactly *length bytes of the register and leaves the length as it is; cl_read_port
// shortens longer requests to 4 before it calls.
int local_port_read(backend_dev_t* ctx, uint32_t address, void* data, const uint64_t* length) {
  if (!ctx || !ctx->link.dev || !data || !length) return -1;
  // A read longer than a register is refused like the write, instead of
  // answering success with nothing copied.
  if (*length > 4) return -2;
  std::lock_guard<std::recursive_mutex> g(ctx->reg_lock);
  cl_mcb_ref ref = mcb_ref(ctx);
  const uint32_t word = card_mcb_read(&ref, address);
  std::memcpy(data, &word, *length);
  return 0;
}

// cfg[0] is the automatic clock switch and cfg[1] the clock in MHz, passed on in Hz: 85 becomes
// 85000000. Values up to 4294 fit the 32-bit product.
int cl_link_set(backend_dev_t* ctx, const uint32_t cfg[2]) {
  if (!ctx || !cfg || !ctx->ds_link) return -1;
  _cl_ds_link_config c{cfg[0], static_cast<uint32_t>(cfg[1] * 1000000u)};
  return ctx->ds_link->ds_link_set(&c);
}

// A null format is replaced by a zeroed one. The test image is set after the stream whatever its
// outcome, and only the stream's result is returned.
int cl_data_stream_set(backend_dev_t* ctx, _cl_ds_ctrl_config* config, pio_buf_fmt* format) {
  if (!ctx || !config || !ctx->ds_control) return -1;
  pio_buf_fmt zero{};
  const int r = ctx->ds_control->data_stream_set(config, format ? *format : zero);
  ctx->ds_control->test_image_set(config);
  return r;
}

// Builds <configuration directory>/xml/camera_xml/<key1>/<key2>/<name>. It checks nothing itself,
// so cl_check_preload_xml has to accept the three parts before the path is used.
std::string cl_preload_path(const std::string& key1, const std::string& key2, const std::string& name) {
  return tlbase::config::dir().string() + "/xml/camera_xml/" + key1 + "/" + key2 + "/" + name;
}

// Accepts the copy on disk only if the configuration entry under both keys holds exactly this file
// name and the file exists. The name contains the camera's version, so a camera reporting another
// version does not get the old description.
bool cl_check_preload_xml(const std::string& key1, const std::string& key2, const std::string& name) {
  // The camera's texts name folders: anything that could leave the folder
  // is not looked up.
  if (!safe_component(key1) || !safe_component(key2) || !safe_component(name)) return false;
  {
    // The configuration lock ends with this block and is not held during the file check.
    auto cfg = tlbase::config::lock();
    const jsondoc::val v = cfg->get_const(("/" + pointer_token(key1) + "/" + pointer_token(key2)).c_str());
    const char* text = v.is_empty() ? nullptr : v.get_str();
    if (!text || name != text) return false;
  }
  // The same file the device reads the description from.
  return tlbase::config::file_exists(cl_preload_path(key1, key2, name));
}

uint32_t cl_round_width(uint32_t width, uint32_t tap_geom) { return tap_geom_round_width(width, tap_geom); }

// --- entry points shared with the CoaXPress build -------------------------------------

int zt_create_dma(backend_dev_t* ctx, uint32_t card, cxp_connection_record& conn, cxp_dma_record&, int) {
  // The DMA channel of a Camera Link device is its link index.
  return zt_create_cl_dma(ctx, card, conn.link, conn.link);
}

int zt_destroy_dma(backend_dev_t* ctx) { return zt_destroy_cl_dma(ctx); }

// Answers true without asking the card: whether a camera responds only shows in DevGetPort, when
// the serial line is used.
bool zt_remote_online(backend_dev_t*) { return true; }
