// mp4_mux: muxes an Annex B H.264/H.265 stream and an ADTS AAC stream into an MP4 or QuickTime file.
//   mp4_mux --video v.h264 [--audio a.aac] [--fps 25] [--codec h264|h265] [--safe] [--journal]
//           [--large] [--meta key=value]... out.mp4
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"
#include "zt_mp4.h"

namespace {

// Reads NAL units one by one from an Annex B file without holding the whole file.
class AnnexBReader {
 public:
  explicit AnnexBReader(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return in_.is_open(); }
  // The next unit without its start code; false at the end.
  bool Next(const uint8_t*& data, size_t& size) {
    if (!started_) {
      started_ = true;
      if (!FindStart(pos_, pos_)) return false;
    }
    if (pos_ >= end_ && !Fill()) return false;
    size_t next = 0;
    for (;;) {
      if (FindStartFrom(pos_, next)) break;
      if (!Fill()) {
        next = end_;
        break;
      }
    }
    size_t stop = next == end_ ? end_ : next - 3;
    while (stop > pos_ && buf_[stop - 1] == 0) --stop;
    data = buf_.data() + pos_;
    size = stop - pos_;
    pos_ = next;
    return true;
  }

 private:
  // Position right after the first start code at or after from; false when none.
  bool FindStart(size_t from, size_t& after) {
    for (;;) {
      if (FindStartFrom(from, after)) return true;
      if (!Fill()) return false;
    }
  }
  bool FindStartFrom(size_t from, size_t& after) {
    for (size_t k = std::max<size_t>(from, 2); k < end_;) {
      const void* hit = std::memchr(buf_.data() + k, 1, end_ - k);
      if (!hit) return false;
      k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_.data());
      if (k >= from + 2 && buf_[k - 1] == 0 && buf_[k - 2] == 0) {
        after = k + 1;
        return true;
      }
      ++k;
    }
    return false;
  }
  // Keeps the unread part and appends the next block; false at the end of the file.
  bool Fill() {
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < end_ + kBlock) buf_.resize(end_ + kBlock);
    in_.read(reinterpret_cast<char*>(buf_.data() + end_), kBlock);
    const auto got = static_cast<size_t>(in_.gcount());
    end_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
  }
  static constexpr size_t kBlock = 4 << 20;
  std::ifstream in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool started_ = false, eof_ = false;
};

// Groups NAL units into access units.
class AccessUnits {
 public:
  AccessUnits(const std::string& path, bool hevc) : reader_(path), hevc_(hevc) {}
  bool ok() const { return reader_.ok(); }
  bool Next(std::vector<uint8_t>& au) {
    au.clear();
    bool has_vcl = false;
    if (!pending_.empty()) {
      Append(au, pending_.data(), pending_.size(), has_vcl);
      pending_.clear();
    }
    const uint8_t* d;
    size_t n;
    while (reader_.Next(d, n)) {
      if (n == 0) continue;
      if (has_vcl && StartsNewUnit(d, n)) {
        pending_.assign(d, d + n);
        return true;
      }
      Append(au, d, n, has_vcl);
    }
    return !au.empty();
  }

 private:
  bool IsVcl(const uint8_t* d) const { return hevc_ ? ((d[0] >> 1) & 0x3F) < 32 : ((d[0] & 0x1F) >= 1 && (d[0] & 0x1F) <= 5); }
  bool StartsNewUnit(const uint8_t* d, size_t n) const {
    if (IsVcl(d)) {
      // First slice of a picture: first_mb_in_slice == 0 / first_slice_segment_in_pic_flag.
      const size_t at = hevc_ ? 2 : 1;
      return n > at && (d[at] & 0x80);
    }
    const int t = hevc_ ? (d[0] >> 1) & 0x3F : d[0] & 0x1F;
    return hevc_ ? (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55)
                 : t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
  }
  void Append(std::vector<uint8_t>& au, const uint8_t* d, size_t n, bool& has_vcl) const {
    static const uint8_t sc[4] = {0, 0, 0, 1};
    au.insert(au.end(), sc, sc + 4);
    au.insert(au.end(), d, d + n);
    has_vcl = has_vcl || IsVcl(d);
  }
  AnnexBReader reader_;
  bool hevc_;
  std::vector<uint8_t> pending_;
};

// Reads ADTS frames (header included) one by one.
class AdtsReader {
 public:
  explicit AdtsReader(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return in_.is_open(); }
  uint32_t sample_rate() const { return rate_; }
  bool Next(std::vector<uint8_t>& frame) {
    uint8_t h[7];
    if (!in_.read(reinterpret_cast<char*>(h), 7)) return false;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    const int index = (h[2] >> 2) & 0xF;
    if (rate_ == 0) rate_ = index <= 12 ? rates[index] : 0;
    const size_t length = (size_t{h[3]} & 3) << 11 | size_t{h[4]} << 3 | h[5] >> 5;
    if (length < 7) return false;
    frame.assign(h, h + 7);
    frame.resize(length);
    return length == 7 || static_cast<bool>(in_.read(reinterpret_cast<char*>(frame.data() + 7), length - 7));
  }

 private:
  std::ifstream in_;
  uint32_t rate_ = 0;
};

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: mp4_mux --video <annexb> [--audio <adts>] [--fps N] [--codec h264|h265] [--safe]\n"
               "               [--journal] [--large] [--meta key=value]... <out.mp4|out.mov>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mp4_quiet_log();
  std::string video_path, audio_path, out_path, codec;
  double fps = 25.0;
  int32_t flags = 0;
  std::vector<std::pair<std::string, std::string>> meta;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--video" || a == "--audio" || a == "--fps" || a == "--codec" || a == "--meta") {
      const char* v = value();
      if (!v) return Usage();
      if (a == "--video") video_path = v;
      if (a == "--audio") audio_path = v;
      if (a == "--codec") codec = v;
      if (a == "--fps") fps = std::atof(v);
      if (a == "--meta") {
        const char* eq = std::strchr(v, '=');
        if (!eq || eq == v) return Usage();
        meta.emplace_back(std::string(v, eq), std::string(eq + 1));
      }
    } else if (a == "--safe") {
      flags |= MP4_FLAG_SAFE;
    } else if (a == "--journal") {
      flags |= MP4_FLAG_JOURNAL;
    } else if (a == "--large") {
      flags |= MP4_FLAG_LARGE;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (a[0] != '-' && out_path.empty()) {
      out_path = a;
    } else {
      return Usage();
    }
  }
  if (video_path.empty() || out_path.empty() || !(fps > 0)) return Usage();
  if (codec.empty()) codec = EndsWith(video_path, ".h265") || EndsWith(video_path, ".hevc") ||
                                     EndsWith(video_path, ".265") ? "h265" : "h264";
  if (codec != "h264" && codec != "h265") return Usage();
  const bool hevc = codec == "h265";

  AccessUnits video(video_path, hevc);
  if (!video.ok()) {
    std::fprintf(stderr, "mp4_mux: cannot open %s\n", video_path.c_str());
    return 1;
  }
  AdtsReader audio(audio_path);
  if (!audio_path.empty() && !audio.ok()) {
    std::fprintf(stderr, "mp4_mux: cannot open %s\n", audio_path.c_str());
    return 1;
  }

  mp4_handle h = nullptr;
  uint32_t rc = mp4_create_file_ex(out_path.c_str(), flags, &h);
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "mp4_mux: %s: %s (code %u)\n", what, mp4_error_text(rc), rc);
    if (h) mp4_close_file(h);
    return 1;
  };
  if (rc) return fail(out_path.c_str());

  // Time stamps in thousandths of a frame: exact for integral and NTSC-style rates alike.
  mp4_video_track_info vi{};
  vi.time_scale = static_cast<uint32_t>(std::lround(fps * 1000));
  vi.frame_duration = 1000;
  vi.codec = hevc ? MP4_CODEC_H265 : MP4_CODEC_H264;
  if ((rc = mp4_set_video_track(h, &vi))) return fail("video track");
  if (!audio_path.empty()) {
    mp4_audio_track_info ai{};
    ai.codec = MP4_AUDIO_ADTS;
    ai.frame_duration = 1024;
    std::vector<uint8_t> probe;
    AdtsReader peek(audio_path);
    if (!peek.Next(probe)) {
      rc = MP4_E_ADTS;
      return fail(audio_path.c_str());
    }
    ai.time_scale = peek.sample_rate();
    if ((rc = mp4_set_audio_track(h, &ai))) return fail("audio track");
  }
  for (const auto& [k, v] : meta)
    if ((rc = mp4_set_metadata(h, k.c_str(), v.c_str()))) return fail("metadata");

  std::vector<uint8_t> au, frame;
  int64_t vframes = 0, aframes = 0;
  bool have_video = video.Next(au);
  bool have_audio = !audio_path.empty() && audio.Next(frame);
  while (have_video || have_audio) {
    // Interleave by presentation time.
    const double vt = have_video ? static_cast<double>(vframes) / fps : INFINITY;
    const double at = have_audio ? static_cast<double>(aframes) * 1024 / audio.sample_rate() : INFINITY;
    if (vt <= at) {
      if ((rc = mp4_write_video_frame(h, au.data(), static_cast<uint32_t>(au.size()), vframes * 1000)))
        return fail("video frame");
      ++vframes;
      have_video = video.Next(au);
    } else {
      if ((rc = mp4_write_audio_frame(h, frame.data(), static_cast<uint32_t>(frame.size()), aframes * 1024)))
        return fail("audio frame");
      ++aframes;
      have_audio = audio.Next(frame);
    }
  }
  const int64_t ms = mp4_get_duration_ms(h);
  rc = mp4_close_file(h);
  h = nullptr;
  if (rc) return fail(out_path.c_str());
  std::printf("wrote %s: %lld video frames, %lld audio frames, %lld ms\n", out_path.c_str(),
              static_cast<long long>(vframes), static_cast<long long>(aframes), static_cast<long long>(ms));
  return 0;
}
