/*
 * Collects one track's sample tables while samples arrive and later writes them out as a trak box.
 * Tables grow as big-endian bytes, so writing mostly copies buffers behind a computed entry count;
 * the two time tables also keep an open run outside their buffer, which their Write appends.
 * Settings, samples and CoverVideo have to come before the track's Write, which is const and
 * changes none of this state. Span turns the collected times into the length shared by the
 * headers, the edit list and the bitrate. Boxes without BeginBox state their size up front, so
 * adding a field means changing that number too.
 */
#include "trak.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "atom.h"
#include "log.h"

namespace zt_mp4 {

void PutBE32(std::vector<uint8_t>& v, uint32_t x) {
  const uint8_t b[4] = {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
                        static_cast<uint8_t>(x)};
  v.insert(v.end(), b, b + 4);
}

void PutBE64(std::vector<uint8_t>& v, uint64_t x) {
  PutBE32(v, static_cast<uint32_t>(x >> 32));
  PutBE32(v, static_cast<uint32_t>(x));
}

// Splits value into quotient and remainder so that the full product is never formed: 100000 * 1000
// / 48000 gives q = 2 and r = 4000, hence 2000 + 83 = 2083. A zero divisor yields 0, and a
// quotient beyond the limit saturates by its sign.
int64_t MulDiv(int64_t value, int64_t mul, int64_t div) {
  if (div == 0) return 0;
  const int64_t q = value / div, r = value % div;
  const int64_t limit = INT64_MAX / (mul ? mul : 1);
  if (q > limit || q < -limit) return q > 0 ? INT64_MAX : INT64_MIN;
  return q * mul + r * mul / div;  // |r| < div < 2^32 and mul < 2^32: no overflow
}

// ---- stts ----

void CMp4SttsAtom::Add(int64_t t) {
  // Runs count intervals, not samples, so the first sample only sets previous_. Times 0, 40, 80,
  // 130 store the run (2, 40) in buf_ and leave (1, 50) open; Write adds one to the open run,
  // giving 2 + 2 = 4 samples.
  const auto interval = static_cast<uint32_t>(WrapSub(t, previous_));
  previous_ = t;
  if (run_count_ > 0) {
    if (interval == run_interval_) {
      ++run_count_;
      return;
    }
    PutBE32(buf_, run_count_);
    PutBE32(buf_, run_interval_);
    run_count_ = 1;
    run_interval_ = interval;
    return;
  }
  // Reached only while no run is open, that is, for the first two samples: the first stops here,
  // the second opens the first run below.
  if (no_sample_yet_) {
    no_sample_yet_ = false;
    return;
  }
  run_count_ = 1;
  run_interval_ = interval;
}

void CMp4SttsAtom::Write(IBaseIO& io) const {
  // The pending run is written with one sample more: the last sample lasts as long as the run before
  // it, or the default interval when it is the only one.
  const bool pending = !no_sample_yet_;
  const size_t entries = buf_.size() / 8 + (pending ? 1 : 0);
  io.W32(static_cast<uint32_t>(16 + entries * 8));
  io.WType("stts");
  io.W32(0);
  io.W32(static_cast<uint32_t>(entries));
  io.Put(buf_.data(), buf_.size());
  if (pending) {
    io.W32(run_count_ + 1);
    io.W32(run_count_ > 0 ? run_interval_ : default_interval);
  }
}

// ---- ctts ----

void CMp4CttsAtom::Add(int64_t offset) {
  const auto o = static_cast<int32_t>(offset);
  // Both flags are sticky: one nonzero offset makes the whole table necessary, and one negative
  // offset selects the signed version for all entries.
  nonzero_ = nonzero_ || o != 0;
  negative_ = negative_ || o < 0;
  if (run_count_ > 0 && o == run_offset_) {
    ++run_count_;
    return;
  }
  if (run_count_ > 0) {
    PutBE32(buf_, run_count_);
    PutBE32(buf_, static_cast<uint32_t>(run_offset_));
  }
  run_count_ = 1;
  run_offset_ = o;
}

void CMp4CttsAtom::Write(IBaseIO& io) const {
  if (!nonzero_) return;
  // A nonzero offset implies at least one Add, so an open run surely exists and the extra entry
  // needs no test, unlike in stts.
  const size_t entries = buf_.size() / 8 + 1;
  io.W32(static_cast<uint32_t>(16 + entries * 8));
  io.WType("ctts");
  io.W32(negative_ ? 0x01000000 : 0);
  io.W32(static_cast<uint32_t>(entries));
  io.Put(buf_.data(), buf_.size());
  io.W32(run_count_);
  io.W32(static_cast<uint32_t>(run_offset_));
}

// ---- track ----

CMp4TrakAtom::CMp4TrakAtom(TrackKind kind)
    : kind_(kind),
      stsd_(kind == TrackKind::Video     ? CMp4StsdAtom::Kind::Video
            : kind == TrackKind::Audio   ? CMp4StsdAtom::Kind::Audio
            : kind == TrackKind::Caption ? CMp4StsdAtom::Kind::Caption
                                         : CMp4StsdAtom::Kind::TimeCode) {
  // Gives a lone time-code sample a nonzero length until CoverVideo or SetFrameDuration replaces
  // it.
  if (kind == TrackKind::TimeCode) stts_.default_interval = 1;
}

// Feeds two places that have to agree on the last sample's length: Span, and the stts entry of a
// track with a single sample.
void CMp4TrakAtom::SetFrameDuration(uint32_t d) {
  last_duration_ = d;
  stts_.default_interval = d;
}

void CMp4TrakAtom::AddToChunk(uint64_t offset, bool new_chunk) {
  if (new_chunk || chunks_.empty()) {
    // Both offset widths are kept because SetLargeOffsets may be decided after samples have
    // arrived. The 32-bit copy loses the high half of offsets from 4 GiB on, so such a track needs
    // co64_ set before Write.
    PutBE32(stco_, static_cast<uint32_t>(offset));
    PutBE64(co64_buf_, offset);
    chunks_.push_back(1);
  } else {
    ++chunks_.back();
  }
}

void CMp4TrakAtom::AddSample(uint64_t offset, uint32_t size, int64_t pts, int64_t dts, bool key, bool new_chunk) {
  ++count_;
  // Has to be taken before last_ts_ moves on; Span uses it as the last sample's length when no
  // frame duration was set.
  latest_interval_ = static_cast<uint32_t>(WrapSub(dts, last_ts_));
  last_ts_ = dts;
  AddToChunk(offset, new_chunk);
  PutBE32(stsz_, size);
  if (count_ == 1) first_size_ = size;
  sizes_equal_ = sizes_equal_ && size == first_size_;
  total_ += size;
  stts_.Add(dts);
  ctts_.Add(WrapSub(pts, dts));
  // Sync samples are listed by their number counted from 1, so count_ must already include this
  // sample.
  if (kind_ == TrackKind::Video && key) PutBE32(stss_, static_cast<uint32_t>(count_));
  if (count_ == 1) first_ts_ = dts;
  if (count_ == 1 || pts < first_pts_) first_pts_ = pts;
  if (count_ == 1 || pts > last_pts_) last_pts_ = pts;
}

void CMp4TrakAtom::AddTimeCodeSample(uint64_t offset, bool new_chunk) {
  ++count_;
  AddToChunk(offset, new_chunk);
  PutBE32(stsz_, 4);
  if (count_ == 1) first_size_ = 4;
  total_ += 4;
  stts_.Add(1);
}

// Adds the last sample's own length to the distance between first and last: decoding times 0, 40,
// 80 with a duration of 40 give 120. The sum is done unsigned so that unchecked time stamps wrap
// instead of overflowing.
int64_t CMp4TrakAtom::Span() const {
  const uint32_t last = last_duration_ ? last_duration_ : latest_interval_;
  const int64_t stored = WrapSub(static_cast<int64_t>(static_cast<uint64_t>(last_ts_) + last), first_ts_);
  if (!ctts_.needed()) return stored;
  // Out of presentation order and cut short (a repair), the last picture shown lies past the stored
  // span: the edit list covers it, else a reader drops it.
  return std::max(stored, WrapSub(static_cast<int64_t>(static_cast<uint64_t>(last_pts_) + last), first_pts_));
}

int64_t CMp4TrakAtom::SpanMs() const { return MulDiv(Span(), 1000, time_scale_); }

// The result is in units of 1024 bytes per second, not bits: 12288 bytes over a span of 120 at
// time scale 1000 give 100. An empty span returns 0 rather than dividing by it.
double CMp4TrakAtom::Bitrate() const {
  const int64_t span = Span();
  if (span == 0) return 0.0;
  const auto bytes = static_cast<double>(static_cast<uint64_t>(total_) * time_scale_);
  return bytes / (static_cast<double>(span) * 1024.0);
}

void CMp4TrakAtom::CoverVideo(int64_t video_span, uint32_t video_time_scale) {
  last_ts_ = MulDiv(video_span, time_scale_, video_time_scale ? video_time_scale : 1000);
  first_ts_ = 0;
  // Span reads the two times just set, so this comes last. The value reaches stts only while the
  // track has a single sample, and a later SetFrameDuration would overwrite it.
  stts_.default_interval = static_cast<uint32_t>(Span());
}

// Length in milliseconds for tkhd and the edit list; mdhd takes Span in the track's own time scale
// instead.
uint64_t CMp4TrakAtom::MovieDuration() const {
  const int64_t span = Span();
  return static_cast<uint64_t>(time_scale_ == 1000 ? span : MulDiv(span, 1000, time_scale_));
}

void CMp4TrakAtom::Write(IBaseIO& io, bool counting) const {
  // An id of 0 marks a track that was never set up, which is left out silently. A track without
  // samples is left out too, and counting only suppresses the log line, so both kinds of pass emit
  // the same boxes.
  if (id_ == 0) return;
  if (count_ < 1) {
    if (!counting) MP4_LOG_ERROR("audio track samples {}", count_);
    return;
  }
  const int64_t trak = BeginBox(io, "trak");
  WriteTkhd(io);
  const bool v1 = version1_;
  const uint64_t duration = MovieDuration();
  // Frames stored out of presentation order: the track is presented from its earliest picture on.
  const int64_t media_time = ctts_.needed() ? std::max<int64_t>(0, WrapSub(first_pts_, first_ts_)) : 0;
  io.W32(v1 ? 44 : 36);
  io.WType("edts");
  io.W32(v1 ? 36 : 28);
  io.WType("elst");
  io.W32(v1 ? 0x01000000 : 0);
  io.W32(1);
  if (v1) {
    io.W64(duration);
    io.W64(static_cast<uint64_t>(media_time));
  } else {
    // The two fields use different units: duration is in milliseconds, media_time in the track's
    // time scale.
    io.W32(static_cast<uint32_t>(duration));
    io.W32(static_cast<uint32_t>(media_time));
  }
  io.W32(0x00010000);
  if (kind_ == TrackKind::Video && tmcd_ref_ != 0) {
    io.W32(20);
    io.WType("tref");
    io.W32(12);
    io.WType("tmcd");
    io.W32(tmcd_ref_);
  }
  WriteMdia(io);
  EndBox(io, trak);
}

void CMp4TrakAtom::WriteTkhd(IBaseIO& io) const {
  const bool v1 = version1_;
  io.W32(v1 ? 104 : 92);
  io.WType("tkhd");
  io.W8(v1 ? 1 : 0);
  io.W8(0);
  // Flag 1 is enabled and 2 is in movie, so a time-code track belongs to the movie without being
  // enabled for playback.
  io.W16(kind_ == TrackKind::TimeCode ? 2 : 3);
  if (v1) {
    io.W64(0);
    io.W64(0);
  } else {
    io.W32(0);
    io.W32(0);
  }
  io.W32(id_);
  io.W32(0);
  if (v1) {
    io.W64(MovieDuration());
  } else {
    io.W32(static_cast<uint32_t>(MovieDuration()));
  }
  io.W64(0);
  io.W16(0);
  io.W16(kind_ == TrackKind::Audio ? 1 : 0);
  // Volume is 8.8 fixed point, 0x0100 being 1.0. The test is the width, not the kind, so any track
  // without a size gets full volume.
  io.W16(width_ == 0 ? 0x0100 : 0);
  io.W16(0);
  WriteMatrix(io);
  // Dimensions are 16.16 fixed point: 640 becomes 0x02800000.
  io.W32(uint32_t{width_} << 16);
  io.W32(uint32_t{height_} << 16);
}

namespace {
void WriteHdlr(IBaseIO& io, const char* component, const char* handler, const char* name) {
  const auto n = static_cast<uint32_t>(std::strlen(name));
  io.W32(33 + n);
  io.WType("hdlr");
  io.W32(0);
  io.WType(component);
  io.WType(handler);
  io.WZeros(12);
  // The name is stored behind a length byte, so it may hold at most 255 characters; the 33 in the
  // box size includes that byte.
  io.W8(static_cast<uint8_t>(n));
  io.Put(name, n);
}

void WriteGmin(IBaseIO& io) {
  io.W32(24);
  io.WType("gmin");
  io.W32(0);
  io.W16(0x0040);
  io.W16(0x8000);
  io.W16(0x8000);
  io.W16(0x8000);
  io.W16(0);
  io.W16(0);
}

void WriteText(IBaseIO& io) {
  io.W32(44);
  io.WType("text");
  WriteMatrix(io);
}
}  // namespace

void CMp4TrakAtom::WriteMdia(IBaseIO& io) const {
  const int64_t mdia = BeginBox(io, "mdia");
  const bool v1 = version1_;
  io.W32(v1 ? 44 : 32);
  io.WType("mdhd");
  io.W32(v1 ? 0x01000000 : 0);
  if (v1) {
    io.W64(0);
    io.W64(0);
  } else {
    io.W32(0);
    io.W32(0);
  }
  io.W32(time_scale_);
  if (v1) {
    io.W64(static_cast<uint64_t>(Span()));
  } else {
    io.W32(static_cast<uint32_t>(Span()));
  }
  // Packed language code of three 5-bit letters, each less 0x60: 21, 14, 4 spell "und",
  // undetermined.
  io.W16(0x55C4);
  io.W16(0);
  switch (kind_) {
    case TrackKind::Video: WriteHdlr(io, "mhlr", "vide", "VideoHandler"); break;
    case TrackKind::Audio: WriteHdlr(io, "mhlr", "soun", "SoundHandler"); break;
    case TrackKind::TimeCode: WriteHdlr(io, "mhlr", "tmcd", "TimeCodeHandler"); break;
    // Readers find a caption track by its handler type.
    case TrackKind::Caption: WriteHdlr(io, "mhlr", "clcp", "zentrova stream"); break;
  }

  const int64_t minf = BeginBox(io, "minf");
  switch (kind_) {
    case TrackKind::Video:
      io.W32(20);
      io.WType("vmhd");
      io.W32(1);
      io.W64(0);
      break;
    case TrackKind::Audio:
      io.W32(16);
      io.WType("smhd");
      io.W32(0);
      io.W32(0);
      break;
    case TrackKind::Caption:
    case TrackKind::TimeCode: {
      const bool gmhd = kind_ == TrackKind::Caption || quicktime_;
      const int64_t mh = BeginBox(io, gmhd ? "gmhd" : "nmhd");
      WriteGmin(io);
      WriteText(io);
      if (gmhd) {
        io.W32(54);
        io.WType("tmcd");
        io.W32(46);
        io.WType("tcmi");
        io.W32(0);
        io.W16(0);
        io.W16(1);
        io.W16(12);
        io.W16(0);
        io.W16(0xFFFF);
        io.W16(0xFFFF);
        io.W16(0xFFFF);
        io.WZeros(6);
        io.W8(13);
        io.Put("Lucida Grande", 13);
      }
      EndBox(io, mh);
      break;
    }
  }
  WriteHdlr(io, "dhlr", "url ", "DataHandler");
  io.W32(36);
  io.WType("dinf");
  io.W32(28);
  io.WType("dref");
  io.W32(0);
  io.W32(1);
  io.W32(12);
  io.WType("url ");
  // Flag 1 says the media lies in this same file, so no location string follows.
  io.W32(1);
  WriteStbl(io);
  EndBox(io, minf);
  EndBox(io, mdia);
}

void CMp4TrakAtom::WriteStsz(IBaseIO& io) const {
  // Sample size 0 announces a table, so samples that are all empty are listed one by one.
  if (sizes_equal_ && (first_size_ != 0 || count_ == 0)) {
    io.W32(20);
    io.WType("stsz");
    io.W32(0);
    io.W32(first_size_);
    io.W32(static_cast<uint32_t>(count_));
    return;
  }
  io.W32(static_cast<uint32_t>(20 + stsz_.size()));
  io.WType("stsz");
  io.W32(0);
  io.W32(0);
  io.W32(static_cast<uint32_t>(count_));
  io.Put(stsz_.data(), stsz_.size());
}

void CMp4TrakAtom::WriteStsc(IBaseIO& io) const {
  std::vector<uint8_t> entries;
  // Starts at a value that no chunk count can have, so the first chunk always gets an entry.
  // Counts 5, 5, 5, 3 become (1, 5, 1) and (4, 3, 1): first chunk from 1, samples per chunk,
  // sample description index.
  int32_t previous = -1;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i] == previous) continue;
    previous = chunks_[i];
    PutBE32(entries, static_cast<uint32_t>(i + 1));
    PutBE32(entries, static_cast<uint32_t>(chunks_[i]));
    PutBE32(entries, 1);
  }
  io.W32(static_cast<uint32_t>(16 + entries.size()));
  io.WType("stsc");
  io.W32(0);
  io.W32(static_cast<uint32_t>(entries.size() / 12));
  io.Put(entries.data(), entries.size());
}

void CMp4TrakAtom::WriteChunkOffsets(IBaseIO& io) const {
  const std::vector<uint8_t>& buf = co64_ ? co64_buf_ : stco_;
  io.W32(static_cast<uint32_t>(16 + buf.size()));
  io.WType(co64_ ? "co64" : "stco");
  io.W32(0);
  io.W32(static_cast<uint32_t>(buf.size() / (co64_ ? 8 : 4)));
  io.Put(buf.data(), buf.size());
}

void CMp4TrakAtom::WriteStbl(IBaseIO& io) const {
  const int64_t stbl = BeginBox(io, "stbl");
  stsd_.Write(io);
  stts_.Write(io);
  ctts_.Write(io);
  if (kind_ == TrackKind::TimeCode) {
    WriteStsc(io);
    WriteStsz(io);
  } else {
    WriteStsz(io);
    WriteStsc(io);
  }
  WriteChunkOffsets(io);
  // Written even when no key frame was seen: an absent stss would declare every sample a sync
  // sample.
  if (kind_ == TrackKind::Video) {
    io.W32(static_cast<uint32_t>(16 + stss_.size()));
    io.WType("stss");
    io.W32(0);
    io.W32(static_cast<uint32_t>(stss_.size() / 4));
    io.Put(stss_.data(), stss_.size());
  }
  EndBox(io, stbl);
}

}  // namespace zt_mp4
