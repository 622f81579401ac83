// Base of the viewer's workers: a QObject that owns at most one named thread,
// runs the derived class's _run() on it, and reaps a run that ended by itself
// through a queued `stopped(seq)` (a stale notice of an earlier run carries an
// old seq and is ignored).
//
// Owner's thread: construction, start, stop, cancel, setName, _cancel,
// _clean, destruction.  Worker thread: _run, which reads m_cancel.
// Every derived executor calls stop() in its own destructor, so that its own
// _cancel wakes its run: by the time the base destructor runs, the derived
// part (and its _cancel) is gone.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zentrova {

class async_executor : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChnaged)

 public:
  async_executor(QObject* parent, const std::string& name);
  ~async_executor() override;

  QString name() const { return QString::fromStdString(m_name); }
  void setName(const QString& name);
  bool running() const { return m_thread.joinable(); }

  // Cancels and reaps a run still going, then starts a new one.
  Q_INVOKABLE bool start();
  // Cancels and waits for the run to end.
  Q_INVOKABLE void stop();
  // Asks the run to end; it is reaped when it has.
  Q_INVOKABLE void cancel();

 signals:
  void nameChanged();
  void runningChnaged();
  void stopped(qulonglong seq);

 private slots:
  void wait_stopped(qulonglong seq);

 protected:
  // Wake the run so it sees m_cancel; false when the request could not be delivered.
  virtual bool _cancel();
  // The work of one run; ends when done or when m_cancel is set.
  virtual void _run();
  // Tidy up after a run, on the owner's thread, after the join.
  virtual void _clean();

  std::string m_name;
  std::thread m_thread;
  std::uint64_t m_seq = 0;
  std::atomic<bool> m_cancel{false};

 private:
  void reap();
};

}  // namespace zentrova
