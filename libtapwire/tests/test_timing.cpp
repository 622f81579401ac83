// Time-outs of the serial transfers and the acknowledge filter, on a virtual clock.
#include <gtest/gtest.h>

#include "scripted_camera.hpp"
#include "tapwire/cl_gencp.hpp"
#include "virtual_time.hpp"

class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    vclock::reset();
    cam = std::make_unique<fake::scripted_camera>(0);
    ctx.card = fake::handle();
    ctx.baud_mask = 16;
    ASSERT_EQ(cl_create_port(&ctx), 0);
  }
  void TearDown() override { cl_destory_port(&ctx); }
  std::unique_ptr<fake::scripted_camera> cam;
  cl_gencp_ctx ctx;
};

TEST_F(Timing, UartReadWaitsItsTimeOutAndNoLonger) {
  std::uint8_t buf[4];
  std::uint32_t done = 9;
  const std::uint64_t t0 = vclock::now();
  pcie_uart_read(&ctx.uart, buf, 4, 25, &done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(vclock::now() - t0, 25u);
}

TEST_F(Timing, PendingAcknowledgeWaitIsCappedAt2000ms) {
  cam->pending_ms = 5000;
  cam->pending_then_silence = true;
  std::uint8_t v[4];
  std::uint64_t n = 4;
  const std::uint64_t t0 = vclock::now();
  EXPECT_EQ(cl_remote_port_read(&ctx, 0x10, v, &n, 1), -1);
  const std::uint64_t waited = vclock::now() - t0;
  EXPECT_GE(waited, 2000u);
  EXPECT_LT(waited, 2100u);  // the 5000 ms the camera asked for are not waited
}

TEST_F(Timing, AcknowledgeTimeOutsFollowTheCameraResponseTime) {
  ctx.response_time = 100;
  cam->drop = 1;
  std::uint8_t v[4];
  std::uint64_t n = 4;
  std::uint64_t t0 = vclock::now();
  EXPECT_EQ(cl_remote_port_read(&ctx, 0x10, v, &n, 1), GENCP_STATUS_MSG_TIMEOUT);
  EXPECT_EQ(vclock::now() - t0, (4u + 44u) + 100u + 10u);  // (n + 44) k + response time + 10
  // The response-time register itself gets a fixed 60 ms.
  cam->drop = 1;
  t0 = vclock::now();
  EXPECT_EQ(cl_remote_port_read(&ctx, 0x1CC, v, &n, 1), GENCP_STATUS_MSG_TIMEOUT);
  EXPECT_EQ(vclock::now() - t0, (4u + 44u) + 60u);
}
