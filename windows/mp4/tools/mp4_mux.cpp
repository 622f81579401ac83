// mp4_mux: muxes an Annex B H.264/H.265 stream and an ADTS AAC stream into an MP4 or QuickTime file.
//   mp4_mux --video v.h264 [--audio a.aac] [--fps 25] [--codec h264|h265] [--safe] [--journal]
//           [--flush-interval N] [--large] [--meta key=value]... out.mp4
// The inputs are checked before anything is created; the recording is written under a temporary name
// beside the output and renamed onto it at the end, so a failed run leaves an existing file as it was.
// A live input is written as it arrives: the output is created once the video's parameter sets are
// in, and every frame goes to the library as soon as the next one begins. Frames stored out of
// presentation order (B-frames) get their presentation times from the stream's picture order.
// A write failure part-way keeps the partial recording (and its journal) and says how to repair it.
#include <algorithm>
#include <chrono>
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

#include "card_lock/card_lock.hpp"
#include "fileout/fileout.hpp"
#include "numtext/numtext.hpp"
#include "text/text.hpp"
#include "picture_order.h"
#include "stream_input.h"
#include "tool_support.h"
#include "zt_mp4.h"

namespace {

using mp4tool::AccessUnit;
using mp4tool::AccessUnitReader;
using mp4tool::CatchStop;
using mp4tool::Input;
using mp4tool::PresentationOrder;
using mp4tool::StopSignal;
using mp4tool::VideoStream;

// Reads ADTS frames (header included) one by one; anything else in the file is an error.
class AdtsReader {
 public:
  explicit AdtsReader(Input& in) : in_(in) {}
  uint32_t sample_rate() const { return rate_; }
  // The next frame; false at the end of the file or on an error (error() then says which).
  bool Next(std::vector<uint8_t>& frame) {
    uint8_t h[7];
    const size_t got = in_.ReadFull(h, 7);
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
    if (in_.ReadFull(frame.data() + 7, length - 7) != length - 7) return Cut();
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

int Usage(std::FILE* to = stderr) {
  std::fprintf(to,
               "usage: mp4_mux --video <annexb> [--audio <adts>] [--fps N] [--codec h264|h265] [--safe]\n"
               "               [--journal [--flush-interval N]] [--large] [--meta key=value]... <out.mp4|out.mov>\n"
               "--safe writes its first index after 10 MiB of data: a recording killed before then is\n"
               "recovered only with --journal (mp4_repair).\n");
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
    codec = txt::has_extension_ci(video_path, ".h265") || txt::has_extension_ci(video_path, ".hevc") ||
                    txt::has_extension_ci(video_path, ".265")
                ? "h265"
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
    // Followed link by link: a link to a name not yet written resolves too (canonical forms stop at
    // the first name that does not exist).
    int hops = 0;
    for (; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec)); ++hops) {
      const std::filesystem::path to = std::filesystem::read_symlink(target, ec);
      if (ec) break;
      target = to.is_absolute() ? to : target.parent_path() / to;
    }
    if (hops > 0) {
      const auto real = std::filesystem::weakly_canonical(target, ec);
      if (!ec) target = real;
    }
  }

  // Both inputs are opened, the video read up to its first picture whose parameter sets have all
  // arrived and the audio's first frame read, before anything is created.
  // Ctrl-C or SIGTERM ends a live recording: what had arrived is closed into the output.
  CatchStop();
  Input video_in(video_path);
  if (!video_in.ok()) return CannotOpen(video_path, video_in.open_errno());
  Input audio_in(audio_path);
  if (!audio_path.empty() && !audio_in.ok()) return CannotOpen(audio_path, audio_in.open_errno());
  AccessUnitReader video(video_in, hevc);
  VideoStream stream(hevc);
  AdtsReader audio(audio_in);
  std::vector<uint8_t> frame;
  bool have_audio = false;
  const char* codec_name = hevc ? "H.265" : "H.264";
  const char* sets_name = hevc ? "parameter sets (VPS, SPS, PPS)" : "parameter sets (SPS, PPS)";
  const std::string limit = std::to_string(AccessUnitReader::kLimit >> 20) + " MiB";
  AccessUnit au;
  VideoStream::Picture pic;
  int64_t before_sets = 0, units = 0;
  {
    constexpr uint64_t kMaxAhead = uint64_t{64} << 20;
    for (;;) {
      const AccessUnitReader::Status st = video.Next(au);
      if (st == AccessUnitReader::Status::kReadError) {
        std::fprintf(stderr, "mp4_mux: %s: read error: %s\n", video_path.c_str(), std::strerror(video_in.read_errno()));
        return 1;
      }
      if (st == AccessUnitReader::Status::kTooLarge && video.too_large() == AccessUnitReader::TooLarge::kUnits) {
        std::fprintf(stderr,
                     "mp4_mux: %s: more than %zu NAL units without a picture at byte %llu: is it an Annex B %s "
                     "stream?\n",
                     video_path.c_str(), AccessUnitReader::kMaxUnits,
                     static_cast<unsigned long long>(video.too_large_at()), codec_name);
        return 1;
      }
      if (st == AccessUnitReader::Status::kTooLarge ||
          (st == AccessUnitReader::Status::kUnit && video_in.consumed() > kMaxAhead && !stream.complete())) {
        if (video.saw_start_code())
          std::fprintf(stderr, "mp4_mux: %s: no %s %s in the first 64 MiB: is it an Annex B %s stream?\n",
                       video_path.c_str(), codec_name, sets_name, codec_name);
        else
          std::fprintf(stderr, "mp4_mux: %s: no %s frame in the first 64 MiB: is it an Annex B %s stream?\n",
                       video_path.c_str(), codec_name, codec_name);
        return 1;
      }
      if (st == AccessUnitReader::Status::kEnd) {
        if (StopSignal()) {
          std::fprintf(stderr, "mp4_mux: %s: stopped before a picture with its %s arrived; nothing recorded\n",
                       video_path.c_str(), sets_name);
        } else if (units == 0) {
          std::fprintf(stderr, "mp4_mux: %s: no video frame in the file\n", video_path.c_str());
        } else {
          std::fprintf(stderr, "mp4_mux: %s: no %s %s in the first %lld frames: is it %s?\n", video_path.c_str(),
                       codec_name, hevc ? "parameter sets (VPS, SPS, PPS)" : "parameter sets (SPS, PPS)",
                       static_cast<long long>(units), codec_name);
        }
        return 1;
      }
      ++units;
      pic = stream.Take(au);
      if (au.vcl && stream.complete()) break;
      if (au.vcl) ++before_sets;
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
  cardlock::lock output_lock;
  {
    const std::u8string ext = target.extension().u8string();
    std::u8string stem = target.stem().u8string();
    constexpr size_t kNameMax = 255, kAdded = 5 + 10 + 5;  // ".part", N, ".info"
    // A name the file system cannot hold would fail only at the final rename, after the whole recording.
#ifdef _WIN32
    const size_t name_length = target.filename().wstring().size();  // UTF-16 units
#else
    const size_t name_length = target.filename().u8string().size();  // bytes
#endif
    if (name_length > kNameMax) {
      std::fprintf(stderr, "mp4_mux: %s: name too long (a file name holds at most %zu %s); nothing changed\n",
                   out_path.c_str(), kNameMax,
#ifdef _WIN32
                   "characters"
#else
                   "bytes"
#endif
      );
      return 1;
    }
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
    // The output's name is locked for the whole run with the lock every program that writes a file
    // takes (a recorder such as ds_grab too), keyed by the resolved name: one of two refuses.
    // The file a link at the name points to is the output, so it names the lock.
    cardlock::card output_name = cardlock::file_target(utf8(target));
    output_name.label = out_path;
    output_lock = cardlock::take(output_name, 0, cardlock::mode::exclusive);
    if (!output_lock.held()) {
      std::fprintf(stderr, "mp4_mux: %s; nothing changed\n",
                   cardlock::refusal(output_name, output_lock, "being written by another program").c_str());
      return 1;
    }
    // Another writer's live partial named as the output holds the lock just taken: refused above.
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
      std::string lock_error;
      lock = mp4_tool_create_locked(candidate, existed, lock_error);
      if (existed) continue;
      if (!lock_error.empty()) {
        // Unlocked, a second writer or a repair could not tell this recording is live: not started.
        std::fprintf(stderr, "mp4_mux: %s: cannot lock %s (%s); nothing changed\n", out_path.c_str(), candidate.c_str(),
                     lock_error.c_str());
        return 1;
      }
      temp = candidate;  // when it could not be made, the library's create says why
      break;
    }
    // Another writer's live partial of the same output (a crash's stale one holds no lock and stays).
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::vector<std::string> left_over;
    // Compared as the file system spells names, so that OUT.mp4 finds out.part0.mp4 where case is ignored.
    using native = std::filesystem::path::string_type;
    const native own_n = std::filesystem::path(own).native(), prefix_n = std::filesystem::path(prefix).native(),
                 ext_n = std::filesystem::path(ext).native();
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const native name = it->path().filename().native();
      if (mp4_tool_same_name(name, own_n) || name.size() <= prefix_n.size() + ext_n.size() ||
          !mp4_tool_same_name(name.substr(0, prefix_n.size()), prefix_n) ||
          !mp4_tool_same_name(name.substr(name.size() - ext_n.size()), ext_n))
        continue;
      const native number = name.substr(prefix_n.size(), name.size() - prefix_n.size() - ext_n.size());
      if (!std::all_of(number.begin(), number.end(), [](auto c) { return c >= '0' && c <= '9'; })) continue;
      if (mp4_tool_locked_by_other(utf8(it->path()))) {
        mp4_tool_unlock(lock);
        std::filesystem::remove(mp4_tool_path(temp), ec);
        return busy();
      }
      std::filesystem::path spelled = target;  // in the folder as the user named it
      spelled.replace_filename(it->path().filename());
      left_over.push_back(utf8(spelled));
    }
    // A crash's or a kill's partials are named, not touched: they may hold the only copy of a recording.
    std::sort(left_over.begin(), left_over.end());
    for (const std::string& p : left_over) {
      std::error_code jec;
      if (std::filesystem::exists(mp4_tool_path(p + ".info"), jec))
        std::fprintf(stderr,
                     "mp4_mux: note: %s is left from a run that did not finish; mp4_repair \"%s\" recovers it\n",
                     p.c_str(), p.c_str());
      else
        std::fprintf(stderr, "mp4_mux: note: %s is left from a run that did not finish; it stays as it is\n",
                     p.c_str());
    }
  }

  // The library's lines about a call are printed after the tool's own line about it.
  LibraryLog log;
  mp4_handle h = nullptr;
  uint32_t rc = log.Call([&] { return mp4_create_file_ex(temp.c_str(), flags, &h); });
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
    log.Flush();
    return 1;
  }
  // An input that turns out unusable: the recording lacks what was asked for and goes.
  auto fail = [&](const std::string& input, const std::string& what) {
    std::fprintf(stderr, "mp4_mux: %s: %s%s\n", input.c_str(), what.c_str(), unchanged().c_str());
    log.Flush();
    if (h) log.Call([&] { return mp4_close_file(h); });
    h = nullptr;
    remove_temp();
    return 1;
  };
  auto code = [&](const std::string& what) {
    return what + ": " + mp4_error_text(rc) + " (code " + std::to_string(rc) + ")";
  };
  int64_t vframes = 0, aframes = 0;
  // The recording stops part-way: what is on disk stays, closed when it can be, else with the journal
  // that can finish it.
  auto keep_partial = [&] {
    const uint32_t closed = h ? log.Call([&] { return mp4_close_file(h); }) : rc;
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
    log.Flush();
    return 1;
  };
  // Without --large an MP4 ends at 4 GiB (32-bit offsets): the library refuses the sample that would
  // cross it with the no-space code; the partial's size tells that limit from a full disk.
  auto at_4gib = [&] {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(mp4_tool_path(temp), ec);
    const auto space = std::filesystem::space(mp4_tool_path(temp), ec);
    return rc == MP4_E_NOSPC && !(flags & MP4_FLAG_LARGE) && !ec &&
           size + AccessUnitReader::kLimit + (8u << 20) >= (uint64_t{1} << 32) && space.available > (64u << 20);
  };
  auto write_failed = [&](const std::string& what) {
    if (at_4gib()) {
      std::fprintf(stderr,
                   "mp4_mux: %s: %s: the recording reached 4 GiB, the most an MP4 holds without 64-bit offsets; "
                   "record with --large for more (code %u)%s\n",
                   out_path.c_str(), what.c_str(), rc, unchanged().c_str());
    } else {
      std::fprintf(stderr, "mp4_mux: %s: %s%s\n", out_path.c_str(), code(what).c_str(), unchanged().c_str());
    }
    return keep_partial();
  };
  // The input stops being usable in a way that keeps what came before (a frame longer than the limit).
  auto input_refused = [&](const std::string& what) {
    std::fprintf(stderr, "mp4_mux: %s: %s%s\n", video_path.c_str(), what.c_str(), unchanged().c_str());
    return keep_partial();
  };
  if (flush_interval && (rc = log.Call([&] { return mp4_repair_set_flush_interval(h, flush_interval); })))
    return fail(out_path, code("journal"));
  log.Flush();

  // Time stamps in thousandths of a frame: exact for integral and NTSC-style rates alike. The track
  // is described with the parameter sets of its first picture.
  mp4_video_track_info vi{};
  vi.time_scale = static_cast<uint32_t>(std::lround(fps * 1000));
  vi.frame_duration = 1000;
  vi.codec = hevc ? MP4_CODEC_H265 : MP4_CODEC_H264;
  vi.width = stream.width();
  vi.height = stream.height();
  auto bytes = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  vi.sps = bytes(stream.sps());
  vi.sps_size = static_cast<uint32_t>(stream.sps().size());
  vi.pps = bytes(stream.pps());
  vi.pps_size = static_cast<uint32_t>(stream.pps().size());
  vi.vps = hevc ? bytes(stream.vps()) : nullptr;
  vi.vps_size = hevc ? static_cast<uint32_t>(stream.vps().size()) : 0;
  rc = log.Call([&] { return mp4_set_video_track(h, &vi); });
  if (rc == MP4_E_INVALID_ARG)
    return fail(video_path, std::string("the stream's ") + codec_name + " parameter sets are not usable");
  if (rc) return write_failed("video track");
  log.Flush();
  if (have_audio) {
    mp4_audio_track_info ai{};
    ai.codec = MP4_AUDIO_ADTS;
    ai.frame_duration = 1024;
    ai.time_scale = audio.sample_rate();
    if ((rc = log.Call([&] { return mp4_set_audio_track(h, &ai); }))) return write_failed("audio track");
  }
  for (const auto& entry : meta)
    if ((rc = log.Call([&] { return mp4_set_metadata(h, entry.first.c_str(), entry.second.c_str()); })))
      return write_failed("metadata " + entry.first);
  log.Flush();
  if (before_sets > 0)
    std::fprintf(stderr, "mp4_mux: warning: %s: the first %lld frames come before the stream's %s and are left out\n",
                 video_path.c_str(), static_cast<long long>(before_sets), sets_name);

  // Frames go to the library in decoding order, each once its place in presentation order is known:
  // at once for a stream that presents as it decodes, after up to the stream's reorder depth of later
  // frames otherwise (those wait here, copied).
  struct Held {
    std::vector<uint8_t> bytes;
    int64_t index;
    int64_t place = -1;
  };
  constexpr size_t kHeldLimit = 4 * AccessUnitReader::kLimit;
  std::deque<Held> held;
  size_t held_bytes = 0;
  PresentationOrder order;
  std::vector<PresentationOrder::Placed> placed;
  int64_t decoded = 0;
  int shift = stream.reorder_depth();
  std::string failed;  // what the failing write was
  auto write_audio_before = [&](double t) {
    while (have_audio && static_cast<double>(aframes) * 1024 / audio.sample_rate() < t) {
      if ((rc = log.Call([&] {
            return mp4_write_audio_frame(h, frame.data(), static_cast<uint32_t>(frame.size()), aframes * 1024);
          }))) {
        failed = "audio frame " + std::to_string(aframes + 1);
        return false;
      }
      log.Flush();
      ++aframes;
      have_audio = audio.Next(frame);
    }
    return true;
  };
  // What arrived reaches the disk by the clock, whatever the media time says: a camera slower than
  // --fps or a paused input keeps at most about a second of it in memory.
  auto flushed_at = std::chrono::steady_clock::now();
  int64_t flushed_frames = 0;
  // An input that waits (idle) hands over at once what it sent before.
  auto keep_on_disk = [&](bool idle) {
    if (vframes == flushed_frames ||
        (!idle && std::chrono::steady_clock::now() - flushed_at < std::chrono::milliseconds(500)))
      return true;
    flushed_at = std::chrono::steady_clock::now();
    flushed_frames = vframes;
    if ((rc = log.Call([&] { return mp4_flush(h); }))) {
      failed = "video frame " + std::to_string(vframes);
      return false;
    }
    log.Flush();
    return true;
  };
  auto write_video = [&](const uint8_t* data, size_t size, int64_t index, int64_t place) {
    // Interleaved by time: the audio before this frame first.
    if (!write_audio_before(static_cast<double>(index) / fps)) return false;
    const int64_t pts = (place + shift) * 1000, dts = index * 1000;
    if ((rc = log.Call([&] { return mp4_write_video_frame_ex(h, data, static_cast<uint32_t>(size), pts, dts); }))) {
      failed = "video frame " + std::to_string(vframes + 1);
      return false;
    }
    log.Flush();
    ++vframes;
    return keep_on_disk(false);
  };
  auto write_placed = [&] {
    for (const PresentationOrder::Placed& p : placed)
      held[static_cast<size_t>(p.index - held.front().index)].place = p.place;
    placed.clear();
    while (!held.empty() && held.front().place >= 0) {
      const Held& f = held.front();
      if (!write_video(f.bytes.data(), f.bytes.size(), f.index, f.place)) return false;
      held_bytes -= f.bytes.size();
      held.pop_front();
    }
    return true;
  };
  // One access unit with a picture, in decoding order.
  auto take = [&](const AccessUnit& unit, const VideoStream::Picture& picture) {
    const int64_t index = decoded++;
    const int depth = stream.reorder_depth();
    shift = std::max(shift, depth);
    order.Add(index, picture.poc, picture.new_period, depth, placed);
    if (held.empty() && placed.size() == 1 && placed[0].index == index) {
      const int64_t place = placed[0].place;
      placed.clear();
      return write_video(unit.data, unit.size, index, place);
    }
    held.push_back({std::vector<uint8_t>(unit.data, unit.data + unit.size), index});
    held_bytes += unit.size;
    return write_placed();
  };
  // Why the input's last unit is left out, if it is: the end of an Annex B stream carries no length,
  // so a frame cut inside its slice data cannot be told from a whole one; these can.
  auto cut_last = [&]() -> std::string {
    if (StopSignal()) return "stopped before the end of its last frame was seen";
    if (!au.vcl) return "the file ends with " + std::to_string(au.size) + " bytes that hold no picture";
    if (!pic.known) return "its last frame refers to parameter sets the stream never gave";
    if (!pic.header)
      return "the file ends inside the first slice of its last frame (at byte " + std::to_string(au.at) + ")";
    if (video_in.Shrank()) return "the file became shorter while it was read, so its last frame may be cut";
    return {};
  };
  bool warned_unknown = false;
  // While the input pauses, what arrived before still reaches the disk.
  bool idle_failed = false;
  video_in.set_idle([&] {
    idle_failed = !keep_on_disk(true);
    return !idle_failed;
  });
  try {
    for (;;) {
      const std::string cut = au.last ? cut_last() : std::string();
      if (!cut.empty()) {
        std::fprintf(stderr, "mp4_mux: warning: %s: %s; that frame is left out\n", video_path.c_str(), cut.c_str());
      } else {
        if (!pic.header && !warned_unknown) {
          warned_unknown = true;
          std::fprintf(stderr,
                       "mp4_mux: warning: %s: the slice header of frame %lld does not read; it is kept in decoding "
                       "order\n",
                       video_path.c_str(), static_cast<long long>(decoded + 1));
        }
        if (!take(au, pic)) return write_failed(failed);
        if (held_bytes > kHeldLimit)
          return input_refused("the frames waiting for their presentation order hold more than " +
                               std::to_string(kHeldLimit >> 20) + " MiB; refused");
      }
      const AccessUnitReader::Status st = video.Next(au);
      if (idle_failed) return write_failed(failed);
      if (st == AccessUnitReader::Status::kEnd) break;
      if (st == AccessUnitReader::Status::kReadError)
        return fail(video_path, std::string("read error: ") + std::strerror(video_in.read_errno()));
      if (st == AccessUnitReader::Status::kTooLarge) {
        const std::string at = std::to_string(video.too_large_at());
        switch (video.too_large()) {
          case AccessUnitReader::TooLarge::kGap:
            return input_refused("more than " + limit + " without a start code after byte " + at +
                                 ": refused (no frame follows: a stalled input, or not an Annex B stream)");
          case AccessUnitReader::TooLarge::kFrame:
            return input_refused("the frame at byte " + at + " is longer than " + limit +
                                 ", the most one frame may hold: refused");
          case AccessUnitReader::TooLarge::kUnits:
            return input_refused("the frame at byte " + at + " has more than " +
                                 std::to_string(AccessUnitReader::kMaxUnits) + " NAL units: refused");
        }
      }
      pic = stream.Take(au);
    }
    order.Finish(placed);
    // Stopped: the audio as far as the video goes; it was not read to its end.
    if (!write_placed() || !write_audio_before(StopSignal() ? static_cast<double>(decoded) / fps : INFINITY))
      return write_failed(failed);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "mp4_mux: out of memory after %lld video frames; stopped\n", static_cast<long long>(vframes));
    return keep_partial();
  }
  if (order.out_of_order())
    std::fprintf(stderr,
                 "mp4_mux: warning: %s: the stream reorders frames more deeply than its parameter sets say (%d); "
                 "some are shown late\n",
                 video_path.c_str(), stream.reorder_depth());
  if (!audio.error().empty()) return fail(audio_path, audio.error());
  if (audio.cut_at() >= 0 && !StopSignal()) warn_cut();
  if (vframes == 0) return fail(video_path, std::string("no whole ") + codec_name + " frame to write");
  const int64_t ms = mp4_get_duration_ms(h);
  rc = log.Call([&] { return mp4_close_file(h); });
  h = nullptr;
  if (rc) return write_failed("close");
  log.Flush();
  // Synced, given the old file's permissions and put in the output's place only when whole: a crash
  // then leaves the old file or the new one, and a failure both of them.
  fileout::options placing;
  placing.noun = "output";
  fileout::failure not_placed;
  const std::u8string target_u8 = target.u8string();
  if (!fileout::put_in_place(temp, std::string(target_u8.begin(), target_u8.end()), not_placed, placing)) {
    std::fprintf(stderr, "mp4_mux: %s\n", not_placed.words.c_str());
    return 1;
  }
  if ([[maybe_unused]] const int sig = StopSignal())
    std::fprintf(stderr, "mp4_mux: stopped by %s; the recording holds what had arrived\n",
#ifdef _WIN32
                 "Ctrl-C or a closed console"
#else
                 sig == SIGINT    ? "Ctrl-C (SIGINT)"
                 : sig == SIGTERM ? "SIGTERM"
                                  : "SIGHUP (its terminal closed)"
#endif
    );
  std::printf("wrote %s: %lld video frames, %lld audio frames, %lld ms\n", out_path.c_str(),
              static_cast<long long>(vframes), static_cast<long long>(aframes), static_cast<long long>(ms));
  return 0;
}

}  // namespace

MP4_TOOL_MAIN("mp4_mux", Run)
