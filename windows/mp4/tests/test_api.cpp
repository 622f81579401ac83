// The exported interface: handles, error codes, the file layout while recording and the journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "mp4_clips.h"
#include "mp4_test_support.h"
#include "zt_mp4.h"

using namespace mp4test;

namespace {

// An ASCII path in the library's path unit (char16_t here, wchar_t on Windows).
std::basic_string<mp4_wchar> W(const std::string& s) { return {s.begin(), s.end()}; }

// Gives the size the file system reports, so bytes still buffered inside the process are not
// counted. That is what the journal check needs. A path that cannot be examined gives -1.
off_t SizeOnDisk(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9};
// A picture parameter set: 0x68 & 0x1F is NAL type 8. RefusedSetUps pairs it with a truncated SPS,
// so that the PPS is not what is wrong with the set-up.
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

}  // namespace

// Bad handles come in three kinds: null, an address that no create call returned, and a handle
// already closed. Calls that return a code answer MP4_E_HANDLE, while the getters have to use a
// value of their own: -1 for the duration, 0 for the moov size.
TEST(Handles, NullUnknownAndDoubleClose) {
  TempDir dir;
  int on_stack = 0;
  mp4_handle unknown = &on_stack;
  EXPECT_EQ(mp4_close_file(nullptr), MP4_E_HANDLE);
  EXPECT_EQ(mp4_close_file(unknown), MP4_E_HANDLE);
  EXPECT_EQ(mp4_get_duration_ms(nullptr), -1);
  EXPECT_EQ(mp4_get_duration_ms(unknown), -1);
  EXPECT_EQ(mp4_get_moov_size(nullptr), 0u);
  EXPECT_EQ(mp4_get_moov_size(unknown), 0u);
  EXPECT_EQ(mp4_write_time_code(unknown, 1), MP4_E_HANDLE);
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex((dir / "a.mp4").c_str(), 0, &h), MP4_OK);
  EXPECT_EQ(mp4_get_duration_ms(h), 0);
  EXPECT_EQ(mp4_close_file(h), MP4_OK);
  EXPECT_EQ(mp4_close_file(h), MP4_E_HANDLE);
  // Both arguments are bad here, and the code expected is the one for the handle, so the handle
  // has to be checked before the track info.
  EXPECT_EQ(mp4_set_video_track(h, nullptr), MP4_E_HANDLE);
}

// Runs each failing create call from a table and checks three things: the exact error code, that
// the out handle stays null, and, where a path is given, that the refused call left no file
// behind.
TEST(Create, ArgumentAndPathErrors) {
  TempDir dir;
  mp4_handle h = nullptr;
  // The calls are stored as closures over dir and h, so they run only in the loop below. An empty
  // must_not_exist means there is no file to look for.
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t code;
    std::string must_not_exist;
  };
  // Value-initialised, so every callback is null. The struct itself is present but its open entry
  // is not, which is a separate case from passing no struct at all.
  const mp4_io_callbacks none{};
  const std::vector<Case> cases = {
      {"direct I/O", [&] { return mp4_create_file_adv(W(dir / "d.mp4").c_str(), 0x10, 4096, 32, 1, nullptr, &h); },
       MP4_E_NOT_SUPPORTED, dir / "d.mp4"},
      {"I/O mode 3", [&] { return mp4_create_file_adv(W(dir / "e.mp4").c_str(), 0x10, 4096, 32, 3, nullptr, &h); },
       MP4_E_INVALID_ARG, dir / "e.mp4.info"},
      {"callbacks missing",
       [&] { return mp4_create_file_adv_ex((dir / "f.mp4").c_str(), 0, 4096, 32, 2, nullptr, &h); }, MP4_E_INVALID_ARG,
       ""},
      {"open callback missing",
       [&] { return mp4_create_file_adv_ex((dir / "g.mp4").c_str(), 0, 4096, 32, 2, &none, &h); }, MP4_E_INVALID_ARG,
       ""},
      {"bad UTF-8", [&] { return mp4_create_file_ex((dir.path().string() + "/bad\xC3(.mp4").c_str(), 0, &h); },
       MP4_E_FAIL, ""},
      {"missing folder", [&] { return mp4_create_file_ex((dir / "no/such/x.mp4").c_str(), 0, &h); }, MP4_E_NOENT, ""},
      {"missing folder, journal", [&] { return mp4_create_file_ex((dir / "no/x.mp4").c_str(), 0x10, &h); }, MP4_E_NOENT,
       ""},
      {"null path", [&] { return mp4_create_file_ex(nullptr, 0, &h); }, MP4_E_INVALID_ARG, ""},
      {"null out", [&] { return mp4_create_file_ex((dir / "n.mp4").c_str(), 0, nullptr); }, MP4_E_INVALID_ARG,
       dir / "n.mp4"},
  };
  for (const Case& c : cases) {
    // Reset before each call, as the closures write to this same variable and a value from an
    // earlier case would spoil the null check.
    h = nullptr;
    EXPECT_EQ(c.call(), c.code) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.name;
    }
  }
  // zt_mp4_open returns the handle itself instead of a code, so a failure can only show as null.
  EXPECT_EQ(zt_mp4_open((dir / "no/such/x.mp4").c_str()), nullptr);
}

// Pins the limit on path length from both sides: 1022 characters are accepted, 1023 are refused
// with MP4_E_FAIL and create nothing.
TEST(Create, PathOf1022And1023Characters) {
  TempDir dir;
  for (size_t length : {1022u, 1023u}) {
    // Folders of at most 200 characters, then a file name that brings the path to length.
    std::string path = dir.path().string() + "/" + std::to_string(length);
    while (path.size() + 1 + 200 + 10 < length) path += "/" + std::string(200, 'd');
    // Each pass of the loop adds 201 characters and it stops once at most 211 are left. After the
    // slash the file name therefore has at most 210 characters, below the usual limit of 255 for
    // one name, so only the total length is tested.
    fs::create_directories(path);
    path += "/";
    // The 4 is the length of ".mp4". With length 1022 and a path of 900 after the slash, 118
    // letters and the extension make up the missing 122.
    path += std::string(length - path.size() - 4, 'f') + ".mp4";
    ASSERT_EQ(path.size(), length);
    mp4_handle h = nullptr;
    const uint32_t rc = mp4_create_file_ex(path.c_str(), 0, &h);
    if (length == 1022) {
      EXPECT_EQ(rc, MP4_OK);
      EXPECT_EQ(mp4_close_file(h), MP4_OK);
      EXPECT_TRUE(fs::exists(path));
    } else {
      EXPECT_EQ(rc, MP4_E_FAIL);
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

// /dev/full opens normally but fails each write with ENOSPC, so creation succeeds and the error
// comes later.
TEST(Create, DeviceFullReportsNoSpace) {
  REQUIRE_FFMPEG();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Clip& c = GetClip("h264", "");
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex("/dev/full", 0, &h), MP4_OK);
  SetTracks(h, c, false);
  const uint32_t write_rc = WriteClip(h, c, c.video.size(), 0);
  const uint32_t close_rc = mp4_close_file(h);
  // Output may be buffered, so the frame calls may or may not meet the error. The close has to
  // report it in either case, which is why only close_rc has a single accepted value.
  EXPECT_TRUE(write_rc == MP4_OK || write_rc == MP4_E_NOSPC) << write_rc;
  EXPECT_EQ(close_rc, MP4_E_NOSPC);
}

namespace {
// Storage and failure switches for the callbacks below. By default everything works: open_result
// is nonzero and a negative fail_write_after means no limit. The writes counter goes up only for
// writes that succeed.
struct CallbackState {
  int open_result = 1;
  int fail_write_after = -1;
  bool throw_on_write = false;
  int writes = 0;
  Bytes data;
  int64_t pos = 0;
};
// The callbacks are lambdas without captures, so they turn into plain function pointers and cannot
// carry state. Open takes the state from here and hands it on as the context; set this before each
// create call and keep the state alive until the handle is closed.
CallbackState* g_state = nullptr;

// The entries are matched by position, so their order must follow the struct. Open and write
// report success as nonzero and failure as 0.
const mp4_io_callbacks kMemoryCallbacks = {
    [](void** ctx, const mp4_wchar*, uint32_t, uint32_t) -> uint8_t {
      *ctx = g_state;
      return static_cast<uint8_t>(g_state->open_result);
    },
    [](void*) {},
    [](void* ctx) -> int64_t { return static_cast<CallbackState*>(ctx)->pos; },
    [](void* ctx, int64_t off, int origin) {
      auto* s = static_cast<CallbackState*>(ctx);
      // An offset from the end is added to the current data size, so 0 from the end lands just
      // past the last byte.
      s->pos = origin == SEEK_SET   ? off
               : origin == SEEK_CUR ? s->pos + off
                                    : static_cast<int64_t>(s->data.size()) + off;
    },
    [](void*) {},
    [](void*, void*, uint32_t) -> int32_t { return 0; },
    [](void* ctx, const void* d, uint32_t n) -> int32_t {
      auto* s = static_cast<CallbackState*>(ctx);
      if (s->throw_on_write) throw std::runtime_error("storage gone");
      // With fail_write_after at 40, the first 40 writes succeed and the 41st returns 0. The
      // counter then stands still, so later writes fail as well.
      if (s->fail_write_after >= 0 && s->writes >= s->fail_write_after) return 0;
      ++s->writes;
      // Grows only when the write passes the end. With 100 bytes stored, 8 bytes written at 36
      // replace what is there and the size stays 100, so headers can be patched in place.
      if (s->data.size() < static_cast<size_t>(s->pos) + n) s->data.resize(s->pos + n);
      std::memcpy(s->data.data() + s->pos, d, n);
      s->pos += n;
      return 1;
    },
};
}  // namespace

// Records once into memory, then makes the storage fail in three ways: open refuses, writes stop
// working part way, and a write throws. Each state is put in g_state before its create call.
TEST(Callbacks, RecordingIntoCallerStorageAndFailures) {
  REQUIRE_FFMPEG();
  const Clip& c = GetClip("h264", "");
  CallbackState ok;
  g_state = &ok;
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_adv(W("mem.mp4").c_str(), 0, 4096, 32, 2, &kMemoryCallbacks, &h), MP4_OK);
  SetTracks(h, c, false);
  ASSERT_EQ(WriteClip(h, c, 10, 0), MP4_OK);
  ASSERT_EQ(mp4_close_file(h), MP4_OK);
  const auto boxes = Boxes(ok.data);
  // The boxes are ftyp, free, mdat and moov. The check further down that moov ends exactly at the
  // data's end rules out stray bytes behind it.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[2].type, "mdat");
  EXPECT_EQ(boxes[3].type, "moov");
  EXPECT_EQ(boxes[3].offset + boxes[3].size, ok.data.size());

  CallbackState refuse;
  refuse.open_result = 0;
  g_state = &refuse;
  h = nullptr;
  EXPECT_EQ(mp4_create_file_adv(W("mem.mp4").c_str(), 0, 4096, 32, 2, &kMemoryCallbacks, &h), MP4_E_INVALID_ARG);

  CallbackState failing;
  // Enough writes for the create call to succeed, few enough that ten frames run into the failure.
  failing.fail_write_after = 40;
  g_state = &failing;
  ASSERT_EQ(mp4_create_file_adv(W("mem.mp4").c_str(), 0, 4096, 32, 2, &kMemoryCallbacks, &h), MP4_OK);
  SetTracks(h, c, false);
  EXPECT_EQ(WriteClip(h, c, 10, 0), MP4_E_FAIL);
  EXPECT_EQ(mp4_write_video_frame(h, c.video[0].data(), static_cast<uint32_t>(c.video[0].size()), 1000), MP4_E_FAIL)
      << "a failed output stays failed";
  EXPECT_EQ(mp4_close_file(h), MP4_E_FAIL);

  CallbackState throwing;
  throwing.throw_on_write = true;
  g_state = &throwing;
  // The error already comes from the create call, because the file headers are written there. No
  // handle results, so there is nothing to close.
  EXPECT_EQ(mp4_create_file_adv(W("mem.mp4").c_str(), 0, 4096, 32, 2, &kMemoryCallbacks, &h), MP4_E_FAIL)
      << "an exception from a callback is caught at the interface";
}

// Checks the journal's first bytes while the file is open, then the file headers after the close.
// The extension picks the brand, and flag 0x02 picks the long mdat header.
TEST(Layout, HeadersAndJournalStartByStyle) {
  TempDir dir;
  struct Case {
    std::string name;
    int32_t flags;
    const char* brand;
    // Where mdat starts: 28 bytes of ftyp plus 8 of free give 36 for isom, while the QuickTime
    // layout has only a 20-byte ftyp before it.
    uint32_t mdat_at;
    uint32_t mdat_header;
  };
  fs::create_directories(dir / "movies");
  // "clip.MOV" shows that case does not matter in the extension, and "movies/movie.mp4" that
  // letters elsewhere in the path do not select the QuickTime layout.
  const Case cases[] = {
      {"a.mp4", 0x12, "isom", 36, 16},
      {"clip.MOV", 0x12, "qt  ", 20, 16},
      {"movies/movie.mp4", 0x10, "isom", 36, 8},
      {"b.mov", 0x10, "qt  ", 20, 8},
  };
  for (const Case& c : cases) {
    const std::string p = dir / c.name;
    mp4_handle h = nullptr;
    ASSERT_EQ(mp4_create_file(W(p).c_str(), c.flags, &h), MP4_OK);
    const Bytes journal = ReadFile(p + ".info");
    // One byte of flags and a big-endian 32-bit offset: for "a.mp4" that is 0x12, 0, 0, 0, 36.
    ASSERT_EQ(journal.size(), 5u) << "flags and mdat offset are flushed at once";
    EXPECT_EQ(journal[0], c.flags);
    EXPECT_EQ(BE32(&journal[1]), c.mdat_at);
    ASSERT_EQ(mp4_close_file(h), MP4_OK);
    EXPECT_FALSE(fs::exists(p + ".info")) << "journal removed after a good close";
    const Bytes b = ReadFile(p);
    EXPECT_EQ(Str(b, 4, 4), "ftyp");
    EXPECT_EQ(Str(b, 8, 4), c.brand) << c.name;
    if (std::string(c.brand) == "isom") {
      EXPECT_EQ(BE32(&b[0]), 28u);
      EXPECT_EQ(BE32(&b[12]), 512u);
      EXPECT_EQ(Str(b, 16, 12), "isomiso2mp41");
      EXPECT_EQ(Str(b, 32, 4), "free");
    } else {
      EXPECT_EQ(BE32(&b[0]), 20u);
      EXPECT_EQ(BE32(&b[12]), 0x20050300u);
    }
    EXPECT_EQ(Str(b, c.mdat_at + 4, 4), "mdat");
    // In the long form the 32-bit size is 1 and the real size follows the type as 64 bits. Nothing
    // was recorded, so the size is that of the header alone, 16 or 8.
    if (c.mdat_header == 16) {
      EXPECT_EQ(BE32(&b[c.mdat_at]), 1u);
      EXPECT_EQ(BE64(&b[c.mdat_at + 8]), 16u);
    } else {
      EXPECT_EQ(BE32(&b[c.mdat_at]), 8u);
    }
  }
}

// What the journal holds on disk at each step: set-up packets at once, samples every tenth video
// sample, and never a sample whose bytes the recording has not handed to the system yet.
TEST(Journal, SetUpPacketsAtOnceSamplesEveryTenthVideoSample) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string p = dir / "j.mp4";
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h), MP4_OK);
  // Nine is refused and ten accepted, so ten is the smallest interval allowed here.
  EXPECT_EQ(mp4_repair_set_flush_interval(h, 9), MP4_E_INVALID_ARG);
  ASSERT_EQ(mp4_repair_set_flush_interval(h, 10), MP4_OK);
  // Reads the journal afresh from disk and returns its packet types in order. On the way it checks
  // the rule that the mdat offset, its 16-byte header (flag 0x02 is set) and the media described
  // fit in the recording's size on disk.
  auto on_disk = [&] {
    const Journal j = ParseJournal(ReadFile(p + ".info"));
    std::vector<int> types;
    uint64_t media = 0;
    for (const JournalPacket& k : j.packets) {
      types.push_back(k.type);
      media += k.size;
    }
    EXPECT_LE(j.mdat + 16 + media, static_cast<uint64_t>(SizeOnDisk(p))) << "journal ahead of the recording";
    return types;
  };
  using T = std::vector<int>;
  EXPECT_EQ(on_disk(), T{});
  SetTracks(h, c);  // the stream's parameter sets and the ADTS header set both tracks up later
  EXPECT_EQ(on_disk(), T{});
  ASSERT_EQ(mp4_set_metadata(h, "title", "Journal"), MP4_OK);
  EXPECT_EQ(on_disk(), T{1});
  size_t a = 0;
  for (size_t v = 0; v < 25; ++v) {
    ASSERT_EQ(mp4_write_video_frame(h, c.video[v].data(), static_cast<uint32_t>(c.video[v].size()), v * 40), 0u);
    // Taken before the audio of this round is written, so that the later comparison can show that
    // audio alone changes nothing.
    const T after_video = on_disk();
    if (v == 0) {
      EXPECT_EQ(after_video, (T{1, 2})) << "video track out at once, its first sample not yet";
    }
    // Writes audio until it reaches the end of video frame v. An audio frame lasts 1024 / 48000 s,
    // about 21.3 ms, so round 0 writes two: they start at 0 and 21.3 ms, and the third would start
    // at 42.7 ms, past 40. Audio times are given in samples, video times in milliseconds.
    for (; a * 1024.0 / 48000 < (v + 1) * 0.04; ++a) {
      ASSERT_EQ(mp4_write_audio_frame(h, c.audio[a].data(), static_cast<uint32_t>(c.audio[a].size()), a * 1024), 0u);
      if (a == 0) {
        EXPECT_EQ(on_disk(), (T{1, 2, 4, 3})) << "audio track out at once, with the sample before it";
      }
    }
    // Round 0 is left out because its first audio frame sets up the audio track, and that packet
    // is flushed at once.
    if (v > 0) {
      EXPECT_EQ(on_disk(), after_video) << "audio samples do not flush";
    }
    const auto videos = std::count(after_video.begin(), after_video.end(), 4);
    // Type 4 is a video sample. The first reaches the disk with the audio track packet, so the
    // count is 1 for v from 1 to 8, then 10 from v = 9 and 20 from v = 19.
    EXPECT_EQ(videos, v == 0 ? 0 : v < 9 ? 1 : v < 19 ? 10 : 20) << "after video sample " << v + 1;
    if (v == 9 || v == 19) {
      EXPECT_EQ(after_video.back(), 4) << "flushed right after video sample " << v + 1;
    }
  }
  EXPECT_EQ(mp4_close_file(h), MP4_OK);
  EXPECT_FALSE(fs::exists(p + ".info"));
}

// The journal of a live recording is locked: a repair (in this process or another) and a second
// writer onto the same name are refused and change nothing; after the close the name is free again.
// No ffmpeg here (ProRes frames are stored as they are), so this runs against zt_mp4.dll too.
TEST(Journal, LiveRecordingIsLocked) {
  TempDir dir;
  const std::string p = dir / "live.mp4";
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h), MP4_OK);
  mp4_video_track_info v{};
  v.codec = MP4_CODEC_PRORES;
  v.width = 64;
  v.height = 48;
  int kind = 2;
  // For ProRes the sps field holds an integer, not a pointer. Its bytes are copied into the field,
  // so sps must not be read as an address for this codec.
  std::memcpy(&v.sps, &kind, sizeof kind);
  ASSERT_EQ(mp4_set_video_track(h, &v), MP4_OK);
  const Bytes frame(1000, 0x42);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(mp4_write_video_frame(h, frame.data(), static_cast<uint32_t>(frame.size()), i * 40), MP4_OK);
  // Nothing is written to h between these copies and the comparisons below, so any difference
  // would come from the refused calls.
  const Bytes recording = ReadFile(p), journal = ReadFile(p + ".info");
  ASSERT_GT(ParseJournal(journal).packets.size(), 1u) << "a second of frames is on disk";
  EXPECT_EQ(mp4_repair_file_ex(p.c_str(), 1), MP4_E_BUSY);
  mp4_handle h2 = nullptr;
  EXPECT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h2), MP4_E_BUSY);
  EXPECT_TRUE(ReadFile(p) == recording);
  EXPECT_TRUE(ReadFile(p + ".info") == journal);
  ASSERT_EQ(mp4_close_file(h), MP4_OK);
  EXPECT_FALSE(fs::exists(p + ".info"));
  // The same create call that was refused while h was open must now succeed, which shows that the
  // close released the lock.
  ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h2), MP4_OK);
  EXPECT_EQ(mp4_close_file(h2), MP4_OK);
}

// Sends one handle through a series of bad set-ups and frames. The refusals must leave no track
// behind and must not put the handle in a failed state: a frame sent afterwards still finds no
// video track, and the final close succeeds.
TEST(Tracks, RefusedSetUps) {
  TempDir dir;
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex((dir / "t.mp4").c_str(), 0, &h), MP4_OK);
  mp4_video_track_info v{};
  v.codec = 7;
  EXPECT_EQ(mp4_set_video_track(h, &v), MP4_E_VIDEO_CODEC);
  // Parameter sets that could not be written at close are refused at once.
  v.codec = MP4_CODEC_H264;
  // Ends before the level byte, the fourth byte of an H.264 SPS, which the avcC box written at
  // close has to contain.
  const Bytes short_sps = {0x67, 0x64, 0x00};
  v.sps = short_sps.data();
  v.sps_size = 3;
  v.pps = kPps.data();
  v.pps_size = static_cast<uint32_t>(kPps.size());
  EXPECT_EQ(mp4_set_video_track(h, &v), MP4_E_INVALID_ARG);
  v.codec = MP4_CODEC_H265;
  // The type sits in the six bits after the top one: 0x52 >> 1 is 41, whereas a VPS has type 32.
  const Bytes not_vps = {0x52, 0x01, 0x0C};  // type 41
  v.vps = not_vps.data();
  v.vps_size = 3;
  EXPECT_EQ(mp4_set_video_track(h, &v), MP4_E_INVALID_ARG);
  v = {};
  v.codec = MP4_CODEC_PRORES;
  int kind = 6;
  std::memcpy(&v.sps, &kind, sizeof kind);
  EXPECT_EQ(mp4_set_video_track(h, &v), MP4_E_INVALID_ARG);
  mp4_audio_track_info a{};
  a.codec = 3;
  EXPECT_EQ(mp4_set_audio_track(h, &a), MP4_E_INVALID_ARG);
  a.codec = MP4_AUDIO_AAC;
  EXPECT_EQ(mp4_set_audio_track(h, &a), MP4_E_INVALID_ARG) << "no rate or channels";
  const uint8_t frame[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  EXPECT_EQ(mp4_write_video_frame(h, frame, sizeof frame, 0), MP4_E_NO_VIDEO_TRACK);
  // Has no start code. With no video track set either, the expected code shows that the search for
  // a NAL unit comes before the check for a track.
  const uint8_t garbage[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(mp4_write_video_frame(h, garbage, sizeof garbage, 0), MP4_E_NO_NAL);
  EXPECT_EQ(mp4_write_video_frame(h, nullptr, 0, 0), MP4_OK) << "an empty frame is skipped";
  EXPECT_EQ(mp4_write_audio_frame(h, garbage, sizeof garbage, 0), MP4_E_INVALID_ARG) << "no audio track";
  // Unlike plain AAC above, ADTS is accepted without rate or channels, since each ADTS frame
  // carries them in its own header.
  a.codec = MP4_AUDIO_ADTS;
  ASSERT_EQ(mp4_set_audio_track(h, &a), MP4_OK);
  EXPECT_EQ(mp4_write_audio_frame(h, garbage, sizeof garbage, 0), MP4_E_ADTS);
  EXPECT_EQ(mp4_write_subtitle_frame(h, garbage, sizeof garbage, 0), MP4_E_SUBTITLE_CODEC);
  EXPECT_EQ(mp4_write_time_code(h, 1), MP4_E_INVALID_ARG) << "no time-code track";
  EXPECT_EQ(mp4_set_metadata(h, "title", nullptr), MP4_E_INVALID_ARG);
  EXPECT_EQ(mp4_set_metadata_ex(h, "raw", "x", 0, 21, nullptr), MP4_E_INVALID_ARG);
  EXPECT_EQ(mp4_set_safe_param(h, nullptr), MP4_E_INVALID_ARG);
  const mp4_safe_param bad{5, 1, 1, 1};
  EXPECT_EQ(mp4_set_safe_param(h, &bad), MP4_E_INVALID_ARG);
  // Read after the refused call, so the values are both the defaults and proof that a bad
  // parameter set changes nothing: start is 10 MiB, max 100 MiB and threshold 1 GiB.
  mp4_safe_param got{};
  ASSERT_EQ(mp4_get_safe_param(h, &got), MP4_OK);
  EXPECT_EQ(got.strategy, 1);
  EXPECT_EQ(got.start, 10485760u);
  EXPECT_EQ(got.max, 104857600u);
  EXPECT_EQ(got.threshold, 1073741824u);
  zt_mp4_video_info zv{};
  zv.codec = 3;
  EXPECT_EQ(zt_mp4_set_video(h, &zv), MP4_E_NOT_SUPPORTED);
  EXPECT_EQ(mp4_close_file(h), MP4_OK);
}

TEST(Tracks, StreamParameterSetsStartTheTrackAndBadOnesDropFrames) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264", "");
  const std::string p = dir / "s.mp4";
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0, &h), MP4_OK);
  SetTracks(h, c, false);
  // A frame whose SPS is too short to be written later, then a P frame alone: both dropped.
  const Bytes bad = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 0x88, 0x80};
  // Holds NAL types 7, 8 and 5, but the SPS is only two bytes long. The frame is dropped without
  // an error, so MP4_OK does not mean that a sample was stored.
  EXPECT_EQ(mp4_write_video_frame(h, bad.data(), static_cast<uint32_t>(bad.size()), 0), MP4_OK);
  EXPECT_EQ(mp4_write_video_frame(h, c.video[1].data(), static_cast<uint32_t>(c.video[1].size()), 0), MP4_OK);
  ASSERT_EQ(WriteClip(h, c, c.video.size(), 0), MP4_OK);
  // Frames are 40 ms apart. The two dropped frames add nothing, and the last frame counts with a
  // full 40 ms.
  EXPECT_EQ(mp4_get_duration_ms(h), static_cast<int64_t>(c.video.size()) * 40);
  double kib = 0;
  ASSERT_EQ(mp4_get_video_bitrate(h, &kib), MP4_OK);
  EXPECT_GT(kib, 0.0);
  // Has to be asked before the close, as the handle is not valid afterwards.
  const uint32_t moov = mp4_get_moov_size(h);
  ASSERT_EQ(mp4_close_file(h), MP4_OK);
  const Bytes b = ReadFile(p);
  const auto boxes = Boxes(b);
  ASSERT_EQ(boxes.back().type, "moov");
  EXPECT_EQ(boxes.back().size, moov) << "computed moov size counts every box";
  // The search starts at moov so that equal bytes in the media data cannot match. From the type
  // field, 4 bytes of type, 4 of version and flags and 4 of sample size lead to the sample count
  // at +12.
  const size_t stsz = FindType(b, "stsz", boxes.back().offset);
  EXPECT_EQ(BE32(&b[stsz + 12]), c.video.size());
}

// Records one caption packet per file and compares the whole mdat payload. In the 608 packets a
// triplet starting with 0xFC goes to a cdat atom and one with 0xFD to cdt2, each 8 + 2 = 10 bytes;
// a 708 packet's third byte gives the length of the data that goes into ccdp.
TEST(Captions, ConvertedAtomsInTheMediaData) {
  TempDir dir;
  struct Case {
    int codec;
    Bytes packet;
    Bytes stored;
  };
  const std::vector<Case> cases = {
      {MP4_CAPTION_608,
       {0x61, 0x02, 0x00, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80},
       {0, 0, 0, 10, 'c', 'd', 'a', 't', 0x94, 0x20, 0, 0, 0, 10, 'c', 'd', 't', '2', 0x80, 0x80}},
      {MP4_CAPTION_608,
       {0x61, 0x02, 0x00, 0xFE, 0x11, 0x22, 0xFC, 0x33, 0x44},  // DTVCC triplet dropped
       {0, 0, 0, 10, 'c', 'd', 'a', 't', 0x33, 0x44}},
      {MP4_CAPTION_608, {0x61, 0x01, 0x00, 0xFC, 0x94, 0x20}, {}},  // wrong kind: empty sample
      {MP4_CAPTION_708, {0x61, 0x01, 0x05, 1, 2, 3, 4, 5}, {0, 0, 0, 13, 'c', 'c', 'd', 'p', 1, 2, 3, 4, 5}},
      {MP4_CAPTION_708, {0x61, 0x01, 0x09, 1, 2, 3}, {}},  // shorter than it says
  };
  for (const Case& c : cases) {
    const std::string p = dir / "c.mp4";
    mp4_handle h = nullptr;
    ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0, &h), MP4_OK);
    const mp4_subtitle_track_info s{c.codec, 0};
    ASSERT_EQ(mp4_set_subtitle_track(h, &s), MP4_OK);
    // Returns MP4_OK for unusable packets too; they become empty samples, so only the stored bytes
    // tell the cases apart.
    ASSERT_EQ(mp4_write_subtitle_frame(h, c.packet.data(), static_cast<uint32_t>(c.packet.size()), 0), MP4_OK);
    ASSERT_EQ(mp4_close_file(h), MP4_OK);
    const Bytes b = ReadFile(p);
    const auto boxes = Boxes(b);
    ASSERT_EQ(boxes[2].type, "mdat");
    // Media starts at 44: 28 bytes of ftyp, 8 of free and an 8-byte mdat header, as flags are 0.
    // For an empty sample mdat ends right there and the range is empty.
    EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + boxes[2].offset + boxes[2].size), c.stored);
  }
}

// Builds small files by hand and reads their duration through both path variants. Whatever cannot
// be read, a missing file included, gives 0 and not an error code.
TEST(FileDuration, FromMvhd) {
  TempDir dir;
  auto box = [](const char* type, const Bytes& payload) {
    Bytes b = {0, 0, 0, 0, 0, 0, 0, 0};
    // A box's size counts its own 8-byte header, so boxes can be nested by passing one as the
    // payload of another.
    const uint32_t n = static_cast<uint32_t>(payload.size() + 8);
    b[0] = n >> 24, b[1] = n >> 16, b[2] = n >> 8, b[3] = n;
    std::memcpy(&b[4], type, 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  // Offsets count from the version byte. Version 0 has 32-bit times, which puts the time scale at
  // 12 and the duration at 16: 1800 * 1000 / 600 = 3000 ms.
  Bytes v0(100, 0);              // version 0: time scale 600, duration 1800
  v0[14] = 0x02, v0[15] = 0x58;  // 600
  v0[18] = 0x07, v0[19] = 0x08;  // 1800
  // Version 1 has 64-bit times, so the time scale moves to 20 and the 64-bit duration to 24: 10000
  // units at 1000 per second are 10000 ms.
  Bytes v1(112, 0);
  v1[0] = 1;
  v1[22] = 0x03, v1[23] = 0xE8;  // 1000
  v1[30] = 0x27, v1[31] = 0x10;  // 10000
  Bytes bad_version(100, 0);
  bad_version[0] = 2;
  struct Case {
    const char* name;
    Bytes file;
    int64_t ms;
  };
  const Bytes ftyp = box("ftyp", Bytes(20, 'x'));
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The last cases test how the box walk ends. A box of size 0 must not hold it at the same offset
  // for ever, and a 10-byte file whose ftyp claims 28 must not be read past its end.
  const std::vector<Case> cases = {
      {"version 0", cat(ftyp, box("moov", box("mvhd", v0))), 3000},
      {"version 1", cat(ftyp, box("moov", box("mvhd", v1))), 10000},
      {"other version", cat(ftyp, box("moov", box("mvhd", bad_version))), 0},
      {"no moov", ftyp, 0},
      {"zero size box", cat(ftyp, Bytes(8, 0)), 0},
      {"truncated", Bytes(ftyp.begin(), ftyp.begin() + 10), 0},
  };
  for (const Case& c : cases) {
    const std::string p = dir / "d.mp4";
    WriteFile(p, c.file);
    EXPECT_EQ(mp4_get_file_duration_ex(p.c_str()), c.ms) << c.name;
    EXPECT_EQ(mp4_get_file_duration(W(p).c_str()), c.ms) << c.name;
  }
  EXPECT_EQ(mp4_get_file_duration_ex((dir / "none.mp4").c_str()), 0);
}
