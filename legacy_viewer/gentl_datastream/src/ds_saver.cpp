#include "ds_saver.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "ds_buf.h"
#include "fileout/fileout.hpp"
#include "ds_capture.h"
#include "legacy_log/viewer_logger.h"
#include "output_file.h"
#include "legacy_log/zt_check.h"
#include "pixel_format.h"

namespace zentrova {

namespace {

// One row of the conversion table: 8-bit matrix type, right shift of the
// 16-bit samples (0: 8-bit samples wrapped in place), colour code (-1: none).
struct conv_row {
  const char* name;
  int type;
  int shift;
  int code;
};

constexpr int kNone = -1;

// Looked up in this order.  The Bayer codes pair the PFNC pattern BG with
// OpenCV's RG, GB with GR, RG with BG and GR with GB.
const conv_row kRows[] = {
    {"BGR8", CV_8UC3, 0, kNone},
    {"RGB8", CV_8UC3, 0, cv::COLOR_RGB2BGR},
    {"RGBa8", CV_8UC4, 0, cv::COLOR_RGBA2BGR},
    {"BGRa8", CV_8UC4, 0, cv::COLOR_BGRA2BGR},
    {"YUV422_8", CV_8UC2, 0, cv::COLOR_YUV2BGR_YUY2},
    {"Mono8", CV_8UC1, 0, kNone},
    {"Mono10", CV_8UC1, 2, kNone},
    {"Mono12", CV_8UC1, 4, kNone},
    {"Mono14", CV_8UC1, 6, kNone},
    {"Mono16", CV_8UC1, 8, kNone},
    {"BayerBG8", CV_8UC1, 0, cv::COLOR_BayerRG2BGR},
    {"BayerBG10", CV_8UC1, 2, cv::COLOR_BayerRG2BGR},
    {"BayerBG12", CV_8UC1, 4, cv::COLOR_BayerRG2BGR},
    {"BayerBG14", CV_8UC1, 6, cv::COLOR_BayerRG2BGR},
    {"BayerBG16", CV_8UC1, 8, cv::COLOR_BayerRG2BGR},
    {"BayerGB8", CV_8UC1, 0, cv::COLOR_BayerGR2BGR},
    {"BayerGB10", CV_8UC1, 2, cv::COLOR_BayerGR2BGR},
    {"BayerGB12", CV_8UC1, 4, cv::COLOR_BayerGR2BGR},
    {"BayerGB14", CV_8UC1, 6, cv::COLOR_BayerGR2BGR},
    {"BayerGB16", CV_8UC1, 8, cv::COLOR_BayerGR2BGR},
    {"BayerRG8", CV_8UC1, 0, cv::COLOR_BayerBG2BGR},
    {"BayerRG10", CV_8UC1, 2, cv::COLOR_BayerBG2BGR},
    {"BayerRG12", CV_8UC1, 4, cv::COLOR_BayerBG2BGR},
    {"BayerRG14", CV_8UC1, 6, cv::COLOR_BayerBG2BGR},
    {"BayerRG16", CV_8UC1, 8, cv::COLOR_BayerBG2BGR},
    {"BayerGR8", CV_8UC1, 0, cv::COLOR_BayerGB2BGR},
    {"BayerGR10", CV_8UC1, 2, cv::COLOR_BayerGB2BGR},
    {"BayerGR12", CV_8UC1, 4, cv::COLOR_BayerGB2BGR},
    {"BayerGR14", CV_8UC1, 6, cv::COLOR_BayerGB2BGR},
    {"BayerGR16", CV_8UC1, 8, cv::COLOR_BayerGB2BGR},
};

const conv_row* row_of(const std::string& format) {
  const std::string name = pixel_format_name(format);
  for (const conv_row& r : kRows)
    if (name == r.name) return &r;
  return nullptr;
}

// Every 16-bit little-endian sample shifted right into one byte.
void conv16(cv::Mat& mat, const uint8_t* data, uint64_t len, int rows, int cols, int shift) {
  mat.create(rows, cols, CV_8UC1);
  ZT_REQUIRE(static_cast<uint64_t>(mat.total()) == len / 2);
  ZT_REQUIRE(mat.isContinuous());
  ZT_REQUIRE(mat.dataend == mat.data + mat.total());
  ZT_REQUIRE(mat.elemSize1() == 1);
  uint8_t* out = mat.data;
  for (size_t i = 0, n = mat.total(); i < n; ++i)
    out[i] = static_cast<uint8_t>((data[2 * i] | (data[2 * i + 1] << 8)) >> shift);
}

}  // namespace

ds_saver::ds_saver(ds_capture* capture)
    : async_executor(capture),
      m_url(QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))) {
  ZT_REQUIRE(parent());
  // The worker sets `failure`: bindings hear of it on this object's thread only.
  connect(this, &ds_saver::privateFailureChanged, this, &ds_saver::failureChanged);
}

ds_saver::~ds_saver() { stop(); }

ds_capture* ds_saver::capture() const { return static_cast<ds_capture*>(parent()); }

void ds_saver::setUrl(const QUrl& url) {
  if (running() || url == m_url) return;
  m_url = url;
  emit urlChanged();
}

void ds_saver::setTotalCount(quint64 n) {
  if (running() || n == m_totalCount) return;
  m_totalCount = n;
  emit totalCountChanged();
}

void ds_saver::setDropCount(quint64 n) {
  if (running() || n == m_dropCount) return;
  m_dropCount = n;
  emit dropCountChanged();
}

bool ds_saver::_cancel() {
  capture()->wakeWaiters();
  return true;
}

QString ds_saver::failure() const {
  std::lock_guard lock(m_failureMutex);
  return m_failure;
}

void ds_saver::setFailure(const QString& text) { setWords(m_failure, text); }

void ds_saver::setIncomplete(const QString& text) { setWords(m_incomplete, text); }

// One of the texts for the window, written by the worker, read by the GUI thread.
void ds_saver::setWords(QString& field, const QString& text) {
  {
    std::lock_guard lock(m_failureMutex);
    if (field == text) return;
    field = text;
  }
  emit privateFailureChanged();
}

std::string ds_saver::prepareFolder() {
  if (!m_url.isLocalFile()) {
    // Written as a relative path, the URL's text would make folders where the program runs.
    LOG_ERROR(vlog(), "save: \"{}\" is not a local folder", m_url.toString().toStdString());
    setFailure(QStringLiteral("cannot save into \"%1\": not a folder on this computer").arg(m_url.toString()));
    return {};
  }
  const QString shown = m_url.toLocalFile();
  const std::string folder = QFile::encodeName(shown).toStdString();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      LOG_ERROR(vlog(), "save: cannot create the folder \"{}\": {}", folder, ec.message());
      setFailure(
          QStringLiteral("cannot create the folder \"%1\": %2").arg(shown, QString::fromStdString(ec.message())));
      return {};
    }
    LOG_INFO(vlog(), "save: created the folder \"{}\"", folder);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const std::string reason = fileout::cause(errno);
    LOG_ERROR(vlog(), "save: cannot write into the folder \"{}\": {}", folder, reason);
    setFailure(QStringLiteral("cannot write into the folder \"%1\": %2").arg(shown, QString::fromStdString(reason)));
    return {};
  }
  return folder;
}

bool ds_saver::save(const std::string& path, const ds_buf& frame, bool* warned16, std::string* why,
                    std::string* written) {
  auto failed = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const conv_row* row = row_of(frame.format);
  if (!row) {
    LOG_ERROR(vlog(), "save: unkown image format {}?", frame.format);
    return failed("frames of format " + frame.format + " cannot be saved");
  }
  // A frame the camera ended early: only the lines it delivered are the picture.
  const uint32_t height = frame.incomplete ? std::min(frame.lines, frame.height) : frame.height;
  const int rows = static_cast<int>(height);
  const int cols = static_cast<int>(frame.width);
  const uint64_t pixels = uint64_t(frame.width) * height;
  const auto* data = static_cast<const uint8_t*>(frame.base);
  try {
    cv::Mat mat;
    if (row->shift) {
      // Two bytes per pixel exactly: anything else would be read with the wrong geometry.
      if (!data || pixels == 0 || frame.plsize != 2 * uint64_t(frame.width) * frame.height) {
        const std::string text = fmt::format("{} frame {}x{} has {} bytes, not 2 per pixel; not saved", frame.format,
                                             frame.width, frame.height, frame.plsize);
        if (!warned16 || !*warned16) LOG_ERROR(vlog(), "save: {}", text);
        if (warned16) *warned16 = true;
        return failed(text);
      }
      conv16(mat, data, 2 * pixels, rows, cols, row->shift);
    } else {
      const uint64_t need = pixels * static_cast<uint64_t>(CV_ELEM_SIZE(row->type));
      if (!data || pixels == 0 || frame.plsize < need) {
        const std::string text = fmt::format("{} frame {}x{} needs {} bytes, has {}; not saved", frame.format,
                                             frame.width, height, need, frame.plsize);
        LOG_ERROR(vlog(), "save: {}", text);
        return failed(text);
      }
      // Wrapped in place: imwrite and cvtColor only read it.
      mat = cv::Mat(rows, cols, row->type, const_cast<uint8_t*>(data));
    }
    // Encoded in memory, then written beside the name and named when whole, never over another
    // file: a picture is never found cut under its name, and a name the user's file has already
    // moves on to name_1.jpg, name_2.jpg, ...
    std::vector<uchar> bytes;
    const std::string extension = std::filesystem::path(path).extension().string();
    bool ok;
    if (row->code == kNone) {
      ok = cv::imencode(extension, mat, bytes, {});
    } else {
      cv::Mat bgr;
      cv::cvtColor(mat, bgr, row->code);
      ok = cv::imencode(extension, bgr, bytes, {});
    }
    if (!ok) {
      LOG_ERROR(vlog(), "save: writing \"{}\" failed: the picture cannot be encoded", path);
      return failed("writing \"" + path + "\" failed: the picture cannot be encoded");
    }
    std::string words;
    int error = 0;
    const auto name = output_file::write_new(path, bytes.data(), bytes.size(), true, words, &error);
    if (!name) {
      // The cause alone where the system gave one; else what stands in the way.
      const std::string cause = error != 0 ? fileout::cause(error) : words;
      LOG_ERROR(vlog(), "save: writing \"{}\" failed: {}", path, cause);
      return failed("writing \"" + path + "\" failed: " + cause);
    }
    if (*name != path) LOG_INFO(vlog(), "save: \"{}\" is taken: written as \"{}\"", path, *name);
    if (written) *written = *name;
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(vlog(), "save: writing \"{}\" failed: {}", path, e.what());
    return failed("writing \"" + path + "\" failed: " + e.what());
  }
}

void ds_saver::_run() {
  uint32_t nextSeq = 0;
  uint64_t nextTs = 0;
  auto checker = [&](const ds_buf& r) {
    if (cancelRequested()) return -1;
    if (r.seq < nextSeq) return 0;
    return r.timestamp >= nextTs ? 1 : 0;
  };
  setFailure({});
  setIncomplete({});
  const std::string dir = prepareFolder();
  if (dir.empty()) return;
  ds_capture* cap = capture();
  ds_buf* prev = nullptr;
  uint64_t count = 0;
  uint64_t written = 0;
  // Pictures of frames the camera ended early, and the fewest and most lines they hold.
  uint64_t cut = 0;
  uint32_t fewest = UINT32_MAX, most = 0, full = 0;
  bool warned16 = false;
  for (;;) {
    ds_buf* frame = cap->retain(prev, checker);
    if (!frame) return;
    std::string why;
    if (save(dir + "/" + std::to_string(frame->seq) + ".jpg", *frame, &warned16, &why)) {
      ++written;
      if (frame->incomplete) {
        ++cut;
        fewest = std::min(fewest, frame->lines);
        most = std::max(most, frame->lines);
        full = frame->height;
        const QString lines = fewest == most ? QString::number(most) : QStringLiteral("%1 to %2").arg(fewest).arg(most);
        setIncomplete(QStringLiteral("%1 of %2 pictures hold only %3 of %4 lines: the camera ended those frames early")
                          .arg(cut)
                          .arg(written)
                          .arg(lines)
                          .arg(full));
      }
    } else {
      setFailure(QString::fromStdString(why));
    }
    ++count;
    if (count > m_totalCount - 1) {
      if (cut == 0)
        LOG_INFO(vlog(), "saved {} picture{}", written, written == 1 ? "" : "s");
      else
        LOG_INFO(vlog(), "saved {} picture{}; {}", written, written == 1 ? "" : "s", incomplete().toStdString());
      if (written < count)
        setFailure(QStringLiteral("saved %1 of %2 pictures: %3").arg(written).arg(count).arg(failure()));
      cap->release(frame);
      return;
    }
    nextSeq = static_cast<uint32_t>(m_dropCount + frame->seq + 1);
    nextTs = frame->timestamp + 1;
    prev = frame;
  }
}

QString ds_saver::incomplete() const {
  std::lock_guard lock(m_failureMutex);
  return m_incomplete;
}

}  // namespace zentrova
