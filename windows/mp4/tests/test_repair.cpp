// Repair of interrupted recordings: a writer killed after its last frame, then copies of its recording
// and journal cut at many points; the test works out from the journal which frames must come back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "mp4_clips.h"
#include "mp4_test_support.h"
#include "zt_mp4.h"

using namespace mp4test;

namespace {

struct JournalPacket {
  int type;
  size_t end;     // offset after the packet in the journal
  uint32_t size;  // sample bytes (sample packets)
};

struct Journal {
  uint8_t flags = 0;
  uint32_t mdat = 0;
  std::vector<JournalPacket> packets;
};

// Reads the journal as its format says, independently of the library.
Journal ParseJournal(const Bytes& j) {
  Journal out;
  if (j.size() < 5) return out;
  out.flags = j[0];
  out.mdat = BE32(&j[1]);
  size_t at = 5;
  auto skip_field = [&](size_t& p) { return p + 4 <= j.size() ? (p += 4 + BE32(&j[p]), true) : false; };
  while (at < j.size()) {
    const int type = j[at];
    size_t p = at + 1;
    uint32_t size = 0;
    bool ok = true;
    switch (type) {
      case 1: p += 1; ok = skip_field(p) && skip_field(p) && skip_field(p); break;
      case 2:
        p += 4 + 8;
        if (p < j.size()) {
          const int codec = j[p];
          p += 1 + 4;
          if (codec == 2) p += 1;
          for (int i = 0; i < (codec == 0 ? 2 : codec == 1 ? 3 : 0) && ok; ++i) ok = skip_field(p);
        }
        break;
      case 3: p += 4 + 8 + 1 + 2 + 2 + 1; break;
      case 4: p += 8 + 8 + 1 + 4; if (p <= j.size()) size = BE32(&j[p - 4]); break;
      case 5: p += 8 + 4; if (p <= j.size()) size = BE32(&j[p - 4]); break;
      default: ADD_FAILURE() << "packet type " << type; return out;
    }
    if (!ok || p > j.size()) break;
    out.packets.push_back({type, p, size});
    at = p;
  }
  return out;
}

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
  if (!tracks) return {1, 0, 0};
  return e;
}

// A child records the whole clip with title and a custom key, then dies without closing.
void RecordAndDie(const std::string& path, int32_t flags, const Clip& c) {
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
    mp4_set_video_track(h, &v);
    mp4_audio_track_info a{};
    a.codec = MP4_AUDIO_ADTS;
    a.time_scale = 48000;
    a.frame_duration = 1024;
    mp4_set_audio_track(h, &a);
    if (WriteClip(h, c, c.video.size(), c.audio.size()) != MP4_OK) _exit(4);
    raise(SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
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
  std::vector<Cut> cuts = {{recording.size(), J, true}, {j.mdat + 4, J, false}, {ends[k], J, false},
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
    const Expected e = Expect(j, cut.journal, cut.recording);
    const uint32_t rc = mp4_repair_file_ex(p.c_str(), delete_journal ? 1 : 0);
    ASSERT_EQ(rc, e.rc) << what;
    if (rc != MP4_OK) {
      EXPECT_EQ(ReadFile(p), Bytes(recording.begin(), recording.begin() + keep)) << what << ": left untouched";
      EXPECT_EQ(ReadFile(p + ".info"), Bytes(journal_bytes.begin(), journal_bytes.begin() + cut.journal)) << what;
      continue;
    }
    EXPECT_EQ(fs::exists(p + ".info"), !delete_journal) << what;
    Check(p, e, md5, cut.md5, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, RepairCuts,
                         ::testing::Values(Variant{"large.mp4", 0x12, true}, Variant{"large.mov", 0x12, false},
                                           Variant{"plain.mp4", 0x10, true}, Variant{"safe.mp4", 0x1A, false},
                                           Variant{"version1.mov", 0x13, false}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(Repair, SecondVideoTrackPacketKeepsJournalAndFile) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  const std::string rec = dir / "twice.mp4";
  RecordAndDie(rec, 0x12, c);
  Bytes journal = ReadFile(rec + ".info");
  const Journal j = ParseJournal(journal);
  const Bytes recording = ReadFile(rec);
  // A copy of the video track packet after the fifth video sample.
  size_t start = 5, end = 5, after_fifth = 0;
  int video_samples = 0;
  for (const JournalPacket& p : j.packets) {
    if (p.type == 2) end = p.end;
    if (end == 5) start = p.end;
    if (p.type == 4 && ++video_samples == 5) after_fifth = p.end;
  }
  ASSERT_GT(after_fifth, 0u);
  const Bytes copy(journal.begin() + start, journal.begin() + end);
  journal.insert(journal.begin() + after_fifth, copy.begin(), copy.end());
  WriteFile(rec + ".info", journal);
  EXPECT_EQ(mp4_repair_file_ex(rec.c_str(), 1), MP4_E_FAIL);
  EXPECT_EQ(ReadFile(rec + ".info"), journal) << "journal kept";
  const Bytes after = ReadFile(rec);
  EXPECT_GE(after.size(), recording.size()) << "not cut";
  const auto boxes = Boxes(after);
  ASSERT_GE(boxes.size(), 4u);
  EXPECT_EQ(boxes[3].type, "moov");
  const auto s = Probe(rec, "stream=index,codec_name,nb_frames");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["nb_frames"], "5") << "the samples before the faulty packet";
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
  const std::string fail = Shell(std::string(MP4_REPAIR_PATH) + " '" + rec + "' 2>&1", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(fail.find("no such file or directory"), std::string::npos) << fail;
}
