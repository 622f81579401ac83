// A scripted tree item for the model tests: its hook results come from a
// shared script, each hook can be held at a latch (so a test steps the
// worker one item at a time), and it counts its calls and destructions.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "async_item.h"
#include "worker_latch.h"

namespace legacy_testing {

// What the items of one test do, by path; shared by every item of the tree.
struct script {
  struct entry {
    int self = 1;                        // _updateSelf result
    std::pair<int, int> children{0, 0};  // _updateChildren result
    QString type = "node";               // TypeRole written by _updateSelf
    QVariant value{};                    // ValueRole written by _updateSelf when valid
    bool ll = false;                     // supportsLlChanged
    bool refuse = false;                 // _setData refuses ValueRole
  };
  std::mutex mutex;
  std::map<std::string, entry> entries;
  std::map<std::string, int> selfCalls, childCalls, destroyCalls, deleted;
  // Self updates that found an ancestor already deleted (by path).
  std::map<std::string, int> orphaned;
  std::map<std::string, async_model::item::ll_callback> callbacks;
  std::map<std::string, std::shared_ptr<latch>> gates;

  entry get(const std::string& path) {
    std::lock_guard lock(mutex);
    return entries[path];
  }
  void set(const std::string& path, const entry& e) {
    std::lock_guard lock(mutex);
    entries[path] = e;
  }
  int count(std::map<std::string, int>& m, const std::string& path) {
    std::lock_guard lock(mutex);
    return m[path];
  }
  void bump(std::map<std::string, int>& m, const std::string& path) {
    std::lock_guard lock(mutex);
    ++m[path];
  }
  std::shared_ptr<latch> gate(const std::string& path) {
    std::lock_guard lock(mutex);
    auto& g = gates[path];
    if (!g) g = std::make_shared<latch>();
    return g;
  }
  // Calls the item's registered change callback (as a producer thread would).
  bool notify(const std::string& path, async_model::item* it = nullptr) {
    async_model::item::ll_callback cb;
    {
      std::lock_guard lock(mutex);
      auto found = callbacks.find(path);
      if (found == callbacks.end() || !found->second) return false;
      cb = found->second;
    }
    cb(it);
    return true;
  }
};

class script_item : public async_model::item {
 public:
  script_item(std::shared_ptr<script> s, std::string path, item* parent) : item(parent), m_script(std::move(s)) {
    setPath(std::move(path));
  }
  ~script_item() override {
    if (m_script) m_script->bump(m_script->deleted, path());
  }
  bool supportsLlChanged() const override { return m_script->get(path()).ll; }
  void registerLlChanged(ll_callback cb) override {
    std::lock_guard lock(m_script->mutex);
    m_script->callbacks[path()] = std::move(cb);
  }
  void unregisterLlChanged() override {
    std::lock_guard lock(m_script->mutex);
    m_script->callbacks.erase(path());
  }

 protected:
  QList<item*> _createChildren(int position, int count, int) override {
    QList<item*> items;
    for (int i = 0; i < count; ++i)
      items.append(new script_item(m_script, path() + "/" + std::to_string(position + i), this));
    return items;
  }
  int _updateSelf(async_model::item_data_t& datas) override {
    m_script->bump(m_script->selfCalls, path());
    m_script->gate(path())->pass();
    // Past the gate the item walks up to its module as the real items do (handle());
    // every ancestor must still exist.
    for (auto cut = path().rfind('/'); cut != std::string::npos; cut = path().rfind('/', cut - 1)) {
      if (m_script->count(m_script->deleted, path().substr(0, cut)) > 0) m_script->bump(m_script->orphaned, path());
      if (cut == 0) break;
    }
    handle();
    const auto e = m_script->get(path());
    if (e.self > 0) {
      datas[0][Qt::DisplayRole] = QString::fromStdString(path());
      datas[1][async_model::TypeRole] = e.type;
      if (e.value.isValid()) datas[1][async_model::ValueRole] = e.value;
    }
    return e.self;
  }
  std::pair<int, int> _updateChildren() override {
    m_script->bump(m_script->childCalls, path());
    return m_script->get(path()).children;
  }
  void _destroy() override { m_script->bump(m_script->destroyCalls, path()); }
  bool _setData(int column, int role, const QVariant&) override {
    return !(column == 1 && role == async_model::ValueRole && m_script->get(path()).refuse);
  }

 private:
  std::shared_ptr<script> m_script;
};

}  // namespace legacy_testing
