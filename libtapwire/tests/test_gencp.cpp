// GenCP transactions, the acknowledge filter and the camera facts, against a
// scripted camera on the fake UART.
#include <gtest/gtest.h>

#include <numeric>

#include "scripted_camera.hpp"
#include "tapwire/cl_gencp.hpp"

// Runs whole GenCP transactions against a camera scripted on the fake UART and compares the return
// codes, the commands the camera received and the context's request id. SetUp fills in card, link,
// rate and capability before it opens the port, since most tests never read the camera facts. A
// test loads the camera's memory, tells it how to misbehave and then sends through the read and
// write helpers. Request ids start at 0 in each test, so exact ids can be expected.
class Gencp : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    cam = std::make_unique<fake::scripted_camera>(0);
    ctx.card = fake::handle();
    ctx.link = 0;
    ctx.baud_mask = 16;
    ctx.capability = GENCP_CAP_WRITTEN_LENGTH;
    ASSERT_EQ(cl_create_port(&ctx), 0);
  }
  void TearDown() override { cl_destory_port(&ctx); }

  // n is a copy, so a count stored in it by the library is lost and tests judge by status and
  // data. attempts counts all sends, not just resends: 1 means that nothing is repeated.
  int read(std::uint64_t addr, void* out, std::uint64_t n, int attempts = 3) {
    return cl_remote_port_read(&ctx, addr, out, &n, attempts);
  }
  int write(std::uint64_t addr, const void* in, std::uint64_t n, int attempts = 3) {
    return cl_remote_port_write(&ctx, addr, in, &n, attempts);
  }

  std::unique_ptr<fake::scripted_camera> cam;
  cl_gencp_ctx ctx;
};

TEST_F(Gencp, VersionRead) {
  cam->put32(0, 0x00010002);
  std::uint8_t v[4];
  ASSERT_EQ(read(0, v, 4, 1), 0);
  EXPECT_EQ((v[0] << 8 | v[1]), 1);
  EXPECT_EQ((v[2] << 8 | v[3]), 2);
  EXPECT_EQ(ctx.req_id, 1);
  ASSERT_EQ(cam->received.size(), 1u);
  EXPECT_EQ(cam->received[0].flags, 0x4001);
  EXPECT_EQ(cam->received[0].req_id, 0);
  EXPECT_EQ(cam->checksum_errors, 0u);
}

TEST_F(Gencp, OddLengthWriteCarriesAValidChecksum) {
  // The checksum is built from 16-bit words, so three data bytes leave half a word at the end that
  // both sides have to treat alike.
  const std::uint8_t data[3] = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(write(0x2000, data, 3), 0);
  EXPECT_EQ(cam->checksum_errors, 0u);
  ASSERT_EQ(cam->received.size(), 1u);  // accepted at once, no resend
  EXPECT_EQ(cam->mem[0x2002], 0xEF);
}

TEST_F(Gencp, StrayBytesBeforeTheAcknowledge) {
  cam->put32(0, 0x00010002);
  std::uint8_t v[4];
  // Two stray bytes: the read acknowledge's own id and length also form the pair
  // 0x01 0x00 inside the first 16 bytes; the real start must still win.
  cam->stray.push_back({0xAA, 0x55});
  ASSERT_EQ(read(0, v, 4, 1), 0);
  EXPECT_EQ(v[3], 2);
  // Several pairs: a stray pair first, then the acknowledge.
  cam->stray.push_back({0x33, 0x01, 0x00, 0x44});
  // The false pair sits at offset 1 and the acknowledge starts at offset 4. Settling for the first
  // pair would lose this read, which has no second attempt.
  ASSERT_EQ(read(0, v, 4, 1), 0);
  EXPECT_EQ(v[3], 2);
  // Twenty bytes of noise without any pair: found by sliding byte by byte.
  cam->stray.push_back(std::vector<std::uint8_t>(20, 0x7E));
  ASSERT_EQ(read(0, v, 4, 1), 0);
  EXPECT_EQ(v[3], 2);
  // A stray 0x01 as the 16th byte whose 0x00 follows.
  std::vector<std::uint8_t> s(15, 0x7E);
  s.push_back(0x7E);
  cam->stray.push_back(s);
  ASSERT_EQ(read(0, v, 4, 1), 0);
  EXPECT_EQ(cam->received.size(), 4u);
}

TEST_F(Gencp, NoiseOnlyIsRetriedThenTimesOut) {
  cam->drop = 3;
  std::uint8_t v[4];
  EXPECT_EQ(read(0, v, 4, 3), GENCP_STATUS_MSG_TIMEOUT);
  ASSERT_EQ(cam->received.size(), 3u);
  EXPECT_EQ(cam->received[0].flags, 0x4001);
  // 0xC001 is 0x4001 with the resend bit 0x8000 added. The id stays the same, so the camera can
  // tell a repeat from a new command, and ctx.req_id moves on by one for all three sends together.
  EXPECT_EQ(cam->received[1].flags, 0xC001);
  EXPECT_EQ(cam->received[2].flags, 0xC001);
  EXPECT_EQ(cam->received[2].req_id, cam->received[0].req_id);
  EXPECT_EQ(ctx.req_id, 1);
  // A resend that gets through.
  cam->drop = 1;
  cam->put32(0, 7);
  EXPECT_EQ(read(0, v, 4, 3), 0);
  EXPECT_EQ(v[3], 7);
  // A result of 0 after zero attempts does not mean that data arrived. The five commands are the
  // three unanswered ones, then one dropped and one answered.
  EXPECT_EQ(read(0, v, 4, 0), 0);  // no attempts: nothing sent
  EXPECT_EQ(cam->received.size(), 5u);
}

TEST_F(Gencp, WriteWithoutAcknowledgeIsSentThreeTimes) {
  cam->drop = 3;
  const std::uint8_t d[4] = {1, 2, 3, 4};
  EXPECT_EQ(write(0x100, d, 4, 3), GENCP_STATUS_MSG_TIMEOUT);
  ASSERT_EQ(cam->received.size(), 3u);
  EXPECT_EQ(cam->received[1].flags, 0xC001);
  EXPECT_EQ(cam->received[2].flags, 0xC001);
  EXPECT_EQ(ctx.req_id, 1);
}

TEST_F(Gencp, CameraStatusAndWrongAcknowledges) {
  std::uint8_t v[4];
  // Three attempts are allowed, yet the single queued status is the result: a refusal by the
  // camera is an answer and is not resent.
  cam->status.push_back(0x8003);
  EXPECT_EQ(read(0, v, 4), 0x8003);
  cam->req_id_offset = 1;
  EXPECT_EQ(read(0, v, 4, 1), GENCP_ERR_REQ_ID);
  cam->req_id_offset = 0;
  cam->ack_id = [](std::size_t) { return std::uint16_t(GENCP_WRITEMEM_ACK); };
  EXPECT_EQ(read(0, v, 4, 1), GENCP_ERR_WRONG_ACK);
  cam->ack_id = [](std::size_t) { return std::uint16_t(0x0999); };
  EXPECT_EQ(read(0, v, 4, 1), GENCP_ERR_WRONG_ACK);
}

TEST_F(Gencp, PendingAcknowledgeThenTheAnswer) {
  cam->put32(0x10, 0xCAFEF00D);
  // A pending acknowledge has to prolong the wait within the same attempt. With one attempt,
  // taking it for the answer or for a failure would end the read without the data.
  cam->pending_ms = 5000;
  std::uint8_t v[4];
  ASSERT_EQ(read(0x10, v, 4, 1), 0);
  EXPECT_EQ(v[0], 0xCA);
  EXPECT_EQ(v[3], 0x0D);
}

TEST_F(Gencp, PendingAcknowledgeWithoutAnswerEndsTheRead) {
  cam->pending_ms = 10;  // short allowance keeps the test quick
  cam->pending_then_silence = true;
  std::uint8_t v[4];
  // Silence after a pending acknowledge gives -1, not the GENCP_STATUS_MSG_TIMEOUT of a command
  // that got no reply at all.
  EXPECT_EQ(read(0x10, v, 4, 1), -1);
}

TEST_F(Gencp, ChunkedWriteAndRead) {
  std::vector<std::uint8_t> big(1024);
  std::iota(big.begin(), big.end(), 0);
  ASSERT_EQ(write(0x10000, big.data(), big.size()), 0);
  // 1024 is an exact multiple of the 512-byte chunk, so the write ends with an empty third command
  // at 0x10400. By default the chunks of one write share a request id, and ctx.req_id advances
  // once.
  ASSERT_EQ(cam->received.size(), 3u);
  EXPECT_EQ(cam->received[0].address, 0x10000u);
  EXPECT_EQ(cam->received[1].address, 0x10200u);
  EXPECT_EQ(cam->received[2].address, 0x10400u);
  EXPECT_EQ(cam->received[0].length, 512u);
  EXPECT_EQ(cam->received[2].length, 0u);
  EXPECT_EQ(cam->received[1].req_id, cam->received[0].req_id);
  EXPECT_EQ(ctx.req_id, 1);

  cam->received.clear();
  std::vector<std::uint8_t> back(600);
  ASSERT_EQ(read(0x10000, back.data(), back.size()), 0);
  // Reads take a new id for each chunk: 600 bytes go as 512 and 88 with ids 1 and 2, which leaves
  // 3 as the next.
  ASSERT_EQ(cam->received.size(), 2u);
  EXPECT_EQ(cam->received[0].length, 512u);
  EXPECT_EQ(cam->received[1].length, 88u);
  EXPECT_EQ(cam->received[1].address, 0x10200u);
  EXPECT_EQ(cam->received[1].req_id, cam->received[0].req_id + 1);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), big.begin()));
  EXPECT_EQ(ctx.req_id, 3);
}

TEST_F(Gencp, ChunkedReadReportsAFailedMiddleChunk) {
  std::vector<std::uint8_t> back(1500);
  cam->ack_id = [](std::size_t i) { return std::uint16_t(i == 1 ? GENCP_WRITEMEM_ACK : GENCP_READMEM_ACK); };
  // The chunks are 512, 512 and 476 bytes. The second one's error becomes the result although the
  // third is still read, so a failed read can leave data in the buffer.
  EXPECT_EQ(read(0, back.data(), back.size()), GENCP_ERR_WRONG_ACK);
  EXPECT_EQ(cam->received.size(), 3u);  // the remaining commands still go out
  // A chunk whose acknowledge never comes, after its resends, ends the read
  // with the time-out status.
  cam->ack_id = nullptr;
  cam->received.clear();
  cam->drop = 3;
  // Silence ends the read at once: the three commands are the three attempts at the first chunk,
  // and the other two chunks are not requested.
  EXPECT_EQ(read(0, back.data(), back.size()), GENCP_STATUS_MSG_TIMEOUT);
  EXPECT_EQ(cam->received.size(), 3u);
}

// One lost acknowledge during a description download: the command is resent
// with the same request id and the resend flag, and the read completes.
TEST_F(Gencp, ChunkedReadResendsALostAcknowledge) {
  std::vector<std::uint8_t> text(1500);
  std::iota(text.begin(), text.end(), std::uint8_t{0});
  cam->put_bytes(0x1000, text);
  cam->drop = 1;
  std::vector<std::uint8_t> back(text.size());
  ASSERT_EQ(read(0x1000, back.data(), back.size()), 0);
  EXPECT_EQ(back, text);
  ASSERT_EQ(cam->received.size(), 4u);  // three commands, the first sent twice
  EXPECT_EQ(cam->received[0].flags, 0x4001);
  EXPECT_EQ(cam->received[1].flags, 0xC001);
  EXPECT_EQ(cam->received[1].req_id, cam->received[0].req_id);
  EXPECT_EQ(cam->received[1].address, cam->received[0].address);
  EXPECT_EQ(cam->received[2].flags, 0x4001);
  EXPECT_NE(cam->received[2].req_id, cam->received[0].req_id);
}

TEST_F(Gencp, ChunkedWriteLengths) {
  std::vector<std::uint8_t> big(1100, 0x5A);
  // A camera without the written-length field: acknowledged commands count in full.
  cam->written_length = false;
  ctx.capability = 0;
  EXPECT_EQ(write(0x400, big.data(), big.size()), 0);
  // A camera that reports a short write.
  cam->written_length = true;
  ctx.capability = GENCP_CAP_WRITTEN_LENGTH;
  cam->ack_id = nullptr;
  // These are 136 full chunks and one of 368 bytes. A total kept in 16 bits would wrap at 65536
  // and no longer match the requested length.
  std::vector<std::uint8_t> big2(70000, 1);  // beyond a 16-bit running total
  EXPECT_EQ(write(0x400, big2.data(), big2.size()), 0);
  cam->status = {0, 0x8006};
  EXPECT_EQ(write(0x400, big.data(), big.size()), 0x8006);
}

TEST_F(Gencp, CameraFactsAndBauds) {
  cam->put32(0, 0x00010000);
  cam->put_bytes(4, {'Z', 'e', 'n'});
  cam->put_bytes(0x44, {'C', 'L', '1'});
  cam->put64(0x1C4, GENCP_CAP_WRITTEN_LENGTH | 0x600);
  cam->put32(0x1CC, 500);
  cam->put64(0x1D8, 0x8000);
  cam->put32(0x8000, 0x1F);
  ASSERT_EQ(cl_init_port_info(&ctx, false), 0);
  EXPECT_STREQ(ctx.manufacturer, "Zen");
  EXPECT_STREQ(ctx.model, "CL1");
  EXPECT_EQ(ctx.response_time, 300u);
  EXPECT_EQ(ctx.capability, GENCP_CAP_WRITTEN_LENGTH | 0x600);
  EXPECT_EQ(ctx.baud_reg_addr, 0x8004u);
  EXPECT_DOUBLE_EQ(ctx.byte_time, 1.0);

  struct c {
    std::uint32_t supported, best;
  } cases[] = {{0x1F, 16}, {1, 1}, {0, 0}, {0xFF, 128}, {0x160, 64}};
  // The best rate is the highest supported bit up to 128. 0x160 is 0x100 + 0x40 + 0x20; 0x100 is
  // passed over, which leaves 64. Starting best at 99 proves that an empty mask stores 0.
  for (const auto& t : cases) {
    cam->put32(0x8000, t.supported);
    std::uint32_t best = 99;
    std::uint64_t sbrm = 0;
    ASSERT_EQ(cl_get_support_bauds(&ctx, &best, &sbrm), 0);
    EXPECT_EQ(best, t.best) << t.supported;
    EXPECT_EQ(sbrm, 0x8000u);
  }
}

TEST_F(Gencp, GenApiLocation) {
  cam->put64(0x1D0, 0x9000);
  cam->put64(0x9000, 0);
  // The sevens show that an empty table still clears the address and size. The call returns 0 in
  // that case too, so a caller has to look at the size before it downloads.
  xml_location loc{7, 7, 7};
  ASSERT_EQ(cl_get_genapi_url(&ctx, &loc), 0);
  EXPECT_EQ(loc.address, 0u);
  EXPECT_EQ(loc.size, 0u);
  cam->put64(0x9000, 1);
  cam->put32(0x9008, 0x00010203);
  cam->put32(0x900C, 1u << 10);  // zip
  cam->put64(0x9010, 0x100000);
  cam->put64(0x9018, 12345);
  ASSERT_EQ(cl_get_genapi_url(&ctx, &loc), 0);
  EXPECT_EQ(loc.file_type, 1);
  EXPECT_EQ(loc.address, 0x100000u);
  EXPECT_EQ(loc.size, 12345u);
  // The size is also accepted in the upper half of the 64-bit word, where taking it literally
  // would ask for an absurd length.
  cam->put64(0x9018, 12345ull << 32);
  ASSERT_EQ(cl_get_genapi_url(&ctx, &loc), 0);
  EXPECT_EQ(loc.size, 12345u);
  EXPECT_EQ(cl_get_genapi_url(&ctx, nullptr), -1);
}

TEST_F(Gencp, PortLife) {
  EXPECT_EQ(cl_create_port(&ctx), GENCP_ERR_PORT_OPEN);
  std::uint32_t n = 9;
  fake::current().uart[0].rx = {1, 2};
  EXPECT_EQ(cl_port_rx_count(&ctx, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(cl_port_flush(&ctx), 0);
  EXPECT_TRUE(fake::current().uart[0].rx.empty());
  const std::uint8_t out[3] = {9, 8, 7};
  std::uint32_t len = 3;
  EXPECT_EQ(cl_port_write(&ctx, out, &len, 10), 0);
  EXPECT_EQ(len, 3u);
  std::uint8_t in[4];
  len = 4;
  EXPECT_EQ(cl_port_read(&ctx, in, &len, 0), GENCP_ERR_SHORT_TRANSFER);
  EXPECT_EQ(len, 0u);
  ctx.req_id = 5;
  EXPECT_EQ(cl_destory_port(&ctx), 0);
  EXPECT_EQ(ctx.req_id, 0);
  EXPECT_EQ(ctx.uart.card, nullptr);
  // A closed port is reported differently by each call: GENCP_ERR_PORT_OPEN for a second close,
  // GENCP_ERR_NO_PORT for the byte count and -1 for a memory read.
  EXPECT_EQ(cl_destory_port(&ctx), GENCP_ERR_PORT_OPEN);
  EXPECT_EQ(cl_port_rx_count(&ctx, &n), GENCP_ERR_NO_PORT);
  std::uint8_t v[4];
  EXPECT_EQ(read(0, v, 4), -1);
  // A refused claim leaves the port closed.
  fake::current().rtdev_ok = false;
  EXPECT_EQ(cl_create_port(&ctx), -5);
  EXPECT_EQ(ctx.uart.card, nullptr);
  fake::current().rtdev_ok = true;
}

TEST_F(Gencp, ProbeOrder) {
  // Neither call takes a context, so the order is shared by all ports in the process. The test
  // relies on the default order at its start and restores it at its end.
  std::uint32_t order[8];
  cl_baud_probe_order(order);
  EXPECT_EQ(std::vector<std::uint32_t>(order, order + 8), (std::vector<std::uint32_t>{1, 128, 16, 64, 32, 8, 4, 2}));
  cl_promote_baud(64);
  cl_baud_probe_order(order);
  EXPECT_EQ(order[0], 64u);
  // Promotion swaps two entries: 64 at index 3 changes places with 1 at index 0. Shifting the
  // entries along would put 16 here. Promoting 1 at the end swaps them back.
  EXPECT_EQ(order[3], 1u);
  cl_promote_baud(64);  // already first
  cl_promote_baud(3);   // not in the table
  cl_baud_probe_order(order);
  EXPECT_EQ(order[0], 64u);
  cl_promote_baud(1);
  cl_baud_probe_order(order);
  EXPECT_EQ(order[0], 1u);
  EXPECT_EQ(order[3], 64u);
}

#include <ztlog/log.hpp>

#include "tapwire/cl_log.hpp"

TEST_F(Gencp, LogsThroughTheProducersLogger) {
  auto sink = ztlog::memory_sink(0, "tapwire_test_sink");
  ztlog::logger* log = ztlog::create_or_get_logger("tapwire_test", {sink});
  ztlog::start_backend();
  tapwire_set_logger(log);
  cam->status.push_back(0x8003);
  std::uint8_t v[4];
  EXPECT_EQ(read(0x44, v, 4), 0x8003);
  // The library lets go of the logger first, then the flush brings the recorded lines to the sink;
  // looking at the sink earlier could miss the message.
  tapwire_set_logger(nullptr);
  ztlog::flush();
  bool found = false;
  for (const auto& l : sink->lines())
    found = found || l.find("CCD Error: req_id_now(0), status(0x8003), cmd_id(Read ack), scd_len(0), req_id(0)") !=
                         std::string::npos;
  EXPECT_TRUE(found);
  // Without a logger nothing is recorded.
  const std::size_t before = sink->lines().size();
  cam->status.push_back(0x8003);
  EXPECT_EQ(read(0x44, v, 4), 0x8003);
  ztlog::flush();
  EXPECT_EQ(sink->lines().size(), before);
  ztlog::remove_logger(log);
}

// Options a producer may choose; the defaults are covered above.
TEST_F(Gencp, OptionRequestIdPerWriteChunk) {
  ctx.options.request_id_per_write_chunk = true;
  std::vector<std::uint8_t> big(1024, 7);
  ASSERT_EQ(write(0x10000, big.data(), big.size()), 0);
  // The empty closing command takes an id as well, so 1024 bytes use up 0, 1 and 2.
  ASSERT_EQ(cam->received.size(), 3u);
  EXPECT_EQ(cam->received[0].req_id, 0);
  EXPECT_EQ(cam->received[1].req_id, 1);
  EXPECT_EQ(cam->received[2].req_id, 2);
  EXPECT_EQ(ctx.req_id, 3);
  // A single write still takes one id.
  std::uint8_t four[4] = {1, 2, 3, 4};
  ASSERT_EQ(write(0x10000, four, 4), 0);
  EXPECT_EQ(ctx.req_id, 4);
}

TEST_F(Gencp, OptionCapabilityAsReceived) {
  ctx.options.capability_as_received = true;
  cam->put32(0, 0x00010002);
  cam->put64(0x1C4, 0x0102030405060708ull);
  cam->put32(0x1CC, 100);
  ASSERT_EQ(cl_init_port_info(&ctx, false), 0);
  // The bytes 01 to 08 are kept in the order they arrived, which a little-endian host reads as
  // this reversed number.
  EXPECT_EQ(ctx.capability, 0x0807060504030201ull);
}

TEST_F(Gencp, OptionSupportBaudsWithoutVersion) {
  cam->put64(0x1D8, 0x8000);
  cam->put32(0x8000, 0x1F);
  std::uint32_t best = 0;
  std::uint64_t sbrm = 0;
  ASSERT_EQ(cl_get_support_bauds(&ctx, &best, &sbrm), 0);
  const std::size_t with_version = cam->received.size();
  cam->received.clear();
  ctx.options.support_bauds_without_version = true;
  ASSERT_EQ(cl_get_support_bauds(&ctx, &best, &sbrm), 0);
  // The option saves exactly one command, and the sequence then begins with the pointer at 0x1D8.
  EXPECT_EQ(cam->received.size(), with_version - 1);
  ASSERT_FALSE(cam->received.empty());
  EXPECT_EQ(cam->received[0].address, 0x1D8u);
  EXPECT_EQ(best, 16u);
}

TEST_F(Gencp, OptionConsoleDumps) {
  ctx.options.console_dumps = true;
  cam->put32(0, 0x00010002);
  cam->drop = 1;
  std::uint8_t v[4];
  testing::internal::CaptureStdout();
  EXPECT_EQ(read(0, v, 4, 1), GENCP_STATUS_MSG_TIMEOUT);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[Read Error] 0bytes, timeout: ", 0), 0u) << out;
  EXPECT_NE(out.find(", prefix : \t : \t\n"), std::string::npos) << out;
  cam->stray.push_back({0xAA, 0x55, 0x33});
  testing::internal::CaptureStdout();
  // The dump shows the stray bytes being skipped up to the 01 00 that starts the acknowledge. The
  // read still succeeds, so a filter dump does not mean a failed transaction.
  EXPECT_EQ(read(0, v, 4, 1), 0);
  const std::string filtered = testing::internal::GetCapturedStdout();
  EXPECT_EQ(filtered.rfind("[ACK Filter] prefix:\t : \t0100", 0), 0u) << filtered;
}
