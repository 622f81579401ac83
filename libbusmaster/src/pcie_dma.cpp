// libbusmaster: one open file per card in a process-wide handle table, and one
// function per driver request that packs its record and reports the result.
#include "busmaster/pcie_dma.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <ztlog/log.hpp>

#include "busmaster/bm_log.hpp"
#include "driver_seam.hpp"

// The driver's record layouts are fixed; a change here breaks every card.
static_assert(sizeof(pdd_mcb_reg_t) == 8);
static_assert(sizeof(pdd_buf_ref_t) == 8);
static_assert(sizeof(pdd_buf_wait_t) == 12 && offsetof(pdd_buf_wait_t, index) == 8);
// Six 32-bit words fill 24 bytes, so the 64-bit address falls on its natural boundary without
// padding; `unset` is the sixth word that makes this so.
static_assert(sizeof(pdd_mcb_burst_t) == 32 && offsetof(pdd_mcb_burst_t, data) == 24);
// Traced: 2 + 2 + 4 + 4 = 12 bytes, three texts of 64 reach 204, the serial 220, four single bytes
// 224, and two more texts 352.
static_assert(sizeof(pdd_channel_info_drv_t) == 352);
static_assert(offsetof(pdd_channel_info_drv_t, card_type) == 2);
static_assert(offsetof(pdd_channel_info_drv_t, word_a) == 4);
static_assert(offsetof(pdd_channel_info_drv_t, word_b) == 8);
static_assert(offsetof(pdd_channel_info_drv_t, text1) == 12);
static_assert(offsetof(pdd_channel_info_drv_t, text2) == 76);
static_assert(offsetof(pdd_channel_info_drv_t, text3) == 140);
static_assert(offsetof(pdd_channel_info_drv_t, serial) == 204);
static_assert(offsetof(pdd_channel_info_drv_t, byte220) == 220);
static_assert(offsetof(pdd_channel_info_drv_t, byte223) == 223);
static_assert(offsetof(pdd_channel_info_drv_t, fw_dir) == 224);
static_assert(offsetof(pdd_channel_info_drv_t, fw_prefix) == 288);
static_assert(sizeof(pdd_device_info_drv_t) == 40);
static_assert(sizeof(pdd_fan_state_t) == 20 && offsetof(pdd_fan_state_t, temperature) == 16);
static_assert(sizeof(pdd_rtdev_req_t) == 8);
static_assert(sizeof(pdd_mem_xfer_t) == 16 && offsetof(pdd_mem_xfer_t, data) == 8);
static_assert(sizeof(pdd_wait_t) == 16 && offsetof(pdd_wait_t, timeout) == 8);
static_assert(sizeof(pdd_cl_info_t) == 48 && offsetof(pdd_cl_info_t, hw_feature) == 24 &&
              offsetof(pdd_cl_info_t, fw_feature) == 32);
static_assert(sizeof(pdd_pcie_info_t) == 24);
static_assert(sizeof(pio_buf_fmt) == 20);
// The channel (4) and format (20) put the address at 24; address and size take 16, index and
// `unset` the last 8. These sizes are also part of the ioctl numbers, so a changed record would
// change its request value as well.
static_assert(sizeof(pdd_announce_buf_t) == 48);
static_assert(offsetof(pdd_announce_buf_t, fmt) == 4 && offsetof(pdd_announce_buf_t, address) == 24 &&
              offsetof(pdd_announce_buf_t, size) == 32 && offsetof(pdd_announce_buf_t, index) == 40);
static_assert(sizeof(pdd_device_info_t) == 40);
// The caller's record has padding after byte223 (offset 151) and after byte222 (221 to 223), and
// another field order than the driver's, so one cannot be copied over the other as a block.
static_assert(offsetof(pdd_channel_info_t, text1) == 2 && offsetof(pdd_channel_info_t, card_type) == 66 &&
              offsetof(pdd_channel_info_t, text2) == 68 && offsetof(pdd_channel_info_t, byte220) == 132 &&
              offsetof(pdd_channel_info_t, serial) == 133 && offsetof(pdd_channel_info_t, byte221) == 149 &&
              offsetof(pdd_channel_info_t, byte223) == 150 && offsetof(pdd_channel_info_t, word_a) == 152 &&
              offsetof(pdd_channel_info_t, text3) == 156 && offsetof(pdd_channel_info_t, byte222) == 220 &&
              offsetof(pdd_channel_info_t, word_b) == 224 && offsetof(pdd_channel_info_t, fw_dir) == 228 &&
              sizeof(pdd_channel_info_t) == 356);

namespace {

// Slot i holds the one handle of card i, or null while the card is closed. Read and change it only
// under s_table_lock; the reference counts are guarded by the same lock.
pdd_hdl s_hdls[PCIE_DMA_MAX_CARDS] = {};
std::mutex s_table_lock;  // opens and closes may come from several threads

// Returns true when the handle is null, so callers leave at once with their own failure value. It
// runs before the descriptor is read from the handle, and errno tells the caller why.
bool null_handle(pdd_hdl hdl, const char* fn) {
  if (hdl != nullptr) return false;
  std::fprintf(stderr, "[BML]%s: null handle\n", fn);
  errno = EBADF;
  return true;
}

// The same pattern for output pointers and records, with EINVAL in place of EBADF; `what` names
// the missing argument in the message.
bool null_arg(const void* p, const char* fn, const char* what) {
  if (p != nullptr) return false;
  std::fprintf(stderr, "[BML]%s: null %s\n", fn, what);
  errno = EINVAL;
  return true;
}

// Gives back the raw result and prints nothing, leaving errno for the caller. The handle must have
// been checked already, as it is dereferenced here.
int send(pdd_hdl hdl, unsigned long req, void* record) { return busmaster::seam::request(hdl->fd, req, record); }

// One request; on failure prints `text` with the system error text.
bool request(pdd_hdl hdl, unsigned long req, void* record, const char* text) {
  if (send(hdl, req, record) < 0) {
    // A null text keeps the failure quiet; pcie_dma_stop uses this.
    if (text != nullptr) std::perror(text);
    return false;
  }
  return true;
}

// For requests whose whole argument is one 32-bit number. The driver takes an address, not the
// value itself, so the number is put in a local word that lives for the length of the call.
bool u32_request(pdd_hdl hdl, unsigned long req, uint32_t value, const char* text, const char* fn) {
  if (null_handle(hdl, fn)) return false;
  uint32_t record = value;
  return request(hdl, req, &record, text);
}

// The 64-bit counterpart for cancel masks. The result is dropped, because the public functions
// built on it return void.
void u64_request(pdd_hdl hdl, unsigned long req, uint64_t mask, const char* fn) {
  if (null_handle(hdl, fn)) return;
  uint64_t record = mask;
  send(hdl, req, &record);
}

// Common body of the twelve burst functions, which differ in direction, address mode and unit
// width alone.
bool burst(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count, uint32_t dir, uint32_t mode, uint32_t width,
           const char* fn) {
  if (null_handle(hdl, fn)) return false;
  pdd_mcb_burst_t rec;
  rec.direction = dir;
  rec.address_mode = mode;
  // Callers count registers in words, the driver in bytes: word 0x10 becomes byte 0x40. The shift
  // drops the top two bits, so word addresses must stay below 0x40000000.
  rec.byte_address = word_address << 2;
  rec.unit_width = width;
  // Units, not bytes: a count of 8 at width 2 needs a 16-byte buffer.
  rec.count = count;
  rec.data = reinterpret_cast<uintptr_t>(data);
  return request(hdl, PDD_REQ_MCB_BURST, &rec, dir != 0 ? "mcb burst write" : "mcb burst read");
}

// Serves reads as well as writes. The pointer is const only for the sake of the write functions;
// it travels as an integer, and for a read the driver fills the memory it points to, so that
// memory must be writable.
bool mem_xfer(pdd_hdl hdl, unsigned long req, uint32_t offset, uint32_t length, const void* data, const char* text,
              const char* fn) {
  if (null_handle(hdl, fn)) return false;
  pdd_mem_xfer_t rec{offset, length, reinterpret_cast<uintptr_t>(data)};
  return request(hdl, req, &rec, text);
}

// Returns the raw ioctl result, negative on failure with the reason in errno, and prints nothing.
// This differs from pcie_dma_get_buf, which returns the negated error number itself.
int wait_mask(pdd_hdl hdl, uint64_t mask, uint32_t timeout, const char* fn) {
  if (null_handle(hdl, fn)) return -1;
  pdd_wait_t rec;
  rec.mask = mask;
  rec.timeout = timeout;
  return send(hdl, PDD_REQ_WAIT, &rec);
}

// `index` goes in as the wish and comes out as the index in force; on failure it keeps its old
// value.
bool announce(pdd_hdl hdl, uint32_t channel, const pio_buf_fmt* fmt, void* address, uint64_t size, uint32_t* index) {
  pdd_announce_buf_t rec;
  rec.channel = channel;
  // A missing format is sent as all zeros, so the driver never receives uninitialised format
  // fields.
  if (fmt != nullptr)
    rec.fmt = *fmt;
  else
    std::memset(&rec.fmt, 0, sizeof rec.fmt);
  rec.address = reinterpret_cast<uintptr_t>(address);
  rec.size = size;
  rec.index = *index;
  if (!request(hdl, PDD_REQ_ANNOUNCE_BUF, &rec, "announce buf")) return false;
  *index = rec.index;
  return true;
}

// Entry i is the driver word that fills caller word i: word 0 comes from driver word 3, word 9
// from driver word 1. The numbers 0 to 9 each appear once, so no word is lost or doubled.
constexpr int kDeviceOrder[10] = {3, 0, 2, 4, 5, 6, 7, 8, 9, 1};

}  // namespace

extern "C" {

uint32_t pcie_dma_lib_version(void) { return PCIE_DMA_LIB_VERSION; }

// Opens a card, or shares the handle if the card is open already. A successful call must be
// matched by one pcie_dma_destroy. Once the output pointer is accepted, any failure leaves null in
// it.
bool pcie_dma_create_with_index(pdd_hdl* out, uint32_t index, bool master) {
  if (null_arg(out, "pcie_dma_create_with_index", "output")) return false;
  *out = nullptr;
  if (index >= PCIE_DMA_MAX_CARDS) {
    std::fprintf(stderr, "[BML]device index %u out of range\n", index);
    return false;
  }
  // Held from the table lookup until the new handle is stored; otherwise two threads could both
  // find the slot empty and open the same card twice.
  std::lock_guard lock(s_table_lock);
  // The shared path returns before the node is opened, so `master` has an effect only on the call
  // that really opens the card.
  if (pdd_hdl h = s_hdls[index]; h != nullptr) {
    ++h->refs;
    *out = h;
    LOG_INFO(busmaster::get_logger(), "[BML]device {} created already!", index);
    return true;
  }
  char node[64];
  std::snprintf(node, sizeof node, "/dev/pcie_dma%d", int(index));
  const int fd = busmaster::seam::open_node(node, O_RDWR);
  if (fd < 0) return false;
  if (master) {
    const char m = 'm';
    // The driver takes the master request by answering 0; a plain one-byte
    // write count (1) means it did not.
    if (busmaster::seam::write_at(fd, &m, 1, 0) != 0) {
      std::perror("set as master failed!");
      // The handle does not exist yet, so nothing else would close this descriptor.
      busmaster::seam::close_node(fd);
      return false;
    }
  }
  // The non-throwing form turns a lack of memory into a false return, as C callers cannot catch an
  // exception. The count starts at 1 for this caller.
  auto* h = new (std::nothrow) pcie_dma_device{fd, index, 1};
  if (h == nullptr) {
    std::fprintf(stderr, "[BML]malloc failed\n");
    busmaster::seam::close_node(fd);
    return false;
  }
  // Stored only after all steps have succeeded, so a failed open leaves the slot empty and a later
  // call can try again.
  s_hdls[index] = h;
  *out = h;
  return true;
}

// Card 0 without the master request; it shares the handle and count of any other opening of card
// 0.
bool pcie_dma_create(pdd_hdl* out) { return pcie_dma_create_with_index(out, 0, false); }

// Gives back one reference. After two creates of the same card, the first destroy lowers the count
// from 2 to 1 and leaves the card open; the second closes the node and frees the handle, after
// which no copy of the pointer may be used.
void pcie_dma_destroy(pdd_hdl hdl) {
  if (hdl == nullptr) return;
  std::lock_guard lock(s_table_lock);
  // PCIE_DMA_MAX_CARDS is one past the last slot and means "not found". The search compares
  // pointers without following them, so a handle that is no longer in the table is not read.
  uint32_t slot = PCIE_DMA_MAX_CARDS;
  for (uint32_t i = 0; i < PCIE_DMA_MAX_CARDS; ++i)
    if (s_hdls[i] == hdl) slot = i;
  if (slot == PCIE_DMA_MAX_CARDS) {  // not ours, or destroyed already: leave it alone
    std::fprintf(stderr, "[BML]destroy of an unknown handle ignored\n");
    return;
  }
  if (--hdl->refs > 0) return;
  // Closing, clearing the slot and freeing happen under the lock, so a create of the same card on
  // another thread waits and then opens it afresh.
  busmaster::seam::close_node(hdl->fd);
  s_hdls[slot] = nullptr;
  delete hdl;
}

// Writes one register; the word address becomes a byte address as in the bursts.
bool pcie_dma_mcb_write(pdd_hdl hdl, uint32_t word_address, uint32_t value) {
  if (null_handle(hdl, "pcie_dma_mcb_write")) return false;
  pdd_mcb_reg_t rec{word_address << 2, value};
  return request(hdl, PDD_REQ_MCB_WRITE, &rec, "mcb write");
}

// A null handle gives 0, and the record's value starts at 0 too, so a returned 0 does not by
// itself tell a failed read from a register that holds 0.
uint32_t pcie_dma_mcb_read(pdd_hdl hdl, uint32_t word_address) {
  if (null_handle(hdl, "pcie_dma_mcb_read")) return 0;
  pdd_mcb_reg_t rec{word_address << 2, 0};
  request(hdl, PDD_REQ_MCB_READ, &rec, "mcb read");
  return rec.value;
}

// Stamps out one public function per line below. `#name` turns the function's name into the text
// that null_handle prints, so the message names the function the caller used.
#define PDD_BURST(name, dir, mode, width)                                     \
  bool name(pdd_hdl hdl, uint32_t word_address, void* data, uint32_t count) { \
    return burst(hdl, word_address, data, count, dir, mode, width, #name);    \
  }
// The numbers are direction, address mode and unit width: 1, 0, 4 writes 32-bit units to one fixed
// address, while 0, 1, 2 reads 16-bit units from rising addresses.
PDD_BURST(pcie_mcb_bfixed_wr32, 1, 0, 4)
PDD_BURST(pcie_mcb_bfixed_rd32, 0, 0, 4)
PDD_BURST(pcie_mcb_bfixed_wr16, 1, 0, 2)
PDD_BURST(pcie_mcb_bfixed_rd16, 0, 0, 2)
PDD_BURST(pcie_mcb_bfixed_wr8, 1, 0, 1)
PDD_BURST(pcie_mcb_bfixed_rd8, 0, 0, 1)
PDD_BURST(pcie_mcb_binc_wr32, 1, 1, 4)
PDD_BURST(pcie_mcb_binc_rd32, 0, 1, 4)
PDD_BURST(pcie_mcb_binc_wr16, 1, 1, 2)
PDD_BURST(pcie_mcb_binc_rd16, 0, 1, 2)
PDD_BURST(pcie_mcb_binc_wr8, 1, 1, 1)
PDD_BURST(pcie_mcb_binc_rd8, 0, 1, 1)
#undef PDD_BURST

bool pcie_get_device_info(pdd_hdl hdl, pdd_device_info_t* out) {
  // The checks run left to right and stop at the first that fails, so one message is printed and
  // errno matches it.
  if (null_handle(hdl, "pcie_get_device_info") || null_arg(out, "pcie_get_device_info", "record")) return false;
  pdd_device_info_drv_t rec{};
  // The driver fills a local record, so on failure the caller's record stays as it was.
  if (!request(hdl, PDD_REQ_DEVICE_INFO, &rec, "get device info")) return false;
  for (int i = 0; i < 10; ++i) out->word[i] = rec.word[kDeviceOrder[i]];
  return true;
}

// Copies field by field because the two layouts differ: card_type, for example, sits at offset 2
// in the driver's record and at 66 in the caller's. A field added to both records must be added
// here too.
bool pcie_get_channel_info(pdd_hdl hdl, pdd_channel_info_t* out) {
  if (null_handle(hdl, "pcie_get_channel_info") || null_arg(out, "pcie_get_channel_info", "record")) return false;
  pdd_channel_info_drv_t rec{};
  if (!request(hdl, PDD_REQ_CHANNEL_INFO, &rec, "get channel info")) return false;
  out->first_half = rec.first_half;
  std::memcpy(out->text1, rec.text1, sizeof out->text1);
  out->card_type = rec.card_type;
  std::memcpy(out->text2, rec.text2, sizeof out->text2);
  out->byte220 = rec.byte220;
  // All 16 bytes are copied and no NUL is added, so readers must stop at 16 bytes and not treat
  // the serial as a C string.
  std::memcpy(out->serial, rec.serial, sizeof out->serial);
  out->byte221 = rec.byte221;
  out->byte223 = rec.byte223;
  out->word_a = rec.word_a;
  std::memcpy(out->text3, rec.text3, sizeof out->text3);
  out->byte222 = rec.byte222;
  out->word_b = rec.word_b;
  std::memcpy(out->fw_dir, rec.fw_dir, sizeof out->fw_dir);
  std::memcpy(out->fw_prefix, rec.fw_prefix, sizeof out->fw_prefix);
  return true;
}

// Caller and driver share this record type, so it is handed over whole, once the request has
// succeeded.
bool pcie_get_cl_info(pdd_hdl hdl, pdd_cl_info_t* out) {
  if (null_handle(hdl, "pcie_get_cl_info") || null_arg(out, "pcie_get_cl_info", "record")) return false;
  pdd_cl_info_t rec{};
  if (!request(hdl, PDD_REQ_CL_INFO, &rec, "get camera link info")) return false;
  *out = rec;
  return true;
}

// Works like pcie_get_cl_info, with one layout for both sides.
bool pcie_get_pcie_info(pdd_hdl hdl, pdd_pcie_info_t* out) {
  if (null_handle(hdl, "pcie_get_pcie_info") || null_arg(out, "pcie_get_pcie_info", "record")) return false;
  pdd_pcie_info_t rec{};
  if (!request(hdl, PDD_REQ_PCIE_INFO, &rec, "get pcie info")) return false;
  *out = rec;
  return true;
}

// The duty goes to the driver as given, with no range check here.
bool pcie_set_fan_speed_manual(pdd_hdl hdl, uint32_t duty) {
  return u32_request(hdl, PDD_REQ_FAN_MANUAL, duty, "manual fan speed", "pcie_set_fan_speed_manual");
}

bool pcie_set_fan_speed_atuo(pdd_hdl hdl) {
  if (null_handle(hdl, "pcie_set_fan_speed_atuo")) return false;
  // This request carries no data (its encoded size is 0), hence the null record.
  return request(hdl, PDD_REQ_FAN_AUTO, nullptr, "auto fan speed");
}

bool pcie_get_fan_manage_state(pdd_hdl hdl, bool* manual, uint32_t* duty, float* speed, float* temperature) {
  const char* fn = "pcie_get_fan_manage_state";
  // All four outputs are required, and they are checked before the driver is asked, so the caller
  // gets either all the values or none.
  if (null_handle(hdl, fn) || null_arg(manual, fn, "output") || null_arg(duty, fn, "output") ||
      null_arg(speed, fn, "output") || null_arg(temperature, fn, "output"))
    return false;
  // The driver reports a period in nanoseconds and tenths of a degree. A period of 20000000 gives
  // 1000000000 / 20000000 = 50 turns of the period per second, and a temperature of 453 gives
  // 45.3; the field is signed, so values below zero come through.
  pdd_fan_state_t rec{};
  if (!request(hdl, PDD_REQ_FAN_STATE, &rec, "get fan state")) return false;
  *manual = rec.manual != 0;
  *duty = rec.duty;
  *speed = float(1000000000.0 / double(rec.period));  // period 0: infinite speed
  *temperature = float(double(rec.temperature) / 10.0);
  return true;
}

// The six memory functions differ only in request number and texts. Offset and length are passed
// on without a bounds check, so the caller must keep them inside the area.
bool pcie_flash_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data) {
  return mem_xfer(hdl, PDD_REQ_FLASH_WRITE, offset, length, data, "flash write", "pcie_flash_write");
}
// `data` must have room for `length` bytes.
bool pcie_flash_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data) {
  return mem_xfer(hdl, PDD_REQ_FLASH_READ, offset, length, data, "flash read", "pcie_flash_read");
}
bool pcie_firmware_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data) {
  return mem_xfer(hdl, PDD_REQ_FIRMWARE_WRITE, offset, length, data, "firmware write", "pcie_firmware_write");
}
bool pcie_firmware_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data) {
  return mem_xfer(hdl, PDD_REQ_FIRMWARE_READ, offset, length, data, "firmware read", "pcie_firmware_read");
}
bool pcie_boot_write(pdd_hdl hdl, uint32_t offset, uint32_t length, const void* data) {
  return mem_xfer(hdl, PDD_REQ_BOOT_WRITE, offset, length, data, "boot write", "pcie_boot_write");
}
bool pcie_boot_read(pdd_hdl hdl, uint32_t offset, uint32_t length, void* data) {
  return mem_xfer(hdl, PDD_REQ_BOOT_READ, offset, length, data, "boot read", "pcie_boot_read");
}

bool pcie_dma_start(pdd_hdl hdl, uint32_t channel) {
  return u32_request(hdl, PDD_REQ_DMA_START, channel, "start failed", "pcie_dma_start");
}

// Unlike a failed start, a failed stop prints nothing; the return value and errno alone report it.
bool pcie_dma_stop(pdd_hdl hdl, uint32_t channel) {
  return u32_request(hdl, PDD_REQ_DMA_STOP, channel, nullptr, "pcie_dma_stop");
}

bool pio_announce_buf(pdd_hdl hdl, uint32_t channel, const pio_buf_fmt* fmt, void* address, uint64_t size,
                      uint32_t index) {
  if (null_handle(hdl, "pio_announce_buf")) return false;
  // `index` is this function's own copy, so the index the driver answers with does not reach the
  // caller; pio_announce_buf2 hands it back.
  return announce(hdl, channel, fmt, address, size, &index);
}

bool pio_announce_buf2(pdd_hdl hdl, uint32_t channel, const pio_buf_fmt* fmt, void* address, uint64_t size,
                       uint32_t* index) {
  if (null_handle(hdl, "pio_announce_buf2") || null_arg(index, "pio_announce_buf2", "index")) return false;
  // Leaves the choice of index to the driver. The caller's variable is written only on success,
  // and its old content is never read.
  uint32_t chosen = PDD_INDEX_ANY;
  if (!announce(hdl, channel, fmt, address, size, &chosen)) return false;
  *index = chosen;
  return true;
}

// Takes the channel together with the index, the same pair that pcie_dma_add_buf sends.
bool pio_revoke_buf(pdd_hdl hdl, uint32_t channel, uint32_t index) {
  if (null_handle(hdl, "pio_revoke_buf")) return false;
  pdd_buf_ref_t rec{channel, index};
  return request(hdl, PDD_REQ_REVOKE_BUF, &rec, "revoke buf");
}

bool pcie_dma_add_buf(pdd_hdl hdl, uint32_t channel, uint32_t index) {
  if (null_handle(hdl, "pcie_dma_add_buf")) return false;
  pdd_buf_ref_t rec{channel, index};
  return request(hdl, PDD_REQ_ADD_BUF, &rec, "add buf");
}

// Reports through its return value instead of a bool and prints nothing for a failed request, so a
// polling caller can tell a time-out from a cancel without reading errno.
int pcie_dma_get_buf(pdd_hdl hdl, uint32_t channel, uint32_t* index, uint32_t timeout) {
  if (null_handle(hdl, "pcie_dma_get_buf")) return -EBADF;
  if (null_arg(index, "pcie_dma_get_buf", "index")) return -EINVAL;
  pdd_buf_wait_t rec{channel, timeout, 0};
  // errno is read straight after the request, before another call can change it; `*index` stays
  // untouched on this path.
  if (send(hdl, PDD_REQ_GET_BUF, &rec) < 0) return -errno;
  *index = rec.index;
  return 0;
}

int pcie_wait_stream(pdd_hdl hdl, uint32_t channel, uint32_t timeout) {
  // Channel 3 gives mask 0x8. The `& 63` keeps the shift within the 64-bit word, as a longer shift
  // is undefined in C++. Bits from 32 up belong to the external interrupts, so stream channels
  // must stay below 32.
  return wait_mask(hdl, uint64_t(1) << (channel & 63), timeout, "pcie_wait_stream");
}
void pcie_cancel_stream(pdd_hdl hdl, uint32_t channel) {
  // Must build the same bit as pcie_wait_stream, or the cancel would address another wait.
  u64_request(hdl, PDD_REQ_CANCEL, uint64_t(1) << (channel & 63), "pcie_cancel_stream");
}
void pcie_clear_cancel_stream(pdd_hdl hdl, uint32_t channel) {
  u64_request(hdl, PDD_REQ_CLEAR_CANCEL, uint64_t(1) << (channel & 63), "pcie_clear_cancel_stream");
}

int pcie_dma_enable_extint(pdd_hdl hdl, uint32_t n) {
  // Turns the bool into the C convention of 0 for success and -1 for failure.
  return u32_request(hdl, PDD_REQ_ENABLE_EXTINT, n, "enable intr", "pcie_dma_enable_extint") ? 0 : -1;
}
int pcie_dma_disable_extint(pdd_hdl hdl, uint32_t n) {
  return u32_request(hdl, PDD_REQ_DISABLE_EXTINT, n, "disable intr", "pcie_dma_disable_extint") ? 0 : -1;
}
int pcie_wait_extint(pdd_hdl hdl, uint32_t n, uint32_t timeout) {
  // Interrupts use the upper half of the mask: n = 1 gives bit 33. Numbers from 32 up would wrap
  // round to the stream bits, so n must stay below 32.
  return wait_mask(hdl, uint64_t(1) << ((32 + n) & 63), timeout, "pcie_wait_extint");
}
void pcie_cancel_extint(pdd_hdl hdl, uint32_t n) {
  // The same bit as in pcie_wait_extint; change the two together with the clear below.
  u64_request(hdl, PDD_REQ_CANCEL, uint64_t(1) << ((32 + n) & 63), "pcie_cancel_extint");
}
void pcie_clear_cancel_extint(pdd_hdl hdl, uint32_t n) {
  u64_request(hdl, PDD_REQ_CLEAR_CANCEL, uint64_t(1) << ((32 + n) & 63), "pcie_clear_cancel_extint");
}

bool pcie_rtdev_create(pdd_hdl hdl, uint32_t link_mask, uint32_t rtdev) {
  if (null_handle(hdl, "pcie_rtdev_create")) return false;
  // The record takes the device index first and the link mask second, the reverse of this
  // function's parameters.
  pdd_rtdev_req_t rec{rtdev, link_mask};
  return request(hdl, PDD_REQ_RTDEV_CREATE, &rec, "create remote device");
}

// Needs the index alone, the same one given to pcie_rtdev_create.
bool pcie_rtdev_destroy(pdd_hdl hdl, uint32_t rtdev) {
  return u32_request(hdl, PDD_REQ_RTDEV_DESTROY, rtdev, "destroy remote device", "pcie_rtdev_destroy");
}

}  // extern "C"
