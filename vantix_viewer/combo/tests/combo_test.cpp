// The controller over real producers: the CoaXPress and Camera Link producers on the emulated
// cards of the default scenario, and the shared fake producer for modules that never open.
#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async_model/async_ext_tree.h"
#include "async_model/async_model_cmm.h"
#include "gentl_xml/xml_system.h"
#include "log_capture.h"
#include "test_producer_control.h"
#include "test_support.h"
#include "vv_combo/gentl_combo.h"

namespace {

using namespace std::chrono_literals;
using async_model::PathRole;
using async_model::TypeRole;
using zentrova::gentl_combo;

using ds_test::wait_for;

struct row {
  std::string path, type;
  bool ready = false;
  QModelIndex index;
};

// A file of the test's own folder as the views hand it over.
QUrl url(const ds_test::temp_dir& dir, const std::string& name) {
  return QUrl::fromLocalFile(QString::fromStdString(dir / name));
}

class Combo : public ::testing::Test {
 protected:
  std::unique_ptr<gentl_combo> combo = std::make_unique<gentl_combo>();

  async_model::tree& devs() { return *static_cast<async_model::tree*>(combo->devs()); }

  // Rows of the module tree, depth first.
  std::vector<row> rows() {
    std::vector<row> out;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int r = 0; r < devs().rowCount(parent); ++r) {
        const QModelIndex i = devs().index(r, 0, parent);
        out.push_back({devs().data(i, PathRole).toString().toStdString(),
                       devs().data(i, TypeRole).toString().toStdString(),
                       devs().data(i, async_model::InitializedRole).toBool(), i});
        walk(i);
      }
    };
    walk(QModelIndex());
    return out;
  }
  std::vector<row> rows_of(const std::string& type, bool ready_only = true) {
    std::vector<row> out;
    for (auto& r : rows())
      if (r.type == type && (r.ready || !ready_only)) out.push_back(r);
    return out;
  }
  bool idle() {
    return wait_for([&] { return !devs().isRefreshing(); });
  }
  // Refreshes until `done` holds (a fresh producer opens its modules over a few rounds).
  bool settle(const std::function<bool()>& done) {
    for (int round = 0; round < 20; ++round) {
      if (!idle()) return false;
      if (done()) return true;
      devs().refresh(false, QModelIndex());
    }
    return idle() && done();
  }
  // Every feature tree has finished its first refreshes, and every camera's description is read
  // (the capture binds the camera's map when it is prepared).
  bool trees_settled() {
    return wait_for([&] {
      for (const auto& r : rows()) {
        auto* t = combo->xmlOf(r.path);
        if (!t) continue;
        const bool loaded = dynamic_cast<gentl_xml::system*>(t->root())->nodemap()._IsInitialized();
        if (r.type == "Device" && r.ready && !loaded) return false;
        if (loaded && (t->isRefreshing() || t->rowCount() == 0)) return false;
      }
      return true;
    });
  }
  static std::string log_text() {
    std::string t;
    for (const auto& [level, message] : test_log::records())
      if (message.find("insert") == std::string::npos) t += level + " " + message + "\n";
    return t;
  }
  // Starts the capture once the feature trees are quiet and waits for a few frames.
  bool capture_frames(zentrova::ds_capture* capture) {
    if (!trees_settled() || !capture->prepare()) return false;
    capture->start();
    return wait_for([&] { return capture->frameCount() >= 3; });
  }
  void load(const char* cti, std::size_t streams) {
    combo->loadCti(QString(cti));
    ASSERT_TRUE(settle([&] { return combo->captureCount() >= streams; })) << cti;
  }
};

TEST_F(Combo, EveryReadyModuleHasAFeatureTreeAndOnlyStreamsACapture) {
  load(CXP_CTI, 2);
  std::size_t ready = 0, streams = 0;
  for (const auto& r : rows()) {
    const QString key = QString::fromStdString(r.path);
    if (!r.ready) {
      EXPECT_FALSE(combo->xmlOf(r.path)) << r.path;
      continue;
    }
    ++ready;
    ASSERT_TRUE(combo->xmlOf(r.path)) << r.path;
    EXPECT_EQ(combo->xmls()->value(key).value<QObject*>(), combo->xmlOf(r.path)) << r.path;
    if (r.type == "TLDataStream") {
      ++streams;
      ASSERT_TRUE(combo->captureOf(r.path)) << r.path;
      EXPECT_EQ(combo->captures()->value(key).value<QObject*>(), combo->captureOf(r.path));
    } else {
      EXPECT_FALSE(combo->captureOf(r.path)) << r.path;
      EXPECT_FALSE(combo->captures()->contains(key)) << r.path;
    }
  }
  EXPECT_EQ(combo->xmlCount(), ready);
  EXPECT_EQ(combo->captureCount(), streams);
  EXPECT_GE(streams, 2u);  // one per emulated CoaXPress card
  EXPECT_EQ(rows_of("TLSystem").size(), 1u);
  EXPECT_EQ(test_log::count("INFO", "load cti: " + std::string(CXP_CTI)), 1);
}

TEST_F(Combo, NodeMapsFollowTheModuleTreeDepthFirst) {
  load(CXP_CTI, 2);
  ASSERT_TRUE(trees_settled());
  // Every module whose description loaded; the others have no map to give.
  std::vector<std::string> expected;
  for (const auto& r : rows())
    if (auto* t = combo->xmlOf(r.path); t && dynamic_cast<gentl_xml::system*>(t->root())->nodemap()._IsInitialized())
      expected.push_back(r.path);
  std::vector<std::string> got;
  for (const auto& [path, map] : combo->nodeMapsOfTree()) got.push_back(path);
  EXPECT_EQ(got, expected);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), rows_of("TLSystem").front().path);
  // Depth first: the first card's stream comes before the second card.
  const auto ifaces = rows_of("TLInterface"), ds = rows_of("TLDataStream");
  ASSERT_GE(ifaces.size(), 2u);
  const auto pos = [&](const std::string& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  EXPECT_LT(pos(ds.front().path), pos(ifaces[1].path));
}

TEST_F(Combo, OneProducerForAPathLoadedTwice) {
  load(CXP_CTI, 2);
  combo->loadCti(QUrl::fromLocalFile(CXP_CTI));
  ASSERT_TRUE(settle([] { return true; }));
  EXPECT_EQ(rows_of("TLSystem", false).size(), 1u);
}

TEST_F(Combo, UnloadByIndex) {
  load(CXP_CTI, 2);
  const std::size_t all = rows().size();
  const row device = rows_of("TLDevice").front();
  auto* features = combo->xmlOf(device.path);
  ASSERT_TRUE(features);
  struct step {
    const char* name;
    QModelIndex index;
    int errors;
  };
  const step cases[] = {{"device row", device.index, 0},
                        {"feature tree row", features->index(0, 0), 1},
                        {"invalid index", QModelIndex(), 1}};
  for (const auto& c : cases) {
    test_log::clear();
    combo->unloadCti(c.index);
    ASSERT_TRUE(settle([] { return true; }));
    EXPECT_EQ(rows().size(), all) << c.name;
    EXPECT_EQ(test_log::count("ERROR", "unloadCti: invalid index"), c.errors) << c.name;
  }
  const std::string stream = rows_of("TLDataStream").front().path;
  combo->unloadCti(rows_of("TLSystem").front().index);
  ASSERT_TRUE(settle([&] { return rows().empty(); }));
  EXPECT_EQ(combo->xmlCount(), 0u);
  EXPECT_EQ(combo->captureCount(), 0u);
  // The keys stay listed, their values undefined.
  const QString key = QString::fromStdString(stream);
  EXPECT_TRUE(combo->captures()->contains(key));
  EXPECT_FALSE(combo->captures()->value(key).isValid());
  EXPECT_TRUE(combo->xmls()->contains(key));
  EXPECT_FALSE(combo->xmls()->value(key).isValid());
  EXPECT_GE(test_log::count("INFO", "remove device: " + stream + ", type: TLDataStream"), 1);
}

TEST_F(Combo, PersistenceFilesAndInvalidModels) {
  ds_test::temp_dir dir;
  test_log::clear();
  combo->loadPersist(url(dir, "a.cfg"), nullptr);
  combo->savePersist(url(dir, "a.cfg"), nullptr);
  combo->savePersist(url(dir, "a.cfg"), combo->devs());  // an extended tree, but not a feature tree
  EXPECT_EQ(test_log::count("ERROR", "loadPersist: invalid model"), 1);
  EXPECT_EQ(test_log::count("ERROR", "savePersist: invalid model"), 1);
  EXPECT_EQ(test_log::count("ERROR", "is not a feature tree"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "a.cfg"));

  load(CXP_CTI, 2);
  const row camera = rows_of("Device").front();
  auto* tree = combo->xmlOf(camera.path);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(trees_settled());
  combo->savePersist(url(dir, "cam.cfg"), tree);
  EXPECT_EQ(test_log::count("INFO", "store persisit file " + (dir.path / "cam.cfg").string() + " for " + camera.path),
            1);
  QFile f(QString::fromStdString((dir.path / "cam.cfg").string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains("Width"));
  combo->loadPersist(url(dir, "cam.cfg"), tree);
  EXPECT_EQ(test_log::count("INFO", "load persisit file " + (dir.path / "cam.cfg").string() + " for " + camera.path),
            1);
  EXPECT_EQ(test_log::count("ERROR", "failed to load node map"), 0);
}

TEST_F(Combo, SaveAndLoadXml) {
  ds_test::temp_dir dir;
  test_log::clear();
  combo->saveXml(url(dir, "empty.json"));
  EXPECT_EQ(test_log::count("INFO", "save xml: " + (dir.path / "empty.json").string() + " done"), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "empty.json"));

  load(CXP_CTI, 2);
  const std::string camera = rows_of("Device").front().path;
  ASSERT_TRUE(wait_for([&] {
    for (auto& [p, m] : combo->nodeMapsOfTree())
      if (p == camera && m._IsInitialized()) return true;
    return false;
  }));
  combo->saveXml(url(dir, "all.json"));
  QFile f(QString::fromStdString((dir.path / "all.json").string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << ::testing::PrintToString(test_log::records());
  EXPECT_TRUE(f.readAll().contains("Width"));
  combo->loadXml(url(dir, "all.json"));
  EXPECT_EQ(test_log::count("INFO", "load xml: " + (dir.path / "all.json").string() + " start"), 1);
  EXPECT_EQ(test_log::count("INFO", "load xml: " + (dir.path / "all.json").string() + " done"), 1);
  combo->loadXml(url(dir, "missing.json"));  // logged by the reader, the controller's lines still written
  EXPECT_EQ(test_log::count("ERROR", "Failed to load json file"), 1);
  EXPECT_EQ(test_log::count("INFO", "load xml: " + (dir.path / "missing.json").string() + " done"), 1);
}

TEST_F(Combo, DestructionWhileCapturingEmptiesBothMaps) {
  load(CXP_CTI, 2);
  zentrova::ds_capture* capture = combo->captureOf(rows_of("TLDataStream").front().path);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(capture_frames(capture)) << log_text();
  const int inserted = test_log::count("INFO", "insert device: ");
  combo.reset();
  EXPECT_EQ(test_log::count("INFO", "remove device: "), inserted);
  EXPECT_EQ(test_log::count("ERROR", "left at destruction"), 0);
}

TEST_F(Combo, UnloadWhileCapturing) {
  load(CXP_CTI, 2);
  const std::string stream = rows_of("TLDataStream").front().path;
  zentrova::ds_capture* capture = combo->captureOf(stream);
  ASSERT_TRUE(capture_frames(capture)) << log_text();
  combo->unloadCti(QString(CXP_CTI));
  ASSERT_TRUE(settle([&] { return rows().empty(); }));
  EXPECT_EQ(combo->captureCount(), 0u);
  EXPECT_EQ(combo->xmlCount(), 0u);
  // Loaded again, the stream captures as before.
  load(CXP_CTI, 2);
  capture = combo->captureOf(stream);
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture_frames(capture)) << log_text();
  capture->stop();
}

// The emulated Camera Link camera speaks no GenCP, so its producer has no camera port to give: the
// camera row stays closed, named by its device's ID, with the producer's words; it has no
// description; and its stream still captures, from the stream's own information, with no error.
TEST_F(Combo, CameraWithoutPortStreamsAndSaysWhy) {
  test_log::clear();
  load(CL_CTI, 2);
  const auto cameras = rows_of("Device", false);
  ASSERT_EQ(cameras.size(), 2u);
  for (const auto& camera : cameras) {
    SCOPED_TRACE(camera.path);
    EXPECT_FALSE(camera.ready);
    EXPECT_FALSE(combo->xmlOf(camera.path));
    const QString path = QString::fromStdString(camera.path);
    EXPECT_EQ(combo->noCameraPortReason(path).toStdString(), "camera speaks no GenCP: set DeviceLinkMode=GenCP");
    EXPECT_FALSE(combo->hasDescription(path));
    const QModelIndex device = camera.index.parent();
    EXPECT_EQ(devs().data(camera.index, async_model::DisplayNameRole).toString().toStdString(),
              device.data(PathRole).toString().section('/', -1).toStdString());
    EXPECT_EQ(devs().data(camera.index, async_model::ToolTipRole).toString().toStdString(),
              "camera speaks no GenCP: set DeviceLinkMode=GenCP");
    // Only a camera has a port reason; its device does not.
    EXPECT_EQ(combo->noCameraPortReason(device.data(PathRole).toString()), QString());
  }
  // Said once per camera however often the tree is refreshed.
  for (int i = 0; i < 2; ++i) {
    devs().refresh(false, QModelIndex());
    ASSERT_TRUE(idle());
  }
  EXPECT_EQ(test_log::count("INFO", "the producer has no camera port"), 2) << log_text();
  zentrova::ds_capture* capture = combo->captureOf(rows_of("TLDataStream").front().path);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(capture_frames(capture)) << log_text();
  // The size comes with the frames (the emulated Camera Link camera sends 1920x1080).
  EXPECT_TRUE(wait_for([&] { return capture->width() == 1920 && capture->height() == 1080; }))
      << capture->width() << "x" << capture->height();
  capture->stop();
  EXPECT_EQ(test_log::count("ERROR", ""), 0) << log_text();
}

// The camera of the fake producer never opens: the stream's remote getter has no feature tree
// to read, so preparing the capture fails with a log line and hands it no other module's map.
TEST_F(Combo, GetterOfAModuleThatNeverBecameReady) {
  test_producer::control ctl(FAKE_CTI);
  ctl.reset();
  ctl.fail("DevGetPort", -1001, "no camera port");
  test_log::clear();
  load(FAKE_CTI, 1);
  const auto cameras = rows_of("Device", false);
  ASSERT_FALSE(cameras.empty());
  EXPECT_FALSE(cameras.front().ready);
  EXPECT_FALSE(combo->xmlOf(cameras.front().path));
  zentrova::ds_capture* capture = combo->captureOf(rows_of("TLDataStream").front().path);
  ASSERT_TRUE(capture);
  EXPECT_FALSE(capture->prepare());
  EXPECT_EQ(test_log::count("ERROR", "node map provider failed: the remote device module " + cameras.front().path +
                                         " has no feature tree"),
            1);
  combo.reset();
  ctl.reset();
}

}  // namespace
