// mp4_mux: muxes an Annex B H.264/H.265 stream and an ADTS AAC stream into an MP4 or QuickTime file.
//   mp4_mux --video v.h264 [--audio a.aac] [--fps 25] [--codec h264|h265] [--safe] [--journal]
//           [--flush-interval N] [--large] [--meta key=value]... out.mp4
// The inputs are checked before anything is created; the recording is written under a temporary name
// beside the output and renamed onto it at the end, so a failed run leaves an existing file as it was.
// A write failure part-way keeps the partial recording (and its journal) and says how to repair it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "numtext/numtext.hpp"
#include "tool_support.h"
#include "zt_mp4.h"

namespace {

// An input file read front to back; remembers a read error apart from the end of the file.
class Input {
 public:
  explicit Input(const std::string& path) : file_(path.empty() ? nullptr : mp4_tool_open(path, "rb")) {
    open_errno_ = errno;
  }
  ~Input() {
    if (file_) std::fclose(file_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  bool ok() const { return file_ != nullptr; }
  int open_errno() const { return open_errno_; }
  // Bytes read; fewer than asked at the end of the file or on an error.
  size_t Read(void* to, size_t n) {
    if (limit_) {
      // Bounded: an input that is endless or holds no usable frame is not read without end.
      if (read_ >= limit_) {
        over_limit_ = true;
        return 0;
      }
      n = std::min<size_t>(n, static_cast<size_t>(limit_ - read_));
    }
    const size_t got = std::fread(to, 1, n, file_);
    read_ += got;
    if (got < n && std::ferror(file_)) read_errno_ = errno ? errno : EIO;
    return got;
  }
  int read_errno() const { return read_errno_; }
  // Reads stop (as at the end of the file) once limit bytes are read; 0 lifts the limit.
  void set_limit(uint64_t limit) { limit_ = limit; }
  bool over_limit() const { return over_limit_; }

 private:
  std::FILE* file_;
  uint64_t read_ = 0, limit_ = 0;
  bool over_limit_ = false;
  int open_errno_ = 0;
  int read_errno_ = 0;
};

// Reads NAL units one by one from an Annex B file without holding the whole file.
class AnnexBReader {
 public:
  explicit AnnexBReader(Input& in) : in_(in) {}
  // The next unit without its start code; false at the end.
  bool Next(const uint8_t*& data, size_t& size) {
    if (!started_) {
      started_ = true;
      size_t after = 0;
      if (!FindStart(after)) return false;
      pos_ = after;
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
  bool FindStart(size_t& after) {
    for (;;) {
      if (FindStartFrom(pos_, after)) return true;
      if (end_ > pos_ + 2) pos_ = end_ - 2;  // bytes before the first start code are not kept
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
    const size_t got = in_.Read(buf_.data() + end_, kBlock);
    end_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
  }
  static constexpr size_t kBlock = 4 << 20;
  Input& in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool started_ = false, eof_ = false;
};

// Groups NAL units into access units.
class AccessUnits {
 public:
  AccessUnits(Input& in, bool hevc) : reader_(in), hevc_(hevc) {}
  bool Next(std::vector<uint8_t>& au) {
    au.clear();
    types_.clear();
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
  // NAL unit types of the last access unit.
  const std::vector<int>& types() const { return types_; }

 private:
  bool IsVcl(const uint8_t* d) const {
    return hevc_ ? ((d[0] >> 1) & 0x3F) < 32 : ((d[0] & 0x1F) >= 1 && (d[0] & 0x1F) <= 5);
  }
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
  void Append(std::vector<uint8_t>& au, const uint8_t* d, size_t n, bool& has_vcl) {
    types_.push_back(hevc_ ? (d[0] >> 1) & 0x3F : d[0] & 0x1F);
    static const uint8_t sc[4] = {0, 0, 0, 1};
    au.insert(au.end(), sc, sc + 4);
    au.insert(au.end(), d, d + n);
    has_vcl = has_vcl || IsVcl(d);
  }
  AnnexBReader reader_;
  bool hevc_;
  std::vector<uint8_t> pending_;
  std::vector<int> types_;
};

// Reads ADTS frames (header included) one by one; anything else in the file is an error.
class AdtsReader {
 public:
  explicit AdtsReader(Input& in) : in_(in) {}
  uint32_t sample_rate() const { return rate_; }
  // The next frame; false at the end of the file or on an error (error() then says which).
  bool Next(std::vector<uint8_t>& frame) {
    uint8_t h[7];
    const size_t got = in_.Read(h, 7);
    if (got == 0 && !in_.read_errno()) return false;
    if (got < 7) return Cut();
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return Fail("is not an ADTS frame");
    static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    const int index = (h[2] >> 2) & 0xF;
    if (index > 12) return Fail("has no valid sample rate");
    if (rate_ == 0) rate_ = rates[index];
    const size_t length = (size_t{h[3]} & 3) << 11 | size_t{h[4]} << 3 | h[5] >> 5;
    if (length <= 7) return Fail("is not an ADTS frame");
    frame.assign(h, h + 7);
    frame.resize(length);
    if (in_.Read(frame.data() + 7, length - 7) != length - 7) return Cut();
    at_ += length;
    return true;
  }
  const std::string& error() const { return error_; }
  // Where the file ended inside a frame (that frame is not taken), or -1.
  int64_t cut_at() const { return cut_at_; }

 private:
  // The file ends inside a frame: the frames before it are whole, the cut one is left out.
  bool Cut() {
    if (in_.read_errno()) return Fail("");
    cut_at_ = static_cast<int64_t>(at_);
    return false;
  }
  bool Fail(const char* what) {
    error_ = in_.read_errno() ? std::string("read error: ") + std::strerror(in_.read_errno())
                              : "the frame at byte " + std::to_string(at_) + " " + what;
    return false;
  }
  Input& in_;
  uint32_t rate_ = 0;
  uint64_t at_ = 0;
  int64_t cut_at_ = -1;
  std::string error_;
};

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int Usage(std::FILE* to = stderr) {
  std::fprintf(to,
               "usage: mp4_mux --video <annexb> [--audio <adts>] [--fps N] [--codec h264|h265] [--safe]\n"
               "               [--journal [--flush-interval N]] [--large] [--meta key=value]... <out.mp4|out.mov>\n");
  return 2;
}

// A whole number of at least 10 (the library's smallest journal flush interval).
bool ParseInterval(const char* v, uint32_t& out) {
  const auto n = numtext::parse_integer<uint32_t>(v);
  if (!n || n.value < 10) return false;
  out = n.value;
  return true;
}

// Frames per second: the whole text, in the C form whatever the locale ("29.97"), finite, and such that
// the video time scale (thousandths of a frame) fits its 32 bits. Empty when taken, else the words why not.
constexpr double kMinFps = 0.001, kMaxFps = 1e6;
std::string ParseFps(const char* v, double& fps) {
  const auto n = numtext::parse_real(v);
  if (!n) return numtext::reason(v, n.why);
  if (n.value < kMinFps || n.value > kMaxFps) return "out of range";
  fps = n.value;
  return {};
}

int CannotOpen(const std::string& path, int err) {
  std::fprintf(stderr, "mp4_mux: %s: cannot open: %s\n", path.c_str(), std::strerror(err));
  return 1;
}

int Run(const std::vector<std::string>& args) {
  mp4_quiet_log();
  std::string video_path, audio_path, out_path, codec;
  double fps = 25.0;
  int32_t flags = 0;
  uint32_t flush_interval = 0;
  std::vector<std::pair<std::string, std::string>> meta;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    if (a == "--video" || a == "--audio" || a == "--fps" || a == "--codec" || a == "--meta" ||
        a == "--flush-interval") {
      const char* v = value();
      if (!v) return Usage();
      if (a == "--video") video_path = v;
      if (a == "--audio") audio_path = v;
      if (a == "--codec") codec = v;
      if (a == "--fps") {
        if (const std::string why = ParseFps(v, fps); !why.empty()) {
          std::fprintf(stderr,
                       "mp4_mux: --fps %s: %s; it takes frames per second from 0.001 to 1000000, such as 25 or "
                       "29.97\n",
                       v, why.c_str());
          return 2;
        }
      }
      if (a == "--meta") {
        const char* eq = std::strchr(v, '=');
        if (!eq || eq == v) return Usage();
        meta.emplace_back(std::string(v, eq), std::string(eq + 1));
      }
      if (a == "--flush-interval" && !ParseInterval(v, flush_interval)) {
        std::fprintf(stderr, "mp4_mux: --flush-interval takes a whole number of video frames, at least 10: %s\n", v);
        return 2;
      }
    } else if (a == "--safe") {
      flags |= MP4_FLAG_SAFE;
    } else if (a == "--journal") {
      flags |= MP4_FLAG_JOURNAL;
    } else if (a == "--large") {
      flags |= MP4_FLAG_LARGE;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-' && out_path.empty()) {
      out_path = a;
    } else {
      return Usage();
    }
  }
  if (video_path.empty() || out_path.empty() || !(fps > 0)) return Usage();
  if (flush_interval && !(flags & MP4_FLAG_JOURNAL)) {
    std::fprintf(stderr, "mp4_mux: --flush-interval needs --journal\n");
    return 2;
  }
  if (codec.empty())
    codec = EndsWith(video_path, ".h265") || EndsWith(video_path, ".hevc") || EndsWith(video_path, ".265") ? "h265"
                                                                                                           : "h264";
  if (codec != "h264" && codec != "h265") return Usage();
  const bool hevc = codec == "h265";
  for (const std::string* name : {&video_path, &audio_path, &out_path}) {
    if (!mp4_tool_valid_utf8(*name)) {
      std::fprintf(stderr, "mp4_mux: %s: the name is not valid UTF-8 (names are taken as UTF-8)\n", name->c_str());
      return 1;
    }
  }

  // The output must be a file the muxer can seek in; renaming onto anything else would replace it.
  // Through a symbolic link the file it names is the output; a read-only file stays as it is.
  std::filesystem::path target = mp4_tool_path(out_path);
  {
    std::error_code ec;
    const auto st = std::filesystem::status(target, ec);
    if (!ec && std::filesystem::exists(st) && std::filesystem::is_directory(st)) {
      std::fprintf(stderr, "mp4_mux: %s: is a folder; give the name of the file to write\n", out_path.c_str());
      return 1;
    }
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
      std::fprintf(stderr,
                   "mp4_mux: %s: not a regular file; an MP4 is written with seeks, so a pipe or device cannot "
                   "take it\n",
                   out_path.c_str());
      return 1;
    }
    if (!ec && std::filesystem::exists(st) &&
        (st.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
      std::fprintf(stderr, "mp4_mux: %s: the file is read-only; it stays as it is\n", out_path.c_str());
      return 1;
    }
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
      const auto real = std::filesystem::weakly_canonical(target, ec);
      if (!ec) target = real;
    }
  }

  // Both inputs are opened, the video read up to its parameter sets and the audio's first frame read,
  // before anything is created.
  Input video_in(video_path);
  if (!video_in.ok()) return CannotOpen(video_path, video_in.open_errno());
  Input audio_in(audio_path);
  if (!audio_path.empty() && !audio_in.ok()) return CannotOpen(audio_path, audio_in.open_errno());
  AccessUnits video(video_in, hevc);
  AdtsReader audio(audio_in);
  std::vector<uint8_t> frame;
  bool have_audio = false;
  const char* codec_name = hevc ? "H.265" : "H.264";
  // The library drops frames before the first parameter sets; those frames are read here all the same.
  std::deque<std::vector<uint8_t>> ahead;
  {
    constexpr size_t kMaxAhead = 64u << 20;
    video_in.set_limit(kMaxAhead);
    size_t bytes = 0;
    bool vps = !hevc, sps = false, pps = false;
    std::vector<uint8_t> au;
    while (!(vps && sps && pps) && bytes < kMaxAhead && video.Next(au)) {
      for (const int t : video.types()) {
        vps = vps || (hevc && t == 32);
        sps = sps || t == (hevc ? 33 : 7);
        pps = pps || t == (hevc ? 34 : 8);
      }
      bytes += au.size();
      ahead.push_back(std::move(au));
    }
    if (video_in.read_errno()) {
      std::fprintf(stderr, "mp4_mux: %s: read error: %s\n", video_path.c_str(), std::strerror(video_in.read_errno()));
      return 1;
    }
    if (video_in.over_limit()) {
      std::fprintf(stderr, "mp4_mux: %s: no %s %s in the first 64 MiB: is it an Annex B %s stream?\n",
                   video_path.c_str(), codec_name,
                   ahead.empty() ? "frame"
                   : hevc        ? "parameter sets (VPS, SPS, PPS)"
                                 : "parameter sets (SPS, PPS)",
                   codec_name);
      return 1;
    }
    video_in.set_limit(0);
    if (ahead.empty()) {
      std::fprintf(stderr, "mp4_mux: %s: no video frame in the file\n", video_path.c_str());
      return 1;
    }
    if (!(vps && sps && pps)) {
      std::fprintf(stderr, "mp4_mux: %s: no %s parameter sets (%s) in the first %zu frames: is it %s?\n",
                   video_path.c_str(), codec_name, hevc ? "VPS, SPS, PPS" : "SPS, PPS", ahead.size(), codec_name);
      return 1;
    }
  }
  auto warn_cut = [&] {
    std::fprintf(stderr,
                 "mp4_mux: warning: %s: the file ends inside the ADTS frame at byte %lld; that frame is left out\n",
                 audio_path.c_str(), static_cast<long long>(audio.cut_at()));
  };
  if (!audio_path.empty()) {
    have_audio = audio.Next(frame);
    if (!have_audio) {
      std::fprintf(stderr, "mp4_mux: %s: no ADTS audio: %s\n", audio_path.c_str(),
                   !audio.error().empty() ? audio.error().c_str()
                   : audio.cut_at() >= 0  ? "not one whole frame"
                                          : "the file is empty");
      return 1;
    }
  }

  // A name beside the output that nothing else uses, with the output's extension (it picks the style),
  // created and locked here for the whole run. The stem is shortened so that this name and its
  // journal's stay within a file name's 255 bytes.
  std::string temp;
  mp4_tool_lock_t lock = mp4_tool_no_lock();
  {
    const std::u8string ext = target.extension().u8string();
    std::u8string stem = target.stem().u8string();
    constexpr size_t kNameMax = 255, kAdded = 5 + 10 + 5;  // ".part", N, ".info"
    if (ext.size() + kAdded + 1 > kNameMax) {
      std::fprintf(stderr, "mp4_mux: %s: name too long (its extension leaves no room for a temporary name)\n",
                   out_path.c_str());
      return 1;
    }
    if (stem.size() + ext.size() + kAdded > kNameMax) {
      size_t keep = kNameMax - ext.size() - kAdded;
      while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // whole characters
      stem.resize(keep);
    }
    const std::u8string prefix = stem + u8".part";
    auto utf8 = [](const std::filesystem::path& p) {
      const std::u8string u = p.u8string();
      return std::string(u.begin(), u.end());
    };
    auto busy = [&] {
      std::fprintf(stderr, "mp4_mux: %s: being written by another program (code 14); nothing changed\n",
                   out_path.c_str());
      return 1;
    };
    if (mp4_tool_locked_by_other(utf8(target))) return busy();
    std::error_code ec;
    std::u8string own;
    for (unsigned n = 0;; ++n) {
      std::filesystem::path p = target;
      const std::string number = std::to_string(n);
      own = prefix + std::u8string(number.begin(), number.end()) + ext;
      p.replace_filename(own);
      const std::string candidate = utf8(p);
      if (std::filesystem::exists(mp4_tool_path(candidate + ".info"), ec)) continue;
      bool existed = false;
      lock = mp4_tool_create_locked(candidate, existed);
      if (existed) continue;
      temp = candidate;  // when it could not be made, the library's create says why
      break;
    }
    // Another writer's live partial of the same output (a crash's stale one holds no lock and stays).
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::u8string name = it->path().filename().u8string();
      if (name == own || name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        continue;
      const std::u8string number = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
      if (number.find_first_not_of(u8"0123456789") != std::u8string::npos) continue;
      if (mp4_tool_locked_by_other(utf8(it->path()))) {
        mp4_tool_unlock(lock);
        std::filesystem::remove(mp4_tool_path(temp), ec);
        return busy();
      }
    }
  }

  mp4_handle h = nullptr;
  uint32_t rc = mp4_create_file_ex(temp.c_str(), flags, &h);
  auto remove_temp = [&] {
    std::error_code ec;
    std::filesystem::remove(mp4_tool_path(temp), ec);
    std::filesystem::remove(mp4_tool_path(temp + ".info"), ec);
  };
  std::error_code target_ec;
  const bool had_target = std::filesystem::exists(target, target_ec);
  auto unchanged = [&] { return had_target ? "; " + out_path + " is unchanged" : std::string(); };
  if (rc) {
    remove_temp();
    std::fprintf(stderr, "mp4_mux: %s: %s (code %u)%s\n", out_path.c_str(), mp4_error_text(rc), rc,
                 unchanged().c_str());
    return 1;
  }
  // An input that turns out unusable: the recording lacks what was asked for and goes.
  auto fail = [&](const std::string& input, const std::string& what) {
    std::fprintf(stderr, "mp4_mux: %s: %s%s\n", input.c_str(), what.c_str(), unchanged().c_str());
    if (h) mp4_close_file(h);
    h = nullptr;
    remove_temp();
    return 1;
  };
  auto code = [&](const std::string& what) {
    return what + ": " + mp4_error_text(rc) + " (code " + std::to_string(rc) + ")";
  };
  int64_t vframes = 0, aframes = 0;
  // Writing failed part-way: what is on disk stays, with the journal that can finish it.
  auto write_failed = [&](const std::string& what) {
    std::fprintf(stderr, "mp4_mux: %s: %s%s\n", out_path.c_str(), code(what).c_str(), unchanged().c_str());
    const uint32_t closed = h ? mp4_close_file(h) : rc;
    h = nullptr;
    std::error_code ec;
    if (closed == 0) {
      std::fprintf(stderr, "mp4_mux: the first %lld video frames are kept, playable, in %s\n",
                   static_cast<long long>(vframes), temp.c_str());
    } else if (std::filesystem::exists(mp4_tool_path(temp + ".info"), ec)) {
      std::fprintf(stderr,
                   "mp4_mux: the partial recording is kept in %s with its journal %s.info; once there is room, "
                   "repair it with: mp4_repair \"%s\"\n",
                   temp.c_str(), temp.c_str(), temp.c_str());
    } else {
      std::fprintf(stderr,
                   "mp4_mux: the partial recording is kept in %s; without a journal (--journal) it cannot be "
                   "repaired%s\n",
                   temp.c_str(), (flags & MP4_FLAG_SAFE) ? ", it plays up to its last moov update" : "");
    }
    return 1;
  };
  if (flush_interval && (rc = mp4_repair_set_flush_interval(h, flush_interval))) return fail(out_path, code("journal"));

  // Time stamps in thousandths of a frame: exact for integral and NTSC-style rates alike.
  mp4_video_track_info vi{};
  vi.time_scale = static_cast<uint32_t>(std::lround(fps * 1000));
  vi.frame_duration = 1000;
  vi.codec = hevc ? MP4_CODEC_H265 : MP4_CODEC_H264;
  if ((rc = mp4_set_video_track(h, &vi))) return write_failed("video track");
  if (have_audio) {
    mp4_audio_track_info ai{};
    ai.codec = MP4_AUDIO_ADTS;
    ai.frame_duration = 1024;
    ai.time_scale = audio.sample_rate();
    if ((rc = mp4_set_audio_track(h, &ai))) return write_failed("audio track");
  }
  for (const auto& [k, v] : meta)
    if ((rc = mp4_set_metadata(h, k.c_str(), v.c_str()))) return write_failed("metadata " + k);

  std::vector<uint8_t> au;
  auto next_video = [&] {
    if (ahead.empty()) return video.Next(au);
    au = std::move(ahead.front());
    ahead.pop_front();
    return true;
  };
  bool have_video = next_video();
  while (have_video || have_audio) {
    // Interleave by presentation time.
    const double vt = have_video ? static_cast<double>(vframes) / fps : INFINITY;
    const double at = have_audio ? static_cast<double>(aframes) * 1024 / audio.sample_rate() : INFINITY;
    if (vt <= at) {
      if ((rc = mp4_write_video_frame(h, au.data(), static_cast<uint32_t>(au.size()), vframes * 1000)))
        return write_failed("video frame " + std::to_string(vframes + 1));
      ++vframes;
      have_video = next_video();
    } else {
      if ((rc = mp4_write_audio_frame(h, frame.data(), static_cast<uint32_t>(frame.size()), aframes * 1024)))
        return write_failed("audio frame " + std::to_string(aframes + 1));
      ++aframes;
      have_audio = audio.Next(frame);
    }
  }
  if (video_in.read_errno())
    return fail(video_path, std::string("read error: ") + std::strerror(video_in.read_errno()));
  if (!audio.error().empty()) return fail(audio_path, audio.error());
  if (audio.cut_at() >= 0) warn_cut();
  // The library drops frames until it has the stream's parameter sets: none written means they were unusable.
  double video_rate = 0;
  if ((rc = mp4_get_video_bitrate(h, &video_rate))) return fail(out_path, code("video bitrate"));
  if (video_rate <= 0)
    return fail(video_path, std::string("no video frame could be written: the stream's ") + codec_name +
                                " parameter sets are not usable");
  const int64_t ms = mp4_get_duration_ms(h);
  rc = mp4_close_file(h);
  h = nullptr;
  if (rc) return write_failed("close");
  // On the disk before it takes the output's name: a crash then leaves the old file or the new one.
  if (!mp4_tool_sync(temp)) {
    rc = MP4_E_FAIL;
    return write_failed("sync");
  }
  std::error_code ec;
  std::filesystem::rename(mp4_tool_path(temp), target, ec);
  if (ec) {
    std::fprintf(stderr, "mp4_mux: %s: cannot rename the finished recording onto it: %s; it is kept in %s\n",
                 out_path.c_str(), ec.message().c_str(), temp.c_str());
    return 1;
  }
  std::printf("wrote %s: %lld video frames, %lld audio frames, %lld ms\n", out_path.c_str(),
              static_cast<long long>(vframes), static_cast<long long>(aframes), static_cast<long long>(ms));
  return 0;
}

}  // namespace

MP4_TOOL_MAIN("mp4_mux", Run)
