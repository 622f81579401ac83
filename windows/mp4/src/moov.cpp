/*
 * Builds the moov box of a recording in memory and serialises it. The set-up calls number and
 * configure the tracks, AddMetadata shares items between udta and meta, and Write puts out the
 * result. WriteBody runs twice for a write, first into a byte counter and then into the stream, so
 * the announced size and the bytes come from the same code. SetQuickTime has to come before
 * SetUpAudio, which copies that flag into the sample description.
 */
#include "moov.h"

#include <cstring>

#include "atom.h"
#include "log.h"

namespace zt_mp4 {

CMp4MoovAtom::CMp4MoovAtom() = default;

// The counter starts at 0, so the first track gets 1. With video and audio set up as 1 and 2,
// WriteBody announces 3 as the next free ID.
uint32_t CMp4MoovAtom::NextTrackId() {
  highest_id_ = ++track_counter_;
  return track_counter_;
}

bool CMp4MoovAtom::NewChunk(const CMp4TrakAtom& track) {
  // last_track_ starts at 0, which is not an ID handed out, so the first sample opens a chunk.
  // Samples V V A V give true, false, true, true. Call it once per sample, since asking changes
  // the answer.
  const bool fresh = track.id() != last_track_;
  last_track_ = track.id();
  return fresh;
}

void CMp4MoovAtom::SetUpVideo(int codec, uint32_t time_scale, int64_t frame_duration, uint16_t w, uint16_t h,
                              const std::string& vps, const std::string& sps, const std::string& pps, int prores_kind) {
  auto u8 = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  video.SetId(NextTrackId());
  video.SetTimeScale(time_scale);
  video.SetFrameDuration(static_cast<uint32_t>(frame_duration));
  video.SetSize(w, h);
  if (codec == MP4_CODEC_H264) {
    video.stsd().SetH264(u8(sps), sps.size(), u8(pps), pps.size(), w, h);
  } else if (codec == MP4_CODEC_H265) {
    video.stsd().SetH265(u8(vps), vps.size(), u8(sps), sps.size(), u8(pps), pps.size(), w, h);
  } else {
    video.stsd().SetProRes(prores_kind, w, h);
  }
}

void CMp4MoovAtom::SetUpAudio(uint32_t time_scale, int64_t frame_duration, int object_type, uint32_t sample_rate,
                              int channels) {
  audio.SetId(NextTrackId());
  audio.SetTimeScale(time_scale);
  audio.SetFrameDuration(static_cast<uint32_t>(frame_duration));
  audio.stsd().SetAac(object_type, sample_rate, channels, audio.id(), quicktime_);
}

void CMp4MoovAtom::SetUpCaption(uint32_t time_scale, int codec) {
  caption.SetId(NextTrackId());
  caption.SetTimeScale(time_scale);
  caption.stsd().SetCaption(codec);
}

void CMp4MoovAtom::SetUpTimeCode(uint32_t time_scale, int64_t frame_duration, uint8_t frames, uint32_t flags) {
  time_code.SetId(NextTrackId());
  time_code.SetTimeScale(time_scale);
  time_code.stsd().SetTimeCode(flags, time_scale, static_cast<uint32_t>(frame_duration), frames);
  // The video track refers to the time code by ID, so this must follow SetId above.
  video.SetTimeCodeReference(time_code.id());
}

void CMp4MoovAtom::AddMetadata(const std::string& key, const uint8_t* value, size_t length, uint32_t data_type,
                               const std::string& key_space) {
  const bool raw = data_type == 0 || data_type == 21;
  const auto* text = reinterpret_cast<const char*>(value);
  // strnlen keeps the read inside length when the value has no NUL; the four bytes "ab\0c" become
  // "ab".
  const std::string as_text(text, strnlen(text, length));
  // udta is asked first, and a key it accepts is not repeated in meta.
  if (udta.Set(key, as_text)) return;
  if (raw) {
    meta.Add(key, key_space, data_type, value, length);
  } else {
    meta.Add(key, key_space, data_type, reinterpret_cast<const uint8_t*>(as_text.data()), as_text.size());
  }
}

void CMp4MoovAtom::SetVersion1(bool v) {
  version1_ = v;
  video.SetVersion1(v);
  audio.SetVersion1(v);
}

void CMp4MoovAtom::SetLargeOffsets(bool v) {
  video.SetLargeOffsets(v);
  audio.SetLargeOffsets(v);
  time_code.SetLargeOffsets(v);
}

void CMp4MoovAtom::SetQuickTime(bool v) {
  quicktime_ = v;
  time_code.SetQuickTime(v);
}

int64_t CMp4MoovAtom::DurationMs() const {
  const int64_t v = video.set_up() ? video.SpanMs() : 0;
  const int64_t a = audio.set_up() ? audio.SpanMs() : 0;
  return std::max(v, a);
}

uint64_t CMp4MoovAtom::MovieDurationMs() const {
  const int64_t v = video.SpanMs();
  const int64_t a = audio.SpanMs();
  // The longer track sets the movie's duration; on a tie it is audio.
  const CMp4TrakAtom& t = a < v ? video : audio;
  return static_cast<uint64_t>(MulDiv(t.Span(), 1000, t.time_scale()));
}

void CMp4MoovAtom::WriteBody(IBaseIO& io, bool update_order, bool counting) {
  if (time_code.set_up()) time_code.CoverVideo(video.Span(), video.time_scale());
  const int64_t start = BeginBox(io, "moov");
  // mvhd
  const uint64_t duration = MovieDurationMs();
  // The size is a constant, not patched by EndBox, so a changed field needs both numbers changed.
  // Version 1 widens two times and the duration by 4 bytes each: 108 + 12 = 120.
  io.W32(version1_ ? 120 : 108);
  io.WType("mvhd");
  io.W32(version1_ ? 0x01000000 : 0);
  if (version1_) {
    io.W64(0);
    io.W64(0);
    // The movie time scale is 1000, which is why the duration is passed in milliseconds.
    io.W32(1000);
    io.W64(duration);
  } else {
    io.W32(0);
    io.W32(0);
    io.W32(1000);
    io.W32(static_cast<uint32_t>(duration));
  }
  io.W32(0x00010000);
  io.W16(0x0100);
  io.W16(0);
  io.W64(0);
  WriteMatrix(io);
  io.WZeros(24);
  io.W32(highest_id_ + 1);

  video.Write(io, counting);
  audio.Write(io, counting);
  // The order moves boxes but not their total size, so GetSize can count with update_order false.
  if (update_order) {
    caption.Write(io, counting);
    time_code.Write(io, counting);
  } else {
    time_code.Write(io, counting);
    caption.Write(io, counting);
  }
  if (!meta.empty()) meta.Write(io);
  udta.Write(io);
  EndBox(io, start);
}

uint32_t CMp4MoovAtom::GetSize() {
  CSizeCounter counter;
  WriteBody(counter, false, true);
  return static_cast<uint32_t>(counter.size());
}

void CMp4MoovAtom::Write(IBaseIO& io, bool update_order) {
  const uint32_t computed = GetSize();
  const int64_t start = io.Tell();
  WriteBody(io, update_order, false);
  MP4_LOG_INFO("moov update size finished");
  const int64_t written = io.Tell() - start;
  // A mismatch is logged and nothing more; after a stream error the comparison would mean nothing
  // and is skipped.
  if (io.Healthy() && written != computed)
    MP4_LOG_WARN("calc size({}) not equal to moov real size:{}", computed, written);
}

}  // namespace zt_mp4
