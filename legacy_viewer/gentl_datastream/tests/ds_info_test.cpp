// The stream information rules on the shared test producer (features defined
// per case on the stream, device and camera modules) and the buffer count rule
// with injected free memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ds_info.h"
#include "fake_stream.h"
#include "legacy_log/viewer_logger.h"

using json = nlohmann::json;
using legacy_testing::logged;

namespace {

// Fixture for the cases that need the producer: each one gets a freshly opened stream, device and
// camera, sets features on them with ints() or ctl, calls one of the rules and checks both its
// answer and the lines it logged. The buffer count cases further down use plain TEST because their
// rules take numbers only.
struct ds_info : legacy_testing::fake_stream {
  // Debug records too, for the lines of expected cases.
  void SetUp() override {
    // The base goes first: it opens the handles and empties the log, so a case starts without
    // older records.
    fake_stream::SetUp();
    zentrova::vlog()->set_level(ztlog::level::debug);
  }
  void TearDown() override {
    // The logger outlives the case, so the level is put back for the tests that follow.
    zentrova::vlog()->set_level(ztlog::level::info);
    fake_stream::TearDown();
  }
};

// Counts the ERROR records since the log was last cleared; each comparison adds 0 or 1.
std::size_t errors_logged() {
  std::size_t n = 0;
  for (const auto& [level, message] : legacy_testing::log_records()) n += level == "ERROR";
  return n;
}

TEST_F(ds_info, stream_output_size) {
  int32_t w = -1, h = -1;
  // A stream without "OutputWidth" (every CoaXPress stream) is expected: the camera path follows.
  EXPECT_FALSE(zentrova::get_width_ds(stream, &w, &h));
  EXPECT_TRUE(logged("DEBUG", "zt_genapi_get_integer \"OutputWidth\" error -10011"));
  EXPECT_EQ(errors_logged(), 0u);
  // The failed call still wrote to its output: w went from -1 to 0.
  EXPECT_EQ(w, 0);
  // A stream that has it but cannot answer is an error.
  ctl.fail("zt_genapi_get_integer", GC_ERR_IO, "", 1);
  EXPECT_FALSE(zentrova::get_width_ds(stream, &w, &h));
  EXPECT_TRUE(logged("ERROR", "zt_genapi_get_integer \"OutputWidth\" error -1010"));
  // A height of 0 is refused even though the width was read, so w holds 640 after a false answer.
  ints(stream, {{"OutputWidth", 640}, {"OutputHeight", 0}});
  EXPECT_FALSE(zentrova::get_width_ds(stream, &w, &h));
  EXPECT_EQ(w, 640);
  // Only the height is given here; the call succeeds because OutputWidth keeps its 640 from the
  // definition above.
  ints(stream, {{"OutputHeight", 480}});
  EXPECT_TRUE(zentrova::get_width_ds(stream, &w, &h));
  EXPECT_EQ(h, 480);
}

TEST_F(ds_info, camera_size_by_scan_type_and_isp) {
  // The camera itself is 64x48. Each row shows which features replace the height, or with "isp 2"
  // in mode 2 both sizes; in failing rows w and h are fillers.
  struct row {
    const char* what;
    json device;
    bool ok;
    int32_t w, h;
  } rows[] = {
      {"no scan type: the camera's height", json::object(), true, 64, 48},
      {"area scan", {{"CameraScanType", 1}, {"AreaScanBufferHeight", 100}}, true, 64, 100},
      {"line scan", {{"CameraScanType", 2}, {"LineScanBufferHeight", 7}}, true, 64, 7},
      {"line scan without height", {{"CameraScanType", 2}, {"LineScanBufferHeight", 0}}, false, 0, 0},
      {"isp 1", {{"CameraScanType", 0}, {"IspSwitch", 1}, {"LineScanHeight", 20}}, true, 64, 20},
      {"isp 1 height 0", {{"IspSwitch", 1}, {"LineScanHeight", 0}}, false, 0, 0},
      {"isp 2", {{"IspSwitch", 2}, {"IspZKFuncMode", 2}, {"IspOutWidth", 32}, {"IspOutHeight", 16}}, true, 32, 16},
      {"isp 2 mode 3",
       {{"IspSwitch", 2}, {"IspZKFuncMode", 3}, {"IspOutWidth", 32}, {"IspOutHeight", 16}},
       true,
       64,
       48},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ctl.reset();
    // Defaults that neither scan type nor ISP rows react to; update() lays the row's values over
    // them, so "isp 1 height 0" runs with CameraScanType -1.
    json device = {{"CameraScanType", -1}, {"IspSwitch", 0}};
    device.update(r.device);
    ints(dev, device);
    int32_t w = -1, h = -1;
    EXPECT_EQ(zentrova::get_width(dev, camera, &w, &h), r.ok);
    // Sizes are compared only on success; nothing is required of them after a refusal.
    if (r.ok) {
      EXPECT_EQ(w, r.w);
      EXPECT_EQ(h, r.h);
    }
  }
  // A device without the features: said at debug level, the camera's size kept.
  ctl.text("absent.CameraScanType", "x");
  ctl.text("absent.IspSwitch", "x");
  // The refused rows above may have left records, and errors_logged() below must count this call
  // alone.
  legacy_testing::clear_log();
  int32_t w = 0, h = 0;
  EXPECT_TRUE(zentrova::get_width(dev, camera, &w, &h));
  EXPECT_TRUE(logged("DEBUG", "get CameraScanType failed: -10011"));
  EXPECT_TRUE(logged("DEBUG", "get IspSwitch failed -10011"));
  EXPECT_EQ(errors_logged(), 0u);
  // A camera without "Width" tries "width"; when neither gives one, the last is an error.
  ctl.text("absent.Width", "x");
  EXPECT_FALSE(zentrova::get_width(dev, camera, &w, &h));
  EXPECT_TRUE(logged("DEBUG", "zt_genapi_get_integer \"Width\" error -10011"));
  EXPECT_TRUE(logged("ERROR", "zt_genapi_get_integer \"width\" error -10011"));
}

TEST_F(ds_info, pixel_format_and_the_isp_partner) {
  ASSERT_TRUE(ctl.define(
      camera, json{{"features",
                    {{"PixelFormat", {{"type", "enum"}, {"entries", {"Mono8", "BayerRG12"}}, {"value", "BayerRG12"}}}}}}
                  .dump()));
  // The partner depends on IspOutputFormat: 0 keeps the camera's depth (BayerRG12 gives BGR12), 1
  // gives RGB8 whatever the depth, and the unlisted 5 leaves the camera's format.
  struct row {
    json device;
    std::string want;
  } rows[] = {
      {{{"IspBayerEnable", 0}}, "BayerRG12"},
      {{{"IspBayerEnable", 1}, {"IspOutputFormat", 0}}, "BGR12"},
      {{{"IspBayerEnable", 1}, {"IspOutputFormat", 1}}, "RGB8"},
      {{{"IspBayerEnable", 1}, {"IspOutputFormat", 5}}, "BayerRG12"},
  };
  for (const auto& r : rows) {
    ints(dev, r.device);
    std::string f;
    EXPECT_TRUE(zentrova::get_pixel_format(dev, camera, &f));
    EXPECT_EQ(f, r.want);
  }
  // Changes the value through the producer's own setter; Mono8 is among the entries defined above.
  ASSERT_EQ(zt_cti::zt_genapi_set_string(camera, "PixelFormat", "Mono8"), 0);
  ints(dev, {{"IspBayerEnable", 1}, {"IspOutputFormat", 0}});
  std::string f;
  EXPECT_TRUE(zentrova::get_pixel_format(dev, camera, &f));
  EXPECT_EQ(f, "BGR8");  // not a Bayer format, still replaced
}

TEST_F(ds_info, output_format_refuses_texts_above_255) {
  std::string f;
  // The stream has no OutputFormat yet, so the first answer is a refusal.
  EXPECT_FALSE(zentrova::get_output_format(stream, &f));
  ASSERT_TRUE(
      ctl.define(stream, json{{"features", {{"OutputFormat", {{"type", "string"}, {"value", "Mono8"}}}}}}.dump()));
  EXPECT_TRUE(zentrova::get_output_format(stream, &f));
  EXPECT_EQ(f, "Mono8");
  ASSERT_TRUE(ctl.define(
      stream, json{{"features", {{"OutputFormat", {{"type", "string"}, {"value", std::string(300, 'x')}}}}}}.dump()));
  EXPECT_FALSE(zentrova::get_output_format(stream, &f));
}

// Producers that give an integer format feature read as text answer its PFNC number: the rules
// answer its name, also for the ISP partner, which is looked up by name.
TEST_F(ds_info, formats_given_as_pfnc_numbers_are_answered_by_name) {
  // 0x1080001 and 17301505 are the same number in hex and decimal. Unknown numbers and texts that
  // are not entirely a number, such as "12ab", come back unchanged.
  struct row {
    const char* output_format;
    const char* want;
  } rows[] = {
      {"0x1080001", "Mono8"},
      {"17301505", "Mono8"},
      {"0X0110000D", "BayerRG10"},
      {"0x02200017", "BGRa8"},
      {"Mono12", "Mono12"},
      {"0x12345678", "0x12345678"},
      {"0x", "0x"},
      {"12ab", "12ab"},
      {"-1", "-1"},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(ctl.define(
        stream, json{{"features", {{"OutputFormat", {{"type", "string"}, {"value", r.output_format}}}}}}.dump()));
    std::string f;
    EXPECT_TRUE(zentrova::get_output_format(stream, &f));
    EXPECT_EQ(f, r.want) << r.output_format;
  }
  ASSERT_TRUE(
      ctl.define(camera, json{{"features", {{"PixelFormat", {{"type", "string"}, {"value", "0x110000D"}}}}}}.dump()));
  ints(dev, {{"IspBayerEnable", 0}});
  std::string f;
  EXPECT_TRUE(zentrova::get_pixel_format(dev, camera, &f));
  EXPECT_EQ(f, "BayerRG10");
  // BGR10 can only be found if 0x110000D was first turned into BayerRG10.
  ints(dev, {{"IspBayerEnable", 1}, {"IspOutputFormat", 0}});
  EXPECT_TRUE(zentrova::get_pixel_format(dev, camera, &f));
  EXPECT_EQ(f, "BGR10");
}

TEST_F(ds_info, payload_size) {
  uint32_t p = 0;
  EXPECT_TRUE(zentrova::get_payload_size(stream, &p));
  // One byte per pixel: 64 * 48 = 3072.
  EXPECT_EQ(p, 64u * 48u);
  ctl.fail("DSGetInfo", GC_ERR_ERROR, "", 1);
  EXPECT_FALSE(zentrova::get_payload_size(stream, &p));
}

TEST(buffer_count, rule_with_injected_free_memory) {
  // Requests are raised to 2 and capped at 32, then limited by memory: 10000 free bytes would hold
  // ten payloads of 1000, yet the answer is 9, and exactly one payload free gives 0. A payload of
  // 0 also gives 0 instead of dividing by it.
  struct row {
    uint32_t requested;
    uint64_t payload, free;
    uint32_t want;
  } rows[] = {
      {0, 100, 1 << 20, 2}, {1, 100, 1 << 20, 2}, {5, 100, 1 << 20, 5}, {33, 100, 1 << 20, 32},
      {32, 1000, 10000, 9}, {32, 1000, 3333, 2},  {32, 1000, 1000, 0},  {8, 0, 1 << 20, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(zentrova::buffer_count(r.requested, r.payload, 32, r.free), r.want) << r.free;
}

// Zero and too few have different messages: 0 is reported as lack of memory, 2 names the count and
// the minimum of 3.
TEST(buffer_count, counts_below_three_are_refused_with_a_line) {
  legacy_testing::clear_log();
  EXPECT_FALSE(zentrova::buffer_count_usable(0));
  EXPECT_TRUE(logged("ERROR", "no enough physical memory"));
  EXPECT_FALSE(zentrova::buffer_count_usable(2));
  EXPECT_TRUE(logged("ERROR", "buffer count 2 too small: the capture needs 3 buffers"));
  EXPECT_TRUE(zentrova::buffer_count_usable(3));
}

// The value depends on the machine running the test, so only being above zero can be checked.
TEST(buffer_count, free_memory_is_read) { EXPECT_GT(zentrova::free_memory(), 0u); }

}  // namespace
