// The Camera Link card's lost-frame words in its link windows (0x1217 and 0x1218 + 0x800 × link):
// the frames its camera's DMA channel could not place, as the channel window counts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "card_model.hpp"
#include "emu/scenario.hpp"

namespace {

constexpr std::uint32_t kLink1 = 0x800;

std::unique_ptr<emu::card_model> make_card(const std::string& card_json) {
  auto cards = emu::parse_scenario(R"({"cards": [)" + card_json + "]}", "test.json");
  return std::make_unique<emu::card_model>(std::move(cards.at(0)));
}

// Link 1's receiver locked on its camera's 85 MHz clock (O 2, M 14, D 1: 1190 MHz), its stream
// enabled and its gate open: the camera's frames reach the DMA channel.
void open_link1(emu::card_model& card) {
  auto drp = [&](std::uint32_t reg, std::uint32_t v) {
    card.bus_write(kLink1 + 0x1000, reg);
    card.bus_write(kLink1 + 0x1001, v);
  };
  drp(0x08, 1u << 6 | 1);
  drp(0x14, 7u << 6 | 7);
  drp(0x16, 0x1000);
  card.bus_write(kLink1 + 0x1111, 25);
  card.bus_write(0x103, 0xFF);
  card.bus_write(0x103, 0);
  card.bus_write(kLink1 + 0x1200, 1);
  card.bus_write(0x101, 0);
}

std::uint64_t frame_number(const std::vector<std::uint8_t>& b) {
  std::uint64_t n = 0;
  std::memcpy(&n, b.data(), sizeof n);
  return n;
}

TEST(ClLostFrames, LinkWindowCountsTheFramesNoBufferTook) {
  auto card = make_card(R"({"type": 400, "link_count": 2, "cameras": [{"kind": "cl", "link": 1, "width": 64,
      "height": 16, "pixel_format": "Mono8", "fps": 1000}]})");
  open_link1(*card);
  emu::dma_channel* ch = card->channel(1, true);
  ASSERT_NE(ch, nullptr);
  std::vector<std::vector<std::uint8_t>> mem(2, std::vector<std::uint8_t>(64 * 16));
  pio_buf_fmt fmt{};
  std::uint32_t index[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ch->announce(fmt, reinterpret_cast<std::uintptr_t>(mem[i].data()), mem[i].size(), index[i]), 0);
    ASSERT_EQ(ch->add(index[i]), 0);
  }
  ASSERT_EQ(ch->start(), 0);
  std::uint32_t got = 0;
  std::vector<std::uint64_t> frames;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ch->get(10000, got), 0);
    frames.push_back(frame_number(mem[got == index[0] ? 0 : 1]));
  }
  // Both buffers held: the frames falling due meanwhile find none.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ch->add(index[i]), 0);
  ASSERT_EQ(ch->get(10000, got), 0);
  frames.push_back(frame_number(mem[got == index[0] ? 0 : 1]));
  ASSERT_GT(frames[2], frames[1] + 1) << "no frame fell due while both buffers were held";
  // Before the frame taken last: its number, less the frames placed before it.
  const std::uint32_t before_taken = card->bus_read(kLink1 + 0x1218);
  EXPECT_EQ(before_taken, frames[2] - 2);
  EXPECT_GE(card->bus_read(kLink1 + 0x1217), before_taken);
  // The channel window's words count the same frames.
  EXPECT_EQ(card->bus_read(0x2100 + 0x24), before_taken);
  ch->stop();
  EXPECT_EQ(card->bus_read(kLink1 + 0x1217), card->bus_read(0x2100 + 0x20) & 0xFFFFFF);
  // A write sets the count's 24 bits; the count as it stood at the taken buffer is read only.
  card->bus_write(kLink1 + 0x1217, 0x5A000007);
  EXPECT_EQ(card->bus_read(kLink1 + 0x1217), 7u);
  card->bus_write(kLink1 + 0x1218, 99);
  EXPECT_EQ(card->bus_read(kLink1 + 0x1218), before_taken);
  // Link 0 has no camera, so no stream to count.
  EXPECT_EQ(card->bus_read(0x1217), 0u);
}

}  // namespace
