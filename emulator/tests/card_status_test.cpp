// What the diagnostic console reads of a CoaXPress card: the PCIe and FPGA words, power over
// the cable, the link counters, the stream state and the trigger counts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "card_model.hpp"
#include "card_status.hpp"
#include "cxp_link_health.hpp"
#include "emu/scenario.hpp"

namespace {

using namespace std::chrono_literals;
using emu::cxp::link_health;

// Wraps one card object in a cards array, parses it and builds the model from the first entry. A
// refused key throws out of this call, which is what the tests for bad keys rely on.
std::unique_ptr<emu::card_model> make_card(const std::string& card_json) {
  auto cards = emu::parse_scenario(R"({"cards": [)" + card_json + "]}", "test.json");
  return std::make_unique<emu::card_model>(std::move(cards.at(0)));
}

// Left open on purpose: the camera object, its array and the card object still need closing. A
// test appends further camera keys and then "}]}". The camera sits on links 0 and 1.
const char* kCamera = R"("cameras": [{"kind": "cxp", "link": 0, "links": 2, "width": 64, "height": 16, "fps": 0)";

TEST(CardStatus, PcieWordInBothEncodings) {
  struct row {
    std::uint32_t gen, width, payload;
    bool packed;
    std::uint32_t word;
  };
  // Bits 7 and up hold log2(payload / 128), so 512 gives 2. Packed words set bit 15, then store
  // log2 of the width and the generation less one: gen 3 with width 8 gives 3 << 3 | 2. Plain
  // words store the width itself and one bit per generation: gen 3 gives 4, while gen 5 has no bit
  // in the three-bit field and leaves 0.
  for (const row& r : {row{3, 8, 512, true, 0x8000 | 2 << 7 | 3 << 3 | 2}, row{3, 4, 256, false, 1 << 7 | 4 << 3 | 4},
                       row{1, 1, 128, false, 1 << 3 | 1}, row{4, 16, 1024, true, 0x8000 | 3 << 7 | 4 << 3 | 3},
                       row{5, 1, 128, false, 1 << 3}})
    EXPECT_EQ(emu::card_status::pcie_word(r.gen, r.width, r.payload, r.packed), r.word) << r.gen << " " << r.width;
  // The same encoding reached through the bus: payload 256 gives 1 << 7, width 4 gives 4 << 3 and
  // gen 3 gives 4.
  auto card = make_card(R"({"type": 386, "pcie": {"gen": 3, "width": 4, "max_payload": 256, "encoding": "plain"}})");
  EXPECT_EQ(card->bus_read(0x010), 1u << 7 | 4 << 3 | 4);
}

TEST(CardStatus, FpgaWordsByTypeAndScenario) {
  EXPECT_EQ(make_card(R"({"type": 384})")->bus_read(0x111), 305u);
  EXPECT_EQ(make_card(R"({"type": 385})")->bus_read(0x111), 305u);
  EXPECT_EQ(make_card(R"({"type": 386})")->bus_read(0x111), 0x01020003u);
  // A dotted version packs the major number into the top byte, the minor into the next and the
  // last part into the low half, so 1.4.2 becomes 0x01040002. Date and time pass through
  // unchanged; decimal 4660 is 0x1234.
  auto card = make_card(R"({"type": 389, "fpga": {"version": "1.4.2", "dfx": 3, "date": 539365905, "time": 4660}})");
  EXPECT_EQ(card->bus_read(0x111), 0x01040002u);
  EXPECT_EQ(card->bus_read(0x112), 3u);
  EXPECT_EQ(card->bus_read(0x113), 0x20261211u);
  EXPECT_EQ(card->bus_read(0x114), 0x1234u);
  // The scenario's registers still win.
  EXPECT_EQ(make_card(R"({"type": 384, "registers": {"0x111": 99, "0x320": 5}})")->bus_read(0x111), 99u);
  EXPECT_EQ(make_card(R"({"type": 384, "registers": {"0x320": 5}})")->bus_read(0x320), 5u);
  // A Camera Link card has none of this.
  EXPECT_EQ(make_card(R"({"type": 400})")->bus_read(0x111), 0u);
}

TEST(CardStatus, BadKeysAreRefused) {
  EXPECT_THROW(make_card(R"({"type": 384, "fpga": {"version": "1.x"}})"), std::runtime_error);
  EXPECT_THROW(make_card(R"({"type": 384, "fpga": {"verson": 1}})"), std::runtime_error);
  EXPECT_THROW(make_card(R"({"type": 384, "pcie": {"encoding": "zip"}})"), std::runtime_error);
  // The current word is a signed sixteen-bit value, whose largest reading is 32767, so 40000 could
  // not be shown.
  EXPECT_THROW(make_card(std::string(R"({"type": 384, )") + kCamera + R"(, "power_ma": 40000}]})"), std::runtime_error);
  // Link 5 is not one of the camera's two links, so the fault entry has nothing to act on and the
  // scenario is refused.
  EXPECT_THROW(make_card(std::string(R"({"type": 384, )") + kCamera +
                         R"(, "faults": {"link_errors": [{"link": 5, "crc": 1}]}}]})"),
               std::runtime_error);
}

// Both words hold two bits per link, link 0 lowest, but with different meanings. In the state word
// 0 is off, 1 Sensing, 2 PoInit and 3 Power24V; in the control word 0 is automatic, 2 off and 3
// on. So 0xAA written means all off, while 0xAA read means all in PoInit. Time is passed in, so no
// step has to sleep.
TEST(LinkHealth, PowerWalksUpAndDown) {
  link_health h(4);
  h.set_cabled(0, true);
  h.set_cabled(1, true);
  const auto t0 = link_health::clock::now();
  // Automatic links with a camera start powered; the others are off.
  EXPECT_EQ(h.state_word(t0), 0x0Fu);
  EXPECT_EQ(h.voltage_counts(0, t0), 19200u);
  EXPECT_EQ(h.voltage_counts(2, t0), 0u);
  h.write_control(0xAA, t0);  // all off
  EXPECT_EQ(h.state_word(t0), 0u);
  h.write_control(0xFF, t0);  // all on: Sensing, PoInit, Power24V
  EXPECT_EQ(h.state_word(t0 + 50ms), 0x55u);
  EXPECT_EQ(h.state_word(t0 + 150ms), 0xAAu);
  EXPECT_EQ(h.state_word(t0 + 250ms), 0xFFu);
  EXPECT_EQ(h.voltage_counts(3, t0 + 150ms), 0u);
  EXPECT_EQ(h.voltage_counts(3, t0 + 250ms), 19200u);
  // One millisecond later a restarted walk would read 0x55 again.
  h.write_control(0xFF, t0 + 300ms);  // already on: no new walk
  EXPECT_EQ(h.state_word(t0 + 301ms), 0xFFu);
  // Links 0 and 1 keep their power without a new walk, and links 2 and 3 drop at once because
  // nothing is cabled there.
  h.write_control(0, t0 + 400ms);  // automatic: the cabled links only
  EXPECT_EQ(h.state_word(t0 + 401ms), 0x0Fu);
  EXPECT_EQ(h.control(), 0u);
}

TEST(LinkHealth, CountersAreClearOnReadRates) {
  link_health h(4);
  h.set_cabled(1, true);
  h.set_current_ma(1, -5);
  // Errors per second, in the order the checks below show: counter 50 (CRC), 51, 48, then the size
  // and idle errors. Reading a numbered counter empties it, while the last two keep growing until
  // clear().
  h.set_error_rates(1, {4, 2, 1, 3, 10});
  const auto t0 = link_health::clock::now();
  // A negative current reads as sixteen-bit two's complement: -5 is 0xFFFB.
  EXPECT_EQ(h.current_word(1, t0), 0xFFFBu);
  h.count_packets(1, 7);
  h.count_crc(1, 1);
  EXPECT_EQ(h.take(1, 49, t0), 7u);
  EXPECT_EQ(h.take(1, 49, t0), 0u);       // answered once
  EXPECT_EQ(h.take(1, 50, t0 + 2s), 9u);  // one CRC fault plus 4 a second for 2 s
  EXPECT_EQ(h.take(1, 51, t0 + 2s), 4u);
  EXPECT_EQ(h.take(1, 48, t0 + 2s), 2u);
  EXPECT_EQ(h.take(1, 50, t0 + 2s), 0u);
  h.select(1);
  EXPECT_EQ(h.size_errors(t0 + 2s), 6u);  // these run on until cleared
  EXPECT_EQ(h.idle_errors(t0 + 3s), 30u);
  EXPECT_EQ(h.size_errors(t0 + 3s), 9u);
  // Clearing also drops what the read-once counters gathered since their last read; without that,
  // counter 50 would answer 4 for the last second.
  h.clear(t0 + 3s);
  EXPECT_EQ(h.size_errors(t0 + 3s), 0u);
  EXPECT_EQ(h.take(1, 50, t0 + 3s), 0u);
  h.select(0);
  EXPECT_EQ(h.size_errors(t0 + 9s), 0u);
  // No errors without power.
  h.write_control(0xAA, t0 + 3s);
  h.select(1);
  // Power went off at the moment of the clear, so the seven seconds since then add nothing; a
  // powered link would show 28.
  EXPECT_EQ(h.take(1, 50, t0 + 10s), 0u);
}

TEST(CardStatus, PowerOverTheCableReachesTheCamera) {
  auto card = make_card(std::string(R"({"type": 384, )") + kCamera + R"(, "power_ma": 300}]})");
  EXPECT_EQ(card->bus_read(0x320), 0xFu);  // links 0 and 1 cabled, automatic: Power24V
  EXPECT_EQ(card->bus_read(0x341), 300u);
  EXPECT_EQ(card->bus_read(0x1000 + 33), 0u);  // link health: up
  card->bus_write(0x300, 0xAA);
  EXPECT_EQ(card->bus_read(0x300), 0xAAu);
  EXPECT_EQ(card->bus_read(0x320), 0u);
  EXPECT_EQ(card->bus_read(0x1000 + 33), 2000u);  // the camera dropped its links
  card->bus_write(0x300, 0xFF);
  // This card runs on the real clock, so the walk to Power24V is polled, for about two seconds at
  // least before giving up.
  for (int i = 0; i < 400 && card->bus_read(0x320) != 0xFFu; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(card->bus_read(0x320), 0xFFu);
  EXPECT_EQ(card->bus_read(0x1000 + 33), 0u);
  EXPECT_EQ(card->bus_read(0x343), 0u);  // no camera on link 3
}

TEST(CardStatus, CameraWithoutPocxpKeepsItsLinks) {
  auto card = make_card(std::string(R"({"type": 384, )") + kCamera + R"(, "pocxp": false}]})");
  card->bus_write(0x300, 0xAA);
  EXPECT_EQ(card->bus_read(0x1000 + 33), 0u);
}

TEST(CardStatus, CardWithoutCamerasWalksToo) {
  auto card = make_card(R"({"type": 386})");
  EXPECT_EQ(card->bus_read(0x320), 0u);
  // Control value 3 switches on link 0 alone, which has no camera; a forced link still walks to
  // full power.
  card->bus_write(0x300, 0x3);
  for (int i = 0; i < 400 && card->bus_read(0x320) != 0x3u; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(card->bus_read(0x320), 0x3u);
  EXPECT_EQ(card->bus_read(0x330), 19200u);
}

TEST(CardStatus, CounterClearAndSelect) {
  auto card = make_card(std::string(R"({"type": 384, )") + kCamera +
                        R"(, "faults": {"link_errors": [{"link": 1, "size": 1000, "crc": 1000}]}}]})");
  // At 1000 errors a second, 30 ms yields about 30 or more, enough for the checks above zero.
  std::this_thread::sleep_for(30ms);
  card->bus_write(0xAA1, 1);
  EXPECT_GT(card->bus_read(0xAA2), 0u);
  EXPECT_GT(card->bus_read(0x1100 + 50), 0u);
  card->bus_write(0xAA0, 255);
  card->bus_write(0xAA1, 0);
  EXPECT_EQ(card->bus_read(0xAA2), 0u);  // link 0 makes no errors
}

TEST(CardStatus, TriggerCountsWithNak) {
  auto card = make_card(std::string(R"({"type": 384, )") + kCamera + R"(, "faults": {"trigger_nak": 3}}]})");
  // Group 0 claims links 0 and 1, the camera's links, so the software pulses have a camera to
  // answer them.
  pdd_rtdev_req_t rec{0, 0x3};
  ASSERT_EQ(card->request(PDD_REQ_RTDEV_CREATE, &rec), 0);
  for (int i = 0; i < 6; ++i) card->bus_write(0x2805, 1);  // software pulses
  // Waits for the sent count to reach 6. Pulses 3 and 6 go unanswered, which leaves 4
  // acknowledged.
  for (int i = 0; i < 400 && card->bus_read(0x2830) < 6; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(card->bus_read(0x2830), 6u);
  EXPECT_EQ(card->bus_read(0x2831), 4u);  // every third pulse unanswered
  card->bus_write(0x2830, 0);             // a write sets the count
  card->bus_write(0x2831, 0);
  EXPECT_EQ(card->bus_read(0x2830), 0u);
  EXPECT_EQ(card->bus_read(0x2831), 0u);
}

TEST(CardStatus, StreamWordsKeepTheLostCount) {
  auto card = make_card(std::string(R"({"type": 384, )") + kCamera + "}]}");
  // The low part is the lost count, which register 0x2023 also shows by itself. Bit 31 reports
  // running, so the value written here leaves it clear to read back equal.
  card->bus_write(0x2020, 0x7F000005);             // bits 31..24 stored, the count set to 5
  EXPECT_EQ(card->bus_read(0x2020), 0x7F000005u);  // not running: bit 31 clear
  EXPECT_EQ(card->bus_read(0x2023), 5u);
  EXPECT_EQ(card->bus_read(0x2022), 0u);
  EXPECT_EQ(card->bus_read(0x021) >> 20, 4095u);
  card->bus_write(0x2050, 1024);  // the producers' frame size reads back
  EXPECT_EQ(card->bus_read(0x2050), 1024u);
}

}  // namespace
