// Register, burst and serial-channel access.
#include <cstring>

#include "driver.hpp"

namespace {

// Completes the request, so callers return right after it.
void card_gone(DEVICE_EXTENSION* x, WDFREQUEST request) {
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, card does not answer\n", x->name);
  complete(request, STATUS_NO_SUCH_DEVICE);
}

}  // namespace

// Reads or writes one register. An index outside BAR0 is no error here: the write is dropped, the
// read gives 0, and both succeed. The burst below refuses such a range instead.
void pcie_pio(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length, bool write) {
  (void)output_length;
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  if (!pcie_input(x, request, input_length, "pcie_pio", "send", "PCIE_PIO_MCB_IN", sizeof(PCIE_PIO_MCB_IN), &in,
                  &in_length))
    return;
  PCIE_PIO_MCB_IN rec;
  // Copied before anything is written to out: with buffered I/O both pointers name the same
  // memory.
  std::memcpy(&rec, in, sizeof rec);
  PVOID out = nullptr;
  // The output buffer is checked before the register is read, so a refused request does not touch
  // the card.
  if (!write) {
    SIZE_T out_length = 0;
    const NTSTATUS s = WdfRequestRetrieveOutputBuffer(request, 0, &out, &out_length);
    if (!NT_SUCCESS(s)) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
                 "pcie_pio: fpga:%s, ioctl list WdfRequestRetrieveOutputBuffer failed\n", x->name);
      return complete(request, s);
    }
    if (out_length < sizeof(PCIE_PIO_MCB_OUT)) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
                 "pcie_pio: fpga:%s, ioctl list input buffer too small to contain PCIE_PIO_MCB_OUT\n", x->name);
      return complete(request, STATUS_INVALID_PARAMETER);
    }
  }
  // Registers are counted in 4-byte words: a BAR0 of 0x1000 bytes has registers 0 to 0x3FF.
  const bool inside = rec.reg < x->bar0_length / 4;
  if (write) {
    if (inside) {
      pcie_wr(x, rec.reg, rec.value);
      KeMemoryBarrier();
    }
  } else {
    const ULONG v = inside ? pcie_rd(x, rec.reg) : 0;
    // All ones can also be a register's true value, so only then is the card asked a second time.
    if (v == 0xFFFFFFFFu && pcie_card_gone(x)) return card_gone(x, request);
    std::memcpy(out, &v, 4);
  }
  // A write brings no answer back, so the card has to be checked separately.
  if (write && inside && pcie_card_gone(x)) return card_gone(x, request);
  complete(request, STATUS_SUCCESS);
}

// Moves byte_count bytes in units of 1 to 4 bytes, one register access per unit. All checks come
// before the first access, so a refused burst leaves the card untouched.
void pcie_mcb_burst(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T, SIZE_T) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s)) return complete(request, s);
  pcie_mcb_xfer_header h;
  if (in_length < sizeof h) return complete(request, STATUS_INVALID_PARAMETER);
  std::memcpy(&h, in, sizeof h);
  const ULONG u = h.unit_size;
  if (u < 1 || u > 4 || h.byte_count % u != 0) return complete(request, STATUS_INVALID_PARAMETER);
  // Any direction other than 1 is a read, and any increment other than 1 stays on the same
  // register.
  const bool write = h.direction == 1;
  const bool inc = h.increment == 1;
  // The last register the burst reaches must lie in BAR0 (in 64 bits: no wrap).
  const ULONG64 units = h.byte_count / u;
  // With 12 bytes in units of 4 from register 0x3FE, last is 0x3FE + 3 - 1 = 0x400, one too far
  // for a BAR0 of 0x1000 bytes. An empty burst skips the range check.
  const ULONG64 last = units == 0 ? h.reg : (inc ? ULONG64(h.reg) + units - 1 : h.reg);
  if (units != 0 && last >= x->bar0_length / 4) return complete(request, STATUS_INVALID_PARAMETER);
  PVOID out = nullptr;
  if (write) {
    if (ULONG64(in_length) < sizeof h + ULONG64(h.byte_count)) return complete(request, STATUS_INVALID_PARAMETER);
  } else if (h.byte_count != 0) {
    SIZE_T out_length = 0;
    s = WdfRequestRetrieveOutputBuffer(request, 0, &out, &out_length);
    if (!NT_SUCCESS(s)) return complete(request, s);
    if (out_length < h.byte_count) return complete(request, STATUS_INVALID_PARAMETER);
  }
  ULONG w = h.reg;
  bool all_ones = false;  // a word read as all ones: perhaps no card answered
  if (write) {
    const auto* data = static_cast<const UCHAR*>(in) + sizeof h;
    // Starts at zero because a short unit fills only the low bytes: the bytes 34 12 with a unit of
    // 2 are written as 0x00001234.
    ULONG value = 0;
    for (ULONG k = 0; k < h.byte_count; k += u) {
      std::memcpy(&value, data + k, u);
      pcie_wr(x, w, value);
      KeMemoryBarrier();
      if (inc) ++w;
    }
  } else {
    auto* data = static_cast<UCHAR*>(out);
    for (ULONG k = 0; k < h.byte_count; k += u) {
      const ULONG value = pcie_rd(x, w);
      all_ones = all_ones || value == 0xFFFFFFFFu;
      // Keeps the low u bytes of the word. The register index still moves by one whole word per
      // unit.
      std::memcpy(data + k, &value, u);
      if (inc) ++w;
    }
  }
  if (h.byte_count != 0 && (write || all_ones) && pcie_card_gone(x)) return card_gone(x, request);
  complete(request, STATUS_SUCCESS);
}

void pcie_rtdev_init(DEVICE_EXTENSION* x) {
  // Clamped to 1 or 2, so a reading of all ones counts as 2. The valid mask then has one bit per
  // channel: 1 for one channel, 3 for two.
  ULONG count = pcie_rd(x, 0x117);
  if (count == 0) count = 1;
  if (count > 2) count = 2;
  x->serial_count = count;
  x->serial_valid_mask = (1u << count) - 1;
  __atomic_store_n(&x->serial_claimed_mask, 0u, __ATOMIC_SEQ_CST);
  for (pcie_serial_slot& slot : x->serial_slots) {
    InterlockedExchangePointer(&slot.owner, nullptr);
    slot.mask = 0;
  }
}

void pcie_claim_channel(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T, SIZE_T) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s) || in_length < sizeof(PCIE_RTDEV)) return complete(request, STATUS_INVALID_PARAMETER);
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  PCIE_RTDEV rec;
  std::memcpy(&rec, in, sizeof rec);
  const ULONG claimed = __atomic_load_n(&x->serial_claimed_mask, __ATOMIC_SEQ_CST);
  // With channel 0 claimed (mask 1), a request for mask 3 is refused because they share bit 0.
  // This holds for the file that made the first claim as well.
  if (rec.slot >= x->serial_count || (rec.channel_mask & ~x->serial_valid_mask) != 0 ||
      (rec.channel_mask & claimed) != 0)
    return complete(request, STATUS_INVALID_PARAMETER);
  pcie_serial_slot& slot = x->serial_slots[rec.slot];
  // Takes the slot only if it has no owner, in one atomic step. The masks are changed only after
  // this has succeeded, so a lost claim leaves them as they were.
  if (InterlockedCompareExchangePointer(&slot.owner, file, nullptr) != nullptr)
    return complete(request, STATUS_INVALID_DEVICE_STATE);
  __atomic_fetch_or(&x->serial_claimed_mask, rec.channel_mask, __ATOMIC_SEQ_CST);
  slot.mask = rec.channel_mask;
  complete(request, STATUS_SUCCESS);
}

// Frees every slot the file owns, and does nothing for a file that owns none.
void pcie_rtdev_release(DEVICE_EXTENSION* x, WDFFILEOBJECT file) {
  for (pcie_serial_slot& slot : x->serial_slots) {
    if (ReadPointerAcquire(&slot.owner) != file) continue;
    const ULONG mask = slot.mask;
    slot.mask = 0;
    // Clears this slot's bits only: claimed 3 with mask 1 leaves 2, the other slot's channel.
    __atomic_fetch_and(&x->serial_claimed_mask, ~mask, __ATOMIC_SEQ_CST);
    // The owner goes last, so nobody claims the slot before its mask is gone.
    InterlockedCompareExchangePointer(&slot.owner, nullptr, file);
  }
}

// Names no slot: the caller gives up all it holds, and holding nothing is a success too.
void pcie_release_channel(DEVICE_EXTENSION* x, WDFREQUEST request) {
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  pcie_rtdev_release(x, file);
  complete(request, STATUS_SUCCESS);
}
