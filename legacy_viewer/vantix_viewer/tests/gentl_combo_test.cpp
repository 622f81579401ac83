// The controller on the shared test producer: feature models, captures and savers per module item,
// their removal after the removal notice went round, configuration load and save, and the standard
// callbacks' chains (firmware mode, link configuration).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "async_executor.h"
#include "async_model_cmm.h"
#include "fake_session.h"
#include "gentl_combo.h"
#include "qt_test_support.h"
#include "zt_cti_loader.h"

using legacy_testing::logged;
using legacy_testing::wait_for;
using json = nlohmann::json;
using zentrova::gentl_combo;

namespace {

// Stands for a capture or a saver: says when it goes.
class probe : public QObject {
 public:
  probe(std::string name, std::vector<std::string>* gone, QObject* parent)
      : QObject(parent), m_name(std::move(name)), m_gone(gone) {}
  ~probe() override { m_gone->push_back(m_name); }

 private:
  std::string m_name;
  std::vector<std::string>* m_gone;
};

// Stands for a running capture or saver: runs until told to end and notes whether its stream was
// still open at that moment.
class run_probe : public zentrova::async_executor {
 public:
  run_probe(std::string name, void* stream, std::vector<std::string>* ends, QObject* parent)
      : async_executor(parent), m_name(std::move(name)), m_stream(stream), m_ends(ends) {}
  ~run_probe() override { stop(); }

 protected:
  void _run() override {
    while (!cancelRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    INFO_DATATYPE type = 0;
    char id[256] = {};
    size_t size = sizeof id;
    const bool open = zt_cti::DSGetInfo(m_stream, STREAM_INFO_ID, &type, id, &size) == GC_ERR_SUCCESS;
    m_ends->push_back(m_name + (open ? " ended, stream open" : " ended, stream closed"));
  }

 private:
  std::string m_name;
  void* m_stream;
  std::vector<std::string>* m_ends;  // written before the join that the reader waits for
};

struct controller : ::testing::Test {
  legacy_testing::fake_session session;
  test_producer::control& ctl = *session.ctl;
  std::vector<std::string> gone;
  std::unique_ptr<gentl_combo> combo;

  void SetUp() override {
    ASSERT_TRUE(session.loaded);
    legacy_testing::clear_log();
  }
  void TearDown() override { combo.reset(); }
  void build() {
    gentl_combo::stream_makers makers;
    makers.capture = [this](const gentl_combo::stream_items& s, QObject* parent) -> std::unique_ptr<QObject> {
      EXPECT_TRUE(s.device && s.port && s.stream);
      return std::make_unique<probe>("capture " + s.stream->path(), &gone, parent);
    };
    makers.saver = [this](QObject* capture) -> std::unique_ptr<QObject> {
      return std::make_unique<probe>("saver", &gone, capture);
    };
    combo = std::make_unique<gentl_combo>(nullptr, makers);
    settle();
  }
  async_model::ext_tree& devs() { return combo->tree(); }
  void settle() {
    ASSERT_TRUE(wait_for([&] {
      if (devs().isRefreshing()) return false;
      for (const char* p : {"/tl", "/tl/intf0", "/tl/intf0/dev0", "/tl/intf0/dev0/port"}) {
        auto* m = features(p);
        if (m && static_cast<async_model::tree*>(m)->isRefreshing()) return false;
      }
      return true;
    }));
  }
  QModelIndex at(const std::string& path) { return devs().toIndex(path); }
  QAbstractItemModel* features(const std::string& path) {
    const QModelIndex i = at(path);
    return i.isValid() ? combo->xmlOfDev(i) : nullptr;
  }
  async_model::ext_tree& F(const std::string& path) { return *static_cast<async_model::ext_tree*>(features(path)); }
  // Scripted features for a module, then its feature model read again.
  void define(const std::string& module, const json& doc) {
    ASSERT_TRUE(ctl.define(devs().handleOf(at(module)), doc.dump()));
    F(module).refresh();
    settle();
  }
  QVariant value(const std::string& module, const std::string& feature) {
    return F(module).data(F(module).toIndex(feature, 1), async_model::ValueRole);
  }
  bool write(const std::string& module, const std::string& feature, const QVariant& v) {
    return F(module).setData(F(module).toIndex(feature, 1), v, async_model::ValueRole);
  }
};

json integer(int64_t v, int access = 4) {
  return {{"type", "integer"}, {"access", access}, {"value", v}, {"min", 0}, {"max", 100}, {"inc", 1}};
}

}  // namespace

TEST_F(controller, streams_have_capture_and_saver_other_items_a_feature_model_only) {
  build();
  for (const char* p : {"/tl", "/tl/intf0", "/tl/intf0/dev0", "/tl/intf0/dev0/port"}) {
    EXPECT_NE(combo->xmlOfDev(at(p)), nullptr) << p;
    EXPECT_EQ(combo->captureOfDev(at(p)), nullptr) << p;
    EXPECT_EQ(combo->saverOfDev(at(p)), nullptr) << p;
  }
  const QModelIndex ds = at("/tl/intf0/dev0/ds0");
  ASSERT_TRUE(ds.isValid());
  QObject* capture = combo->captureOfDev(ds);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->parent(), combo.get());
  ASSERT_NE(combo->saverOfDev(ds), nullptr);
  EXPECT_EQ(combo->saverOfDev(ds)->parent(), capture);
  EXPECT_EQ(combo->pathOfDev(ds), "/tl/intf0/dev0/ds0");
  EXPECT_EQ(combo->xmlOfDev(QModelIndex()), nullptr);
}

// The window's handler of the same notice, connected after the controller, still finds the
// stream's objects; they go from the event loop right after, the saver first.
TEST_F(controller, a_removed_interface_takes_everything_below_after_the_notice) {
  build();
  bool seen_capture = false;
  QObject::connect(combo->devs(), &QAbstractItemModel::rowsAboutToBeRemoved, combo.get(),
                   [&](const QModelIndex& p, int first, int last) {
                     for (int row = first; row <= last; ++row) {
                       const QModelIndex i = devs().index(row, 0, p);
                       if (devs().getPath(i) == "/tl/intf0/dev0/ds0")
                         seen_capture = combo->captureOfDev(i) != nullptr && combo->xmlOfDev(i) != nullptr;
                     }
                   });
  ASSERT_TRUE(devs().removeRows(0, 1, at("/tl")));
  EXPECT_TRUE(seen_capture);
  EXPECT_TRUE(gone.empty()) << "nothing destroyed while the notice goes round";
  legacy_testing::spin();
  EXPECT_EQ(gone, (std::vector<std::string>{"saver", "capture /tl/intf0/dev0/ds0"}));
  EXPECT_TRUE(logged("INFO", "remove device: /tl/intf0/dev0/ds0"));
  EXPECT_TRUE(logged("INFO", "remove device: /tl/intf0/dev0/port"));
  EXPECT_TRUE(logged("INFO", "remove device: /tl/intf0"));
  // The second interface is untouched.
  EXPECT_NE(combo->captureOfDev(at("/tl/intf1/dev0/ds0")), nullptr);
  // A path with nothing left only logs.
  legacy_testing::clear_log();
  QMetaObject::invokeMethod(combo.get(), "removeInst", Q_ARG(QModelIndex, at("/tl/intf1/dev0/ds0")));
  QMetaObject::invokeMethod(combo.get(), "removeInst", Q_ARG(QModelIndex, at("/tl/intf1/dev0/ds0")));
  EXPECT_EQ(legacy_testing::count_logged("INFO", "remove device: /tl/intf1/dev0/ds0"), 2u);
  legacy_testing::spin();
  EXPECT_EQ(gone.size(), 4u);
}

// A device removed while its stream runs: the saver's and the capture's runs end before the
// stream's handle closes (the producer frees its buffers with it), the objects stay for the notice.
TEST_F(controller, a_removed_device_ends_its_stream_runs_before_the_stream_closes) {
  std::vector<std::string> ends;
  gentl_combo::stream_makers makers;
  makers.capture = [&](const gentl_combo::stream_items& s, QObject* parent) -> std::unique_ptr<QObject> {
    auto c = std::make_unique<run_probe>("capture " + s.stream->path(), s.stream->handle(), &ends, parent);
    c->start();
    return c;
  };
  makers.saver = [&](QObject* capture) -> std::unique_ptr<QObject> {
    auto* c = static_cast<run_probe*>(capture);
    auto s = std::make_unique<run_probe>("saver", combo->tree().handleOf(at("/tl/intf0/dev0/ds0")), &ends, c);
    s->start();
    return s;
  };
  combo = std::make_unique<gentl_combo>(nullptr, makers);
  settle();
  const QModelIndex ds = at("/tl/intf0/dev0/ds0");
  ASSERT_TRUE(ds.isValid());
  QPointer<QObject> capture = combo->captureOfDev(ds);
  QPointer<QObject> saver = combo->saverOfDev(ds);
  ASSERT_TRUE(capture && saver);
  ASSERT_TRUE(capture->property("running").toBool() && saver->property("running").toBool());
  ASSERT_TRUE(devs().removeRows(0, 1, at("/tl/intf0")));
  EXPECT_EQ(ends,
            (std::vector<std::string>{"saver ended, stream open", "capture /tl/intf0/dev0/ds0 ended, stream open"}));
  ASSERT_TRUE(capture && saver) << "kept until the notice went round";
  EXPECT_FALSE(capture->property("running").toBool());
  legacy_testing::spin();
  EXPECT_TRUE(!capture && !saver);
  // The other device's stream runs on.
  QObject* other = combo->captureOfDev(at("/tl/intf1/dev0/ds0"));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->property("running").toBool());
  combo.reset();  // its runs note their end in `ends`
}

// Objects still on their way out when the controller goes: the saver before its capture.
TEST_F(controller, quitting_right_after_a_removal) {
  build();
  ASSERT_TRUE(devs().removeRows(0, 1, at("/tl")));
  EXPECT_TRUE(gone.empty());
  combo.reset();
  EXPECT_EQ(gone,
            (std::vector<std::string>{"saver", "capture /tl/intf1/dev0/ds0", "saver", "capture /tl/intf0/dev0/ds0"}));
}

TEST_F(controller, configuration_load_and_save) {
  build();
  define("/tl/intf0/dev0",
         {{"categories", {{{"name", "Cat"}, {"nodes", {"Gain"}}}}}, {"features", {{"Gain", integer(1)}}}});
  QTemporaryDir dir;
  const QString file = dir.filePath("gain.json");
  std::ofstream(file.toStdString()) << R"({"Gain": 42})";
  EXPECT_TRUE(combo->loadCfg("/tl/intf0/dev0", file));
  EXPECT_TRUE(logged("INFO", "load config for /tl/intf0/dev0 successed: " + file.toStdString()));
  F("/tl/intf0/dev0").refreshData();
  settle();
  EXPECT_EQ(value("/tl/intf0/dev0", "/Cat/Gain").toLongLong(), 42);

  // A module path that is not in the tree hands the producer a null handle.
  EXPECT_FALSE(combo->loadCfg("/tl/nowhere", QUrl::fromLocalFile(file)));
  bool said = false;
  for (const auto& [level, message] : legacy_testing::log_records())
    said |= level == "ERROR" && message.rfind("load config for /tl/nowhere error: -", 0) == 0;
  EXPECT_TRUE(said);

  // The test producer has no save: the paths handed over show in the error lines, and the words for
  // the window say what the producer lacks (not another call's last error).
  EXPECT_FALSE(combo->saveCfg("/tl", QUrl::fromLocalFile("/tmp/a b.json")));
  const std::string lacks = "the producer cannot save configurations (it has no zt_genapi_save_cfg)";
  EXPECT_TRUE(logged("ERROR", "save config for /tl to /tmp/a b.json error: -1003: " + lacks));
  EXPECT_EQ(combo->cfgError().toStdString(), lacks + " (saving the configuration of /tl: /tmp/a b.json)");
  EXPECT_FALSE(combo->saveCfg("/tl", QUrl("http://host/c.json")));
  EXPECT_TRUE(logged("ERROR", "save config for /tl to http://host/c.json error: -1003: " + lacks));
  // A load the producer refuses: its own words, cause first.
  ctl.fail("zt_genapi_load_cfg", GC_ERR_IO, "cannot read /x.json: the disk reported an input/output error");
  EXPECT_FALSE(combo->loadCfg("/tl/intf0/dev0", file));
  EXPECT_EQ(combo->cfgError().toStdString(),
            "cannot read /x.json: the disk reported an input/output error "
            "(loading the configuration of /tl/intf0/dev0: " +
                file.toStdString() + ")");
  ctl.fail("zt_genapi_load_cfg", 0);
  EXPECT_TRUE(combo->loadCfg("/tl/intf0/dev0", file));
  EXPECT_EQ(combo->cfgError(), QString());
}

// The firmware mode empties the interface's devices before the write and lists them again after,
// also when the write fails.
TEST_F(controller, firmware_mode_clears_and_lists_the_devices_again) {
  build();
  define("/tl/intf0", {{"categories", {{{"name", "InterfaceInformation"}, {"nodes", {"FirmwareMode", "Fixed"}}}}},
                       {"features", {{"FirmwareMode", integer(0)}, {"Fixed", integer(0, 3)}}}});
  const auto opens = ctl.calls("IFOpenDevice");
  EXPECT_TRUE(write("/tl/intf0", "/InterfaceInformation/FirmwareMode", 1));
  EXPECT_EQ(devs().rowCount(at("/tl/intf0")), 0) << "cleared before the write";
  settle();
  EXPECT_EQ(devs().rowCount(at("/tl/intf0")), 1);
  EXPECT_GT(ctl.calls("IFOpenDevice"), opens);
  legacy_testing::spin();
  EXPECT_NE(combo->captureOfDev(at("/tl/intf0/dev0/ds0")), nullptr) << "the stream's objects made again";

  ctl.fail("zt_genapi_set_integer", -1005, "refused", 1);
  const auto opens2 = ctl.calls("IFOpenDevice");
  EXPECT_FALSE(write("/tl/intf0", "/InterfaceInformation/FirmwareMode", 2));
  EXPECT_EQ(devs().rowCount(at("/tl/intf0")), 0);
  settle();
  EXPECT_EQ(devs().rowCount(at("/tl/intf0")), 1) << "listed again after a failed write";
  EXPECT_GT(ctl.calls("IFOpenDevice"), opens2);
}

// A link configuration written on the remote port selects its device in the interface and writes
// the interface's configuration, which opens the device again; a notice of the same change does not.
TEST_F(controller, connection_config_chain_reopens_the_device) {
  build();
  define("/tl/intf0",
         {{"categories", {{{"name", "DeviceEnumeration"}, {"nodes", {"DeviceSelector", "ZarEvarConfiguration"}}}}},
          {"features", {{"DeviceSelector", integer(5)}, {"ZarEvarConfiguration", integer(0)}}}});
  define("/tl/intf0/dev0/port", {{"categories", {{{"name", "BootstrapCoaXPress"}, {"nodes", {"ConnectionConfig"}}}}},
                                 {"features", {{"ConnectionConfig", integer(0)}}}});
  const auto closes = ctl.calls("DevClose"), opens = ctl.calls("IFOpenDevice");
  EXPECT_TRUE(write("/tl/intf0/dev0/port", "/BootstrapCoaXPress/ConnectionConfig", 17));
  legacy_testing::spin();
  settle();
  EXPECT_EQ(ctl.calls("DevClose"), closes + 1);
  EXPECT_EQ(ctl.calls("IFOpenDevice"), opens + 1);
  EXPECT_TRUE(logged("INFO", "remove device: /tl/intf0/dev0"));
  settle();
  EXPECT_EQ(value("/tl/intf0", "/DeviceEnumeration/DeviceSelector").toInt(), 0);
  EXPECT_EQ(value("/tl/intf0", "/DeviceEnumeration/ZarEvarConfiguration").toInt(), 17);
  EXPECT_NE(combo->xmlOfDev(at("/tl/intf0/dev0")), nullptr);
}
