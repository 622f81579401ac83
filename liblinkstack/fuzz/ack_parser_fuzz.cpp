// libFuzzer target: arbitrary words arrive on a link's acknowledge paths (word FIFO and packet
// status) and in camera command packets; nothing may crash or read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "fake_bus.hpp"
#include "linkstack/cxp_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
  std::deque<uint32_t> fifo(words.begin(), words.end());
  size_t pos = 0;
  const uint32_t status = words.empty() ? 0 : words[0];
  fake::reset();
  fake::card().read_hook = [&](uint32_t a, uint32_t& v) {
    switch (a - 0x1000) {
      case 16: v = static_cast<uint32_t>(fifo.size()); return true;
      case 17:
        v = fifo.empty() ? 0 : fifo.front();
        if (!fifo.empty()) fifo.pop_front();
        return true;
      case 112: v = status; return true;
      case 115: v = pos < words.size() ? words[pos++] : 0; return true;
      default: v = 0; return true;
    }
  };
  _cxp_reg_rd_info rd{};
  rd.dev = fake::handle();
  rd.swap = size & 1;
  while (!fifo.empty() && cxp_ctrl_pkt_acknowledge(&rd) == 1) {
  }
  rd.reply_mode = CXP_REPLY_MODE_PACKET_STATUS;
  cxp_ctrl_pkt_acknowledge_plus(&rd);

  // The same words as a command packet sent to the emulated camera.
  emu::cxp::cxp_camera cam{emu::cxp::cxp_camera_config{}};
  cam.handle_command(0, size & 2, static_cast<uint8_t>(size), words);
  fake::card().read_hook = nullptr;
  return 0;
}
