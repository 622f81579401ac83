#include "gentl_datastream/ds_recorder.h"

#include <QStandardPaths>

#include <fmt/format.h>

#include <map>
#include <memory>

#include "ffmpeg_output_stream.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/pf_info.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

ds_recorder::ds_recorder(QObject* parent)
    : async_executor(parent, "dsRecorder"),
      m_file_path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/output.mpg") {}

ds_recorder::~ds_recorder() { stop(); }

QObject* ds_recorder::capture() const { return m_capture; }

void ds_recorder::setCapture(QObject* capture) {
  if (running()) return;
  auto* c = qobject_cast<ds_capture*>(capture);
  if (c == m_capture) return;
  m_capture = c;
  emit captureChanged();
}

void ds_recorder::setFilePath(const QString& path) {
  if (running() || path == m_file_path) return;
  m_file_path = path;
  emit filePathChanged();
}

bool ds_recorder::_cancel() {
  if (m_capture) m_capture->wakeWaiters();
  return true;
}

QString ds_recorder::error() const {
  std::lock_guard lock(m_error_mutex);
  return m_error;
}

void ds_recorder::set_error(const std::string& text) {
  {
    std::lock_guard lock(m_error_mutex);
    const QString e = QString::fromStdString(text);
    if (e == m_error) return;
    m_error = e;
  }
  emit errorChanged();
}

void ds_recorder::_run() {
  m_fed = 0;
  m_written = 0;
  set_error({});
  if (!m_capture) {
    LOG_ERROR(app_logger(), "cant record video without capture");
    set_error("no capture to record");
    return;
  }
  // One frame per 1/25 s slot of frame time: the next frame at or after e_ts.
  uint64_t e_ts = 0;
  const ds_capture::checker_t checker = [&](const ds_buf& b) {
    if (m_cancel) return -1;
    return b.ts >= e_ts ? 1 : 0;
  };
  const std::string path = m_file_path.toUtf8().toStdString();
  const ds_buf* frame = m_capture->retain(nullptr, checker);
  if (!frame) {
    if (!m_cancel) set_error("no frame to record: the capture is not acquiring or has no frame ready");
    return;
  }
  std::string why;
  std::unique_ptr<DsRecorderContext> ctx(create_recorder(path, {}, fps, frame->pixel_fmt,
                                                         static_cast<int>(frame->width),
                                                         static_cast<int>(frame->height), out_width, out_height, &why));
  if (!ctx) {
    LOG_ERROR(app_logger(), "failed to create recorder context");
    m_capture->release(frame);
    set_error(why);
    return;
  }
  std::string ended;
  for (;;) {
    if (!ctx->accepts(frame)) {
      ended = fmt::format("recording of {} ended: frame {}x{} {} differs from the first frame", path, frame->width,
                          frame->height, pf_name_of(frame->pixel_fmt));
      LOG_WARNING(app_logger(), "{}", ended);
      m_capture->release(frame);
      break;
    }
    if (ctx->feed(frame, e_ts) < 0) {
      LOG_ERROR(app_logger(), "failed to feed recorder");
      m_capture->release(frame);
      break;
    }
    ++m_fed;
    m_written = ctx->written();
    frame = m_capture->retain(frame, checker);
    if (!frame) break;
  }
  ctx->close();
  m_written = ctx->written();
  // The file's own failure first: it says why frames are missing from it.
  if (!ctx->error().empty())
    set_error(ctx->error());
  else if (!ended.empty())
    set_error(ended);
}

}  // namespace zentrova
