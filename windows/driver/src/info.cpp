// Card information records, the board's 1-Wire serial number, fan and temperature.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "driver.hpp"

namespace {

// Gives null both when the framework has no output buffer and when it is shorter than need. The
// request is not completed here, so a caller that gets null must complete it.
PVOID output_of(WDFREQUEST request, SIZE_T need) {
  PVOID out = nullptr;
  SIZE_T length = 0;
  if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 0, &out, &length)) || length < need) return nullptr;
  return out;
}

void put(void* base, std::size_t offset, const void* value, std::size_t n) {
  std::memcpy(static_cast<UCHAR*>(base) + offset, value, n);
}

// Fan state fields are read by the queue while the timer writes them: whole words, atomically.
// They sit in a packed structure: reached through a plain pointer (the fields are at 4-byte
// offsets) each access is one instruction, not a call into an atomics library.
ULONG load_relaxed(const uint32_t* field) { return __atomic_load_n(field, __ATOMIC_RELAXED); }
void store_relaxed(uint32_t* field, ULONG v) { __atomic_store_n(field, v, __ATOMIC_RELAXED); }

// The float travels as its 32 bits, because the atomic builtin takes an integer: a reader on the
// queue gets the old value or the new one, not a mix of both.
void store_float(float* field, float v) {
  ULONG bits;
  std::memcpy(&bits, &v, 4);
  __atomic_store_n(reinterpret_cast<ULONG*>(static_cast<void*>(field)), bits, __ATOMIC_RELAXED);
}

// A negative due time is relative, in units of 100 ns: 1 ms becomes -10000. The thread sleeps, so
// callers must not run at raised IRQL such as DISPATCH_LEVEL.
void delay_ms(LONG64 ms) {
  LARGE_INTEGER t{};
  t.QuadPart = -ms * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

}  // namespace

// Only the fields the card fills are written: the caller's bytes elsewhere in the record stay.
#define PUT_FIELD(out, field, value, n) put(out, offsetof(pcie_channel_info, field), value, n)

// Fields go straight into the caller's record as they are read, and the card is checked once at
// the end: a request that fails there has already changed the record. The two queries below fill a
// local record instead.
void pcie_query_channel_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T, SIZE_T) {
  void* out = output_of(request, sizeof(pcie_channel_info));
  if (out == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  const USHORT zero = 0, type = USHORT(0x100 + x->device_id);
  PUT_FIELD(out, reserved, &zero, 2);
  PUT_FIELD(out, card_type, &type, 2);
  const UCHAR b4 = UCHAR(pcie_rd(x, 0x900)), b5 = UCHAR(pcie_rd(x, 0x902) >> 16);
  PUT_FIELD(out, reg_byte0, &b4, 1);
  PUT_FIELD(out, reg_byte1, &b5, 1);
  const ULONG version = pcie_rd(x, 0x901), fixed = 0x01000005;
  PUT_FIELD(out, firmware_version, &version, 4);
  PUT_FIELD(out, fixed_word, &fixed, 4);
  static const char product[] = "Vantix Larch";
  PUT_FIELD(out, product, product, sizeof product);
  const char* model = x->device_id == 0x90 ? "Vantix Juniper" : "Vantix CL unknown";
  PUT_FIELD(out, model, model, std::strlen(model) + 1);
  const ULONG mode = pcie_rd(x, 0x90C);
  char tap[8] = {};
  // Copies the text without its terminator into a zeroed array. At most 7 of the 8 bytes are used,
  // so the field always ends in a zero.
  std::memcpy(tap, mode == 1 ? "1d1s" : mode == 2 ? "2s2s" : "unknown", mode == 1 || mode == 2 ? 4 : 7);
  PUT_FIELD(out, tap_config, tap, 8);
  const ULONG nibbles = pcie_rd(x, 0x903);
  const UCHAR hi = UCHAR((nibbles >> 4) & 0xF), lo = UCHAR(nibbles & 0xF);
  PUT_FIELD(out, nibble_hi, &hi, 1);
  PUT_FIELD(out, nibble_lo, &lo, 1);
  // Without a chip object (pcie_chip_create can give null) the serial field keeps the caller's
  // bytes. With one, the read sleeps several times.
  if (x->board_chip) {
    char serial[sizeof(pcie_channel_info::serial)];
    pcie_chip_read_serial(x->board_chip, serial);
    PUT_FIELD(out, serial, serial, sizeof serial);
  }
  complete(request, pcie_card_gone(x) ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS);
}

#undef PUT_FIELD

void pcie_query_device_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T, SIZE_T) {
  void* out = output_of(request, sizeof(pcie_device_info));
  if (out == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  pcie_device_info info{};
  info.device_id = x->device_id;
  const ULONG status = pcie_rd(x, 0x904);
  info.status_bit0 = USHORT(status & 1);
  info.status_bit1 = USHORT((status >> 1) & 1);
  // Reads words 0x908 to 0x90F. The fifth, 0x90C, is the word the channel query turns into the tap
  // text.
  for (ULONG i = 0; i < 8; ++i) info.device_words[i] = pcie_rd(x, 0x908 + i);
  // Checked before the copy, so the words of a card that no longer answers do not reach the
  // caller's buffer.
  if (pcie_card_gone(x)) return complete(request, STATUS_NO_SUCH_DEVICE);
  std::memcpy(out, &info, sizeof info);
  complete(request, STATUS_SUCCESS);
}

void pcie_query_link_info(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T, SIZE_T) {
  void* out = output_of(request, sizeof(pcie_link_info));
  if (out == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  const ULONG r5 = pcie_rd(x, 0x905), r6 = pcie_rd(x, 0x906), r7 = pcie_rd(x, 0x907);
  pcie_link_info info{};
  // The cast keeps bits 8 to 15 only: r5 = 0x1234 gives b0 = 0x12 and b1 = 0x34 & 0x1F = 0x14.
  info.b0 = UCHAR(r5 >> 8);
  info.b1 = UCHAR(r5 & 0x1F);
  info.b2 = UCHAR((r6 >> 8) & 0xF);
  info.b3 = UCHAR(r6 & 0x3F);
  info.w4 = USHORT((r7 >> 16) & 0x1FF);
  info.w6 = USHORT(r7 & 0x7FF);
  if (pcie_card_gone(x)) return complete(request, STATUS_NO_SUCH_DEVICE);
  std::memcpy(out, &info, sizeof info);
  complete(request, STATUS_SUCCESS);
}

// ---- board chip (1-Wire memory) -------------------------------------------

pcie_board_chip* pcie_chip_create(DEVICE_EXTENSION* x) {
  // Pool memory comes unzeroed and may be null. The window points into the BAR0 mapping, so the
  // object is usable only as long as that mapping is.
  auto* chip = static_cast<pcie_board_chip*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(pcie_board_chip), kPoolTag));
  if (chip) chip->window = x->bar0 + 0x910;
  return chip;
}

void pcie_chip_free(pcie_board_chip* chip) { ExFreePoolWithTag(chip, kPoolTag); }

// Sends the command bytes, then the address low byte first (0x0120 goes out as 0x20, 0x01), then
// takes one byte per read of the data word. There is no status: if the reads come back as all
// ones, out fills with 0xFF.
void pcie_chip_read_memory(pcie_board_chip* chip, UCHAR* out, ULONG address, ULONG length) {
  volatile ULONG* control = chip->window + 1;  // word 0x911
  volatile ULONG* data = chip->window + 2;     // word 0x912
  WRITE_REGISTER_ULONG(control, 0);
  WRITE_REGISTER_ULONG(data, 0xCC);
  for (ULONG b : {0xF0u, address & 0xFF, (address >> 8) & 0xFF}) {
    WRITE_REGISTER_ULONG(data, b);
    delay_ms(1);
  }
  for (ULONG i = 0; i < length; ++i) out[i] = UCHAR(READ_REGISTER_ULONG(data));
}

// Reads 16 bytes from address 0 but keeps 15, the last place being the terminator. Anything but
// A-Z and 0-9 becomes a space, lower case included: "AB-12" gives "AB 12", and bytes of 0xFF give
// blanks.
void pcie_chip_read_serial(pcie_board_chip* chip, char out[16]) {
  UCHAR raw[16];
  pcie_chip_read_memory(chip, raw, 0, 16);
  for (int i = 0; i < 15; ++i) {
    const UCHAR c = raw[i];
    out[i] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? char(c) : ' ';
  }
  out[15] = 0;
}

// ---- fan and temperature ---------------------------------------------------

void pcie_fan_init(DEVICE_EXTENSION* x) {
  // Plain stores, unlike the rest of the fan code: this must run before the timer and the queue
  // can reach the state. It starts in automatic mode at 5 percent.
  std::memset(&x->fan, 0, sizeof x->fan);
  x->fan.mode = 1;
  x->fan.manual_duty = 5;
  x->fan.current_duty = 5;
}

// The one place that drives the fan: the mode and duty requests only store their wishes, which
// take effect at the next sample.
void pcie_fan_sample(DEVICE_EXTENSION* x) {
  pcie_fan_state& fan = x->fan;
  // Scales the raw reading to degrees Celsius: 40000 gives about 307.6 - 273.15 = 34.45. A reading
  // of all ones comes out far above 85, which means full duty in automatic mode.
  const float t = float(pcie_rd(x, 0x600)) * 503.975f * (1.0f / 65536.0f) - 273.15f;
  store_float(&fan.temperature, t);
  ULONG duty;
  if (load_relaxed(&fan.mode) == 1) {
    // A straight line from 5 percent at 30 degrees to 100 at 85. At 57.5 the quotient is -0.5,
    // times 95 is -47.5, truncated to -47, so the duty is 5 + 47 = 52.
    if (t <= 30.0f)
      duty = 5;
    else if (t >= 85.0f)
      duty = 100;
    else
      duty = ULONG(5 - LONG(std::trunc(((t - 30.0f) / -55.0f) * 95.0f)));
  } else {
    duty = load_relaxed(&fan.manual_duty);
  }
  store_relaxed(&fan.current_duty, duty);
  // The register counts in 2000ths, so 52 percent is written as 1040.
  pcie_wr(x, 0x502, ULONG(std::trunc(float(duty < 100 ? duty : 100) * 2000.0f / 100.0f)));
  // The top bit is not part of the period. A period of 0 is reported as infinity instead of being
  // divided by; 25000 gives 2000.
  const ULONG period = pcie_rd(x, 0x503) & 0x7FFFFFFF;
  const float speed = period == 0 ? std::numeric_limits<float>::infinity() : float(50000000.0 / double(period));
  store_float(&fan.fan_speed, speed);
}

// The timer is started again only after the sample, so the second counts from the end of one
// sample to the start of the next.
void pcie_fan_timer(WDFTIMER timer) {
  pcie_fan_sample(pcie_get_timer_context(timer)->extension);
  WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(1000));
}

void pcie_set_fan_manual(WDFREQUEST request, pcie_fan_state* fan) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length)) || in_length < 4)
    return complete(request, STATUS_INVALID_PARAMETER);
  ULONG duty;
  std::memcpy(&duty, in, 4);
  // Too large a duty is clamped, not refused: 250 becomes 100.
  if (duty > 100) duty = 100;
  store_relaxed(&fan->manual_duty, duty);
  store_relaxed(&fan->mode, 0u);
  // The duty is set: that is the request's result, with or without an output buffer.
  complete(request, STATUS_SUCCESS);
}

void pcie_set_fan_auto(WDFREQUEST request, pcie_fan_state* fan) {
  store_relaxed(&fan->mode, 1u);
  complete(request, STATUS_SUCCESS);
}

void pcie_query_fan_state(WDFREQUEST request, pcie_fan_state* fan) {
  PVOID out = nullptr;
  SIZE_T length = 0;
  const NTSTATUS s = WdfRequestRetrieveOutputBuffer(request, 0, &out, &length);
  if (!NT_SUCCESS(s) || length < sizeof(pcie_fan_state)) return complete(request, STATUS_INVALID_PARAMETER);
  pcie_fan_state copy;
  ULONG* dst = reinterpret_cast<ULONG*>(&copy);
  const ULONG* src = reinterpret_cast<const ULONG*>(fan);
  // Each word is read whole, but the record is no snapshot: a sample running meanwhile can leave a
  // new temperature beside an old duty. The loop covers whole 4-byte words, so the structure's
  // size must stay a multiple of 4.
  for (std::size_t i = 0; i < sizeof copy / 4; ++i) dst[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
  std::memcpy(out, &copy, sizeof copy);
  complete(request, STATUS_SUCCESS);
}
