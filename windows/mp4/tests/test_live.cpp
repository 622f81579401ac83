// mp4_mux on a live input: a pipe fed at a camera's rate and killed while it records loses at most a
// second of what it was fed; a run without a start code or a frame longer than the tool's limit is
// refused in words under a memory limit, keeping the frames before it playable; a stop asked for by a
// signal closes the recording with what had arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "mp4_test_support.h"

using namespace mp4test;

namespace {

bool WriteAll(int fd, const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    const ssize_t n = write(fd, b.data() + at, b.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

size_t VideoPackets(const std::string& path) {
  const auto s = Probe(path, "stream=index,nb_read_packets -count_packets");
  return s.empty() || s[0]["nb_read_packets"].empty() ? 0 : std::stoul(s[0]["nb_read_packets"]);
}

// mp4_mux with the given arguments in a process of its own, both output streams into the log file;
// with `wine`, the win lane's mp4_mux.exe run by scripts/winrun (it becomes the wine process).
pid_t StartMux(const std::string& log, const std::vector<std::string>& args, bool wine = false) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int to = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(to, 1);
  dup2(to, 2);
  std::vector<char*> argv{const_cast<char*>(wine ? MP4_WINRUN : MP4_MUX_PATH)};
  if (wine) argv.push_back(const_cast<char*>(MP4_MUX_EXE));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// A path of this machine as a Windows program under wine names it (drive Z: is the root).
std::string WinePath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

// Waits until the reader of the FIFO has taken everything written into it (two minutes at most on a
// loaded machine); false if it stopped reading.
bool AllRead(int fd) {
  int unread = 1;
  for (int i = 0; i < 120000 && unread > 0; ++i) {
    if (ioctl(fd, FIONREAD, &unread) != 0) return false;
    if (unread > 0) usleep(1000);
  }
  return unread == 0;
}

}  // namespace

// A camera feeding the pipe: its rate, the --fps given to the tool (0: none, the tool's 25), a pause
// after its last frame before the kill, and the most frames the kill may cost.
struct Camera {
  int rate;
  int fps;
  int pause_ms;
  size_t most_lost;
};

std::string CameraName(const ::testing::TestParamInfo<Camera>& i) {
  return std::to_string(i.param.rate) + "fps" +
         (i.param.fps ? "_at_" + std::to_string(i.param.fps) : std::string("_at_default")) +
         (i.param.pause_ms ? "_paused" : "");
}

void PrintTo(const Camera& c, std::ostream* os) {
  *os << c.rate << " fps, --fps " << c.fps << ", pause " << c.pause_ms << " ms";
}

// The clip's frames are written into a FIFO one by one at the camera's rate for ten seconds; once the
// tool has read all of it (and the camera has paused), the tool is killed. The repaired recording holds
// every frame it was fed but the few that reach the disk by the clock, whatever the media time (a
// camera slower than --fps), decodes without a word, and shows the fed pictures in order.
void RecordKilled(const Camera& camera, bool wine) {
  TempDir dir;
  const std::vector<Bytes> frames = Frames(Fixture("h264"));
  const std::vector<std::string> md5 = VideoMd5(Fixture("h264"));
  ASSERT_EQ(frames.size(), 50u);
  ASSERT_EQ(md5.size(), 50u);
  const std::string fifo = dir / "camera.h264", out = dir / "live.mp4", part = dir / "live.part0.mp4";
  const std::string log = dir / "mux.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Read and write: the tool never sees the end of its input.
  const int fd = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<std::string> args{"--journal", "--video", wine ? WinePath(fifo) : fifo, wine ? WinePath(out) : out};
  if (camera.fps > 0) args.insert(args.begin(), {"--fps", std::to_string(camera.fps)});
  const pid_t pid = StartMux(log, args, wine);
  ASSERT_GE(pid, 0);
  // Paced as a camera would: frame n at n / rate seconds (the pace of the input, not a wait on the tool).
  const auto start = std::chrono::steady_clock::now();
  size_t fed = 0;
  while (fed < static_cast<size_t>(10 * camera.rate)) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * fed / camera.rate));
    ASSERT_TRUE(WriteAll(fd, frames[fed % frames.size()]));
    ++fed;
  }
  // Killed once it has read everything it was fed (a guard of two minutes on a loaded machine).
  ASSERT_TRUE(AllRead(fd)) << "the tool stopped reading: " << Str(ReadFile(log), 0, ReadFile(log).size());
  // The camera pauses: it sends nothing for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(camera.pause_ms));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the tool ended by itself: " << Str(ReadFile(log), 0, ReadFile(log).size());
  close(fd);

  int st = 0;
  const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " '" + part + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << said;
  const size_t kept = VideoPackets(part);
  EXPECT_LE(fed - kept, camera.most_lost)
      << fed << " frames fed, " << kept << " kept: " << (fed - kept) * 1.0 / camera.rate << " s lost";
  EXPECT_EQ(DecodeErrors(part), "");
  const std::vector<std::string> got = VideoMd5(part);
  ASSERT_EQ(got.size(), kept);
  for (size_t f = 0; f < got.size(); ++f) ASSERT_EQ(got[f], md5[f % md5.size()]) << "frame " << f;
  EXPECT_FALSE(fs::exists(out)) << "the tool never finished";
}

class LivePipe : public ::testing::TestWithParam<Camera> {};

TEST_P(LivePipe, KilledWhileRecordingLosesAtMostASecond) {
  REQUIRE_FFMPEG();
  RecordKilled(GetParam(), false);
}

// The Windows build under wine, where a read of a pipe blocks until bytes come: what arrived before a
// pause reaches the disk all the same.
class LivePipeWine : public ::testing::TestWithParam<Camera> {};

TEST_P(LivePipeWine, KilledWhileRecordingLosesAtMostASecond) {
  REQUIRE_FFMPEG();
  if (!fs::exists(MP4_MUX_EXE) || !fs::exists("/usr/lib/wine/wine64"))
    GTEST_SKIP() << "needs the win lane's " << MP4_MUX_EXE << " and wine64";
  RecordKilled(GetParam(), true);
}

// A camera at --fps loses at most a second; one slower than --fps (2 fps at the tool's 25, twelve
// seconds of frames to a second of media), or one that pauses, only the frame whose end never came and
// the last half second's.
INSTANTIATE_TEST_SUITE_P(Rates, LivePipe,
                         ::testing::Values(Camera{2, 2, 0, 2}, Camera{25, 25, 0, 25}, Camera{2, 0, 0, 2},
                                           Camera{25, 25, 3000, 2}),
                         CameraName);
// The cameras whose frames wait on a pause: slower than --fps, and one that stops sending.
INSTANTIATE_TEST_SUITE_P(Rates, LivePipeWine, ::testing::Values(Camera{2, 0, 0, 2}, Camera{25, 25, 3000, 2}),
                         CameraName);

// 300 MB without a start code after the clip, and a frame that never ends, fed through a pipe under a
// memory limit: refused in words naming the limit, exit 1, the output never created, the frames
// before kept and playable in the partial file. A long stream of ordinary frames passes.
TEST(LiveLimits, RunsPastTheLimitAreRefusedAndTheFramesBeforeKept) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string clip = Fixture("h264");
  const uint64_t clip_size = fs::file_size(clip);
  const std::vector<std::string> md5 = VideoMd5(clip);
#if defined(__SANITIZE_ADDRESS__)
  const std::string cap;  // the sanitizer reserves more address space than any cap allows
#else
  const std::string cap = "ulimit -v 200000; ";
#endif
  const struct {
    std::string name, tail, says;
  } cases[] = {
      {"zeros", "head -c 300000000 /dev/zero",
       "more than 64 MiB without a start code after byte " + std::to_string(clip_size) + ": refused"},
      // A slice header and then bytes without a zero in them: one NAL unit that never ends.
      {"endless", "printf '\\000\\000\\001\\145\\210'; head -c 100000000 /dev/urandom | tr -d '\\000'",
       "the frame at byte " + std::to_string(clip_size) +
           " is longer than 64 MiB, the most one frame may hold: refused"},
      // Each unit costs memory beside its bytes: a flood of tiny ones (SEI headers) is bounded too.
      {"flood", "printf '\\000\\000\\001\\006\\005%.0s' $(seq 100002)",
       "the frame at byte " + std::to_string(clip_size) + " has more than 100000 NAL units: refused"},
  };
  for (const auto& c : cases) {
    for (const std::string journal : {"", "--journal "}) {
      const std::string out = dir / (c.name + ".mp4"), part = dir / (c.name + ".part0.mp4");
      int st = 0;
      const std::string said = Shell("(cat '" + clip + "'; " + c.tail + ") | (" + cap + "exec " + MP4_MUX_PATH + " " +
                                         journal + "--video /dev/stdin '" + out + "') 2>&1",
                                     &st);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.name << " status " << st << ": " << said;
      EXPECT_NE(said.find("mp4_mux: /dev/stdin: " + c.says), std::string::npos) << said;
      EXPECT_NE(said.find("mp4_mux: the first 50 video frames are kept, playable, in " + part), std::string::npos)
          << said;
      EXPECT_EQ(said.find("[zt_mp4]"), std::string::npos) << "no library line: " << said;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(part + ".info")) << "closed, so nothing to repair";
      EXPECT_EQ(VideoMd5(part), md5) << c.name;
      EXPECT_EQ(DecodeErrors(part), "") << c.name;
      fs::remove(part);
    }
  }
  // A stream longer than the limit as a whole (the clip 180 times, 68 MB) is no run past it: muxed
  // whole under the same memory limit.
  const std::string whole = dir / "whole.mp4";
  int st = 0;
  const std::string said = Shell("(for i in $(seq 180); do cat '" + clip + "'; done) | (" + cap + "exec " +
                                     MP4_MUX_PATH + " --journal --video /dev/stdin '" + whole + "') 2>&1",
                                 &st);
  EXPECT_EQ(st, 0) << said;
  EXPECT_EQ(said, "wrote " + whole + ": 9000 video frames, 0 audio frames, 360000 ms\n");
}

// Ctrl-C, SIGTERM or a closed terminal ends a live recording as its input's end would: the tool closes
// the output with the frames that had arrived (the last one left out, its end never seen), the audio
// as far as the video goes, says why it stopped and ends with 0; no partial file is left behind.
TEST(LiveStop, ASignalClosesTheRecordingWithWhatHadArrived) {
  REQUIRE_FFMPEG();
  const std::vector<Bytes> frames = Frames(Fixture("h264"));
  const std::vector<std::string> md5 = VideoMd5(Fixture("h264"));
  ASSERT_EQ(frames.size(), 50u);
  const struct {
    int sig;
    std::string name;
  } cases[] = {{SIGINT, "Ctrl-C (SIGINT)"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP (its terminal closed)"}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string fifo = dir / "camera.h264", out = dir / "live.mp4", log = dir / "mux.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = open(fifo.c_str(), O_RDWR);  // the input never ends by itself
    ASSERT_GE(fd, 0);
    const pid_t pid = StartMux(log, {"--journal", "--video", fifo, "--audio", Fixture("aac"), out});
    ASSERT_GE(pid, 0);
    for (const Bytes& f : frames) ASSERT_TRUE(WriteAll(fd, f));
    ASSERT_TRUE(AllRead(fd)) << "the tool stopped reading";
    kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    const Bytes said_bytes = ReadFile(log);
    const std::string said(said_bytes.begin(), said_bytes.end());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": " << said;
    EXPECT_NE(said.find("mp4_mux: stopped by " + c.name + "; the recording holds what had arrived\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("stopped before the end of its last frame was seen; that frame is left out"), std::string::npos)
        << said;
    EXPECT_NE(said.find("wrote " + out + ": 49 video frames"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "live.part0.mp4")) << said;
    EXPECT_EQ(DecodeErrors(out), "") << c.name;
    const std::vector<std::string> got = VideoMd5(out);
    ASSERT_EQ(got.size(), 49u) << c.name;
    for (size_t f = 0; f < got.size(); ++f) EXPECT_EQ(got[f], md5[f]) << c.name << " frame " << f;
    const auto audio = Probe(out, "stream=codec_name,duration");
    ASSERT_EQ(audio.size(), 2u) << c.name;
    EXPECT_LE(std::stod(audio[1]["duration"]), 49 / 25.0 + 0.05) << c.name << ": audio past the video's end";
  }
}
