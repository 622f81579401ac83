// zentrova::async_executor: a QObject that owns one worker thread and runs a
// derived class's body (_run) on it.  start, cancel and stop run on the
// owner's thread; a body that ends by itself is joined when its queued
// `stopped` notice reaches the owner's thread.
//
// Every run has a number, carried by its `stopped` notice: a notice of an
// earlier run (queued before a stop() or a restart joined that run) finds
// another number and is ignored, so it never joins a newer run's thread on
// the owner's thread.
//
// A derived class calls stop() in its own destructor, so that its own
// _cancel wakes its body before the derived part is gone.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <thread>

namespace zentrova {

class async_executor : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChnaged)

 public:
  explicit async_executor(QObject* parent = nullptr);
  ~async_executor() override;

  bool running() const { return m_worker.joinable(); }
  Q_INVOKABLE bool start();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void cancel();

 signals:
  void runningChnaged();
  void stopped(qulonglong run);

 private slots:
  void wait_stopped(qulonglong run);

 protected:
  // Tells the body to finish; whether the request was made.
  virtual bool _cancel();
  // The body, on the worker thread.
  virtual void _run();
  // After the join, on the owner's thread.
  virtual void _clean();
  // Read by bodies that poll; set while a cancel request stands.
  bool cancelRequested() const { return m_cancel.load(std::memory_order_acquire); }

 private:
  void join();

  std::thread m_worker;
  std::atomic<bool> m_cancel{false};
  std::uint64_t m_run = 0;
};

}  // namespace zentrova
