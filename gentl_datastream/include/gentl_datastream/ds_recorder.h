// Video recorder (QML type DataStreamRecorder): encodes the frames of a capture into a video file
// on its worker thread "dsRecorder": 25 frames per second, 320 x 240, container and codec from the
// file name's extension (MPEG program stream when it names none).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async_model/async_executor.h"

namespace cardlock {
class lock;
}
namespace fileout {
class output;
}

namespace zentrova {

class ds_capture;

class ds_recorder : public async_executor {
  Q_OBJECT
  Q_CLASSINFO("QML.Element", "DataStreamRecorder")
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
  Q_PROPERTY(bool overwrite READ overwrite WRITE setOverwrite NOTIFY overwriteChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  static constexpr int fps = 25;
  static constexpr int out_width = 320;
  static constexpr int out_height = 240;

  explicit ds_recorder(QObject* parent = nullptr);
  ~ds_recorder() override;

  QObject* capture() const;
  QString filePath() const { return m_file_path; }
  // Whether a recording may replace a file at filePath (a regular file only): it is then written
  // beside it (recordingPath()) and takes its place once complete. Off: a file there is never
  // touched and the recording fails with "the file exists".
  bool overwrite() const { return m_overwrite; }
  void setCapture(QObject* capture);
  void setFilePath(const QString& path);
  void setOverwrite(bool on);
  // The number of the last frame a run records (-1, the default: no last frame); a run ends by
  // itself at the first frame after it, so a grab of N frames records none past them. Set
  // before start().
  void setLastFrame(int64_t seq) { m_last_frame = seq; }
  // Whether a run keeps the frames it has not looked at yet from being handed back to the
  // producer (the stream then runs at the recorder's pace), so that every frame is looked at
  // for its 1/25 s slot. Off by default: a view's recording never slows the live stream. Set
  // before start().
  void setHoldFrames(bool on) { m_hold_frames = on; }

  // Makes the output now, as the run otherwise does at its first frame, so that a name that
  // cannot be had is known before anything is grabbed: a new file (never one that exists, never
  // through a link), or the file beside it when replacing one, locked while it is written so
  // that another program can tell it is in use. False with error() in words. Not while running.
  // An output made so and never written is removed again.
  Q_INVOKABLE bool claimOutput();
  // The file the frames go to: filePath, or the file beside it while one is being replaced.
  QString recordingPath() const;
  // Recordings that replaced filePath and were interrupted (killed) before they took its place:
  // the files they left beside it, whose writers are gone.
  static std::vector<std::string> interruptedRecordings(const QString& path);
  // Whether a recording is being written into the file at `path` now (by any program that
  // locks its output as this recorder does).
  static bool inUse(const QString& path);

  // Frames the last run handed to the encoder.
  uint64_t fedCount() const { return m_fed.load(); }
  // Frames the last run wrote into its file; once it ended without error(), every frame fed.
  uint64_t writtenCount() const { return m_written.load(); }
  // Frames the last run left out: each came within 1/25 s of camera time of the frame recorded
  // before it (the video holds at most 25 frames a second).
  uint64_t passedOverCount() const { return m_passed.load(); }
  // The number of the newest frame the last run has looked at (recorded, or passed over for
  // falling into a 1/25 s slot already filled); -1 before the first.
  int64_t lastSeenFrame() const { return m_seen.load(); }
  // Why the last run did not record every frame it took ("" when it did, or was cancelled before
  // its first frame): a file that cannot be made or written, an encoder error, a frame unlike
  // the first. The file then holds at most writtenCount() frames and may be damaged.
  QString error() const;

 signals:
  void captureChanged();
  void filePathChanged();
  void overwriteChanged();
  void errorChanged();

 protected:
  bool _cancel() override;
  void _run() override;

 private:
  void set_error(const std::string& text);
  // Gives the recording its place when it replaced a file, or removes an output never written.
  void finish_output(bool recorded);
  void release_output();
  bool claim();

  ds_capture* m_capture = nullptr;
  QString m_file_path;
  bool m_overwrite = false;
  // The claimed output: the new file made for the recording by the file-output library (under
  // filePath, or beside it when replacing a file), the name it was made under, and the lock on the
  // output's name between programs (card_lock's file lock).
  std::unique_ptr<fileout::output> m_out;
  bool m_claimed = false;
  bool m_stream = false;  // a pipe or a device, written into
  std::string m_writing;
  std::shared_ptr<cardlock::lock> m_target_lock;
  std::atomic<int64_t> m_seen{-1};
  std::atomic<int64_t> m_last_frame{-1};
  std::atomic<bool> m_hold_frames{false};
  std::atomic<uint64_t> m_fed{0};
  std::atomic<uint64_t> m_written{0};
  std::atomic<uint64_t> m_passed{0};
  mutable std::mutex m_error_mutex;
  QString m_error;
};

}  // namespace zentrova
