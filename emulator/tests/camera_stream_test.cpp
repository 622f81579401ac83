// Frames of the emulated CoaXPress camera as the card's DMA delivers them: card trigger modes,
// tap geometries placed by the buffer's tap format, the card's colour conversion, and a dropped
// link stopping the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "busmaster/pcie_dma.h"
#include "emu/pattern_source.hpp"
#include "test_util.hpp"

namespace {

std::uint64_t frame_number(const std::uint8_t* p) {
  std::uint64_t n = 0;
  for (int b = 0; b < 8; ++b) n |= std::uint64_t(p[b]) << (8 * b);
  return n;
}

// One camera on link 0 of a four-link card, its buffers on channel 0.
struct camera_stream : testing::Test {
  pdd_hdl h = nullptr;
  std::vector<std::vector<std::uint8_t>> mem;
  std::vector<std::uint32_t> index;

  void open(const std::string& camera, std::uint32_t width, std::uint32_t height, std::uint32_t tap_format = 0,
            int buffers = 4) {
    use_scenario(write_scenario(R"({"cards": [{"type": 384, "cameras": [)" + camera + "]}]}"));
    ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
    pio_buf_fmt fmt{width, height, width, width, tap_format};
    mem.assign(buffers, std::vector<std::uint8_t>(std::size_t(width) * height));
    index.assign(buffers, 0);
    for (int b = 0; b < buffers; ++b) {
      ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem[b].data(), mem[b].size(), &index[b]));
      ASSERT_TRUE(pcie_dma_add_buf(h, 0, index[b]));
    }
    ASSERT_TRUE(pcie_dma_start(h, 0));
  }
  // The next filled buffer (its position in `mem`), or -1 after the time-out.
  int next(std::uint32_t timeout_ms) {
    std::uint32_t i = 0;
    if (pcie_dma_get_buf(h, 0, &i, timeout_ms) != 0) return -1;
    for (std::size_t b = 0; b < index.size(); ++b)
      if (index[b] == i) return int(b);
    return -1;
  }
  void TearDown() override {
    if (h == nullptr) return;
    pcie_dma_stop(h, 0);
    pcie_dma_destroy(h);
  }
};

// A camera waiting for triggers from the link sends a frame per pulse of the card's trigger
// generator of its link group (run-time device 0 over link 0).
TEST_F(camera_stream, CardTriggerModes) {
  struct row {
    const char* what;
    std::uint32_t mode;
    std::uint32_t period_ticks;  // 125 per µs
    std::uint32_t count;
    bool start;
    int frames;
  };
  const row rows[] = {
      {"no trigger: no frame", 0, 0, 0, false, 0},
      {"software trigger: one frame", 0, 0, 0, true, 1},
      {"timed: one frame per period, as many as asked", 1, 125 * 20000, 3, true, 3},
      {"card input: the emulator drives none", 2, 125 * 20000, 0, true, 0},
  };
  for (const auto& r : rows) {
    open(R"({"kind": "cxp", "width": 64, "height": 16, "trigger": "CXPin"})", 64, 16);
    ASSERT_TRUE(pcie_rtdev_create(h, 0x1, 0));
    pcie_dma_mcb_write(h, 0x2800, r.mode);
    pcie_dma_mcb_write(h, 0x2803, r.period_ticks);
    pcie_dma_mcb_write(h, 0x2804, r.count);
    const auto started = std::chrono::steady_clock::now();
    if (r.start) pcie_dma_mcb_write(h, 0x2805, 1);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (int n = 0; n < r.frames; ++n) {
      ASSERT_GE(next(5000), 0) << r.what << ": frame " << n;
      times.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_LT(next(150), 0) << r.what << ": a frame more than triggered";
    for (std::size_t n = 1; n < times.size(); ++n)  // never ahead of the timer's schedule
      EXPECT_GE(times[n] - started, n * std::chrono::milliseconds(20)) << r.what;
    pcie_dma_stop(h, 0);
    pcie_dma_destroy(h);
    h = nullptr;
  }
}

// A camera that does not wait for triggers ignores the card's pulses and runs free.
TEST_F(camera_stream, FreeRunningCameraIgnoresTheCardTrigger) {
  open(R"({"kind": "cxp", "width": 64, "height": 16})", 64, 16);
  for (int n = 0; n < 4; ++n) ASSERT_GE(next(5000), 0);
}

// The reference image: the diagonal pattern of frame f, level x + y + f (frame number over the
// first 8 bytes).
void expect_reference(const std::vector<std::uint8_t>& img, std::uint32_t w, std::uint32_t h, const char* what) {
  const std::uint64_t f = frame_number(img.data());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = (y == 0 ? 8 : 0); x < w; ++x)
      ASSERT_EQ(img[std::size_t(y) * w + x], std::uint8_t(x + y + f)) << what << " at " << x << "," << y;
}

// Each tap geometry of the camera arrives in line order when the buffer is announced with the
// matching tap format, and with its lines out of place when not.
TEST_F(camera_stream, TapGeometriesArriveInLineOrder) {
  struct row {
    const char* geometry;
    std::uint32_t tap_format;
  };
  for (const row r : {row{"Geometry_1X_1Y", 0}, row{"Geometry_1X_1Y2", 9}, row{"Geometry_1X_2YE", 10}}) {
    for (std::uint32_t announced : {0u, 9u, 10u}) {
      open(std::string(R"({"kind": "cxp", "width": 64, "height": 16, "pattern": "diagonal", "tap_geometry": ")") +
               r.geometry + "\"}",
           64, 16, announced, 1);
      const int b = next(5000);
      ASSERT_GE(b, 0);
      const std::string what = std::string(r.geometry) + " announced " + std::to_string(announced);
      if (announced == r.tap_format) {
        expect_reference(mem[b], 64, 16, what.c_str());
      } else {
        // Scrambled: some line holds another line's pixels.
        const std::uint64_t f = frame_number(mem[b].data());
        int misplaced = 0;
        for (std::uint32_t y = 1; y < 16; ++y) misplaced += mem[b][y * 64 + 8] != std::uint8_t(8 + y + f);
        EXPECT_GT(misplaced, 0) << what;
      }
      pcie_dma_stop(h, 0);
      pcie_dma_destroy(h);
      h = nullptr;
    }
  }
}

// The card's colour conversion (channel window 0x72 IspBayerEnable, 0x73 IspOutputFormat) of a
// red-first Bayer camera: each 2x2 cell gives its pixels red from its top left, the mean of its
// greens and blue from its bottom right, 8 or 16 bits a sample as the buffer's stride has room;
// a buffer without room for three samples a pixel gets the camera's frame unchanged. The card takes
// whatever arrives as the mosaic: a Mono12 stream shows the 16-bit path.
TEST_F(camera_stream, ColourConversionOfABayerFrame) {
  struct row {
    const char* format;
    std::uint32_t sample;  // bytes the camera sends per pixel
    std::uint32_t stride;  // of the announced buffer
    std::uint32_t rgb;     // 0x73
  };
  constexpr std::uint32_t w = 64, lines = 16;
  for (const row r : {row{"BayerRG8", 1, 3 * w, 0}, row{"BayerRG8", 1, 3 * w, 1}, row{"Mono12", 2, 6 * w, 1},
                      row{"BayerRG8", 1, w, 0}}) {
    const std::string what =
        std::string(r.format) + " stride " + std::to_string(r.stride) + " order " + std::to_string(r.rgb);
    use_scenario(write_scenario(std::string(R"({"cards": [{"type": 384, "cameras": [{"kind": "cxp", "width": 64,
        "height": 16, "pattern": "diagonal", "pixel_format": ")") +
                                r.format + "\"}]}]}"));
    ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
    pcie_dma_mcb_write(h, 0x2072, 1);
    pcie_dma_mcb_write(h, 0x2073, r.rgb);
    EXPECT_EQ(pcie_dma_mcb_read(h, 0x2073), r.rgb);
    pio_buf_fmt fmt{w, lines, r.stride, r.stride, 0};
    mem.assign(1, std::vector<std::uint8_t>(std::size_t(r.stride) * lines));
    index.assign(1, 0);
    ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem[0].data(), mem[0].size(), &index[0]));
    ASSERT_TRUE(pcie_dma_add_buf(h, 0, index[0]));
    ASSERT_TRUE(pcie_dma_start(h, 0));
    ASSERT_EQ(next(5000), 0) << what;
    const std::uint64_t f = frame_number(mem[0].data());
    const auto sample_at = [&](std::uint32_t y, std::size_t byte) {
      const std::uint8_t* p = &mem[0][std::size_t(y) * r.stride + byte];
      return r.sample == 2 ? unsigned(p[0] | p[1] << 8) : unsigned(p[0]);
    };
    for (std::uint32_t y = 2; y < lines; ++y)  // the first cells hold the stamped frame number
      for (std::uint32_t x = 0; x < w; ++x) {
        const unsigned shift = r.sample == 2 ? 4 : 0;  // a 12-bit level sits in the low 12 bits
        if (r.stride < 3 * w) {
          ASSERT_EQ(sample_at(y, x), unsigned(std::uint8_t(x + y + f))) << what << " at " << x << "," << y;
          continue;
        }
        const unsigned v = (x & ~1u) + (y & ~1u) + unsigned(f);
        const unsigned red = (v & 0xFF) << shift, green = ((v + 1) & 0xFF) << shift, blue = ((v + 2) & 0xFF) << shift;
        const std::size_t at = std::size_t(x) * 3 * r.sample;
        ASSERT_EQ(sample_at(y, at), r.rgb ? red : blue) << what << " at " << x << "," << y;
        ASSERT_EQ(sample_at(y, at + r.sample), green) << what << " at " << x << "," << y;
        ASSERT_EQ(sample_at(y, at + 2 * r.sample), r.rgb ? blue : red) << what << " at " << x << "," << y;
      }
    pcie_dma_stop(h, 0);
    pcie_dma_destroy(h);
    h = nullptr;
  }
}

TEST(TapLineOrder, TwoRegionsInterleaved) {
  EXPECT_EQ(emu::tap_line_order(0, 4), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(emu::tap_line_order(9, 6), (std::vector<std::uint32_t>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(emu::tap_line_order(10, 6), (std::vector<std::uint32_t>{0, 5, 1, 4, 2, 3}));
  EXPECT_EQ(emu::tap_line_order(10, 5), (std::vector<std::uint32_t>{0, 4, 1, 3, 2}));
  EXPECT_EQ(emu::tap_line_order(9, 5), (std::vector<std::uint32_t>{0, 3, 1, 4, 2}));
}

// A dropped link breaks the stream: no frame while it is down, frames again once it is back,
// and a paced camera's frames that fell due meanwhile count as lost.
TEST_F(camera_stream, DroppedLinkStopsTheFrames) {
  open(R"({"kind": "cxp", "width": 64, "height": 16, "links": 2, "fps": 100,
           "faults": {"link_drop": {"link": 1, "after_ms": 0, "for_ms": 400}}})",
       64, 16);
  const auto t0 = std::chrono::steady_clock::now();
  const int b = next(5000);
  ASSERT_GE(b, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "a frame while the link was down";
  EXPECT_GT(frame_number(mem[b].data()), 10u);
  EXPECT_GT(pcie_dma_mcb_read(h, 0x2020) & 0xFFFFFF, 10u);
}

TEST_F(camera_stream, LinkDroppedForGoodEndsTheFrames) {
  open(R"({"kind": "cxp", "width": 64, "height": 16, "faults": {"link_drop": {"link": 0, "after_ms": 0}}})", 64, 16);
  EXPECT_LT(next(300), 0);
}

}  // namespace
