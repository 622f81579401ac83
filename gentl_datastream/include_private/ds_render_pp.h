// Post-processing worker of one display item: converts acquired frames to 8-bit RGBA or mono on
// its own thread ("renderPP"), builds half-size levels until one fits the texture limit, and keeps
// one frame waiting and one converted buffer ready, newest wins.
//
// GUI thread: post, take_ready, set_tex_limit, start/stop. Worker thread: _run. release: GUI
// thread or scene-graph render thread. Every source frame is given back exactly once.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "async_model/async_executor.h"
#include "ds_pp_buffer.h"

namespace zentrova {

class DsRenderPP : public async_executor {
  Q_OBJECT

 public:
  struct ppinfo {
    uint32_t fmt;
    int src_type;
    int cvt_type;  // -1: no depth conversion
    double alpha;
    double beta;
    int color_code;  // -1: no colour conversion
    const char* name;
  };

  // Used while the display has not learnt the real limit yet.
  static constexpr int default_tex_limit = 4096;

  explicit DsRenderPP(QObject* parent = nullptr, const std::string& name = "renderPP");
  ~DsRenderPP() override;

  void post(const ds_buf* buf, ds_pp_task::release_fn release, void* ctx);
  ds_pp_buffer* take_ready();
  void release(const ds_pp_buffer* f);
  size_t using_count() const { return m_using.load(); }
  void set_tex_limit(int limit) { m_tex_limit.store(limit); }

  static std::span<const ppinfo> table();
  static const ppinfo* find(uint32_t fmt, const ppinfo*& cache);
  // Levels needed until the larger edge fits `tex_limit` (default_tex_limit when not positive).
  static int level_count(int cols, int rows, int tex_limit);
  // Converts the task's frame into `buf` and moves the task in. False, leaving the task with
  // the caller, when the format has no row. OpenCV errors propagate as cv::Exception.
  static bool pp_image(ds_pp_task& t, ds_pp_buffer* buf, const ppinfo*& cache, int tex_limit);

 signals:
  void ppdone();
  void privatePpDone();

 protected:
  bool _cancel() override;
  void _run() override;
  void _clean() override;

 private:
  void process_task(ds_pp_task* t);
  void recycle(ds_pp_buffer* b);
  void warn_once(const std::string& cause);

  std::atomic<int> m_tex_limit{0};
  const ppinfo* m_cache = nullptr;
  std::mutex m_task_mtx;
  std::condition_variable m_task_cv;
  std::atomic<ds_pp_task*> m_task{nullptr};
  std::vector<ds_pp_task*> m_task_pool;
  std::atomic<size_t> m_using{0};
  std::atomic<ds_pp_buffer*> m_ready{nullptr};
  std::mutex m_idle_mtx;
  std::vector<ds_pp_buffer*> m_idles;
  std::set<std::string> m_warned;  // worker thread only
};

}  // namespace zentrova
