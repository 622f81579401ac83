/*
 * Scans the machine for cards once, keeps what it learns in a global table, and offers the calls
 * that work on a single card through a cl_link_ctx. init_gentl_driver fills the table and
 * init_interface_info later turns it into interface records, so the scan has to come first. For
 * capture, zt_create_cl_dma opens the card and builds the link and control objects that
 * cl_set_link_clock and cl_set_tap_geometry need; zt_destroy_cl_dma takes them down again. The DMA
 * and register calls check that the card is open and report failure with negative codes, mostly
 * local ones rather than GC_ERR values.
 */
#include "cl_producer/backend.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "cl_producer/base.hpp"
#include <algorithm>
#include "gentl_common/cl_roles.h"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

namespace {

// Written by init_gentl_driver and read by init_interface_info. It has no lock of its own, so a
// scan must not run while another thread reads the records.
card_tables g_tables;

// Both closed forms are covered: pcie_device_close leaves nullptr, a failed pcie_device_open
// leaves INVALID_HANDLE_VALUE.
bool card_open(const cl_link_ctx* ctx) {
  return ctx && ctx->card.device != nullptr && ctx->card.device != INVALID_HANDLE_VALUE;
}

// A text field of a record: up to its first NUL, at most the field's size.
template <std::size_t N>
std::string field(const char (&text)[N]) {
  // The length is bounded because a text that fills its field has no NUL to stop at.
  return std::string(text, strnlen(text, N));
}

// Copied with memcpy because `p` is a plain byte pointer with no promise of alignment. The caller
// must make sure that offset + 4 bytes exist.
std::uint32_t word_at(const std::uint8_t* p, std::size_t offset) {
  std::uint32_t w;
  std::memcpy(&w, p + offset, 4);
  return w;
}

// A camera name used as a folder of the description cache: at most 64 bytes,
// and not a path of its own (separators, "..", ":" or control characters).
bool cache_name(const char* text, std::string& out) {
  if (!text) return false;
  // A name longer than 64 bytes is cut, not refused; the checks below then see the cut text.
  out.assign(text, strnlen(text, 64));
  if (out.empty() || out.find("..") != std::string::npos) return false;
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
  // values and refused as control characters.
  for (unsigned char c : out)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// Callback for data_stream_set_driver in cl_set_tap_geometry: `user` must be the context's card,
// whose DMA channel then receives the format.
bool set_format(void* user, const cl_ds_dma_format& f) {
  return pcie_dma_set_format(static_cast<pcie_cl_device*>(user), f.xsize, f.ysize, f.line_size, f.stride,
                             f.tap_format) != FALSE;
}

}  // namespace

card_tables& g_cards() { return g_tables; }

cl_link_ctx::cl_link_ctx() {
  gencp.response_time = 300;
  // This producer's serial conventions (cameras and tools built for it expect them).
  gencp.options.capability_as_received = true;
  gencp.options.request_id_per_write_chunk = true;
  gencp.options.support_bauds_without_version = true;
  gencp.options.console_dumps = true;
}

bool init_gentl_driver() {
  CLW_LOG(kInfo, kLangAll, "DMA Version: %08X\n", 0u);
  // Starting from empty tables lets a second scan drop cards that the first one found. It also
  // leaves the flash entries blank for cards whose block fails the check below.
  g_tables = card_tables{};
  int count = 0;
  for (int index = 0; index < 128; ++index) {
    pcie_cl_device card;
    // The first index that does not open ends the scan, so cards are expected at consecutive
    // indexes and `count` equals the number of filled table rows.
    if (!pcie_device_open(&card, static_cast<std::uint32_t>(index))) break;
    if (index >= kMaxCards) {
      // The tables hold eight cards: the rest are left out, said once.
      CLW_LOG(kWarn, kLangAll, "card %d and later cards are not used (at most %d cards)\n", index, kMaxCards);
      pcie_device_close(&card);
      break;
    }
    // The results of both queries are ignored: the calls copy a record that was zeroed before the
    // request, so a refused query normally leaves empty texts and zero numbers.
    pcie_get_channel_info(&card, &g_tables.channel[index]);
    pcie_get_device_info(&card, g_tables.device[index]);
    // The serial text is cut at its first blank.
    char* serial = g_tables.channel[index].serial;
    constexpr std::size_t serial_size = sizeof g_tables.channel[index].serial;
    for (std::size_t i = 0; i < serial_size; ++i)
      if (serial[i] == ' ') {
        // The whole rest of the field is cleared, not just the blank: "AB12 7" becomes "AB12"
        // followed by zeros.
        std::memset(serial + i, 0, serial_size - i);
        break;
      }
    card_flash_info block{};
    // Only a block that was read and passes its check is kept. Otherwise the entry stays blank,
    // and init_interface_info takes its zero magic as the sign to use built-in names.
    if (pcie_flash_read(&card, 0, sizeof block, &block) && check_flash_info(&block)) g_tables.flash[index] = block;
    // The handle is needed just for the queries; later users open the card again through their own
    // context.
    pcie_device_close(&card);
    ++count;
  }
  if (count > 0) {
    CLW_LOG(kInfo, kLangChinese, texts::kCardsLoadedCn, count);
    CLW_LOG(kInfo, kLangEnglish, "### Link cards num %d \n", count);
    for (int i = 0; i < count; ++i)
      CLW_LOG(kInfo, kLangChinese, "### %d: %s\n", i, field(g_tables.channel[i].serial).c_str());
    g_tables.count = count;
    return true;
  }
  CLW_LOG(kError, kLangChinese, "%s", texts::kNoCardCn);
  CLW_LOG(kError, kLangEnglish, "Can't create PCIe Device!\n");
  return false;
}

// Returns the number of records filled. The caller provides room for as many records as there are
// cards, and at least one, because the owner is stored in the first record even when the count is
// 0.
int init_interface_info(void* owner, interface_info* records) {
  if (!records) return 0;
  records[0].owner = owner;
  const int count = std::min(g_tables.count, kMaxCards);
  for (int i = 0; i < count; ++i) {
    interface_info& r = records[i];
    const pcie_channel_info& ch = g_tables.channel[i];
    const std::uint8_t* dev = g_tables.device[i];
    const card_flash_info& flash = g_tables.flash[i];
    // Chooses the source of vendor and model: the flash block if one was accepted, else the fixed
    // vendor text and a model name derived from the card type.
    const bool block = flash.magic != 0;
    r.card_type = ch.card_type;
    r.serial = field(ch.serial);
    r.product = field(ch.model);
    r.display_name = r.product + "(" + r.serial + ")";
    r.vendor_name = block ? std::string(flash.vendor, strnlen(flash.vendor, sizeof flash.vendor)) : "Zentrova";
    r.model_name =
        block ? std::string(flash.model, strnlen(flash.model, sizeof flash.model)) : card_model_name(r.card_type);
    r.card_index = i;
    r.card_type_text = std::to_string(r.card_type);
    const std::uint32_t version = ch.firmware_version;
    // High half before the dot, low half after it, both in decimal: 0x00020005 gives "2.5".
    r.version = std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
    r.channel_byte = ch.nibble_hi;
    // The link count is the 32-bit word at bytes 24 to 27 of the 40-byte device record.
    r.link_count = static_cast<std::int32_t>(word_at(dev, 24));
    const std::string n = std::to_string(r.link_count);
    if (r.card_type == card_type::elmira) {
      // A card of a set: its role from the version word's role byte; a master is named by its links.
      r.link_mode = static_cast<std::int32_t>(cl_role_of((version >> 16) & 0xFF));
      const std::string suffix = r.link_mode == static_cast<std::int32_t>(cl_role::master)
                                     ? "[" + n + "d" + n + "s]"
                                     : "[" + std::string(cl_role_name(r.link_mode)) + "]";
      r.interface_name = r.display_name + suffix;
      CLW_LOG(kInfo, kLangAll, "### card%d: %s, %s\n", i, r.interface_name.c_str(), cl_role_name(r.link_mode));
    } else {
      r.link_mode = 0;
      // A link count below 2, including 0 from a failed query, is shown as "[1d1s]"; a count of 2
      // gives "[2d2s]".
      r.interface_name = r.display_name + (r.link_count < 2 ? std::string("[1d1s]") : "[" + n + "d" + n + "s]");
    }
  }
  return count;
}

// Only traces the pointer. Nothing is released here, so the records remain the caller's.
int close_interface_info(interface_info* record) {
  gentl_printf("close_interface_info:%p\n", static_cast<void*>(record));
  return 0;
}

// Opens the card into the context and, separately, looks up the default baud rate. The rate is
// read even when the card did not open, so the return value speaks for the card alone.
int zt_create_card_info(cl_link_ctx* ctx, int card_index, std::uint32_t* baud_default) {
  if (!ctx) return GC_ERR_INVALID_HANDLE;
  const bool opened = card_index >= 0 && pcie_device_open(&ctx->card, static_cast<std::uint32_t>(card_index));
  const std::string settings = std::string(g_log().settings_folder) + "zarevar_gentl_ini.dll";
  // Without a settings folder or a readable file, the caller's value stays as it was; 9600 applies
  // when the file exists but lacks the key.
  if (baud_default && g_log().settings_folder[0] && file_readable(settings)) {
    *baud_default = static_cast<std::uint32_t>(profile_int("CLInfo", "Baud_Default", 9600, settings));
    gentl_printf("get Baud_Default:%d\n", static_cast<int>(*baud_default));
  }
  return opened ? 0 : GC_ERR_INVALID_INDEX;
}

void close_pcie_device(cl_link_ctx* ctx) {
  if (ctx) pcie_device_close(&ctx->card);
}

// Returns 0 once the card is open and both stream objects exist. Link and control share one bus
// binding, made from the context's own card, so the context must stay in place while they live.
int zt_create_cl_dma(cl_link_ctx* ctx, int card_index) {
  if (!ctx) return -1;
  if (card_index < 0 || card_index >= kMaxCards) {
    std::printf("Card index is error!\n");
    return -1;
  }
  ctx->capture_state = 0;
  ctx->capture_running = 0;
  if (!pcie_device_open(&ctx->card, static_cast<std::uint32_t>(card_index))) {
    std::printf("Can't create PCIe Device!\n");
    return -1;
  }
  const pdd_hdl bus = tw_bind(&ctx->bus, &ctx->card);
  const auto link = static_cast<std::uint32_t>(ctx->card.link_index);
  const auto channel = static_cast<std::uint32_t>(ctx->card.dma_channel);
  int r = 0;
  // An existing link is kept and merely initialised again. The control object is made only after
  // that succeeded, and the nothrow form turns lack of memory into a null pointer.
  if (!ctx->link) ctx->link.reset(new (std::nothrow) cl_ds_link(bus, link, channel));
  r = ctx->link ? ctx->link->ds_link_init() : -3;
  if (r == 0 && !ctx->control) ctx->control.reset(new (std::nothrow) cl_ds_control(bus, link, channel));
  if (ctx->link && ctx->control && r == 0) {
    // The settings blocks libtapwire prints follow the settings file's OpenPrintf, as the producer's own lines do.
    ctx->link->set_console(g_log().console);
    ctx->control->set_console(g_log().console);
    return 0;
  }
  // Either both objects stay or neither does. Every failure from this stage, a refused link
  // initialisation included, is reported with the same code.
  ctx->control.reset();
  ctx->link.reset();
  return GC_ERR_OUT_OF_MEMORY;
}

int zt_destroy_cl_dma(cl_link_ctx* ctx) {
  if (!card_open(ctx)) return -1;
  // The DMA is stopped while the handle is still open, and the objects bound to the card go before
  // the handle is closed.
  pcie_dma_stop(&ctx->card);
  ctx->control.reset();
  ctx->link.reset();
  pcie_device_close(&ctx->card);
  ctx->capture_state = 0;
  ctx->capture_running = 0;
  return 0;
}

// Returns -1 for a closed card or unusable arguments and -4 when the driver request fails.
// `addresses` must hold `count` entries.
int dma_start(cl_link_ctx* ctx, const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size) {
  if (!card_open(ctx) || !addresses || count == 0 || buffer_size == 0) return -1;
  if (!pcie_dma_start(&ctx->card, addresses, count, buffer_size, 0)) {
    CLW_LOG(kError, kLangAll, "CameraLink Can't Start PCIe DMA!\n");
    return -4;
  }
  return 0;
}

int dma_stop(cl_link_ctx* ctx) {
  if (!card_open(ctx)) return -1;
  ctx->capture_running = 0;
  return pcie_dma_stop(&ctx->card) ? 0 : -1;
}

int capture_add_buf(cl_link_ctx* ctx, std::uint32_t index) {
  if (!card_open(ctx)) return -1;
  return pcie_dma_add_buf(&ctx->card, index) ? 0 : -1;
}

// `index` is required, while `status` may be null because pcie_dma_get_buf skips a null output.
int capture_get_buf(cl_link_ctx* ctx, std::uint32_t* index, std::uint32_t* status) {
  if (!card_open(ctx) || !index) return -1;
  return pcie_dma_get_buf(&ctx->card, index, status) ? 0 : -1;
}

// Writes one 32-bit register under the lock shared with cl_port_reg_read. Lengths above 4 give -2,
// and the address is cut to its low 32 bits.
int cl_port_reg_write(cl_link_ctx* ctx, std::uint64_t address, const void* data, const std::size_t* length) {
  if (!card_open(ctx) || !data || !length) return -1;
  if (*length > 4) return -2;
  std::uint32_t word = 0;
  // Shorter data fills the low bytes and the rest stay zero: the two bytes 34 12 are written as
  // 0x00001234.
  std::memcpy(&word, data, *length);
  std::lock_guard lock(ctx->register_lock);
  card_mcb_write(&ctx->card, static_cast<std::uint32_t>(address), word);
  return 0;
}

int cl_port_reg_read(cl_link_ctx* ctx, std::uint64_t address, void* buffer, const std::size_t* length) {
  if (!card_open(ctx) || !buffer || !length) return -1;
  try {
    std::lock_guard lock(ctx->register_lock);
    const std::uint32_t word = card_mcb_read(&ctx->card, static_cast<std::uint32_t>(address));
    if (*length <= 4) std::memcpy(buffer, &word, *length);
    return 0;
  } catch (...) {
    return GC_ERR_INVALID_ADDRESS;
  }
}

int cl_set_link_clock(cl_link_ctx* ctx, const std::uint32_t* setting) {
  if (!ctx || !setting || !ctx->link) return -1;
  // The second value is scaled by a million, so 85 is passed on as 85000000; the first goes
  // through unchanged.
  _cl_ds_link_config config{setting[0], setting[1] * 1000000u};
  return ctx->link->ds_link_set(&config);
}

// data_stream_set_driver reaches the card through set_format, which is why the card is passed as
// its user pointer. The value returned is that call's result.
int cl_set_tap_geometry(cl_link_ctx* ctx, _cl_ds_ctrl_config* config) {
  if (!ctx || !config || !ctx->control) return -1;
  const int r = ctx->control->data_stream_set_driver(config, set_format, &ctx->card);
  ctx->control->test_image_set(config);
  return r;
}

// True when the cache index lists exactly this file for the camera and the file can be opened. The
// manufacturer is the section and the model the key; the same two names form the folders below
// camera_xml.
bool cl_get_camera_xml_path(const char* manufacturer, const char* model, const char* file_name) {
  const std::string base = std::string(g_log().settings_folder) + "xml/camera_xml/";
  const std::string index = base + "camera_xml.ini";
  if (!file_readable(index) || !file_name) return false;
  std::string maker, name;
  // A name that would leave its folder counts as not listed.
  if (!cache_name(manufacturer, maker) || !cache_name(model, name)) return false;
  const std::string value = profile_text(maker.c_str(), name.c_str(), index);
  if (value != file_name) return false;
  return file_readable(base + maker + "/" + name + "/" + value);
}

// Gives the slots their fixed names, userset_if_0 to userset_if_7 and userset_dev_0 to
// userset_dev_31, and resets the other members to disabled and empty.
void userset_table_init(cl_link_ctx* ctx) {
  if (!ctx) return;
  userset_tables& u = ctx->userset;
  for (int i = 0; i < 8; ++i) u.if_names[i] = "userset_if_" + std::to_string(i);
  for (int i = 0; i < 32; ++i) u.dev_names[i] = "userset_dev_" + std::to_string(i);
  u.enabled = 0;
  u.settings_path.clear();
  u.folder.clear();
}

void userset_table_free(cl_link_ctx* ctx) {
  if (!ctx) return;
  userset_tables& u = ctx->userset;
  for (auto& s : u.if_names) s.clear();
  for (auto& s : u.dev_names) s.clear();
  u.enabled = 0;
  u.settings_path.clear();
  u.folder.clear();
}

// `status` must point to five 32-bit values, 20 bytes; null is ignored.
void clear_link_status(std::int32_t* status) {
  if (status) std::memset(status, 0, 5 * sizeof(std::int32_t));
}

}  // namespace clwin
