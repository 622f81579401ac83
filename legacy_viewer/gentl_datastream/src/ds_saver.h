// zentrova::ds_saver: writes frames of its parent capture as JPEG files
// "<folder>/<seq>.jpg" on its own worker thread (a name the folder has already moves on to
// "<seq>_1.jpg", ...: nothing of the user's is written over).  It retains one frame at a
// time from the capture's buffer manager (no copy), converts it to 8 bits
// with OpenCV (16-bit samples keep their high byte, Bayer and RGB orders are
// turned into BGR) and writes it.
//
// Only frames really written count: a write that fails or throws is logged
// with its path and the run goes on; a 10- to 16-bit frame whose payload is
// not two bytes per pixel (padding, chunk data) is skipped, logged once per
// run.  The summary "saved N pictures" counts the written files.
//
// A missing folder is made when the run starts (the default, the user's
// Pictures folder, does not exist on a fresh account); a folder that cannot
// be made or written, or a URL that is no local folder, ends the run at once.
// What went wrong is also kept in words in `failure` for the window.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <string>

#include "async_executor.h"

namespace zentrova {

struct ds_buf;
class ds_capture;

class ds_saver : public async_executor {
  Q_OBJECT
  Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
  Q_PROPERTY(quint64 totalCount READ totalCount WRITE setTotalCount NOTIFY totalCountChanged)
  Q_PROPERTY(quint64 dropCount READ dropCount WRITE setDropCount NOTIFY dropCountChanged)
  // What went wrong in the last run, in words ("" when nothing did); cleared when a run starts.
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
  // Pictures of the last run made of frames the camera ended early, in words ("" when none): they
  // hold only the lines the camera delivered. Cleared when a run starts.
  Q_PROPERTY(QString incomplete READ incomplete NOTIFY failureChanged)

 public:
  // The capture is required and becomes the parent.
  explicit ds_saver(ds_capture* capture);
  ~ds_saver() override;

  QUrl url() const { return m_url; }
  quint64 totalCount() const { return m_totalCount; }
  quint64 dropCount() const { return m_dropCount; }
  // Ignored while saving; an equal value changes nothing and emits nothing.
  void setUrl(const QUrl& url);
  void setTotalCount(quint64 n);
  void setDropCount(quint64 n);

  QString failure() const;
  QString incomplete() const;

  // One frame into one new file, only the lines the frame holds; true only when the file was
  // written. A name another file has is never written over: the picture goes to the first free
  // name_1.jpg, name_2.jpg, ... (its name in `written`, may be null).
  // `warned16` (may be null) makes the padded 16-bit frame's line appear once;
  // `why` (may be null) receives the reason of a failure in words.
  static bool save(const std::string& path, const ds_buf& frame, bool* warned16 = nullptr, std::string* why = nullptr,
                   std::string* written = nullptr);

 signals:
  void urlChanged();
  void totalCountChanged();
  void dropCountChanged();
  void failureChanged();         // on the saver's own (the GUI) thread, for QML
  void privateFailureChanged();  // on the thread that set it; queued on to failureChanged

 protected:
  bool _cancel() override;
  void _run() override;

 private:
  ds_capture* capture() const;
  void setFailure(const QString& text);
  void setIncomplete(const QString& text);
  void setWords(QString& field, const QString& text);
  // Worker thread: the local folder of `url`, made when missing; empty (failure set) when it
  // cannot be used.
  std::string prepareFolder();

  QUrl m_url;
  quint64 m_totalCount = 0;
  quint64 m_dropCount = 0;
  mutable std::mutex m_failureMutex;  // the worker writes, the GUI thread reads
  QString m_failure;
  QString m_incomplete;
};

}  // namespace zentrova
