// ClSerVnx.dll without a card and ClSerVnx_emu.dll on emulated cards, loaded
// by name as camera software loads them. Each test loads the library afresh:
// its card and port tables live as long as the loaded library.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantix_cl/cl_emu.h"
#include "clser_api.hpp"
#include "emu_hooks.hpp"
#include "gencp_serial.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace {

constexpr int32_t kBufferTooSmall = -10001, kTimeout = -10004, kInvalidIndex = -10005, kNotAllowed = -10006,
                  kErrorNotFound = -10007;

struct clser_dll : clser_api {
  HMODULE h = nullptr;

  explicit clser_dll(const char* name) {
    h = LoadLibraryA(name);
    if (!h) return;
    const char* missing = bind_all(h);
    EXPECT_EQ(missing, nullptr) << missing;
  }
  ~clser_dll() {
    if (h) FreeLibrary(h);
  }
  std::string name_of(uint32_t index) {
    char buf[128] = {};
    uint32_t size = sizeof buf;
    return port_id(index, buf, &size) == 0 ? std::string(buf) : std::string("<error>");
  }
};

void use_scenario(const std::string& path) {
  clser_test::emu_reset();
  _putenv_s("PCIE_DMA_EMULATION", path.c_str());
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

using gencp_serial::csum;
using gencp_serial::read_mem;
using gencp_serial::write_mem;

struct ack {
  int32_t result = 0;
  uint32_t size = 0;
  uint16_t status = 0xFFFF, id = 0, req = 0;
  std::vector<uint8_t> scd;
  bool checksums_ok = false;
};

// Writes a command and reads its acknowledge (16 + scd_length bytes).
ack transact(clser_dll& d, void* port, std::vector<uint8_t> cmd, uint32_t scd_length, uint32_t timeout_ms = 5000) {
  uint32_t n = uint32_t(cmd.size());
  EXPECT_EQ(d.write(port, reinterpret_cast<char*>(cmd.data()), &n, timeout_ms), 0);
  EXPECT_EQ(n, cmd.size());
  std::vector<uint8_t> a(16 + scd_length);
  ack r;
  r.size = uint32_t(a.size());
  r.result = d.read(port, reinterpret_cast<char*>(a.data()), &r.size, timeout_ms);
  if (r.size < 16) return r;
  r.status = uint16_t(a[8] << 8 | a[9]);
  r.id = uint16_t(a[10] << 8 | a[11]);
  r.req = uint16_t(a[14] << 8 | a[15]);
  r.scd.assign(a.begin() + 16, a.begin() + r.size);
  r.checksums_ok = csum(a.data() + 6, 10) == uint16_t(a[2] << 8 | a[3]) &&
                   csum(a.data() + 6, r.size - 6) == uint16_t(a[4] << 8 | a[5]);
  return r;
}

// Standard output of the process (and of the DLL, which shares the C runtime) into a file.
struct stdout_capture {
  std::string path;
  int saved = -1;
  stdout_capture() {
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "cls", 0, file);
    path = file;
    std::fflush(stdout);
    saved = _dup(1);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    _dup2(_fileno(f), 1);
    std::fclose(f);
  }
  std::string finish() {
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    DeleteFileA(path.c_str());
    return s.str();
  }
};

class TwoCards : public ::testing::Test {
 protected:
  void SetUp() override {
    use_scenario(CLSER_TWO_CARDS);
    dll = std::make_unique<clser_dll>("ClSerVnx_emu.dll");
    ASSERT_NE(dll->h, nullptr);
  }
  void TearDown() override {
    dll.reset();
    clser_test::emu_reset();
  }
  void* open(uint32_t index) {
    void* ref = nullptr;
    EXPECT_EQ(dll->init(index, &ref), 0);
    return ref;
  }
  std::unique_ptr<clser_dll> dll;
};

TEST(ClSerialNoCard, RealLibraryWithoutCard) {
  clser_dll d("ClSerVnx.dll");
  ASSERT_NE(d.h, nullptr);
  uint32_t count = 7;
  EXPECT_EQ(d.num_ports(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(d.num_ports(nullptr), 0);
  char name[32] = {};
  uint32_t size = sizeof name, version = 0;
  EXPECT_EQ(d.manufacturer(name, &size, &version), 0);
  EXPECT_STREQ(name, "Zentrova");
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(version, 3u);
  void* ref = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(d.init(0, &ref), kNotAllowed);
  EXPECT_EQ(ref, reinterpret_cast<void*>(0x1234));
  size = sizeof name;
  EXPECT_EQ(d.port_id(0, name, &size), kInvalidIndex);
}

TEST_F(TwoCards, FourPortsInCardThenChannelOrder) {
  uint32_t count = 0;
  ASSERT_EQ(dll->num_ports(&count), 0);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(dll->name_of(0), "Vantix Juniper_ZJ2403A01_0");
  EXPECT_EQ(dll->name_of(1), "Vantix Juniper_ZJ2403A01_1");
  EXPECT_EQ(dll->name_of(2), "Vantix Juniper_ZJ2403B02_0");
  EXPECT_EQ(dll->name_of(3), "Vantix Juniper_ZJ2403B02_1");
  EXPECT_EQ(dll->name_of(4), "<error>");
}

TEST_F(TwoCards, TextSizeProtocol) {
  uint32_t size = 0;
  EXPECT_EQ(dll->port_id(1, nullptr, &size), kBufferTooSmall);
  EXPECT_EQ(size, std::string("Vantix Juniper_ZJ2403A01_1").size() + 1);
  std::vector<char> buf(size, 'x');
  EXPECT_EQ(dll->port_id(1, buf.data(), &size), 0);
  EXPECT_STREQ(buf.data(), "Vantix Juniper_ZJ2403A01_1");
  EXPECT_EQ(dll->port_id(1, buf.data(), nullptr), kBufferTooSmall);

  char name[8] = {};
  uint32_t version = 0;
  size = sizeof name;
  EXPECT_EQ(dll->manufacturer(name, &size, &version), kBufferTooSmall);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(size, std::string("Larchwood Imaging").size() + 1);
  EXPECT_EQ(name[0], 0) << "nothing is copied into a short buffer";
  EXPECT_EQ(dll->manufacturer(name, &size, nullptr), kBufferTooSmall);
}

TEST(ClSerialErrorText, Table) {
  clser_dll d("ClSerVnx.dll");
  ASSERT_NE(d.h, nullptr);
  struct row {
    int32_t code;
    const char* text;
    int32_t result;
  } rows[] = {
      {0, "No error", 0},
      {-10001, "A provided buffer is too small", 0},
      {-10004, "An operation\xA1\xAFs timeout time expired before it could be completed", 0},
      {-10006, "Requested operation is not allowed", 0},
      {-10099, "FUNCTION NOT FOUND", 0},
      {12345, "Unknown status code", kErrorNotFound},
  };
  for (const auto& r : rows) {
    char text[256] = {};
    uint32_t size = sizeof text;
    EXPECT_EQ(d.error_text(r.code, text, &size), r.result) << r.code;
    EXPECT_STREQ(text, r.text) << r.code;
    EXPECT_EQ(size, std::string(r.text).size() + 1) << r.code;
  }
  uint32_t size = 3;
  char small[3];
  EXPECT_EQ(d.error_text(0, small, &size), kBufferTooSmall);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(d.error_text(0, small, nullptr), kErrorNotFound);
}

TEST_F(TwoCards, OpenCloseAndClaims) {
  void* ref = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(dll->init(4, &ref), kInvalidIndex);
  EXPECT_EQ(ref, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(dll->init(0, nullptr), kNotAllowed);

  void* a = open(2);
  ASSERT_NE(a, nullptr);
  void* again = nullptr;
  EXPECT_EQ(dll->init(2, &again), kNotAllowed) << "the channel is claimed by the first open";
  EXPECT_EQ(again, nullptr);
  void* other = open(3);
  EXPECT_NE(other, nullptr) << "the card's other channel is free";
  dll->close(a);
  void* reopened = open(2);
  EXPECT_NE(reopened, nullptr) << "close released the claim";
  dll->close(reopened);
  dll->close(other);
  dll->close(nullptr);
}

TEST_F(TwoCards, ChannelHeldByAnotherClientIsRefused) {
  // Another client of the driver (the producer) holds card 0's channel 1.
  vcl_handle producer = vcl_open_interface(0);
  ASSERT_NE(producer, VCL_INVALID_HANDLE);
  const PCIE_RTDEV claim{1, 2};
  uint32_t returned = 0;
  ASSERT_TRUE(vcl_device_io_control(producer, IOCTL_PCIE_RTDEV_CREATE, &claim, sizeof claim, nullptr, 0, &returned));
  void* ref = nullptr;
  EXPECT_EQ(dll->init(1, &ref), kNotAllowed);
  EXPECT_EQ(ref, nullptr);
  void* free_port = open(0);
  EXPECT_NE(free_port, nullptr);
  dll->close(free_port);
  vcl_close(producer);
  void* now = open(1);
  EXPECT_NE(now, nullptr);
  dll->close(now);
}

TEST_F(TwoCards, GenCpVersionAt9600ThenBaudChange) {
  void* port = open(0);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(dll->set_baud(port, 1), 0);
  ack a = transact(*dll, port, read_mem(1, 0x0000, 4), 4);
  ASSERT_EQ(a.result, 0);
  EXPECT_TRUE(a.checksums_ok);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.id, 0x0801);
  EXPECT_EQ(a.req, 1);
  ASSERT_EQ(a.scd.size(), 4u);
  EXPECT_EQ(be32(a.scd.data()), 0x00010002u) << "GenCP 1.2";

  // Select 115200 (bit 4 of the selected-rate word), acknowledged at the old rate.
  a = transact(*dll, port, write_mem(2, 0x20004, {0, 0, 0, 0x10}), 4);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(dll->set_baud(port, 16), 0);
  a = transact(*dll, port, read_mem(3, 0x0000, 4), 4);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.req, 3);
  EXPECT_EQ(be32(a.scd.data()), 0x00010002u);
  dll->close(port);
}

TEST_F(TwoCards, TimeOutZeroWithNothingWaiting) {
  void* port = open(1);
  ASSERT_NE(port, nullptr);
  char buf[16];
  uint32_t size = sizeof buf;
  EXPECT_EQ(dll->read(port, buf, &size, 0), kTimeout);
  EXPECT_EQ(size, 0u);
  uint32_t avail = 99;
  EXPECT_EQ(dll->avail(port, &avail), 0);
  EXPECT_EQ(avail, 0u);
  EXPECT_EQ(dll->avail(port, nullptr), kNotAllowed);
  EXPECT_EQ(dll->read(port, nullptr, &size, 0), kNotAllowed);
  EXPECT_EQ(dll->read(nullptr, buf, &size, 0), kNotAllowed);
  dll->close(port);
}

TEST_F(TwoCards, SixHundredBytesBothWays) {
  void* port = open(1);  // camera at its power-on 115200
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(dll->set_baud(port, 16), 0);
  // 604-byte acknowledge: more than the receive FIFO and more than one burst.
  ack a = transact(*dll, port, read_mem(7, 0x100000, 588), 588);
  EXPECT_EQ(a.result, 0);
  ASSERT_EQ(a.size, 604u);
  EXPECT_TRUE(a.checksums_ok);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(std::string(a.scd.begin(), a.scd.begin() + 5), "<?xml");

  // A 600-byte command: the camera answers it only when every byte arrived intact.
  std::vector<uint8_t> data(600 - 24, 'u');
  std::vector<uint8_t> cmd = write_mem(8, 0x0144, data);
  ASSERT_EQ(cmd.size(), 600u);
  a = transact(*dll, port, cmd, 0, 5000);
  EXPECT_GE(a.size, 16u);
  EXPECT_TRUE(a.checksums_ok);
  EXPECT_EQ(a.req, 8);
  EXPECT_EQ(a.id, 0x0803);
  dll->close(port);
}

TEST_F(TwoCards, WriteOfOneBurstIsThreeRequests) {
  void* port = open(1);
  ASSERT_NE(port, nullptr);
  std::vector<char> data(200, 0x11);  // the transmit FIFO has room for it
  uint32_t n = uint32_t(data.size());
  clser_test::emu_clear_logs();
  ASSERT_EQ(dll->write(port, data.data(), &n, 1000), 0);
  EXPECT_EQ(n, 200u);
  std::vector<clser_test::request> xfers;
  for (const auto& r : clser_test::emu_requests())
    if (r.code == IOCTL_PCIE_MCB_XFER) xfers.push_back(r);
  ASSERT_EQ(xfers.size(), 3u) << "receive flush, free-space read, one burst";
  EXPECT_EQ(xfers[0].input_length, 16u);
  EXPECT_EQ(xfers[1].input_length, 12u);
  EXPECT_EQ(xfers[1].output_length, 4u);
  EXPECT_EQ(xfers[2].input_length, 12u + 200u);
  dll->close(port);
}

TEST_F(TwoCards, WriteEmptiesTheReceiveFifoFirst) {
  void* port = open(1);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(dll->set_baud(port, 16), 0);
  std::vector<uint8_t> cmd = read_mem(9, 0x0000, 4);
  uint32_t n = uint32_t(cmd.size());
  ASSERT_EQ(dll->write(port, reinterpret_cast<char*>(cmd.data()), &n, 1000), 0);
  uint32_t avail = 0;
  for (int i = 0; i < 500 && avail < 20; ++i) {
    Sleep(2);
    dll->avail(port, &avail);
  }
  ASSERT_EQ(avail, 20u);
  char nothing = 0;
  n = 0;
  EXPECT_EQ(dll->write(port, &nothing, &n, 0), 0);
  EXPECT_EQ(dll->avail(port, &avail), 0);
  EXPECT_EQ(avail, 0u) << "the unread acknowledge was dropped";
  dll->close(port);
}

// The port offers the codes of clGetSupportedBaudRates, one bit each; any other code is refused
// with the library's code and the rate stays (the camera still answers at 9600).
TEST_F(TwoCards, BaudCodesAndFlush) {
  constexpr int32_t kBaudNotSupported = -10008;
  void* port = open(0);
  ASSERT_NE(port, nullptr);
  uint32_t set = 0;
  EXPECT_EQ(dll->bauds(port, &set), 0);
  EXPECT_EQ(set, 0xFFu);
  for (uint32_t code : {1u, 2u, 16u, 128u, 1u}) EXPECT_EQ(dll->set_baud(port, code), 0) << code;
  for (uint32_t code : {0u, 3u, 0x100u, 0xFFu, 0xFFFFFFFFu, 9600u, 115200u})
    EXPECT_EQ(dll->set_baud(port, code), kBaudNotSupported) << code;
  const ack a = transact(*dll, port, read_mem(1, 0x0000, 4), 4);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(dll->flush(port), 0);
  EXPECT_EQ(dll->set_baud(nullptr, 1), kNotAllowed);
  EXPECT_EQ(dll->flush(nullptr), kNotAllowed);
  EXPECT_EQ(dll->bauds(nullptr, &set), kNotAllowed);
  dll->close(port);
}

// One thread reads the camera's GenCP version again and again (a write, then the read of its
// acknowledge, whole or in two parts: the 8-byte prefix, then the 12 bytes after it) while another
// sets the rate the port already has, or flushes the port, as fast as it can. Both wait for the
// transfer in progress: every answer arrives whole, none times out.
TEST_F(TwoCards, GenCpAnswersSurviveBaudChangesAndFlushesFromAnotherThread) {
  const struct {
    const char* name;
    int32_t (*act)(clser_dll&, void*);
  } changes[] = {
      {"clSetBaudRate", [](clser_dll& d, void* p) { return d.set_baud(p, 1); }},
      {"clFlushPort", [](clser_dll& d, void* p) { return d.flush(p); }},
  };
  struct reading {
    const char* name;
    uint32_t first;  // bytes of the first read; the rest of the 20 in a second one
  };
  for (const auto& [change, read] :
       {std::pair{changes[0], reading{"whole", 20}}, std::pair{changes[1], reading{"whole", 20}},
        std::pair{changes[0], reading{"8 then 12", 8}}, std::pair{changes[1], reading{"8 then 12", 8}}}) {
    const auto& other = change;
    SCOPED_TRACE(read.name);
    void* port = open(0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(dll->set_baud(port, 1), 0);
    constexpr int kReads = 240;
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, refused{0};
    std::thread changer([&] {
      while (!done.load()) {
        if (other.act(*dll, port) != 0) ++refused;
        ++calls;
      }
    });
    int lost = 0, wrong = 0;
    for (int i = 0; i < kReads; ++i) {
      // Each read waits for the other call to have run again: the two go side by side whatever
      // the machine's speed.
      while (calls.load() <= i / 2) std::this_thread::yield();
      std::vector<uint8_t> cmd = read_mem(uint16_t(i), 0x0000, 4);
      uint32_t n = uint32_t(cmd.size());
      uint8_t a[20] = {};
      const int32_t w = dll->write(port, reinterpret_cast<char*>(cmd.data()), &n, 500);
      n = read.first;
      int32_t r = w == 0 ? dll->read(port, reinterpret_cast<char*>(a), &n, 500) : w;
      if (r == 0 && n == read.first && read.first < sizeof a) {
        n = sizeof a - read.first;
        r = dll->read(port, reinterpret_cast<char*>(a + read.first), &n, 500);
        if (n == sizeof a - read.first) n = sizeof a;
      }
      if (r != 0 || n != sizeof a) {
        ++lost;
        continue;
      }
      if (uint16_t(a[14] << 8 | a[15]) != uint16_t(i) || be32(a + 16) != 0x00010002u ||
          csum(a + 6, 14) != uint16_t(a[4] << 8 | a[5]))
        ++wrong;
    }
    done = true;
    changer.join();
    EXPECT_EQ(lost, 0) << other.name << ": answers lost of " << kReads;
    EXPECT_EQ(wrong, 0) << other.name;
    EXPECT_EQ(refused.load(), 0) << other.name;
    EXPECT_GT(calls.load(), kReads / 4) << other.name << " ran beside the reads";
    dll->close(port);
  }
}

// A command whose answer its thread never reads holds a baud change from another thread only for
// a while: the change then goes through, and the next command is answered at the new rate.
TEST_F(TwoCards, UnreadAnswerOfAnotherThreadDoesNotHoldABaudChangeForEver) {
  void* port = open(0);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(dll->set_baud(port, 1), 0);
  std::thread writer([&] {
    std::vector<uint8_t> cmd = write_mem(1, 0x20004, {0, 0, 0, 0x10});  // the camera moves to 115200
    uint32_t n = uint32_t(cmd.size());
    EXPECT_EQ(dll->write(port, reinterpret_cast<char*>(cmd.data()), &n, 100), 0);
  });
  writer.join();
  EXPECT_EQ(dll->set_baud(port, 16), 0);
  uint32_t avail = 99;
  EXPECT_EQ(dll->avail(port, &avail), 0);
  EXPECT_EQ(avail, 0u) << "the abandoned acknowledge was emptied with the change";
  ack a = transact(*dll, port, read_mem(2, 0x0000, 4), 4);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.req, 2);
  dll->close(port);
}

// The card loses its power while a port is open (a flash write reaches the scenario's power-loss
// byte; the driver answers 433). Every call on the port answers kNotAllowed, as for a port that is
// not there, and moves nothing: before, a read gave twenty 0xFF bytes and status 0. A new
// clSerialInit on the card is refused as well.
TEST(ClSerialVanishedCard, PortAnswersNotAllowedNeverData) {
  use_scenario(std::string(CLSER_TEST_SCENARIOS) + "/power_loss.json");
  clser_dll d("ClSerVnx_emu.dll");
  ASSERT_NE(d.h, nullptr);
  void* port = nullptr;
  ASSERT_EQ(d.init(0, &port), 0);
  const ack alive = transact(d, port, read_mem(1, 0x0000, 4), 4);
  ASSERT_EQ(alive.result, 0);

  vcl_handle card = vcl_open_interface(0);
  ASSERT_NE(card, VCL_INVALID_HANDLE);
  std::vector<uint8_t> in(sizeof(PCIE_FLASH_REQ) + 0x200, 0x5A);
  const PCIE_FLASH_REQ req{0, 0x200};
  std::memcpy(in.data(), &req, sizeof req);
  uint32_t returned = 0;
  EXPECT_FALSE(
      vcl_device_io_control(card, IOCTL_PCIE_FIRMWARE_WRITE, in.data(), uint32_t(in.size()), nullptr, 0, &returned));
  EXPECT_EQ(vcl_get_last_error(), 433u);
  vcl_close(card);

  char buffer[20];
  std::memset(buffer, 0x11, sizeof buffer);
  uint32_t n = sizeof buffer;
  EXPECT_EQ(d.read(port, buffer, &n, 50), kNotAllowed);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buffer[0], 0x11) << "nothing was written into the buffer";
  std::vector<uint8_t> cmd = read_mem(1, 0x0000, 4);
  n = uint32_t(cmd.size());
  EXPECT_EQ(d.write(port, reinterpret_cast<char*>(cmd.data()), &n, 50), kNotAllowed);
  EXPECT_EQ(n, 0u);
  uint32_t avail = 77;
  EXPECT_EQ(d.avail(port, &avail), kNotAllowed);
  EXPECT_EQ(avail, 77u);
  EXPECT_EQ(d.set_baud(port, 1), kNotAllowed);
  EXPECT_EQ(d.flush(port), kNotAllowed);
  uint32_t set = 0;
  EXPECT_EQ(d.bauds(port, &set), kNotAllowed);
  void* other = nullptr;
  EXPECT_EQ(d.init(1, &other), kNotAllowed);
  EXPECT_EQ(other, nullptr);
  d.close(port);
  clser_test::emu_reset();
}

// The trace, asked for (ZT_CLSER_DEBUG=1); the library's GBK texts reach the captured output (a file,
// as a pipe) in UTF-8.
TEST_F(TwoCards, TraceLines) {
  _putenv_s("ZT_CLSER_DEBUG", "1");
  stdout_capture cap;
  uint32_t count = 0;
  dll->num_ports(&count);
  void* port = open(0);
  dll->set_baud(port, 1);
  dll->set_baud(port, 16);
  char bytes[3] = {0x01, 0x7f, char(0xab)};
  uint32_t n = 3;
  dll->write(port, bytes, &n, 1000);
  std::vector<char> big(300, char(0xcd));
  n = uint32_t(big.size());
  dll->write(port, big.data(), &n, 2000);
  char err[128];
  uint32_t size = sizeof err;
  dll->error_text(-10004, err, &size);
  dll->close(port);
  const std::string out = cap.finish();
  _putenv_s("ZT_CLSER_DEBUG", "");
  for (const char* line : {
           "[INFO]  ### \u52A0\u8F7D"
           "2\u5F20\u91C7\u96C6\u5361\n",
           "[INFO]  ### 0: ZJ2403A01\n",
           "[DEBUG]  ==clGetNumSerialPorts...\n",
           "[DEBUG] \t numSerialPorts:4\n",
           "[DEBUG] ==clSerialInit....,  serialIndex=0\n",
           "[DEBUG] \t clSetBaudRate: baudRate( CL_BAUDRATE_9600), res=0\n",
           "[DEBUG] \t clSetBaudRate: baudRate( 0x10), res=0\n",
           "[DEBUG] ==clSerialWrite, size=3, buf:\n[DEBUG] \t[S]: [DEBUG] 017fab\n[DEBUG] \t res = 0\n",
           "[DEBUG] \t errorCode(-10004), errorText(An operation\u2019s timeout",
           "[DEBUG] ===clSerialClose[DEBUG] clSerialClose...\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("### Link cards num"), std::string::npos) << "the English twin is not written";
  // A long buffer's hex is cut.
  const std::string cd64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "cd";
    return s;
  }();
  EXPECT_NE(out.find("[DEBUG] " + cd64 + "...\n"), std::string::npos);
}

TEST_F(TwoCards, ConcurrentFirstCallsBuildTheTablesOnce) {
  stdout_capture cap;
  std::vector<std::thread> threads;
  uint32_t counts[6] = {};
  for (auto& c : counts) threads.emplace_back([&] { dll->num_ports(&c); });
  for (auto& t : threads) t.join();
  const std::string out = cap.finish();
  for (uint32_t c : counts) EXPECT_EQ(c, 4u);
  size_t listed = 0;
  for (size_t at = out.find("### 1: ZJ2403B02"); at != std::string::npos; at = out.find("### 1: ZJ2403B02", at + 1))
    ++listed;
  EXPECT_EQ(listed, 1u) << "the cards are enumerated once";
}

class InfoBlock : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(InfoBlock, ManufacturerText) {
  use_scenario(std::string(CLSER_TEST_SCENARIOS) + "/info_" + GetParam().first + ".json");
  {
    clser_dll d("ClSerVnx_emu.dll");
    ASSERT_NE(d.h, nullptr);
    char name[64] = {};
    uint32_t size = sizeof name, version = 0;
    EXPECT_EQ(d.manufacturer(name, &size, &version), 0);
    EXPECT_STREQ(name, GetParam().second);
    EXPECT_EQ(d.name_of(0), "Vantix Juniper_ZJ2403C03_0") << "the card keeps its port";
  }
  clser_test::emu_reset();
}

INSTANTIATE_TEST_SUITE_P(Blocks, InfoBlock,
                         ::testing::Values(std::make_pair("valid", "Birchfield Vision"),
                                           std::make_pair("none", "Zentrova"),
                                           std::make_pair("bad_checksum", "Zentrova"),
                                           std::make_pair("bad_length", "Zentrova")),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace

namespace {

// Writes an information block into the emulated card's flash, then reads the
// manufacturer through a freshly loaded library.
std::string manufacturer_after_writing(uint32_t length, const char* vendor, bool seal) {
  use_scenario(std::string(CLSER_TEST_SCENARIOS) + "/info_valid.json");
  std::vector<uint8_t> in(8 + 216, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(in.data() + at, &v, 4); };
  put32(0, 0);    // offset in the information region
  put32(4, 216);  // bytes written
  uint8_t* block = in.data() + 8;
  put32(8 + 0, 0xFF000165u);
  put32(8 + 4, 0);
  put32(8 + 8, length);
  std::strcpy(reinterpret_cast<char*>(block + 12), vendor);
  if (seal) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < length / 4 - 2; ++i) {
      uint32_t w;
      std::memcpy(&w, block + 4 * i, 4);
      sum += w;
    }
    std::memcpy(block + 208, &sum, 8);
  }
  vcl_handle h = vcl_open_interface(0);
  EXPECT_NE(h, VCL_INVALID_HANDLE);
  uint32_t returned = 0;
  EXPECT_TRUE(vcl_device_io_control(h, IOCTL_PCIE_FLASH_WRITE, in.data(), uint32_t(in.size()), nullptr, 0, &returned));
  vcl_close(h);
  std::string result;
  {
    clser_dll d("ClSerVnx_emu.dll");
    char name[64] = {};
    uint32_t size = sizeof name, version = 0;
    EXPECT_EQ(d.manufacturer(name, &size, &version), 0);
    result = name;
  }
  clser_test::emu_reset();
  return result;
}

TEST(ClSerialInfoBlock, RewrittenBlockIsRead) {
  EXPECT_EQ(manufacturer_after_writing(216, "Rewritten Vendor", true), "Rewritten Vendor");
}

TEST(ClSerialInfoBlock, LengthFourFallsBack) {
  // A length of 4 gives a negative word count for the sum: the block is refused.
  EXPECT_EQ(manufacturer_after_writing(4, "Short Block", false), "Zentrova");
}

}  // namespace

namespace {

struct child_result {
  bool ended = false;
  DWORD code = 0;
  std::string output;
};

// Runs a program of the lane with its standard output and error in a file; waits for it to end
// (the limit only keeps a hang from holding the run).
child_result run_child(const std::string& command) {
  char dir[MAX_PATH], file[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "clp", 0, file);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  PROCESS_INFORMATION pi{};
  std::string cmd = command;
  child_result r;
  if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    r.ended = WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
    if (!r.ended) TerminateProcess(pi.hProcess, 1);
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  r.output = s.str();
  DeleteFileA(file);
  return r;
}

}  // namespace

// clser_probe loads the serial library, reads the camera's GenCP version over port 0 and unloads
// the library. The process has not loaded the emulated driver itself, so the unload is the last
// one; with CoaXPress cards in the scenario their models run threads of their own. The unload
// returns and the program ends with its status.
// A program that unloads the library with a port still open: the unload closes it, so the port
// opens again at once in the next load (before: -10006 until the process ended).
TEST(ClSerialUnload, OpenPortIsClosedAtFreeLibrary) {
  use_scenario(CLSER_TWO_CARDS);
  for (int round = 0; round < 2; ++round) {
    clser_dll d("ClSerVnx_emu.dll");
    ASSERT_NE(d.h, nullptr);
    void* left_open = nullptr;
    EXPECT_EQ(d.init(2, &left_open), 0) << "round " << round;
    void* other = nullptr;
    EXPECT_EQ(d.init(3, &other), 0) << "round " << round;
    d.close(other);
  }
  clser_test::emu_reset();
}

TEST(ClSerialUnload, ProbeEndsAfterFreeLibrary) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string probe = self;
  probe = probe.substr(0, probe.find_last_of("\\/"));
  probe = probe.substr(0, probe.find_last_of("\\/") + 1) + "bin\\clser_probe.exe";
  const char* original = std::getenv("PCIE_DMA_EMULATION");
  const std::string restore = original ? original : "";
  for (const std::string& scenario : {std::string(CLSER_DEFAULT_SCENARIO), std::string(CLSER_TWO_CARDS)}) {
    SCOPED_TRACE(scenario);
    _putenv_s("PCIE_DMA_EMULATION", scenario.c_str());
    const auto r = run_child("\"" + probe + "\" ClSerVnx_emu.dll --port 0");
    ASSERT_TRUE(r.ended) << "the probe did not end\n" << r.output;
    EXPECT_EQ(r.code, 0u) << r.output;
    EXPECT_NE(r.output.find("port 0: GenCP version 1.2 at "), std::string::npos) << r.output;
  }
  _putenv_s("PCIE_DMA_EMULATION", restore.c_str());
}
