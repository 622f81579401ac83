/*
 * Saves frames of a capture as image files or raw dumps on a worker thread. A run expands the
 * folder and name patterns, checks them against the file system, and then either follows the live
 * stream or walks a range of kept frames. Each frame is encoded in memory and handed to
 * output_file as bytes. The fault functions return an empty string for good input and otherwise a
 * sentence for the user. Results and the reason for a failure sit behind one mutex, while the
 * settings are read by the run without a lock and can therefore not be changed during it.
 */
#include "gentl_datastream/ds_saver.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "ds_clock.h"
#include "text/text.hpp"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/pf_info.h"
#include "output_file.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {
namespace {

// A time in ns since the epoch, written in UTC with strftime specifiers; "%S" (also inside "%T")
// carries the nine-digit fraction of the second. Without a specification: "%F %T".
struct utc_time {
  // Wrapped in a type of its own, because fmt would write a bare integer as a number.
  uint64_t ns;
};

}  // namespace
}  // namespace zentrova

// Lets a time be used in fmt patterns. The text after the colon is kept and checked while parsing,
// so a bad format throws before anything is written. A specialisation has to stand outside
// zentrova, which is why that namespace is closed before it and opened again after it.
template <>
struct fmt::formatter<zentrova::utc_time> {
  std::string spec;
  // Everything up to the first closing brace is the time format, so the format itself cannot hold
  // one. fmt expects the returned iterator to stand on that brace.
  auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    spec.assign(ctx.begin(), it);
    check_spec();
    return it;
  }
  // A time is written with strftime conversions only: "08d" would be written as the letters. A
  // time never makes folders or control characters of a name.
  void check_spec() const {
    if (spec.empty()) return;
    // The letters accepted after a percent sign. D, x, n and t are missing here because the loop
    // refuses them earlier with a message of their own.
    static const std::string conversions = "aAbBcCdeFgGhHIjmMprRStTuUVwWXyYzZ%";
    bool converts = false;
    for (size_t i = 0; i < spec.size(); ++i) {
      if (spec[i] == '/')
        throw fmt::format_error("a / in a time format makes folders of the name, which are not made: " + spec);
      if (spec[i] != '%') continue;
      // E and O are modifiers, so in %Ey it is the y that gets checked.
      if (++i < spec.size() && (spec[i] == 'E' || spec[i] == 'O')) ++i;
      if (i >= spec.size()) throw fmt::format_error("time format ends in %: " + spec);
      if (spec[i] == 'D' || spec[i] == 'x')
        throw fmt::format_error(fmt::format("%{} puts a / into the name: {}", spec[i], spec));
      if (spec[i] == 'n' || spec[i] == 't')
        throw fmt::format_error(
            fmt::format("%{} puts a {} into the name: {}", spec[i], spec[i] == 'n' ? "newline" : "tab", spec));
      if (conversions.find(spec[i]) == std::string::npos)
        throw fmt::format_error(fmt::format("%{} is no time conversion: {}", spec[i], spec));
      // A doubled percent sign is only a literal: 100%% converts nothing and is refused below.
      converts = converts || spec[i] != '%';
    }
    if (!converts) throw fmt::format_error("a time format needs strftime conversions such as %Y or %H: " + spec);
  }
  auto format(const zentrova::utc_time& t, format_context& ctx) const {
    // strftime knows whole seconds only, so the fraction is put into the format as plain text.
    // With ns = 1500000000, %T becomes %H:%M:%S.500000000 and prints 00:00:01.500000000.
    const std::string frac = fmt::format(".{:09d}", t.ns % 1'000'000'000);
    const std::string in = spec.empty() ? "%F %T" : spec;
    std::string expanded;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 1 < in.size()) {
        // Taking the percent sign and its letter as a pair keeps %%S literal: the second percent
        // sign is used up before the S is seen.
        const char c = in[++i];
        if (c == 'S')
          expanded += "%S" + frac;
        else if (c == 'T')
          expanded += "%H:%M:%S" + frac;
        else
          expanded += {'%', c};
      } else {
        expanded += in[i];
      }
    }
    const std::time_t secs = static_cast<std::time_t>(t.ns / 1'000'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char out[512];
    const size_t n = expanded.empty() ? 0 : std::strftime(out, sizeof out, expanded.c_str(), &tm);
    // strftime returns 0 when the text does not fit in the buffer and leaves its contents
    // undefined, so zero from a non-empty format is treated as a failure.
    if (n == 0 && !expanded.empty()) throw fmt::format_error("time format too long: " + spec);
    return std::copy(out, out + n, ctx.out());
  }
};

namespace zentrova {
namespace {

// How a pixel format becomes an 8 bit grey or BGR image, the layouts handed to the image writers.
// Scaling comes first, then the colour code.
struct conversion {
  uint32_t fmt;
  int type;      // OpenCV matrix type wrapping the frame
  double scale;  // to 8 bits; 0: already 8 bits
  int code;      // cvtColor code; -1: none
};

// Each divisor is 2^(depth - 8), which keeps the top eight bits in range: a 14 bit value of 8192
// becomes 128.
constexpr double d4 = 1.0 / 4, d16 = 1.0 / 16, d64 = 1.0 / 64, d256 = 1.0 / 256;
// PFNC names the Bayer cell from its top-left pixel, OpenCV from the second row's: RG pairs with BG.
const conversion k_conversions[] = {
    {0x02180015, CV_8UC3, 0, -1},                      // BGR8
    {0x02180014, CV_8UC3, 0, cv::COLOR_RGB2BGR},       // RGB8
    {0x02200016, CV_8UC4, 0, cv::COLOR_RGBA2BGR},      // RGBa8
    {0x02200017, CV_8UC4, 0, cv::COLOR_BGRA2BGR},      // BGRa8
    {0x02100032, CV_8UC2, 0, cv::COLOR_YUV2BGR_YUYV},  // YUV422_8
    {0x01080001, CV_8UC1, 0, -1},                      // Mono8
    {0x01100003, CV_16UC1, d4, -1},                    // Mono10
    {0x01100005, CV_16UC1, d16, -1},                   // Mono12
    {0x01100025, CV_16UC1, d64, -1},                   // Mono14
    {0x01100007, CV_16UC1, d256, -1},                  // Mono16
    {0x01080009, CV_8UC1, 0, cv::COLOR_BayerBG2BGR},   // BayerRG8
    {0x01080008, CV_8UC1, 0, cv::COLOR_BayerGB2BGR},   // BayerGR8
    {0x0108000B, CV_8UC1, 0, cv::COLOR_BayerRG2BGR},   // BayerBG8
    {0x0108000A, CV_8UC1, 0, cv::COLOR_BayerGR2BGR},   // BayerGB8
    {0x0110000D, CV_16UC1, d4, cv::COLOR_BayerBG2BGR},
    {0x01100011, CV_16UC1, d16, cv::COLOR_BayerBG2BGR},
    {0x0110010A, CV_16UC1, d64, cv::COLOR_BayerBG2BGR},
    {0x0110002F, CV_16UC1, d256, cv::COLOR_BayerBG2BGR},
    {0x0110000C, CV_16UC1, d4, cv::COLOR_BayerGB2BGR},
    {0x01100010, CV_16UC1, d16, cv::COLOR_BayerGB2BGR},
    {0x01100109, CV_16UC1, d64, cv::COLOR_BayerGB2BGR},
    {0x0110002E, CV_16UC1, d256, cv::COLOR_BayerGB2BGR},
    {0x0110000F, CV_16UC1, d4, cv::COLOR_BayerRG2BGR},
    {0x01100013, CV_16UC1, d16, cv::COLOR_BayerRG2BGR},
    {0x0110010C, CV_16UC1, d64, cv::COLOR_BayerRG2BGR},
    {0x01100031, CV_16UC1, d256, cv::COLOR_BayerRG2BGR},
    {0x0110000E, CV_16UC1, d4, cv::COLOR_BayerGR2BGR},
    {0x01100012, CV_16UC1, d16, cv::COLOR_BayerGR2BGR},
    {0x0110010B, CV_16UC1, d64, cv::COLOR_BayerGR2BGR},
    {0x01100030, CV_16UC1, d256, cv::COLOR_BayerGR2BGR},
};
static_assert(std::size(k_conversions) == 30);

// Null means the format can only be saved raw.
const conversion* find_conversion(uint32_t fmt) {
  for (const auto& c : k_conversions)
    if (c.fmt == fmt) return &c;
  return nullptr;
}

// OpenCV 4.6 has no names for these writer flags.
constexpr int k_imwrite_avif_quality = 512;
constexpr int k_imwrite_jpegxl_quality = 640;
constexpr int k_imwrite_gif_quality = 1026;

// The whole text has to be digits. Signs, spaces, trailing letters, an empty text and values above
// 64 bits all give false; out may already be written when trailing text is the cause.
bool parse_u64(const std::string& text, uint64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// One (value, is-time) pair; false when the number or its product with the unit overflows. An
// unknown unit counts as frames and clears `known` (a warning when `log`).
bool parse_setting(const std::string& number, const std::string& unit, uint64_t& value, bool& is_time, bool& known,
                   bool log) {
  uint64_t n = 0;
  if (!parse_u64(number, n)) return false;
  static const std::pair<const char*, uint64_t> units[] = {{"ms", 1'000'000ull},
                                                           {"s", 1'000'000'000ull},
                                                           {"min", 60'000'000'000ull},
                                                           {"h", 3'600'000'000'000ull},
                                                           {"d", 86'400'000'000'000ull}};
  is_time = false;
  value = n;
  if (unit == "f") return true;
  for (const auto& [name, factor] : units)
    if (unit == name) {
      is_time = true;
      // The product is checked for overflow: 213503 days still fit in 64 bits of nanoseconds,
      // 213504 do not.
      return !__builtin_mul_overflow(n, factor, &value);
    }
  // is_time is still false and value holds the plain number, so the setting counts frames.
  known = false;
  if (log) LOG_WARNING(app_logger(), "unknown unit: {}", unit);
  return true;
}

// to_setting accepts the first two outcomes and parse_shot_setting only the first; out_of_range
// means a number could not be held and the setting must not be used.
enum class setting_text {
  clean,
  doubtful,
  out_of_range
};

// The setting of `text`; `doubtful` when it is neither form or names an unknown unit (the setting
// then says what the saver does with it), with a warning in the log when `log`.
setting_text read_setting(const std::string& text, shot_setting& s, bool log) {
  // The first triple is the interval and the second the limit, each switched on by Y. Y2sY10f asks
  // for a frame every 2000000000 ns and an end after 10 frames.
  static const std::regex triples("([YN])([0-9]+)([a-z]+)([YN])([0-9]+)([a-z]+)");
  static const std::regex range("([0-9]+),([0-9]+)");
  // Starts from the defaults, which a part switched off with N keeps.
  s = {};
  std::smatch m;
  bool ok = true, known = true;
  if (std::regex_match(text, m, triples)) {
    // The number behind an N is not parsed, so even one too large for 64 bits does no harm there.
    if (m[1] == "Y") ok = parse_setting(m[2], m[3], s.interval, s.interval_is_time, known, log);
    if (ok && m[4] == "Y") ok = parse_setting(m[5], m[6], s.limit, s.limit_is_time, known, log);
  } else if (std::regex_match(text, m, range)) {
    s.is_range = true;
    ok = parse_u64(m[1], s.first) && parse_u64(m[2], s.last);
    // 20,10 is read as 10,20 and still counts as clean.
    if (ok && s.last < s.first) {
      if (log) LOG_WARNING(app_logger(), "shot setting range need revert: {}", text);
      std::swap(s.first, s.last);
    }
  } else {
    if (log) LOG_WARNING(app_logger(), "invalid shot setting: {}", text);
    known = false;
  }
  if (!ok) return setting_text::out_of_range;
  return known ? setting_text::clean : setting_text::doubtful;
}

// Names and writes one frame; nothing that goes wrong here may leave the frame held. The name
// written, or nothing with the reason in words.
std::optional<std::string> save_one(const std::string& dir, const std::string& pattern, const ds_buf* frame,
                                    uint64_t sequence, const std::vector<int>& params, std::string& why) {
  std::string name;
  try {
    name = format_file_name(pattern, frame->host_ts, frame->ts, sequence);
  } catch (const std::exception& e) {
    why = fmt::format("file name of frame {}: {}", sequence, e.what());
    LOG_ERROR(app_logger(), "{}", why);
    return std::nullopt;
  }
  // Checked for each frame, since the name depends on the frame's own numbers and times.
  if (const std::string fault = name_fault(name); !fault.empty()) {
    why = fmt::format("frame {}: {}", sequence, fault);
    LOG_ERROR(app_logger(), "{}", why);
    return std::nullopt;
  }
  // save_shot may pick a numbered name when this one is taken, so the path returned can differ
  // from the one asked for.
  return save_shot(dir + "/" + name, frame, params, &why);
}

}  // namespace

// The lenient reading for a run: an unknown unit or unreadable text is logged and the setting used
// all the same. Only a number out of range gives nothing.
std::optional<shot_setting> to_setting(const std::string& text) {
  shot_setting s;
  if (read_setting(text, s, true) == setting_text::out_of_range) {
    LOG_ERROR(app_logger(), "shot setting out of range: {}", text);
    return std::nullopt;
  }
  return s;
}

// The strict, silent reading: anything doubtful is refused, and nothing is logged.
std::optional<shot_setting> parse_shot_setting(const std::string& text) {
  shot_setting s;
  if (read_setting(text, s, false) != setting_text::clean) return std::nullopt;
  return s;
}

// The flags of all formats are passed together, and an encoder picks out its own. GIF has a scale
// from 1 to 8: quality 100 gives 100 / 12 = 8, 50 gives 4, and 0 is raised to 1.
std::vector<int> image_write_params(int quality) {
  const int q = std::clamp(quality, 0, 100);
  return {cv::IMWRITE_JPEG_QUALITY, q,
          cv::IMWRITE_WEBP_QUALITY, q,
          k_imwrite_avif_quality,   q,
          k_imwrite_jpegxl_quality, q,
          k_imwrite_gif_quality,    std::clamp(quality / 12, 1, 8)};
}

namespace {

namespace fs = std::filesystem;

std::string errno_words(int e) { return std::strerror(e); }

// The nearest folder of `path` that exists (the path itself when it does), by its text.
std::string nearest_existing(const std::string& path) {
  // Climbs towards the root one folder at a time. With only /data present, /data/a/b gives /data;
  // a relative path of which nothing exists gives a single dot. A link to nothing counts as
  // existing, because the link itself is looked at.
  fs::path p(path);
  std::error_code ec;
  while (!p.empty() && !fs::exists(fs::symlink_status(p, ec))) {
    // The root is its own parent, so without this test the loop could go on forever.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p.empty() ? "." : p.string();
}

}  // namespace

// An existing path must be a folder that takes new files. A missing one is judged by its nearest
// existing ancestor, which must take new folders. Nothing is created here.
std::string folder_fault(const std::string& path) {
  if (path.empty()) return "no folder is named";
  if (const std::string what = output_file::occupant(path); !what.empty()) {
    struct stat st {};
    // Compared with the wording that output_file::occupant returns, here and in the functions
    // below; changing the text there means changing it in these places too.
    if (what == "a symbolic link to nothing") return path + " is a symbolic link to nothing";
    if (::stat(path.c_str(), &st) != 0) return path + ": " + errno_words(errno);
    if (!S_ISDIR(st.st_mode)) return path + " is " + what + ", not a folder";
    // Making an entry in a folder needs both the write and the search permission.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
      return "no new files can be made in " + path + ": " + errno_words(errno);
    return {};
  }
  // Made at the run's start: its nearest existing folder must take new folders.
  const std::string base = nearest_existing(path);
  // nearest_existing stops at a link to nothing, where stat would only report that there is no
  // such file.
  if (output_file::occupant(base) == "a symbolic link to nothing") return base + " is a symbolic link to nothing";
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return path + " cannot be made: " + errno_words(errno);
  if (!S_ISDIR(st.st_mode)) return path + " cannot be made: " + base + " is not a folder";
  if (::access(base.c_str(), W_OK | X_OK) != 0)
    return path + " cannot be made: no new folders can be made in " + base + ": " + errno_words(errno);
  return {};
}

// True when the folder is already there or has just been made. Exceptions from the file system are
// logged and become false, so the worker does not end on them.
bool ensureDirectory(const std::string& path) {
  try {
    // A link to nothing would have create_directories make its target, or fail after the grab.
    if (output_file::occupant(path) == "a symbolic link to nothing") {
      LOG_ERROR(app_logger(), "{} is a symbolic link to nothing", path);
      return false;
    }
    const auto st = fs::status(path);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return fs::create_directories(path);
    // Files can only be written into a folder.
    return fs::is_directory(st);
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "{}", e.what());
    return false;
  }
}

// The pattern is known only at run time, so mistakes in it show up as fmt exceptions, which
// callers have to catch.
std::string format_save_dir(const std::string& pattern, const std::string& pictures, uint64_t start_ns) {
  return fmt::format(fmt::runtime(pattern), fmt::arg("picturelocation", pictures),
                     fmt::arg("starttime", utc_time{start_ns}));
}

// seq and sequence give the same number. The device stamp is passed as a plain integer, so it
// takes integer formats and not strftime ones.
std::string format_file_name(const std::string& pattern, uint64_t received_ns, uint64_t device_ts, uint64_t sequence) {
  return fmt::format(fmt::runtime(pattern), fmt::arg("timestamp", utc_time{received_ns}),
                     fmt::arg("device_timestamp", device_ts), fmt::arg("sequence", sequence),
                     fmt::arg("seq", sequence));
}

namespace {

// spec is the text after the colon, without the colon, and empty when the field has none.
struct field {
  std::string name, spec;
};

// The replacement fields of `pattern` (doubled braces are literal), up to a brace left open,
// which fmt then names.
std::vector<field> fields_of(const std::string& pattern) {
  std::vector<field> out;
  // From a{seq:04d}_{{x}} comes one field, named seq with spec 04d: the doubled brace is stepped
  // over and x never starts a field.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      ++i;
      continue;
    }
    const size_t end = pattern.find_first_of(":}", i + 1);
    if (end == std::string::npos) break;
    field f{pattern.substr(i + 1, end - i - 1), {}};
    size_t close = end;
    if (pattern[end] == ':') {
      close = pattern.find('}', end + 1);
      // Without a closing brace the spec runs to the end of the pattern, which also ends the loop.
      if (close == std::string::npos) close = pattern.size();
      f.spec = pattern.substr(end + 1, close - end - 1);
    }
    out.push_back(std::move(f));
    i = close;
  }
  return out;
}

// The first placeholder name of `pattern` that is not `known` ("{}" for one without a name);
// nothing when all are known.
std::optional<std::string> unknown_placeholder(const std::string& pattern,
                                               std::initializer_list<std::string_view> known) {
  for (const field& f : fields_of(pattern))
    if (std::find(known.begin(), known.end(), f.name) == known.end()) return "{" + f.name + "}";
  return std::nullopt;
}

// Looks at real fields only, so a name between doubled braces does not count as used.
bool uses(const std::string& pattern, std::string_view name) {
  for (const field& f : fields_of(pattern))
    if (f.name == name) return true;
  return false;
}

// A number written as a character ("{sequence:c}") can be a control character, a / or nothing
// printable at all.
std::optional<std::string> character_field(const std::string& pattern) {
  // timestamp is exempt because a trailing c there belongs to the strftime conversion %c.
  for (const field& f : fields_of(pattern))
    if (f.name != "timestamp" && !f.spec.empty() && f.spec.back() == 'c') return "{" + f.name + ":" + f.spec + "}";
  return std::nullopt;
}

// Names a pattern gives: its widest numbers, and two times apart.
std::vector<std::string> sample_names(const std::string& pattern) {
  // The second sample has 20 digit numbers, the widest 64 bits can give, and a time about 1.2 s
  // later. shot_target_fault takes two equal samples as a name that stays the same from frame to
  // frame.
  const uint64_t now = now_ns();
  return {format_file_name(pattern, now, 0, 0),
          format_file_name(pattern, now + 1'234'567'891ull, UINT64_MAX, UINT64_MAX)};
}

// Whether the image library writes `ext` files here (some writers are built in but switched off,
// such as OpenEXR's): a grey and a colour pixel are encoded in memory. The library's words go to the log.
std::string writer_fault(const std::string& ext) {
  // OpenCV looks at the extension of a file name, so a letter is put in front to make one.
  if (!cv::haveImageWriter("x" + ext)) return "no image writer for " + ext + " files";
  std::string why;
  // One success is enough: a format that takes only grey or only colour still counts as writable,
  // and the reason given is that of the last attempt.
  for (int type : {CV_8UC1, CV_8UC3}) {
    try {
      std::vector<uint8_t> out;
      if (cv::imencode(ext, cv::Mat(1, 1, type, cv::Scalar::all(128)), out)) return {};
      why = "the image library writes no such file";
    } catch (const cv::Exception& e) {
      why = "the image library writes no 8-bit images in this format";
      LOG_WARNING(app_logger(), "{} writer: {}", ext, e.err.empty() ? std::string(e.what()) : e.err);
    }
  }
  return "no image writer for " + ext + " files: " + why;
}

}  // namespace

// Shown to users, so it has to match the arguments of format_file_name and the names known to
// file_name_pattern_fault.
const char* const k_file_name_placeholders =
    "{sequence} or {seq} (the frame number; integer formats such as {sequence:06d}), {timestamp} (when "
    "the frame arrived; strftime formats such as {timestamp:%Y-%m-%d_%H-%M-%S}), {device_timestamp} (the "
    "producer's stamp, a number); {{ and }} for braces";
// Has to match the arguments of format_save_dir and the names known to save_dir_pattern_fault.
const char* const k_save_dir_placeholders =
    "{picturelocation} (the user's pictures folder) and {starttime} (when saving began; strftime formats "
    "such as {starttime:%Y-%m-%d}); {{ and }} for braces";

// Works on bytes, not characters, so a name in a multi-byte encoding reaches the limit sooner. The
// limit applies to each part between slashes and not to the whole name. An empty result means no
// fault.
std::string name_fault(const std::string& name, size_t longest) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F)
      return fmt::format("the name would hold a control character (byte 0x{:02X} at offset {})", c, i);
  }
  if (name.empty() || name.back() == '/') return "it names no file";
  if (name.front() == '/') return "the name begins with a /: it names a place outside the save folder";
  size_t start = 0;
  while (start < name.size()) {
    // The last part has no slash after it; find then returns npos, which min turns into the end of
    // the name. In a//b the second round finds an empty part.
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    if (part.empty()) return "the name holds an empty folder part (//)";
    if (part.size() > longest)
      return fmt::format("the name {} is {} bytes long, longer than a file name may be ({} bytes)", part, part.size(),
                         longest);
    start = end + 1;
  }
  return {};
}

// Placeholder names come first, so the user reads which one is wrong. After that fmt itself judges
// the pattern by formatting two samples, and the sample names go through name_fault.
std::string file_name_pattern_fault(const std::string& pattern, bool need_writer) {
  if (auto name = unknown_placeholder(pattern, {"sequence", "seq", "timestamp", "device_timestamp"}))
    return "unknown placeholder " + *name;
  if (auto f = character_field(pattern))
    return *f + " writes the number as a character, which may be a control character or a /";
  std::vector<std::string> names;
  try {
    names = sample_names(pattern);
  } catch (const std::exception& e) {
    return e.what();
  }
  for (const std::string& name : names)
    if (std::string fault = name_fault(name); !fault.empty()) return fault;
  if (!need_writer) return {};
  // In any case, whatever the locale: the image library lower-cases with the C library.
  const std::string ext = txt::ascii_lower(fs::path(names.front()).extension().string());
  if (ext.empty()) return "no extension names the image format (.png, .jpg, .bmp, .tif, .mrd, ...)";
  // .mrd files are raw dumps and need no image writer.
  if (ext != ".mrd") return writer_fault(ext);
  return {};
}

std::string save_dir_pattern_fault(const std::string& pattern) {
  if (auto name = unknown_placeholder(pattern, {"picturelocation", "starttime"})) return "unknown placeholder " + *name;
  std::string dir;
  try {
    // The word pictures goes in for {picturelocation}, so a pattern can be checked even where HOME
    // is not set.
    dir = format_save_dir(pattern, "pictures", now_ns());
  } catch (const std::exception& e) {
    return e.what();
  }
  for (size_t i = 0; i < dir.size(); ++i) {
    const auto c = static_cast<unsigned char>(dir[i]);
    if (c < 0x20 || c == 0x7F)
      return fmt::format("the folder would hold a control character (byte 0x{:02X} at offset {})", c, i);
  }
  return {};
}

// Lets a run look up the pictures folder only when the pattern needs it, so a missing HOME does
// not stop the other patterns.
bool uses_pictures_folder(const std::string& save_dir_pattern) { return uses(save_dir_pattern, "picturelocation"); }

// Returns the folder in the bytes HOME itself uses, or nothing with the reason in why.
std::optional<std::string> pictures_folder(std::string& why) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    why = "HOME is not set, so there is no pictures folder for {picturelocation}";
    return std::nullopt;
  }
  // Trailing slashes are cut so the joined path has no double slash; a HOME of / alone is kept.
  std::string raw = home;
  while (raw.size() > 1 && raw.back() == '/') raw.pop_back();
  // Qt reads HOME as UTF-8 (a byte that is none becomes U+FFFD): the part of its answer that
  // is HOME goes back to HOME's own bytes.
  const QString qt = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString qt_home = QDir::cleanPath(QFile::decodeName(home));
  // The character after the prefix must be a slash, or /home/ab/Pictures would be taken to lie in
  // /home/a.
  if (qt.startsWith(qt_home) && (qt.size() == qt_home.size() || qt.at(qt_home.size()) == '/'))
    return raw + qt.mid(qt_home.size()).toUtf8().toStdString();
  if (qt.isEmpty()) return raw + "/Pictures";
  return qt.toUtf8().toStdString();
}

// Judges folder and file name together, with the folder pattern already expanded. folder_fault
// goes first, so the later steps can rely on a usable folder or ancestor.
std::string shot_target_fault(const std::string& dir, const std::string& pattern) {
  if (std::string fault = folder_fault(dir); !fault.empty()) return fault;
  std::vector<std::string> names;
  try {
    names = sample_names(pattern);
  } catch (const std::exception& e) {
    return e.what();
  }
  std::error_code ec;
  const bool dir_exists = fs::is_directory(dir, ec);
  // The longest name depends on the file system, so a folder not made yet is judged by the
  // ancestor it will be made in.
  const size_t longest = output_file::longest_name(dir_exists ? dir : nearest_existing(dir));
  for (const std::string& name : names) {
    if (std::string fault = name_fault(name, longest); !fault.empty()) return fault;
    // Only the save folder is made: the folders of a name must be there.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      // For the name a/b/x.png this looks at a and then a/b. In a save folder that does not exist
      // yet, a name with folders always fails.
      const std::string sub = dir + "/" + name.substr(0, slash);
      if (!dir_exists || !fs::exists(fs::symlink_status(sub, ec)))
        return "the folder " + name.substr(0, slash) + " of the file name does not exist in " + dir +
               " (only the save folder is made)";
      if (!fs::is_directory(sub, ec)) return sub + " is " + output_file::occupant(sub) + ", not a folder";
    }
  }
  // One name for every frame: what lies there now decides.
  if (names.front() == names.back() && dir_exists) {
    // A fixed name that is already taken leads to numbered names, so the next of them must fit as
    // well.
    const std::string target = dir + "/" + names.front();
    const std::string what = output_file::occupant(target);
    // rfind with position 0 tests only the start, so links of either kind are caught.
    if (what.rfind("a symbolic link", 0) == 0)
      return what + " has the name " + target + ", and a shot is never written through a link";
    if (!what.empty()) {
      const std::string next = output_file::numbered(names.front(), 1);
      // Cuts off the folders, because the length limit is for the last part alone.
      const std::string next_base = next.substr(next.rfind('/') == std::string::npos ? 0 : next.rfind('/') + 1);
      if (next_base.size() > longest)
        return target + " exists, and the next free name " + next_base + " would be longer than the folder takes (" +
               std::to_string(longest) + " bytes)";
    }
  }
  return {};
}

namespace {

// The frame as the bytes of its file: the raw dump for ".mrd", else the image encoded in memory
// (some of the image library's own writers, BMP's, report a file the disk did not take as
// written). False (logged, `why` in words) when the frame cannot be written so.
bool encode_frame(const std::string& path, const ds_buf* buf, const std::vector<int>& params,
                  std::vector<uint8_t>& encoded, std::string& why) {
  const std::string ext = txt::ascii_lower(fs::path(path).extension().string());
  if (ext == ".mrd") {
    // The raw dump takes the payload as it is, without looking at format or size, so it works for
    // pixel formats that have no conversion too.
    encoded.assign(buf->base, buf->base + buf->plsize);
    return true;
  }
  const conversion* c = find_conversion(buf->pixel_fmt);
  if (!c) {
    LOG_ERROR(app_logger(), "save: unkown image format {}?", pf_name_of(buf->pixel_fmt));
    why = std::string("frames in ") + pf_name_of(buf->pixel_fmt) + " cannot be written as images (.mrd takes them raw)";
    return false;
  }
  // Multiplied in 64 bits, so a large width cannot wrap around and pass the check below.
  const uint64_t row_bytes = static_cast<uint64_t>(buf->width) * CV_ELEM_SIZE(c->type);
  // A frame the camera ended early: only the lines it delivered are the picture.
  const uint32_t height = buf->incomplete ? std::min(buf->lines, buf->height) : buf->height;
  // The matrix below trusts these numbers and would read past the buffer if they were wrong.
  // 1920x1080 in Mono16 needs a pitch of at least 3840 bytes, and 4147200 bytes in all with
  // exactly that pitch. An incomplete frame with no lines at all is refused as well.
  if (!buf->base || buf->width == 0 || height == 0 || buf->stride < row_bytes ||
      static_cast<uint64_t>(buf->stride) * height > buf->plsize) {
    why = fmt::format("frame {}x{} with line pitch {} does not fit its {} bytes", buf->width, height, buf->stride,
                      buf->plsize);
    LOG_ERROR(app_logger(), "save: {}", why);
    return false;
  }
  try {
    cv::Mat frame(static_cast<int>(height), static_cast<int>(buf->width), c->type, const_cast<uint8_t*>(buf->base),
                  buf->stride);
    cv::Mat image = frame;
    // The depth changes from 16 to 8 bits, so OpenCV allocates a new matrix here and does not
    // write into the camera's memory.
    if (c->scale != 0) frame.convertTo(image, CV_MAKETYPE(CV_8U, frame.channels()), c->scale, 0);
    if (c->code >= 0) {
      // The result goes into a matrix of its own, because image may still be the camera's memory.
      cv::Mat bgr;
      cv::cvtColor(image, bgr, c->code);
      image = bgr;
    }
    if (!cv::imencode(ext, image, encoded, params)) {
      why = "the image library cannot encode " + path;
      LOG_ERROR(app_logger(), "save: can't encode {}", path);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    why = fmt::format("{}: {}", path, e.what());
    LOG_ERROR(app_logger(), "save error: {}", why);
    LOG_ERROR(app_logger(), "{}", cv::getBuildInformation());
    return false;
  }
}

// The frame is encoded completely before the file is touched, so one that cannot be encoded leaves
// no file behind. Returns the path really written; on failure the reason goes to why when the
// caller passed one.
std::optional<std::string> write_shot(const std::string& path, const ds_buf* buf, const std::vector<int>& params,
                                      bool numbered_ok, std::string* why) {
  std::string words;
  std::vector<uint8_t> bytes;
  std::optional<std::string> written;
  if (encode_frame(path, buf, params, bytes, words)) {
    written = output_file::write_new(path, bytes.data(), bytes.size(), numbered_ok, words);
    if (!written) LOG_ERROR(app_logger(), "can't write {}: {}", path, words);
  }
  if (!written && why) *why = words;
  return written;
}

}  // namespace

// Does not allow a numbered name, and the reason for a failure reaches only the log.
bool save(const std::string& path, const ds_buf* buf, const std::vector<int>& params) {
  return write_shot(path, buf, params, false, nullptr).has_value();
}

std::optional<std::string> save_shot(const std::string& path, const ds_buf* buf, const std::vector<int>& params,
                                     std::string* why) {
  return write_shot(path, buf, params, true, why);
}

ds_saver::ds_saver(QObject* parent) : async_executor(parent, "dsSaver") {
  // The private signal is emitted by the worker; the connection passes it on in the thread this
  // object lives in.
  connect(this, &ds_saver::privateSavedCountChanged, this, &ds_saver::savedCountChanged);
}

// The run uses members of this class, so it must have ended before they are destroyed.
ds_saver::~ds_saver() { stop(); }

QObject* ds_saver::capture() const { return m_capture; }

// The worker reads m_capture and the other settings without a lock, so this setter and those below
// refuse while a run is going.
void ds_saver::setCapture(QObject* capture) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change capture when running");
    return;
  }
  // An object of another class gives null here, which clears the capture.
  auto* c = qobject_cast<ds_capture*>(capture);
  if (c == m_capture) return;
  m_capture = c;
  emit captureChanged();
}

void ds_saver::setSaveDir(const QString& dir) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change save dir when running");
    return;
  }
  if (dir == m_save_dir) return;
  m_save_dir = dir;
  emit saveDirChanged();
}

void ds_saver::setFileName(const QString& name) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change file name when running");
    return;
  }
  if (name == m_file_name) return;
  m_file_name = name;
  emit fileNameChanged();
}

void ds_saver::setShotSetting(const QString& setting) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change shot setting when running");
    return;
  }
  if (setting == m_shot_setting) return;
  m_shot_setting = setting;
  emit shotSettingChanged();
}

void ds_saver::setQuality(int quality) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change quality when running");
    return;
  }
  if (quality == m_quality) return;
  m_quality = quality;
  emit qualityChanged();
}

bool ds_saver::_cancel() {
  // The worker may be asleep inside the capture; once woken, the checker of save_realtime sees the
  // cancel flag and answers -1.
  if (m_capture) m_capture->wakeWaiters();
  return true;
}

std::vector<std::string> ds_saver::savedFiles() const {
  std::lock_guard lock(m_files_mutex);
  // Returns a copy, so the caller can go through it while the run adds more files.
  return m_saved_files;
}

void ds_saver::saved(const std::string& path, const ds_buf& frame) {
  emit privateSavedCountChanged();
  std::lock_guard lock(m_files_mutex);
  m_saved_files.push_back(path);
  // A frame the camera ended early still became a picture; its line count widens the range between
  // fewest and most, and the full height is kept for comparison.
  if (frame.incomplete) {
    ++m_cut.count;
    m_cut.fewest = std::min(m_cut.fewest, frame.lines);
    m_cut.most = std::max(m_cut.most, frame.lines);
    m_cut.height = frame.height;
  }
}

ds_saver::cut_pictures ds_saver::cutPictures() const {
  std::lock_guard lock(m_files_mutex);
  return m_cut;
}

void ds_saver::shot_failed(const std::string& why) {
  ++m_failed;
  std::lock_guard lock(m_files_mutex);
  // Only the first reason is kept, since later ones often repeat it. m_failed counts them all, and
  // the run goes on.
  if (m_failure.empty()) m_failure = why;
}

std::string ds_saver::failure() const {
  std::lock_guard lock(m_files_mutex);
  return m_failure;
}

// A run that cannot save anything ends before its first frame, with the reason in words.
void ds_saver::refuse(const std::string& why) {
  LOG_ERROR(app_logger(), "{}", why);
  std::lock_guard lock(m_files_mutex);
  m_failure = why;
}

// Each check that fails ends the run through refuse, before the first frame is asked for. The
// order matters: patterns are checked before the folder, and the folder is made before the file
// name is checked inside it.
void ds_saver::_run() {
  // Reset at the start, so the figures always belong to the latest run and stay readable after it
  // ends.
  m_saved = 0;
  m_failed = 0;
  emit privateSavedCountChanged();
  {
    std::lock_guard lock(m_files_mutex);
    m_saved_files.clear();
    m_failure.clear();
    m_cut = {};
  }
  if (!m_capture) {
    LOG_ERROR(app_logger(), "cant save image without capture");
    refuse("no capture to save from");
    return;
  }
  // Taken once, so all files of a run go to the same folder even when {starttime} would have
  // changed meanwhile.
  const uint64_t start = now_ns();
  const std::string dir_pattern = m_save_dir.toUtf8().toStdString();
  const std::string pattern = m_file_name.toUtf8().toStdString();
  std::string pictures;
  if (uses_pictures_folder(dir_pattern)) {
    std::string why;
    const auto found = pictures_folder(why);
    if (!found) return refuse("save folder " + dir_pattern + ": " + why);
    pictures = *found;
  }
  std::string dir;
  // A pattern fmt rejects ends the run here, before anything is written.
  try {
    dir = format_save_dir(dir_pattern, pictures, start);
  } catch (const std::exception& e) {
    return refuse(fmt::format("invalid save dir pattern {}: {}", dir_pattern, e.what()));
  }
  if (const std::string fault = save_dir_pattern_fault(dir_pattern); !fault.empty())
    return refuse(fmt::format("invalid save dir pattern {}: {}", dir_pattern, fault));
  // A name without a writer is not refused here: each frame then counts as not written.
  if (const std::string fault = file_name_pattern_fault(pattern, false); !fault.empty())
    return refuse(fmt::format("invalid file name pattern {}: {}", pattern, fault));
  // Asked before the folder is made, because it can say in words what is wrong, where
  // ensureDirectory only answers true or false.
  if (const std::string fault = folder_fault(dir); !fault.empty()) {
    LOG_ERROR(app_logger(), "directory {} not available", dir);
    return refuse(fault);
  }
  if (!ensureDirectory(dir)) {
    LOG_ERROR(app_logger(), "directory {} not available", dir);
    return refuse("the folder " + dir + " cannot be made");
  }
  // The folder exists by now, so folders inside the name and a file already lying there can be
  // checked for real.
  if (const std::string fault = shot_target_fault(dir, pattern); !fault.empty())
    return refuse(fmt::format("file name {} in {}: {}", pattern, dir, fault));
  // Text that cannot be read does not stop the run, since to_setting falls back to the defaults;
  // only a number out of range does.
  const auto setting = to_setting(m_shot_setting.toUtf8().toStdString());
  if (!setting) return refuse("the shot setting " + m_shot_setting.toStdString() + " holds a number out of range");
  const auto params = image_write_params(m_quality);
  LOG_INFO(app_logger(), "begin save image to {} with quality: {}", dir, m_quality);
  const uint64_t count =
      setting->is_range ? save_range(*setting, dir, pattern, params) : save_realtime(*setting, dir, pattern, params);
  LOG_INFO(app_logger(), "end save image to {}, count: {}", dir, count);
  if (m_failed > 0) LOG_ERROR(app_logger(), "{} frames could not be saved to {}", m_failed.load(), dir);
  // An empty run that nobody cancelled needs a reason, but one recorded by a failed frame says
  // more and is kept.
  if (count == 0 && !m_cancel) {
    const char* none = setting->is_range ? "no kept frame in the range to save"
                                         : "no frame came: the capture is not acquiring or has no frame ready";
    LOG_WARNING(app_logger(), "no frame saved: {}", none);
    std::lock_guard lock(m_files_mutex);
    if (m_failure.empty()) m_failure = none;
  }
}

uint64_t ds_saver::save_realtime(const shot_setting& s, const std::string& dir, const std::string& pattern,
                                 const std::vector<int>& params) {
  // e_ts and e_seq are the lowest device stamp and frame number still accepted. count holds the
  // files written, while handled also counts frames that failed.
  uint64_t e_ts = 0, e_seq = 0, count = 0, handled = 0;
  bool warn_skip = true;
  const auto started = std::chrono::steady_clock::now();
  // Answers -1 once cancelled, 1 for a frame that has reached both thresholds and 0 for any other.
  const ds_capture::checker_t checker = [&](const ds_buf& b) {
    if (m_cancel) return -1;
    return b.seq >= e_seq && b.ts >= e_ts ? 1 : 0;
  };
  // With holdFrames, every frame or one in so many frames: the frames still to be saved are
  // kept from the producer, so a saver slower than the camera slows the stream instead of
  // missing frames. A time interval takes whichever frame comes first at its time.
  const bool hold = m_hold_frames && !s.interval_is_time;
  // The capture is given the address of this variable and the loop below keeps raising the value,
  // hence the atomic. letGo must be called before the variable goes out of scope.
  std::atomic<uint64_t> hold_from{0};
  if (hold) m_capture->hold(this, &hold_from);
  const ds_buf* frame = nullptr;
  // The previous frame is passed back into retain, so only the path that breaks out releases one
  // itself. Null ends the loop.
  while ((frame = m_capture->retain(frame, checker))) {
    std::string why;
    if (const auto path = save_one(dir, pattern, frame, frame->seq, params, why)) {
      m_saved = ++count;
      saved(*path, *frame);
    } else {
      shot_failed(why);
    }
    // The first frame fixes the grid from which the later intervals are counted.
    if (handled++ == 0) {
      e_ts = frame->ts;
      e_seq = frame->seq;
    }
    // The limit is looked at only after a frame was handled, so at least one frame is tried. A
    // time limit runs on the host's steady clock, whereas the interval follows the device stamps.
    const bool reached = s.limit != 0 && (s.limit_is_time ? std::chrono::steady_clock::now() - started >=
                                                                std::chrono::nanoseconds(s.limit)
                                                          : handled >= s.limit);
    if (reached) {
      m_capture->release(frame);
      break;
    }
    const uint64_t t = frame->ts, q = frame->seq;
    uint64_t k = 0;
    if (s.interval == 0) {
      e_ts = t + 1;
      e_seq = q + 1;
    } else if (!s.interval_is_time) {
      e_ts = t + 1;
      // With an interval of 10 and frame 110 expected, frame 123 gives k = 1 and the next expected
      // frame is 130; 120 was missed. The checker ensures q >= e_seq, so the subtraction cannot
      // wrap.
      k = (q - e_seq) / s.interval;
      e_seq += (k + 1) * s.interval;
    } else {
      // The same on device time: with 5 s expected and an interval of 1 s, a frame at 7.2 s gives
      // k = 2 and then 8 s. Counting from the grid and not from the frame keeps delays from adding
      // up.
      k = (t - e_ts) / s.interval;
      e_ts += (k + 1) * s.interval;
      e_seq = q + 1;
    }
    // Frames below this number are no longer needed, so the capture need not hold them.
    hold_from = e_seq;
    // Logged once per run, or a saver that is always late would fill the log.
    if (warn_skip && k > 0) {
      LOG_WARNING(app_logger(), "skip {} frames by expected interval", k);
      warn_skip = false;
    }
  }
  if (hold) m_capture->letGo(this);
  return count;
}

uint64_t ds_saver::save_range(const shot_setting& s, const std::string& dir, const std::string& pattern,
                              const std::vector<int>& params) {
  uint64_t count = 0;
  // Both ends belong to the range, and the run ends at the first frame the capture does not have.
  for (uint64_t i = s.first; i <= s.last && !m_cancel; ++i) {
    const ds_buf* frame = m_capture->playback_retain(i);
    if (!frame) break;
    std::string why;
    // The file is named after the position asked for, not after the number stored in the frame.
    if (const auto path = save_one(dir, pattern, frame, i, params, why)) {
      m_saved = ++count;
      saved(*path, *frame);
    } else {
      shot_failed(why);
    }
    // Given back after success and failure alike, before the next one is taken.
    m_capture->playback_release(i);
    // Without this, a range ending at the largest 64 bit number would wrap to 0 and never end.
    if (i == UINT64_MAX) break;
  }
  return count;
}

}  // namespace zentrova
