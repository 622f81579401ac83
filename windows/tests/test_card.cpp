// Flash, card information, fan, registers, serial-channel claims, user events
// and the start of a card.
#include <chrono>
#include <thread>

#include "busmaster/card_flash_info.h"
#include "cl_test_util.hpp"

using namespace cltest;
using namespace std::chrono_literals;

namespace {

// One flash command, expected or seen: 0x20 erases a 0x1000 sector, 0xD8 erases a 0x10000 block
// and 0x02 programs up to one page of 0x100 bytes.
struct planned {
  std::uint8_t opcode;
  std::uint32_t address, length;
};

// Erases and programs of the flash log, in order.
std::vector<planned> flash_plan() {
  std::vector<planned> out;
  // Commands the flash ignored are left out, as are write enables and status reads, so the list
  // holds just what changed the contents.
  for (const auto& c : vcl::test::card(0)->flash().log())
    if (!c.ignored && (c.opcode == 0x20 || c.opcode == 0xD8 || c.opcode == 0x02))
      out.push_back(planned{c.opcode, c.address, c.length});
  return out;
}

// The request is an 8-byte offset and length with the data right behind it: 16 bytes of data make
// a 24-byte input.
result flash_write(const handle& h, std::uint32_t code, std::uint32_t offset, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> rec(8 + data.size());
  PCIE_FLASH_REQ r{offset, std::uint32_t(data.size())};
  std::memcpy(rec.data(), &r, 8);
  std::memcpy(rec.data() + 8, data.data(), data.size());
  return io(h, code, rec.data(), rec.size(), nullptr, 0);
}

std::vector<std::uint8_t> flash_read(const handle& h, std::uint32_t code, std::uint32_t offset, std::uint32_t n) {
  std::vector<std::uint8_t> out(n);
  PCIE_FLASH_REQ r{offset, n};
  // A failed read is reported but does not end the test; the caller still gets n bytes, so
  // indexing the result stays in range.
  EXPECT_TRUE(io(h, code, &r, sizeof r, out.data(), n).ok);
  return out;
}

}  // namespace

TEST(Flash, ErasePlansFromTheCommandLog) {
  scenario sc("cl_one.json");
  handle h;
  // The card stays for the process: its information sector is put back at the end.
  const auto info_sector = flash_read(h, IOCTL_PCIE_FLASH_READ, 0, 0x1000);
  // Offsets of IOCTL_PCIE_FLASH_WRITE count from the information region at 0x700000 of the flash,
  // those of IOCTL_PCIE_FIRMWARE_WRITE from 0. The addresses in `want` are absolute in both cases.
  struct plan_case {
    const char* what;
    std::uint32_t code, offset, length;
    std::vector<planned> want;
  };
  std::vector<planned> sixteen;
  // 0x10000 bytes from 0x1000 end at 0x11000 and cover no aligned 0x10000 block in full, so
  // sixteen sector erases are expected. The same length from 0 would fit one block erase.
  for (std::uint32_t a = 0x1000; a < 0x11000; a += 0x1000) sixteen.push_back({0x20, a, 0x1000});
  const std::uint32_t page = 0x100;
  // Programs are split at page borders: 300 bytes from 0x1FF give 1 byte up to 0x200, a full page
  // of 256, and the last 43 at 0x300. Keep this case last, because the check after the loop looks
  // at the sector it erased.
  std::vector<plan_case> cases = {
      {"16 bytes at 0x10 of the information region",
       IOCTL_PCIE_FLASH_WRITE,
       0x10,
       16,
       {{0x20, 0x700000, 0x1000}, {0x02, 0x700010, 16}}},
      {"0x10000 bytes at 0x1000", IOCTL_PCIE_FIRMWARE_WRITE, 0x1000, 0x10000, sixteen},
      {"0x20000 bytes at 0", IOCTL_PCIE_FIRMWARE_WRITE, 0, 0x20000, {{0xD8, 0, 0x10000}, {0xD8, 0x10000, 0x10000}}},
      {"300 bytes at 0x1FF",
       IOCTL_PCIE_FIRMWARE_WRITE,
       0x1FF,
       300,
       {{0x20, 0, 0x1000}, {0x02, 0x1FF, 1}, {0x02, 0x200, page}, {0x02, 0x300, 43}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty log, otherwise the commands of the previous write and its
    // read-back would join the plan.
    vcl::test::card(0)->flash().clear_log();
    std::vector<std::uint8_t> data(c.length);
    // The pattern runs through all 256 byte values before it repeats, so bytes that land a few
    // places off do not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 1);
    ASSERT_TRUE(flash_write(h, c.code, c.offset, data).ok);
    auto plan = flash_plan();
    if (c.length > 0x1000) {  // only the erases are listed for the long writes
      plan.erase(std::remove_if(plan.begin(), plan.end(), [](const planned& p) { return p.opcode == 0x02; }),
                 plan.end());
    }
    // Stops the test on a different count, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(plan.size(), c.want.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].opcode, c.want[i].opcode) << i;
      EXPECT_EQ(plan[i].address, c.want[i].address) << i;
      EXPECT_EQ(plan[i].length, c.want[i].length) << i;
    }
    const std::uint32_t read_code = c.code == IOCTL_PCIE_FLASH_WRITE ? IOCTL_PCIE_FLASH_READ : IOCTL_PCIE_FIRMWARE_READ;
    EXPECT_EQ(flash_read(h, read_code, c.offset, c.length), data) << "the data reads back";
  }
  // Bytes of the erased edge sectors outside the write read back as erased.
  const auto around = flash_read(h, IOCTL_PCIE_FIRMWARE_READ, 0x1F0, 15);
  // 0x1F0 + 15 is 0x1FF, so the read ends just before the first written byte. The 0x20000-byte
  // case had filled this place with its pattern, so 0xFF shows that the last case erased the
  // sector and programmed only its own bytes.
  EXPECT_EQ(around, std::vector<std::uint8_t>(15, 0xFF));
  // The first case erased and changed this sector; without the restore, a later test in the same
  // process would not find a valid information block.
  EXPECT_TRUE(flash_write(h, IOCTL_PCIE_FLASH_WRITE, 0, info_sector).ok);
}

TEST(Flash, ReadsTheInformationBlockAndChecksTheRegion) {
  scenario sc("cl_one.json");
  handle h;
  auto block = flash_read(h, IOCTL_PCIE_FLASH_READ, 0, CARD_FLASH_INFO_SIZE);
  card_flash_info info;
  std::memcpy(&info, block.data(), sizeof info);
  EXPECT_TRUE(card_flash_info_valid(&info));
  EXPECT_STREQ(info.vendor, "Zentrova");
  std::vector<std::uint8_t> out(8);
  // The read would end at 0x100004, 4 bytes past the 0x100000-byte region, although it starts
  // inside.
  PCIE_FLASH_REQ past{0x100000 - 4, 8};
  EXPECT_EQ(io(h, IOCTL_PCIE_FLASH_READ, &past, 8, out.data(), 8).error, kInvalidParameter);
  // The 32-bit sum is 0x10, which would look like a small range inside the region.
  PCIE_FLASH_REQ wraps{0xFFFFFFF0u, 0x20};  // offset + length wraps in 32 bits
  EXPECT_EQ(io(h, IOCTL_PCIE_FLASH_READ, &wraps, 8, out.data(), 8).error, kInvalidParameter);
  std::vector<std::uint8_t> rec(8 + 8);
  // The 32-bit sum is 4, less than the 16 bytes sent, so a length check done in 32 bits would let
  // the request through.
  PCIE_FLASH_REQ wrap_write{0x10, 0xFFFFFFFCu};  // 8 + length wraps in 32 bits
  std::memcpy(rec.data(), &wrap_write, 8);
  EXPECT_EQ(io(h, IOCTL_PCIE_FIRMWARE_WRITE, rec.data(), rec.size(), nullptr, 0).error, kInvalidParameter);
}

TEST(Flash, TheNorOnlyClearsBitsWithoutAnErase) {
  scenario sc("cl_one.json");
  handle h;  // starts the card
  // The test talks to the card's registers directly, since the driver's own writes erase first and
  // would never show the AND of two programs.
  auto& nor = vcl::test::card(0)->flash();
  auto& fe = *vcl::test::card(0);
  // Program 0x0F over 0xF0 without an erase in between: the bits AND.
  auto spi = [&](std::vector<std::uint8_t> bytes) {
    // Writing 0 to register 0xF0C begins a command and writing 1 ends it, so all bytes in between
    // belong to one flash command. Registers are numbered in 32-bit words, hence the factor 4 for
    // the byte address.
    fe.write32(0xF0C * 4, 0);
    for (std::uint8_t b : bytes) {
      fe.write32(0xF08 * 4, 0x10000000);
      fe.write32(0xF10 * 4, b);
    }
    fe.write32(0xF0C * 4, 1);
  };
  // Polls with the read-status command 0x05 until bit 0, the busy bit, is clear. Every poll is a
  // full command of its own. After 1000 tries it returns without reporting anything, and the later
  // comparisons have to show the failure.
  auto wait_idle = [&] {
    for (int i = 0; i < 1000; ++i) {
      fe.write32(0xF0C * 4, 0);
      fe.write32(0xF08 * 4, 0x10000001);
      fe.write32(0xF10 * 4, 0x05);
      const std::uint32_t st = fe.read32(0xF18 * 4) >> 8;
      fe.write32(0xF0C * 4, 1);
      if (!(st & 1)) return;
      std::this_thread::sleep_for(1ms);
    }
  };
  // 0x06 is write enable. The flash drops it after each erase or program, so it is sent again
  // before every one of them.
  spi({0x06});
  spi({0x20, 0x00, 0x20, 0x00});  // erase 0x2000
  wait_idle();
  spi({0x06});
  // The three bytes after the opcode are the address, highest first: 0x00, 0x20, 0x00 is 0x2000.
  spi({0x02, 0x00, 0x20, 0x00, 0xF0});
  wait_idle();
  spi({0x02, 0x00, 0x20, 0x00, 0x0F});  // no write enable: ignored
  spi({0x06});
  // A neighbour that is programmed once after the erase: 0xFF AND 0x3C stays 0x3C, which shows
  // that the erase worked and that only the byte at 0x2000 was programmed twice.
  spi({0x02, 0x00, 0x20, 0x01, 0x3C});
  wait_idle();
  spi({0x06});
  spi({0x02, 0x00, 0x20, 0x00, 0x0F});
  wait_idle();
  const auto back = flash_read(h, IOCTL_PCIE_FIRMWARE_READ, 0x2000, 2);
  // 0xF0 AND 0x0F is 0. The ignored program carried the same 0x0F, so this value cannot tell
  // whether it took effect; that is why the log is searched below.
  EXPECT_EQ(back[0], 0x00) << "0xF0 then 0x0F without an erase";
  EXPECT_EQ(back[1], 0x3C);
  bool ignored = false;
  for (const auto& c : nor.log()) ignored |= c.ignored && c.opcode == 0x02;
  EXPECT_TRUE(ignored) << "a program without write enable is ignored";
  // A program that runs past its page wraps to the page start.
  std::vector<std::uint8_t> cmd = {0x02, 0x00, 0x30, 0xFE, 1, 2, 3, 4};
  spi({0x06});
  spi({0x20, 0x00, 0x30, 0x00});
  wait_idle();
  spi({0x06});
  spi(cmd);
  wait_idle();
  const auto page = flash_read(h, IOCTL_PCIE_FIRMWARE_READ, 0x3000, 256);
  // The program starts at 0x30FE, two bytes before the page end: 1 and 2 fill 0xFE and 0xFF, then
  // 3 and 4 go to 0x00 and 0x01 of the same page instead of 0x3100.
  EXPECT_EQ(page[0xFE], 1);
  EXPECT_EQ(page[0xFF], 2);
  EXPECT_EQ(page[0x00], 3);
  EXPECT_EQ(page[0x01], 4);
}

TEST(Flash, StuckBusyFlashEndsTheWriteWithATimeout) {
  scenario sc("cl_edges.json");
  handle h(2);  // the card whose flash stays busy
  ASSERT_TRUE(h.ok());
  const auto t0 = std::chrono::steady_clock::now();
  const result r = flash_write(h, IOCTL_PCIE_FIRMWARE_WRITE, 0, {1, 2, 3});
  // An upper bound only: the request has to give up by itself, and a hang would otherwise stall
  // the whole run.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kSemTimeout);
  EXPECT_TRUE(has_text("flash does not finish"));
  // The queue is free again.
  EXPECT_TRUE(io(h, IOCTL_PCIE_FAN_AUTO, nullptr, 0, nullptr, 0).ok);
}

// A write whose bytes do not land, and a card that loses its power part-way through a write: both
// requests end with an error, never with success. The card that is gone fails every later flash
// request; a write away from the faulty byte still succeeds.
TEST(Flash, FailedWritesEndWithAnError) {
  scenario sc("cl_flash_faults.json");
  constexpr std::uint32_t kDataError = 23, kNoSuchDevice = 433;
  // Three sectors of data. Written at 0 they cover the faulty byte at 0x1800; written at 0x10000
  // they end at 0x13000 and miss it.
  std::vector<std::uint8_t> data(0x3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + 1);
  {
    // The good write comes first, so the data error after it is tied to the address and not to the
    // card as a whole.
    handle h(0);
    EXPECT_TRUE(flash_write(h, IOCTL_PCIE_FIRMWARE_WRITE, 0x10000, data).ok);
    const result r = flash_write(h, IOCTL_PCIE_FIRMWARE_WRITE, 0, data);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kDataError);
    EXPECT_TRUE(has_text("flash verify failed at 0x1800"));
  }
  handle h(1);
  const result r = flash_write(h, IOCTL_PCIE_FIRMWARE_WRITE, 0, data);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNoSuchDevice);
  EXPECT_TRUE(has_text("card does not answer"));
  std::vector<std::uint8_t> out(16);
  for (std::uint32_t code : {IOCTL_PCIE_FIRMWARE_READ, IOCTL_PCIE_FLASH_READ}) {
    PCIE_FLASH_REQ rq{0x10000, 16};
    EXPECT_EQ(io(h, code, &rq, sizeof rq, out.data(), 16).error, kNoSuchDevice) << code;
  }
  EXPECT_EQ(flash_write(h, IOCTL_PCIE_FIRMWARE_WRITE, 0x10000, {1, 2, 3}).error, kNoSuchDevice);
}

TEST(CardInfo, RecordsFromRegistersTextsAndTheOneWireSerial) {
  scenario sc("cl_one.json");
  handle h;
  pcie_channel_info ci;
  // The filler makes bytes the driver leaves alone visible; the checks for 0x77 below depend on
  // it.
  std::memset(&ci, 0x77, sizeof ci);
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, &ci, sizeof ci).ok);
  EXPECT_EQ(ci.card_type, 400);
  EXPECT_EQ(ci.reserved, 0);
  EXPECT_EQ(ci.fixed_word, 0x01000005u);
  // The text takes 12 characters and its terminator, so byte 13 is the first one behind it.
  EXPECT_STREQ(ci.product, "Vantix Larch");
  EXPECT_EQ(std::uint8_t(ci.product[13]), 0x77) << "the rest of the product field is not written";
  EXPECT_STREQ(ci.model, "Vantix Juniper");
  // Compared with an explicit length, because a plain string would stop at the first null and miss
  // the padding.
  EXPECT_EQ(std::string(ci.tap_config, 8), std::string("2s2s\0\0\0\0", 8));
  EXPECT_EQ(std::uint8_t(ci.tap_config[8]), 0x77);
  // 11 characters padded with blanks to 15, which leaves the sixteenth byte for the terminator.
  EXPECT_EQ(std::string(ci.serial), "ZJ2403 0003    ");
  EXPECT_EQ(ci.unused6[0], 0x77);
  pcie_device_info di{};
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_DEVICE_INFO, nullptr, 0, &di, sizeof di).ok);
  EXPECT_EQ(di.device_id, 0x90u);
  EXPECT_EQ(di.device_words[4], 2u) << "serial channel count at offset 24";
}

TEST(CardInfo, EdgeCasesOfTheRegistersAndTheSerial) {
  scenario sc("cl_edges.json");
  handle h(0);  // registers 0x90C = 3, 1-Wire "AB-12 x", temperature sample 0x9C00
  ASSERT_TRUE(h.ok());
  pcie_channel_info ci{};
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_CHANNEL_INFO, nullptr, 0, &ci, sizeof ci).ok);
  EXPECT_EQ(std::string(ci.tap_config, 8), std::string("unknown\0", 8));
  // From "AB-12 x" the dash becomes a blank and the part after the blank is gone; ten blanks then
  // pad the five characters to 15, with the terminator as the sixteenth byte.
  EXPECT_EQ(std::string(ci.serial, 16), std::string("AB 12          \0", 16));
  handle odd(3);  // type 401: not the Juniper
  EXPECT_FALSE(odd.ok()) << "the scenario's open fault refuses";
  EXPECT_EQ(vcl_get_last_error(), 5u);
}

// The first sample is taken as the device starts: a client that opens the
// card and reads the fan state at once sees the card's temperature, not 0.
TEST(Fan, FirstSampleIsThereRightAfterTheOpen) {
  scenario sc("cl_edges.json");
  handle h(0);  // sample 39936: 33.96 degrees; tachometer period 50000
  ASSERT_TRUE(h.ok());
  pcie_fan_state fs{};
  // Read without any wait after the open: a sleep here would let the timer deliver a sample and
  // hide a missing first one.
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_FAN_STATE, nullptr, 0, &fs, sizeof fs).ok);
  EXPECT_NEAR(fs.temperature, 33.96f, 0.01f);
  EXPECT_FLOAT_EQ(fs.fan_speed, 1000.0f);
  EXPECT_EQ(fs.current_duty, 11u);
}

TEST(Fan, TimerDrivesPwmFromTheTemperatureAndManualDuty) {
  scenario sc("cl_edges.json");
  vcl::test::log_register_writes(true);
  handle h(0);  // sample 39936: 33.96 degrees; tachometer period 50000
  ASSERT_TRUE(h.ok());
  // Searches every write logged so far for one value in register 0x502 of one card. The node
  // counts all cards of the scenario, the handle number only those that started: the first two do
  // not start, so handle 0 is node 2 and handle 1 is node 3.
  auto pwm_written = [&](std::uint32_t v, std::uint32_t node = 2) {
    for (const auto& w : vcl::test::register_writes())
      if (w.card == node && w.word == 0x502 && w.value == v) return true;
    return false;
  };
  pcie_fan_state fs{};
  // Waits for the fan timer for up to 50 times 100 ms, about 5 seconds, and goes on as soon as the
  // value appears.
  for (int i = 0; i < 50 && !pwm_written(220); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(pwm_written(220)) << "automatic duty 11 gives 220";
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_FAN_STATE, nullptr, 0, &fs, sizeof fs).ok);
  EXPECT_EQ(fs.mode, 1u);
  EXPECT_EQ(fs.current_duty, 11u);
  EXPECT_NEAR(fs.temperature, 33.96f, 0.01f);
  EXPECT_FLOAT_EQ(fs.fan_speed, 1000.0f);
  // Manual 250 is taken as 100, without an output buffer.
  const std::uint32_t duty = 250;
  ASSERT_TRUE(io(h, IOCTL_PCIE_FAN_MANUAL, &duty, 4, nullptr, 0).ok);
  ASSERT_TRUE(io(h, IOCTL_PCIE_GET_FAN_STATE, nullptr, 0, &fs, sizeof fs).ok);
  // Mode 0 is manual and 1 automatic. The request changes the state at once, while the register
  // follows with the timer, so the write is waited for: duty 100 times 20 gives 2000, as 11 gave
  // 220.
  EXPECT_EQ(fs.mode, 0u);
  EXPECT_EQ(fs.manual_duty, 100u);
  for (int i = 0; i < 50 && !pwm_written(2000); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(pwm_written(2000));
  // A hot card in automatic mode runs at 100.
  handle hot(1);  // node 3, sample 80000: about 342 degrees
  // The node matters here: 2000 is already in the log for node 2 from the manual duty.
  for (int i = 0; i < 50 && !pwm_written(2000, 3); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(pwm_written(2000, 3));
}

TEST(Registers, BurstsAndSingleRegisters) {
  scenario sc("cl_one.json");
  vcl::test::log_register_writes(true);
  handle h;
  // A write of 3 bytes, unit 1, fixed register: three words, one byte each.
  std::vector<std::uint8_t> rec(12 + 3);
  // The first field selects a write, the second keeps the register fixed, the third is the unit in
  // bytes; the register and the byte count follow. The data starts right behind these 12 bytes.
  pcie_mcb_xfer_header w{1, 0, 1, 0, 0x300, 3};
  std::memcpy(rec.data(), &w, 12);
  rec[12] = 0xA1, rec[13] = 0xB2, rec[14] = 0xC3;
  vcl::test::clear_logs();
  ASSERT_TRUE(io(h, IOCTL_PCIE_MCB_XFER, rec.data(), rec.size(), nullptr, 0).ok);
  std::vector<std::uint32_t> values;
  for (const auto& x : vcl::test::register_writes())
    if (x.word == 0x300) values.push_back(x.value);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0xA1, 0xB2, 0xC3}));
  // A read of 8 bytes, unit 4, incrementing: words W and W + 1.
  pio_write(h, 0x310, 0x11223344);
  pio_write(h, 0x311, 0x55667788);
  // 8 bytes in units of 4 make two registers, 0x310 and 0x311, because the second field asks for
  // an increment.
  pcie_mcb_xfer_header r{0, 1, 4, 0, 0x310, 8};
  std::uint32_t out[2] = {};
  ASSERT_TRUE(io(h, IOCTL_PCIE_MCB_XFER, &r, 12, out, 8).ok);
  EXPECT_EQ(out[0], 0x11223344u);
  EXPECT_EQ(out[1], 0x55667788u);
  // Bad headers and bursts past BAR0 (0x4000 words).
  struct bad {
    pcie_mcb_xfer_header h;
  };
  // In order: unit 0, unit 5, 6 bytes that are no multiple of 4, a second word at 0x4000 just past
  // the end, a register number that wraps to 0 when incremented, and a fixed register that is
  // itself past the end.
  for (const auto& b :
       {bad{{0, 1, 0, 0, 0x300, 4}}, bad{{0, 1, 5, 0, 0x300, 5}}, bad{{0, 1, 4, 0, 0x300, 6}},
        bad{{0, 1, 4, 0, 0x3FFF, 8}}, bad{{0, 1, 4, 0, 0xFFFFFFFFu, 8}}, bad{{0, 0, 4, 0, 0x4000, 4}}}) {
    std::uint8_t o[8];
    EXPECT_EQ(io(h, IOCTL_PCIE_MCB_XFER, &b.h, 12, o, 8).error, kInvalidParameter);
  }
  // Single registers beyond BAR0: a read gives 0, a write does nothing, both succeed.
  EXPECT_EQ(pio_read(h, 0x4000), 0u);
  vcl::test::clear_logs();
  pio_write(h, 0x12345, 9);
  // An empty log proves something only because write logging was turned on at the start of the
  // test.
  EXPECT_TRUE(vcl::test::register_writes().empty());
}

TEST(SerialChannels, ClaimsBySlotAndMask) {
  scenario sc("cl_edges.json");
  struct claim {
    std::uint32_t instance, handle_no, slot, mask, error;
  };
  // Instance 0 reports 0 channels (taken as 1), instance 1 reports 5 (taken as 2).
  const std::vector<claim> steps = {
      {0, 0, 0, 1, 0},
      {0, 1, 1, 0, kInvalidParameter},
      {1, 0, 0, 1, 0},
      {1, 1, 1, 1, kInvalidParameter},
      {1, 1, 1, 2, 0},
      {1, 0, 0, 0, kBadCommand},
      {1, 0, 1, 4, kInvalidParameter},
  };
  // Two handles per instance let one handle run into what the other holds. The table keeps
  // pointers because a handle cannot be copied.
  handle h00(0), h01(0), h10(1), h11(1);
  const handle* hs[2][2] = {{&h00, &h01}, {&h10, &h11}};
  // The steps build on each other and must keep their order. On instance 1, h10 takes mask 1, so
  // h11 is refused slot 1 with mask 1 but gets the same slot with mask 2.
  for (const claim& c : steps) {
    SCOPED_TRACE("instance " + std::to_string(c.instance) + " slot " + std::to_string(c.slot) + " mask " +
                 std::to_string(c.mask));
    const result r = io_in(*hs[c.instance][c.handle_no], IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{c.slot, c.mask});
    EXPECT_EQ(r.ok, c.error == 0);
    if (!r.ok) {
      EXPECT_EQ(r.error, c.error);
    }
  }
  // Release frees both the slot and its channels.
  ASSERT_TRUE(io(h11, IOCTL_PCIE_RTDEV_DESTROY, nullptr, 0, nullptr, 0).ok);
  // h10 asks for exactly the slot and mask that h11 held, so a release that freed only one of them
  // would fail here.
  EXPECT_TRUE(io_in(h10, IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{1, 2}).ok);
}

TEST(UserEvents, UartSourcesFireOnceAndOwnershipHolds) {
  scenario sc("cl_one.json");
  handle a, b;
  // One event per handle, so a signal shows whose registration fired.
  const std::uint64_t ev = vcl_event_create(0, 0), ev2 = vcl_event_create(0, 0);
  // Index 0: channel 0 transmit FIFO empty, which holds while the UART is open.
  ASSERT_TRUE(io_in(a, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{0, 0, ev}).ok);
  // Three refusals: index 0 belongs to the other handle, index 32 is out of range, and 0x4444 is
  // not an event.
  EXPECT_EQ(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{0, 0, ev2}).error, kInvalidParameter);
  EXPECT_EQ(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{32, 0, ev2}).error, kInvalidParameter);
  EXPECT_EQ(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{9, 0, 0x4444}).error, kInvalidHandle);
  EXPECT_TRUE(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{9, 0, ev2}).ok) << "the bad handle left 9 free";
  EXPECT_EQ(pio_read(a, 0x701), 1u) << "the global enable is on";
  pio_write(a, 0x1017, 0);  // open the UART
  EXPECT_EQ(vcl_event_wait(ev, 5000), 0u);
  // 258 is the Win32 wait timeout. The first wait used up the signal, so a second one could only
  // come from the source firing again, which it would do if it stayed enabled while the FIFO is
  // empty.
  EXPECT_EQ(vcl_event_wait(ev, 200), 258u) << "source 0 stays disabled after it fired";
  pio_write(a, 0x704, 1);  // enable it again
  EXPECT_EQ(vcl_event_wait(ev, 5000), 0u);
  // Removing another handle's index changes nothing.
  EXPECT_TRUE(io_in(b, IOCTL_PCIE_REMOVE_USER_EVENT, std::uint32_t(0)).ok);
  // Still refused, which shows that the removal by b, although it reported success, left the
  // registration of a in place.
  EXPECT_EQ(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{0, 0, ev2}).error, kInvalidParameter);
  EXPECT_TRUE(io_in(a, IOCTL_PCIE_REMOVE_USER_EVENT, std::uint32_t(0)).ok);
  EXPECT_TRUE(io_in(b, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{0, 0, ev2}).ok);
  // A sleep and resume drops every registration and turns the global enable off.
  ASSERT_TRUE(vcl::test::power_cycle(0));
  EXPECT_EQ(pio_read(a, 0x701), 0u);
  // Index 9 belonged to b before the power cycle, so a can take it only if that registration was
  // dropped.
  EXPECT_TRUE(io_in(a, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{9, 0, ev}).ok);
  pio_write(a, 0x1017, 1);
  vcl_event_close(ev);
  vcl_event_close(ev2);
}

TEST(Start, CardsThatDoNotStartAndTheLocationName) {
  scenario sc("cl_edges.json");
  const auto cards = vcl::test::cards();
  // Stops here on another count, because the lines below index the list.
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_FALSE(cards[0].started);
  EXPECT_EQ(std::uint32_t(cards[0].start_status), 0xC0000182u);
  EXPECT_TRUE(has_text("pcie_dma: missing BAR0\n"));
  EXPECT_FALSE(cards[1].started);
  EXPECT_EQ(std::uint32_t(cards[1].start_status), 0xC0000182u);
  EXPECT_TRUE(has_text("pcie_dma: bad DevicePropertyHardwareID, no device id in: PCI\\VEN_10EE&SUBSYS_00000000\n"));
  EXPECT_TRUE(cards[2].started);
  // Six cards less two leave four, and the interface numbers close up: interface 0 is the third
  // card.
  EXPECT_EQ(vcl_interface_count(), 4u) << "the two cards that did not start have no interface";
  vcl::test::reset();
  scenario one("cl_one.json");
  ASSERT_EQ(vcl_interface_count(), 1u);
  EXPECT_TRUE(has_text("pcie_dma: found FPGA with name: 03:00:0\n"));
  EXPECT_TRUE(has_text("pcie_dma: device id: 0x0090\n"));
  EXPECT_TRUE(has_text("pcie_dma: vendor id: 0x10EE\n"));
}

TEST(Faults, SwitchedAtRunTime) {
  scenario sc("cl_one.json");
  dma_session d(0, 256, 1);
  handle h;
  auto* fe = vcl::test::card(0);
  ASSERT_NE(fe, nullptr);
  // The fault is set on the running card behind the open handle, so the same request is seen
  // failing and then working again. Each fault has to be cleared, since the card outlives the
  // handle.
  fe->set_flash_stuck_busy(true);
  std::vector<std::uint8_t> out(16);
  PCIE_FLASH_REQ req{0, 16};
  EXPECT_EQ(io(h, IOCTL_PCIE_FLASH_READ, &req, 8, out.data(), 16).error, kSemTimeout);
  fe->set_flash_stuck_busy(false);
  EXPECT_TRUE(io(h, IOCTL_PCIE_FLASH_READ, &req, 8, out.data(), 16).ok);
  fe->set_channel_never_idle(0, true);
  ASSERT_TRUE(d.start(h, false).ok);
  // The stop gives up when the channel never goes idle. The start and stop that follow show that
  // the timeout does not leave the channel unusable once the fault is gone.
  EXPECT_EQ(d.stop(h).error, kSemTimeout);
  fe->set_channel_never_idle(0, false);
  ASSERT_TRUE(d.start(h, false).ok);
  EXPECT_TRUE(d.stop(h).ok);
}
