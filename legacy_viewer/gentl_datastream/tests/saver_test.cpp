// The JPEG saver: frames built in memory written and read back by OpenCV
// (size, grey level, colour order, the high byte of 16-bit samples), frames
// that cannot be converted or written, and whole runs on a capture of the
// shared test producer (counts, drops, padded 16-bit frames, folders made,
// refused or unwritable and said in words, frozen properties).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "ds_buf.h"
#include "ds_capture.h"
#include "ds_saver.h"
#include "fake_stream.h"
#include "fileout/fileout.hpp"

namespace fs = std::filesystem;
using legacy_testing::count_logged;
using legacy_testing::logged;
using legacy_testing::wait_for;
using zentrova::ds_buf;
using zentrova::ds_capture;
using zentrova::ds_saver;

namespace {

using namespace std::chrono_literals;

struct temp_folder {
  fs::path path;
  temp_folder() {
    std::string t = (fs::temp_directory_path() / "legacy_saver_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~temp_folder() { fs::remove_all(path); }
  std::set<uint64_t> seqs() const {
    std::set<uint64_t> s;
    // The pictures under their names; one being written is a hidden file beside them until whole.
    for (const auto& e : fs::directory_iterator(path))
      if (e.path().extension() == ".jpg") s.insert(std::stoull(e.path().stem().string()));
    return s;
  }
};

// A frame record over memory of the test.
ds_buf frame_of(const std::string& format, uint32_t w, uint32_t h, std::vector<uint8_t>& bytes) {
  ds_buf r;
  r.format = format;
  r.width = w;
  r.height = h;
  r.plsize = bytes.size();
  r.base = bytes.data();
  return r;
}

std::vector<uint8_t> repeated(std::initializer_list<uint8_t> pixel, size_t n) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; ++i) v.insert(v.end(), pixel);
  return v;
}

TEST(save, jpegs_read_back_with_size_grey_level_and_colour_order) {
  temp_folder dir;
  struct row {
    const char* format;
    std::vector<uint8_t> bytes;
    cv::Scalar expect;  // B, G, R of the file (grey: the level in [0])
    bool grey;
  } rows[] = {
      {"Mono8", repeated({100}, 40 * 30), {100}, true},
      {"BGR8", repeated({0, 0, 255}, 40 * 30), {0, 0, 255}, false},
      {"RGB8", repeated({255, 0, 0}, 40 * 30), {0, 0, 255}, false},
      {"RGBa8", repeated({0, 255, 0, 7}, 40 * 30), {0, 255, 0}, false},
      {"BGRa8", repeated({255, 0, 0, 7}, 40 * 30), {255, 0, 0}, false},
      // Little-endian 0xAB12: the file keeps the high byte.
      {"Mono16", repeated({0x12, 0xAB}, 40 * 30), {0xAB}, true},
      {"Mono12", repeated({0x30, 0x0C}, 40 * 30), {0xC3}, true},  // 0x0C30 >> 4
      {"Mono10", repeated({0x84, 0x02}, 40 * 30), {0xA1}, true},  // 0x0284 >> 2
      // Formats given as their PFNC numbers (Mono8, RGB8).
      {"0x1080001", repeated({100}, 40 * 30), {100}, true},
      {"35127316", repeated({255, 0, 0}, 40 * 30), {0, 0, 255}, false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.format);
    const std::string path = (dir.path / (std::string(r.format) + ".jpg")).string();
    ASSERT_TRUE(ds_saver::save(path, frame_of(r.format, 40, 30, r.bytes)));
    const cv::Mat img = cv::imread(path, r.grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.cols, 40);
    EXPECT_EQ(img.rows, 30);
    const cv::Scalar mean = cv::mean(img);
    for (int c = 0; c < (r.grey ? 1 : 3); ++c) EXPECT_NEAR(mean[c], r.expect[c], 3.0) << "channel " << c;
  }
}

TEST(save, frames_that_cannot_be_written_answer_false_and_say_why) {
  temp_folder dir;
  legacy_testing::clear_log();
  auto mono8 = repeated({1}, 16 * 8);
  auto padded16 = repeated({1, 2}, 16 * 8 + 8);  // 16 bytes of padding
  auto short8 = repeated({1}, 16 * 8 - 1);
  const std::string good = (dir.path / "a.jpg").string();
  EXPECT_FALSE(ds_saver::save(good, frame_of("Foo8", 16, 8, mono8)));
  EXPECT_TRUE(logged("ERROR", "save: unkown image format Foo8?"));
  EXPECT_FALSE(ds_saver::save(good, frame_of("Mono8", 16, 8, short8)));
  EXPECT_TRUE(logged("ERROR", "save: Mono8 frame 16x8 needs 128 bytes, has 127; not saved"));
  bool warned = false;
  EXPECT_FALSE(ds_saver::save(good, frame_of("BayerRG16", 16, 8, padded16), &warned));
  EXPECT_FALSE(ds_saver::save(good, frame_of("Mono16", 16, 8, padded16), &warned));
  EXPECT_EQ(count_logged("ERROR", "save: BayerRG16 frame 16x8 has 272 bytes, not 2 per pixel; not saved"), 1u);
  EXPECT_EQ(count_logged("ERROR", "save: Mono16 frame 16x8 has 272 bytes, not 2 per pixel; not saved"), 0u);
  EXPECT_FALSE(fs::exists(good));
  const std::string nowhere = (dir.path / "missing" / "0.jpg").string();
  EXPECT_FALSE(ds_saver::save(nowhere, frame_of("Mono8", 16, 8, mono8)));
  EXPECT_TRUE(logged("ERROR", "save: writing \"" + nowhere + "\" failed: its folder does not exist"));
  // An extension no encoder knows: OpenCV throws, the saver answers false.
  const std::string odd = (dir.path / "0.nosuchcodec").string();
  EXPECT_FALSE(ds_saver::save(odd, frame_of("Mono8", 16, 8, mono8)));
  EXPECT_EQ(count_logged("ERROR", "save: writing \"" + odd + "\" failed"), 0u);  // the line names the reason too
  bool said = false;
  for (const auto& [level, message] : legacy_testing::log_records())
    said = said || (level == "ERROR" && message.rfind("save: writing \"" + odd + "\" failed: ", 0) == 0);
  EXPECT_TRUE(said);
}

// A disk that fills or turns read-only while a picture is written: the saver says the cause and no
// picture, cut or whole, is under the name, nor anything beside it.
TEST(save, a_full_or_read_only_disk_is_said_and_leaves_no_cut_picture) {
  temp_folder dir;
  auto mono8 = repeated({1}, 64 * 32);
  struct row {
    fileout::testing::step at;
    int error;
    const char* cause;
  } rows[] = {{fileout::testing::step::write, ENOSPC, "the disk is full"},
              {fileout::testing::step::rename, EROFS, "the file system is read-only"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cause);
    const std::string path = (dir.path / "7.jpg").string();
    std::string why;
    fileout::testing::fail_at(r.at, 1, r.error);
    EXPECT_FALSE(ds_saver::save(path, frame_of("Mono8", 64, 32, mono8), nullptr, &why));
    fileout::testing::fail_at(r.at, 0, 0);
    EXPECT_EQ(why, "writing \"" + path + "\" failed: " + r.cause);
    EXPECT_TRUE(fs::is_empty(dir.path));
  }
}

TEST(save, bayer_patterns_come_out_in_their_colours) {
  // A red scene: only the red sites of each pattern carry light.
  temp_folder dir;
  struct row {
    const char* format;
    int red_x, red_y;  // the red site in the 2x2 tile
  } rows[] = {{"BayerRG8", 0, 0}, {"BayerGR8", 1, 0}, {"BayerGB8", 0, 1}, {"BayerBG8", 1, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    std::vector<uint8_t> bytes(32 * 32, 0);
    for (int y = r.red_y; y < 32; y += 2)
      for (int x = r.red_x; x < 32; x += 2) bytes[size_t(y) * 32 + size_t(x)] = 240;
    const std::string path = (dir.path / (std::string(r.format) + ".jpg")).string();
    ASSERT_TRUE(ds_saver::save(path, frame_of(r.format, 32, 32, bytes)));
    const cv::Scalar mean = cv::mean(cv::imread(path, cv::IMREAD_COLOR));
    EXPECT_GT(mean[2], 150.0);  // red
    EXPECT_LT(mean[0], 40.0);   // no blue
    EXPECT_LT(mean[1], 40.0);   // no green
  }
}

struct saver_run : legacy_testing::fake_stream {
  temp_folder dir;
  std::unique_ptr<ds_capture> cap;
  ds_saver* saver = nullptr;

  void start_capture(uint32_t n = 4) {
    cap = std::make_unique<ds_capture>(dev, camera, stream);
    saver = new ds_saver(cap.get());
    ASSERT_TRUE(cap->prepare(n));
    ASSERT_TRUE(cap->start());
    // A saver asking before the first delivery gets nothing and ends.
    ASSERT_TRUE(wait_for([&] { return cap->frameCount() >= 1; }));
    saver->setUrl(QUrl::fromLocalFile(QString::fromStdString(dir.path.string())));
  }
  void TearDown() override {
    cap.reset();  // stops the saver (its child) first
    fake_stream::TearDown();
  }
};

TEST_F(saver_run, total_count_ends_the_run_with_a_summary) {
  struct row {
    uint64_t total, drop;
    const char* summary;
  } rows[] = {{1, 0, "saved 1 picture"}, {3, 0, "saved 3 pictures"}, {3, 4, "saved 3 pictures"}};
  start_capture();
  for (const row& r : rows) {
    SCOPED_TRACE(r.summary);
    legacy_testing::clear_log();
    fs::remove_all(dir.path);
    fs::create_directory(dir.path);
    saver->setTotalCount(r.total);
    saver->setDropCount(r.drop);
    ASSERT_TRUE(saver->start());
    ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
    EXPECT_TRUE(logged("INFO", r.summary));
    const std::set<uint64_t> seqs = dir.seqs();
    ASSERT_EQ(seqs.size(), r.total);
    for (auto it = seqs.begin(); std::next(it) != seqs.end(); ++it) EXPECT_GE(*std::next(it) - *it, r.drop + 1);
    const cv::Mat img =
        cv::imread((dir.path / (std::to_string(*seqs.begin()) + ".jpg")).string(), cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(img.cols, 64);
    EXPECT_EQ(img.rows, 48);
  }
  EXPECT_EQ(cap->retainedFrames(), 0u);
}

TEST_F(saver_run, without_a_total_it_saves_until_cancelled_and_logs_no_summary) {
  start_capture();
  QSignalSpy url(saver, &ds_saver::urlChanged);
  QSignalSpy total(saver, &ds_saver::totalCountChanged);
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return dir.seqs().size() >= 5; }));
  // Frozen while saving.
  saver->setUrl(QUrl::fromLocalFile("/elsewhere"));
  saver->setTotalCount(9);
  EXPECT_EQ(url.count(), 0);
  EXPECT_EQ(total.count(), 0);
  EXPECT_EQ(saver->totalCount(), 0u);
  saver->cancel();
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  for (const auto& [level, message] : legacy_testing::log_records()) EXPECT_NE(message.rfind("saved ", 0), 0u);
  EXPECT_EQ(cap->retainedFrames(), 0u);
  // Equal values change nothing.
  saver->setTotalCount(0);
  EXPECT_EQ(total.count(), 0);
  saver->setTotalCount(2);
  EXPECT_EQ(total.count(), 1);
}

TEST_F(saver_run, the_capture_stopping_ends_a_waiting_saver) {
  ctl.set("frame_gate", 2);
  start_capture(3);
  ASSERT_TRUE(wait_for([&] { return cap->frameCount() >= 2; }));
  saver->setTotalCount(5);  // more than will ever come
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return dir.seqs().size() >= 1; }));
  cap->cancel();
  ASSERT_TRUE(wait_for([&] { return !saver->running() && !cap->running(); }));
  EXPECT_EQ(count_logged("INFO", "saved 5 pictures"), 0u);
  EXPECT_EQ(cap->retainedFrames(), 0u);
}

TEST_F(saver_run, destroying_the_capture_stops_its_saving_child_first) {
  start_capture();
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return dir.seqs().size() >= 2; }));
  cap.reset();  // the saver is still saving: stopped before the frames go
  EXPECT_FALSE(logged("ERROR", "executor run failed"));
}

// A folder that does not exist yet is made; one that cannot be made, or a URL that is no local
// folder, ends the run at once (no frame held, no file anywhere) and says why in `failure`.
TEST_F(saver_run, a_missing_folder_is_made_and_one_that_cannot_be_used_is_said_in_words) {
  start_capture();
  std::ofstream(dir.path / "plain.txt") << "a file, not a folder";
  struct row {
    const char* what;
    QUrl url;
    size_t files;         // written into the folder
    std::string failure;  // the start of `failure` ("" : none)
  } rows[] = {
      {"missing, two levels", QUrl::fromLocalFile(QString::fromStdString((dir.path / "new" / "deeper").string())), 2,
       ""},
      {"under a plain file", QUrl::fromLocalFile(QString::fromStdString((dir.path / "plain.txt" / "sub").string())), 0,
       "cannot create the folder \"" + (dir.path / "plain.txt" / "sub").string() + "\": "},
      {"not a local folder", QUrl("http://example.invalid/pics"), 0,
       "cannot save into \"http://example.invalid/pics\": not a folder on this computer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    legacy_testing::clear_log();
    QSignalSpy changed(saver, &ds_saver::failureChanged);
    saver->setUrl(r.url);
    saver->setTotalCount(2);
    ASSERT_TRUE(saver->start());
    ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
    EXPECT_EQ(saver->failure().toStdString().rfind(r.failure, 0), 0u) << saver->failure().toStdString();
    EXPECT_EQ(saver->failure().isEmpty(), r.failure.empty());
    if (r.files) {
      const fs::path folder(r.url.toLocalFile().toStdString());
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), long(r.files));
      EXPECT_TRUE(logged("INFO", "saved 2 pictures"));
    } else {
      EXPECT_GE(changed.count(), 1);
      EXPECT_FALSE(logged("INFO", "saved 0 pictures")) << "ended before taking a frame";
    }
    EXPECT_EQ(cap->retainedFrames(), 0u);
  }
  EXPECT_FALSE(fs::exists("http:")) << "no folder made where the program runs";
}

// The user's own files (and a folder) at the names the run takes stay as they were: the pictures
// take the next free names beside them; "saved N pictures" counts them.
TEST_F(saver_run, the_users_files_at_the_names_are_kept_and_pictures_take_free_names) {
  ctl.set("frame_gate", 400);  // frame numbers 0 to 399 only
  for (int seq = 0; seq < 400; ++seq) std::ofstream(dir.path / (std::to_string(seq) + ".jpg")) << "the user's " << seq;
  fs::create_directory(dir.path / "1_1.jpg");
  start_capture();
  saver->setTotalCount(2);
  legacy_testing::clear_log();
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  EXPECT_TRUE(logged("INFO", "saved 2 pictures"));
  EXPECT_EQ(saver->failure(), QString());
  for (int seq = 0; seq < 400; ++seq) {
    std::ifstream in(dir.path / (std::to_string(seq) + ".jpg"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the user's " + std::to_string(seq));
  }
  EXPECT_TRUE(fs::is_directory(dir.path / "1_1.jpg"));
  size_t pictures = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    if (name.find('_') == std::string::npos || fs::is_directory(e.path())) continue;
    ++pictures;
    EXPECT_EQ(cv::imread(e.path().string(), cv::IMREAD_GRAYSCALE).rows, 48) << name;
  }
  EXPECT_EQ(pictures, 2u);
}

// Files that cannot be written (the disk full at the first picture): the run goes on, counts what
// was written, and its end says how many of how many were saved and why.
TEST_F(saver_run, files_that_cannot_be_written_are_counted_and_said_in_words) {
  start_capture();
  saver->setTotalCount(2);
  legacy_testing::clear_log();
  fileout::testing::fail_at(fileout::testing::step::write, 1, ENOSPC);
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  fileout::testing::fail_at(fileout::testing::step::write, 0, 0);
  EXPECT_TRUE(logged("INFO", "saved 1 picture"));
  const std::string said = saver->failure().toStdString();
  EXPECT_EQ(said.rfind("saved 1 of 2 pictures: writing \"" + dir.path.string() + "/", 0), 0u) << said;
  EXPECT_NE(said.find("failed: the disk is full"), std::string::npos) << said;
  // The next run that writes clears it.
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  EXPECT_EQ(saver->failure(), QString());
}

// Frames the camera ended early: each picture holds the delivered lines only, and the run says so.
TEST_F(saver_run, incomplete_frames_are_saved_as_their_delivered_lines_and_said) {
  ctl.set("delivered_lines", 20);
  start_capture();
  saver->setTotalCount(2);
  legacy_testing::clear_log();
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  EXPECT_TRUE(logged("INFO",
                     "saved 2 pictures; 2 of 2 pictures hold only 20 of 48 lines: the camera ended those "
                     "frames early"));
  EXPECT_EQ(saver->incomplete().toStdString(),
            "2 of 2 pictures hold only 20 of 48 lines: the camera ended those frames early");
  ASSERT_EQ(dir.seqs().size(), 2u);
  const cv::Mat img =
      cv::imread((dir.path / (std::to_string(*dir.seqs().begin()) + ".jpg")).string(), cv::IMREAD_GRAYSCALE);
  EXPECT_EQ(img.rows, 20);
  EXPECT_EQ(img.cols, 64);
  EXPECT_GT(cap->incompleteFrames(), 0u);
  EXPECT_EQ(cap->deliveredLines(), 20);
  ctl.set("delivered_lines", 0);
}

// A fresh account has no Pictures folder: the saver's default folder is made by the first save.
TEST_F(saver_run, the_first_save_of_a_fresh_account_makes_its_pictures_folder) {
  temp_folder home;
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string kept_config = old_config ? old_config : "";
  ::setenv("HOME", home.path.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  cap = std::make_unique<ds_capture>(dev, camera, stream);
  saver = new ds_saver(cap.get());
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_config) ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  const fs::path pictures = home.path / "Pictures";
  EXPECT_EQ(saver->url(), QUrl::fromLocalFile(QString::fromStdString(pictures.string())));
  ASSERT_FALSE(fs::exists(pictures));
  ASSERT_TRUE(cap->prepare(4));
  ASSERT_TRUE(cap->start());
  ASSERT_TRUE(wait_for([&] { return cap->frameCount() >= 1; }));
  saver->setTotalCount(2);
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  EXPECT_EQ(saver->failure(), QString());
  EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 2);
}

TEST_F(saver_run, padded_16_bit_frames_are_skipped_and_said_once) {
  ASSERT_EQ(ctl.set_integer(camera, "PixelFormat", 0x01100007), 0);  // Mono16
  ctl.set("x_padding", 16);
  start_capture();
  ASSERT_EQ(cap->format(), "Mono16");
  saver->setTotalCount(3);
  ASSERT_TRUE(saver->start());
  ASSERT_TRUE(wait_for([&] { return !saver->running(); }));
  EXPECT_TRUE(logged("INFO", "saved 0 pictures"));
  EXPECT_EQ(count_logged("ERROR", "save: Mono16 frame 64x48 has 6912 bytes, not 2 per pixel; not saved"), 1u);
  EXPECT_TRUE(dir.seqs().empty());
}

}  // namespace
