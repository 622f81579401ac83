// Still-image saver (QML type DataStreamSaver): writes frames of a capture as image files, or raw
// dumps for ".mrd", on its worker thread "dsSaver". A shot setting chooses the frames: live ones
// ("Y1fY100f": every frame, stop after 100) or a range of kept frames ("0,99").
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async_model/async_executor.h"
#include "gentl_datastream/ds_buf.h"

namespace zentrova {

class ds_capture;

struct shot_setting {
  bool is_range = false;
  uint64_t interval = 0;  // frames, or ns with interval_is_time; 0: every frame
  bool interval_is_time = false;
  uint64_t limit = 0;  // frames, or ns with limit_is_time; 0: no limit
  bool limit_is_time = false;
  uint64_t first = 0, last = 0;
};

// The parsed setting, or nothing when a number does not fit 64 bits (logged). A text of neither
// form means every frame, and an unknown unit frames (both logged as warnings).
std::optional<shot_setting> to_setting(const std::string& text);
// The setting only when the text is one of the two forms with known units and fitting numbers
// ("Y1fY1f", "0,99"); nothing otherwise. Logs nothing: for a caller that refuses bad text itself.
std::optional<shot_setting> parse_shot_setting(const std::string& text);
std::vector<int> image_write_params(int quality);
// Why `path` cannot be the save folder ("" when it can): a link to nothing, something that is no
// folder, a folder that takes no new files; a folder not there yet must be makeable.
std::string folder_fault(const std::string& path);
// False when the path cannot be used as a folder (logged).
bool ensureDirectory(const std::string& path);
// Formats the folder pattern ({picturelocation}, {starttime}); throws fmt::format_error.
std::string format_save_dir(const std::string& pattern, const std::string& pictures, uint64_t start_ns);
// Whether the folder pattern takes the pictures folder.
bool uses_pictures_folder(const std::string& save_dir_pattern);
// The user's pictures folder with HOME's own bytes (also when they are not UTF-8); nothing, with
// the reason in `why`, when HOME is not set.
std::optional<std::string> pictures_folder(std::string& why);
// Formats the file-name pattern: {timestamp} (the time the frame was received, system clock),
// {device_timestamp} (the producer's stamp, a number), {sequence} or {seq}; throws fmt::format_error.
std::string format_file_name(const std::string& pattern, uint64_t received_ns, uint64_t device_ts, uint64_t sequence);
// Why a formatted file name cannot name a file ("" when it can): control characters (a newline,
// a tab, ...), an empty part, a part longer than `longest` bytes, a leading "/".
std::string name_fault(const std::string& name, size_t longest = 255);
// Why a file-name pattern cannot name the frames ("" when it can): a placeholder it does not know,
// a format that does not fit its placeholder, a brace left open, a number written as a character,
// a name with control characters or longer than a file name may be, and with `need_writer` a name
// without an image extension the image library writes. Checked with sample values, so a caller
// can refuse it before a run.
std::string file_name_pattern_fault(const std::string& pattern, bool need_writer = true);
// The same for a folder pattern.
std::string save_dir_pattern_fault(const std::string& pattern);
// Why the shots of `pattern` cannot be written into `dir`, which is made when it is not there
// ("" when they can): the folder (folder_fault), a sub-folder of the name that does not exist, a
// name longer than the folder takes, and for a name that is the same for every frame a link at
// that name or no room for a numbered name beside a file there.
std::string shot_target_fault(const std::string& dir, const std::string& pattern);
// What the two patterns take, in words.
extern const char* const k_file_name_placeholders;
extern const char* const k_save_dir_placeholders;
// Writes one frame as a new file named `path` (never replacing anything, never through a link;
// made under a temporary name beside and then named, so no part of an image passes for one);
// false when nothing was written (logged).
bool save(const std::string& path, const ds_buf* buf, const std::vector<int>& params);
// The same, taking path_1.ext, path_2.ext, ... when the name is taken: the name written, or
// nothing with the reason in words in `why`.
std::optional<std::string> save_shot(const std::string& path, const ds_buf* buf, const std::vector<int>& params,
                                     std::string* why = nullptr);

class ds_saver : public async_executor {
  Q_OBJECT
  Q_CLASSINFO("QML.Element", "DataStreamSaver")
  Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
  Q_PROPERTY(QString saveDir READ saveDir WRITE setSaveDir NOTIFY saveDirChanged)
  Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
  Q_PROPERTY(QString shotSetting READ shotSetting WRITE setShotSetting NOTIFY shotSettingChanged)
  Q_PROPERTY(int quality READ quality WRITE setQuality NOTIFY qualityChanged)
  // Files written by the run in progress (or the last one): a notice on the GUI thread for each.
  Q_PROPERTY(qulonglong savedCount READ savedCount NOTIFY savedCountChanged)

 public:
  explicit ds_saver(QObject* parent = nullptr);
  ~ds_saver() override;

  QObject* capture() const;
  QString saveDir() const { return m_save_dir; }
  QString fileName() const { return m_file_name; }
  QString shotSetting() const { return m_shot_setting; }
  int quality() const { return m_quality; }
  void setCapture(QObject* capture);
  void setSaveDir(const QString& dir);
  void setFileName(const QString& name);
  void setShotSetting(const QString& setting);
  void setQuality(int quality);

  // Whether a live run with a frame interval keeps the frames it is still to save from being
  // handed back to the producer (the stream then runs at the saver's pace), so that no frame it
  // was asked for is passed over. Off by default: a view's saver takes the next frame available
  // and never slows the live stream. Set before start().
  void setHoldFrames(bool on) { m_hold_frames = on; }

  // Files written by the last run (the count of the run's closing log record).
  uint64_t savedCount() const { return m_saved.load(); }
  // Frames the last run took but could not write (a full disk, a format without a writer, ...).
  uint64_t failedCount() const { return m_failed.load(); }
  // The files written by the last run, in order.
  std::vector<std::string> savedFiles() const;
  // Pictures of the last run made of frames the camera ended early: they hold only the lines it
  // delivered (the fewest and most of them, of `height`).
  struct cut_pictures {
    uint64_t count = 0;
    uint32_t fewest = UINT32_MAX, most = 0, height = 0;
  };
  cut_pictures cutPictures() const;
  // Why the last run saved nothing at all (it ended before its first frame), or the first shot it
  // could not write, in words; "" when every shot was written.
  std::string failure() const;

 signals:
  void captureChanged();
  void saveDirChanged();
  void fileNameChanged();
  void shotSettingChanged();
  void qualityChanged();
  void savedCountChanged();         // on the saver's own (the GUI) thread, for QML
  void privateSavedCountChanged();  // on the worker; queued on to savedCountChanged

 protected:
  bool _cancel() override;
  void _run() override;

 private:
  uint64_t save_realtime(const shot_setting& s, const std::string& dir, const std::string& pattern,
                         const std::vector<int>& params);
  void saved(const std::string& path, const ds_buf& frame);
  void shot_failed(const std::string& why);
  void refuse(const std::string& why);
  uint64_t save_range(const shot_setting& s, const std::string& dir, const std::string& pattern,
                      const std::vector<int>& params);

  ds_capture* m_capture = nullptr;
  QString m_save_dir = "{picturelocation}/{starttime:%Y-%m-%d_%H-%M-%S}";
  QString m_file_name = "{timestamp:%Y-%m-%d_%H-%M-%S}_{sequence:09d}.jpg";
  QString m_shot_setting;
  int m_quality = 95;
  std::atomic<bool> m_hold_frames{false};
  std::atomic<uint64_t> m_saved{0};
  std::atomic<uint64_t> m_failed{0};
  mutable std::mutex m_files_mutex;
  std::vector<std::string> m_saved_files;
  cut_pictures m_cut;
  std::string m_failure;
};

}  // namespace zentrova
