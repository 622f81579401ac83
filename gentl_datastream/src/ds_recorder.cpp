#include "gentl_datastream/ds_recorder.h"

#include <QStandardPaths>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ffmpeg_output_stream.h"
#include "output_file.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/pf_info.h"
#include "vv_log/viewer_log.hpp"

namespace zentrova {

ds_recorder::ds_recorder(QObject* parent)
    : async_executor(parent, "dsRecorder"),
      m_file_path(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/output.mpg") {}

ds_recorder::~ds_recorder() {
  stop();
  release_output();
}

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
  release_output();
  m_file_path = path;
  emit filePathChanged();
}

void ds_recorder::setOverwrite(bool on) {
  if (running() || on == m_overwrite) return;
  release_output();
  m_overwrite = on;
  emit overwriteChanged();
}

namespace {

const std::string k_staging_mark = ".recording-";

// "clip.mkv" -> "clip.recording-<pid>.mkv" beside it: the container follows the extension, and
// the name says what the file is to whoever finds it after a kill.
std::string staging_name(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string ext = p.extension().string();
  const std::string tail = k_staging_mark + std::to_string(::getpid()) + ext;
  std::string stem = p.stem().string();
  const size_t longest = output_file::longest_name(p.parent_path().empty() ? "." : p.parent_path().string());
  if (stem.size() + tail.size() > longest) {
    size_t n = longest > tail.size() ? longest - tail.size() : 0;
    while (n > 0 && n < stem.size() && (static_cast<unsigned char>(stem[n]) & 0xC0) == 0x80) --n;
    stem.resize(std::min(n, stem.size()));
  }
  return (p.parent_path() / (stem + tail)).string();
}

// Whether the file at `path` is being recorded now (its writer holds its name's lock).
bool in_use(const std::string& path) { return cardlock::held_alone_elsewhere(cardlock::file_target(path), 0); }

}  // namespace

std::vector<std::string> ds_recorder::interruptedRecordings(const QString& path) {
  const std::filesystem::path p(path.toUtf8().toStdString());
  const std::string stem = p.stem().string(), ext = p.extension().string();
  const std::filesystem::path folder = p.parent_path().empty() ? "." : p.parent_path();
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string head = stem + k_staging_mark;
    if (name.size() <= head.size() + ext.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - ext.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) found.push_back((p.parent_path() / name).string());
  }
  return found;
}

bool ds_recorder::inUse(const QString& path) { return in_use(path.toUtf8().toStdString()); }

QString ds_recorder::recordingPath() const { return m_claimed ? QString::fromStdString(m_writing) : m_file_path; }

bool ds_recorder::claimOutput() {
  if (running()) return false;
  set_error({});
  return claim();
}

bool ds_recorder::claim() {
  release_output();
  const std::string path = m_file_path.toUtf8().toStdString();
  const auto refuse = [&](const std::string& why) {
    LOG_ERROR(app_logger(), "recording {}: {}", path, why);
    set_error(why);
    release_output();
    return false;
  };
  const std::string what = output_file::occupant(path);
  if (what == "a FIFO" || what == "a device node") {
    // A stream is written into as it is: opened when the first frame comes (a pipe waits for
    // its reader there).
    if (::access(path.c_str(), W_OK) != 0) return refuse(path + " cannot be written: " + std::strerror(errno));
    m_stream = true;
    m_writing = path;
    m_claimed = true;
    return true;
  }
  m_writing = path;
  // Held for the whole recording: the lock every program that writes a file takes (the MP4 tools
  // too), keyed by the resolved name, so any spelling of it meets it. Never waited for.
  const cardlock::card target = cardlock::file_target(path);
  m_target_lock = std::make_shared<cardlock::lock>(cardlock::take(target, 0, cardlock::mode::exclusive));
  if (!m_target_lock->held())
    return refuse(cardlock::refusal(target, *m_target_lock, "being recorded by another program"));
  if (!what.empty()) {
    if (!m_overwrite) return refuse(path + ": the file exists");
    if (what != "a file")
      return refuse(path + " is " + what +
                    (what.rfind("a symbolic link", 0) == 0 ? "; name the file itself to replace it"
                                                           : ", and only a regular file is replaced"));
    // Known now, not after the whole recording: a file that may not be replaced (read-only).
    fileout::failure kept;
    if (!fileout::replaceable(path, kept)) {
      // Begun with the file's name, as the recorder's other refusals are.
      const std::string noun = "file ";
      return refuse(kept.words.rfind(noun, 0) == 0 ? kept.words.substr(noun.size()) : kept.words);
    }
    m_writing = staging_name(path);
  }
  // A new file, never one that exists and never through a link, kept under its name.
  m_out = std::make_unique<fileout::output>();
  fileout::options o;
  o.noun = "recording";
  fileout::failure failed;
  if (!m_out->open(m_writing, fileout::mode::create_new, failed, o)) {
    std::string reason = failed.error == 0 ? failed.words : fileout::cause(failed.error);
    // How long a name the folder takes is worth saying: the user has to shorten it.
    if (failed.error == ENAMETOOLONG)
      if (const std::string fault = output_file::creation_fault(m_writing); !fault.empty()) reason = fault;
    if (failed.error == ENOENT || failed.error == ENOTDIR) {
      const std::filesystem::path folder = std::filesystem::path(m_writing).parent_path();
      reason += " (" + (folder.empty() ? std::string(".") : folder.string()) + ")";
    }
    return refuse(path + ": the recording cannot be made: " + reason);
  }
  m_claimed = true;
  return true;
}

void ds_recorder::release_output() {
  // Made here and not kept by finish_output (never written, or given up): removed while it is
  // still this one's file.
  if (m_out) m_out->abandon();
  m_out.reset();
  m_target_lock.reset();
  m_claimed = m_stream = false;
  m_writing.clear();
}

void ds_recorder::finish_output(bool recorded) {
  const std::string path = m_file_path.toUtf8().toStdString();
  if (!m_out || !recorded) {
    release_output();
    return;
  }
  // Synced, closed and still there under its name: a recording whose folder was removed or that
  // was moved away meanwhile is told, never counted as recorded. What a failure left is kept.
  fileout::failure failed;
  if (!m_out->finish(failed) && error().isEmpty()) set_error(failed.words);
  if (m_writing != path) {
    // The file replaced takes the recording's place only when the recording is complete.
    const std::string failure = error().toStdString();
    if (failure.empty()) {
      if (!fileout::put_in_place(m_writing, path, failed)) set_error(failed.words);
    } else {
      set_error(failure + "; " + path + " is left as it was, the frames recorded are in " + m_writing);
    }
  }
  release_output();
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
  m_seen = -1;
  if (!m_claimed) set_error({});
  if (!m_capture) {
    LOG_ERROR(app_logger(), "cant record video without capture");
    set_error("no capture to record");
    release_output();
    return;
  }
  // One frame per 1/25 s slot of camera time: the next frame whose stamp lies less than a slot
  // before the next free slot at e_ts, or later (it is placed there, at most a slot after its
  // stamp). Taken only near its own slot, a 25 fps camera whose stamps wander lost a frame
  // whenever one came late and the next on time. A frame is taken once: the newest one, waited
  // on when nothing newer has come, is the one fed last (a 5 fps stream was recorded with every
  // frame five times). A frame left out (a camera faster than 25 fps) is counted.
  uint64_t e_ts = 0, e_seq = 0;
  constexpr uint64_t slot = 1'000'000'000ull / fps;
  int64_t passed_seq = -1;
  m_passed = 0;
  const int64_t last = m_last_frame.load();
  bool past_last = false;
  // With holdFrames, the frames not looked at yet; a frame passed over is never taken later.
  std::atomic<uint64_t> hold_from{0};
  const ds_capture::checker_t checker = [&](const ds_buf& b) {
    if (m_cancel) return -1;
    if (last >= 0 && static_cast<int64_t>(b.seq) > last) {
      past_last = true;
      return -1;
    }
    if (static_cast<int64_t>(b.seq) > m_seen.load()) m_seen = static_cast<int64_t>(b.seq);
    if (b.seq >= e_seq && b.ts + slot > e_ts) return 1;
    if (b.seq >= e_seq && static_cast<int64_t>(b.seq) > passed_seq) {
      passed_seq = static_cast<int64_t>(b.seq);
      ++m_passed;
    }
    if (b.seq + 1 > hold_from.load()) hold_from = b.seq + 1;
    return 0;
  };
  const bool hold = m_hold_frames.load();
  if (hold) m_capture->hold(this, &hold_from);
  // Whatever way the run ends, the frames it held go back to the producer.
  struct let_go {
    ds_capture* capture;
    const void* who;
    bool on;
    ~let_go() {
      if (on) capture->letGo(who);
    }
  } const held{m_capture, this, hold};
  // While no frame comes the run still wakes, to put what it wrote on the disk by the clock.
  DsRecorderContext* live = nullptr;
  bool sync_asked = false;
  const ds_capture::checker_t waiting = [&](const ds_buf& b) {
    if (live && live->sync_due()) {
      sync_asked = true;
      return -1;
    }
    return checker(b);
  };
  const ds_buf* frame = m_capture->retain(nullptr, checker);
  if (!frame) {
    if (!m_cancel)
      set_error(past_last ? fmt::format("no frame to record: every frame ready is past the last frame {}", last)
                          : std::string("no frame to record: the capture is not acquiring or has no frame ready"));
    release_output();
    return;
  }
  // The file is made when the first frame has come, unless it was made before the grab.
  if (!m_claimed && !claim()) {
    m_capture->release(frame);
    return;
  }
  const std::string path = m_writing;
  std::string why;
  // The recording writes through a copy of the file's descriptor (FFmpeg's I/O); the output keeps
  // the file and finishes it.
  const int fd = m_stream ? -1 : ::fcntl(m_out->descriptor(), F_DUPFD_CLOEXEC, 0);
  if (!m_stream && fd < 0) {
    const int e = errno;
    m_capture->release(frame);
    set_error(path + " cannot be written: " + fileout::cause(e));
    release_output();
    return;
  }
  const uint32_t pixel_fmt = frame->pixel_fmt;
  const int width = static_cast<int>(frame->width), height = static_cast<int>(frame->height);
  e_seq = frame->seq;
  // The frame goes back while the file is opened (a pipe waits there for its reader), so that
  // stopping the stream never waits for it; it is taken again (held, or the next one) after.
  m_capture->release(frame);
  std::unique_ptr<DsRecorderContext> ctx(create_recorder(path, {}, fps, pixel_fmt, width, height, out_width, out_height,
                                                         &why, m_stream ? -1 : fd, &m_cancel));
  if (!ctx) {
    LOG_ERROR(app_logger(), "failed to create recorder context");
    set_error(why);
    finish_output(false);
    return;
  }
  live = ctx.get();
  struct ticker {
    ds_capture* capture;
    std::mutex mutex;
    std::condition_variable cv;
    bool on = true;
    std::thread thread{[this] {
      std::unique_lock lock(mutex);
      while (!cv.wait_for(lock, std::chrono::milliseconds(250), [this] { return !on; })) capture->wakeWaiters();
    }};
    explicit ticker(ds_capture* c) : capture(c) {}
    ~ticker() {
      {
        std::lock_guard lock(mutex);
        on = false;
      }
      cv.notify_all();
      thread.join();
    }
  };
  std::string ended;
  frame = m_capture->retain(nullptr, checker);
  const ticker tick(m_capture);
  while (frame) {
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
    e_seq = frame->seq + 1;
    if (e_seq > hold_from.load()) hold_from = e_seq;
    frame = m_capture->retain(frame, waiting);
    while (!frame && sync_asked) {
      sync_asked = false;
      if (ctx->keep_on_disk() < 0) break;
      frame = m_capture->retain(nullptr, waiting);
    }
  }
  // A file that fails is told now: the trailer below may take a while on a failing disk.
  if (!ctx->error().empty()) set_error(ctx->error());
  ctx->close();
  m_written = ctx->written();
  // The file's own failure first: it says why frames are missing from it.
  if (!ctx->error().empty())
    set_error(ctx->error());
  else if (!ended.empty())
    set_error(ended);
  finish_output(m_written > 0);
}

}  // namespace zentrova
