// Box layouts, sample tables, durations, the NAL splitter and the codec configuration records.
#include <gtest/gtest.h>

#include "Mp4Muxer.h"
#include "moov.h"
#include "moov_reader.h"
#include "mp4_test_support.h"
#include "stsd.h"

using namespace zt_mp4;
using namespace mp4test;

namespace {

// The low five bits of the first byte give the H.264 unit type: 0x67 & 0x1F is 7, a sequence
// parameter set, and 0x68 & 0x1F is 8, a picture parameter set. The three bytes after 0x67 are
// profile, constraint flags and level, which the avcC test expects again in the box.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

// Runs a box writer against an in-memory IBaseIO and returns a copy of what it wrote, because the
// buffer ends with this call. Offsets in the result count from the first byte of the outermost
// box.
Bytes Written(const std::function<void(IBaseIO&)>& write) {
  CBufferIO b;
  b.bind(nullptr);
  write(b);
  return Bytes(b.data(), b.data() + b.size());
}

// With frame_duration 0 the last frame has no stated length, so its length comes from the interval
// before it; SttsRunsAndSpans checks both cases.
void SetUpH264(CMp4MoovAtom& m, uint32_t time_scale = 1000, int64_t frame_duration = 0) {
  m.SetUpVideo(MP4_CODEC_H264, time_scale, frame_duration, 640, 360, "", std::string(kSps.begin(), kSps.end()),
               std::string(kPps.begin(), kPps.end()), 0);
}

// Entries of the first table box of the given type inside the moov bytes.
std::vector<std::vector<uint32_t>> Entries(const Bytes& moov, const char* type, size_t width, size_t from = 0) {
  // FindType gives the position of the type characters, not of the box start: the 32-bit size is
  // at - 4, version and flags at + 4, the entry count at + 8 and the first entry at + 12. The
  // tests below count their offsets the same way.
  const size_t at = FindType(moov, type, from);
  EXPECT_NE(at, std::string::npos) << type;
  std::vector<std::vector<uint32_t>> rows;
  // EXPECT_NE records a failure but does not stop, so this return keeps the reads below from
  // indexing with npos.
  if (at == std::string::npos) return rows;
  const uint32_t count = BE32(&moov[at + 8]);
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint32_t> row;
    // Each field is read as 32 bits, so this suits stts, stsc, stco, stss and a version 0 elst,
    // but not co64 or a version 1 elst. With width 3, field 2 of row 1 is at + 12 + (3 + 2) * 4,
    // which is at + 32.
    for (size_t k = 0; k < width; ++k) row.push_back(BE32(&moov[at + 12 + (i * width + k) * 4]));
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(FrameSplitter, UnitsOfAnnexBFrames) {
  auto frame = [](std::initializer_list<Bytes> parts) {
    Bytes f;
    for (const Bytes& p : parts) f.insert(f.end(), p.begin(), p.end());
    return f;
  };
  const Bytes sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<int> sizes;
  };
  // Sizes leave out the start codes. A start code with nothing behind it opens no unit and stays
  // in the one before: 5 + 3 bytes give 8. In the last case the extra zero of 00 00 00 01 belongs
  // to the start code, so the first unit has 2 bytes and not 3.
  const std::vector<Case> cases = {
      {"sps pps idr", frame({sc4, Bytes(10, 0x67), sc4, Bytes(4, 0x68), sc3, Bytes(1000, 0x65)}), {10, 4, 1000}},
      {"garbage first", frame({{9, 9, 9}, sc3, Bytes(5, 0x41)}), {5}},
      {"trailing start code", frame({sc3, Bytes(5, 0x41), sc3}), {8}},
      {"three bytes", {0, 0, 1}, {}},
      {"no start code", Bytes(20, 0x41), {}},
      {"zero before 3-byte code", frame({sc3, {0x41, 0x42}, {0, 0, 0, 1}, {0x65, 0x66}}), {2, 2}},
  };
  for (const Case& c : cases) {
    CVideoFrameParser p;
    // Split must return true exactly when it found a unit, so a frame without one is reported as
    // well as left empty.
    EXPECT_EQ(p.Split(c.frame.data(), c.frame.size()), !c.sizes.empty()) << c.name;
    std::vector<int> sizes;
    for (const NalUnit& u : p.units()) sizes.push_back(u.size);
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

TEST(Avcc, LayoutFromSpsAndPps) {
  CMp4AvccAtom a;
  a.Set(kSps.data(), kSps.size(), kPps.data(), kPps.size());
  const Bytes b = Written([&](IBaseIO& io) { a.Write(io); });
  // The fixed 19 bytes are the box header (8), version, profile, compatibility, level, length size
  // and SPS count (6), the SPS length (2), the PPS count (1) and the PPS length (2). With 6 and 4
  // bytes of parameter sets the box has 29.
  ASSERT_EQ(b.size(), 19 + kSps.size() + kPps.size());
  EXPECT_EQ(BE32(&b[0]), b.size());
  EXPECT_EQ(Str(b, 4, 4), "avcC");
  // 0xFF is six reserved one bits and the value 3, meaning 4-byte NAL lengths; 0xE1 is three
  // reserved one bits and a count of one SPS.
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 14), (Bytes{0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1}));
  EXPECT_EQ(b[14] << 8 | b[15], static_cast<int>(kSps.size()));
  EXPECT_EQ(b[16 + kSps.size()], 1);
}

TEST(Avcc, ParameterSetChecks) {
  struct Case {
    Bytes sps, pps;
    bool ok;
  };
  // Both sets must be present, each with its own unit type, and the SPS must reach as far as its
  // level byte. The last case has enough bytes but starts with 0x65, which is type 5, a slice.
  const Case cases[] = {{kSps, kPps, true},
                        {{0x67, 0x64, 0x00}, kPps, false},  // too short for profile and level
                        {kSps, {}, false},
                        {kPps, kSps, false},  // swapped
                        {{0x65, 0x64, 0x00, 0x28}, kPps, false}};
  for (const Case& c : cases)
    EXPECT_EQ(CMp4AvccAtom::Valid(c.sps.data(), c.sps.size(), c.pps.data(), c.pps.size()), c.ok);
}

TEST(Adts, HeaderFields) {
  struct Case {
    Bytes head;
    uint32_t rate;
    int object_type, channels;
    uint32_t header;
  };
  // Byte 2 holds the profile (2 bits), the rate index (4), a private bit and the top channel bit.
  // 0x50 is 01 0100 0 0: profile 1 gives object type 2, and index 4 gives 44100. The next two
  // channel bits open byte 3, so 0x80 means 2 channels and 0x40 means 1.
  const Case cases[] = {
      {{0xFF, 0xF1, 0x50, 0x80, 0, 0, 0, 0}, 44100, 2, 2, 7},
      {{0xFF, 0xF1, 0x4C, 0x80, 0, 0, 0, 0}, 48000, 2, 2, 7},
      {{0xFF, 0xF0, 0x50, 0x40, 0, 0, 0, 0, 0, 0}, 44100, 2, 1, 9},  // protection_absent 0: CRC follows
      {{0xFF, 0xF1, 0x7C, 0x80, 0, 0, 0, 0}, 0, 2, 2, 7},            // index 15: no rate
  };
  for (const Case& c : cases) {
    AdtsHeader h{};
    // The header with rate index 15 also has to parse: an unknown rate is reported as 0 in the
    // result, not as a failed call, so a caller has to check sample_rate itself.
    ASSERT_TRUE(ParseAdtsHeader(c.head.data(), c.head.size(), h));
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.object_type, c.object_type);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.header_size, c.header);
  }
  const Bytes no_sync = {0xFF, 0xE1, 0x50, 0x80, 0, 0, 0, 0};
  AdtsHeader h{};
  EXPECT_FALSE(ParseAdtsHeader(no_sync.data(), no_sync.size(), h));
  EXPECT_FALSE(ParseAdtsHeader(no_sync.data(), 7, h));
}

TEST(AudioSpecificConfig, Table) {
  struct Case {
    int ot;
    uint32_t rate;
    int ch;
    uint8_t b0, b1;
  };
  // The 16 bits are object type (5), rate index (4), channels (4) and three zeros. For 2, 48000, 2
  // that is 00010 0011 0010 000, or 0x11 0x90. 22000 is not a standard rate, and its expected
  // bytes carry index 4, the index of 44100.
  const Case cases[] = {
      {2, 48000, 2, 0x11, 0x90}, {2, 44100, 1, 0x12, 0x08}, {2, 22000, 2, 0x12, 0x10}, {5, 96000, 6, 0x28, 0x30}};
  for (const Case& c : cases) {
    uint8_t asc[2];
    MakeAudioSpecificConfig(c.ot, c.rate, c.ch, asc);
    EXPECT_EQ(asc[0], c.b0) << c.rate;
    EXPECT_EQ(asc[1], c.b1) << c.rate;
  }
}

TEST(SampleTables, SttsRunsAndSpans) {
  struct Case {
    std::vector<int64_t> ts;
    int64_t frame_duration;
    std::vector<std::vector<uint32_t>> stts;
    int64_t span;
  };
  // The last sample has no successor, so its stts entry repeats the interval before it: 0, 40, 80,
  // 100 gives 40, 40, 20, 20. The span uses frame_duration for the last sample if one is set,
  // hence 120 + 33 = 153, and it counts from the first timestamp, so 5000 to 5080 spans 80 + 40 =
  // 120.
  const Case cases[] = {
      {{0, 40, 80, 120}, 0, {{4, 40}}, 160},          {{0, 40, 80, 120}, 33, {{4, 40}}, 153},  {{0}, 40, {{1, 40}}, 40},
      {{0, 40, 80, 100}, 0, {{2, 40}, {2, 20}}, 120}, {{5000, 5040, 5080}, 0, {{3, 40}}, 120},
  };
  for (const Case& c : cases) {
    CMp4MoovAtom m;
    SetUpH264(m, 1000, c.frame_duration);
    // After the track, the arguments are file offset, size, presentation time, decoding time and
    // the key frame flag. Equal times mean there is no composition offset.
    for (int64_t t : c.ts) m.AddSample(m.video, 100, 10, t, t, false);
    const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
    EXPECT_EQ(Entries(b, "stts", 2), c.stts) << c.ts.size();
    EXPECT_EQ(m.video.Span(), c.span);
  }
}

// Frames stored in decoding order with presentation offsets: the edit list starts at the first picture
// shown and lasts until the last one shown ends, also when the stream was cut before the B-frames that
// fill the gap in front of its last stored picture (a repaired recording).
TEST(SampleTables, EditListCoversEveryPictureShown) {
  struct Case {
    std::vector<int64_t> pts;  // decoding times 0, 1000, 2000, ...
    uint32_t duration, media_time;
  };
  // The duration is the latest presentation time plus one frame, less the earliest. In the first
  // case that is 4000 + 1000 - 1000 = 4000, in the second 7000 + 1000 - 1000 = 7000, although only
  // five frames are stored.
  const Case cases[] = {
      {{1000, 4000, 2000, 3000}, 4000, 1000},        // I P B B, whole
      {{1000, 4000, 2000, 3000, 7000}, 7000, 1000},  // the next P stored, its B-frames cut off
      {{0, 1000, 2000}, 3000, 0},                    // in order: no offsets
  };
  for (const Case& c : cases) {
    CMp4MoovAtom m;
    // Track ticks and the movie's time scale are both 1000 per second here, so the elst duration,
    // in movie units, and its media time, in track units, compare with the pts without scaling.
    SetUpH264(m, 1000, 1000);
    for (size_t i = 0; i < c.pts.size(); ++i)
      m.AddSample(m.video, 100 * (i + 1), 10, c.pts[i], static_cast<int64_t>(i) * 1000, i == 0);
    const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
    const auto elst = Entries(b, "elst", 3);
    ASSERT_EQ(elst.size(), 1u) << c.pts.size();
    EXPECT_EQ(elst[0][0], c.duration) << c.pts.size();
    EXPECT_EQ(elst[0][1], c.media_time) << c.pts.size();
  }
}

TEST(SampleTables, ChunksSizesAndKeyFrames) {
  CMp4MoovAtom m;
  SetUpH264(m);
  m.SetUpAudio(48000, 1024, 2, 48000, 2);
  // video, video, audio, video
  m.AddSample(m.video, 100, 1000, 0, 0, true);
  m.AddSample(m.video, 1100, 1000, 40, 40, false);
  m.AddSample(m.audio, 2100, 300, 0, 0, false);
  m.AddSample(m.video, 2400, 1000, 80, 80, true);
  const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  // Each row is first chunk, samples per chunk and description index. The video samples at 100 and
  // 1100 touch and form chunk 1; the audio sample at 2100 lies between, so the one at 2400 opens
  // chunk 2.
  EXPECT_EQ(Entries(b, "stsc", 3), (std::vector<std::vector<uint32_t>>{{1, 2, 1}, {2, 1, 1}}));
  EXPECT_EQ(Entries(b, "stco", 1), (std::vector<std::vector<uint32_t>>{{100}, {2400}}));
  // stss numbers samples from 1, so the key frames are the first and third video samples.
  EXPECT_EQ(Entries(b, "stss", 1), (std::vector<std::vector<uint32_t>>{{1}, {3}}));
  const size_t stsz = FindType(b, "stsz");
  EXPECT_EQ(BE32(&b[stsz - 4]), 20u);  // three equal sizes: one size field
  EXPECT_EQ(BE32(&b[stsz + 8]), 1000u);
  EXPECT_EQ(BE32(&b[stsz + 12]), 3u);
  // The audio track's tables follow the video track's.
  const size_t audio_stsz = FindType(b, "stsz", stsz + 4);
  EXPECT_EQ(BE32(&b[audio_stsz + 8]), 300u);
}

TEST(SampleTables, EmptySamplesAreListedOneByOne) {
  CMp4MoovAtom m;
  SetUpH264(m);
  m.SetUpCaption(1000, MP4_CAPTION_608);
  m.AddSample(m.video, 100, 10, 0, 0, true);
  m.AddSample(m.caption, 110, 0, 0, 0, false);
  m.AddSample(m.caption, 110, 0, 40, 40, false);
  const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  // The video track's stsz comes first in the moov, so the search starts at the caption handler
  // type to reach the caption track's own table.
  const size_t stsz = FindType(b, "stsz", FindType(b, "clcp"));
  ASSERT_NE(stsz, std::string::npos);
  // Sample size 0 announces a table: two empty samples are two zero entries.
  EXPECT_EQ(BE32(&b[stsz - 4]), 28u);
  // A nonzero size here would be the common size of all samples and no table would follow. Zero
  // cannot stand for a common size, so the box grows to 20 + 2 * 4 = 28 bytes.
  EXPECT_EQ(BE32(&b[stsz + 8]), 0u);
  EXPECT_EQ(BE32(&b[stsz + 12]), 2u);
  EXPECT_EQ(BE32(&b[stsz + 16]), 0u);
  EXPECT_EQ(BE32(&b[stsz + 20]), 0u);
  EXPECT_EQ(m.GetSize(), b.size());
}

TEST(MoovReader, SamplePlacesOfEveryTrack) {
  // The same expectations hold for stco and co64, so the reader has to handle both offset widths.
  for (const bool large : {false, true}) {
    CMp4MoovAtom m;
    m.SetLargeOffsets(large);
    SetUpH264(m);
    m.SetUpAudio(48000, 1024, 2, 48000, 2);
    m.SetUpCaption(1000, MP4_CAPTION_608);
    m.AddSample(m.video, 100, 1000, 0, 0, true);
    m.AddSample(m.video, 1100, 900, 40, 40, false);
    m.AddSample(m.audio, 2000, 300, 0, 0, false);
    m.AddSample(m.caption, 2300, 0, 0, 0, false);
    m.AddSample(m.video, 2300, 800, 80, 80, false);
    const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
    std::vector<TrackPlaces> t;
    // 3100 is the exact end of the last video sample, 2300 + 800, and is the smallest file length
    // that can be accepted.
    ASSERT_TRUE(ReadMoovSamples(b.data(), b.size(), 3100, t)) << large;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].id, 1u);
    EXPECT_EQ(t[0].handler, "vide");
    // Only chunk starts are stored. The second place is worked out from the first chunk's offset
    // and the sizes before it: 100 + 1000 = 1100.
    EXPECT_EQ(t[0].samples, (std::vector<SamplePlace>{{100, 1000}, {1100, 900}, {2300, 800}}));
    EXPECT_EQ(t[1].handler, "soun");
    EXPECT_EQ(t[1].samples, (std::vector<SamplePlace>{{2000, 300}}));
    EXPECT_EQ(t[2].samples, (std::vector<SamplePlace>{{2300, 0}}));
    // Samples past the file, a cut box, a table that promises more samples than its chunks hold.
    EXPECT_FALSE(ReadMoovSamples(b.data(), b.size(), 3099, t));
    EXPECT_FALSE(ReadMoovSamples(b.data(), b.size() - 1, 3100, t));
    Bytes more = b;
    const size_t stsz = FindType(more, "stsz");
    // The sample count takes the bytes stsz + 12 to stsz + 15 in big-endian order, so adding to
    // the last one turns 3 into 4.
    more[stsz + 15] += 1;
    EXPECT_FALSE(ReadMoovSamples(more.data(), more.size(), 3100, t));
    Bytes not_moov = b;
    not_moov[4] = 'x';
    EXPECT_FALSE(ReadMoovSamples(not_moov.data(), not_moov.size(), 3100, t));
  }
}

TEST(SampleTables, LargeOffsetsUseCo64) {
  CMp4MoovAtom m;
  m.SetLargeOffsets(true);
  SetUpH264(m);
  // The offset is 2^32 + 16, which no longer fits the 32 bits of an stco entry; cut to 32 bits it
  // would read as 16.
  m.AddSample(m.video, 0x100000010ull, 10, 0, 0, true);
  const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  EXPECT_EQ(FindType(b, "stco"), std::string::npos);
  const size_t at = FindType(b, "co64");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(BE64(&b[at + 12]), 0x100000010ull);
}

TEST(Durations, MovieDurationBitrateAndVersions) {
  CMp4MoovAtom m;
  SetUpH264(m, 90000, 3600);
  m.SetUpAudio(48000, 1024, 2, 48000, 2);
  m.AddSample(m.video, 0, 10, 0, 0, true);
  m.AddSample(m.video, 10, 10, 900000 - 3600, 900000 - 3600, false);  // 10 s with the last interval
  m.AddSample(m.audio, 20, 10, 0, 0, false);
  m.AddSample(m.audio, 30, 10, 504000 - 1024, 504000 - 1024, false);  // 10.5 s
  const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  const size_t mvhd = FindType(b, "mvhd");
  EXPECT_EQ(BE32(&b[mvhd - 4]), 108u);
  EXPECT_EQ(BE32(&b[mvhd + 16]), 1000u);
  // The movie lasts as long as its longest track, here the audio: 504000 / 48000 is 10.5 s,
  // against 900000 / 90000 = 10 s of video. mvhd states it in its own scale of 1000 per second.
  EXPECT_EQ(BE32(&b[mvhd + 20]), 10500u);
  EXPECT_EQ(m.DurationMs(), 10500);
  EXPECT_EQ(BE32(&b[mvhd + 100]), 3u);  // next track ID

  CMp4MoovAtom one_second;
  SetUpH264(one_second, 1000, 0);
  one_second.AddSample(one_second.video, 0, 500000, 0, 0, true);
  one_second.AddSample(one_second.video, 0, 500000, 500, 500, false);
  // The two samples hold 1000000 bytes and span 500 + 500 ms, as the last interval repeats.
  // 1000000 / 1024 is 976.5625, so the result counts units of 1024 bytes per second, not bits.
  EXPECT_DOUBLE_EQ(one_second.video.Bitrate(), 976.5625);

  CMp4MoovAtom v1;
  v1.SetVersion1(true);
  SetUpH264(v1);
  v1.AddSample(v1.video, 0, 10, 0, 0, true);
  const Bytes b1 = Written([&](IBaseIO& io) { v1.Write(io); });
  // Version 1 widens creation time, modification time and duration to 64 bits, 12 bytes more in
  // mvhd, tkhd and mdhd (108 becomes 120). In elst only duration and media time grow, 8 bytes in
  // all.
  for (auto [type, size] : {std::pair{"mvhd", 120u}, {"tkhd", 104u}, {"mdhd", 44u}, {"elst", 36u}})
    EXPECT_EQ(BE32(&b1[FindType(b1, type) - 4]), size) << type;
  EXPECT_EQ(v1.GetSize(), b1.size());
}

TEST(TrackHeaders, VideoAudioAndMissingSamples) {
  CMp4MoovAtom m;
  SetUpH264(m);
  m.SetUpAudio(48000, 1024, 2, 48000, 2);
  m.AddSample(m.video, 0, 10, 0, 0, true);
  Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  EXPECT_EQ(FindType(b, "soun"), std::string::npos) << "audio trak without samples is left out";
  m.AddSample(m.audio, 0, 10, 0, 0, false);
  b = Written([&](IBaseIO& io) { m.Write(io); });
  const size_t v = FindType(b, "tkhd");
  // tkhd stores width as 16.16 fixed point, so 640 pixels stand in the upper 16 bits.
  EXPECT_EQ(BE32(&b[v + 80]), 640u << 16);
  EXPECT_EQ(b[v + 40] << 8 | b[v + 41], 0) << "video volume";
  const size_t a = FindType(b, "tkhd", v + 4);
  // The index reduces to a + 38, the alternate group field in the audio track's tkhd.
  EXPECT_EQ(b[v + 38 + (a - v)] << 8 | b[v + 39 + (a - v)], 1) << "audio alternate group";
  // Volume is 8.8 fixed point: 0x0100 is 1.0, full volume.
  EXPECT_EQ(b[a + 40] << 8 | b[a + 41], 0x0100) << "audio volume";
  EXPECT_EQ(m.GetSize(), b.size());
}

TEST(TrackHeaders, CaptionHandlerAndTimeCode) {
  for (bool quicktime : {false, true}) {
    CMp4MoovAtom m;
    m.SetQuickTime(quicktime);
    SetUpH264(m);
    m.SetUpCaption(1000, MP4_CAPTION_608);
    m.SetUpTimeCode(25000, 1000, 25, 0);
    m.AddSample(m.video, 0, 10, 0, 0, true);
    m.AddSample(m.video, 0, 10, 40, 40, false);
    m.AddSample(m.caption, 0, 20, 0, 0, false);
    m.time_code.AddTimeCodeSample(0, true);
    const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
    const size_t clcp = FindType(b, "clcp");
    ASSERT_NE(clcp, std::string::npos);
    // In hdlr the handler type follows a four-byte component type, and before that come version
    // and flags. Hence mhlr is 4 bytes before clcp and the box type 12 bytes before it.
    EXPECT_EQ(Str(b, clcp - 4, 4), "mhlr");
    EXPECT_EQ(Str(b, clcp - 12, 4), "hdlr");
    EXPECT_NE(FindType(b, "c608"), std::string::npos);
    EXPECT_NE(FindType(b, "tref"), std::string::npos);
    EXPECT_EQ(FindType(b, "nmhd") != std::string::npos, !quicktime);
    // The single time-code sample lasts the whole video: 80 ms in 25000 ticks.
    const size_t tmcd_hdlr = FindType(b, "TimeCodeHandler");
    // Searching from the time-code handler's name skips the stts of the tracks before it.
    const size_t stts = FindType(b, "stts", tmcd_hdlr);
    EXPECT_EQ(BE32(&b[stts + 12]), 1u);
    EXPECT_EQ(BE32(&b[stts + 16]), 2000u);
    EXPECT_EQ(m.GetSize(), b.size());
  }
}

TEST(Metadata, ItunesItemsAndKeys) {
  CMp4MoovAtom m;
  SetUpH264(m);
  m.AddSample(m.video, 0, 10, 0, 0, true);
  const char* title = "abcd";
  m.AddMetadata("title", reinterpret_cast<const uint8_t*>(title), 4, 1, "");
  const int32_t five = 5;
  m.AddMetadata("rating", reinterpret_cast<const uint8_t*>(&five), 4, 21, "");
  const Bytes b = Written([&](IBaseIO& io) { m.Write(io); });
  const size_t nam = FindType(b, "\xA9nam");
  ASSERT_NE(nam, std::string::npos);
  // The item's 28 bytes are its own header (8), the header of the inner data box (8), value type
  // and locale (4 + 4) and the 4 characters, which therefore start at nam + 20.
  EXPECT_EQ(BE32(&b[nam - 4]), 28u);
  EXPECT_EQ(Str(b, nam + 20, 4), "abcd");
  const size_t keys = FindType(b, "keys");
  ASSERT_NE(keys, std::string::npos);
  EXPECT_EQ(BE32(&b[keys + 8]), 1u);
  // A key entry counts its own size and namespace: 4 + 4 for mdta + 6 for rating = 14.
  EXPECT_EQ(BE32(&b[keys + 12]), 14u);
  EXPECT_EQ(Str(b, keys + 16, 10), "mdtarating");
  // The title has an ilst of its own, so the search starts at keys. In this list an item is named
  // by its 1-based index into keys, not by a four-character type.
  const size_t ilst = FindType(b, "ilst", keys);
  EXPECT_EQ(BE32(&b[ilst + 4]), 28u);
  EXPECT_EQ(BE32(&b[ilst + 8]), 1u);
  EXPECT_EQ(BE32(&b[ilst + 28]), 5u);
  EXPECT_LT(keys, FindType(b, "udta")) << "moov-level meta comes before udta";
  EXPECT_EQ(m.GetSize(), b.size());
}

TEST(SafeMode, NextMoovPositionByStrategy) {
  struct Case {
    mp4_safe_param p;
    int64_t pos;
    int64_t expected;
  };
  const uint32_t MiB = 1 << 20;
  // Strategy 0 adds the second value to the position. Strategy 1 grows the step from the second
  // value to the third as the position nears the fourth, then holds it: at 512 of 1024 MiB the
  // step is 10 + 90 / 2 = 55 MiB. Strategy 2 has two fixed steps, 10 MiB at position 5 MiB and 100
  // MiB at 1024 MiB.
  const Case cases[] = {
      {{0, 1 * MiB, 100 * MiB, 1024 * MiB}, 5 * MiB, 6 * MiB},
      {{1, 10 * MiB, 100 * MiB, 1024 * MiB}, 0, 10 * MiB},
      {{1, 10 * MiB, 100 * MiB, 1024 * MiB}, 1024 * MiB, 1124ll * MiB},
      {{1, 10 * MiB, 100 * MiB, 1024 * MiB}, 512 * MiB, 512ll * MiB + 10 * MiB + 45 * MiB},
      {{1, 10 * MiB, 100 * MiB, 1024 * MiB}, 2048ll * MiB, 2148ll * MiB},
      {{1, 10 * MiB, 100 * MiB, 0}, 0, 100 * MiB},  // no threshold: no division by zero
      {{2, 10 * MiB, 100 * MiB, 1024 * MiB}, 5 * MiB, 15 * MiB},
      {{2, 10 * MiB, 100 * MiB, 1024 * MiB}, 1024 * MiB, 1124ll * MiB},
  };
  for (const Case& c : cases) {
    CMp4Muxer m;
    ASSERT_EQ(m.SetSafeParam(&c.p), MP4_OK);
    EXPECT_EQ(m.CalcNextMoovPosition(c.pos), c.expected) << c.p.strategy << " at " << c.pos;
  }
  CMp4Muxer m;
  for (int32_t s : {-1, 3, 7}) {
    const mp4_safe_param p{s, MiB, MiB, MiB};
    EXPECT_EQ(m.SetSafeParam(&p), MP4_E_INVALID_ARG) << s;
  }
  // A new muxer starts with strategy 1, and the three refused calls above leave it in place.
  EXPECT_EQ(m.GetSafeParam().strategy, 1);
  EXPECT_EQ(m.SetSafeParam(nullptr), MP4_E_INVALID_ARG);
}

TEST(QuickTimeStyle, OnlyTheMovExtension) {
  // Only the last extension counts, in any case, and the dot is needed: a.mov.mp4 and a bare mov
  // are not QuickTime names, while .mov is.
  const std::pair<std::u16string, bool> cases[] = {
      {u"a.mov", true},          {u"clip.MOV", true},   {u"x.MoV", true}, {u"movie.mp4", false},
      {u"/movies/a.mp4", false}, {u"a.mov.mp4", false}, {u"mov", false},  {u".mov", true}};
  for (const auto& [path, qt] : cases) EXPECT_EQ(IsQuickTimePath(path), qt);
}
