// SerialManager: the back end as the QML window sees it ("serialManager"). The device
// operations run on one worker thread at a time; their results reach the GUI thread only
// through the two queued private signals. Destruction waits for a running worker.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <mutex>
#include <thread>
#include <vector>

#include "vport/core.hpp"

namespace vport {

class SerialManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(QJsonArray comdb READ comdb NOTIFY comdbChanged)

 public:
  // Builds the list and opens the ComDB. The three back-end objects outlive the manager.
  SerialManager(card_source& cards, port_store& store, com_database& db, QObject* parent = nullptr);
  ~SerialManager() override;

  Q_INVOKABLE void test();
  Q_INVOKABLE QJsonArray getInfos();
  Q_INVOKABLE QJsonObject getInfo(int row);
  Q_INVOKABLE void create(int row);
  Q_INVOKABLE void remove(int row);
  Q_INVOKABLE void update(int row, int com_id);

  bool running() const { return running_; }
  QJsonArray comdb() const;
  std::vector<serial_info> infos() const;

 signals:
  void infoChanged(int row);
  void runningChanged();
  void comdbChanged();
  void privateInfoChanged(int row);
  void privateDone();

 private:
  enum class op {
    create,
    remove,
    update
  };
  bool valid_row(int row) const;
  void start(op what, int row, int com_id);
  void on_done();
  void on_info_changed(int row);
  void read_usage();

  port_manager core_;
  mutable std::mutex mutex_;  // the list: the worker writes one row back at its end
  std::vector<serial_info> list_;
  std::vector<uint8_t> usage_;  // GUI thread only
  bool running_ = false;
  std::thread worker_;
};

}  // namespace vport
