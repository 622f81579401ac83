// Shared pieces of the async_model tests: the application object, captured
// log records, waiting on the GUI thread, a scripted item and a model checker.
#pragma once

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "async_model/async_ext_tree.h"
#include "async_model/async_tree.h"

namespace test {

// Log records of the application logger (level, message), from log_init in main().
std::vector<std::pair<std::string, std::string>> log_records();
bool logged(const std::string& level, const std::string& message);
// Qt warnings (the model tester reports through them).
std::vector<std::string> qt_warnings();
void clear_qt_warnings();

// Runs the GUI thread's events until `done` or the time is up (generous: loaded machines).
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
std::string own_thread_name();
// Names of all threads of the process.
std::vector<std::string> thread_names();

// The world the scripted items stand for: child lists, values, a journal of
// what ran, and permits that let commands run one at a time when stepping.
struct script {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, async_model::id_list> children;  // path -> child ids
  std::map<std::string, QVariant> values;
  std::set<std::string> throwing;  // paths whose updateSelf throws
  std::vector<std::string> journal;
  int permits = 1 << 30;  // commands allowed to run
  int entered = 0;        // commands that took a permit

  void note(const std::string& s) {
    std::lock_guard l(m);
    journal.push_back(s);
  }
  std::vector<std::string> notes() {
    std::lock_guard l(m);
    return journal;
  }
  void hold() {
    std::lock_guard l(m);
    permits = 0;
  }
  void release(int n = 1 << 30) {
    {
      std::lock_guard l(m);
      permits = n == (1 << 30) ? n : permits + n;
    }
    cv.notify_all();
  }
  int entered_count() {
    std::lock_guard l(m);
    return entered;
  }
  // Worker thread: waits for a permit.
  void take_permit() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return permits > 0; });
    --permits;
    ++entered;
  }
};

// Scripted items alive in the process (none may outlive their model).
inline std::atomic<int> live_items{0};

class scripted_item : public async_model::item {
 public:
  scripted_item(item* parent, script* s, const QString& path) : item(parent), m_script(s) {
    setDataUnchecked(0, async_model::PathRole, path);
    ++live_items;
  }
  ~scripted_item() override {
    m_script->note("~" + getPath());
    --live_items;
  }

  async_model::usr_t updateSelf(bool cached) override {
    m_script->take_permit();
    const std::string p = getPath();
    m_script->note("self " + p + (cached ? " cached" : ""));
    QVariant value;
    {
      std::lock_guard l(m_script->m);
      if (m_script->throwing.count(p)) throw std::runtime_error("boom");
      value = m_script->values[p];
    }
    const QString name = QString::fromStdString(p.substr(p.rfind('/') + 1));
    return {{0, {{async_model::InitializedRole, true}, {Qt::DisplayRole, name}}},
            {1, {{async_model::ValueRole, value}}}};
  }
  async_model::ucr_t updateChildren(bool, bool force) override {
    async_model::id_list now;
    {
      std::lock_guard l(m_script->m);
      now = m_script->children[getPath()];
    }
    auto change = async_model::compare_ids(m_ids, now, force);
    m_ids = now;
    return change;
  }
  void setValue(const QVariant& v) override {
    std::lock_guard l(m_script->m);
    m_script->values[getPath()] = v;
    m_script->journal.push_back("set " + getPath() + "=" + v.toString().toStdString() + " on " + own_thread_name());
  }
  void registerLlChanged(const callback_t& cb) override {
    std::lock_guard l(m_cb_mutex);
    m_cb = cb;
  }
  void unregisterLlChanged() override {
    std::lock_guard l(m_cb_mutex);
    m_cb = nullptr;
  }
  void close() override { m_script->note("close " + getPath()); }
  // A copy of the change callback, as a library thread would hold it.
  callback_t callback() {
    std::lock_guard l(m_cb_mutex);
    return m_cb;
  }

 protected:
  async_model::item_list _createChildren(int position, int count, int) override {
    async_model::item_list made;
    for (int k = 0; k < count; ++k)
      made.push_back(new scripted_item(this, m_script, path() + "/" + QString::fromStdString(m_ids.at(position + k))));
    return made;
  }

 private:
  script* m_script;
  async_model::id_list m_ids;  // worker thread writes, GUI reads after the commit
  std::mutex m_cb_mutex;
  callback_t m_cb;
};

// Root of a scripted tree; the model's columns are 0 and 1.
class scripted_root : public scripted_item {
 public:
  explicit scripted_root(script* s) : scripted_item(nullptr, s, QString()) { insertColumns(1, 1); }
};

// Fails the test on any complaint of Qt's model tester.
class checked_model {
 public:
  explicit checked_model(QAbstractItemModel* model)
      : m_tester(model, QAbstractItemModelTester::FailureReportingMode::Warning) {
    clear_qt_warnings();
  }
  ~checked_model() {
    for (const auto& w : qt_warnings()) ADD_FAILURE() << "model tester: " << w;
  }

 private:
  QAbstractItemModelTester m_tester;
};

// A model of type Model over a scripted tree, checked by the model tester.
template <class Model>
class scripted_model_test : public ::testing::Test {
 protected:
  void make_model(std::unique_ptr<Model> m) {
    model = std::move(m);
    checker = std::make_unique<checked_model>(model.get());
    model->template initStepByStep<scripted_root>(false, &s);
  }
  void TearDown() override {
    s.release();
    checker.reset();
    model.reset();
  }
  bool settle() {
    return wait_for([&] { return !model->isRefreshing(); });
  }

  script s;
  std::unique_ptr<Model> model;
  std::unique_ptr<checked_model> checker;
};

}  // namespace test
