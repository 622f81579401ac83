/*
 * Keeps a set of objects for each module of a tree, keyed by the module's path. A row that becomes
 * ready gets a feature model, and a data stream row can also get a capture and a saver; when a row
 * is about to go, its objects leave the maps, wait in m_leaving and are destroyed by a queued
 * call. Callbacks on certain features work in the other direction: they clear, destroy or refresh
 * rows of the module tree, which brings the insert and remove slots into play again. Saving and
 * loading a configuration finds the module by the same path and leaves the reason of a failure in
 * m_cfgError.
 */
#include "gentl_combo.h"

#include <string_view>

#include "async_executor.h"
#include "async_model_cmm.h"
#include "gentl_module.h"
#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"
#include "xml_system.h"
#include "zt_cti_loader.h"

namespace zentrova {

namespace {

QString typeOf(const QAbstractItemModel* m, const QModelIndex& idx) {
  return m->data(idx, async_model::TypeRole).toString();
}

}  // namespace

gentl_combo::gentl_combo(QObject* parent, stream_makers makers)
    : QObject(parent), m_devs(std::string(), nullptr, this), m_makers(std::move(makers)) {
  // The tables are filled before the tree starts, because insertInst hands their addresses to the
  // feature models it makes.
  initStdCbs4Interface();
  initStdCbs4Device();
  initStdCbs4Port();
  m_devs.initStepByStep<gentl_model::root>(nullptr);
  connect(&m_devs, &async_model::tree::itemAboutToBeDestroied, this, &gentl_combo::removeInst);
  connect(&m_devs, &QAbstractItemModel::rowsAboutToBeRemoved, this, &gentl_combo::devicesAboutToBeRemoved);
  connect(&m_devs, &async_model::tree::itemReady, this, &gentl_combo::insertInst);
}

gentl_combo::~gentl_combo() {
  // m_devs is a member and is destroyed after this body, when the maps are already gone, so its
  // removal signals must not reach the slots any more.
  disconnect(&m_devs, nullptr, this, nullptr);
  // The saver is a child of its capture: if the capture went first it would delete the saver, and
  // the map would then delete it again. Clearing m_dev2xml here also ends the feature models while
  // the callback tables they were given still exist, since those members are declared later and
  // would be destroyed earlier.
  m_dev2saver.clear();
  m_dev2capture.clear();
  m_dev2xml.clear();
  m_leaving.clear();  // each entry lets its saver go before its capture
}

std::string gentl_combo::pathOfDevString(const QModelIndex& idx) const {
  ZT_REQUIRE(!idx.isValid() || idx.model() == &m_devs);
  return m_devs.getPath(idx);
}

QString gentl_combo::pathOfDev(const QModelIndex& idx) const { return QString::fromStdString(pathOfDevString(idx)); }

// Searches from the newest entry, because a path can be listed twice when its row came back and
// was removed again before dropLeaving ran. The pointer goes into a vector, so use it at once: the
// next push_back or swap can invalidate it.
gentl_combo::leaving* gentl_combo::leavingOf(const std::string& path) {
  for (auto it = m_leaving.rbegin(); it != m_leaving.rend(); ++it)
    if (it->path == path) return &*it;
  return nullptr;
}

// A live model wins over a leaving one with the same path; the result is null when neither exists.
// The capture and saver lookups follow the same order.
QAbstractItemModel* gentl_combo::xmlOfDev(const QModelIndex& idx) {
  const std::string p = pathOfDevString(idx);
  if (auto it = m_dev2xml.find(p); it != m_dev2xml.end()) return it->second.get();
  leaving* l = leavingOf(p);
  return l ? l->xml.get() : nullptr;
}

QObject* gentl_combo::captureOfDev(const QModelIndex& idx) {
  const std::string p = pathOfDevString(idx);
  if (auto it = m_dev2capture.find(p); it != m_dev2capture.end()) return it->second.get();
  leaving* l = leavingOf(p);
  return l ? l->capture.get() : nullptr;
}

QObject* gentl_combo::saverOfDev(const QModelIndex& idx) {
  const std::string p = pathOfDevString(idx);
  if (auto it = m_dev2saver.find(p); it != m_dev2saver.end()) return it->second.get();
  leaving* l = leavingOf(p);
  return l ? l->saver.get() : nullptr;
}

void gentl_combo::insertInst(const QModelIndex& idx) {
  ZT_REQUIRE(idx.model() == &m_devs);
  async_model::item* it = m_devs.getItem(idx);
  const std::string path = m_devs.getPath(idx);
  // A path must have gone through removeInst before it can be inserted again.
  ZT_REQUIRE(m_dev2xml.find(path) == m_dev2xml.end());
  const QString type = typeOf(&m_devs, idx);
  // Module types without a table share this empty one; it is static so that its address outlives
  // the models that get it.
  static path2callback_t k_none;
  path2callback_t* cbs = &k_none;
  if (type == QLatin1String("system"))
    cbs = &m_cbs4System;
  else if (type == QLatin1String("interface"))
    cbs = &m_cbs4Interface;
  else if (type == QLatin1String("device"))
    cbs = &m_cbs4Device;
  else if (type == QLatin1String("port"))
    cbs = &m_cbs4Port;
  else if (type == QLatin1String("datastream"))
    cbs = &m_cbs4DataStream;
  auto model = std::make_unique<async_model::ext_tree>(path, cbs, this);
  model->initStepByStep<gentl_xml::system>(m_devs.handleOf(idx), path, nullptr);
  m_dev2xml.emplace(path, std::move(model));

  if (type != QLatin1String("datastream")) return;
  const QModelIndex dev = idx.parent();
  ZT_REQUIRE(typeOf(&m_devs, dev) == QLatin1String("device"));
  // The capture needs the port beside the stream, and the code expects it in row 0 of the device;
  // any other type there fails the check below.
  const QModelIndex port = m_devs.index(0, 0, dev);
  ZT_REQUIRE(typeOf(&m_devs, port) == QLatin1String("port"));
  if (!m_makers.capture || m_dev2capture.count(path)) return;
  std::unique_ptr<QObject> capture = m_makers.capture({m_devs.getItem(dev), m_devs.getItem(port), it}, this);
  if (!capture) return;
  // Taken before the move, which leaves the unique_ptr empty; the saver's maker needs the pointer.
  QObject* c = capture.get();
  m_dev2capture.emplace(path, std::move(capture));
  if (m_makers.saver && !m_dev2saver.count(path))
    if (std::unique_ptr<QObject> saver = m_makers.saver(c)) m_dev2saver.emplace(path, std::move(saver));
}

// Connected to itemAboutToBeDestroied and also called for rowsAboutToBeRemoved, so it may run
// twice for one path. The second run finds the maps empty and returns before queuing anything.
void gentl_combo::removeInst(const QModelIndex& idx) {
  const std::string path = pathOfDevString(idx);
  LOG_INFO(vlog(), "remove device: {}", path);
  leaving out{path, nullptr, nullptr, nullptr};
  if (auto n = m_dev2saver.extract(path)) out.saver = std::move(n.mapped());
  if (auto n = m_dev2capture.extract(path)) out.capture = std::move(n.mapped());
  if (auto n = m_dev2xml.extract(path)) out.xml = std::move(n.mapped());
  if (!out.saver && !out.capture && !out.xml) return;
  // The stream's item closes its handle right after this notice, and with it the producer frees
  // its buffers: the saver's and the capture's runs end first, so no thread waits on a closed
  // stream and no page keeps a frame of freed memory. The objects themselves stay for the pages.
  for (QObject* o : {out.saver.get(), out.capture.get()})
    if (auto* e = qobject_cast<async_executor*>(o)) e->stop();
  // Still found by path while the notice goes round; gone from the event loop after it.
  m_leaving.push_back(std::move(out));
  // One queued call serves a whole burst: removing three rows adds three entries but posts once.
  if (m_dropPosted) return;
  m_dropPosted = true;
  QMetaObject::invokeMethod(this, &gentl_combo::dropLeaving, Qt::QueuedConnection);
}

void gentl_combo::dropLeaving() {
  // The flag is reset and the list swapped out before anything is destroyed, so a removal set off
  // by a destructor goes into a fresh list and posts its own call.
  m_dropPosted = false;
  std::vector<leaving> out;
  out.swap(m_leaving);
  out.clear();
}

void gentl_combo::devicesAboutToBeRemoved(const QModelIndex& idx, int first, int last) {
  // The rows still exist during this signal, so their paths can still be read. Rows below them are
  // not visited here.
  for (int row = first; row <= last; ++row) removeInst(m_devs.index(row, 0, idx));
}

bool gentl_combo::saveCfg(const QString& dev, const QString& path) {
  void* h = m_devs.handleOf(m_devs.toIndex(dev.toStdString(), 0));
  const int rc = zt_cti::zt_genapi_save_cfg(h, path.toUtf8().constData());
  if (rc < 0) {
    cfgFailed(rc, "zt_genapi_save_cfg", dev, path);
    return false;
  }
  m_cfgError.clear();
  LOG_INFO(vlog(), "save config for {} successed: {}", dev.toStdString(), path.toStdString());
  return true;
}

bool gentl_combo::loadCfg(const QString& dev, const QString& path) {
  void* h = m_devs.handleOf(m_devs.toIndex(dev.toStdString(), 0));
  const int rc = zt_cti::zt_genapi_load_cfg(h, path.toUtf8().constData());
  if (rc < 0) {
    cfgFailed(rc, "zt_genapi_load_cfg", dev, path);
    return false;
  }
  m_cfgError.clear();
  LOG_INFO(vlog(), "load config for {} successed: {}", dev.toStdString(), path.toStdString());
  return true;
}

// The producer's words for the failed call (its code where it has none), for the window and the log.
void gentl_combo::cfgFailed(int rc, const char* call, const QString& dev, const QString& path) {
  // Compares the text, not the pointers; any other call name is reported as a load.
  const bool saving = std::string_view(call) == "zt_genapi_save_cfg";
  // A producer without the call has no words of its own for it: its last error is another call's.
  const std::string words = zt_cti::entry_bound(call) ? zt_cti::last_error_text() : std::string();
  // Three cases in order: the entry point is not bound, the producer gave no text (rc -5 becomes
  // "error -5"), or its own text is used.
  const QString cause = !zt_cti::entry_bound(call)
                            ? QStringLiteral("the producer cannot %1 configurations (it has no %2)")
                                  .arg(saving ? QStringLiteral("save") : QStringLiteral("load"), QLatin1String(call))
                        : words.empty() ? QStringLiteral("error %1").arg(rc)
                                        : QString::fromStdString(words);
  // The multi-argument arg replaces all places in one pass, so a "%1" inside a file name or the
  // cause stays as it is.
  m_cfgError = QStringLiteral("%1 (%2 the configuration of %3: %4)")
                   .arg(cause, saving ? QStringLiteral("saving") : QStringLiteral("loading"), dev, path);
  if (saving)
    LOG_ERROR(vlog(), "save config for {} to {} error: {}: {}", dev.toStdString(), path.toStdString(), rc,
              cause.toStdString());
  else
    LOG_ERROR(vlog(), "load config for {} error: {}: {}", dev.toStdString(), rc, cause.toStdString());
}

namespace {
QString textOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }
}  // namespace

bool gentl_combo::saveCfg(const QString& dev, const QUrl& path) { return saveCfg(dev, textOf(path)); }
bool gentl_combo::loadCfg(const QString& dev, const QUrl& path) { return loadCfg(dev, textOf(path)); }

void gentl_combo::dumpDev2Xml() const {
  LOG_WARNING(vlog(), "dump dev2xml:");
  for (const auto& [path, model] : m_dev2xml) LOG_WARNING(vlog(), "path: {}", path);
  LOG_INFO(vlog(), "iterate done!");
}

// Goes from a feature back to its module: the feature's model names its module by path through
// master(), and m_devs resolves that path.
QModelIndex gentl_combo::moduleOf(const QModelIndex& feature, const char* type) const {
  const auto* model = qobject_cast<const async_model::ext_tree*>(feature.model());
  ZT_REQUIRE(model);
  const QModelIndex m = m_devs.toIndex(model->master(), 0);
  ZT_REQUIRE(m.isValid() && typeOf(&m_devs, m) == QLatin1String(type));
  return m;
}

void gentl_combo::clearModule(const QModelIndex& module) {
  const int n = m_devs.rowCount(module);
  if (n > 0) m_devs.removeRows(0, n, module);
}

void gentl_combo::initStdCbs4Interface() {
  // Two handlers per feature path: the first receives just the feature, the second also the value,
  // and the first may be null. Here one empties the interface and the other refreshes it.
  m_cbs4Interface["/InterfaceInformation/FirmwareMode"] = {
      [this](const QModelIndex& f) { clearModule(moduleOf(f, "interface")); },
      [this](const QModelIndex& f, bool, const QVariant&, bool) { m_devs.refresh(moduleOf(f, "interface")); }};
  m_cbs4Interface["/DeviceEnumeration/ZarEvarConfiguration"] = {
      nullptr, [this](const QModelIndex& f, bool, const QVariant&, bool) {
        const QModelIndex intf = moduleOf(f, "interface");
        const auto* model = static_cast<const async_model::ext_tree*>(f.model());
        // The selector's value is used directly as the device's row: 1 means the interface's
        // second child.
        const int r =
            model->data(model->toIndex("/DeviceEnumeration/DeviceSelector", 1), async_model::ValueRole).toInt();
        // The path is read before the destroy and resolved again after it, so the refresh works
        // with an index made after the tree changed.
        const std::string intfPath = m_devs.getPath(intf);
        m_devs.destroy(m_devs.index(r, 0, intf));
        m_devs.refresh(m_devs.index(r, 0, m_devs.toIndex(intfPath, 0)));
      }};
  m_cbs4Interface["/CoaXPress/CxpPoCxpStatus"] = {
      nullptr, [this](const QModelIndex& f, bool, const QVariant&, bool) {
        auto* model = const_cast<async_model::ext_tree*>(static_cast<const async_model::ext_tree*>(f.model()));
        // The interface's own feature values are read again first; then its child modules are
        // dropped and refreshed.
        model->refreshData();
        const QModelIndex intf = moduleOf(f, "interface");
        clearModule(intf);
        m_devs.refresh(intf);
      }};
}

void gentl_combo::initStdCbs4Device() {
  m_cbs4Device["/IspFunc/IspSwitch"] = {
      nullptr, [](const QModelIndex& f, bool, const QVariant&, bool) {
        auto* model = const_cast<async_model::ext_tree*>(static_cast<const async_model::ext_tree*>(f.model()));
        // Refreshes the device's feature model and leaves the module tree alone.
        model->refresh();
      }};
}

// A link configuration written on the remote device goes to the interface's device enumeration,
// whose own callback opens the device again with it.
void gentl_combo::mirrorLinkConfig(const QModelIndex& f, const QVariant& value, bool selectAlways) {
  // Climbs from port to device to interface, checking the type at each step; the interface's
  // feature model must already be in m_dev2xml.
  const QModelIndex port = moduleOf(f, "port");
  const QModelIndex dev = port.parent();
  ZT_REQUIRE(typeOf(&m_devs, dev) == QLatin1String("device"));
  const QModelIndex intf = dev.parent();
  ZT_REQUIRE(typeOf(&m_devs, intf) == QLatin1String("interface"));
  auto it = m_dev2xml.find(m_devs.getPath(intf));
  ZT_REQUIRE(it != m_dev2xml.end());
  async_model::ext_tree& F = *it->second;
  // With selectAlways the writes use the column of the changed feature, otherwise column 1.
  const int c = selectAlways ? f.column() : 1;
  const QModelIndex sel = F.toIndex("/DeviceEnumeration/DeviceSelector", c);
  const int devRow = dev.row();
  // The selector must point at this device before the configuration is written, or the value would
  // go to another one. For a device in row 2 with the selector at 0, 2 is written first; if it
  // already reads 2, the write is skipped unless selectAlways is set.
  if (selectAlways || F.data(sel, async_model::ValueRole).toInt() != devRow)
    F.setData(sel, devRow, async_model::ValueRole);
  // The interface's callback for this feature destroys the selected device row, to which f's port
  // belongs, so do not use f or the indexes above after this line.
  F.setData(F.toIndex("/DeviceEnumeration/ZarEvarConfiguration", c), value, async_model::ValueRole);
}

void gentl_combo::initStdCbs4Port() {
  auto stopNotices = [](const QModelIndex& f) {
    auto* model = const_cast<async_model::ext_tree*>(static_cast<const async_model::ext_tree*>(f.model()));
    model->unregisterLlChanged(QModelIndex());
  };
  // A change flagged fromll is not mirrored here, whereas the entry below mirrors regardless of
  // the flag.
  m_cbs4Port["/BootstrapCoaXPress/ConnectionConfig"] = {
      stopNotices, [this](const QModelIndex& f, bool fromll, const QVariant& value, bool) {
        if (!fromll) mirrorLinkConfig(f, value, true);
      }};
  m_cbs4Port["/TransportLayerControl/ZarEvarConfiguration"] = {
      stopNotices,
      [this](const QModelIndex& f, bool, const QVariant& value, bool) { mirrorLinkConfig(f, value, false); }};
}

}  // namespace zentrova
