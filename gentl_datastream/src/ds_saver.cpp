#include "gentl_datastream/ds_saver.h"

#include <QStandardPaths>

#include <fmt/format.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string_view>

#include "ds_clock.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/pf_info.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {
namespace {

// A time in ns since the epoch, written in UTC with strftime specifiers; "%S" (also inside "%T")
// carries the nine-digit fraction of the second. Without a specification: "%F %T".
struct utc_time {
  uint64_t ns;
};

}  // namespace
}  // namespace zentrova

template <>
struct fmt::formatter<zentrova::utc_time> {
  std::string spec;
  auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    spec.assign(ctx.begin(), it);
    check_spec();
    return it;
  }
  // A time is written with strftime conversions only: "08d" would be written as the letters.
  void check_spec() const {
    if (spec.empty()) return;
    static const std::string conversions = "aAbBcCdeFgGhHIjmMnprRStTuUVwWXyYzZ%";
    bool converts = false;
    for (size_t i = 0; i < spec.size(); ++i) {
      if (spec[i] != '%') continue;
      if (++i < spec.size() && (spec[i] == 'E' || spec[i] == 'O')) ++i;
      if (i >= spec.size()) throw fmt::format_error("time format ends in %: " + spec);
      if (spec[i] == 'D' || spec[i] == 'x')
        throw fmt::format_error(fmt::format("%{} puts a / into the name: {}", spec[i], spec));
      if (conversions.find(spec[i]) == std::string::npos)
        throw fmt::format_error(fmt::format("%{} is no time conversion: {}", spec[i], spec));
      converts = converts || spec[i] != '%';
    }
    if (!converts) throw fmt::format_error("a time format needs strftime conversions such as %Y or %H: " + spec);
  }
  auto format(const zentrova::utc_time& t, format_context& ctx) const {
    const std::string frac = fmt::format(".{:09d}", t.ns % 1'000'000'000);
    const std::string in = spec.empty() ? "%F %T" : spec;
    std::string expanded;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 1 < in.size()) {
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
    if (n == 0 && !expanded.empty()) throw fmt::format_error("time format too long: " + spec);
    return std::copy(out, out + n, ctx.out());
  }
};

namespace zentrova {
namespace {

struct conversion {
  uint32_t fmt;
  int type;      // OpenCV matrix type wrapping the frame
  double scale;  // to 8 bits; 0: already 8 bits
  int code;      // cvtColor code; -1: none
};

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

const conversion* find_conversion(uint32_t fmt) {
  for (const auto& c : k_conversions)
    if (c.fmt == fmt) return &c;
  return nullptr;
}

// OpenCV 4.6 has no names for these writer flags.
constexpr int k_imwrite_avif_quality = 512;
constexpr int k_imwrite_jpegxl_quality = 640;
constexpr int k_imwrite_gif_quality = 1026;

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
      return !__builtin_mul_overflow(n, factor, &value);
    }
  known = false;
  if (log) LOG_WARNING(app_logger(), "unknown unit: {}", unit);
  return true;
}

enum class setting_text {
  clean,
  doubtful,
  out_of_range
};

// The setting of `text`; `doubtful` when it is neither form or names an unknown unit (the setting
// then says what the saver does with it), with a warning in the log when `log`.
setting_text read_setting(const std::string& text, shot_setting& s, bool log) {
  static const std::regex triples("([YN])([0-9]+)([a-z]+)([YN])([0-9]+)([a-z]+)");
  static const std::regex range("([0-9]+),([0-9]+)");
  s = {};
  std::smatch m;
  bool ok = true, known = true;
  if (std::regex_match(text, m, triples)) {
    if (m[1] == "Y") ok = parse_setting(m[2], m[3], s.interval, s.interval_is_time, known, log);
    if (ok && m[4] == "Y") ok = parse_setting(m[5], m[6], s.limit, s.limit_is_time, known, log);
  } else if (std::regex_match(text, m, range)) {
    s.is_range = true;
    ok = parse_u64(m[1], s.first) && parse_u64(m[2], s.last);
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

// Names and writes one frame; nothing that goes wrong here may leave the frame held.
bool save_one(const std::string& dir, const std::string& pattern, const ds_buf* frame, uint64_t sequence,
              const std::vector<int>& params, std::string& path) {
  try {
    path = unused_path(dir + "/" + format_file_name(pattern, frame->host_ts, frame->ts, sequence));
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "file name of frame {}: {}", sequence, e.what());
    return false;
  }
  return save(path, frame, params);
}

}  // namespace

std::optional<shot_setting> to_setting(const std::string& text) {
  shot_setting s;
  if (read_setting(text, s, true) == setting_text::out_of_range) {
    LOG_ERROR(app_logger(), "shot setting out of range: {}", text);
    return std::nullopt;
  }
  return s;
}

std::optional<shot_setting> parse_shot_setting(const std::string& text) {
  shot_setting s;
  if (read_setting(text, s, false) != setting_text::clean) return std::nullopt;
  return s;
}

std::vector<int> image_write_params(int quality) {
  const int q = std::clamp(quality, 0, 100);
  return {cv::IMWRITE_JPEG_QUALITY, q,
          cv::IMWRITE_WEBP_QUALITY, q,
          k_imwrite_avif_quality,   q,
          k_imwrite_jpegxl_quality, q,
          k_imwrite_gif_quality,    std::clamp(quality / 12, 1, 8)};
}

bool ensureDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  try {
    const auto st = fs::status(path);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return fs::create_directories(path);
    // Files can only be written into a folder.
    return fs::is_directory(st);
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "{}", e.what());
    return false;
  }
}

std::string format_save_dir(const std::string& pattern, const std::string& pictures, uint64_t start_ns) {
  return fmt::format(fmt::runtime(pattern), fmt::arg("picturelocation", pictures),
                     fmt::arg("starttime", utc_time{start_ns}));
}

std::string format_file_name(const std::string& pattern, uint64_t received_ns, uint64_t device_ts, uint64_t sequence) {
  return fmt::format(fmt::runtime(pattern), fmt::arg("timestamp", utc_time{received_ns}),
                     fmt::arg("device_timestamp", device_ts), fmt::arg("sequence", sequence),
                     fmt::arg("seq", sequence));
}

namespace {

// The first placeholder name of `pattern` that is not `known` ("{}" for one without a name);
// nothing when all are known. Doubled braces are literal.
std::optional<std::string> unknown_placeholder(const std::string& pattern,
                                               std::initializer_list<std::string_view> known) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      ++i;
      continue;
    }
    const size_t end = pattern.find_first_of(":}", i + 1);
    if (end == std::string::npos) return std::nullopt;  // fmt says what is open
    const std::string name = pattern.substr(i + 1, end - i - 1);
    if (std::find(known.begin(), known.end(), name) == known.end()) return "{" + name + "}";
    i = end;
  }
  return std::nullopt;
}

}  // namespace

const char* const k_file_name_placeholders =
    "{sequence} or {seq} (the frame number; integer formats such as {sequence:06d}), {timestamp} (when "
    "the frame arrived; strftime formats such as {timestamp:%Y-%m-%d_%H-%M-%S}), {device_timestamp} (the "
    "producer's stamp, a number); {{ and }} for braces";
const char* const k_save_dir_placeholders =
    "{picturelocation} (the user's pictures folder) and {starttime} (when saving began; strftime formats "
    "such as {starttime:%Y-%m-%d}); {{ and }} for braces";

std::string file_name_pattern_fault(const std::string& pattern, bool need_writer) {
  if (auto name = unknown_placeholder(pattern, {"sequence", "seq", "timestamp", "device_timestamp"}))
    return "unknown placeholder " + *name;
  std::string name;
  try {
    name = format_file_name(pattern, now_ns(), 0, 0);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (name.empty() || name.back() == '/') return "it names no file";
  if (!need_writer) return {};
  const std::string ext = std::filesystem::path(name).extension().string();
  if (ext.empty()) return "no extension names the image format (.png, .jpg, .bmp, .tif, .mrd, ...)";
  if (ext != ".mrd" && !cv::haveImageWriter("x" + ext)) return "no image writer for " + ext + " files";
  return {};
}

std::string save_dir_pattern_fault(const std::string& pattern) {
  if (auto name = unknown_placeholder(pattern, {"picturelocation", "starttime"})) return "unknown placeholder " + *name;
  try {
    (void)format_save_dir(pattern, "pictures", now_ns());
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

std::string unused_path(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return path;
  const fs::path p(path);
  const fs::path stem = p.parent_path() / p.stem();
  const std::string ext = p.extension().string();
  for (uint64_t k = 1;; ++k) {
    std::string candidate = stem.string() + "_" + std::to_string(k) + ext;
    if (!fs::exists(candidate, ec) && !ec) return candidate;
  }
}

namespace {

// Writes the bytes to a new file; false (logged) when the file cannot be made or does not take
// them all (a full disk).
bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    LOG_ERROR(app_logger(), "can't open path: {}", path);
    return false;
  }
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    LOG_ERROR(app_logger(), "can't write path: {}", path);
    return false;
  }
  return true;
}

bool write_frame(const std::string& path, const ds_buf* buf, const std::vector<int>& params) {
  if (std::filesystem::path(path).extension() == ".mrd") return write_file(path, buf->base, buf->plsize);
  const conversion* c = find_conversion(buf->pixel_fmt);
  if (!c) {
    LOG_ERROR(app_logger(), "save: unkown image format {}?", pf_name_of(buf->pixel_fmt));
    return false;
  }
  const uint64_t row_bytes = static_cast<uint64_t>(buf->width) * CV_ELEM_SIZE(c->type);
  if (!buf->base || buf->width == 0 || buf->height == 0 || buf->stride < row_bytes ||
      static_cast<uint64_t>(buf->stride) * buf->height > buf->plsize) {
    LOG_ERROR(app_logger(), "save: frame {}x{} with line pitch {} does not fit its {} bytes", buf->width, buf->height,
              buf->stride, buf->plsize);
    return false;
  }
  try {
    cv::Mat frame(static_cast<int>(buf->height), static_cast<int>(buf->width), c->type, const_cast<uint8_t*>(buf->base),
                  buf->stride);
    cv::Mat image = frame;
    if (c->scale != 0) frame.convertTo(image, CV_MAKETYPE(CV_8U, frame.channels()), c->scale, 0);
    if (c->code >= 0) {
      cv::Mat bgr;
      cv::cvtColor(image, bgr, c->code);
      image = bgr;
    }
    // Encoded in memory and written here: some of the image library's writers (BMP) report a
    // file the disk did not take as written.
    std::vector<uint8_t> encoded;
    if (!cv::imencode(std::filesystem::path(path).extension().string(), image, encoded, params)) {
      LOG_ERROR(app_logger(), "save: can't encode {}", path);
      return false;
    }
    return write_file(path, encoded.data(), encoded.size());
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "save error: {}", fmt::format("{}: {}", path, e.what()));
    LOG_ERROR(app_logger(), "{}", cv::getBuildInformation());
    return false;
  }
}

}  // namespace

bool save(const std::string& path, const ds_buf* buf, const std::vector<int>& params) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec) || ec;
  const bool written = write_frame(path, buf, params);
  // A part of an image (a full disk) must not pass for a saved frame.
  if (!written && !existed) std::filesystem::remove(path, ec);
  return written;
}

ds_saver::ds_saver(QObject* parent) : async_executor(parent, "dsSaver") {}

ds_saver::~ds_saver() { stop(); }

QObject* ds_saver::capture() const { return m_capture; }

void ds_saver::setCapture(QObject* capture) {
  if (running()) {
    LOG_ERROR(app_logger(), "ds_saver: can't change capture when running");
    return;
  }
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
  if (m_capture) m_capture->wakeWaiters();
  return true;
}

std::vector<std::string> ds_saver::savedFiles() const {
  std::lock_guard lock(m_files_mutex);
  return m_saved_files;
}

void ds_saver::saved(const std::string& path) {
  std::lock_guard lock(m_files_mutex);
  m_saved_files.push_back(path);
}

void ds_saver::_run() {
  m_saved = 0;
  m_failed = 0;
  {
    std::lock_guard lock(m_files_mutex);
    m_saved_files.clear();
  }
  if (!m_capture) {
    LOG_ERROR(app_logger(), "cant save image without capture");
    return;
  }
  const uint64_t start = now_ns();
  const std::string pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toUtf8().toStdString();
  const std::string pattern = m_file_name.toUtf8().toStdString();
  std::string dir;
  // A pattern fmt rejects ends the run here, before anything is written.
  try {
    dir = format_save_dir(m_save_dir.toUtf8().toStdString(), pictures, start);
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "invalid save dir pattern {}: {}", m_save_dir.toStdString(), e.what());
    return;
  }
  // A name without a writer is not refused here: each frame then counts as not written.
  if (const std::string fault = file_name_pattern_fault(pattern, false); !fault.empty()) {
    LOG_ERROR(app_logger(), "invalid file name pattern {}: {}", pattern, fault);
    return;
  }
  if (!ensureDirectory(dir)) {
    LOG_ERROR(app_logger(), "directory {} not available", dir);
    return;
  }
  const auto setting = to_setting(m_shot_setting.toUtf8().toStdString());
  if (!setting) return;
  const auto params = image_write_params(m_quality);
  LOG_INFO(app_logger(), "begin save image to {} with quality: {}", dir, m_quality);
  const uint64_t count =
      setting->is_range ? save_range(*setting, dir, pattern, params) : save_realtime(*setting, dir, pattern, params);
  LOG_INFO(app_logger(), "end save image to {}, count: {}", dir, count);
  if (m_failed > 0) LOG_ERROR(app_logger(), "{} frames could not be saved to {}", m_failed.load(), dir);
  if (!setting->is_range && count == 0 && !m_cancel)
    LOG_WARNING(app_logger(), "no frame saved: the capture is not acquiring or has no frame ready");
}

uint64_t ds_saver::save_realtime(const shot_setting& s, const std::string& dir, const std::string& pattern,
                                 const std::vector<int>& params) {
  uint64_t e_ts = 0, e_seq = 0, count = 0, handled = 0;
  bool warn_skip = true;
  const auto started = std::chrono::steady_clock::now();
  const ds_capture::checker_t checker = [&](const ds_buf& b) {
    if (m_cancel) return -1;
    return b.seq >= e_seq && b.ts >= e_ts ? 1 : 0;
  };
  const ds_buf* frame = nullptr;
  while ((frame = m_capture->retain(frame, checker))) {
    if (std::string path; save_one(dir, pattern, frame, frame->seq, params, path)) {
      m_saved = ++count;
      saved(path);
    } else {
      ++m_failed;
    }
    if (handled++ == 0) {
      e_ts = frame->ts;
      e_seq = frame->seq;
    }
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
      k = (q - e_seq) / s.interval;
      e_seq += (k + 1) * s.interval;
    } else {
      k = (t - e_ts) / s.interval;
      e_ts += (k + 1) * s.interval;
      e_seq = q + 1;
    }
    if (warn_skip && k > 0) {
      LOG_WARNING(app_logger(), "skip {} frames by expected interval", k);
      warn_skip = false;
    }
  }
  return count;
}

uint64_t ds_saver::save_range(const shot_setting& s, const std::string& dir, const std::string& pattern,
                              const std::vector<int>& params) {
  uint64_t count = 0;
  for (uint64_t i = s.first; i <= s.last && !m_cancel; ++i) {
    const ds_buf* frame = m_capture->playback_retain(i);
    if (!frame) break;
    if (std::string path; save_one(dir, pattern, frame, i, params, path)) {
      m_saved = ++count;
      saved(path);
    } else {
      ++m_failed;
    }
    m_capture->playback_release(i);
    if (i == UINT64_MAX) break;
  }
  return count;
}

}  // namespace zentrova
