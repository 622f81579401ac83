// Repair of interrupted recordings: a writer killed after its last frame, then copies of its recording
// and journal cut at many points (the test works out from the journal which frames must come back);
// hostile and stale journals, which must change nothing; mp4_mux killed while it records, a live
// recording, a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "mp4_clips.h"
#include "mp4_test_support.h"
#include "zt_mp4.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace mp4test;

namespace {

struct Expected {
  uint32_t rc = 0;
  size_t video = 0, audio = 0;
};

Expected Expect(const Journal& j, size_t journal_length, uint64_t recording_length) {
  Expected e;
  const uint64_t header = (j.flags & 0x02) ? 16 : 8;
  if (journal_length < 5 || recording_length < j.mdat + header) return {1, 0, 0};
  uint64_t pos = j.mdat + header;
  bool tracks = false;
  for (const JournalPacket& p : j.packets) {
    if (p.end > journal_length) break;
    if (p.type == 2 || p.type == 3) tracks = true;
    if (p.type == 4 || p.type == 5) {
      if (pos + p.size > recording_length) break;
      pos += p.size;
      (p.type == 4 ? e.video : e.audio)++;
    }
  }
  // Nothing to rebuild from: no track, or no video or audio sample inside the recording.
  if (!tracks || e.video + e.audio == 0) return {1, 0, 0};
  return e;
}

// A safe-mode recording already ends in a moov box; the repair replaces it only when the journal keeps
// all of its samples and adds some.
Expected AgainstOwnMoov(const Expected& e, const std::string& recording) {
  size_t video = 0, audio = 0;
  for (const auto& st : Probe(recording, "stream=index,codec_type,nb_frames")) {
    if (st["codec_type"] == "video") video = std::stoul(st["nb_frames"]);
    if (st["codec_type"] == "audio") audio = std::stoul(st["nb_frames"]);
  }
  if (e.rc != 0 || video + audio == 0) return e;
  if (e.video >= video && e.audio >= audio && e.video + e.audio > video + audio) return e;
  return {1, 0, 0};
}

// A child records the clip's first video_frames frames (and the audio of that time) with a title and a
// custom key, then dies without closing, or closes.
void RecordInChild(const std::string& path, int32_t flags, const Clip& c, size_t video_frames, bool die) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mp4_handle h = nullptr;
    if (mp4_create_file_ex(path.c_str(), flags, &h) != MP4_OK) _exit(3);
    if (flags & 0x08) {
      const mp4_safe_param sp{0, 100000, 100000, 100000};
      mp4_set_safe_param(h, &sp);
    }
    mp4_repair_set_flush_interval(h, 10);
    mp4_set_metadata(h, "title", "Interrupted");
    mp4_set_metadata(h, "com.zentrova.rating", "five");
    mp4_video_track_info v{};
    v.time_scale = 1000;
    v.frame_duration = 40;
    v.codec = c.codec;
    mp4_set_video_track(h, &v);
    mp4_audio_track_info a{};
    a.codec = MP4_AUDIO_ADTS;
    a.time_scale = 48000;
    a.frame_duration = 1024;
    mp4_set_audio_track(h, &a);
    const size_t audio_frames = std::min(c.audio.size(), video_frames * 40 * 48 / 1024);
    if (WriteClip(h, c, std::min(video_frames, c.video.size()), audio_frames) != MP4_OK) _exit(4);
    if (die) raise(SIGKILL);
    _exit(mp4_close_file(h) == MP4_OK ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (die) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

void RecordAndDie(const std::string& path, int32_t flags, const Clip& c) {
  RecordInChild(path, flags, c, c.video.size(), true);
}

void Check(const std::string& p, const Expected& e, const std::vector<std::string>& source_md5, bool md5,
           const std::string& what) {
  const auto s = Probe(p, "stream=index,codec_name,nb_frames:format_tags=title,com.zentrova.rating");
  size_t video = 0, audio = 0;
  std::string title, rating;
  for (const auto& st : s) {
    if (!st["codec_name"].empty()) (st["codec_name"] == "h264" ? video : audio) = std::stoul(st["nb_frames"]);
    if (!st["TAG:title"].empty()) title = st["TAG:title"];
    if (!st["TAG:com.zentrova.rating"].empty()) rating = st["TAG:com.zentrova.rating"];
  }
  EXPECT_EQ(video, e.video) << what;
  EXPECT_EQ(audio, e.audio) << what;
  EXPECT_EQ(title, "Interrupted") << what;
  EXPECT_EQ(rating, "five") << what;
  const Bytes b = ReadFile(p);
  const auto boxes = Boxes(b);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().type, "moov") << what;
  EXPECT_EQ(boxes.back().offset + boxes.back().size, b.size()) << what << ": moov ends the file";
  if (md5 && e.video > 0) {
    EXPECT_EQ(VideoMd5(p), std::vector<std::string>(source_md5.begin(), source_md5.begin() + e.video)) << what;
  }
}

}  // namespace

struct Variant {
  const char* name;
  int32_t flags;
  bool full_table;  // every cut point, or the main ones
};

class RepairCuts : public ::testing::TestWithParam<Variant> {};

TEST_P(RepairCuts, KilledRecordingCutAtManyPoints) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Variant v = GetParam();
  const std::string name = v.name;
  const bool mov = name.find(".mov") != std::string::npos;
  const Clip& c = GetClip("h264");
  const std::vector<std::string> md5 = VideoMd5(Fixture("h264"));
  const std::string rec = dir / name;
  RecordAndDie(rec, v.flags, c);
  const Bytes recording = ReadFile(rec);
  const Bytes journal_bytes = ReadFile(rec + ".info");
  const Journal j = ParseJournal(journal_bytes);
  ASSERT_EQ(j.flags, v.flags);
  ASSERT_EQ(j.mdat, mov ? 20u : 36u);
  const Expected whole = Expect(j, journal_bytes.size(), recording.size());
  ASSERT_GE(whole.video, 40u) << name << ": the killed writer left most frames on disk";

  // Cut points: sample boundaries (and one byte either side), mid-sample, inside the mdat header,
  // mid-packet and packet boundaries of the journal.
  const uint64_t header = (v.flags & 0x02) ? 16 : 8;
  std::vector<uint64_t> ends;
  uint64_t pos = j.mdat + header;
  for (const JournalPacket& p : j.packets)
    if (p.type == 4 || p.type == 5) ends.push_back(pos += p.size);
  struct Cut {
    uint64_t recording;
    size_t journal;
    bool md5;
  };
  const size_t k = std::min<size_t>(ends.size() - 2, 30);
  const size_t J = journal_bytes.size();
  size_t packet_end = 0;
  for (const JournalPacket& p : j.packets) {
    if (p.type == 4 && p.end > J / 2) {
      packet_end = p.end;
      break;
    }
  }
  ASSERT_GT(packet_end, 0u);
  std::vector<Cut> cuts = {{recording.size(), J, true},
                           {j.mdat + 4, J, false},
                           {ends[k], J, false},
                           {recording.size(), packet_end - 3, true}};
  if (v.full_table) {
    cuts.insert(cuts.end(), {{j.mdat + header, J, false},
                             {ends[k] - 1, J, false},
                             {ends[k] + 1, J, false},
                             {(ends[k] + ends[k + 1]) / 2, J, true},
                             {recording.size(), packet_end, false},
                             {recording.size(), 3, false}});
  }
  int n = 0;
  for (const Cut& cut : cuts) {
    const std::string what = name + " cut at " + std::to_string(cut.recording) + "/" + std::to_string(cut.journal);
    const std::string p = dir / ("case" + std::to_string(n++) + (mov ? ".mov" : ".mp4"));
    const size_t keep = std::min<size_t>(cut.recording, recording.size());
    WriteFile(p, recording.data(), keep);
    WriteFile(p + ".info", journal_bytes.data(), cut.journal);
    const bool delete_journal = n % 2 == 0;
    const Expected e = (v.flags & 0x08) ? AgainstOwnMoov(Expect(j, cut.journal, cut.recording), p)
                                        : Expect(j, cut.journal, cut.recording);
    const uint32_t rc = mp4_repair_file_ex(p.c_str(), delete_journal ? 1 : 0);
    ASSERT_EQ(rc, e.rc) << what;
    if (rc != MP4_OK) {
      EXPECT_EQ(ReadFile(p), Bytes(recording.begin(), recording.begin() + keep)) << what << ": left untouched";
      EXPECT_EQ(ReadFile(p + ".info"), Bytes(journal_bytes.begin(), journal_bytes.begin() + cut.journal)) << what;
      continue;
    }
    EXPECT_EQ(fs::exists(p + ".info"), !delete_journal) << what;
    // Every byte of the recording stays where it was; only the mdat size changes and the moov is added.
    const Bytes after = ReadFile(p);
    ASSERT_GE(after.size(), keep) << what;
    EXPECT_TRUE(std::equal(recording.begin(), recording.begin() + j.mdat, after.begin())) << what;
    EXPECT_TRUE(
        std::equal(recording.begin() + j.mdat + header, recording.begin() + keep, after.begin() + j.mdat + header))
        << what;
    Check(p, e, md5, cut.md5, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, RepairCuts,
                         ::testing::Values(Variant{"large.mp4", 0x12, true}, Variant{"large.mov", 0x12, false},
                                           Variant{"plain.mp4", 0x10, true}, Variant{"safe.mp4", 0x1A, false},
                                           Variant{"version1.mov", 0x13, false}),
                         [](const auto& info) { return std::to_string(info.index); });

namespace {

void Put32At(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Where the packets of a type start in the journal.
std::vector<size_t> Starts(const Journal& j, int type) {
  std::vector<size_t> out;
  size_t at = 5;
  for (const JournalPacket& p : j.packets) {
    if (p.type == type) out.push_back(at);
    at = p.end;
  }
  return out;
}

// Offsets of the size field in video (type 4) and audio (type 5) sample packets.
constexpr size_t kVideoSize = 1 + 8 + 8 + 1;
constexpr size_t kAudioSize = 1 + 8;

struct Hostile {
  const char* name;
  bool large;  // on the recording with the 64-bit mdat header
  std::function<void(Bytes& journal, const Journal& j, uint64_t recording_length)> edit;
};

}  // namespace

// Journals that do not fit their recording: each is refused, and neither file changes.
TEST(Repair, HostileJournalsChangeNothing) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string plain = dir / "plain.mp4", large = dir / "large.mp4";
  RecordAndDie(plain, 0x10, c);
  RecordAndDie(large, 0x12, c);
  const std::vector<Hostile> cases = {
      {"mdat offset 0", false, [](Bytes& b, const Journal&, uint64_t) { Put32At(b, 1, 0); }},
      {"mdat offset inside ftyp", false, [](Bytes& b, const Journal&, uint64_t) { Put32At(b, 1, 4); }},
      {"mdat offset inside the media", false,
       [](Bytes& b, const Journal& j, uint64_t) { Put32At(b, 1, j.mdat + 1000); }},
      {"mdat offset near the end", false, [](Bytes& b, const Journal&, uint64_t n) { Put32At(b, 1, uint32_t(n - 4)); }},
      {"mdat offset past the end", false,
       [](Bytes& b, const Journal&, uint64_t n) { Put32At(b, 1, uint32_t(n + 100)); }},
      {"64-bit form on a 32-bit mdat", false, [](Bytes& b, const Journal&, uint64_t) { b[0] |= 0x02; }},
      {"32-bit form on a 64-bit mdat", true, [](Bytes& b, const Journal&, uint64_t) { b[0] &= ~0x02; }},
      {"flags without the journal flag", true, [](Bytes& b, const Journal&, uint64_t) { b[0] = 0x02; }},
      {"first video sample of zero bytes", false,
       [](Bytes& b, const Journal& j, uint64_t) { Put32At(b, Starts(j, 4)[0] + kVideoSize, 0); }},
      {"zero-size audio sample after good ones", false,
       [](Bytes& b, const Journal& j, uint64_t) { Put32At(b, Starts(j, 5)[20] + kAudioSize, 0); }},
      {"a million zero-size samples", false,
       [](Bytes& b, const Journal&, uint64_t) {
         Bytes packet(1 + 8 + 4, 0);
         packet[0] = 5;
         for (int i = 0; i < (1 << 20); ++i) b.insert(b.end(), packet.begin(), packet.end());
       }},
      {"metadata key of 4 GiB", true,
       [](Bytes& b, const Journal&, uint64_t) {
         const Bytes packet = {1, 1, 0xFF, 0xFF, 0xFF, 0xF0, 'x'};
         b.insert(b.begin() + 5, packet.begin(), packet.end());
       }},
      {"first sample larger than the file", false,
       [](Bytes& b, const Journal& j, uint64_t n) { Put32At(b, Starts(j, 4)[0] + kVideoSize, uint32_t(n)); }},
      {"sample of 4 GiB", true,
       [](Bytes& b, const Journal& j, uint64_t) { Put32At(b, Starts(j, 4)[0] + kVideoSize, 0xFFFFFFFF); }},
      {"journal ending after its track packets", false,
       [](Bytes& b, const Journal& j, uint64_t) { b.resize(Starts(j, 4)[0]); }},
      {"second video track packet after good samples", true,
       [](Bytes& b, const Journal& j, uint64_t) {
         const size_t at = Starts(j, 2)[0], end = Starts(j, 4)[0];  // the video track packet
         const Bytes copy(b.begin() + at, b.begin() + end);
         b.insert(b.begin() + Starts(j, 4)[5], copy.begin(), copy.end());
       }},
      {"unknown packet type after good samples", false,
       [](Bytes& b, const Journal& j, uint64_t) { b.insert(b.begin() + Starts(j, 4)[10], 42); }},
      {"another recording's sizes (first video sample left out)", false,
       [](Bytes& b, const Journal& j, uint64_t) {
         const size_t at = Starts(j, 4)[0];
         b.erase(b.begin() + at, b.begin() + at + 22);
       }},
  };
  int n = 0;
  for (const Hostile& h : cases) {
    const std::string source = h.large ? large : plain;
    const Bytes recording = ReadFile(source);
    Bytes journal = ReadFile(source + ".info");
    h.edit(journal, ParseJournal(journal), recording.size());
    const std::string p = dir / ("case" + std::to_string(n++) + ".mp4");
    WriteFile(p, recording);
    WriteFile(p + ".info", journal);
    EXPECT_NE(mp4_repair_file_ex(p.c_str(), 1), MP4_OK) << h.name;
    EXPECT_TRUE(ReadFile(p) == recording) << h.name << ": recording changed";
    EXPECT_TRUE(ReadFile(p + ".info") == journal) << h.name << ": journal changed";
  }
  // The journals themselves were good: unedited, both recordings repair.
  for (const std::string& p : {plain, large}) {
    EXPECT_EQ(mp4_repair_file_ex(p.c_str(), 0), MP4_OK) << p;
    EXPECT_EQ(DecodeErrors(p), "") << p;
  }
}

// A journal next to a recording that was closed properly, or already repaired, is stale: nothing changes.
TEST(Repair, StaleOrForeignJournalLeavesAGoodRecording) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string killed = dir / "killed.mp4", other = dir / "other.mp4";
  RecordAndDie(killed, 0x10, c);
  RecordAndDie(other, 0x10, GetClip("h265"));
  const std::string good = dir / "good.mp4", shorter = dir / "shorter.mp4";
  RecordInChild(good, 0x10, c, c.video.size(), false);
  RecordInChild(shorter, 0x10, c, 25, false);
  const struct {
    std::string recording, journal_of, what;
  } cases[] = {
      {good, killed, "the same clip's journal, killed before its end"},
      {shorter, killed, "a longer recording's journal"},
      {good, other, "an H.265 recording's journal"},
  };
  for (const auto& k : cases) {
    const Bytes before = ReadFile(k.recording);
    fs::copy_file(k.journal_of + ".info", k.recording + ".info", fs::copy_options::overwrite_existing);
    EXPECT_EQ(mp4_repair_file_ex(k.recording.c_str(), 1), MP4_E_FAIL) << k.what;
    EXPECT_TRUE(ReadFile(k.recording) == before) << k.what << ": recording changed";
    EXPECT_TRUE(fs::exists(k.recording + ".info")) << k.what << ": journal kept";
    EXPECT_EQ(DecodeErrors(k.recording), "") << k.what;
    fs::remove(k.recording + ".info");
  }
  // Journals are kept by default: repairing again finds the recording complete.
  ASSERT_EQ(mp4_repair_file_ex(killed.c_str(), 0), MP4_OK);
  const Bytes repaired = ReadFile(killed);
  EXPECT_EQ(mp4_repair_file_ex(killed.c_str(), 0), MP4_E_FAIL);
  EXPECT_TRUE(ReadFile(killed) == repaired) << "second repair changed the file";
  EXPECT_EQ(DecodeErrors(killed), "");
}

namespace {

// Video and audio packets a reader finds in a file (0 and 0 when it cannot read it): FFmpeg's own
// demuxer, as ffprobe -count_packets reads it, in this process (a table of cuts would otherwise start
// hundreds of ffprobe processes).
std::pair<size_t, size_t> PacketsFound(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) != 0) return {0, 0};
  size_t video = 0, audio = 0;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(f, pkt) >= 0) {
    const AVMediaType type = f->streams[pkt->stream_index]->codecpar->codec_type;
    video += type == AVMEDIA_TYPE_VIDEO;
    audio += type == AVMEDIA_TYPE_AUDIO;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&f);
  return {video, audio};
}

// A child records 100 frames of the clip with its audio and closes; after the 40th frame it copies the
// journal as it stands on disk to journal_copy.
void RecordWithEarlierJournal(const std::string& path, const Clip& c, const std::string& journal_copy) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    mp4_handle h = nullptr;
    if (mp4_create_file_ex(path.c_str(), 0x12, &h) != MP4_OK) _exit(3);
    mp4_repair_set_flush_interval(h, 10);
    SetTracks(h, c);
    size_t a = 0;
    for (size_t v = 0; v < 100; ++v) {
      const Bytes& f = c.video[v % c.video.size()];
      if (mp4_write_video_frame(h, f.data(), static_cast<uint32_t>(f.size()), static_cast<int64_t>(v) * 40)) _exit(4);
      for (; a * 1024.0 / 48000 < (v + 1) * 0.04; ++a) {
        const Bytes& s = c.audio[a % c.audio.size()];
        if (mp4_write_audio_frame(h, s.data(), static_cast<uint32_t>(s.size()), static_cast<int64_t>(a) * 1024))
          _exit(5);
      }
      if (v == 39) WriteFile(journal_copy, ReadFile(path + ".info"));
    }
    _exit(mp4_close_file(h) == MP4_OK ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace

// A finished recording that lost its last 1 to 60 bytes (inside its moov), with a journal beside it:
// an older journal (40 of its 100 frames) is refused and both files stay as they were; the journal
// that matches a recording (a killed one, repaired with its journal kept) rebuilds a whole moov. In
// no case does a reader find fewer video or audio packets after the repair than before.
TEST(Repair, FinishedRecordingCutShortNeverComesBackWithFewerFrames) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string finished = dir / "finished.mp4", older = dir / "older.info", matched = dir / "matched.mp4";
  RecordWithEarlierJournal(finished, c, older);
  ASSERT_FALSE(fs::exists(finished + ".info"));
  ASSERT_GE(ParseJournal(ReadFile(older)).packets.size(), 40u);
  RecordAndDie(matched, 0x12, c);
  ASSERT_EQ(mp4_repair_file_ex(matched.c_str(), 0), MP4_OK);
  ASSERT_TRUE(fs::exists(matched + ".info"));
  const struct {
    std::string what, recording, journal;
    bool repaired;
  } scenarios[] = {
      {"older journal", finished, older, false},
      {"matching journal", matched, matched + ".info", true},
  };
  for (const auto& sc : scenarios) {
    const Bytes whole = ReadFile(sc.recording), journal = ReadFile(sc.journal);
    const auto full = PacketsFound(sc.recording);
    ASSERT_GE(full.first, 50u) << sc.what;
    // The cuts are independent: four at a time, each in files of its own.
    auto one = [&](size_t cut) {
      const std::string what = sc.what + ", " + std::to_string(cut) + " bytes cut";
      const std::string p = dir / ("cut" + std::to_string(cut) + ".mp4");
      WriteFile(p, whole.data(), whole.size() - cut);
      WriteFile(p + ".info", journal);
      const auto before = PacketsFound(p);
      int st = 0;
      const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " '" + p + "' 2>&1", &st);
      if (st == 0) {
        EXPECT_NE(said.find("repaired " + p), std::string::npos) << what << ": " << said;
        const auto after = PacketsFound(p);
        EXPECT_GE(after.first, before.first) << what;
        EXPECT_GE(after.second, before.second) << what;
        EXPECT_EQ(after, full) << what << ": the whole recording back";
        if (cut % 20 == 1) {
          EXPECT_EQ(DecodeErrors(p), "") << what;
        }
      } else {
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << what << ": " << said;
        EXPECT_EQ(said.rfind("mp4_repair: " + p + ": ", 0), 0u) << what << ": the tool's line first: " << said;
        EXPECT_TRUE(ReadFile(p) == Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut))) << what;
        EXPECT_TRUE(ReadFile(p + ".info") == journal) << what;
      }
      EXPECT_EQ(st == 0, sc.repaired) << what << ": " << said;
      fs::remove(p);
      fs::remove(p + ".info");
    };
    std::atomic<size_t> next{1};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (size_t cut; (cut = next++) <= 60;) one(cut);
      });
    for (std::thread& w : workers) w.join();
  }
}

// Without byte-range locks on the file system (every fcntl lock fails with ENOLCK, preloaded), nothing
// records or repairs unlocked: mp4_mux refuses in words with and without the journal and creates
// nothing; mp4_repair refuses a killed recording and a live one (held by this process) alike and
// changes neither; an application's create and repair through the library answer an error.
TEST(Locks, WithoutLocksNothingIsWrittenOrRepairedUnlocked) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string preload = Preload(MP4_NO_LOCKS_SHIM);
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string killed = dir / "killed.mp4";
  RecordAndDie(killed, 0x12, GetClip("h264"));
  const Bytes killed_bytes = ReadFile(killed), killed_journal = ReadFile(killed + ".info");
  const std::string live = dir / "live.mp4";
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex(live.c_str(), 0x12, &h), MP4_OK);
  SetTracks(h, GetClip("h264"));
  ASSERT_EQ(WriteClip(h, GetClip("h264"), 30, 50), MP4_OK);
  const Bytes live_bytes = ReadFile(live), live_journal = ReadFile(live + ".info");
  const auto before = listing();

  for (const std::string journal : {"--journal ", ""}) {
    int st = 0;
    const std::string said = Shell(
        preload + MP4_MUX_PATH + " " + journal + "--video '" + Fixture("h264") + "' '" + (dir / "new.mp4") + "' 2>&1",
        &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
    // The output's name is locked first (card_lock's file lock): its failure is told as it is.
    EXPECT_EQ(said, "mp4_mux: " + (dir / "new.mp4") +
                        ": the lock file cannot be locked: No locks available; nothing changed\n");
    EXPECT_EQ(listing(), before) << said;
  }
  for (const std::string& rec : {killed, live}) {
    int st = 0;
    const std::string said = Shell(preload + MP4_REPAIR_PATH + " '" + rec + "' 2>&1", &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
    EXPECT_EQ(said, "mp4_repair: " + rec +
                        ": cannot lock its journal (the lock file cannot be locked: No locks available), so whether "
                        "it is still being written cannot be told; nothing changed\n");
  }
  int st = 0;
  std::string said = Shell(preload + MP4_API_CLIENT + " repair '" + killed + "' 2>&1", &st);
  EXPECT_NE(said.find("repair 1\n"), std::string::npos) << said;
  EXPECT_NE(said.find("cannot lock the journal " + killed + ".info (No locks available)"), std::string::npos) << said;
  said = Shell(preload + MP4_API_CLIENT + " record '" + (dir / "app.mp4") + "' 20 2>&1", &st);
  EXPECT_NE(said.find("create 1\n"), std::string::npos) << said;
  EXPECT_EQ(listing(), before) << "the refused create leaves nothing: " << said;
  EXPECT_TRUE(ReadFile(killed) == killed_bytes);
  EXPECT_TRUE(ReadFile(killed + ".info") == killed_journal);
  EXPECT_TRUE(ReadFile(live) == live_bytes);
  EXPECT_TRUE(ReadFile(live + ".info") == live_journal);

  // With locks, the live recording is refused as still being written, in one line, and the killed
  // one is repaired.
  said = Shell(std::string(MP4_REPAIR_PATH) + " '" + live + "' 2>&1", &st);
  EXPECT_EQ(said, "mp4_repair: " + live + ": still being written by another program; nothing changed\n");
  ASSERT_EQ(mp4_close_file(h), MP4_OK);
  said = Shell(std::string(MP4_REPAIR_PATH) + " '" + killed + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << said;
}

// The order on disk: every time the library syncs a recording's data, the journal as it stood just
// before describes no byte past what the previous sync put on the disk, and so does the journal a
// writer killed at the end leaves behind (watched through a preloaded fdatasync).
TEST(Journal, DataIsSyncedBeforeTheJournalDescribesIt) {
  TempDir dir;
  const std::string rec = dir / "synced.mp4", watch = dir / "watch";
  fs::create_directory(watch);
  int st = 0;
  const std::string said = Shell("MP4_SYNC_DIR='" + watch + "' " + Preload(MP4_SYNC_ORDER_SHIM) + MP4_API_CLIENT +
                                     " record '" + rec + "' 95 die 2>&1",
                                 &st);
  ASSERT_NE(said.find("died"), std::string::npos) << said;
  auto described = [](const Bytes& journal) {
    const Journal j = ParseJournal(journal);
    if (journal.size() < 5) return uint64_t{0};
    uint64_t end = j.mdat + 8;
    for (const JournalPacket& p : j.packets) end += p.size;
    return end;
  };
  const std::string log = Str(ReadFile(watch + "/syncs"), 0, ReadFile(watch + "/syncs").size());
  std::istringstream lines(log);
  uint64_t synced = 0;
  size_t syncs = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    int k = -1;
    uint64_t size = 0;
    std::string path;
    f >> k >> size >> path;
    if (path != rec) continue;
    ++syncs;
    EXPECT_LE(described(ReadFile(watch + "/journal." + std::to_string(k))), synced) << "before sync " << k;
    synced = size;
  }
  const Bytes last = ReadFile(rec + ".last");
  EXPECT_LE(described(last), synced) << "the journal left behind";
  EXPECT_GE(syncs, 9u) << log;
  EXPECT_GE(ParseJournal(last).packets.size(), 90u) << "a batch every tenth frame";
}

namespace {

// mp4_mux reading its video from a FIFO that stays open, so it never finishes on its own.
class MuxOnFifo {
 public:
  // The recording is written as <stem>.part0<ext> until mp4_mux finishes: out() is that file.
  MuxOnFifo(const TempDir& dir, const std::string& name, std::vector<std::string> args, Bytes feed,
            const std::string& audio = Fixture("aac"))
      : out_(dir / (fs::path(name).stem().string() + ".part0" + fs::path(name).extension().string())),
        fifo_(dir / (name + ".h264")),
        log_(dir / (name + ".log")) {
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // Read and write: opening does not wait for mp4_mux, and mp4_mux never sees the end of its input.
    fd_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    EXPECT_GE(fd_, 0);
    if (!audio.empty()) args.insert(args.begin(), {"--audio", audio});
    args.insert(args.begin(), {MP4_MUX_PATH, "--video", fifo_});
    args.push_back(dir / name);
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(MP4_MUX_PATH, argv.data());
      _exit(127);
    }
    writer_ = std::thread([this, feed = std::move(feed)] {
      size_t at = 0;
      while (at < feed.size() && !stop_) {
        const ssize_t n = write(fd_, feed.data() + at, feed.size() - at);
        if (n > 0) {
          at += static_cast<size_t>(n);
        } else {
          pollfd p{fd_, POLLOUT, 0};
          poll(&p, 1, 20);
        }
      }
    });
  }
  ~MuxOnFifo() {
    if (pid_ > 0) Kill();
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Waits until the recording holds at least bytes (a guard of two minutes), then kills mp4_mux.
  void KillAt(uint64_t bytes) {
    for (int i = 0; i < 60000; ++i) {
      std::error_code ec;
      const auto size = fs::file_size(out_, ec);
      if (!ec && size >= bytes) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "mp4_mux ended by itself: " << Str(ReadFile(log_), 0, ReadFile(log_).size());
      }
      usleep(2000);
    }
    Kill();
  }
  const std::string& out() const { return out_; }

 private:
  void Kill() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string out_, fifo_, log_;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

}  // namespace

// mp4_mux with the default journal (900 video frames, or a second of media, per sync) killed at
// seeded points before and after its 900th frame, with audio all along: the repair answers success,
// keeps every byte (the file only grows), decodes without a word, gives back the source's frames,
// and loses at most about a second of what was on disk. A second repair finds nothing to do.
TEST(Repair, KilledMuxToolWithDefaultJournalLosesAtMostASecond) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264")), aac = ReadFile(Fixture("aac"));
  const std::vector<std::string> md5 = VideoMd5(Fixture("h264"));
  ASSERT_EQ(md5.size(), 50u);
  Bytes stream, audio;
  for (int i = 0; i < 40; ++i) {
    stream.insert(stream.end(), clip.begin(), clip.end());
    audio.insert(audio.end(), aac.begin(), aac.end());
  }
  WriteFile(dir / "long.aac", audio);
  // One second of the recording: 25 frames of the clip and its audio.
  const uint64_t second = (clip.size() + aac.size()) / 2;
  const uint64_t frame900 = 18 * (clip.size() + aac.size());
  std::mt19937 rng(60);
  struct Run {
    uint64_t at;
    std::vector<std::string> args;
  };
  std::vector<Run> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back({std::uniform_int_distribution<uint64_t>(second * 3 / 2, frame900 - second)(rng), {"--journal"}});
    runs.push_back({std::uniform_int_distribution<uint64_t>(frame900 + second, frame900 * 2 - second)(rng),
                    i ? std::vector<std::string>{"--journal", "--large"} : std::vector<std::string>{"--journal"}});
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::string what = "run " + std::to_string(r) + " killed at " + std::to_string(runs[r].at);
    MuxOnFifo mux(dir, "run" + std::to_string(r) + ".mp4", runs[r].args, stream, dir / "long.aac");
    mux.KillAt(runs[r].at);
    const Bytes before = ReadFile(mux.out());
    const Journal j = ParseJournal(ReadFile(mux.out() + ".info"));
    size_t video = 0, audio_frames = 0;
    uint64_t end = j.mdat + ((j.flags & 0x02) ? 16 : 8);
    for (const JournalPacket& p : j.packets) {
      if (p.type == 4) ++video;
      if (p.type == 5) ++audio_frames;
      end += p.size;
    }
    ASSERT_LE(end, before.size()) << what;
    EXPECT_LE(before.size() - end, second + (256u << 10)) << what << ": more than a second of media was not journaled";
    int st = 0;
    const std::string said =
        Shell(std::string(MP4_REPAIR_PATH) + " '" + mux.out() + "' 2>'" + (dir / "err.txt") + "'", &st);
    ASSERT_EQ(st, 0) << what << ": " << said << Str(ReadFile(dir / "err.txt"), 0, ReadFile(dir / "err.txt").size());
    // Standard output holds the result line and nothing else.
    EXPECT_EQ(said.rfind("repaired " + mux.out() + " (", 0), 0u) << what << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << what << ": " << said;
    const Bytes after = ReadFile(mux.out());
    ASSERT_GE(after.size(), before.size()) << what << ": the repair took bytes away";
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(end), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(end)))
        << what << ": bytes the journal does not describe stay";
    const auto s = Probe(mux.out(), "stream=index,codec_name,nb_frames");
    ASSERT_EQ(s.size(), 2u) << what;
    EXPECT_EQ(s[0]["nb_frames"], std::to_string(video)) << what;
    EXPECT_EQ(s[1]["nb_frames"], std::to_string(audio_frames)) << what;
    EXPECT_EQ(DecodeErrors(mux.out()), "") << what;
    if (r < 2) {
      const std::vector<std::string> got = VideoMd5(mux.out());
      ASSERT_EQ(got.size(), video) << what;
      for (size_t f = 0; f < got.size(); ++f) ASSERT_EQ(got[f], md5[f % 50]) << what << " frame " << f;
    }
    const Bytes repaired = ReadFile(mux.out());
    const std::string again = Shell(std::string(MP4_REPAIR_PATH) + " '" + mux.out() + "' 2>&1 >/dev/null", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(again.find("mp4_repair: " + mux.out() + ": nothing to repair: the file already ends in a moov box"),
              std::string::npos)
        << again;
    EXPECT_TRUE(ReadFile(mux.out()) == repaired);
  }
}

// mp4_mux with a journal synced every 10 frames, killed at seeded points (plain, --large, --safe): the
// repair either answers an error and changes nothing, or gives a file that decodes without a word.
TEST(Repair, KilledMuxToolRepairsToAFileThatDecodes) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264"));
  Bytes stream;
  for (int i = 0; i < 40; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  constexpr uint64_t MB = 1 << 20;
  std::mt19937 rng(53);
  const std::vector<std::vector<std::string>> variants = {{"--journal", "--flush-interval", "10"},
                                                          {"--journal", "--flush-interval", "10", "--large"},
                                                          {"--journal", "--flush-interval", "10", "--safe"}};
  for (int run = 0; run < 6; ++run) {
    const auto& args = variants[run % variants.size()];
    const bool safe = run % variants.size() == 2;
    // Past 1 MiB a batch is on disk; below 11.5 MiB the tool is still writing (it gets 12 MiB).
    const uint64_t at = std::uniform_int_distribution<uint64_t>(MB, 23 * MB / 2)(rng);
    const std::string what = "run " + std::to_string(run) + " killed at " + std::to_string(at);
    MuxOnFifo mux(dir, "run" + std::to_string(run) + ".mp4", args, stream);
    mux.KillAt(at);
    const Bytes before = ReadFile(mux.out());
    int st = 0;
    const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " '" + mux.out() + "' 2>&1", &st);
    if (st == 0) {
      EXPECT_GE(ReadFile(mux.out()).size(), before.size()) << what;
      const auto s = Probe(mux.out(), "stream=index,codec_name,nb_frames");
      ASSERT_FALSE(s.empty()) << what;
      EXPECT_EQ(s[0]["codec_name"], "h264") << what;
      EXPECT_GT(std::stoul(s[0]["nb_frames"]), 0u) << what;
    } else {
      // Only a safe-mode recording whose own moov is ahead of the journal is left as it is.
      EXPECT_TRUE(safe) << what << ": " << said;
      EXPECT_TRUE(ReadFile(mux.out()) == before) << what;
    }
    EXPECT_EQ(DecodeErrors(mux.out()), "") << what;
  }
}

// Ctrl-C, SIGTERM or a closed terminal in the middle of a repair (raised at its first sync to the disk)
// waits until the repair is done: it says "repaired", ends with 0, and the recording decodes.
TEST(Repair, AStopAskedForMidwayWaitsUntilTheRepairIsDone) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264"));
  Bytes stream;
  for (int i = 0; i < 20; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string what = "signal " + std::to_string(sig);
    MuxOnFifo mux(dir, "stop" + std::to_string(sig) + ".mp4", {"--journal", "--flush-interval", "10"}, stream);
    mux.KillAt(stream.size() / 2);
    int st = 0;
    const std::string said = Shell("MP4_SYNC_RAISE=" + std::to_string(sig) + " " + Preload(MP4_SYNC_ORDER_SHIM) +
                                       MP4_REPAIR_PATH + " '" + mux.out() + "' 2>&1",
                                   &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << what << ": " << said;
    EXPECT_EQ(said.rfind("repaired " + mux.out() + " (", 0), 0u) << what << ": " << said;
    const auto s = Probe(mux.out(), "stream=index,codec_name,nb_frames");
    ASSERT_FALSE(s.empty()) << what;
    EXPECT_EQ(s[0]["codec_name"], "h264") << what;
    EXPECT_GT(std::stoul(s[0]["nb_frames"]), 100u) << what;
    EXPECT_EQ(DecodeErrors(mux.out()), "") << what;
  }
}

// mp4_mux recording a stream with B-frames from a FIFO, killed part-way: the journal carries both time
// stamps of every frame, so the repaired file presents its frames in order, each once, from time 0.
TEST(Repair, KilledMuxToolWithBFramesRepairsInPresentationOrder) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264bf"));
  Bytes stream;
  for (int i = 0; i < 20; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  MuxOnFifo mux(dir, "bframes.mp4", {"--journal", "--flush-interval", "10"}, stream, "");
  mux.KillAt(stream.size() / 2);
  int st = 0;
  const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " '" + mux.out() + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << said;
  const Journal j = ParseJournal(ReadFile(mux.out() + ".info"));
  const auto frames = static_cast<size_t>(
      std::count_if(j.packets.begin(), j.packets.end(), [](const JournalPacket& p) { return p.type == 4; }));
  ASSERT_GT(frames, 100u);
  const std::vector<long long> pts = FramePts(mux.out());
  EXPECT_EQ(pts.size(), frames) << "every journaled frame presented once";
  ASSERT_FALSE(pts.empty());
  EXPECT_EQ(pts.front(), 0);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << "frame " << i;
  EXPECT_EQ(DecodeErrors(mux.out()), "");
}

// A repair of a recording that is still being written is refused in words, and neither file changes;
// once the writer is gone (killed), the same repair succeeds.
TEST(Repair, LiveRecordingIsRefused) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string p = dir / "live.mp4";
  mp4_handle h = nullptr;
  ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h), MP4_OK);
  SetTracks(h, c);
  ASSERT_EQ(WriteClip(h, c, 30, 50), MP4_OK);
  const Bytes recording = ReadFile(p), journal = ReadFile(p + ".info");
  ASSERT_FALSE(ParseJournal(journal).packets.empty());
  int st = 0;
  const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " '" + p + "' 2>&1 >/dev/null", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
  EXPECT_NE(said.find("mp4_repair: " + p + ": still being written by another program"), std::string::npos) << said;
  EXPECT_EQ(mp4_repair_file_ex(p.c_str(), 1), MP4_E_BUSY) << "in the writer's own process too";
  EXPECT_TRUE(ReadFile(p) == recording);
  EXPECT_TRUE(ReadFile(p + ".info") == journal);
  // A second writer onto the same name does not truncate the live one.
  mp4_handle h2 = nullptr;
  EXPECT_EQ(mp4_create_file_ex(p.c_str(), 0x12, &h2), MP4_E_BUSY);
  EXPECT_TRUE(ReadFile(p + ".info") == journal);
  EXPECT_TRUE(ReadFile(p) == recording);
  ASSERT_EQ(mp4_close_file(h), MP4_OK);
  EXPECT_FALSE(fs::exists(p + ".info"));

  const std::string killed = dir / "killed.mp4";
  RecordAndDie(killed, 0x12, c);
  EXPECT_EQ(mp4_repair_file_ex(killed.c_str(), 0), MP4_OK) << "a dead writer's lock is gone";
  EXPECT_EQ(DecodeErrors(killed), "");
}

namespace {

// A small tmpfs for the full-disk roads; unmounted again at the end.
class SmallDisk {
 public:
  SmallDisk(const TempDir& dir, const char* size) : path_(dir / "disk") {
    fs::create_directory(path_);
    int st = 0;
    why_ = Shell("mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + path_ + "' 2>&1", &st);
    mounted_ = st == 0;
  }
  ~SmallDisk() {
    if (mounted_) Shell("umount '" + path_ + "' 2>&1");
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool Grow(const char* size) {
    int st = 0;
    Shell("mount -o remount,size=" + std::string(size) + " '" + path_ + "' 2>&1", &st);
    return st == 0;
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_, why_;
  bool mounted_ = false;
};

}  // namespace

// mp4_mux onto a disk that fills part-way: the user's existing file keeps every byte, the partial
// recording and its journal stay, the tool names the repair; a repair on the full disk changes
// nothing, and once there is room it gives back a recording that decodes.
TEST(Repair, MuxToolOnAFullDiskKeepsWhatItWrote) {
  REQUIRE_FFMPEG();
  TempDir dir;
  SmallDisk disk(dir, "2m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << disk.why();
  const Bytes clip = ReadFile(Fixture("h264"));
  Bytes stream;
  for (int i = 0; i < 10; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  WriteFile(dir / "long.h264", stream);
  const std::string out = disk / "out.mp4", part = disk / "out.part0.mp4";
  const Bytes previous(100000, 0x5A);
  WriteFile(out, previous);
  int st = 0;
  const std::string said = Shell(std::string(MP4_MUX_PATH) + " --journal --video '" + (dir / "long.h264") +
                                     "' --audio '" + Fixture("aac") + "' '" + out + "' 2>&1",
                                 &st);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
  EXPECT_NE(said.find("no space left on device"), std::string::npos) << said;
  EXPECT_NE(said.find(out + " is unchanged"), std::string::npos) << said;
  EXPECT_NE(said.find("repair it with: mp4_repair \"" + part + "\""), std::string::npos) << said;
  EXPECT_TRUE(ReadFile(out) == previous) << "the user's file keeps every byte";
  ASSERT_TRUE(fs::exists(part)) << said;
  ASSERT_TRUE(fs::exists(part + ".info")) << said;
  const Bytes partial = ReadFile(part), journal = ReadFile(part + ".info");
  EXPECT_GT(partial.size(), 1000000u);

  // Still full: the repair cannot add its moov, says so, and takes off what it appended.
  std::string repaired = Shell(std::string(MP4_REPAIR_PATH) + " '" + part + "' 2>&1", &st);
  EXPECT_NE(st, 0) << repaired;
  EXPECT_NE(repaired.find("no space left on device"), std::string::npos) << repaired;
  EXPECT_TRUE(ReadFile(part) == partial);
  EXPECT_TRUE(ReadFile(part + ".info") == journal);

  ASSERT_TRUE(disk.Grow("8m"));
  repaired = Shell(std::string(MP4_REPAIR_PATH) + " '" + part + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << repaired;
  EXPECT_GE(ReadFile(part).size(), partial.size());
  const auto s = Probe(part, "stream=index,codec_name,nb_frames");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_GT(std::stoul(s[0]["nb_frames"]), 100u);
  EXPECT_EQ(DecodeErrors(part), "");
}

// The same road under a file-size limit (ulimit -f): the tools are not killed by SIGXFSZ; the write
// fails, the partial recording and journal stay, and a repair still held by the limit takes off what
// it appended.
TEST(Repair, MuxToolOverTheFileSizeLimitKeepsWhatItWrote) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264"));
  Bytes stream;
  for (int i = 0; i < 10; ++i) stream.insert(stream.end(), clip.begin(), clip.end());
  WriteFile(dir / "long.h264", stream);
  const std::string out = dir / "out.mp4", part = dir / "out.part0.mp4";
  const std::string limit = "ulimit -f 3000; ";  // 1.5 or 3 MB (the shell's block), below the whole recording
  int st = 0;
  const std::string said = Shell("(" + limit + MP4_MUX_PATH + " --journal --video '" + (dir / "long.h264") +
                                     "' --audio '" + Fixture("aac") + "' '" + out + "') 2>&1",
                                 &st);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << ": " << said;
  EXPECT_NE(said.find("File too large"), std::string::npos) << said;
  EXPECT_NE(said.find("repair it with: mp4_repair \"" + part + "\""), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(out));
  ASSERT_TRUE(fs::exists(part + ".info")) << said;
  const Bytes partial = ReadFile(part), journal = ReadFile(part + ".info");
  EXPECT_GT(partial.size(), 1000000u);

  std::string repaired = Shell("(" + limit + MP4_REPAIR_PATH + " '" + part + "') 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << ": " << repaired;
  EXPECT_NE(repaired.find("File too large"), std::string::npos) << repaired;
  EXPECT_TRUE(ReadFile(part) == partial) << "what the repair appended is taken off";
  EXPECT_TRUE(ReadFile(part + ".info") == journal);

  repaired = Shell(std::string(MP4_REPAIR_PATH) + " '" + part + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << repaired;
  EXPECT_GE(ReadFile(part).size(), partial.size());
  EXPECT_EQ(DecodeErrors(part), "");
}

// Two mp4_mux runs on one recording: while the first is live (its input a FIFO the test keeps open),
// a second one aimed at the same output or at the first one's partial file refuses and touches
// nothing; a crash's stale, unlocked partial is left as it is. With and without the journal.
TEST(Repair, SecondMuxToolOnALiveRecordingIsRefused) {
  REQUIRE_FFMPEG();
  const Bytes clip = ReadFile(Fixture("h264"));
  for (const std::string journal : {"--journal ", ""}) {
    TempDir dir;
    const std::string fifo = dir / "feed.h264", out = dir / "out.mp4", live = dir / "out.part0.mp4";
    const std::string stale = dir / "out.part7.mp4";
    const Bytes stale_bytes(5000, 0x33);
    WriteFile(stale, stale_bytes);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FILE* first =
        popen((std::string(MP4_MUX_PATH) + " " + journal + "--video '" + fifo + "' '" + out + "' 2>&1").c_str(), "r");
    ASSERT_NE(first, nullptr);
    FILE* feed = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(feed, nullptr);
    // More than one read block of the muxer, so that it creates its partial and writes to it.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(std::fwrite(clip.data(), 1, clip.size(), feed), clip.size());
    std::fflush(feed);
    auto held = [&] { return WriterLockHeld(live); };
    while (!held()) std::this_thread::yield();  // the first writer's lock on its partial

    // The first writer may still be writing what it has read: its file only grows.
    uint64_t live_size = fs::file_size(live);
    // The same output by other roads: through a folder's ".." and a linked folder, and a link to the name.
    fs::create_directory(dir / "sub");
    fs::create_directory_symlink(dir.path(), dir / "linked");
    fs::create_symlink(out, dir / "alias.mp4");
    for (const std::string& target : {out, live, dir / "sub/../out.mp4", dir / "linked/out.mp4", dir / "alias.mp4"}) {
      for (const std::string second : {"--journal ", ""}) {
        int st = 0;
        const std::string said = Shell(
            std::string(MP4_MUX_PATH) + " " + second + "--video '" + Fixture("h264") + "' '" + target + "' 2>&1", &st);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << journal << second << target << ": " << said;
        // The output by any road, and its live partial, meet the writer's lock on that name (one
        // kind of lock for every file), which names the writer.
        const std::string head = "mp4_mux: " + target + " is being written by another program (mp4_mux, process ";
        EXPECT_EQ(said.substr(0, head.size()), head) << said;
        EXPECT_TRUE(said.ends_with("); nothing changed\n")) << said;
        EXPECT_FALSE(fs::exists(out)) << said;
        EXPECT_GE(fs::file_size(live), live_size) << said;
        EXPECT_TRUE(held()) << said;
        live_size = fs::file_size(live);
      }
    }
    EXPECT_FALSE(fs::exists(dir / "out.part1.mp4")) << "the refused runs leave nothing behind";
    EXPECT_FALSE(fs::exists(live + ".part0.mp4"));

    std::fclose(feed);
    std::string said;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, first)) > 0;) said.append(buf, n);
    const int st = pclose(first);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << said;
    EXPECT_NE(said.find("wrote " + out + ": 1500 video frames"), std::string::npos) << said;
    EXPECT_NE(said.find("mp4_mux: note: " + stale + " is left from a run that did not finish; it stays as it is\n"),
              std::string::npos)
        << said;
    const auto s = Probe(out, "stream=index,codec_name,nb_frames");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["nb_frames"], "1500");
    EXPECT_TRUE(ReadFile(stale) == stale_bytes) << "a stale partial is not a live writer's and stays";

    // A stale partial 0 (a crash's) neither blocks a new run nor is overwritten: the run takes part 1.
    WriteFile(live, stale_bytes);
    int rc = 0;
    said =
        Shell(std::string(MP4_MUX_PATH) + " " + journal + "--video '" + Fixture("h264") + "' '" + out + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("mp4_mux: note: " + stale + " is left from a run that did not finish"), std::string::npos)
        << said;
    EXPECT_TRUE(ReadFile(live) == stale_bytes);
    EXPECT_FALSE(fs::exists(dir / "out.part1.mp4"));
  }
}

TEST(Repair, ToolAndMissingFiles) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string rec = dir / "tool.mp4";
  RecordAndDie(rec, 0x12, GetClip("h264"));
  int st = 0;
  const std::string said = Shell(std::string(MP4_REPAIR_PATH) + " --delete-journal '" + rec + "' 2>/dev/null", &st);
  EXPECT_EQ(st, 0) << said;
  EXPECT_NE(said.find("repaired " + rec), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(rec + ".info"));
  EXPECT_EQ(DecodeErrors(rec), "");
  EXPECT_EQ(mp4_repair_file_ex((dir / "none.mp4").c_str(), 0), MP4_E_NOENT);
  EXPECT_EQ(mp4_repair_file_ex(rec.c_str(), 0), MP4_E_NOENT) << "journal gone";
  std::string fail = Shell(std::string(MP4_REPAIR_PATH) + " '" + rec + "' 2>&1", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(fail.find("mp4_repair: no journal " + rec + ".info"), std::string::npos) << fail;
  EXPECT_EQ(fail.find("no such file"), std::string::npos) << fail;
  EXPECT_EQ(fail, "mp4_repair: no journal " + rec + ".info\n") << "one line, no reader-internal error before it";
  fail = Shell(std::string(MP4_REPAIR_PATH) + " '" + (dir / "none.mp4") + "' 2>&1", &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(fail, "mp4_repair: " + (dir / "none.mp4") + ": no such file or directory (code 12)\n")
      << "one line, the tool's";
  // A fragmented recording (as ffmpeg writes one fragment per key frame) is named, not sent to a journal.
  const std::string frag = dir / "fragmented.mp4";
  Shell("ffmpeg -v error -nostdin -y -i '" + Fixture("h264") + "' -c copy -movflags frag_keyframe+empty_moov '" + frag +
            "' 2>&1",
        &st);
  ASSERT_EQ(st, 0);
  const Bytes frag_bytes = ReadFile(frag);
  fail = Shell(std::string(MP4_REPAIR_PATH) + " '" + frag + "' 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << fail;
  EXPECT_EQ(fail, "mp4_repair: " + frag +
                      ": a fragmented recording: every whole fragment plays as it is; nothing to repair\n");
  EXPECT_TRUE(ReadFile(frag) == frag_bytes);
  // A journal the library refuses: the tool's line comes first, the library's reason after it.
  const std::string foreign = dir / "foreign.mp4";
  RecordAndDie(foreign, 0x12, GetClip("h264"));
  WriteFile(foreign + ".info", Bytes{0x12, 0, 0, 0, 36, 77});
  const Bytes foreign_bytes = ReadFile(foreign);
  fail = Shell(std::string(MP4_REPAIR_PATH) + " '" + foreign + "' 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << fail;
  EXPECT_EQ(fail.rfind("mp4_repair: " + foreign +
                           ": cannot be repaired from its journal (the reason follows); nothing "
                           "changed\n",
                       0),
            0u)
      << fail;
  EXPECT_NE(fail.find("unknown packet type 77"), std::string::npos) << fail;
  EXPECT_TRUE(ReadFile(foreign) == foreign_bytes);
  // A FIFO in the recording's place is refused at once, not read from for ever (timeout as a guard).
  const std::string fifo = dir / "fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(fifo + ".info", Bytes{0x12, 0, 0, 0, 36});
  fail = Shell("timeout 60 " + std::string(MP4_REPAIR_PATH) + " '" + fifo + "' 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << fail;
  EXPECT_NE(fail.find("not a file that can be repaired"), std::string::npos) << fail;
  // Nor is a FIFO, folder or device in the journal's place opened, by the tool or the library; a
  // folder as the recording is named as one.
  const Bytes before = ReadFile(rec);
  ASSERT_EQ(mkfifo((rec + ".info").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mp4");
  fs::create_directory(dir / "dirjournal.mp4.info");
  WriteFile(dir / "dirjournal.mp4", before);
  const struct {
    std::string path, says;
  } refused[] = {
      {rec, rec + ".info is a pipe or device, not a file that can be repaired; nothing changed"},
      {dir / "folder.mp4", dir / "folder.mp4 is a folder, not a file that can be repaired; nothing changed"},
      {dir / "dirjournal.mp4", ".info is a folder, not a file that can be repaired; nothing changed"},
  };
  for (const auto& r : refused) {
    fail = Shell("timeout 60 " + std::string(MP4_REPAIR_PATH) + " '" + r.path + "' 2>&1", &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << fail;
    EXPECT_NE(fail.find(r.says), std::string::npos) << fail;
  }
  EXPECT_EQ(mp4_repair_file_ex(rec.c_str(), 0), MP4_E_INVALID_ARG) << "the library does not open the FIFO either";
  EXPECT_TRUE(ReadFile(rec) == before);
  EXPECT_TRUE(fs::is_fifo(rec + ".info"));
}
