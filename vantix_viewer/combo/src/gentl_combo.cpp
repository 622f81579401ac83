/*
 * Keeps a module tree of the loaded producers and mirrors its rows in two maps keyed by module
 * path: a feature tree for each row announced as ready, and a capture when that row is a data
 * stream. Loads and unloads go to the root of the module tree followed by a refresh; the tree's
 * signals then drive insertInst and removeInst, which fill and empty the maps and the two property
 * maps that QML reads. A capture holds getters, not node maps, and they search the tree and the
 * feature trees when called. Saving and loading walk the same tree to collect the node maps.
 * Captures must go before the feature trees, because their getters read them.
 */
#include "vv_combo/gentl_combo.h"

#include <QFileInfo>

#include <exception>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "async_model/async_model_cmm.h"
#include "gentl_model/gentl_module.h"
#include "gentl_model/gentl_rmt_dev.h"
#include "gentl_model/gentl_root.h"
#include "gentl_datastream/ds_saver.h"
#include "gentl_xml/node_map_files.h"
#include "gentl_xml/xml_system.h"
#include "vv_log/viewer_log.hpp"
#include "vv_utils/local_path.h"

namespace zentrova {

using async_model::ext_tree;

namespace {

// Compared with the text TypeRole gives. A row of the first type gets a capture; a row of the
// second type, when it is the first child of a stream's parent, is taken as that stream's camera.
const char* const stream_type = "TLDataStream";
const char* const remote_type = "Device";

// A role the row has no value for comes back as an empty string, which callers compare or look up
// like any other text.
std::string text_of(const QAbstractItemModel& m, const QModelIndex& idx, int role) {
  return m.data(idx, role).toString().toStdString();
}

// Invokables are called from QML: a failure below them is logged, never thrown into the engine.
template <class F>
void guarded(const char* what, F&& body) {
  // A return inside the body ends only the body, so callers bring results out through captured
  // variables such as accepted and done. These keep whatever they held when an exception cut the
  // body short.
  try {
    body();
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "{}: {}", what, e.what());
  } catch (...) {
    LOG_ERROR(app_logger(), "{}: unknown exception", what);
  }
}

// The local file a dialog chose; empty (and said) when the URL names none.
std::string file_of(const QUrl& url, const char* what) {
  const std::string file = local_path(url).toStdString();
  if (file.empty()) LOG_ERROR(app_logger(), "{}: no file given (\"{}\")", what, url.toString().toStdString());
  return file;
}

}  // namespace

// The slots are connected before initStepByStep gives the tree its root, so no row can be
// announced while nobody listens; a ready row missed here would get neither feature tree nor
// capture.
gentl_combo::gentl_combo(QObject* parent) : QObject(parent), m_devs(this) {
  async_model::register_meta_types();
  connect(&m_devs, &async_model::tree::itemReady, this, &gentl_combo::insertInst);
  connect(&m_devs, &async_model::tree::itemAboutToBeRemoved, this, &gentl_combo::removeInst);
  connect(&m_devs, &QAbstractItemModel::dataChanged, this, &gentl_combo::systemRowsChanged);
  m_devs.setVerbose(true);
  m_devs.initStepByStep<gentl_model::root>(false);
}

// The rows are removed here and not left to the member destructors: each announced removal runs
// removeInst, which needs both std::maps and both property maps alive. Those members are declared
// after m_devs and so would be destroyed before it.
gentl_combo::~gentl_combo() {
  m_devs.stop();
  const int rows = m_devs.rowCount(QModelIndex());
  if (rows > 0) m_devs.removeRows(0, rows, QModelIndex());
  // Rows the tree never announced as ready leave nothing behind; anything left now is a fault
  // of the announcements, and the captures still go before the trees their getters read.
  if (!m_dev2capture.empty() || !m_dev2xml.empty()) {
    LOG_ERROR(app_logger(), "gentl_combo: {} captures and {} feature trees left at destruction", m_dev2capture.size(),
              m_dev2xml.size());
    m_dev2capture.clear();
    m_dev2xml.clear();
  }
}

QVariantMap gentl_combo::saverResult(QObject* saver) const {
  // The cast also gives null for a null saver, so QML may pass an unset property and gets an empty
  // map.
  const auto* s = qobject_cast<const ds_saver*>(saver);
  if (!s) return {};
  const std::vector<std::string> files = s->savedFiles();
  // The last file decides the folder: after /a/1.png and /b/2.png the result is /b. The saver's
  // own directory is used only while nothing has been saved.
  const QString folder = files.empty() ? s->saveDir() : QFileInfo(QString::fromStdString(files.back())).path();
  const ds_saver::cut_pictures cut = s->cutPictures();
  return {{"saved", QVariant::fromValue<qulonglong>(s->savedCount())},
          {"failed", QVariant::fromValue<qulonglong>(s->failedCount())},
          {"folder", folder},
          {"failure", QString::fromStdString(s->failure())},
          {"incomplete", QVariant::fromValue<qulonglong>(cut.count)},
          {"fewestLines", cut.count ? static_cast<int>(cut.fewest) : 0},
          {"mostLines", static_cast<int>(cut.most)},
          {"height", static_cast<int>(cut.height)}};
}

bool gentl_combo::loadCti(const QString& path) {
  bool accepted = false;
  guarded("loadCti", [&] {
    LOG_INFO(app_logger(), "load cti: {}", path.toStdString());
    auto* root = dynamic_cast<gentl_model::root*>(m_devs.root());
    if (!root || !root->loadCti(path.toStdString())) return;
    // Set before the search below, so an exception from there on is logged while the request still
    // counts as accepted.
    accepted = true;
    // A producer of that path is loaded already: the root keeps the one it has.
    for (int r = 0; r < m_devs.rowCount(QModelIndex()); ++r) {
      const QModelIndex row = m_devs.index(r, 0);
      if (m_devs.data(row, async_model::TLPathRole).toString() != path) continue;
      const bool ok = m_devs.data(row, async_model::InitializedRole).toBool();
      emit producerLoaded(path, ok, ok ? QString() : m_devs.data(row, async_model::ToolTipRole).toString());
      m_devs.refresh(false, QModelIndex());
      return;
    }
    // A path waits in the list once, even when it is asked for again before its row shows up.
    // systemRowsChanged takes it out when the outcome is known.
    if (!m_pending_loads.contains(path)) m_pending_loads << path;
    m_devs.refresh(false, QModelIndex());
  });
  return accepted;
}

bool gentl_combo::loadCti(const QUrl& url) {
  const QString file = local_path(url);
  if (file.isEmpty() || !QFileInfo(file).isAbsolute()) {
    LOG_ERROR(app_logger(), "load cti: \"{}\" names no producer file, nothing loaded", url.toString().toStdString());
    return false;
  }
  return loadCti(file);
}

// A producer row has opened (initialised) or failed (its tool tip then holds the reason, which
// replaced the path it showed until then).
void gentl_combo::systemRowsChanged(const QModelIndex& first, const QModelIndex& last) {
  // Producers are the top-level rows, so a change below a valid parent concerns a deeper module.
  // With nothing pending there is nobody to answer.
  if (first.parent().isValid() || m_pending_loads.isEmpty()) return;
  for (int r = first.row(); r <= last.row(); ++r) {
    const QModelIndex row = m_devs.index(r, 0);
    const QString path = m_devs.data(row, async_model::TLPathRole).toString();
    if (!m_pending_loads.contains(path)) continue;
    const bool ok = m_devs.data(row, async_model::InitializedRole).toBool();
    const QString tip = m_devs.data(row, async_model::ToolTipRole).toString();
    // Not initialised and the tool tip still equal to the path means the row is still opening, so
    // the path stays pending for a later change. A tip that differs is the failure reason.
    if (!ok && tip == m_devs.data(row, async_model::PathRole).toString()) continue;
    // Removed before the signal goes out, so a slot that loads the same path again can queue it
    // afresh, and later changes of this row do not report a second time.
    m_pending_loads.removeAll(path);
    emit producerLoaded(path, ok, ok ? QString() : tip);
  }
}

void gentl_combo::unloadCti(const QString& path) {
  guarded("unloadCti", [&] {
    // Captures and feature trees are not touched here; they go in removeInst, when the tree
    // announces that their rows are leaving.
    if (auto* root = dynamic_cast<gentl_model::root*>(m_devs.root())) root->unloadCti(path.toStdString());
    m_devs.refresh(false, QModelIndex());
  });
}

void gentl_combo::unloadCti(const QModelIndex& idx) {
  // Feature trees are ext_tree models as well, so a view can hand over a valid index from one of
  // them; its position means nothing in the module tree.
  if (!idx.isValid() || idx.model() != &m_devs) {
    LOG_ERROR(app_logger(), "unloadCti: invalid index");
    return;
  }
  unloadCti(m_devs.data(idx.siblingAtColumn(0), async_model::TLPathRole).toString());
}

// A row the module tree announced: its path and type, logged; false for an index of another model.
bool gentl_combo::announced(const QModelIndex& idx, const char* slot, const char* verb, std::string& path,
                            std::string& type) const {
  if (!idx.isValid() || idx.model() != &m_devs) {
    LOG_ERROR(app_logger(), "{}: index of another model", slot);
    return false;
  }
  // Filled only after the check, so on false the caller's strings are unchanged and must not be
  // used.
  path = text_of(m_devs, idx, async_model::PathRole);
  type = text_of(m_devs, idx, async_model::TypeRole);
  LOG_INFO(app_logger(), "{} device: {}, type: {}", verb, path, type);
  return true;
}

void gentl_combo::insertInst(QModelIndex idx) {
  guarded("insertInst", [&] {
    std::string path, type;
    if (!announced(idx, "insertInst", "insert", path, type)) return;
    auto* module = dynamic_cast<gentl_model::gentl_module*>(m_devs.getItem(idx));
    if (!module) {
      LOG_ERROR(app_logger(), "insertInst: {} is not a module", path);
      return;
    }
    // The first path is the key; the second path and this are the arguments of the ext_tree, built
    // in place. Nodes of a std::map do not move, so the pointer published below stays good while
    // other modules come and go.
    auto [it, inserted] = m_dev2xml.try_emplace(path, path, this);
    if (!inserted) {
      LOG_ERROR(app_logger(), "insertInst: {} is ready a second time; its feature tree is kept", path);
      return;
    }
    ext_tree& features = it->second;
    features.initStepByStep<gentl_xml::system>(false, module->cti(), module->handle(), module->evt_mgr(), path, true,
                                               nullptr);
    features.refresh(false, QModelIndex());
    // The property map gets a bare pointer while m_dev2xml owns the tree, so this entry has to be
    // cleared before the tree is erased.
    m_xml_map.insert(QString::fromStdString(path), QVariant::fromValue(static_cast<QObject*>(&features)));
    insert4datastream(idx);
  });
}

void gentl_combo::insert4datastream(const QModelIndex& idx) {
  if (text_of(m_devs, idx, async_model::TypeRole) != stream_type) return;
  const std::string path = text_of(m_devs, idx, async_model::PathRole);
  // Not null here: insertInst made the same cast on this row and returned when it failed.
  auto* module = dynamic_cast<gentl_model::gentl_module*>(m_devs.getItem(idx));
  // Each getter copies the path and looks its module up when called, so a camera that becomes
  // ready after its stream is still found. Holding this is sound because the captures are owned by
  // this object.
  node_map_providers providers{
      [this, path] { return device_map(path); },
      [this, path] { return map_of(path, "stream"); },
      [this, path] { return remote_map(path); },
  };
  auto it = m_dev2capture.find(path);
  if (it == m_dev2capture.end())
    it = m_dev2capture
             .emplace(std::piecewise_construct, std::forward_as_tuple(path),
                      std::forward_as_tuple(module->cti(), module->handle(), std::move(providers), this))
             .first;
  m_capture_map.insert(QString::fromStdString(path), QVariant::fromValue(static_cast<QObject*>(&it->second)));
}

void gentl_combo::removeInst(QModelIndex idx) {
  guarded("removeInst", [&] {
    std::string path, type;
    if (!announced(idx, "removeInst", "remove", path, type)) return;
    const QString key = QString::fromStdString(path);
    // A module that never became ready has nothing here; its keys are not made up.
    if (type == stream_type && m_dev2capture.count(path)) {
      // QML loses the pointer before the object is destroyed. clear() keeps the key and makes its
      // value undefined, so bindings on it see the change. The capture goes before the feature
      // tree for the sake of its getters.
      m_capture_map.clear(key);
      m_dev2capture.erase(path);
    }
    if (m_dev2xml.count(path)) {
      m_xml_map.clear(key);
      m_dev2xml.erase(path);
    }
  });
}

// The pointer is lent: it is null for a module without a feature tree, and it dangles once
// removeInst has run for that path.
ext_tree* gentl_combo::xmlOf(const std::string& path) {
  const auto it = m_dev2xml.find(path);
  return it == m_dev2xml.end() ? nullptr : &it->second;
}

ds_capture* gentl_combo::captureOf(const std::string& path) {
  const auto it = m_dev2capture.find(path);
  return it == m_dev2capture.end() ? nullptr : &it->second;
}

genapi::CNodeMapRef gentl_combo::map_of(const std::string& path, const char* role) const {
  const auto it = m_dev2xml.find(path);
  // Null in two cases: no entry for the path, or a tree whose root is not a feature root.
  // device_map and remote_map pass an empty path when they find no module, and it is looked up in
  // the same way.
  auto* root = it == m_dev2xml.end() ? nullptr : dynamic_cast<gentl_xml::system*>(it->second.root());
  if (!root) {
    // No other module's map stands in for it: the capture refuses to prepare and logs why.
    throw std::runtime_error("the " + std::string(role) + " module " + path + " has no feature tree");
  }
  return root->nodemap();
}

genapi::CNodeMapRef gentl_combo::device_map(const std::string& stream_path) const {
  const QModelIndex stream = m_devs.indexOfPath(QString::fromStdString(stream_path));
  // The device is the parent row of its stream.
  const QModelIndex device = stream.isValid() ? stream.parent() : QModelIndex();
  return map_of(device.isValid() ? text_of(m_devs, device, async_model::PathRole) : std::string(), "device");
}

genapi::CNodeMapRef gentl_combo::remote_map(const std::string& stream_path) const {
  const QModelIndex stream = m_devs.indexOfPath(QString::fromStdString(stream_path));
  // The camera is looked for as the first child of the stream's device. With children Device,
  // TLDataStream row 0 is the camera; with TLDataStream alone row 0 is the stream itself,
  // is_remote is false and map_of gets an empty path.
  const QModelIndex first = stream.isValid() ? m_devs.index(0, 0, stream.parent()) : QModelIndex();
  // Row 0 holds the camera; a stream there means the device has none.
  const bool is_remote = first.isValid() && text_of(m_devs, first, async_model::TypeRole) == remote_type;
  // Only a stated reason leads to the empty map. A camera that failed to open without one falls
  // through to map_of, which throws, so the capture does not start on a guess.
  if (const std::string reason = is_remote ? no_port_reason(first) : std::string(); !reason.empty()) {
    // As for a camera without a description: a map never loaded, so the capture takes size,
    // format and payload from the stream and sends the camera nothing.
    LOG_INFO(app_logger(), "{}: the camera has no port ({}), the stream starts from its own information", stream_path,
             reason);
    return genapi::CNodeMapRef("Device");
  }
  return map_of(is_remote ? text_of(m_devs, first, async_model::PathRole) : std::string(), "remote device");
}

std::string gentl_combo::no_port_reason(const QModelIndex& camera) const {
  // The cast fails for a row of any other module, which therefore gives the same empty text as a
  // camera with a working port.
  const auto* item = camera.isValid() ? dynamic_cast<const gentl_model::rmt_dev*>(m_devs.getItem(camera)) : nullptr;
  return item ? item->no_port_reason() : std::string();
}

std::vector<std::pair<std::string, genapi::CNodeMapRef>> gentl_combo::nodeMapsOfTree() const {
  std::vector<std::pair<std::string, genapi::CNodeMapRef>> out;
  // A lambda cannot name itself, so it receives itself as self, and the recursion needs the
  // written return type. A parent is added before its children: interface 1, its device and
  // stream, then interface 2.
  auto visit = [&](auto&& self, const QModelIndex& parent) -> void {
    const std::string path = parent.isValid() ? text_of(m_devs, parent, async_model::PathRole) : std::string();
    const auto it = m_dev2xml.find(path);
    // A module whose description never loaded has no map to give; it would fail the whole file.
    if (!path.empty() && it != m_dev2xml.end())
      if (auto* root = dynamic_cast<gentl_xml::system*>(it->second.root()))
        if (genapi::CNodeMapRef map = root->nodemap(); map._IsInitialized()) out.emplace_back(path, map);
    for (int r = 0; r < m_devs.rowCount(parent); ++r) self(self, m_devs.index(r, 0, parent));
  };
  visit(visit, QModelIndex());
  return out;
}

namespace {

// The maps under what identifies each module for its user (the producer's file name, not its
// folder), so that values saved from one copy of a producer load into another; the module's
// path in the tree too, for files saved under it.
gentl_xml::named_maps keyed(const async_model::ext_tree& devs,
                            const std::vector<std::pair<std::string, genapi::CNodeMapRef>>& maps) {
  gentl_xml::named_maps out;
  for (const auto& [path, map] : maps) {
    const QModelIndex at = devs.indexOfPath(QString::fromStdString(path));
    // A path that the index does not find serves as its own key, so its map still takes part.
    out.push_back({at.isValid() ? gentl_model::module_key(devs.getItem(at)) : path, map, path});
  }
  return out;
}

}  // namespace

void gentl_combo::saveXml(const QUrl& url) {
  guarded("saveXml", [&] {
    const std::string file = file_of(url, "saveXml");
    if (file.empty()) return;
    gentl_xml::save_node_map(file, keyed(m_devs, nodeMapsOfTree()));
    LOG_INFO(app_logger(), "save xml: {} done", file);
  });
}

void gentl_combo::loadXml(const QUrl& url) {
  guarded("loadXml", [&] {
    const auto maps = keyed(m_devs, nodeMapsOfTree());
    const std::string file = file_of(url, "loadXml");
    if (file.empty()) return;
    LOG_INFO(app_logger(), "load xml: {} start", file);
    // An unreadable file is logged by the reader and does not throw, so the line after this says
    // that the call came back, not that values were loaded.
    gentl_xml::load_node_map(file, maps);
    LOG_INFO(app_logger(), "load xml: {} done", file);
  });
}

bool gentl_combo::persist(const QUrl& url, QAbstractItemModel* model, bool load) {
  const char* const name = load ? "loadPersist" : "savePersist";
  bool done = false;
  // Cleared first, so the text belongs to the latest call. An invalid model, a missing file name
  // or an exception leaves it empty, which callers read as unknown.
  m_persist_error.clear();
  guarded(name, [&] {
    auto* tree = dynamic_cast<ext_tree*>(model);
    if (!tree) {
      LOG_ERROR(app_logger(), "{}: invalid model", name);
      return;
    }
    const std::string file = file_of(url, name);
    if (file.empty()) return;
    const std::string tree_name = tree->masterQ().toStdString();
    if (load)
      LOG_INFO(app_logger(), "load persisit file {} for {}", file, tree_name);
    else
      LOG_INFO(app_logger(), "store persisit file {} for {}", file, tree_name);
    // The module tree is an ext_tree too and passes the first check; its root is of another type,
    // so it is turned away here before a file is touched.
    auto* root = dynamic_cast<gentl_xml::system*>(tree->root());
    if (!root) {
      LOG_ERROR(app_logger(), "{}: {} is not a feature tree", name, tree_name);
      return;
    }
    std::string why;
    done = load ? gentl_xml::load_persist(file, root->nodemap(), &why)
                : gentl_xml::save_persist(file, root->nodemap(), &why);
    if (!done) m_persist_error = QString::fromStdString(why);
  });
  return done;
}

bool gentl_combo::loadPersist(const QUrl& url, QAbstractItemModel* model) { return persist(url, model, true); }
bool gentl_combo::savePersist(const QUrl& url, QAbstractItemModel* model) { return persist(url, model, false); }

bool gentl_combo::hasDescription(const QString& path) const {
  const auto it = m_dev2xml.find(path.toStdString());
  auto* root = it == m_dev2xml.end() ? nullptr : dynamic_cast<gentl_xml::system*>(it->second.root());
  // False without a feature tree as well as for a tree whose node map has not been loaded, so the
  // answer can turn true later for the same path.
  return root && root->nodemap()._IsInitialized();
}

QString gentl_combo::noCameraPortReason(const QString& path) const {
  // A closed row is not in the tree's path index: look for it by its path role.
  const QModelIndexList found = m_devs.match(m_devs.index(0, 0, QModelIndex()), async_model::PathRole, path, 1,
                                             Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? QString() : QString::fromStdString(no_port_reason(found.front()));
}

}  // namespace zentrova
