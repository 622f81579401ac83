// The capture, saver and recorder end to end: the CoaXPress producer on the card emulator, reached
// through the module tree and the modules' own GenApi descriptions, as the viewer reaches it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "gentl_datastream/ds_recorder.h"
#include "gentl_datastream/ds_saver.h"
#include "log_capture.h"
#include "test_support.h"
#include "stream_session.h"

using namespace zentrova;
using ds_test::run;
using ds_test::temp_dir;
using ds_test::wait_for;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "comm");
    std::string n;
    std::getline(in, n);
    names.insert(n);
  }
  return names;
}

std::string producer() { return ZT_CXP_PRODUCER; }

class CaptureE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.open(producer())) << session.error();
    capture = session.make_capture();
    std::string t = (fs::temp_directory_path() / "ds_e2e_XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  void TearDown() override {
    capture.reset();
    fs::remove_all(dir);
  }
  void start_and_wait_frames(uint64_t n) {
    ASSERT_TRUE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= n || !capture->running(); }));
    ASSERT_GE(capture->frameCount(), n);
  }
  ds_tools::stream_session session;
  std::unique_ptr<ds_capture> capture;
  fs::path dir;
};

}  // namespace

TEST_F(CaptureE2E, StartsReportsTheFormatAndStopsInReverse) {
  QSignalSpy capturing(capture.get(), &ds_capture::capturingChanged);
  QSignalSpy format(capture.get(), &ds_capture::formatChanged);
  test_log::clear();
  start_and_wait_frames(20);
  EXPECT_TRUE(capture->capturing());
  ASSERT_TRUE(wait_for([&] { return format.count() >= 1; }));
  EXPECT_EQ(capture->width(), 64u);
  EXPECT_EQ(capture->height(), 16u);
  EXPECT_EQ(capture->format(), "Mono8");
  EXPECT_EQ(capture->stride(), 64u);
  EXPECT_EQ(capture->plsize(), 64u * 16u);
  EXPECT_EQ(format.count(), 1);  // one format, one report
  EXPECT_EQ(capture->errorCount(), 0u);
  // A thread is named by itself once it runs: on a busy machine the frames may come first.
  std::set<std::string> names;
  wait_for([&] {
    names = thread_names();
    return names.count("dscapture") && names.count("asyncTimer4DS");
  });
  EXPECT_TRUE(names.count("dscapture")) << "capture worker";
  EXPECT_TRUE(names.count("asyncTimer4DS")) << "statistics timer";
  EXPECT_EQ(test_log::count("INFO", "start ds capture w(64), h(16), fmt(Mono8), plsize(1024), nbuf(8)"), 1);

  // The newest frame is readable; a frame already shown is not handed out again.
  const ds_buf* latest = capture->retainLatest(0);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->width, 64u);
  const uint64_t seq = latest->seq;
  capture->release(latest);
  if (const ds_buf* again = capture->retainLatest(UINT64_MAX - 1)) {
    ADD_FAILURE() << "frame " << again->seq << " handed out although not newer";
    capture->release(again);
  }
  EXPECT_GE(capture->frameCount(), seq);

  capture->stop();
  EXPECT_FALSE(capture->running());
  EXPECT_FALSE(capture->capturing());
  wait_for([&] { return capturing.count() >= 2; }, 5s);
  EXPECT_EQ(capturing.count(), 2);
  EXPECT_EQ(capture->width(), 0u);  // cleared once the worker ended
  EXPECT_EQ(capture->format(), "");
  EXPECT_EQ(capture->heldBuffers(), 0);
  // The producer's stream module has no Height to take the grabber's buffer height: said, harmless.
  for (const auto& [level, message] : test_log::records())
    if (message.find("to ds failed") == std::string::npos) {
      EXPECT_NE(level, "ERROR") << message;
    }
}

TEST_F(CaptureE2E, CancelWhileStartingIsNotLost) {
  ASSERT_TRUE(capture->prepare());
  ASSERT_TRUE(capture->start());
  capture->cancel();
  ASSERT_TRUE(wait_for([&] { return !capture->running(); }));
  EXPECT_FALSE(capture->capturing());
  // And the stream starts again afterwards.
  start_and_wait_frames(5);
  capture->stop();
}

TEST_F(CaptureE2E, PropertiesAreFixedWhileRunning) {
  QSignalSpy config(capture.get(), &ds_capture::memoryConfigChanged);
  capture->setAnnounceBufferCount(8);  // unchanged: nothing
  EXPECT_EQ(config.count(), 0);
  capture->setAllocMemory(false);
  capture->setKeepMemory(false);
  capture->setKeepBufferCount(5);  // implies own, kept memory
  EXPECT_TRUE(capture->allocMemory());
  EXPECT_TRUE(capture->keepMemory());
  start_and_wait_frames(3);
  EXPECT_FALSE(capture->prepare());
  capture->setKeepBufferCount(1);
  capture->setAnnounceBufferCount(4);
  EXPECT_EQ(capture->keepBufferCount(), 5);
  EXPECT_EQ(capture->announceBufferCount(), 8);
  capture->stop();
}

TEST_F(CaptureE2E, KeptFramesArePlayedBackAndSavedByRange) {
  capture->setKeepBufferCount(3);
  start_and_wait_frames(30);
  capture->stop();
  const auto info = capture->playback_info();
  EXPECT_EQ(info.count, 3u);                                  // what was asked, no more
  EXPECT_EQ(info.last_seq - info.first_seq + 1, info.count);  // consecutive, oldest first
  const ds_buf* first = capture->playback_retain(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->seq, info.first_seq);
  EXPECT_EQ(capture->playback_retain(info.count), nullptr);
  capture->playback_release(0);

  ds_saver saver;
  saver.setCapture(capture.get());
  saver.setSaveDir(QString::fromStdString(dir.string()));
  saver.setFileName("{sequence:03d}.png");
  saver.setShotSetting("2,0");
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_EQ(saver.savedCount(), 3u);
  for (const char* name : {"000.png", "001.png", "002.png"}) {
    cv::Mat m = cv::imread((dir / name).string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(m.cols, 64) << name;
    EXPECT_EQ(m.rows, 16) << name;
  }
  // The same range again never overwrites the first files.
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_TRUE(fs::exists(dir / "000_1.png"));
}

// A consumer that held an early frame all along (a slow display) lets go only once the
// acquisition has ended: the playback still holds the newest frames asked for, consecutive.
TEST_F(CaptureE2E, AFrameHeldToTheEndIsNotAmongTheKeptFrames) {
  capture->setKeepBufferCount(3);
  start_and_wait_frames(1);
  const ds_buf* held = capture->retainLatest(0);
  ASSERT_NE(held, nullptr);
  const uint64_t held_seq = held->seq;
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= held_seq + 30 || !capture->running(); }));
  std::thread releaser([&] {
    while (capture->capturing()) std::this_thread::sleep_for(1ms);
    capture->release(held);
  });
  capture->stop();
  releaser.join();
  const auto info = capture->playback_info();
  EXPECT_EQ(info.count, 3u);
  EXPECT_EQ(info.last_seq - info.first_seq + 1, info.count);
  EXPECT_GT(info.first_seq, held_seq + 20);
}

// A display on the GUI thread holds a frame when the capture is stopped from that thread: it is
// told to let go first, so the stop cannot wait for it for ever.
TEST_F(CaptureE2E, StopOnTheGuiThreadWhileAPlayerHoldsAFrame) {
  start_and_wait_frames(5);
  const ds_buf* shown = capture->retainLatest(0);
  ASSERT_NE(shown, nullptr);
  int asked = 0;
  QObject::connect(capture.get(), &ds_capture::aboutToStop, [&] {
    ++asked;
    capture->release(shown);
    shown = nullptr;
  });
  capture->stop();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shown, nullptr);
  EXPECT_FALSE(capture->running());
}

TEST_F(CaptureE2E, SaverTakesConsecutiveLiveFrames) {
  start_and_wait_frames(1);
  ds_saver saver;
  saver.setCapture(capture.get());
  saver.setSaveDir(QString::fromStdString(dir.string()));
  saver.setFileName("{sequence:06d}.bmp");
  saver.setShotSetting("Y1fY5f");
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_TRUE(thread_names().count("dsSaver") == 0);
  const auto files = saver.savedFiles();
  ASSERT_EQ(files.size(), 5u);
  for (const auto& f : files) EXPECT_EQ(cv::imread(f, cv::IMREAD_UNCHANGED).cols, 64) << f;
  capture->stop();
  EXPECT_EQ(capture->heldBuffers(), 0);
}

TEST_F(CaptureE2E, SaverWithoutFramesOrFolderEndsAndSaysWhy) {
  ds_saver saver;
  saver.setCapture(capture.get());
  saver.setSaveDir(QString::fromStdString(dir.string()));
  test_log::clear();
  ASSERT_TRUE(saver.start());  // the capture is not acquiring
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_EQ(saver.savedCount(), 0u);
  EXPECT_EQ(test_log::count("WARNING", "no frame saved"), 1);

  std::ofstream(dir / "plain").put('x');
  saver.setSaveDir(QString::fromStdString((dir / "plain").string()));
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_EQ(test_log::count("ERROR", "not available"), 1);

  saver.setSaveDir("{nosuch}");
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_EQ(test_log::count("ERROR", "invalid save dir pattern {nosuch}"), 1);
}

TEST_F(CaptureE2E, RecorderFileReadsCleanlyAfterCancel) {
  start_and_wait_frames(1);
  ds_recorder recorder;
  recorder.setCapture(capture.get());
  const std::string file = (dir / "clip.mpg").string();
  recorder.setFilePath(QString::fromStdString(file));
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(wait_for([&] { return recorder.fedCount() >= 10 || !recorder.running(); }));
  recorder.setFilePath("/elsewhere.mpg");  // ignored while running
  EXPECT_EQ(recorder.filePath().toStdString(), file);
  recorder.cancel();
  ASSERT_TRUE(wait_for([&] { return !recorder.running(); }));
  const uint64_t written = recorder.writtenCount();
  EXPECT_GE(written, 10u);
  EXPECT_EQ(written, recorder.fedCount());
  EXPECT_EQ(recorder.error().toStdString(), "");
  capture->stop();
  EXPECT_EQ(
      run("ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 '" + file + "'"),
      "mpeg1video," + std::to_string(written) + "\n");
}

// A file that takes no bytes (a full disk): the recording ends by itself, with the reason; the
// stream goes on.
TEST_F(CaptureE2E, RecorderEndsWithTheReasonWhenItsFileRefusesBytes) {
  start_and_wait_frames(1);
  ds_recorder recorder;
  recorder.setCapture(capture.get());
  recorder.setFilePath("/dev/full");
  QSignalSpy told(&recorder, &ds_recorder::errorChanged);
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(wait_for([&] { return !recorder.running(); }, 120s));
  EXPECT_GT(recorder.fedCount(), 0u);
  EXPECT_LE(recorder.writtenCount(), recorder.fedCount());
  EXPECT_NE(recorder.error().toStdString().find("No space left on device"), std::string::npos)
      << recorder.error().toStdString();
  EXPECT_GE(told.count(), 1);
  EXPECT_TRUE(capture->running());
  capture->stop();
  EXPECT_EQ(capture->heldBuffers(), 0);
}

// Frames that cannot be written are counted as failed, and no part of a file is left.
TEST_F(CaptureE2E, SaverCountsTheShotsItCouldNotWrite) {
  start_and_wait_frames(1);
  ds_saver saver;
  saver.setCapture(capture.get());
  saver.setSaveDir(QString::fromStdString(dir.string()));
  saver.setFileName("{sequence:06d}.gif");  // no writer for it here
  saver.setShotSetting("Y1fY3f");
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  EXPECT_EQ(saver.savedCount(), 0u);
  EXPECT_EQ(saver.failedCount(), 3u);
  EXPECT_TRUE(fs::is_empty(dir));
  capture->stop();
}

// Names take the time the frame arrived by this machine's clock; the producer's own stamp, which
// may count from the camera's start, is a number of its own.
TEST_F(CaptureE2E, FileNamesAreDatedByTheHostClock) {
  start_and_wait_frames(1);
  ds_saver saver;
  saver.setCapture(capture.get());
  saver.setSaveDir(QString::fromStdString(dir.string()));
  saver.setFileName("{timestamp:%Y}_{device_timestamp}.bmp");
  saver.setShotSetting("Y1fY1f");
  ASSERT_TRUE(saver.start());
  ASSERT_TRUE(wait_for([&] { return !saver.running(); }));
  const auto files = saver.savedFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  const std::string name = fs::path(files[0]).stem().string();
  EXPECT_EQ(name.substr(0, 5), std::to_string(1900 + utc.tm_year) + "_") << name;
  const std::string device = name.substr(5);
  EXPECT_FALSE(device.empty());
  EXPECT_EQ(device.find_first_not_of("0123456789"), std::string::npos) << name;
  capture->stop();
}

TEST_F(CaptureE2E, RecorderWithoutFramesMakesNoFile) {
  ds_recorder recorder;
  recorder.setCapture(capture.get());
  recorder.setFilePath(QString::fromStdString((dir / "none.mpg").string()));
  ASSERT_TRUE(recorder.start());
  ASSERT_TRUE(wait_for([&] { return !recorder.running(); }));
  EXPECT_FALSE(fs::exists(dir / "none.mpg"));
}

// Seeded soak: random starts, cancels and stops of the capture while a saver, a recorder and a
// stub player that holds frames for random times run against it. At every stop no frame is held
// and every kept frame is readable. DS_SOAK_SEED picks the seed, DS_SOAK_ROUNDS the length.
TEST_F(CaptureE2E, SeededSoak) {
  const char* seed_text = std::getenv("DS_SOAK_SEED");
  const char* rounds_text = std::getenv("DS_SOAK_ROUNDS");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 21u;
  const int rounds = rounds_text ? std::atoi(rounds_text) : 3;
  std::mt19937 rng(seed);
  SCOPED_TRACE("DS_SOAK_SEED=" + std::to_string(seed));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < rounds; ++round) {
    capture->setKeepBufferCount(pick(2) ? 0 : 1 + pick(4));
    capture->setAnnounceBufferCount(3 + pick(8));
    ASSERT_TRUE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() > 0 || !capture->running(); }));
    ds_saver saver;
    saver.setCapture(capture.get());
    saver.setSaveDir(QString::fromStdString((dir / std::to_string(round)).string()));
    saver.setFileName(pick(2) ? "{sequence:06d}.png" : "{sequence:06d}.mrd");
    saver.setShotSetting(pick(2) ? "Y2fN0f" : "Y20msY1s");
    ds_recorder recorder;
    recorder.setCapture(capture.get());
    recorder.setFilePath(QString::fromStdString((dir / ("r" + std::to_string(round) + ".mpg")).string()));
    if (pick(2)) saver.start();
    if (pick(2)) recorder.start();
    // The stub player: holds the newest frame for a random number of ticks.
    const ds_buf* held = nullptr;
    QObject::connect(capture.get(), &ds_capture::aboutToStop, &saver, [&] {
      if (held) capture->release(held);
      held = nullptr;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + pick(300));
    while (std::chrono::steady_clock::now() < until) {
      if (!held || pick(4) == 0) {
        if (held) capture->release(held);
        held = capture->retainLatest(0);
      }
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(5)));
    }
    switch (pick(3)) {
      case 0:  // stop on this thread while the player holds a frame
        capture->stop();
        break;
      case 1:  // cancel, the player lets go while the worker waits
        capture->cancel();
        if (held) capture->release(held);
        held = nullptr;
        ASSERT_TRUE(wait_for([&] { return !capture->running(); }));
        break;
      default:  // consumers first, then the capture
        saver.stop();
        recorder.stop();
        capture->stop();
    }
    saver.stop();
    recorder.stop();
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(capture->heldBuffers(), 0) << "round " << round;
    const auto info = capture->playback_info();
    for (uint64_t i = 0; i < info.count; ++i) {
      const ds_buf* b = capture->playback_retain(i);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->width, 64u);
      capture->playback_release(i);
    }
    QObject::disconnect(capture.get(), &ds_capture::aboutToStop, &saver, nullptr);
  }
}
