// Recordings read back by ffprobe and decoded by ffmpeg: codecs, counts, durations, pictures, tags,
// ProRes, captions, time code, safe mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "mp4_clips.h"
#include "mp4_test_support.h"
#include "zt_mp4.h"

using namespace mp4test;

namespace {

// Makes a whole recording: create, set the tracks, run extra, write all frames, close. Extra runs
// after the tracks are set and before the first frame, which is where the tests add metadata or
// the safe-mode parameter. The checks are EXPECT because ASSERT can only be used in functions that
// return void.
std::string Record(const TempDir& dir, const std::string& name, int32_t flags, const Clip& c,
                   const std::function<void(mp4_handle)>& extra = {}) {
  const std::string p = dir / name;
  mp4_handle h = nullptr;
  EXPECT_EQ(mp4_create_file_ex(p.c_str(), flags, &h), MP4_OK);
  SetTracks(h, c);
  if (extra) extra(h);
  EXPECT_EQ(WriteClip(h, c, c.video.size(), c.audio.size()), MP4_OK);
  EXPECT_EQ(mp4_close_file(h), MP4_OK);
  return p;
}

// ADTS frames with protection_absent cleared and a two-byte CRC field after the header.
std::vector<Bytes> WithCrc(const std::vector<Bytes>& frames) {
  std::vector<Bytes> out;
  for (const Bytes& f : frames) {
    // Expects frames with the plain 7-byte header, that is, without a CRC; the new field is
    // inserted right after those bytes.
    Bytes g(f.begin(), f.begin() + 7);
    g[1] &= 0xFE;
    // The ADTS frame length counts the header and the CRC, so it grows by 2. Its 13 bits are
    // spread over three bytes: 2 in g[3], 8 in g[4] and 3 in g[5]. A length of 302 gives 0, 37 and
    // 6, since 37 * 8 + 6 = 302. The masks keep the neighbouring fields in g[3] and g[5].
    const size_t len = f.size() + 2;
    g[3] = static_cast<uint8_t>((g[3] & 0xFC) | (len >> 11));
    g[4] = static_cast<uint8_t>(len >> 3);
    g[5] = static_cast<uint8_t>((g[5] & 0x1F) | ((len & 7) << 5));
    // Two fixed bytes fill the CRC field; they are not computed from the frame.
    g.push_back(0x12);
    g.push_back(0x34);
    g.insert(g.end(), f.begin() + 7, f.end());
    out.push_back(std::move(g));
  }
  return out;
}

// Frame hashes of a fixture's own stream, decoded once per process.
const std::vector<std::string>& SourceMd5(const std::string& fixture) {
  // The map lives as long as the process, and references to its values stay valid when more
  // fixtures are added, so returning one by reference is enough.
  static std::map<std::string, std::vector<std::string>> cache;
  auto it = cache.find(fixture);
  return it != cache.end() ? it->second : cache[fixture] = VideoMd5(Fixture(fixture));
}

// One line with a hash for each decoded audio frame. The lines starting with # describe the stream
// and are dropped, so that two files compare by their audio alone. If ffmpeg fails the text is
// empty, so a caller comparing two results also has to check that one is not empty.
std::string AudioMd5(const std::string& path) {
  return Shell("ffmpeg -v error -nostdin -i '" + path + "' -map 0:a:0 -f framemd5 - 2>/dev/null | grep -v '^#'");
}

}  // namespace

TEST(Ffprobe, VideoAndAudioInBothStyles) {
  REQUIRE_FFMPEG();
  TempDir dir;
  struct Case {
    std::string video, file;
    int32_t flags;
    const char* codec;
    const char* tag;
  };
  // Codec, flags and file name vary together. The extension alone decides the brand expected
  // below, and the capitals of c.MOV count as .mov.
  const Case cases[] = {
      {"h264", "a.mp4", 0, "h264", "avc1"},
      {"h265", "b.mov", 0x10, "hevc", "hvc1"},
      {"h264", "c.MOV", 0x01 | 0x02, "h264", "avc1"},
      {"h265", "d.mp4", 0x02 | 0x20, "hevc", "hvc1"},
  };
  for (const Case& c : cases) {
    const Clip& clip = GetClip(c.video);
    const std::string p = Record(dir, c.file, c.flags, clip, [](mp4_handle h) {
      EXPECT_EQ(mp4_set_metadata(h, "title", "Test clip"), MP4_OK);
      const int32_t five = 5;
      EXPECT_EQ(mp4_set_metadata_ex(h, "rating", reinterpret_cast<const char*>(&five), 4, 21, nullptr), MP4_OK);
      // The size is given as 0 for this text, and the whole string still has to come back below.
      EXPECT_EQ(mp4_set_metadata_ex(h, "com.zentrova.camera", "cam-7", 0, 1, nullptr), MP4_OK);
    });
    const auto s = Probe(p, "stream=index,codec_name,codec_tag_string,width,height,nb_frames,duration");
    ASSERT_EQ(s.size(), 2u) << c.file;
    EXPECT_EQ(s[0]["codec_name"], c.codec);
    EXPECT_EQ(s[0]["codec_tag_string"], c.tag);
    EXPECT_EQ(s[0]["width"], c.video == "h264" ? "640" : "320");
    EXPECT_EQ(std::stoul(s[0]["nb_frames"]), clip.video.size());
    // 40 ms a frame: the last frame counts with its full length, so 50 frames last 2 s and not
    // 1.96 s.
    EXPECT_NEAR(std::stod(s[0]["duration"]), clip.video.size() * 0.04, 0.001);
    EXPECT_EQ(s[1]["codec_name"], "aac");
    EXPECT_EQ(std::stoul(s[1]["nb_frames"]), clip.audio.size());
    // An AAC frame holds 1024 samples, at 48000 samples a second about 21.3 ms.
    EXPECT_NEAR(std::stod(s[1]["duration"]), clip.audio.size() * 1024 / 48000.0, 0.001);
    const auto f = Probe(p, "format_tags=title,rating,com.zentrova.camera,major_brand");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]["TAG:title"], "Test clip");
    EXPECT_EQ(f[0]["TAG:rating"], "5");
    EXPECT_EQ(f[0]["TAG:com.zentrova.camera"], "cam-7");
    // A brand is always four characters, so the QuickTime one is padded with two spaces.
    EXPECT_EQ(f[0]["TAG:major_brand"], c.file.find(".mp4") != std::string::npos ? "isom" : "qt  ");
    EXPECT_EQ(DecodeErrors(p), "") << c.file;
    // Equal hashes for every picture show that the frames went through unchanged, in order and
    // complete, which counts and durations alone would not.
    EXPECT_EQ(VideoMd5(p), SourceMd5(c.video)) << c.file;
    // The longer of the two tracks sets the file's duration. The video takes 40 ms a frame and the
    // audio 1024 / 48 ms, and the cast drops the fraction of a millisecond.
    EXPECT_EQ(mp4_get_file_duration_ex(p.c_str()),
              static_cast<int64_t>(std::max(clip.video.size() * 40.0, clip.audio.size() * 1024 / 48.0)));
  }
}

TEST(Ffprobe, AdtsWithCrcDecodesLikePlain) {
  REQUIRE_FFMPEG();
  TempDir dir;
  // A 44100 Hz mono clip, so rate and channel count have to come from the ADTS header and cannot
  // pass by matching the 48000 Hz clip of the other tests.
  const Clip& plain = GetClip("h264", "aac44");
  Clip crc = plain;
  crc.audio = WithCrc(plain.audio);
  const std::string a = Record(dir, "plain.mp4", 0, plain);
  const std::string b = Record(dir, "crc.mp4", 0, crc);
  const auto s = Probe(b, "stream=index,codec_name,sample_rate,channels,nb_frames");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1]["sample_rate"], "44100");
  EXPECT_EQ(s[1]["channels"], "1");
  EXPECT_EQ(DecodeErrors(b), "");
  // If the two CRC bytes were left in front of the audio data, the decoder would read them as
  // audio and the hashes would differ.
  EXPECT_EQ(AudioMd5(b), AudioMd5(a));
  // Without this, two failed decodes would both give empty text and count as equal.
  EXPECT_NE(AudioMd5(a), "");
}

TEST(Ffprobe, ProResKinds) {
  REQUIRE_FFMPEG();
  TempDir dir;
  // The position in this list is the kind number passed to the library, so the order matters.
  const char* tags[] = {"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"};
  for (int kind = 0; kind < 6; ++kind) {
    const std::string src = Fixture("prores" + std::to_string(kind));
    ASSERT_FALSE(src.empty());
    const std::vector<Bytes> frames = Frames(src);
    ASSERT_EQ(frames.size(), 10u);
    const std::string p = dir / ("p" + std::to_string(kind) + ".mov");
    mp4_handle h = nullptr;
    ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0, &h), MP4_OK);
    mp4_video_track_info v{};
    v.codec = MP4_CODEC_PRORES;
    // The time scale is 25 with one tick a frame, so the frame index i serves as the timestamp
    // below.
    v.time_scale = 25;
    v.frame_duration = 1;
    v.width = 320;
    v.height = 240;
    // For ProRes the kind travels in the first bytes of the sps field, which holds parameter sets
    // for other codecs. memcpy puts the integer there whatever type the field has, and v{} has
    // already zeroed the rest.
    std::memcpy(&v.sps, &kind, sizeof kind);
    ASSERT_EQ(mp4_set_video_track(h, &v), MP4_OK);
    for (size_t i = 0; i < frames.size(); ++i)
      ASSERT_EQ(mp4_write_video_frame(h, frames[i].data(), static_cast<uint32_t>(frames[i].size()), i), MP4_OK);
    ASSERT_EQ(mp4_close_file(h), MP4_OK);
    const auto s = Probe(p, "stream=index,codec_name,codec_tag_string,nb_frames");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["codec_name"], "prores");
    EXPECT_EQ(s[0]["codec_tag_string"], tags[kind]);
    EXPECT_EQ(s[0]["nb_frames"], "10");
    if (kind == 2 || kind == 4) {
      EXPECT_EQ(VideoMd5(p), VideoMd5(src)) << kind;  // one 422 and one 4444 kind decoded in full
    }
  }
}

TEST(Ffprobe, CaptionsAndTimeCode) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264", "");
  for (int codec : {MP4_CAPTION_608, MP4_CAPTION_708}) {
    const std::string p = dir / ("cc" + std::to_string(codec) + ".mov");
    mp4_handle h = nullptr;
    ASSERT_EQ(mp4_create_file_ex(p.c_str(), 0, &h), MP4_OK);
    SetTracks(h, c, false);
    const mp4_subtitle_track_info st{codec, 1000};
    ASSERT_EQ(mp4_set_subtitle_track(h, &st), MP4_OK);
    mp4_time_code_track_info tc{};
    tc.time_scale = 25000;
    // 25000 / 1000 makes 25 frames a second, the same rate as the video's 40 ms steps.
    tc.frame_duration = 1000;
    tc.frames = 25;
    ASSERT_EQ(mp4_set_time_code_track(h, &tc), MP4_OK);
    // The time code is given as a frame count: 3600 * 25 = 90000 frames are one hour, read back as
    // 01:00:00:00.
    ASSERT_EQ(mp4_write_time_code(h, 3600 * 25), MP4_OK);
    for (size_t i = 0; i < c.video.size(); ++i) {
      ASSERT_EQ(mp4_write_video_frame(h, c.video[i].data(), static_cast<uint32_t>(c.video[i].size()), i * 40), 0u);
      const Bytes cc608 = {0x61, 0x02, 0x00, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80};
      const Bytes cc708 = {0x61, 0x01, 0x04, 0x03, 0x01, 0x02, 0x03};
      const Bytes& pk = codec == MP4_CAPTION_608 ? cc608 : cc708;
      // Each caption packet carries the timestamp of the video frame just written, so the caption
      // track ends with as many samples as the video.
      ASSERT_EQ(mp4_write_subtitle_frame(h, pk.data(), static_cast<uint32_t>(pk.size()), i * 40), MP4_OK);
    }
    ASSERT_EQ(mp4_close_file(h), MP4_OK);
    const auto s = Probe(p, "stream=index,codec_type,codec_tag_string,nb_frames:stream_tags=handler_name,timecode");
    // The order checked is video, time code, captions, although the caption track was set before
    // the time-code track.
    ASSERT_EQ(s.size(), 3u) << p;
    EXPECT_EQ(s[0]["codec_tag_string"], "avc1");
    EXPECT_EQ(s[1]["codec_tag_string"], "tmcd");
    EXPECT_EQ(s[1]["TAG:timecode"], "01:00:00:00");
    // One sample covers the whole recording, since a reader can count the later time codes from
    // the first.
    EXPECT_EQ(s[1]["nb_frames"], "1");
    EXPECT_EQ(s[2]["codec_tag_string"], codec == MP4_CAPTION_608 ? "c608" : "c708");
    EXPECT_EQ(s[2]["TAG:handler_name"], "zentrova stream");
    EXPECT_EQ(s[2]["nb_frames"], std::to_string(c.video.size()));
    EXPECT_EQ(DecodeErrors(p), "");
  }
}

TEST(Ffprobe, HvccFieldsMatchFfmpegsOwn) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h265", "");
  const std::string ours = Record(dir, "ours.mp4", 0, c);
  const std::string ref = dir / "ref.mp4";
  Shell("ffmpeg -v error -nostdin -i '" + Fixture("h265") + "' -c copy -tag:v hvc1 '" + ref + "'");
  const Bytes a = ReadFile(ours), b = ReadFile(ref);
  // As in the box tests, these positions point at the type characters, so the configuration record
  // starts 4 bytes further on.
  const size_t ha = FindType(a, "hvcC"), hb = FindType(b, "hvcC");
  ASSERT_NE(ha, std::string::npos);
  ASSERT_NE(hb, std::string::npos);
  // configuration version through lengthSizeMinusOne: 22 bytes
  EXPECT_EQ(Bytes(a.begin() + ha + 4, a.begin() + ha + 26), Bytes(b.begin() + hb + 4, b.begin() + hb + 26));
  // The low five bits of the record's second byte are the profile number, and 1 is Main; the upper
  // three hold profile space and tier.
  EXPECT_EQ(a[ha + 5] & 0x1F, 1) << "Main profile";
  // Six reserved one bits and the chroma format 1: 0xFC | 1 = 0xFD.
  EXPECT_EQ(a[ha + 20], 0xFD) << "4:2:0";
}

TEST(Ffprobe, MuxToolEndToEnd) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string out = dir / "out.mp4";
  int st = 0;
  const std::string said = Shell(std::string(MP4_MUX_PATH) + " --video '" + Fixture("h264") + "' --audio '" +
                                     Fixture("aac") + "' --fps 25 --meta title=Tool '" + out + "' 2>/dev/null",
                                 &st);
  ASSERT_EQ(st, 0) << said;
  const size_t audio_frames = GetClip("h264").audio.size();
  // The audio is the longer track here, so it sets the milliseconds. Multiplying by 1024 * 1000
  // before dividing by 48000 loses no more than the last fraction.
  EXPECT_EQ(said, "wrote " + out + ": 50 video frames, " + std::to_string(audio_frames) + " audio frames, " +
                      std::to_string(audio_frames * 1024 * 1000 / 48000) + " ms\n");
  const auto s = Probe(out, "stream=index,codec_name,nb_frames");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["codec_name"], "h264");
  EXPECT_EQ(s[0]["nb_frames"], "50");
  EXPECT_EQ(s[1]["codec_name"], "aac");
  EXPECT_EQ(s[1]["nb_frames"], std::to_string(audio_frames));
  EXPECT_EQ(VideoMd5(out), SourceMd5("h264"));
  const std::string bad = Shell(std::string(MP4_MUX_PATH) + " --video '" + (dir / "none.h264") + "' x.mp4 2>&1", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(bad.find("cannot open"), std::string::npos);
}

// Input the tool cannot make a recording of: it says which input and why, ends non-zero, and leaves
// nothing behind; over an existing recording, that recording keeps every byte.
TEST(Ffprobe, MuxToolRefusesInputItCannotUse) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string h264 = Fixture("h264"), aac = Fixture("aac");
  WriteFile(dir / "empty.h264", Bytes{});
  // Pseudo-random bytes from a fixed start value, the same in every run. The unsigned product
  // wraps at 32 bits, and the top byte is used because the low bits of such a generator repeat
  // after short periods.
  Bytes noise(100000);
  uint32_t x = 53;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  WriteFile(dir / "noise.bin", noise);
  const Bytes adts = ReadFile(aac);
  // Five bytes are less than the 7 of an ADTS header, so not even the frame length can be read.
  WriteFile(dir / "cut.aac", adts.data(), 5);
  // 20000 bytes of real audio, 500 of noise and again real audio: the start looks fine, so the
  // fault only shows when the tool reads on past it.
  Bytes bad_middle(adts.begin(), adts.begin() + 20000);
  bad_middle.insert(bad_middle.end(), noise.begin(), noise.begin() + 500);
  bad_middle.insert(bad_middle.end(), adts.begin(), adts.begin() + 20000);
  WriteFile(dir / "bad_middle.aac", bad_middle);
  fs::create_directory(dir / "folder.h264");
  // A good recording the failed runs must not touch.
  const std::string good = dir / "good.mp4";
  int st = 0;
  Shell(std::string(MP4_MUX_PATH) + " --video '" + h264 + "' '" + good + "' >/dev/null 2>&1", &st);
  ASSERT_EQ(st, 0);
  const Bytes good_bytes = ReadFile(good);
  const struct {
    std::string args, input, says;
  } cases[] = {
      {"--video '" + (dir / "empty.h264") + "'", dir / "empty.h264", "no video frame in the file"},
      {"--video '" + (dir / "noise.bin") + "'", dir / "noise.bin", "no video frame"},
      {"--codec h265 --video '" + h264 + "'", h264, "no H.265 parameter sets"},
      {"--video '" + (dir / "folder.h264") + "'", dir / "folder.h264", "read error"},
      {"--video '" + h264 + "' --audio '" + (dir / "noise.bin") + "'", dir / "noise.bin", "not an ADTS frame"},
      {"--video '" + h264 + "' --audio '" + (dir / "empty.h264") + "'", dir / "empty.h264", "no ADTS audio"},
      {"--video '" + h264 + "' --audio '" + (dir / "cut.aac") + "'", dir / "cut.aac", "not one whole frame"},
      {"--video '" + h264 + "' --audio '" + (dir / "bad_middle.aac") + "'", dir / "bad_middle.aac",
       "not an ADTS frame"},
      {"--video '" + h264 + "' --audio '" + (dir / "none.aac") + "'", dir / "none.aac", "cannot open"},
  };
  // Sorted because a directory is listed in no defined order, and the lists are compared name by
  // name.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();
  for (const auto& c : cases) {
    const std::string out = dir / "out.mp4";
    // The redirections apply in order: errors go to the pipe, then normal output is dropped. The
    // status here is that of grep, so it is not checked; the runs further down have no pipe and
    // check the tool's own.
    const std::string said = Shell(
        std::string(MP4_MUX_PATH) + " --journal " + c.args + " '" + out + "' 2>&1 >/dev/null | grep mp4_mux:", &st);
    EXPECT_NE(said.find("mp4_mux: " + c.input + ": "), std::string::npos) << c.args << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
    EXPECT_EQ(listing(), before) << c.args << ": nothing is left behind";
    // The same inputs again, now over the existing recording, with and without safe mode and large
    // offsets. A tool that opened or emptied its output before checking the input would fail here.
    for (const std::string flags : {"--journal", "--journal --safe --large"}) {
      Shell(std::string(MP4_MUX_PATH) + " " + flags + " " + c.args + " '" + good + "' >/dev/null 2>&1", &st);
      // The status has the form waitpid gives, so it has to be taken apart: a tool ended by a
      // signal must not pass for one that refused with exit code 1.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.args;
      EXPECT_TRUE(ReadFile(good) == good_bytes) << c.args << ": the existing recording keeps every byte";
      EXPECT_EQ(listing(), before) << c.args;
    }
  }
  // A pipe cannot take an MP4: refused in words, before anything is read or created.
  const std::string fifo = dir / "pipe.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe that nobody reads can wait without end. The timeout turns such a wait into exit
  // status 124, which the check for 1 reports as a failure.
  std::string said =
      Shell("timeout 60 " + std::string(MP4_MUX_PATH) + " --video '" + h264 + "' '" + fifo + "' 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
  EXPECT_NE(said.find("mp4_mux: " + fifo + ": not a regular file"), std::string::npos) << said;
  EXPECT_EQ(said.find("Seek error"), std::string::npos) << said;
  // Standard output is /dev/null in this run, a device and not a regular file.
  said = Shell(std::string(MP4_MUX_PATH) + " --video '" + h264 + "' /dev/stdout 2>&1 >/dev/null", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
  // A read-only output stays as it is; through a symbolic link the file it names is written.
  const std::string locked = dir / "locked.mp4";
  WriteFile(locked, good_bytes);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
  said = Shell(std::string(MP4_MUX_PATH) + " --audio '" + aac + "' --video '" + h264 + "' '" + locked + "' 2>&1", &st);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << said;
  EXPECT_NE(said.find("read-only"), std::string::npos) << said;
  EXPECT_TRUE(ReadFile(locked) == good_bytes);
  fs::remove(locked);
  // The link's target is relative and is resolved from the link's own folder, so it names the
  // good.mp4 beside it.
  fs::create_symlink("good.mp4", dir / "link.mp4");
  said = Shell(
      std::string(MP4_MUX_PATH) + " --audio '" + aac + "' --video '" + h264 + "' '" + (dir / "link.mp4") + "' 2>&1",
      &st);
  EXPECT_EQ(st, 0) << said;
  // A file renamed over the link would replace the link itself and leave good.mp4 as it was; both
  // this check and the next would notice.
  EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
  // The good recording had a video track only, so two streams can only come from the new run with
  // audio.
  EXPECT_EQ(Probe(good, "stream=index,nb_frames").size(), 2u) << "the linked file holds the new recording";
  fs::remove(dir / "link.mp4");
  // The file replaced gives the recording its permissions (one shared with the group stays so).
  const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(good, shared);
  said = Shell(std::string(MP4_MUX_PATH) + " --video '" + h264 + "' '" + good + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << said;
  // The mask leaves only the permission bits to compare, here read and write for the owner and
  // read for the group.
  EXPECT_EQ(fs::status(good).permissions() & fs::perms::mask, shared);
  EXPECT_EQ(Probe(good, "stream=index,nb_frames").size(), 1u) << "the file holds the new recording";
  fs::permissions(good, fs::perms::owner_all);
  // Puts back the first recording, after the runs above have replaced it twice.
  WriteFile(good, good_bytes);
  // The journal's flush interval: a whole number of at least 10, with the journal only.
  for (const char* bad : {"--journal --flush-interval 9", "--journal --flush-interval 10x", "--flush-interval 10"}) {
    int st = 0;
    Shell(std::string(MP4_MUX_PATH) + " " + bad + " --video '" + h264 + "' '" + (dir / "f.mp4") + "' 2>/dev/null", &st);
    // Options that cannot be used end with exit code 2, while the unusable files above end with 1.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad;
    EXPECT_FALSE(fs::exists(dir / "f.mp4")) << bad;
  }
  // A name that is not UTF-8: the tool says so before the library is asked.
  const std::string bad_name = dir / "bad\xff.mp4";
  said = Shell(std::string(MP4_MUX_PATH) + " --video '" + h264 + "' '" + bad_name + "' 2>&1", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(said.find("the name is not valid UTF-8"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(bad_name));
  // 10 is the smallest interval accepted, the other side of the refused 9.
  said = Shell(std::string(MP4_MUX_PATH) + " --journal --flush-interval 10 --video '" + h264 + "' '" + (dir / "f.mp4") +
                   "' 2>&1",
               &st);
  EXPECT_EQ(st, 0) << said;
  EXPECT_NE(said.find("wrote " + (dir / "f.mp4") + ": 50 video frames"), std::string::npos) << said;
  // The journal beside the recording has to be gone once the recording is complete.
  EXPECT_FALSE(fs::exists(dir / "f.mp4.info"));
  EXPECT_EQ(DecodeErrors(dir / "f.mp4"), "");
}

// An ADTS file whose last frame is cut (a recorder stopped mid-frame): the whole frames are written,
// the cut one is left out with a warning.
TEST(Ffprobe, MuxToolLeavesOutACutLastAdtsFrame) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes adts = ReadFile(Fixture("aac"));
  size_t frames = 0, last = 0;
  // Walks the file from header to header, as long as a whole 7-byte header fits. At the end, last
  // is the offset of the final frame and frames the number of all frames, the final one included.
  for (size_t at = 0; at + 7 <= adts.size(); ++frames) {
    last = at;
    // The inverse of the split in WithCrc: 2, 8 and 3 bits are joined to a 13-bit length. It
    // counts the header too, so it leads straight to the next frame; a length of 0 would never
    // advance, so the fixture has to be well formed.
    at += (size_t{adts[at + 3]} & 3) << 11 | size_t{adts[at + 4]} << 3 | adts[at + 5] >> 5;
  }
  ASSERT_GT(frames, 10u);
  // Three places to cut the last frame: inside its header before the length is complete, right
  // after the header with no audio data, and one byte before its end.
  for (const size_t keep : {last + 3, last + 7, adts.size() - 1}) {
    WriteFile(dir / "cut.aac", adts.data(), keep);
    const std::string out = dir / "cut.mp4";
    int st = 0;
    // Errors go to a file of their own, so the result line and the warning can be checked apart. A
    // cut last frame is no failure: the status has to be 0.
    const std::string said = Shell(std::string(MP4_MUX_PATH) + " --video '" + Fixture("h264") + "' --audio '" +
                                       (dir / "cut.aac") + "' '" + out + "' 2>" + (dir / "err.txt"),
                                   &st);
    const Bytes err = ReadFile(dir / "err.txt");
    const std::string warned(err.begin(), err.end());
    ASSERT_EQ(st, 0) << said << warned;
    EXPECT_NE(said.find(": 50 video frames, " + std::to_string(frames - 1) + " audio frames"), std::string::npos)
        << said;
    // The warning has to name the offset where the cut frame starts, which is the value of last
    // found above.
    EXPECT_NE(warned.find("mp4_mux: warning: " + (dir / "cut.aac") + ": the file ends inside the ADTS frame at byte " +
                          std::to_string(last)),
              std::string::npos)
        << warned;
    const auto s = Probe(out, "stream=index,codec_name,nb_frames");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1]["nb_frames"], std::to_string(frames - 1));
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

// The codec and the output's style follow the extensions in any case: an H.265 stream named .H265,
// .HEVC, .Hevc or .265 is read as H.265 (not refused as H.264 without its parameter sets), and an
// output named .MOV is a QuickTime file as .mov is.
TEST(Ffprobe, MuxToolReadsExtensionsInAnyCase) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes h265 = ReadFile(Fixture("h265"));
  struct Case {
    const char* input;
    const char* output;
    const char* codec;
    const char* brand;
  };
  const Case cases[] = {{"clip.H265", "a.MOV", "hevc", "qt  "},
                        {"clip.HEVC", "b.Mp4", "hevc", "isom"},
                        {"clip.Hevc", "c.mov", "hevc", "qt  "},
                        {"clip.265", "d.mp4", "hevc", "isom"}};
  for (const Case& c : cases) {
    const std::string input = dir / c.input, out = dir / c.output;
    // The same H.265 bytes under each name and no --codec option, so only the extension can tell
    // the tool how to read them.
    WriteFile(input, h265);
    int st = 0;
    const std::string said = Shell(std::string(MP4_MUX_PATH) + " --video '" + input + "' '" + out + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << c.input << ": " << said;
    const auto v = Probe(out, "stream=codec_name");
    ASSERT_EQ(v.size(), 1u) << c.input;
    EXPECT_EQ(v[0]["codec_name"], c.codec) << c.input;
    const auto f = Probe(out, "format_tags=major_brand");
    ASSERT_EQ(f.size(), 1u) << c.output;
    EXPECT_EQ(f[0]["TAG:major_brand"], c.brand) << c.output;
    EXPECT_EQ(DecodeErrors(out), "") << c.input;
  }
}

// Streams with B-frames (H.264 with two, H.265 with three): the frames go into the file in decoding
// order with composition offsets, so a reader presents every frame once, in order, from time 0; the
// pictures are the stream's own and nothing is said while decoding.
TEST(Ffprobe, MuxToolKeepsBFramesInPresentationOrder) {
  REQUIRE_FFMPEG();
  TempDir dir;
  for (const std::string fixture : {"h264bf", "h265bf"}) {
    const std::string source = Fixture(fixture), out = dir / (fixture + ".mp4");
    const std::vector<std::string>& md5 = SourceMd5(fixture);
    ASSERT_EQ(md5.size(), 50u) << fixture;
    int st = 0;
    const std::string codec = fixture == "h265bf" ? "--codec h265 " : "";
    const std::string said =
        Shell(std::string(MP4_MUX_PATH) + " " + codec + "--video '" + source + "' '" + out + "' 2>&1", &st);
    ASSERT_EQ(st, 0) << said;
    // 50 frames of 40 ms. The reordering must not add the start delay of the first picture to the
    // duration.
    EXPECT_EQ(said, "wrote " + out + ": 50 video frames, 0 audio frames, 2000 ms\n");
    const std::vector<long long> pts = FramePts(out);
    ASSERT_EQ(pts.size(), 50u) << fixture << ": no frame dropped";
    EXPECT_EQ(pts.front(), 0) << fixture << ": presented from time 0";
    // The times have to rise strictly: two equal ones would mean that two pictures claim the same
    // moment.
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << fixture << " frame " << i;
    EXPECT_EQ(VideoMd5(out), md5) << fixture;
    EXPECT_EQ(DecodeErrors(out), "") << fixture;
    // ctts holds the offsets from decoding to presentation time. Without it a reader would show
    // the pictures in decoding order.
    EXPECT_NE(FindType(ReadFile(out), "ctts"), std::string::npos) << fixture;
  }
  // Without B-frames the file has no composition offsets.
  const std::string plain = dir / "plain.mp4";
  int st = 0;
  Shell(std::string(MP4_MUX_PATH) + " --video '" + Fixture("h264") + "' '" + plain + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(FindType(ReadFile(plain), "ctts"), std::string::npos);
}

// A video file whose last frame is cut inside its first slice header, or that ends with the start of
// a frame that holds no picture yet (its delimiter alone): the whole frames are written and the cut
// one is left out with a warning, as for audio.
TEST(Ffprobe, MuxToolLeavesOutACutLastVideoFrame) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Bytes clip = ReadFile(Fixture("h264"));
  const std::vector<Bytes> frames = Frames(Fixture("h264"));
  ASSERT_EQ(frames.size(), 50u);
  // Frames splits the fixture into whole frames, so the start of the last one is the file's size
  // less the size of that frame.
  const size_t last = clip.size() - frames.back().size();
  // The last frame: its access unit delimiter (00 00 00 01 09 xx), then its slices.
  ASSERT_EQ(
      Bytes(clip.begin() + static_cast<std::ptrdiff_t>(last), clip.begin() + static_cast<std::ptrdiff_t>(last) + 5),
      (Bytes{0, 0, 0, 1, 9}));
  // Starts behind the delimiter's own 4-byte start code, so that the search finds the next 00 00
  // 01, which opens the first slice.
  size_t slice = last + 4;
  while (slice + 3 < clip.size() && !(clip[slice] == 0 && clip[slice + 1] == 0 && clip[slice + 2] == 1)) ++slice;
  ASSERT_LT(slice + 3, clip.size());
  const struct {
    size_t keep;
    std::string says;
  } cases[] = {
      {slice + 5, "the file ends inside the first slice of its last frame (at byte " + std::to_string(last) + ")"},
      {last + 6, "the file ends with 6 bytes that hold no picture"},
  };
  // The first cut, slice + 5, keeps the 3-byte start code, the unit's header byte and one byte of
  // the slice header. The second, last + 6, keeps the delimiter's 4-byte start code and its 2
  // bytes, and no slice.
  for (const auto& c : cases) {
    WriteFile(dir / "cut.h264", clip.data(), c.keep);
    const std::string out = dir / "cut.mp4";
    int st = 0;
    const std::string said = Shell(
        std::string(MP4_MUX_PATH) + " --video '" + (dir / "cut.h264") + "' '" + out + "' 2>" + (dir / "err.txt"), &st);
    const Bytes err = ReadFile(dir / "err.txt");
    const std::string warned(err.begin(), err.end());
    ASSERT_EQ(st, 0) << said << warned;
    // 49 frames of 40 ms make 1960 ms, so the cut frame adds nothing to count or duration.
    EXPECT_EQ(said, "wrote " + out + ": 49 video frames, 0 audio frames, 1960 ms\n");
    EXPECT_EQ(warned, "mp4_mux: warning: " + (dir / "cut.h264") + ": " + c.says + "; that frame is left out\n");
    // The expected list is the source's without its last hash: the pictures before the cut have to
    // be exactly the same.
    EXPECT_EQ(VideoMd5(out), std::vector<std::string>(SourceMd5("h264").begin(), SourceMd5("h264").end() - 1));
    EXPECT_EQ(DecodeErrors(out), "");
  }
}

// Inputs without an end or without a usable frame are read no further than 64 MiB before anything is
// created: refused in words, memory bounded (capped here, as a guard), the user's file untouched.
TEST(Ffprobe, MuxToolBoundsEndlessInput) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string good = dir / "good.mp4";
  int st = 0;
  Shell(std::string(MP4_MUX_PATH) + " --video '" + Fixture("h264") + "' '" + good + "' >/dev/null 2>&1", &st);
  ASSERT_EQ(st, 0);
  const Bytes good_bytes = ReadFile(good);
  // Start codes, but only access unit delimiters: no frame ever ends.
  Bytes delimiters(66u << 20);
  // 66 MiB of 5-byte units, more than the 64 MiB the tool reads. The count of units stops it much
  // earlier, since 100000 of them take only 500000 bytes.
  for (size_t i = 0; i + 5 <= delimiters.size(); i += 5) {
    const uint8_t aud[] = {0, 0, 1, 9, 0xF0};
    std::memcpy(delimiters.data() + i, aud, sizeof aud);
  }
  WriteFile(dir / "aud.h264", delimiters);
  // Frees the 66 MiB of the test itself before the tool is run.
  delimiters = Bytes();
#if defined(__SANITIZE_ADDRESS__)
  const std::string cap;  // the sanitizer reserves more address space than any cap allows
  // Only a guard against a tool that never ends: 64 MiB under the sanitizer take 17 s on a quiet
  // machine and many times that on a loaded one.
  const std::string guard = "timeout 900 ";
#else
  // ulimit -v counts in units of 1024 bytes, so this allows about 586 MiB of address space. A tool
  // that kept all of its endless input in memory would fail here.
  const std::string cap = "ulimit -v 600000; ";
  const std::string guard = "timeout 120 ";
#endif
  const struct {
    std::string feed, video, says;
  } cases[] = {
      {"", "/dev/zero", "/dev/zero: no H.264 frame in the first 64 MiB"},
      {"yes | ", "/dev/stdin", "/dev/stdin: no H.264 frame in the first 64 MiB"},
      {"", dir / "aud.h264", "aud.h264: more than 100000 NAL units without a picture at byte 0"},
  };
  for (const auto& c : cases) {
    // The parentheses start a subshell, so the memory limit ends with the command. The pipeline's
    // status is that of its last command, the tool under timeout; a timeout gives 124, so exit
    // code 1 shows that the tool refused by itself.
    const std::string said = Shell(
        "(" + cap + c.feed + guard + MP4_MUX_PATH + " --journal --video '" + c.video + "' '" + good + "') 2>&1", &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.video << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(good) == good_bytes) << c.video;
    // The recording is written under a partial name first, so that name must not appear either.
    EXPECT_FALSE(fs::exists(dir / "good.part0.mp4")) << c.video << ": nothing is created";
  }
}

// Names the tools cannot use are refused with the reason on their own line; a name of the file
// system's full 255 bytes is written (its temporary partial name is shortened to fit).
TEST(Ffprobe, MuxToolNamesTheReason) {
  REQUIRE_FFMPEG();
  TempDir dir;
  fs::create_directory(dir / "folder.mp4");
  const std::string mux = std::string(MP4_MUX_PATH) + " --journal --video '" + Fixture("h264") + "' ";
  const struct {
    std::string cmd, says;
  } cases[] = {
      {mux + "'" + (dir / "folder.mp4") + "'", "folder.mp4: is a folder; give the name of the file to write\n"},
      // 256 bytes: refused before anything is read or recorded, not at the rename after the recording.
      {mux + "'" + (dir / (std::string(252, 'n') + ".mp4")) + "'",
       ".mp4: name too long (a file name holds at most 255 bytes); nothing changed\n"},
      {mux + "'" + (dir / "bad\xff.mp4") + "'",
       "bad\xff.mp4: the name is not valid UTF-8 (names are taken as UTF-8)\n"},
      {std::string(MP4_REPAIR_PATH) + " '" + (dir / "bad\xff.mp4") + "'",
       "bad\xff.mp4: the name is not valid UTF-8 (names are taken as UTF-8); nothing changed\n"},
      {std::string(MP4_REPAIR_PATH) + " '" + (dir / "empty.mp4") + "'",
       "empty.mp4: the recording is empty: nothing to repair; nothing changed\n"},
  };
  // These files have to exist before the commands run; the list above only holds their names. The
  // recording is empty but its journal is there, so the repair tool gets past looking for one and
  // reports the recording itself.
  WriteFile(dir / "empty.mp4", Bytes{});
  WriteFile(dir / "empty.mp4.info", Bytes{0x12, 0, 0, 0, 36});
  for (const auto& c : cases) {
    int st = 0;
    const std::string said = Shell(c.cmd + " 2>&1", &st);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.cmd << ": " << said;
    // The output has to end with the expected text, its line break included. The length is
    // compared first, as the subtraction would wrap for a shorter output.
    EXPECT_TRUE(said.size() >= c.says.size() && said.compare(said.size() - c.says.size(), c.says.size(), c.says) == 0)
        << said;
    EXPECT_EQ(said.find("failure (code 1)"), std::string::npos) << said;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder.mp4"));
  EXPECT_TRUE(ReadFile(dir / "empty.mp4").empty());

  // 251 + 4 = 255 bytes, the longest name allowed and one less than the name refused above. A
  // suffix simply added for the temporary file would go over the limit.
  const std::string longest = dir / (std::string(251, 'n') + ".mp4");
  int st = 0;
  const std::string said = Shell(mux + "'" + longest + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << said;
  EXPECT_NE(said.find(": 50 video frames"), std::string::npos) << said;
  EXPECT_EQ(DecodeErrors(longest), "");
  size_t files = 0;
  // The comparison value is true or false and adds 1 or 0, so the folder is not counted. The three
  // files are empty.mp4, its journal and the new recording.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 3u) << "only the recording beside the two fixtures above: no partial or journal left";
}

TEST(SafeMode, ManyUpdatesKeepEverySample) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264");
  // 0x08 turns safe mode on in each case; 0x0A adds 0x02, the 64-bit mdat header checked below.
  for (int32_t flags : {0x08, 0x0A, 0x28}) {
    const std::string p = Record(dir, "s" + std::to_string(flags) + ".mp4", flags, c, [](mp4_handle h) {
      // A distance below the sample sizes: every sample moves the box, which must stay after the data.
      const mp4_safe_param sp{0, 1000, 1000, 1000};
      ASSERT_EQ(mp4_set_safe_param(h, &sp), MP4_OK);
    });
    const Bytes b = ReadFile(p);
    // The moov has to be the last box and end exactly at the end of the file, so no remains of its
    // earlier positions may follow it.
    const auto boxes = Boxes(b);
    ASSERT_EQ(boxes.size(), 4u) << flags;
    EXPECT_EQ(boxes[2].type, "mdat");
    EXPECT_EQ(boxes[3].type, "moov");
    EXPECT_EQ(boxes[3].offset + boxes[3].size, b.size());
    if (flags & 0x02) {
      // A size field of 1 says that the real size follows the type as 64 bits. mdat starts at byte
      // 36, so that size is at 36 + 8 = 44 and runs from 36 to the start of moov.
      EXPECT_EQ(BE32(&b[36]), 1u) << "the 64-bit header keeps its size field 1";
      EXPECT_EQ(BE64(&b[44]), boxes[3].offset - 36);
    }
    const auto s = Probe(p, "stream=index,nb_frames");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(std::stoul(s[0]["nb_frames"]), c.video.size());
    EXPECT_EQ(VideoMd5(p), SourceMd5("h264")) << flags;
  }
}

TEST(SafeMode, ClosedBeforeAnyUpdateEndsAtStart) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const std::string p = Record(dir, "early.mp4", 0x08, GetClip("h264"));
  const Bytes b = ReadFile(p);
  const auto boxes = Boxes(b);
  ASSERT_EQ(boxes.back().type, "moov");
  // Without a parameter set, the first position is 10 MiB, 10 * 1048576. The clip ends before the
  // first update, so the moov stays there and is not moved back to the end of the short data.
  EXPECT_EQ(boxes.back().offset, 10485760u);
  EXPECT_EQ(DecodeErrors(p), "");
}

TEST(SafeMode, KilledWriterPastTenMiBPlaysWithoutRepair) {
  REQUIRE_FFMPEG();
  TempDir dir;
  const Clip& c = GetClip("h264", "");
  for (int32_t flags : {0x08, 0x0A}) {
    const std::string p = dir / ("killed" + std::to_string(flags) + ".mp4");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit or the signal, never by returning, so it does not run the
    // rest of the tests or flush output buffers copied from the parent. The codes 3, 4 and 5 tell
    // the failing step in the message below.
    if (child == 0) {
      mp4_handle h = nullptr;
      if (mp4_create_file_ex(p.c_str(), flags, &h) != MP4_OK) _exit(3);
      mp4_video_track_info v{};
      v.time_scale = 1000;
      v.frame_duration = 40;
      mp4_set_video_track(h, &v);
      size_t bytes = 0;
      // Repeats the clip's frames until 14 MiB are written, well past the first moov position at
      // 10 MiB. The index i runs on over the repeats, so the timestamps keep rising.
      for (size_t i = 0; bytes < 14u << 20; ++i) {
        const Bytes& f = c.video[i % c.video.size()];
        if (mp4_write_video_frame(h, f.data(), static_cast<uint32_t>(f.size()), i * 40) != MP4_OK) _exit(4);
        bytes += f.size();
      }
      // SIGKILL cannot be caught, so no close and no cleanup runs. What the file holds at this
      // moment is all that a player gets.
      raise(SIGKILL);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died by the signal; a normal exit means that creating or writing failed
    // before.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    const auto s = Probe(p, "stream=index,codec_name,nb_frames");
    ASSERT_EQ(s.size(), 1u) << flags;
    EXPECT_EQ(s[0]["codec_name"], "h264");
    // The moov describes the samples up to its last update only, so the count is lower than the
    // number of frames written, but it has to be large.
    EXPECT_GT(std::stoul(s[0]["nb_frames"]), 1000u) << "frames up to the last update before 14 MiB";
    EXPECT_EQ(DecodeErrors(p), "") << flags;
  }
}
