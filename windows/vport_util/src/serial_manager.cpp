/*
 * Offers the list of serial ports to Qt code and runs create, remove and update on a worker
 * thread, one at a time. The worker changes a copy of the row through core_ and stores it back
 * under mutex_ only on success. It then emits private signals, whose queued slots join the thread,
 * clear running_, read the number usage again and tell the listeners.
 */
#include "vport/serial_manager.hpp"

#include <QDebug>

namespace vport {

namespace {
void qt_diag(const std::string& line) { qWarning().noquote() << "vport:" << QString::fromStdString(line); }

QJsonObject to_json(const serial_info& r) {
  return QJsonObject{{"has_card", r.has_card},
                     {"loc_sn", QString::fromStdString(r.loc_sn)},
                     {"loc_idx", r.loc_idx},
                     {"card_model", QString::fromStdString(r.card_model)},
                     {"com_id", r.com_id}};
}
}  // namespace

SerialManager::SerialManager(card_source& cards, port_store& store, com_database& db, QObject* parent)
    : QObject(parent), core_(cards, store, db, qt_diag) {
  list_ = core_.init_serial_list();
  if (!core_.comdb().open()) qt_diag("the COM port database does not open: no number can be claimed");
  read_usage();
  // Queued because the worker emits these signals. Called directly, on_done would make the thread
  // join itself, and running_ and usage_, which have no lock, would be changed from the worker.
  connect(this, &SerialManager::privateDone, this, &SerialManager::on_done, Qt::QueuedConnection);
  connect(this, &SerialManager::privateInfoChanged, this, &SerialManager::on_info_changed, Qt::QueuedConnection);
}

SerialManager::~SerialManager() {
  // The worker uses core_, list_ and mutex_, so it has to end before the database is closed and
  // the members go away.
  if (worker_.joinable()) worker_.join();
  core_.comdb().close();
}

void SerialManager::read_usage() {
  auto u = core_.comdb().is_open() ? core_.comdb().usage() : std::nullopt;
  // A closed or unreadable database leaves usage_ empty, and update then turns down every number.
  usage_ = u ? std::move(*u) : std::vector<uint8_t>{};
}

void SerialManager::test() { qDebug() << "test"; }

std::vector<serial_info> SerialManager::infos() const {
  std::lock_guard lock(mutex_);
  return list_;
}

QJsonArray SerialManager::getInfos() {
  QJsonArray out;
  std::lock_guard lock(mutex_);
  qDebug() << "serial number: " << list_.size();
  for (const auto& r : list_) out.append(to_json(r));
  return out;
}

QJsonObject SerialManager::getInfo(int row) {
  std::lock_guard lock(mutex_);
  if (row < 0 || size_t(row) >= list_.size()) return {};
  return to_json(list_[size_t(row)]);
}

QJsonArray SerialManager::comdb() const {
  QJsonArray out;
  for (uint8_t b : usage_) out.append(b != 0);
  return out;
}

bool SerialManager::valid_row(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && size_t(row) < list_.size();
}

void SerialManager::create(int row) {
  if (valid_row(row)) start(op::create, row, 0);
}

void SerialManager::remove(int row) {
  if (valid_row(row)) start(op::remove, row, 0);
}

void SerialManager::update(int row, int com_id) {
  // COM7 needs usage_[6] to be 0. A number marked in use is dropped without a signal, even if this
  // row holds it.
  if (!valid_row(row) || com_id < 1 || size_t(com_id) > usage_.size() || usage_[size_t(com_id) - 1] != 0) return;
  start(op::update, row, com_id);
}

void SerialManager::start(op what, int row, int com_id) {
  if (running_) return;  // one operation at a time; a second request is dropped
  running_ = true;
  emit runningChanged();
  serial_info rec;
  {
    std::lock_guard lock(mutex_);
    rec = list_[size_t(row)];
  }
  // The worker gets its own copy of the record, so readers see the old row until the operation has
  // succeeded.
  worker_ = std::thread([this, what, row, com_id, rec]() mutable {
    bool ok = false;
    switch (what) {
      case op::create: ok = core_.create_port_device(rec); break;
      case op::remove: ok = core_.remove_port_device(rec); break;
      case op::update: ok = core_.update(rec, com_id); break;
    }
    if (ok) {
      std::lock_guard lock(mutex_);
      list_[size_t(row)] = rec;
    }
    // Sent first, so that running_ is already false when infoChanged reaches a listener.
    emit privateDone();
    if (ok) emit privateInfoChanged(row);
  });
}

void SerialManager::on_done() {
  // Needed before the next start as well: assigning to a std::thread that is still joinable ends
  // the program.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  emit runningChanged();
}

void SerialManager::on_info_changed(int row) {
  read_usage();
  emit comdbChanged();
  emit infoChanged(row);
}

}  // namespace vport
