// Acquisition of one GenTL data stream (QML type DsSampler). A worker thread "dscapture" starts
// the stream, publishes every filled buffer to the buffer manager and hands used buffers back to
// the producer until it is cancelled, then stops the stream in reverse order of starting.
// Consumers (players, saver, recorder, post-processing) retain and release frames from any thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async_model/async_executor.h"
#include "gentl_datastream/ds_buf.h"
#include "gentl_datastream/ds_playback_mgr.h"
#include "genapi/genapi.h"
#include "sdk_helper/cti_cdtor.h"

namespace zentrova {

template <class T>
class buf_mgr;
class async_timer;

// The node maps the capture reads, by name so that no two of them can be swapped at a call.
struct node_map_providers {
  std::function<genapi::CNodeMapRef()> dev;   // the grabber's device module
  std::function<genapi::CNodeMapRef()> ds;    // the data stream module
  std::function<genapi::CNodeMapRef()> rdev;  // the camera
};

class ds_capture : public async_executor {
  Q_OBJECT
  Q_CLASSINFO("QML.Element", "DsSampler")
  Q_CLASSINFO("QML.Creatable", "false")
  Q_CLASSINFO("QML.UncreatableReason", "DsSampler is created by the application for each data stream")
  Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
  Q_PROPERTY(qulonglong width READ width NOTIFY formatChanged)
  Q_PROPERTY(qulonglong height READ height NOTIFY formatChanged)
  Q_PROPERTY(QString format READ format NOTIFY formatChanged)
  Q_PROPERTY(qulonglong stride READ stride NOTIFY formatChanged)
  Q_PROPERTY(qulonglong plsize READ plsize NOTIFY formatChanged)
  Q_PROPERTY(qulonglong frameCount READ frameCount)
  Q_PROPERTY(qulonglong fps READ fps)
  Q_PROPERTY(qulonglong errorCount READ errorCount)
  Q_PROPERTY(bool allocMemory READ allocMemory WRITE setAllocMemory NOTIFY memoryConfigChanged)
  Q_PROPERTY(bool keepMemory READ keepMemory WRITE setKeepMemory NOTIFY memoryConfigChanged)
  Q_PROPERTY(int keepBufferCount READ keepBufferCount WRITE setKeepBufferCount NOTIFY memoryConfigChanged)
  Q_PROPERTY(int announceBufferCount READ announceBufferCount WRITE setAnnounceBufferCount NOTIFY memoryConfigChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(int takenBufferCount READ takenBufferCount NOTIFY takenBufferCountChanged)
  // Frames of this run the camera ended early (read as the frame count is, at will), and the lines
  // the last of them holds of its height: a notice on the GUI thread at the run's first one and
  // when that count of lines changes.
  Q_PROPERTY(qulonglong incompleteCount READ incompleteCount)
  Q_PROPERTY(int deliveredLines READ deliveredLines NOTIFY incompleteChanged)
  Q_PROPERTY(int fullLines READ fullLines NOTIFY incompleteChanged)
  // Read at will: the own memory the frames kept for replay hold between runs.
  Q_PROPERTY(qulonglong heldMemory READ heldMemory)

 public:
  using checker_t = std::function<int(const ds_buf&)>;

  ds_capture(const async_model::cti_ptr& cti, void* ds_handle, node_map_providers providers, QObject* parent = nullptr);
  ~ds_capture() override;

  bool capturing() const { return m_capturing.load(); }
  qulonglong width() const { return m_width; }
  qulonglong height() const { return m_height; }
  QString format() const { return m_format; }
  qulonglong stride() const { return m_stride; }
  qulonglong plsize() const { return m_plsize; }
  qulonglong frameCount() const { return m_frame_count.load(); }
  qulonglong fps() const { return m_fps.load(); }
  qulonglong errorCount() const { return m_error_count.load(); }
  bool allocMemory() const { return m_alloc_memory.load(); }
  bool keepMemory() const { return m_keep_memory.load(); }
  int keepBufferCount() const { return m_keep_buffer_cnt.load(); }
  int announceBufferCount() const { return m_announce_buffer_cnt.load(); }
  // The buffers the run in progress announced: fewer than asked when the memory this process may
  // map held no more at its start; 0 while no run holds buffers.
  int takenBufferCount() const { return m_taken_buffer_cnt.load(); }
  qulonglong incompleteCount() const { return m_incomplete_count.load(); }
  int deliveredLines() const { return static_cast<int>(m_delivered_lines.load()); }
  int fullLines() const { return static_cast<int>(m_full_lines.load()); }
  void setAllocMemory(bool on);
  void setKeepMemory(bool on);
  void setKeepBufferCount(int n);
  void setAnnounceBufferCount(int n);

  // Why the last run could not start or ended early, in words; empty once a run started well.
  QString error() const;
  // How many buffers of one frame the process can map now (memory it may still map and free
  // memory, nine tenths of the smaller, at most the capture's own maximum); -1 while the size of a
  // frame is not known.
  Q_INVOKABLE int announceLimit() const;

  // Binds the three node maps; false while running or when a provider is missing or fails.
  Q_INVOKABLE bool prepare();
  // Tells the holders of frames on this thread to let go (aboutToStop), then stops.
  Q_INVOKABLE void stop();

  // Consumer operations, any thread. Every retained frame is released exactly once, through
  // the store it came from.
  const ds_buf* retainLatest(uint64_t shown_seq);
  void release(const ds_buf* buf);
  const ds_buf* retain(const ds_buf* previous, const checker_t& checker);
  void wakeWaiters();
  // Frames from number `*from` on stay ready (are not handed back to the producer) until `who`
  // lets go: for a consumer that must look at every frame it asked for, which moves `*from` on
  // as it goes (also inside a retain checker). The stream then runs at that consumer's pace.
  // `*from` must live until letGo(who).
  void hold(const void* who, const std::atomic<uint64_t>* from);
  void letGo(const void* who);
  const ds_buf* playback_retain(uint64_t seq);
  const ds_buf* playback_retain(uint64_t time, uint64_t& seq);
  void playback_release(uint64_t seq);
  zentrova::playback_info playback_info() const;

  // The bytes of own buffer memory this capture holds between runs: the frames kept for playback
  // (given back when the next run starts), 0 while none are kept.
  qulonglong heldMemory() const { return m_held_bytes.load(); }

  // Buffers announced by the last start (0 before), and how many a consumer holds now.
  size_t poolSize() const;
  int32_t heldBuffers() const;

 signals:
  void capturingChanged();
  void formatChanged();
  void privateCapturingChanged();
  void takenBufferCountChanged();         // on the capture's own (the GUI) thread, for QML
  void privateTakenBufferCountChanged();  // on the worker; queued on to takenBufferCountChanged
  void incompleteChanged();               // on the capture's own (the GUI) thread, for QML
  void privateIncompleteChanged();        // on the worker; queued on to incompleteChanged
  void privateFormatChanged(qulonglong width, qulonglong height, QString fmt, qulonglong stride, qulonglong plsize);
  void memoryConfigChanged();
  void errorChanged();
  // Emitted directly before a stop from this object's thread waits for the worker: whoever
  // holds frames on this thread (players, displays) releases them now.
  void aboutToStop();

 private slots:
  void onFormatChanged(qulonglong width, qulonglong height, QString fmt, qulonglong stride, qulonglong plsize);

 protected:
  bool _cancel() override;
  void _run() override;
  void _clean() override;

 private:
  using undo_fn = void (*)(ds_capture&);
  bool load_ds_cfg(uint64_t& payload, uint32_t& n, std::string& why);
  bool start_acquisition(std::vector<undo_fn>& undo, uint64_t payload, uint32_t& n, std::string& why);
  // Runs the undo steps in reverse order; a step that throws does not stop the others.
  void stop_acquisition(std::vector<undo_fn>& undo) noexcept;
  void acquire(uint32_t n);
  void set_error(const std::string& text);
  void note_incomplete(const ds_buf& b);
  void set_taken(int n);
  // Gives the memory of the last run's buffers back, all but the frames the playback store holds.
  void free_unkept_memory();
  bool init_ds_buf(ds_buf& b, void* hbuffer, uint64_t seq, const struct pf_info*& cached);
  // True for the first frame dropped for `cause` in this run: only that one is logged.
  bool first_drop(int cause);
  void read_error_register(uint32_t& value);
  static void queue_buffer(ds_buf& b, void* self);
  // True when the event's user pointer is a buffer of this pool announced with that handle.
  bool owns(const ds_buf* b, void* hbuffer) const;

  async_model::cti_ptr m_cti;
  void* m_hds = nullptr;
  node_map_providers m_providers;
  genapi::CNodeMapRef m_dev_map{"Device"};
  genapi::CNodeMapRef m_ds_map{"Device"};
  genapi::CNodeMapRef m_rdev_map{"Device"};
  qulonglong m_width = 0;
  qulonglong m_height = 0;
  QString m_format;
  qulonglong m_stride = 0;
  qulonglong m_plsize = 0;
  std::atomic<bool> m_alloc_memory{true};
  std::atomic<bool> m_keep_memory{false};
  std::vector<std::vector<uint8_t>> m_memory;
  std::vector<const uint8_t*> m_kept_bases;  // the memory of the frames the playback store holds
  std::atomic<int> m_announce_buffer_cnt{8};
  std::atomic<int> m_taken_buffer_cnt{0};
  std::atomic<uint64_t> m_held_bytes{0};  // own memory kept between runs (written by the worker)
  std::atomic<uint64_t> m_incomplete_count{0};
  std::atomic<uint32_t> m_delivered_lines{0};
  std::atomic<uint32_t> m_full_lines{0};
  std::atomic<int> m_keep_buffer_cnt{0};
  std::atomic<bool> m_capturing{false};
  std::atomic<uint64_t> m_frame_count{0};
  std::atomic<uint64_t> m_fps{0};
  std::atomic<uint64_t> m_error_count{0};
  std::unique_ptr<buf_mgr<ds_buf>> m_buf_mgr;
  std::mutex m_evt_mutex;
  void* m_evt = nullptr;
  playback_mgr m_playback;
  uint32_t m_logged_causes = 0;  // bad-frame causes already logged in this run
  mutable std::mutex m_error_mutex;
  QString m_error;
};

}  // namespace zentrova
