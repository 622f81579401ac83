// zentrova::ds_capture: acquires the images of one GenTL data stream on the
// executor's worker thread.  A run loads the stream configuration, announces
// and queues the buffers, starts the camera and the stream, publishes every
// filled buffer on the frame buffer manager and gives buffers back to the
// producer in batches; every start step is undone in reverse at the end.
//
// Consumers (display, saver) never copy a frame: they retain a record, read
// the buffer in place and release it.  A retained record is never given back
// to the producer, and the end of a run waits for the last release.
//
// A run that cannot start, or that ends by itself, says why in `failure` (the producer's words
// first, then the step), cleared when the next run starts.
//
// A cancel is recorded whatever happens to it, and the run checks the record
// before it starts and before every wait: a cancel that arrives before the
// new-buffer event exists (nothing to kill yet) still ends the run.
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

#include "ds_frame_source.h"

namespace zentrova {

template <class T>
class buf_mgr;

class ds_capture : public ds_frame_source {
  Q_OBJECT
  Q_PROPERTY(bool capturing READ capturing NOTIFY capturingChanged)
  Q_PROPERTY(int width READ width NOTIFY capturingChanged)
  Q_PROPERTY(int height READ height NOTIFY capturingChanged)
  Q_PROPERTY(QString format READ format NOTIFY capturingChanged)
  Q_PROPERTY(int stride READ stride NOTIFY capturingChanged)
  Q_PROPERTY(int plsize READ plsize NOTIFY capturingChanged)
  Q_PROPERTY(quint64 frameCount READ frameCount)
  // Frames of the run the camera ended early, and the lines the last of them holds (0: none).
  Q_PROPERTY(quint64 incompleteFrames READ incompleteFrames)
  Q_PROPERTY(int deliveredLines READ deliveredLines)
  Q_PROPERTY(bool allocMemory READ allocMemory WRITE setAllocMemory NOTIFY memoryConfigChanged)
  Q_PROPERTY(bool keepMemory READ keepMemory WRITE setKeepMemory NOTIFY memoryConfigChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

 public:
  // Undo steps of a run, run from the last to the first.
  using dtor_t = void (*)(ds_capture*);
  using dtors_t = std::vector<dtor_t>;
  // Negative: stop looking, give nothing; 0: skip this frame; positive: take it.
  using checker_t = std::function<int(const ds_buf&)>;

  ds_capture(void* device, void* camera, void* stream, QObject* parent = nullptr);
  ~ds_capture() override;

  // The requested buffer count of the next run; false (nothing changes) while running.
  Q_INVOKABLE bool prepare(uint32_t nbuf);

  bool capturing() const { return m_capturing.load(); }
  int width() const { return m_width.load(); }
  int height() const { return m_height.load(); }
  QString format();
  int stride() const { return m_stride.load(); }
  int plsize() const { return static_cast<int>(m_plsize.load()); }
  quint64 frameCount() const { return m_frameCount.load(); }
  quint64 incompleteFrames() const { return m_incompleteFrames.load(); }
  int deliveredLines() const { return static_cast<int>(m_deliveredLines.load()); }
  bool allocMemory() const { return m_allocMemory.load(); }
  bool keepMemory() const { return m_keepMemory.load(); }
  // Take effect at the next run (allocation) and at its end (keeping).
  void setAllocMemory(bool on);
  void setKeepMemory(bool on);
  // The buffer count of the run in progress (requested count before it starts).
  uint32_t nbuf();
  // Why the last run did not start or ended by itself, cause first; empty otherwise.
  QString failure() const;

  // Gives back prev (may be null) and retains the first frame the checker
  // accepts, waiting for deliveries; null when stopped, refused or woken.
  ds_buf* retain(ds_buf* prev, const checker_t& checker);
  // The newest ready frame retained (bound 0), or null; a non-zero bound also
  // refuses a frame whose sequence number is not above it.
  ds_buf* retainLatest(uint64_t bound = 0) override;
  void release(ds_buf* p) override;
  // Wakes every consumer blocked in retain.
  void wakeWaiters();
  // Frames retained by consumers right now (the end of a run waits for 0).
  uint32_t retainedFrames();

  // Runs the undo steps from the last to the first; the list stays as it is.
  static void stop_acquisition(ds_capture* c, const dtors_t& dtors);

 signals:
  void capturingChanged();
  void privateCapturingChanged();
  void memoryConfigChanged();
  void failureChanged();         // on the capture's own (the GUI) thread, for QML
  void privateFailureChanged();  // on the thread that set it; queued on to failureChanged

 protected:
  bool _cancel() override;
  void _run() override;
  void _clean() override;

  // Fill width, height, format, payload size and the effective buffer count.
  bool load_cfg_ds(uint32_t nbuf);
  bool load_cfg(uint32_t nbuf);

 private:
  bool load_cfg_from(uint32_t requested, bool from_stream);
  bool start_acquisition(dtors_t& dtors);
  void setFailure(const QString& text);
  // The failure of a start step: the producer's words for rc, then what was being done.
  void failStep(int32_t rc, const QString& step);
  bool init_ds_buf(ds_buf* p, void* hdl, uint32_t index);
  bool cancelled() const { return m_cancelled.load() || cancelRequested(); }
  void reset_config();

  static void undo_unregister(ds_capture* c);
  static void undo_revoke(ds_capture* c);
  static void undo_flush(ds_capture* c);
  static void undo_stop_acquisition(ds_capture* c);
  static void undo_unlock_params(ds_capture* c);
  static void undo_acquisition_stop(ds_capture* c);
  static void undo_mgr_stop(ds_capture* c);

  void* m_device;
  void* m_camera;
  void* m_stream;
  std::atomic<bool> m_allocMemory{true};
  std::atomic<bool> m_keepMemory{true};
  std::vector<std::vector<uint8_t>> m_memory;
  uint32_t m_nbuf = 0;
  std::atomic<bool> m_capturing{false};
  // Read by the GUI thread while the worker writes them.
  std::atomic<int32_t> m_width{0};
  std::atomic<int32_t> m_height{0};
  std::string m_format;
  std::atomic<int32_t> m_stride{0};
  std::atomic<uint32_t> m_plsize{0};
  std::atomic<uint64_t> m_frameCount{0};
  std::atomic<uint64_t> m_incompleteFrames{0};
  std::atomic<uint32_t> m_deliveredLines{0};
  std::unique_ptr<buf_mgr<ds_buf>> m_mgr;
  std::mutex m_mutex;  // nbuf, width, height, format, stride, plsize and the event
  void* m_evt = nullptr;
  // Every cancel of the current run, also one that found no event to kill.
  std::atomic<bool> m_cancelled{false};
  // Why the configuration could not be loaded (worker thread only).
  QString m_cfgFailure;
  mutable std::mutex m_failureMutex;  // the worker writes, the GUI thread reads
  QString m_failure;
};

}  // namespace zentrova
