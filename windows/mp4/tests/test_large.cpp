// Recordings past 4 GiB without writing 4 GiB: I/O mode 2 callbacks keep zero blocks as holes and
// the result is laid out as a sparse file for ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mp4_clips.h"
#include "mp4_test_support.h"
#include "zt_mp4.h"

using namespace mp4test;

namespace {

// Records 64 MiB frames through the library's callbacks into a SparseStore, which keeps the
// written pieces in memory and leaves out zero blocks. RecordLarge creates the recording, feeds it
// until the count or a refusal, closes it and has Materialize turn the store into a sparse file.
// The tests then check sizes, offsets and frame counts in that file with ffprobe. The open
// callback publishes its store in g_last, which RecordLarge reads and deletes after closing, so
// one recording runs at a time.
constexpr size_t kBlock = 4096;
// 64 of these make exactly 2^32 bytes, so the few header bytes before them decide which frame
// crosses the limit.
constexpr uint32_t kFrame = 64u << 20;

struct SparseStore {
  std::vector<std::pair<uint64_t, Bytes>> extents;  // in write order; later ones win
  uint64_t pos = 0, size = 0;
};

// n may be at most kBlock, the length of the zero array it compares with.
bool AllZero(const uint8_t* p, size_t n) {
  static const uint8_t zero[kBlock] = {};
  return std::memcmp(p, zero, n) == 0;
}

SparseStore* g_last = nullptr;

const mp4_io_callbacks kSparse = {
    [](void** ctx, const mp4_wchar*, uint32_t, uint32_t) -> uint8_t {
      *ctx = g_last = new SparseStore;
      return 1;
    },
    [](void*) {},
    [](void* ctx) -> int64_t { return static_cast<int64_t>(static_cast<SparseStore*>(ctx)->pos); },
    [](void* ctx, int64_t off, int origin) {
      auto* s = static_cast<SparseStore*>(ctx);
      // A negative offset is converted to unsigned and wraps, so adding it still moves backwards.
      s->pos = origin == SEEK_SET ? off : origin == SEEK_CUR ? s->pos + off : s->size + off;
    },
    [](void*) {},
    [](void*, void*, uint32_t) -> int32_t { return 0; },
    [](void* ctx, const void* data, uint32_t n) -> int32_t {
      auto* s = static_cast<SparseStore*>(ctx);
      const auto* d = static_cast<const uint8_t*>(data);
      // Whole zero blocks of large writes stay holes; everything else is kept.
      for (uint32_t at = 0; at < n;) {
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(kBlock, n - at));
        // The test on n looks at the whole write, so short writes such as zero header fields are
        // stored as they are. In a larger write a zero chunk is dropped, even a last one shorter
        // than kBlock.
        if (n < kBlock || !AllZero(d + at, k)) s->extents.emplace_back(s->pos + at, Bytes(d + at, d + at + k));
        at += k;
      }
      // Skipped chunks still advance the position and size, which is what turns them into holes.
      s->pos += n;
      s->size = std::max(s->size, s->pos);
      return 1;
    },
};

// SPS and PPS of a real stream, so the track header is a valid one.
struct CVideoParams {
  explicit CVideoParams(const Bytes& first_frame) {
    for (size_t i = 0; i + 4 < first_frame.size(); ++i) {
      if (first_frame[i] != 0 || first_frame[i + 1] != 0 || first_frame[i + 2] != 1) continue;
      size_t end = i + 3;
      while (end + 3 <= first_frame.size() &&
             !(first_frame[end] == 0 && first_frame[end + 1] == 0 && first_frame[end + 2] == 1))
        ++end;
      // The scan stops two bytes short of the end when no further start code follows; the last
      // unit then runs to the end of the frame.
      if (end + 3 > first_frame.size()) end = first_frame.size();
      while (end > i + 3 && first_frame[end - 1] == 0) --end;
      // Trailing zeros were trimmed first, so the extra zero of a following four-byte start code
      // does not end up in the unit.
      const Bytes unit(first_frame.begin() + i + 3, first_frame.begin() + end);
      // The low five bits of the first byte are the H.264 unit type: 7 is an SPS, 8 a PPS.
      if ((unit[0] & 0x1F) == 7) sps = unit;
      if ((unit[0] & 0x1F) == 8) pps = unit;
    }
  }
  Bytes sps, pps;
};

void Materialize(const SparseStore& s, const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the full length up front, so ranges without an extent read back as zeros.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(s.size)), 0);
  // Write order matters: a header field patched later must land on top of its first value.
  for (const auto& [off, bytes] : s.extents)
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(off)), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Records one-second frames of 64 MiB (an IDR slice head, then zeros) until count or refusal.
uint32_t RecordLarge(int32_t flags, int frames, int& accepted, const std::string& path) {
  const Clip& c = GetClip("h264", "");
  CVideoParams params(c.video[0]);
  mp4_handle h = nullptr;
  uint32_t rc = mp4_create_file_adv(u"large.mp4", flags, 4096, 32, 2, &kSparse, &h);
  if (rc) return rc;
  mp4_video_track_info v{};
  v.time_scale = 1000;
  v.frame_duration = 1000;
  v.sps = params.sps.data();
  v.sps_size = static_cast<uint32_t>(params.sps.size());
  v.pps = params.pps.data();
  v.pps_size = static_cast<uint32_t>(params.pps.size());
  EXPECT_EQ(mp4_set_video_track(h, &v), MP4_OK);
  Bytes frame(kFrame, 0);
  // The four-byte start code takes as much room as a four-byte length, in line with the tests'
  // kFrame bytes per sample.
  const uint8_t head[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
  std::memcpy(frame.data(), head, sizeof head);
  accepted = 0;
  uint32_t refused = MP4_OK;
  for (int i = 0; i < frames; ++i) {
    refused = mp4_write_video_frame(h, frame.data(), kFrame, i * 1000ll);
    if (refused != MP4_OK) break;
    ++accepted;
  }
  // Closing comes before the store is read, also after a refusal, so the file holds the finished
  // index.
  rc = mp4_close_file(h);
  EXPECT_EQ(rc, MP4_OK);
  Materialize(*g_last, path);
  delete g_last;
  return refused;
}

}  // namespace

TEST(Large, PastFourGiBWithLargeOffsets) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string p = dir / "large.mp4";
  int accepted = 0;
  EXPECT_EQ(RecordLarge(0x02, 66, accepted, p), MP4_OK);
  EXPECT_EQ(accepted, 66);
  EXPECT_GT(fs::file_size(p), 1ull << 32);
  const auto s = Probe(p, "stream=index,codec_name,nb_frames");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["nb_frames"], "66");
  // Seek by the index to the last frames and read their positions.
  const std::string out =
      Shell("ffprobe -v quiet -read_intervals 64%+#2 -show_entries packet=pos -of csv=p=0 '" + p + "'");
  ASSERT_FALSE(out.empty());
  // The search starts before the final newline and finds the one ahead of the last line; with a
  // single line, npos + 1 wraps to 0.
  const unsigned long long last = std::stoull(out.substr(out.rfind('\n', out.size() - 2) + 1));
  // The mdat header takes 16 bytes here for its 64-bit size, so data starts at 52 and frame 65,
  // the last, at 52 + 65 * 67108864 = 4362076212.
  EXPECT_EQ(last, 36ull + 16 + 65ull * kFrame) << out;
  EXPECT_GT(last, 1ull << 32);
}

TEST(Large, WithoutLargeOffsetsTheCrossingSampleIsRefused) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string p = dir / "refused.mp4";
  int accepted = 0;
  // 63 frames end at 44 + 63 * 67108864 = 4227858476; one more would end at 4294967340, above
  // 4294967295.
  EXPECT_EQ(RecordLarge(0, 66, accepted, p), MP4_E_NOSPC);
  // Data starts at 44; the 64th frame would end past 2^32 - 1.
  EXPECT_EQ(accepted, 63);
  EXPECT_LT(fs::file_size(p), 1ull << 32);
  const Bytes head = [&] {
    std::ifstream in(p, std::ios::binary);
    Bytes b(48);
    in.read(reinterpret_cast<char*>(b.data()), 48);
    return b;
  }();
  // The mdat box starts at 36, and its size counts its own 8-byte header.
  EXPECT_EQ(BE32(&head[36]), 8ull + 63ull * kFrame) << "32-bit mdat size stays exact";
  const auto s = Probe(p, "stream=index,codec_name,nb_frames");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["codec_name"], "h264");
  EXPECT_EQ(s[0]["nb_frames"], "63");
}
