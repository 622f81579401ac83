// The recorder's output module, read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ffmpeg_output_stream.h"
#include "frame_fixture.h"
#include "gentl_datastream/ds_recorder.h"
#include "log_capture.h"
#include "test_support.h"

using namespace zentrova;
using ds_test::run;
using ds_test::temp_dir;
using ds_test::wait_for;
namespace fs = std::filesystem;

namespace {

std::string probe(const std::string& file) {
  return run(
      "ffprobe -v error -count_packets -show_entries stream=codec_name,width,height,r_frame_rate,"
      "nb_read_packets,pix_fmt -of default=nw=1 '" +
      file + "' 2>&1");
}

// Frames of a horizontal ramp; each frame 40 ms after the previous unless told.
struct stream_of_frames {
  test_frame f;
  uint64_t ts = 1'000'000'000;
  explicit stream_of_frames(uint32_t w = 640, uint32_t h = 480, uint32_t fmt = 0x01080001, uint32_t bpp = 1)
      : f(fmt, w, h, bpp) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w * bpp; ++x) f.row(y)[x] = static_cast<uint8_t>(x * 255 / (w * bpp - 1));
  }
  // Feeds n frames `step` ns apart; answers how many the slots took.
  int feed(DsRecorderContext& ctx, int n, uint64_t step) {
    uint64_t next = 0;
    int fed = 0;
    for (int i = 0; i < n; ++i, ts += step) {
      if (ts + 20'000'000 < next) continue;  // what the recorder's checker skips: nearer an earlier slot
      f.buf.ts = ts;
      f.buf.seq = static_cast<uint64_t>(i);
      EXPECT_TRUE(ctx.accepts(&f.buf));
      EXPECT_EQ(ctx.feed(&f.buf, next), 0);
      ++fed;
    }
    return fed;
  }
};

std::unique_ptr<DsRecorderContext> open(const std::string& path, const test_frame& f) {
  return std::unique_ptr<DsRecorderContext>(create_recorder(
      path, {}, 25, f.buf.pixel_fmt, static_cast<int>(f.buf.width), static_cast<int>(f.buf.height), 320, 240));
}

// Records n frames of `s`, `step` ns apart, into `path` and closes the file;
// answers how many the slots took (-1, failing the test, when no recorder opens).
int record(const std::string& path, stream_of_frames& s, int n, uint64_t step) {
  auto ctx = open(path, s.f);
  EXPECT_TRUE(ctx) << path;
  if (!ctx) return -1;
  const int fed = s.feed(*ctx, n, step);
  ctx->close();
  return fed;
}

}  // namespace

TEST(Recorder, MpegFileOfEveryFrameFed) {
  temp_dir d;
  stream_of_frames s;
  ASSERT_EQ(record(d / "clip.mpg", s, 30, 40'000'000), 30);
  const std::string p = probe(d / "clip.mpg");
  EXPECT_NE(p.find("codec_name=mpeg1video"), std::string::npos) << p;
  EXPECT_NE(p.find("width=320\nheight=240"), std::string::npos) << p;
  EXPECT_NE(p.find("pix_fmt=yuv420p"), std::string::npos) << p;
  EXPECT_NE(p.find("r_frame_rate=25/1"), std::string::npos) << p;
  EXPECT_NE(p.find("nb_read_packets=30"), std::string::npos) << p;
}

// H.264 holds frames back; closing drains them, so every frame fed is in the file.
TEST(Recorder, Mp4H264KeepsEveryFrameFed) {
  temp_dir d;
  stream_of_frames s;
  ASSERT_GE(record(d / "clip.mp4", s, 40, 40'000'000), 0);
  const std::string p = probe(d / "clip.mp4");
  EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
  EXPECT_NE(p.find("nb_read_packets=40"), std::string::npos) << p;
}

// Frames as a player decodes them, not packets: a container that ends its track early (an MP4
// edit list without the last packet's duration) hides a frame that was written.
int decoded_frames(const std::string& file) {
  const std::string n =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
          "-of csv=p=0 '" +
          file + "' 2>&1");
  return n.empty() || n.find_first_not_of("0123456789\n") != std::string::npos ? -1 : std::stoi(n);
}

std::string decode_errors(const std::string& file, const std::string& input_options = "") {
  return run("ffmpeg -nostdin -v error " + input_options + " -i '" + file +
             "' -fps_mode passthrough -enc_time_base -1 -f null - 2>&1");
}

class RecorderContainers : public ::testing::TestWithParam<const char*> {};

TEST_P(RecorderContainers, DecodeEveryFrameFed) {
  temp_dir d;
  const std::string file = d / (std::string("clip.") + GetParam());
  for (int frames : {1, 2, 30}) {
    SCOPED_TRACE(frames);
    stream_of_frames s;
    auto ctx = open(file, s.f);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(s.feed(*ctx, frames, 40'000'000), frames);
    EXPECT_EQ(ctx->close(), 0) << ctx->error();
    EXPECT_EQ(ctx->written(), static_cast<uint64_t>(frames));
    EXPECT_EQ(decoded_frames(file), frames);
    EXPECT_EQ(decode_errors(file), "");
    fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Extensions, RecorderContainers, ::testing::Values("mp4", "mkv", "avi", "mpg"),
                         [](const auto& info) { return std::string(info.param); });

// Camera time with gaps: a slow camera, frames lost while the machine was busy (pauses just under
// and over the program stream muxer's 0.7 s, of seconds, of ten minutes). Every picture's bytes
// reach the decoder's buffer before its decode time (the muxer logs each pack that does not, "buffer
// underflow"), every picture decodes, and at its camera time. Still pictures are small (several
// would share a pack and its one time stamp); changing ones are large.
struct gap_row {
  const char* name;
  std::vector<std::pair<int, uint64_t>> runs;  // frames, each this many ns after the one before
};

void PrintTo(const gap_row& row, std::ostream* os) { *os << row.name; }

class RecorderGaps : public ::testing::TestWithParam<gap_row> {};

TEST_P(RecorderGaps, EveryPictureArrivesInTimeAndPlaysAtItsCameraTime) {
  temp_dir d;
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "changing pictures" : "still pictures");
    const std::string file = d / (std::string(GetParam().name) + (changing ? "-changing.mpg" : "-still.mpg"));
    stream_of_frames s;
    auto ctx = open(file, s.f);
    ASSERT_TRUE(ctx);
    test_log::clear();
    uint64_t next = 0;
    uint32_t noise = 1;
    int fed = 0;
    std::string times;  // each frame's 1/25 s since the first, as the camera's stamps say
    for (const auto& [frames, step] : GetParam().runs) {
      for (int i = 0; i < frames; ++i, ++fed) {
        s.ts += step;
        times += std::to_string((s.ts - 1'000'000'000 - GetParam().runs[0].second) / 40'000'000) + "\n";
        if (changing)
          for (uint8_t& b : s.f.memory) b = static_cast<uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
        s.f.buf.ts = s.ts;
        ASSERT_EQ(ctx->feed(&s.f.buf, next), 0) << ctx->error();
      }
    }
    EXPECT_EQ(ctx->close(), 0) << ctx->error();
    std::string errors;
    for (const auto& [level, message] : test_log::records())
      if (level == "ERROR" || level == "WARNING") errors += message + "\n";
    EXPECT_EQ(errors, "");
    EXPECT_EQ(decoded_frames(file), fed);
    // The reader takes its stamps as they are: it would take a jump of more than 10 s in a
    // program stream for a broken clock and shift the pictures after it.
    EXPECT_EQ(decode_errors(file, "-copyts"), "");
    std::string decoded;
    std::istringstream pts(
        run("ffprobe -v error -show_entries frame=best_effort_timestamp -of default=nw=1:nk=1 '" + file + "'"));
    long long first = -1;
    for (long long t = 0; pts >> t;) {
      if (first < 0) first = t;
      decoded += std::to_string((t - first) / 3600) + "\n";  // 90 kHz
    }
    EXPECT_EQ(decoded, times);
  }
}

constexpr uint64_t k_ms = 1'000'000;
INSTANTIATE_TEST_SUITE_P(CameraTime, RecorderGaps,
                         ::testing::Values(gap_row{"OneFps", {{8, 1000 * k_ms}}},
                                           gap_row{"LostFrames",
                                                   {{10, 40 * k_ms},
                                                    {1, 680 * k_ms},
                                                    {10, 40 * k_ms},
                                                    {1, 720 * k_ms},
                                                    {10, 40 * k_ms},
                                                    {1, 3000 * k_ms},
                                                    {5, 40 * k_ms},
                                                    {1, 600'000 * k_ms},
                                                    {3, 40 * k_ms}}},
                                           gap_row{
                                               "GapsOneAfterAnother",
                                               {{3, 40 * k_ms}, {4, 1520 * k_ms}, {2, 40 * k_ms}, {3, 920 * k_ms}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills inside a frame, at cut points across many frames: the recording fails and
// reports exactly the frames a reader decodes from the file, none of them damaged (the file is
// cut back to its last whole frame). Matroska may still say that the file ended early. MP4 is
// written in fragments, so a file that never got its trailer reads too.
class RecorderCutShort : public ::testing::TestWithParam<const char*> {};

TEST_P(RecorderCutShort, ReportsTheWholeFramesTheFileHolds) {
  temp_dir d;
  const std::string file = d / (std::string("clip.") + GetParam());
  for (int limit = 120000; limit < 400000; limit += 27183) {
    SCOPED_TRACE(limit);
    const std::string said = run(std::string(RECORD_UNTIL_FULL) + " '" + file + "' " + std::to_string(limit) + " 200");
    unsigned long long written = 0;
    int code = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "written %llu code %d", &written, &code), 2) << said;
    EXPECT_LT(code, 0) << said;
    EXPECT_GT(written, 0u) << said;
    // Frames decoded and packets read, the reader's complaints aside (checked below).
    const std::string counts =
        run("ffprobe -v quiet -count_frames -count_packets -select_streams v:0 "
            "-show_entries stream=nb_read_frames,nb_read_packets -of csv=p=0 '" +
            file + "'");
    EXPECT_EQ(counts, std::to_string(written) + "," + std::to_string(written) + "\n");
    // A Matroska reader says that the file ended inside a block, and drops that block.
    std::string errors = decode_errors(file);
    if (std::string(GetParam()) == "mkv")
      errors = std::regex_replace(errors, std::regex(".*File ended prematurely\n"), "");
    EXPECT_EQ(errors, "");
    fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Extensions, RecorderCutShort, ::testing::Values("mpg", "avi", "mkv", "mp4"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Recorder, FastStreamIsThinnedToTheSlots) {
  temp_dir d;
  stream_of_frames s(1920, 1080);
  // 100 fps for one second: the frame nearest each 40 ms slot, the first slot's from 20 ms on.
  ASSERT_EQ(record(d / "fast.mpg", s, 100, 10'000'000), 26);
  EXPECT_NE(probe(d / "fast.mpg").find("nb_read_packets=26"), std::string::npos);
}

TEST(Recorder, DecodedFrameIsTheScaledPicture) {
  temp_dir d;
  stream_of_frames s;
  ASSERT_GE(record(d / "ramp.mpg", s, 5, 40'000'000), 0);
  run("ffmpeg -v error -y -i '" + (d / "ramp.mpg") + "' -frames:v 1 -pix_fmt gray '" + (d / "first.png") + "'");
  cv::Mat got = cv::imread(d / "first.png", cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(got.cols, 320);
  ASSERT_EQ(got.rows, 240);
  cv::Mat src(480, 640, CV_8UC1, s.f.memory.data()), want;
  cv::resize(src, want, cv::Size(320, 240), 0, 0, cv::INTER_CUBIC);
  cv::Mat diff;
  cv::absdiff(got, want, diff);
  EXPECT_LT(cv::mean(diff)[0], 4.0);  // MPEG-1 at 400 kbit/s, limited range: close, not equal
}

TEST(Recorder, UnrecordableFormatAndMissingFolderMakeNoFile) {
  temp_dir d;
  test_log::clear();
  test_frame bayer12(0x01100011, 64, 64, 2);
  EXPECT_FALSE(open(d / "b.mpg", bayer12));
  EXPECT_EQ(test_log::count("ERROR", "Unsupported pixel format: BayerRG12"), 1);
  EXPECT_FALSE(fs::exists(d / "b.mpg"));
  test_frame mono(0x01080001, 64, 64, 1);
  EXPECT_FALSE(open(d / "none/x.mpg", mono));
  EXPECT_EQ(test_log::count("ERROR", "recording " + d / "none/x.mpg" + " cannot be written: its folder does not exist"),
            1);
  EXPECT_FALSE(fs::exists(d / "none"));
}

TEST(Recorder, UnknownExtensionFallsBackToMpeg) {
  temp_dir d;
  test_log::clear();
  stream_of_frames s(320, 240);
  ASSERT_GE(record(d / "clip.weird", s, 3, 40'000'000), 0);
  EXPECT_EQ(test_log::count("WARNING", "Could not deduce output format from file extension: using MPEG."), 1);
  EXPECT_NE(probe(d / "clip.weird").find("codec_name=mpeg1video"), std::string::npos);
}

TEST(Recorder, AFrameUnlikeTheFirstIsRefused) {
  temp_dir d;
  stream_of_frames s;
  auto ctx = open(d / "x.mpg", s.f);
  ASSERT_TRUE(ctx);
  test_frame bigger(0x01080001, 800, 600, 1);
  EXPECT_FALSE(ctx->accepts(&bigger.buf));
  test_frame other(0x02180014, 640, 480, 3);
  EXPECT_FALSE(ctx->accepts(&other.buf));
  test_frame shortbuf(0x01080001, 640, 480, 1);
  shortbuf.buf.plsize -= 1;
  EXPECT_FALSE(ctx->accepts(&shortbuf.buf));
  EXPECT_TRUE(ctx->accepts(&s.f.buf));
}

TEST(Recorder, PixelFormatTable) {
  EXPECT_GE(recorder_pixel_format(0x01080001), 0);   // Mono8
  EXPECT_GE(recorder_pixel_format(0x02100032), 0);   // YUV422_8
  EXPECT_EQ(recorder_pixel_format(0x01100011), -1);  // BayerRG12
  EXPECT_EQ(recorder_pixel_format(0x02180020), -1);  // YUV8_UYV: no FFmpeg format of its byte order
  EXPECT_EQ(recorder_pixel_format(0), -1);
}

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The output module makes its file as a new one: whatever has the name is left as it was.
TEST(Recorder, ANameTakenIsNeverOpenedTruncatedOrFollowed) {
  temp_dir d;
  test_log::clear();
  std::ofstream(d / "x.mpg") << "keep";
  stream_of_frames s(320, 240);
  EXPECT_FALSE(open(d / "x.mpg", s.f));
  EXPECT_EQ(contents(d / "x.mpg"), "keep");
  EXPECT_EQ(test_log::count("ERROR", "recording " + d / "x.mpg" + " exists: not overwritten"), 1);
  fs::create_symlink(d / "nowhere.mpg", d / "link.mpg");
  EXPECT_FALSE(open(d / "link.mpg", s.f));
  EXPECT_FALSE(fs::exists(d / "nowhere.mpg"));
}

// One recording per file: the output is made and locked before the grab, so a second recorder,
// however the file is named, refuses it, and so does one that would replace it.
TEST(RecorderOutput, OneRecordingPerFileWhateverItsName) {
  temp_dir d;
  ds_recorder a, b;
  a.setFilePath(QString::fromStdString(d / "same.mkv"));
  ASSERT_TRUE(a.claimOutput()) << a.error().toStdString();
  EXPECT_TRUE(fs::exists(d / "same.mkv"));
  EXPECT_TRUE(ds_recorder::inUse(QString::fromStdString(d / "same.mkv")));
  b.setFilePath(QString::fromStdString(d.path.string() + "/../" + d.path.filename().string() + "/same.mkv"));
  EXPECT_FALSE(b.claimOutput());
  EXPECT_NE(b.error().toStdString().find("is being recorded by another program"), std::string::npos)
      << b.error().toStdString();
  b.setOverwrite(true);
  EXPECT_FALSE(b.claimOutput());
  EXPECT_NE(b.error().toStdString().find("is being recorded by another program"), std::string::npos);
  // A claim never written goes again: nothing of the user's is in it.
  a.setFilePath(QString::fromStdString(d / "other.mkv"));
  EXPECT_FALSE(fs::exists(d / "same.mkv"));
  EXPECT_TRUE(b.claimOutput()) << b.error().toStdString();  // free now; nothing there to replace
  EXPECT_TRUE(fs::equivalent(b.recordingPath().toStdString(), d / "same.mkv"));
}

// A file nobody may write is one the user protected: refused before anything is recorded, not
// after the whole recording; the file and its folder stay as they were.
TEST(RecorderOutput, AProtectedFileIsRefusedBeforeTheRecording) {
  temp_dir d;
  std::ofstream(d / "r.mkv") << "keep";
  fs::permissions(d / "r.mkv", fs::perms::owner_read | fs::perms::group_read);
  ds_recorder r;
  r.setFilePath(QString::fromStdString(d / "r.mkv"));
  r.setOverwrite(true);
  EXPECT_FALSE(r.claimOutput());
  EXPECT_EQ(r.error().toStdString(), d / "r.mkv" + " is read-only: not replaced");
  EXPECT_EQ(contents(d / "r.mkv"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

// Replacing a file: the recording is written beside it and the file stays as it was until the
// recording is complete; a recording interrupted so is found by the next one.
TEST(RecorderOutput, AFileReplacedStaysUntilTheRecordingIsComplete) {
  temp_dir d;
  std::ofstream(d / "r.mkv") << "keep";
  {
    ds_recorder r;
    r.setFilePath(QString::fromStdString(d / "r.mkv"));
    EXPECT_FALSE(r.claimOutput());
    EXPECT_EQ(r.error().toStdString(), d / "r.mkv" + ": the file exists");
    r.setOverwrite(true);
    ASSERT_TRUE(r.claimOutput()) << r.error().toStdString();
    const std::string staging = r.recordingPath().toStdString();
    EXPECT_EQ(staging, d / ("r.recording-" + std::to_string(::getpid()) + ".mkv"));
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_EQ(contents(d / "r.mkv"), "keep");
    ds_recorder other;
    other.setOverwrite(true);
    other.setFilePath(QString::fromStdString(d / "r.mkv"));
    EXPECT_FALSE(other.claimOutput());
    EXPECT_NE(other.error().toStdString().find("is being recorded by another program"), std::string::npos);
  }
  EXPECT_EQ(contents(d / "r.mkv"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);  // no staging left

  // What a killed writer left: named for the next recording onto that file, never for a live one.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  std::ofstream(d / ("r.recording-" + std::to_string(gone) + ".mkv")) << "frames";
  std::ofstream(d / ("r.recording-" + std::to_string(::getpid()) + ".mkv")) << "live";
  std::ofstream(d / "r.recording-x.mkv") << "other";
  EXPECT_EQ(ds_recorder::interruptedRecordings(QString::fromStdString(d / "r.mkv")),
            std::vector<std::string>{d / ("r.recording-" + std::to_string(gone) + ".mkv")});
}
