// Video recorder (QML type DataStreamRecorder): encodes the frames of a capture into a video file
// on its worker thread "dsRecorder": 25 frames per second, 320 x 240, container and codec from the
// file name's extension (MPEG program stream when it names none).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "async_model/async_executor.h"

namespace zentrova {

class ds_capture;

class ds_recorder : public async_executor {
  Q_OBJECT
  Q_CLASSINFO("QML.Element", "DataStreamRecorder")
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  static constexpr int fps = 25;
  static constexpr int out_width = 320;
  static constexpr int out_height = 240;

  explicit ds_recorder(QObject* parent = nullptr);
  ~ds_recorder() override;

  QObject* capture() const;
  QString filePath() const { return m_file_path; }
  void setCapture(QObject* capture);
  void setFilePath(const QString& path);

  // Frames the last run handed to the encoder.
  uint64_t fedCount() const { return m_fed.load(); }
  // Frames the last run wrote into its file; once it ended without error(), every frame fed.
  uint64_t writtenCount() const { return m_written.load(); }
  // Why the last run did not record every frame it took ("" when it did, or was cancelled before
  // its first frame): a file that cannot be made or written, an encoder error, a frame unlike
  // the first. The file then holds at most writtenCount() frames and may be damaged.
  QString error() const;

 signals:
  void captureChanged();
  void filePathChanged();
  void errorChanged();

 protected:
  bool _cancel() override;
  void _run() override;

 private:
  void set_error(const std::string& text);

  ds_capture* m_capture = nullptr;
  QString m_file_path;
  std::atomic<uint64_t> m_fed{0};
  std::atomic<uint64_t> m_written{0};
  mutable std::mutex m_error_mutex;
  QString m_error;
};

}  // namespace zentrova
