// The capture and the saver on the CoaXPress producer and the card emulator
// (emulator/scenarios/default.json: the first card's 4096x3072 Mono8 camera),
// with the producer's configuration from the build and HOME in a folder of
// the test's own.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <filesystem>

#include "build_producer.h"
#include "ds_buf.h"
#include "ds_capture.h"
#include "ds_saver.h"
#include "fake_stream.h"

namespace fs = std::filesystem;
using legacy_testing::logged;
using legacy_testing::wait_for;
using zentrova::ds_buf;
using zentrova::ds_capture;
using zentrova::ds_saver;

namespace {

struct producer_e2e : ::testing::Test, legacy_testing::first_stream {
  fs::path home;
  bool loaded = false;

  // The environment has to be in place before the load, because the producer is found through it.
  // The log is cleared last, so the test's checks see only lines written after the setup.
  void SetUp() override {
    home = legacy_testing::use_build_producer("legacy_e2e_XXXXXX");
    loaded = zt_cti::load_cti(legacy_testing::build_producer_file_name().c_str());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(zt_cti::GCInitLib(), 0);
    open();
    legacy_testing::clear_log();
  }
  // GoogleTest calls this even when an assertion in SetUp failed, so `loaded` keeps the library
  // calls away from a producer that never loaded.
  void TearDown() override {
    close();
    if (loaded) {
      zt_cti::GCCloseLib();
      zt_cti::unload_cti();
    }
    fs::remove_all(home);
  }
};

TEST_F(producer_e2e, fifty_frames_and_three_jpegs) {
  const fs::path pics = home / "pics";
  fs::create_directories(pics);
  ds_capture c(dev, camera, stream);
  auto* saver = new ds_saver(&c);
  saver->setUrl(QUrl::fromLocalFile(QString::fromStdString(pics.string())));
  saver->setTotalCount(3);
  ASSERT_TRUE(c.prepare(8));
  ASSERT_TRUE(c.start());
  // The second condition ends the wait early if the run dies before its first frame; the next
  // assertion then reports it.
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 1 || !c.running(); }));
  ASSERT_TRUE(c.capturing());
  EXPECT_EQ(c.width(), 4096);
  EXPECT_EQ(c.height(), 3072);
  EXPECT_EQ(c.format(), "Mono8");
  EXPECT_EQ(c.plsize(), 4096 * 3072);
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 50 && !saver->running(); }));
  EXPECT_TRUE(logged("INFO", "saved 3 pictures"));
  ds_buf* f = c.retainLatest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 4096u);
  EXPECT_EQ(f->plsize, 4096u * 3072u);
  // This must precede the cancel's wait: a run does not end while a frame is retained.
  c.release(f);
  c.cancel();
  ASSERT_TRUE(wait_for([&] { return !c.running(); }));
  EXPECT_GE(c.frameCount(), 50u);
  EXPECT_EQ(c.retainedFrames(), 0u);
  EXPECT_FALSE(logged("ERROR", "start capture datastream failed"));

  size_t files = 0;
  for (const auto& e : fs::directory_iterator(pics)) {
    ++files;
    const cv::Mat img = cv::imread(e.path().string(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(img.empty()) << e.path();
    EXPECT_EQ(img.cols, 4096);
    EXPECT_EQ(img.rows, 3072);
    // The camera's ramp: not a flat picture.
    cv::Scalar mean, dev;
    // `dev` here hides the fixture's device handle. A flat picture has a deviation near 0, while
    // an even ramp over 0..255 has about 74, so 10 separates them clearly.
    cv::meanStdDev(img, mean, dev);
    EXPECT_GT(dev[0], 10.0) << e.path();
    // If set, the variable names a file that receives the first picture listed, in no particular
    // order, at one eighth of its size: 4096x3072 becomes 512x384.
    if (const char* keep = std::getenv("LEGACY_E2E_KEEP"); keep && files == 1) {
      cv::Mat small;
      cv::resize(img, small, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
      cv::imwrite(keep, small);
    }
  }
  EXPECT_EQ(files, 3u);
}

}  // namespace
