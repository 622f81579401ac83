// Flash access through the card's SPI controller.
#include <chrono>
#include <cstring>
#include <optional>

#include "driver.hpp"

namespace {

constexpr ULONG kMode = 0xF04, kTransfer = 0xF08, kSelect = 0xF0C, kTransmit = 0xF10, kReceive = 0xF18;
constexpr ULONG kAnnounce = 0x10000000;
constexpr ULONG kFourByteAddress = 0x80000000;
constexpr ULONG kVerifyChunk = 0x100;  // read back a page at a time: little of the stack

// Why a flash request stopped short.
enum class fault {
  none,
  timed_out,
  gone
};

struct spi {
  DEVICE_EXTENSION* x;
  fault failed = fault::none;

  void select() { pcie_wr(x, kSelect, 0); }
  void deselect() { pcie_wr(x, kSelect, 1); }
  ULONG transfer(ULONG n, ULONG word) {
    pcie_wr(x, kTransfer, ((n - 1) & 3) | kAnnounce);
    pcie_wr(x, kTransmit, word);
    return pcie_rd(x, kReceive);
  }
  void send_byte(UCHAR b) { transfer(1, b); }
  void command(UCHAR op) {
    select();
    send_byte(op);
    deselect();
  }
  ULONG read_id() {
    select();
    const ULONG r = transfer(4, 0x9F);
    deselect();
    return r >> 8;
  }
  UCHAR read_status() {
    select();
    const ULONG r = transfer(2, 0x05);
    deselect();
    return UCHAR(r >> 8);
  }
  // The chip-select word reads 0 or 1; all ones means the card no longer answers (it lost its
  // power or left the bus), and its flash with it: a status of all ones is no flash's answer.
  bool card_gone() {
    if (pcie_rd(x, kSelect) != 0xFFFFFFFFu) return false;
    failed = fault::gone;
    return true;
  }
  // A flash that never finishes (or never takes write enable) ends the
  // request with a time-out instead of holding the card's queue for ever.
  template <class Done>
  bool poll(Done done) {
    if (failed != fault::none) return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlashPollLimitMs);
    while (!done()) {
      if (card_gone()) return false;
      if (std::chrono::steady_clock::now() > limit) {
        failed = fault::timed_out;
        return false;
      }
    }
    return true;
  }
  bool write_enable() {
    return poll([&] {
      if (read_status() & 2) return true;
      command(0x06);
      return false;
    });
  }
  bool wait_done() {
    return poll([&] { return (read_status() & 1) == 0; });
  }
  void send_bytes(const UCHAR* p, ULONG n) {
    while (n > 0) {
      const ULONG k = n < 4 ? n : 4;
      ULONG word = 0;
      std::memcpy(&word, p, k);
      transfer(k, word);
      p += k;
      n -= k;
    }
  }
  void send_address(ULONG a) {
    if (a & kFourByteAddress) {
      const ULONG be = ((a >> 24) & 0x7F) | ((a >> 16) & 0xFF) << 8 | ((a >> 8) & 0xFF) << 16 | (a & 0xFF) << 24;
      transfer(4, be);
    } else {
      transfer(3, ((a >> 16) & 0xFF) | ((a >> 8) & 0xFF) << 8 | (a & 0xFF) << 16);
    }
  }
  bool erase(UCHAR op, ULONG a) {
    if (!write_enable()) return false;
    select();
    send_byte(op);
    send_address(a);
    deselect();
    return wait_done();
  }
  bool program(ULONG a, const UCHAR* data, ULONG k) {
    if (!write_enable()) return false;
    select();
    send_byte(0x02);
    send_address(a);
    send_bytes(data, k);
    deselect();
    return wait_done();
  }
  void read(ULONG a, UCHAR* out, ULONG k) {
    select();
    send_byte(0x03);
    send_address(a);
    while (k > 0) {
      const ULONG n = k < 4 ? k : 4;
      const ULONG r = transfer(n, 0);
      std::memcpy(out, &r, n);
      out += n;
      k -= n;
    }
    deselect();
  }
  // The status write keeps the flash busy for a while: the next request must
  // not find it so.
  void write_status() {
    command(0x06);
    select();
    send_byte(0x01);
    send_byte(0x40);
    send_byte(0x07);
    deselect();
    wait_done();
  }
  // Four-byte address mode takes four address bytes: once the flash is in it,
  // addresses go out in the four-byte form.
  ULONG enter_four_byte(ULONG a) {
    command(0xB7);
    return a | kFourByteAddress;
  }
};

// The request record, checked against the region; 0 on success.
NTSTATUS flash_request(WDFREQUEST request, ULONG size, PVOID* in, SIZE_T* in_length, PCIE_FLASH_REQ* req) {
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, in, in_length);
  if (!NT_SUCCESS(s)) return s;
  if (*in_length < sizeof *req) return STATUS_INVALID_PARAMETER;
  std::memcpy(req, *in, sizeof *req);
  if (ULONG64(req->offset) + req->length > size) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// The status a failed request completes with, said once in the debug output.
NTSTATUS report(DEVICE_EXTENSION* x, fault f) {
  if (f == fault::gone) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, card does not answer\n", x->name);
    return STATUS_NO_SUCH_DEVICE;
  }
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, flash does not finish\n", x->name);
  return STATUS_IO_TIMEOUT;
}

// Reads [a, a + k) back and compares it with what was programmed: a flash that lost a program or
// an erase (or a card that lost its power on the way) holds other bytes. The first differing
// byte's flash address, or none.
std::optional<ULONG> verify(spi& f, ULONG a, ULONG four, const UCHAR* data, ULONG k) {
  UCHAR back[kVerifyChunk];
  for (ULONG done = 0; done < k;) {
    const ULONG n = k - done < kVerifyChunk ? k - done : kVerifyChunk;
    f.read((a + done) | four, back, n);
    for (ULONG i = 0; i < n; ++i)
      if (back[i] != data[done + i]) return a + done + i;
    done += n;
  }
  return std::nullopt;
}

}  // namespace

void pcie_flash_region_read(DEVICE_EXTENSION* x, WDFREQUEST request, ULONG base, ULONG size) {
  PVOID in = nullptr, out = nullptr;
  SIZE_T in_length = 0, out_length = 0;
  PCIE_FLASH_REQ req;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s)) return complete(request, s);
  s = WdfRequestRetrieveOutputBuffer(request, 0, &out, &out_length);
  if (!NT_SUCCESS(s)) return complete(request, s);
  s = flash_request(request, size, &in, &in_length, &req);
  if (!NT_SUCCESS(s)) return complete(request, s);
  if (req.length > out_length) return complete(request, STATUS_INVALID_PARAMETER);
  spi f{x};
  pcie_wr(x, kMode, 0x21000002);
  f.read_id();
  // A flash still busy (a write of another client) would answer the read with nothing; a card
  // that is gone answers all ones, which are no flash content.
  if (f.card_gone() || !f.wait_done()) return complete(request, report(x, f.failed));
  const ULONG a = f.enter_four_byte(base + req.offset);
  if (req.length) f.read(a, static_cast<UCHAR*>(out), req.length);
  f.command(0xE9);
  complete(request, f.card_gone() ? report(x, f.failed) : STATUS_SUCCESS);
}

void pcie_flash_region_write(DEVICE_EXTENSION* x, WDFREQUEST request, ULONG base, ULONG size) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  PCIE_FLASH_REQ req;
  NTSTATUS s = flash_request(request, size, &in, &in_length, &req);
  if (!NT_SUCCESS(s)) return complete(request, s);
  if (ULONG64(sizeof req) + req.length > in_length) return complete(request, STATUS_INVALID_PARAMETER);
  const UCHAR* data = static_cast<const UCHAR*>(in) + sizeof req;
  spi f{x};
  pcie_wr(x, kMode, 0x21000002);
  f.read_id();
  if (f.card_gone()) return complete(request, report(x, f.failed));
  const ULONG a = base + req.offset;
  const ULONG four = f.enter_four_byte(0);
  std::optional<ULONG> differs;
  if (req.length > 0) {
    // Whole 64 KiB blocks where they fit, 4 KiB sectors at the edges.
    const ULONG end = (a + req.length + 0xFFF) & ~0xFFFu;
    for (ULONG at = a & ~0xFFFu; at < end;) {
      if ((at & 0xFFFF) == 0 && end - at >= 0x10000) {
        if (!f.erase(0xD8, at | four)) break;
        at += 0x10000;
      } else {
        if (!f.erase(0x20, at | four)) break;
        at += 0x1000;
      }
    }
    for (ULONG done = 0; done < req.length && f.failed == fault::none;) {
      const ULONG at = a + done;
      ULONG k = 0x100 - (at & 0xFF);
      if (k > req.length - done) k = req.length - done;
      if (!f.program(at | four, data + done, k)) break;
      done += k;
    }
    if (f.failed == fault::none) differs = verify(f, a, four, data, req.length);
    if (differs) f.card_gone();  // a card that went away mid-way reads all ones
  }
  f.command(0xE9);
  if (f.failed == fault::none) f.write_status();
  if (f.failed != fault::none) return complete(request, report(x, f.failed));
  if (differs) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, flash verify failed at 0x%X\n", x->name,
               *differs);
    return complete(request, STATUS_DEVICE_DATA_ERROR);
  }
  complete(request, STATUS_SUCCESS);
}
