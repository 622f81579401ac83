// cldriver_probe: every Camera Link card through its Windows driver (in user
// mode on the emulated cards): the card records, the fan, the flash
// information block and one DMA frame per card.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "busmaster/card_flash_info.h"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/pcie_ioctl.h"
#include "library_output.h"

namespace {

// Runs one driver request and prints the error itself, so callers only decide whether to go on.
// The returned byte count is dropped, which is why callers zero their output structures first.
bool ioctl(vcl_handle h, std::uint32_t code, const void* in, std::uint32_t in_len, void* out, std::uint32_t out_len,
           const char* what) {
  std::uint32_t got = 0;
  if (vcl_device_io_control(h, code, in, in_len, out, out_len, &got)) return true;
  std::printf("  %s failed, error %u\n", what, vcl_get_last_error());
  return false;
}

// The card's text fields have a fixed width and may lack a terminator: a 16-byte serial with no
// NUL gives 16 characters, a shorter one ends at its NUL.
std::string text(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

void records(vcl_handle h, std::uint32_t n) {
  pcie_channel_info ci{};
  if (!ioctl(h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, &ci, sizeof ci, "channel information")) return;
  pcie_device_info di{};
  // Only the channel information is required. If this request fails, the card line is still
  // printed, from the zeroed structure.
  ioctl(h, IOCTL_PCIE_GET_DEVICE_INFO, nullptr, 0, &di, sizeof di, "device information");
  std::printf(
      "card %u: type %u, model \"%s\", serial \"%s\", product \"%s\", firmware 0x%08X, taps %s, "
      "serial channels %u\n",
      n, unsigned(ci.card_type), text(ci.model, 64).c_str(), text(ci.serial, 16).c_str(), text(ci.product, 64).c_str(),
      unsigned(ci.firmware_version), text(ci.tap_config, 8).c_str(), unsigned(di.device_words[4]));
}

void fan(vcl_handle h) {
  pcie_fan_state fs{};
  // The driver's timer measures once a second after the card starts.
  for (int i = 0; i < 30; ++i) {
    if (!ioctl(h, IOCTL_PCIE_GET_FAN_STATE, nullptr, 0, &fs, sizeof fs, "fan state")) return;
    if (fs.temperature != 0.0f) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("  fan: %s, duty %u %%, speed %.1f, temperature %.1f C\n", fs.mode ? "automatic" : "manual",
              unsigned(fs.current_duty), double(fs.fan_speed), double(fs.temperature));
}

void info_block(vcl_handle h) {
  PCIE_FLASH_REQ req{0, CARD_FLASH_INFO_SIZE};
  card_flash_info block{};
  if (!ioctl(h, IOCTL_PCIE_FLASH_READ, &req, sizeof req, &block, sizeof block, "flash read")) return;
  // The strings are used only once the block passes its check; a card without a valid block is
  // reported and does not change the exit status.
  if (!card_flash_info_valid(&block)) {
    std::printf("  information block: none or not valid\n");
    return;
  }
  std::printf("  information block: vendor \"%s\", model \"%s\"\n", text(block.vendor, 64).c_str(),
              text(block.model, 64).c_str());
}

void one_frame(vcl_handle h, std::uint32_t n) {
  // The camera's frames straight into channel 0 (the link set-up is another program's job).
  std::uint32_t frame_bytes = 0;
  // The feed starts first because it reports the frame size that the buffers need. If it reports
  // 0, 640 * 480 = 307200 bytes are used.
  vcl_camera_feed(n, 0, 1, &frame_bytes);
  const std::size_t size = frame_bytes ? frame_bytes : 640 * 480;
  // The driver gets the raw addresses of these buffers, so they must not be resized or freed until
  // the DMA has stopped.
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(size), std::vector<std::uint8_t>(size)};
  const std::uint64_t event = vcl_event_create(0, 0);
  std::vector<std::uint8_t> rec(PCIE_DMA_START_SIZE(2));
  PCIE_DMA_START start{};
  start.channel = 0;
  start.buffer_size = std::uint32_t(size);
  start.count = 2;
  start.ring = 1;
  start.event_handle = event;
  // The request is a 24-byte head followed by one 8-byte address per buffer, here at offsets 24
  // and 32. A change to the buffer count must also reach the record size, start.count and the
  // loop.
  std::memcpy(rec.data(), &start, 24);
  for (int i = 0; i < 2; ++i) {
    // Widened to 64 bits so that an address fills its 8-byte slot in a 32-bit build too.
    const std::uint64_t a = reinterpret_cast<std::uintptr_t>(buffers[i].data());
    std::memcpy(rec.data() + 24 + 8 * i, &a, 8);
  }
  if (ioctl(h, IOCTL_PCIE_DMA_START, rec.data(), std::uint32_t(rec.size()), nullptr, 0, "DMA start")) {
    PCIE_DMA_WAIT wait{0, 5000};
    PCIE_DMA_FPGA_INFO status{};
    PCIE_DMA_GET_BUF got{};
    const std::uint32_t channel = 0;
    // Each request runs only if the one before it succeeded, and the index is checked before it
    // selects one of the two buffers.
    if (ioctl(h, IOCTL_PCIE_DMA_WAIT, &wait, sizeof wait, &status, sizeof status, "DMA wait") &&
        ioctl(h, IOCTL_PCIE_DMA_GET_BUF, &channel, 4, &got, sizeof got, "DMA buffer") && got.index < 2) {
      std::uint64_t frame = 0;
      // The first 8 bytes of the image are read as the frame number, in the machine's own byte
      // order.
      std::memcpy(&frame, buffers[got.index].data(), sizeof frame);
      std::printf("  DMA: frame %" PRIu64 " in buffer %u, %zu bytes, status 0x%08X\n", frame, unsigned(got.index), size,
                  unsigned(status.status));
    }
    // Reached after a failed wait as well, since a started DMA must be stopped before the buffers
    // and the event go away.
    ioctl(h, IOCTL_PCIE_DMA_STOP, &channel, 4, nullptr, 0, "DMA stop");
  }
  vcl_event_close(event);
  // Ends the feed even when the DMA did not start, so it does not run on into the next card.
  vcl_camera_feed(n, 0, 0, nullptr);
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run() {
  const std::uint32_t count = vcl_interface_count();
  if (count == 0) {
    std::printf("no Camera Link card (set PCIE_DMA_EMULATION to a scenario file)\n");
    return 1;
  }
  // Counts only cards that do not open. A failed request on an open card is printed but leaves the
  // exit status at 0.
  int failures = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    vcl_handle h = vcl_open_interface(n);
    if (h == VCL_INVALID_HANDLE) {
      std::printf("card %u: open failed, error %u\n", n, vcl_get_last_error());
      ++failures;
      continue;
    }
    records(h, n);
    fan(h);
    info_block(h);
    one_frame(h, n);
    vcl_close(h);
  }
  // Comes after the loop, when each opened handle has been closed.
  vcl_unload();
  return failures ? 1 : 0;
}

}  // namespace

int main() {
  // Must precede run(), which does the printing; finish_output then receives run()'s status.
  tools::keep_writing_on_closed_output();
  return tools::finish_output("cldriver_probe", run());
}
