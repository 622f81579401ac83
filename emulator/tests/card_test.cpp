// The card model: register bus, memory areas, events, run-time devices, and
// the identity records as the library hands them on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "busmaster/card_flash_info.h"
#include "busmaster/pcie_dma.h"
#include "card_model.hpp"
#include "emu_log.hpp"
#include "test_util.hpp"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Takes the text of one card object and builds a model of it without going through the library, so
// tests can call the bus and the requests directly.
std::unique_ptr<emu::card_model> make_card(const char* card_json) {
  auto cards = emu::parse_scenario(std::string(R"({"cards": [)") + card_json + "]}", "test.json");
  return std::make_unique<emu::card_model>(std::move(cards.at(0)));
}

// Records the accesses that reach it; registers are plain memory.
struct recording_device : emu::bus_device {
  // One entry per access in order, with decimal addresses: a write of 77 to 0x1004 is logged as
  // "w4100=77".
  std::vector<std::string> log;
  std::map<std::uint32_t, std::uint32_t> regs;
  std::uint32_t read(std::uint32_t a) override {
    log.push_back("r" + std::to_string(a));
    // A register that was not written before is created here with value 0, so reading it is no
    // error.
    return regs[a];
  }
  void write(std::uint32_t a, std::uint32_t v) override {
    log.push_back("w" + std::to_string(a) + "=" + std::to_string(v));
    regs[a] = v;
  }
};

// The record is passed by address and the card writes its answers back into it, so results are
// read from the caller's variable after the call. The type must match the size coded in the
// request number, or the card answers EINVAL.
template <class T>
int req(emu::card_model& c, unsigned long r, T& rec) {
  return c.request(r, &rec);
}

TEST(CardBus, MappedDeviceSeesWordAccessesAndSplitBursts) {
  auto card = make_card(R"({"type": 384})");
  auto dev = std::make_shared<recording_device>();
  card->map_device(0x1000, 0x100, dev);

  // Requests carry byte addresses, four per register, while bus_read, map_device and the device
  // itself count registers. Hence the factor 4 here and 0x1004 in the device's log.
  pdd_mcb_reg_t w{0x1004 * 4, 77};
  ASSERT_EQ(req(*card, PDD_REQ_MCB_WRITE, w), 0);
  pdd_mcb_reg_t r{0x1004 * 4, 0};
  ASSERT_EQ(req(*card, PDD_REQ_MCB_READ, r), 0);
  EXPECT_EQ(r.value, 77u);

  std::uint8_t bytes[3] = {1, 2, 3};
  // A write burst to a fixed address with three one-byte units. Each unit becomes a full register
  // write to 0x1010, so the device sees three writes and not one packed word.
  pdd_mcb_burst_t fixed{1, 0, 0x1010 * 4, 1, 3, 0, reinterpret_cast<std::uintptr_t>(bytes)};
  ASSERT_EQ(req(*card, PDD_REQ_MCB_BURST, fixed), 0);
  std::uint32_t words[2] = {};
  dev->regs[0x1020] = 0x11111111;
  dev->regs[0x1021] = 0x22222222;
  // A read burst with advancing address: two four-byte units come from registers 0x1020 and
  // 0x1021, one device read each.
  pdd_mcb_burst_t inc{0, 1, 0x1020 * 4, 4, 2, 0, reinterpret_cast<std::uintptr_t>(words)};
  ASSERT_EQ(req(*card, PDD_REQ_MCB_BURST, inc), 0);
  EXPECT_EQ(words[0], 0x11111111u);
  EXPECT_EQ(words[1], 0x22222222u);
  const std::vector<std::string> expected = {"w4100=77", "r4100", "w4112=1", "w4112=2", "w4112=3", "r4128", "r4129"};
  EXPECT_EQ(dev->log, expected);
}

TEST(CardBus, BurstAcrossTheEndOfADeviceGoesUnitByUnit) {
  auto card = make_card(R"({"type": 384})");
  auto dev = std::make_shared<recording_device>();
  // The device covers registers 0x10 and 0x11 only. The burst starts at its last register and
  // moves one register per unit, whatever the unit's width, so the second and third units land
  // beyond it.
  card->map_device(0x10, 2, dev);
  std::uint16_t units[3] = {5, 6, 7};
  pdd_mcb_burst_t inc{1, 1, 0x11 * 4, 2, 3, 0, reinterpret_cast<std::uintptr_t>(units)};
  ASSERT_EQ(req(*card, PDD_REQ_MCB_BURST, inc), 0);
  EXPECT_EQ(dev->log, (std::vector<std::string>{"w17=5"}));
  EXPECT_EQ(card->bus_read(0x12), 6u);  // the card's own register
  EXPECT_EQ(card->bus_read(0x13), 7u);
}

TEST(CardBus, OverlappingMapIsRefused) {
  auto card = make_card(R"({"type": 384})");
  card->map_device(0x1000, 0x100, std::make_shared<recording_device>());
  // 0x10FF is the last register of the mapped range, so even one register there collides.
  EXPECT_THROW(card->map_device(0x10FF, 1, std::make_shared<recording_device>()), std::invalid_argument);
  // This range runs from 0x0F00 to 0x1000 inclusive and touches the first mapped register.
  EXPECT_THROW(card->map_device(0x0F00, 0x101, std::make_shared<recording_device>()), std::invalid_argument);
  EXPECT_THROW(card->map_device(0x2000, 0, std::make_shared<recording_device>()), std::invalid_argument);
  // Starts directly behind the first range, which ends at 0x10FF; neighbours are allowed.
  EXPECT_NO_THROW(card->map_device(0x1100, 0x100, std::make_shared<recording_device>()));
}

// Reads in binary so that the string's length equals the file's size in bytes; the tests use that
// length as an offset into a later reading. A file that cannot be opened gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CardBus, UnmodelledRegisterReadsZeroAndIsLoggedOnceNotPrinted) {
  auto card = make_card(R"({"type": 384, "registers": {"0x300": 170}})");
  EXPECT_EQ(card->bus_read(0x300), 170u);
  const std::string path = emu::log_path();
  ASSERT_FALSE(path.empty()) << "no folder for the emulator's log";
  ztlog::flush();
  // The log already holds earlier lines. After a flush its present length marks where this test's
  // lines begin, and substr(before) later cuts off the rest.
  const std::size_t before = file_text(path).size();
  CaptureStderr();
  EXPECT_EQ(card->bus_read(0x7777), 0u);
  EXPECT_EQ(card->bus_read(0x7777), 0u);
  EXPECT_EQ(GetCapturedStderr(), "");
  ztlog::flush();
  const std::string logged = file_text(path).substr(before);
  EXPECT_EQ(count_of(logged, "unmodelled register 0x7777"), 1u) << logged;
  // A write gives the unmodelled register a value, which later reads return in place of 0.
  card->bus_write(0x7777, 9);
  EXPECT_EQ(card->bus_read(0x7777), 9u);
}

// The registers the producers program read back what was written and are not unmodelled.
TEST(CardBus, ProducerRegistersReadBackWithoutALogLine) {
  auto card = make_card(R"({"type": 384})");
  const std::string path = emu::log_path();
  ztlog::flush();
  const std::size_t before = file_text(path).size();
  const std::uint32_t programmed[] = {0x2070u, 0x2071u, 0x2072u, 0x2073u, 0x2170u, 0x2800u, 0x2802u, 0x2803u,
                                      0x2804u, 0x2810u, 0x2840u, 0x284Fu, 0x2850u, 0x2851u, 0x2852u, 0x2902u};
  for (std::uint32_t a : programmed) {
    EXPECT_EQ(card->bus_read(a), 0u) << std::hex << a;
    // The value depends on the address, so two registers sharing one storage place would show up
    // as a wrong reading.
    card->bus_write(a, a * 3);
    EXPECT_EQ(card->bus_read(a), a * 3) << std::hex << a;
  }
  // Trigger start and pulse clear act and read 0.
  card->bus_write(0x2805, 1);
  card->bus_write(0x2820, 1);
  EXPECT_EQ(card->bus_read(0x2805), 0u);
  EXPECT_EQ(card->bus_read(0x2820), 0u);
  ztlog::flush();
  // The log file is shared with the other test programs running at the same time: look for this
  // test's registers only.
  const std::string logged = file_text(path).substr(before);
  for (std::uint32_t a : programmed) {
    char line[64];
    // The trailing space ends the address, so a longer number beginning with the same digits is
    // not counted as a hit.
    std::snprintf(line, sizeof line, "unmodelled register 0x%x ", unsigned(a));
    EXPECT_EQ(count_of(logged, line), 0u) << logged;
  }
  for (const char* line : {"unmodelled register 0x2805 ", "unmodelled register 0x2820 "})
    EXPECT_EQ(count_of(logged, line), 0u) << logged;
}

// Pulses of the card's trigger generator as the cameras on the group's links receive them.
struct trigger_probe {
  // Guards both vectors, since the listener and the test may run on different threads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::uint32_t, double>> pulses;  // link mask, exposure
  std::vector<std::chrono::steady_clock::time_point> times;
  void attach(emu::card_model& card) {
    // The pulse and its arrival time are stored under one lock, so pulses[i] and times[i] belong
    // together and a waiter sees both or neither.
    card.add_trigger_listener([this](std::uint32_t mask, double exposure) {
      std::lock_guard lock(m);
      pulses.emplace_back(mask, exposure);
      times.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
    });
  }
  // Waits until n pulses arrived (false after 5 s).
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m);
    // The condition is tested before sleeping, so pulses that arrived before this call count as
    // well. The lock is released while waiting, which lets the listener add more.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return pulses.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return pulses.size();
  }
};

// Claims the links in mask for a trigger group; pulses of the group then carry that mask. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void make_group(emu::card_model& card, std::uint32_t group, std::uint32_t mask) {
  pdd_rtdev_req_t rec{group, mask};
  ASSERT_EQ(card.request(PDD_REQ_RTDEV_CREATE, &rec), 0);
}

TEST(CardTrigger, ModesSendPulsesToTheGroupsLinks) {
  struct row {
    const char* what;
    std::uint32_t mode, period_ticks, count;
    bool start;
    std::size_t pulses;
  };
  // Times are in ticks of 125 per microsecond, so 125 * 2000 is a period of 2 ms. A timer with
  // period 0 sends nothing even when started, and so does the input mode, because no input signal
  // arrives.
  const row rows[] = {
      {"software mode, never started", 0, 0, 0, false, 0},      {"software mode, one start", 0, 0, 0, true, 1},
      {"timer, five pulses", 1, 125 * 2000, 5, true, 5},        {"timer without a period", 1, 0, 0, true, 0},
      {"card input (never driven)", 2, 125 * 2000, 0, true, 0},
  };
  for (const auto& r : rows) {
    // Each row gets a new card and probe, so no running timer or stored pulse carries over to the
    // next.
    auto card = make_card(R"({"type": 384})");
    trigger_probe probe;
    probe.attach(*card);
    make_group(*card, 1, 0x6);
    // Group 1's trigger registers lie 0x100 above those of group 0, which start at 0x2800.
    card->bus_write(0x2900, r.mode);
    card->bus_write(0x2902, 125 * 500);  // 500 µs exposure
    card->bus_write(0x2903, r.period_ticks);
    card->bus_write(0x2904, r.count);
    // Taken before the start register is written, so the lower bounds on arrival times below hold
    // even if the thread is held up in between.
    const auto started = std::chrono::steady_clock::now();
    if (r.start) card->bus_write(0x2905, 1);
    if (r.pulses > 0) {
      ASSERT_TRUE(probe.wait_for(r.pulses)) << r.what;
    }
    // 50 ms is 25 periods of the timer row, long enough for a sixth pulse to show if the count of
    // five were ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more arrives
    EXPECT_EQ(probe.count(), r.pulses) << r.what;
    std::lock_guard lock(probe.m);
    for (const auto& [mask, exposure] : probe.pulses) {
      EXPECT_EQ(mask, 0x6u) << r.what;
      EXPECT_DOUBLE_EQ(exposure, 500.0) << r.what;
    }
    // Timed pulses keep their schedule: one a period after the other (a pulse may come late on a
    // loaded machine, never early).
    for (std::size_t i = 1; i < probe.times.size(); ++i)
      EXPECT_GE(probe.times[i] - started, i * std::chrono::microseconds(2000)) << r.what;
  }
}

TEST(CardTrigger, PulseClearStopsTheTimer) {
  auto card = make_card(R"({"type": 384})");
  trigger_probe probe;
  probe.attach(*card);
  make_group(*card, 0, 0x1);
  card->bus_write(0x2800, 1);
  // The count register 0x2804 is left at its initial 0, which for the timer means no end.
  card->bus_write(0x2803, 125 * 1000);  // 1 ms, without end
  card->bus_write(0x2805, 1);
  ASSERT_TRUE(probe.wait_for(3));
  card->bus_write(0x2820, 1);
  // Sampled after the clear. If the timer kept running, the following 30 ms would add about 30
  // pulses, far above the one that is tolerated.
  const std::size_t stopped = probe.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(probe.count(), stopped + 1);  // at most one pulse was on its way
}

TEST(CardRequests, MalformedRequestsAreRefused) {
  auto card = make_card(R"({"type": 384})");
  // Larger than the sizes coded in the requests below, so the refusals come from the request
  // number and not from a short buffer.
  std::uint8_t rec[64] = {};
  // Request number 4 exists, so a wrong size or direction gives EINVAL; a number or type the card
  // does not know gives ENOTTY.
  EXPECT_EQ(card->request(PDD_IOC(PDD_DIR_BOTH, 4, 4), rec), EINVAL);   // record of the wrong size
  EXPECT_EQ(card->request(PDD_IOC(PDD_DIR_WRITE, 4, 8), rec), EINVAL);  // wrong direction
  EXPECT_EQ(card->request(PDD_IOC(PDD_DIR_WRITE, 2, 4), rec), ENOTTY);  // no such request
  EXPECT_EQ(card->request(PDD_IOC(PDD_DIR_WRITE, 40, 4), rec), ENOTTY);
  EXPECT_EQ(card->request(0x40045100, rec), ENOTTY);  // another type
  // A null record is reported as EFAULT, as a driver does for a bad user pointer.
  EXPECT_EQ(card->request(PDD_REQ_MCB_READ, nullptr), EFAULT);
  pdd_mcb_burst_t bad{1, 0, 0, 3, 1, 0, reinterpret_cast<std::uintptr_t>(rec)};
  EXPECT_EQ(req(*card, PDD_REQ_MCB_BURST, bad), EINVAL);  // unit width 3
}

// A camera model's frame source that delivers only while the camera acquires.
struct gated_source : emu::frame_source {
  std::atomic<bool> acquiring{false};
  std::atomic<int> starts{0};
  bool running() const override { return acquiring.load(); }
  // Names no time for the next frame, so the card has only running() to decide by.
  std::optional<clock::time_point> next_due() const override { return std::nullopt; }
  // Writes at most 16 bytes, fewer if the buffer is smaller, and returns how many. In a 64-byte
  // buffer, byte 15 is therefore changed and byte 16 is not.
  std::size_t fill(void* dst, std::size_t size, emu::frame_info& info) override {
    const std::size_t n = std::min<std::size_t>(size, 16);
    std::memset(dst, 0x77, n);
    info.frame_number = 5;
    return n;
  }
  void on_dma_start() override { ++starts; }
};

TEST(CardDma, SourceThatDoesNotAcquireDeliversNothing) {
  auto card = make_card(R"({"type": 384})");
  auto src = std::make_shared<gated_source>();
  card->set_frame_source(5, src);
  std::vector<std::uint8_t> mem(64, 0);
  pdd_announce_buf_t ann{};
  ann.channel = 5;
  ann.address = reinterpret_cast<std::uintptr_t>(mem.data());
  ann.size = mem.size();
  // Leaves the choice of index to the card, which writes it back into ann.index; the later
  // requests and checks use that value.
  ann.index = PDD_INDEX_ANY;
  ASSERT_EQ(req(*card, PDD_REQ_ANNOUNCE_BUF, ann), 0);
  std::uint32_t ch = 5;
  ASSERT_EQ(req(*card, PDD_REQ_DMA_START, ch), 0);
  // The source is told of the start although it is not acquiring yet; starting DMA and delivering
  // frames are separate conditions.
  EXPECT_EQ(src->starts.load(), 1);
  pdd_buf_ref_t add{5, ann.index};
  ASSERT_EQ(req(*card, PDD_REQ_ADD_BUF, add), 0);
  pdd_buf_wait_t wait{5, 30, 0};
  // A buffer is queued and DMA runs, yet the wait times out because running() is false, and the
  // memory stays untouched.
  EXPECT_EQ(req(*card, PDD_REQ_GET_BUF, wait), ETIMEDOUT);
  EXPECT_EQ(mem[0], 0);
  // The change comes without any notification, so the card must ask running() again for the frame
  // to arrive. The buffer queued earlier is still waiting and is the one filled.
  src->acquiring = true;
  wait.timeout = 10000;
  ASSERT_EQ(req(*card, PDD_REQ_GET_BUF, wait), 0);
  EXPECT_EQ(wait.index, ann.index);
  EXPECT_EQ(mem[15], 0x77);
  EXPECT_EQ(mem[16], 0);
  // Stopped before the test ends because mem is destroyed before card, and a running channel could
  // still write to it.
  ASSERT_EQ(req(*card, PDD_REQ_DMA_STOP, ch), 0);
}

// A stopped fan measures no period; libbusmaster's speed is then the plain quotient 10^9 / 0.
TEST(CardFan, StoppedFanHasPeriodZero) {
  struct row {
    const char* fan;
    std::uint32_t period;
  };
  // The period in nanoseconds is 10^9 / duty, so duty 50 gives 20000000; duty 0 is answered with 0
  // instead of a division. A period given in the scenario is used as it stands.
  for (const row r : {row{R"({"manual": true, "duty": 0})", 0}, row{R"({"period_ns": 0})", 0},
                      row{R"({"manual": true, "duty": 50})", 20000000}, row{R"({"period_ns": 12345})", 12345}}) {
    auto card = make_card((std::string(R"({"type": 384, "fan": )") + r.fan + "}").c_str());
    pdd_fan_state_t st{};
    ASSERT_EQ(card->request(PDD_REQ_FAN_STATE, &st), 0);
    EXPECT_EQ(st.period, r.period) << r.fan;
  }
  use_scenario(write_scenario(R"({"cards": [{"type": 384, "fan": {"period_ns": 0}}]})"));
  pdd_hdl h = nullptr;
  ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
  bool manual = true;
  std::uint32_t duty = 0;
  float speed = 0, temp = 0;
  ASSERT_TRUE(pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp));
  // The division is done in floating point, where 10^9 / 0 is infinity and no trap.
  EXPECT_TRUE(std::isinf(speed));
  pcie_dma_destroy(h);
}

TEST(CardMemory, AreasKeepTheirSizeAndData) {
  auto card = make_card(R"({"type": 384, "boot": {"size": 4096}, "flash": {"size": 8192}})");
  std::vector<std::uint8_t> data(512);
  // The step of 7 makes neighbouring bytes differ, so shifted data would not compare equal; the
  // pattern repeats after 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  // The last 512 bytes of the area, 3584 to 4095: a transfer may end exactly at the size.
  pdd_mem_xfer_t w{4096 - 512, 512, reinterpret_cast<std::uintptr_t>(data.data())};
  ASSERT_EQ(req(*card, PDD_REQ_BOOT_WRITE, w), 0);
  std::vector<std::uint8_t> back(512);
  pdd_mem_xfer_t r{4096 - 512, 512, reinterpret_cast<std::uintptr_t>(back.data())};
  ASSERT_EQ(req(*card, PDD_REQ_BOOT_READ, r), 0);
  EXPECT_EQ(back, data);

  // One byte further: 3585 + 512 is 4097, past the 4096 of the area, and the transfer is refused
  // whole.
  pdd_mem_xfer_t beyond{4096 - 511, 512, reinterpret_cast<std::uintptr_t>(data.data())};
  EXPECT_EQ(req(*card, PDD_REQ_BOOT_WRITE, beyond), EINVAL);
  // In 32 bits this offset plus length wraps to 0x100, which would pass a plain comparison with
  // the size of 8192. The range check has to hold without that wrap.
  pdd_mem_xfer_t wraps{0xFFFFFF00, 0x200, reinterpret_cast<std::uintptr_t>(data.data())};
  EXPECT_EQ(req(*card, PDD_REQ_FLASH_READ, wraps), EINVAL);
  ASSERT_EQ(req(*card, PDD_REQ_BOOT_READ, r), 0);
  EXPECT_EQ(back, data);  // the refused write changed nothing

  // Starts as zeros, so the 0xFF found later must have come from the card.
  std::uint8_t erased[4] = {};
  pdd_mem_xfer_t fw{0, 4, reinterpret_cast<std::uintptr_t>(erased)};
  ASSERT_EQ(req(*card, PDD_REQ_FIRMWARE_READ, fw), 0);
  EXPECT_EQ(erased[0], 0xFF);  // an untouched area reads erased

  // Across a page of the area's storage, with erased bytes on both sides.
  std::vector<std::uint8_t> across(200, 0x42), wide(400);
  pdd_mem_xfer_t fw_w{0x10000 - 100, 200, reinterpret_cast<std::uintptr_t>(across.data())};
  ASSERT_EQ(req(*card, PDD_REQ_FIRMWARE_WRITE, fw_w), 0);
  // The read begins 100 bytes before the written range and ends 100 bytes after it, so bytes 100
  // to 299 of the result carry the data and the rest must still be erased.
  pdd_mem_xfer_t fw_r{0x10000 - 200, 400, reinterpret_cast<std::uintptr_t>(wide.data())};
  ASSERT_EQ(req(*card, PDD_REQ_FIRMWARE_READ, fw_r), 0);
  for (std::size_t b = 0; b < 400; ++b) ASSERT_EQ(wide[b], b >= 100 && b < 300 ? 0x42 : 0xFF) << b;
}

TEST(CardMemory, FlashInformationBlockKinds) {
  struct row {
    const char* kind;
    bool valid;
  };
  // Each kind other than "valid" spoils the block in one way or leaves it out, and the library's
  // own check must then reject it.
  for (const row& r : {row{"valid", true}, row{"bad_magic", false}, row{"bad_checksum", false},
                       row{"bad_length", false}, row{"none", false}}) {
    auto card = make_card(
        (std::string(R"({"type": 386, "flash": {"info_block": ")") + r.kind + R"(", "vendor": "V", "model": "M"}})")
            .c_str());
    // The block is read whole from offset 0 of the flash, straight into the structure that the
    // library checks.
    auto info = std::make_unique<card_flash_info>();
    pdd_mem_xfer_t x{0, sizeof(card_flash_info), reinterpret_cast<std::uintptr_t>(info.get())};
    ASSERT_EQ(req(*card, PDD_REQ_FLASH_READ, x), 0);
    EXPECT_EQ(card_flash_info_valid(info.get()), r.valid) << r.kind;
    if (r.valid) {
      EXPECT_STREQ(info->vendor, "V");
      EXPECT_STREQ(info->model, "M");
    }
  }
}

TEST(CardEvents, ExternalInterruptWaitsCancelsAndTimeOuts) {
  auto card = make_card(R"({"type": 384})");
  // Bit 33 stands for external interrupt 1: these interrupts start at bit 32. The second field is
  // the time-out.
  pdd_wait_t wait{1ull << 33, 20, 0};
  // An interrupt wait answers as the driver does: 0 on time-out, a positive
  // count when fired (the request gives it negated, -1 for one).
  card->raise_event(33);  // interrupt 1 not enabled: not latched
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), 0);

  std::uint32_t n = 1;
  ASSERT_EQ(req(*card, PDD_REQ_ENABLE_EXTINT, n), 0);
  // Raises the event while the main thread is normally waiting. Should it come first, the
  // interrupt is enabled by now and stays latched, so the wait succeeds in either order.
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    card->raise_event(33);
  });
  wait.timeout = 10000;
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), -1);
  raiser.join();

  std::uint64_t mask = 1ull << 33;
  // Cancelling ends a wait in progress and also marks the events as cancelled for later waits. The
  // request gets its own copy of the mask, since it takes a pointer to the record.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t m = mask;
    card->request(PDD_REQ_CANCEL, &m);
  });
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), EINTR);
  canceller.join();
  card->raise_event(33);
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), EINTR);  // stays cancelled
  // The event raised during the cancelled state was kept, not lost: once the cancel is cleared,
  // the next wait returns it at once and uses it up, so the wait after that times out.
  ASSERT_EQ(req(*card, PDD_REQ_CLEAR_CANCEL, mask), 0);
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), -1);  // the latched event
  wait.timeout = 10;
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, wait), 0);
  // A stream wait still fails on time-out.
  pdd_wait_t stream{1ull, 10, 0};
  EXPECT_EQ(req(*card, PDD_REQ_WAIT, stream), ETIMEDOUT);
}

TEST(CardRuntimeDevices, LinkClaims) {
  auto card = make_card(R"({"type": 384, "link_count": 4})");
  pdd_rtdev_req_t a{0, 0x3};
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, a), 0);
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, a), 0);  // the same group again
  // Mask 0x6 is links 1 and 2; link 1 already belongs to group 0, so the whole claim fails and
  // link 2 stays free for the claim below.
  pdd_rtdev_req_t overlap{1, 0x6};
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, overlap), EBUSY);
  // Bit 4 would be a fifth link, but the card has links 0 to 3.
  pdd_rtdev_req_t outside{1, 0x10};
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, outside), EINVAL);
  pdd_rtdev_req_t b{1, 0xC};
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, b), 0);
  std::uint32_t id = 0;
  // Destroying group 0 frees links 0 and 1. A second destroy finds no such group and says so with
  // ENOENT.
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_DESTROY, id), 0);
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_DESTROY, id), ENOENT);
  EXPECT_EQ(req(*card, PDD_REQ_RTDEV_CREATE, overlap), EBUSY);  // links 2 still group 1's
}

TEST(CardIdentity, RecordsAsTheLibraryHandsThemOn) {
  use_scenario(write_scenario(R"({"cards": [{"type": 388, "serial": "0123456789ABCDEF", "name": "Elmira",
      "link_count": 8, "version_a": "2.7", "version_b": 65538, "flags": [1, 2, 3, 4], "boot_version": 12,
      "device_id": 128, "stage1_version": 305, "stage2_id": 9, "fw_dir": "elm", "fw_prefix": "e_",
      "fan": {"manual": true, "duty": 60, "temperature": 50}}]})"));
  pdd_hdl h = nullptr;
  ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
  pdd_channel_info_t ch{};
  ASSERT_TRUE(pcie_get_channel_info(h, &ch));
  EXPECT_EQ(ch.card_type, 388);
  // Sixteen characters are taken by length, so the check does not depend on a terminating zero
  // after the serial.
  EXPECT_EQ(std::string(ch.serial, 16), "0123456789ABCDEF");
  EXPECT_STREQ(ch.text2, "Elmira");
  // A version given as text packs the major number into the high half and the minor into the low
  // half, so "2.7" is 0x00020007. One given as a number, such as 65538, is handed on unchanged.
  EXPECT_EQ(ch.word_a, 0x00020007u);
  EXPECT_EQ(ch.word_b, 65538u);
  EXPECT_EQ(ch.byte220, 1);
  EXPECT_EQ(ch.byte221, 2);
  EXPECT_EQ(ch.byte222, 3);
  EXPECT_EQ(ch.byte223, 4);
  EXPECT_STREQ(ch.fw_dir, "elm");
  EXPECT_STREQ(ch.fw_prefix, "e_");
  pdd_device_info_t dev{};
  ASSERT_TRUE(pcie_get_device_info(h, &dev));
  EXPECT_EQ(dev.word[0], 12u);   // boot version
  EXPECT_EQ(dev.word[1], 128u);  // device id
  EXPECT_EQ(dev.word[2], 8u);    // links
  EXPECT_EQ(dev.word[3], 8u);
  EXPECT_EQ(dev.word[5], 305u);  // stage one
  EXPECT_EQ(dev.word[6], 9u);    // stage two
  bool manual = false;
  std::uint32_t duty = 0;
  float speed = 0, temp = 0;
  ASSERT_TRUE(pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp));
  EXPECT_TRUE(manual);
  EXPECT_EQ(duty, 60u);
  // Duty 60 gives a period of 10^9 / 60 ns, which the library turns back into 60 turns; the
  // rounding to whole nanoseconds is why the comparison has a tolerance.
  EXPECT_NEAR(speed, 60.0, 0.01);
  EXPECT_NEAR(temp, 48.0, 0.01);  // more duty, cooler card
  ASSERT_TRUE(pcie_set_fan_speed_atuo(h));
  ASSERT_TRUE(pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp));
  EXPECT_FALSE(manual);
  CaptureStderr();
  // The duty is a percentage, so 101 is the first value above the range.
  EXPECT_FALSE(pcie_set_fan_speed_manual(h, 101));
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("manual fan speed"));
  pdd_cl_info_t cl{};
  CaptureStderr();
  EXPECT_FALSE(pcie_get_cl_info(h, &cl));  // a CoaXPress card refuses it
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("get camera link info"));
  pcie_dma_destroy(h);
}

TEST(CardIdentity, CameraLinkCardServesItsInformation) {
  use_scenario(scenario_path("default.json"));
  pdd_hdl h = nullptr;
  // The third card of the scenario is the Camera Link one; cards are opened by their position in
  // the list, counted from 0.
  ASSERT_TRUE(pcie_dma_create_with_index(&h, 2, true));
  pdd_cl_info_t cl{};
  ASSERT_TRUE(pcie_get_cl_info(h, &cl));
  EXPECT_EQ(cl.fw_feature[0], 2u);
  pcie_dma_destroy(h);
}

TEST(CardFaults, MasterWriteRefusedAndRequestsRefused) {
  use_scenario(scenario_path("faults.json"));
  // A non-null start value, so the check for nullptr below proves that the failed call cleared the
  // handle.
  pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
  CaptureStderr();
  EXPECT_FALSE(pcie_dma_create_with_index(&h, 0, true));  // the driver answers 1
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("set as master failed!"));
  EXPECT_EQ(h, nullptr);
  // The same card opens without the master flag, so only the master step was refused.
  ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, false));
  pcie_dma_destroy(h);

  ASSERT_TRUE(pcie_dma_create_with_index(&h, 1, true));
  // On the second card writes succeed but reads fail. The read function returns the value itself,
  // so a failure gives 0 and the reason appears only on stderr.
  EXPECT_TRUE(pcie_dma_mcb_write(h, 0x300, 5));
  CaptureStderr();
  EXPECT_EQ(pcie_dma_mcb_read(h, 0x300), 0u);
  pdd_device_info_t dev{};
  EXPECT_FALSE(pcie_get_device_info(h, &dev));
  const std::string err = GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("mcb read: Input/output error"));
  EXPECT_THAT(err, HasSubstr("get device info"));
  pcie_dma_destroy(h);

  ASSERT_TRUE(pcie_dma_create_with_index(&h, 2, true));
  std::vector<std::uint8_t> image(4096, 0x3C), back(4096);
  ASSERT_TRUE(pcie_firmware_write(h, 0, 4096, image.data()));
  // The read reports success although the data differ, so the fault can be noticed only by
  // comparing with what was written.
  ASSERT_TRUE(pcie_firmware_read(h, 0, 4096, back.data()));
  EXPECT_NE(back, image);  // read-back corruption
  auto info = std::make_unique<card_flash_info>();
  ASSERT_TRUE(pcie_flash_read(h, 0, sizeof *info, info.get()));
  EXPECT_FALSE(card_flash_info_valid(info.get()));
  pcie_dma_destroy(h);
}

TEST(CardFaults, NodeThatRefusesToOpen) {
  use_scenario(write_scenario(R"({"cards": [{"type": 384, "faults": {"open_fails": true}}, {"type": 385}]})"));
  pdd_hdl h = reinterpret_cast<pdd_hdl>(0x1);
  EXPECT_FALSE(pcie_dma_create_with_index(&h, 0, false));
  EXPECT_EQ(h, nullptr);
  // The refusal belongs to the first card; the one beside it opens as usual.
  EXPECT_TRUE(pcie_dma_create_with_index(&h, 1, false));
  pcie_dma_destroy(h);
}

TEST(CardFiles, EmulatedDescriptorsAreRealAndDistinct) {
  use_scenario(scenario_path("default.json"));
  pdd_hdl a = nullptr, b = nullptr;
  ASSERT_TRUE(pcie_dma_create_with_index(&a, 0, true));
  ASSERT_TRUE(pcie_dma_create_with_index(&b, 1, true));
  // F_GETFD succeeds only for a descriptor that is open in this process, so the kernel itself
  // knows the emulated number.
  EXPECT_NE(::fcntl(a->fd, F_GETFD), -1);
  EXPECT_NE(a->fd, b->fd);
  // The kernel gives out the lowest free number. If an emulated descriptor did not really hold its
  // number, this open could receive the same one.
  const int other = ::open("/dev/null", O_RDONLY);
  EXPECT_NE(other, a->fd);
  EXPECT_NE(other, b->fd);
  ::close(other);
  pcie_dma_destroy(a);
  pcie_dma_destroy(b);
}

}  // namespace
