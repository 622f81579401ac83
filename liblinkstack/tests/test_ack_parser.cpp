/*
 * Checks how acknowledge packets are parsed, how a remote read or write waits, retries and gives
 * up, and when the interrupt wrapper reports a hit. A scripted link window is hooked into the fake
 * card and answers the register accesses that fall inside it. The parser tests load words and call
 * one of two parsers: one pops a FIFO word by word, the other reads whole packets behind a status
 * register and releases them. The transaction tests set a responder that runs when a command is
 * sent and queues its replies on both paths.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "linkstack/cxp_driver.hpp"
#include "linkstack/cxp_interrupt.hpp"
#include "test_support.hpp"

namespace {

using words = std::vector<uint32_t>;
constexpr uint32_t FB = 0xFBFBFBFB, FD = 0xFDFDFDFD;
// Repeats one byte in all four lanes, the form used here for type, tag and code words: rep(3) is
// 0x03030303.
uint32_t rep(uint8_t b) { return b * 0x01010101u; }
// Reverses the byte order, so a record with swap set gives the host value back: be(4) is
// 0x04000000.
uint32_t be(uint32_t v) { return __builtin_bswap32(v); }

// A link window driven by a script: acknowledge words in its FIFO, packets on the status path,
// and an optional responder that answers each command sent.
struct scripted_link {
  struct packet {
    words w;  // without the start marker
    bool crc_error = false;
  };
  uint32_t link = 0;
  std::deque<uint32_t> fifo;
  std::deque<packet> packets;
  // Next word of the front packet to hand out. Register 113 and a release both set it back to 0.
  size_t pkt_pos = 0;
  uint32_t health = 0;
  // Values written to the release register, kept so a test can tell one release (0) from a flush
  // (1).
  std::vector<uint32_t> released;
  std::function<std::vector<words>(const words&)> responder;
  words tx;
  int commands = 0;

  // The hooks capture this object's address, so it must not be copied or moved while the card
  // holds them.
  scripted_link() {
    fake::reset();
    fake::card().read_hook = [this](uint32_t a, uint32_t& v) { return read(a, v); };
    fake::card().write_hook = [this](uint32_t a, uint32_t v) { return write(a, v); };
  }
  // The hooks must go with the object, since they hold a pointer to it and the card lives on.
  ~scripted_link() {
    fake::card().read_hook = nullptr;
    fake::card().write_hook = nullptr;
  }
  // The FIFO copy gets the start marker in front; the packet copy holds the words alone with a
  // clear CRC flag. The two copies are consumed independently.
  void push(const words& w) {  // one acknowledge, as both paths deliver it
    fifo.push_back(FB);
    fifo.insert(fifo.end(), w.begin(), w.end());
    packets.push_back({w, false});
  }
  // Answers reads inside this link's window of 0x100 registers and returns false outside it; for
  // link 0 that is 0x1000 to 0x10FF. A register in the window without a case reads as 0 and still
  // counts as handled.
  bool read(uint32_t a, uint32_t& v) {
    const uint32_t base = 0x1000 + link * 0x100;
    if (a < base || a >= base + 0x100) return false;
    switch (a - base) {
      case 16: v = static_cast<uint32_t>(fifo.size()); return true;
      case 17:
        // Reading pops the word, so it is seen once. An empty FIFO gives 0 and stays empty.
        v = fifo.empty() ? 0 : fifo.front();
        if (!fifo.empty()) fifo.pop_front();
        return true;
      case 33: v = health; return true;
      case 52: {
        // Takes the larger of the start markers left in the FIFO and the queued packets, so the
        // count is right whichever path a test filled. After one push and a drained FIFO it still
        // gives 1, until the packet copy is released.
        uint32_t n = 0;
        for (uint32_t w : fifo) n += w == FB;
        v = std::max<uint32_t>(n, static_cast<uint32_t>(packets.size()));
        return true;
      }
      case 112:
        // Bit 16 says a packet is waiting, bit 17 that its CRC failed, and the low bits give its
        // length in words: a good packet of six words reads 0x00010006.
        v = packets.empty() ? 0
                            : (1u << 16) | (packets.front().crc_error ? 1u << 17 : 0) |
                                  static_cast<uint32_t>(packets.front().w.size());
        return true;
      case 115:
        // Reads past the last word give 0 instead of running on into the next packet.
        v = !packets.empty() && pkt_pos < packets.front().w.size() ? packets.front().w[pkt_pos++] : 0;
        return true;
    }
    v = 0;
    return true;
  }
  // Acts on the registers that change state and reports other writes in the window as handled
  // without doing anything.
  bool write(uint32_t a, uint32_t v) {
    const uint32_t base = 0x1000 + link * 0x100;
    if (a < base || a >= base + 0x100) return false;
    switch (a - base) {
      case 18:
        // Only a non-zero value flushes, and the packet list is left alone.
        if (v) fifo.clear();
        break;
      // Starts a new command: the words written to register 24 after this are what the responder
      // receives.
      case 21: tx.clear(); break;
      case 24: tx.push_back(v); break;
      case 25:
        // Sending happens here. The replies are queued inside this write, so they are already
        // waiting when the library starts to look. Without a responder the command stays
        // unanswered.
        ++commands;
        if (responder)
          for (auto& p : responder(tx)) push(p);
        break;
      case 113: pkt_pos = 0; break;
      case 127:
        released.push_back(v);
        // A 1 drops the whole queue, any other value just the front packet. The read position is
        // reset either way, as it belonged to the packet that went.
        if (v == 1)
          packets.clear();
        else if (!packets.empty())
          packets.pop_front();
        pkt_pos = 0;
        break;
    }
    return true;
  }
};

// The record starts zeroed, so a 0 in data[0] after a call shows that nothing was stored.
_cxp_reg_rd_info make_rd(uint8_t swap = 1, uint32_t mode = 0) {
  _cxp_reg_rd_info rd{};
  rd.dev = fake::handle();
  rd.swap = swap;
  rd.reply_mode = mode;
  return rd;
}

// One row: the raw FIFO words and what the parser must report. The fields after result are
// compared only when result is 1, so in failing rows they are fillers.
struct fifo_case {
  const char* name;
  words stream;
  int result;
  uint8_t code;
  uint32_t size;
  uint32_t data0;
  bool crc_failed;
  uint8_t tagged;
};

class WordFifoParser : public ::testing::TestWithParam<fifo_case> {};

TEST_P(WordFifoParser, Parses) {
  const fifo_case& c = GetParam();
  scripted_link s;
  // Loaded directly and not through push, because a row carries its own start markers and may hold
  // garbage or a broken packet.
  s.fifo.assign(c.stream.begin(), c.stream.end());
  auto rd = make_rd();
  EXPECT_EQ(cxp_ctrl_pkt_acknowledge(&rd), c.result);
  if (c.result == 1) {
    EXPECT_EQ(rd.ack_code, c.code);
    EXPECT_EQ(rd.size, c.size);
    if (c.size) {
      EXPECT_EQ(rd.data[0], c.data0);
    }
    EXPECT_EQ(rd.crc_status != 0, c.crc_failed);
    EXPECT_EQ(rd.tagged, c.tagged);
  }
}

// A packet is the start marker, type, a tag for type 6, the code, then for data replies size,
// payload and CRC word, and the end marker. A CRC word of 0x55 is reported in crc_status while the
// packet still counts as parsed. The rows with a bad packet first show the search going on to the
// next start marker. The truncated row announces 8 bytes but holds one payload word, so it gives
// 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WordFifoParser,
    ::testing::Values(
        fifo_case{"read", {FB, rep(3), rep(0), be(4), be(0x12345678), 0, FD}, 1, 0, 4, 0x12345678, false, 0},
        fifo_case{"tagged", {FB, rep(6), rep(0x2A), rep(0), be(4), be(7), 0, FD}, 1, 0, 4, 7, false, 1},
        fifo_case{"crc_error", {FB, rep(3), rep(0), be(4), be(7), 0x55, FD}, 1, 0, 4, 7, true, 0},
        fifo_case{"wait", {FB, rep(3), rep(4), be(4), be(300), 0, FD}, 1, 4, 4, 300, false, 0},
        fifo_case{"write_ok", {FB, rep(3), rep(1), FD}, 1, 1, 0, 0, false, 0},
        fifo_case{"error_code", {FB, rep(3), rep(0x42), FD}, 1, 0x42, 0, 0, false, 0},
        fifo_case{"zero_size", {FB, rep(3), rep(0), be(0), 0, FD}, 1, 0, 0, 0, false, 0},
        fifo_case{"garbage_first", {1, 2, 3, FB, rep(3), rep(0), be(4), be(9), 0, FD}, 1, 0, 4, 9, false, 0},
        fifo_case{"bad_type_then_good", {FB, rep(7), FB, rep(3), rep(0), be(4), be(5), 0, FD}, 1, 0, 4, 5, false, 0},
        fifo_case{"bad_end_then_good",
                  {FB, rep(3), rep(1), 0x1234, FB, rep(3), rep(0), be(4), be(6), 0, FD},
                  1,
                  0,
                  4,
                  6,
                  false,
                  0},
        fifo_case{"truncated", {FB, rep(3), rep(0), be(8), be(1)}, 0, 0, 0, 0, false, 0},
        fifo_case{"empty", {}, 0, 0, 0, 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The size word announces 4096 bytes and 1024 words follow. The guard array sits behind the record
// in the same struct, so a parser that stored them all would change it.
TEST(WordFifoParser, AnnouncedSizeAboveTheRecordIsRefusedAndNothingIsStoredPastIt) {
  scripted_link s;
  struct {
    _cxp_reg_rd_info rd;
    uint32_t canary[64];
  } guarded{};
  guarded.rd = make_rd();
  for (auto& c : guarded.canary) c = 0xC0FFEE00;
  words stream = {FB, rep(3), rep(0), be(4096)};
  for (int i = 0; i < 1024; ++i) stream.push_back(0xAAAAAAAA);
  stream.push_back(0);
  stream.push_back(FD);
  s.fifo.assign(stream.begin(), stream.end());
  EXPECT_EQ(cxp_ctrl_pkt_acknowledge(&guarded.rd), 0);
  for (auto c : guarded.canary) ASSERT_EQ(c, 0xC0FFEE00u);
  EXPECT_EQ(guarded.rd.data[0], 0u) << "nothing of a refused packet is stored";
  // The next good packet still parses.
  s.push({rep(3), rep(0), be(4), be(11), 0, FD});
  EXPECT_EQ(cxp_ctrl_pkt_acknowledge(&guarded.rd), 1);
  EXPECT_EQ(guarded.rd.data[0], 11u);
}

// With swap at 0 the word is stored as it left the FIFO; with the default of 1 it would come out
// as 0x61626364.
TEST(WordFifoParser, UnswappedRecordKeepsWireOrder) {
  scripted_link s;
  s.fifo = {FB, rep(3), rep(0), be(4), 0x64636261, 0, FD};
  auto rd = make_rd(0);
  ASSERT_EQ(cxp_ctrl_pkt_acknowledge(&rd), 1);
  EXPECT_EQ(rd.data[0], 0x64636261u);
}

// One row for the packet path. present decides whether a packet is queued at all, and crc_bit sets
// status bit 17.
struct status_case {
  const char* name;
  bool present;
  bool crc_bit;
  words packet;
  int result;
  uint8_t code;
  bool crc_failed;
};

class PacketStatusParser : public ::testing::TestWithParam<status_case> {};

TEST_P(PacketStatusParser, Parses) {
  const status_case& c = GetParam();
  scripted_link s;
  if (c.present) s.packets.push_back({c.packet, c.crc_bit});
  auto rd = make_rd(1, CXP_REPLY_MODE_PACKET_STATUS);
  EXPECT_EQ(cxp_ctrl_pkt_acknowledge_plus(&rd), c.result);
  if (c.result == 1) {
    EXPECT_EQ(rd.ack_code, c.code);
    EXPECT_EQ(rd.crc_status != 0, c.crc_failed);
  }
  // A packet that was looked at is always released; none is touched when nothing is waiting.
  EXPECT_EQ(s.released, c.present ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
}

// The crc_word_ignored row carries a 9 where the FIFO parser would report a CRC failure; here it
// must pass, because this path takes its verdict from the status bit. The malformed rows give 0
// and still expect one release, so a broken packet cannot block the queue.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketStatusParser,
    ::testing::Values(status_case{"read", true, false, {rep(3), rep(0), be(4), be(1), 0, FD}, 1, 0, false},
                      status_case{"crc_bit", true, true, {rep(3), rep(0), be(4), be(1), 0, FD}, 1, 0, true},
                      status_case{"crc_word_ignored", true, false, {rep(3), rep(0), be(4), be(1), 9, FD}, 1, 0, false},
                      status_case{"tagged_error", true, false, {rep(6), rep(1), rep(0x41), FD}, 1, 0x41, false},
                      status_case{"bad_type", true, false, {rep(9), rep(0), FD}, 0, 0, false},
                      status_case{"bad_end", true, false, {rep(3), rep(1), 0x77}, 0, 0, false},
                      status_case{"truncated", true, false, {rep(3), rep(0), be(8), be(1)}, 0, 0, false},
                      status_case{"nothing", false, false, {}, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reply wait and retries over a scripted camera ----

struct transaction : ::testing::Test {
  // Constructing the link resets the card and installs the hooks, before SetUp fills in the
  // records.
  scripted_link link;
  _cxp_ctrl_pkt_cmd cmd{};
  _cxp_reg_rd_info rd{};
  // Not initialised by these tests, so the transactions have to manage without an interrupt.
  cxp_interrupt intr;
  void SetUp() override {
    cmd.dev = fake::handle();
    cmd.swap = 1;
    cmd.address = 0x6000;
    cmd.size = 4;
    rd = make_rd();
  }
};

// A read needs code 0, so the write code 1 does not complete it. Three commands go out, each logs
// a failure, and the result is -1.
TEST_F(transaction, ReadAnsweredByWriteCodeTimesOut) {
  link.responder = [](const words&) { return std::vector<words>{{rep(3), rep(1), FD}}; };
  test::log_capture log;
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), -1);
  EXPECT_EQ(link.commands, 3);
  EXPECT_EQ(log.count("Read cmd failed!"), 3u);
}

// Code 0x40 is final: one command, then -2. Code 0x41 in the next test uses up all three attempts.
TEST_F(transaction, InvalidAddressEndsAfterOneAttempt) {
  link.responder = [](const words&) { return std::vector<words>{{rep(3), rep(0x40), FD}}; };
  test::log_capture log;
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), -2);
  EXPECT_EQ(link.commands, 1);
  EXPECT_TRUE(log.has("Cmd Ack error is 40"));
}

TEST_F(transaction, OtherErrorCodesAreRetried) {
  link.responder = [](const words&) { return std::vector<words>{{rep(3), rep(0x41), FD}}; };
  EXPECT_EQ(remote_device_write(&cmd, &rd, intr), -1);
  EXPECT_EQ(link.commands, 3);
}

// The first two replies carry CRC word 1 and the third 0, so the third attempt delivers 0xABCD;
// the log numbers attempts from 0. When all replies are bad the result is -3, distinct from the -1
// of other failed attempts.
TEST_F(transaction, CrcFailuresAreRetriedThenReported) {
  int n = 0;
  link.responder = [&](const words&) {
    ++n;
    return std::vector<words>{{rep(3), rep(0), be(4), be(0xABCD), n < 3 ? 1u : 0u, FD}};
  };
  test::log_capture log;
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), 0);
  EXPECT_EQ(rd.data[0], 0xABCDu);
  EXPECT_TRUE(log.has("Read cmd CRC check failed 0 !"));
  EXPECT_TRUE(log.has("Read cmd CRC check failed 1 !"));

  link.responder = [&](const words&) { return std::vector<words>{{rep(3), rep(0), be(4), be(1), 1u, FD}}; };
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), -3);
}

// The reply is well formed but announces 8 bytes for a command of 4, so it must not be accepted.
TEST_F(transaction, AcknowledgeLargerThanTheReadIsRefused) {
  link.responder = [](const words&) { return std::vector<words>{{rep(3), rep(0), be(8), be(1), be(2), 0, FD}}; };
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), -1);
}

// Both replies are queued at once. The first has tag 3 and the command tag 7, so 111 is passed
// over and 222 returned.
TEST_F(transaction, TaggedAnswerWithAnotherTagIsSkipped) {
  cmd.tagged = 1;
  cmd.tag = 7;
  link.responder = [](const words& tx) {
    (void)tx;
    return std::vector<words>{{rep(6), rep(3), rep(0), be(4), be(111), 0, FD},
                              {rep(6), rep(7), rep(0), be(4), be(222), 0, FD}};
  };
  ASSERT_EQ(remote_device_read(&cmd, &rd, intr), 0);
  EXPECT_EQ(rd.data[0], 222u);
}

TEST_F(transaction, WaitAcknowledgeExtendsTheBudget) {
  // The final answer shows up only after 300 ms, beyond the 200-cycle budget without the wait.
  auto start = std::chrono::steady_clock::now();
  // Lets the late reply go out once, although the hook runs on every register read.
  bool sent_final = false;
  link.responder = [&](const words&) {
    start = std::chrono::steady_clock::now();
    return std::vector<words>{{rep(3), rep(4), be(4), be(300), 0, FD}};
  };
  // Replaces the script's own hook with one that checks the clock first and then passes the read
  // on, so the late reply appears while the library is polling.
  fake::card().read_hook = [&](uint32_t a, uint32_t& v) {
    if (!sent_final && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300)) {
      sent_final = true;
      link.push({rep(3), rep(0), be(4), be(42), 0, FD});
    }
    return link.read(a, v);
  };
  test::log_capture log;
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), 0);
  EXPECT_EQ(rd.data[0], 42u);
  // A single command shows that the answer came within the extended wait and not after a retry.
  EXPECT_EQ(link.commands, 1);
  EXPECT_TRUE(log.has("Acknowledgment message wait: 300 ms"));
}

// With 1001 in register 33 and no interrupt running, the read returns -4 before any command is
// sent.
TEST_F(transaction, UnusableLinkWithoutInterruptFailsAtOnce) {
  link.health = 1001;
  EXPECT_EQ(remote_device_read(&cmd, &rd, intr), -4);
  EXPECT_EQ(link.commands, 0);
}

// Closing before init is harmless, and a refused enable leaves the object uninitialised so that
// init can be tried again. After the last close the card must have no interrupt enabled.
TEST(Interrupt, EnableFailureAndClose) {
  fake::reset();
  cxp_interrupt intr;
  EXPECT_EQ(intr.close(), 0);
  fake::card().extint_result = -1;
  EXPECT_EQ(intr.init(fake::handle(), 8), -1);
  EXPECT_FALSE(intr.initialized());
  fake::card().extint_result = 0;
  EXPECT_EQ(intr.init(fake::handle(), 8), 0);
  EXPECT_TRUE(intr.initialized());
  EXPECT_EQ(intr.get_intr_idx(), 8u);
  EXPECT_EQ(intr.init(fake::handle(), 4), -1) << "a running interrupt is not enabled twice";
  EXPECT_EQ(intr.close(), 0);
  EXPECT_TRUE(fake::card().enabled_ints.empty());
}

}  // namespace

namespace {

// Only a positive answer of the driver's wait counts as a fired interrupt:
// 0 is its time-out, negative values a cancel or an error.
TEST(Interrupt, OnlyAPositiveAnswerIsFired) {
  fake::reset();
  cxp_interrupt intr;
  ASSERT_EQ(intr.init(fake::handle(), 0), 0);
  // The 3 shows that any value above zero counts and not just 1; the -110 does the same for
  // negative values other than -1.
  const std::pair<int, bool> cases[] = {{1, true}, {3, true}, {0, false}, {-1, false}, {-110, false}};
  for (auto [answer, fired] : cases) {
    fake::card().wait_answer = answer;
    EXPECT_EQ(intr.wait(5), fired) << answer;
  }
  // Removes the scripted answer first, so it cannot decide the check on the closed interrupt.
  fake::card().wait_answer.reset();
  intr.close();
  EXPECT_FALSE(intr.wait(5)) << "a closed interrupt never fires";
}

}  // namespace
