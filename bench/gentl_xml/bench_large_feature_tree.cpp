// A feature tree of 100,000 features (1,000 categories of 100 integers), read through a module's
// port and built to fully initialised items by the asynchronous tree model, then closed; the same
// with 10,000 features. Linear time means the same cost per feature at both sizes: the figures are
// the cost per feature at 100,000 against the cost at 10,000 (aim <= 2), and the close against
// a QStandardItemModel of the same rows torn down in the same run.
//
// Closing used to cost a persistent-index walk per removed level and a search for every item's
// row among its siblings: 25 s of a 35 s run for 100,000 features.
//
// Memory, aim 2 KB per feature: 2,019 bytes at 100,000 (three runs pinned to two cores, 2,019
// each; 2,146 before). The allocator's own count (mallinfo2) in one run: about 1,770 bytes per
// feature live and 160 in the engine's mapped blocks; of these the feature items about 720: 21
// values of 16 bytes, the item (128 for an integer), its path text, the engine's callback record
// (80), an entry each in the model's table of items by id and in the path index; the rest is the
// node map with its parsed description. The heap keeps about 90 more it has freed, mostly the
// description's text and the parser's temporaries, left as holes below the node map. What changed
// last: a feature item's lock takes 4 bytes, not a std::mutex of 40; the description is read into
// the text the parser takes, not into a buffer copied once more (the copy left about 100 bytes per
// feature of holes). Before that: a value with its column and role takes 16 bytes, not 40 (small
// values and short texts in place, other texts by a reference to their shared data); no item holds
// a persistent index (change callbacks, queued commands and the path index name items by id), so
// the change callbacks need no allocation and closing walks no persistent indexes; leaves hold no
// child list: 2,976 to 2,146. Before: 3,264 (about 2,920 live, the feature items 1,970 with values
// of 40 bytes and a persistent index each); 4,621 when a level of 100,000 features went to the
// worker in one hand-over and each item's value array grew at its first refresh.
#include <QCoreApplication>
#include <QStandardItemModel>

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "async_model/async_ext_tree.h"
#include "gentl_xml/xml_system.h"
#include "test_producer_control.h"
#include "vv_log/viewer_log.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int per_category = 100;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

std::string description(int categories) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"Large\" VendorName=\"Zentrova\" "
      "StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
      "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
      "ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
      "VersionGuid=\"66666666-7777-8888-9999-AAAAAAAAAAAA\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
      "<Category Name=\"Root\">";
  for (int c = 0; c < categories; ++c) x += "<pFeature>C" + std::to_string(c) + "</pFeature>";
  x += "</Category>\n";
  for (int c = 0; c < categories; ++c) {
    x += "<Category Name=\"C" + std::to_string(c) + "\">";
    for (int i = 0; i < per_category; ++i)
      x += "<pFeature>F" + std::to_string(c) + "_" + std::to_string(i) + "</pFeature>";
    x += "</Category>\n";
    for (int i = 0; i < per_category; ++i)
      x += "<Integer Name=\"F" + std::to_string(c) + "_" + std::to_string(i) + "\"><Value>" + std::to_string(i) +
           "</Value><Min>0</Min><Max>1000</Max></Integer>\n";
  }
  return x + "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

std::string hex(std::size_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%zX", v);
  return b;
}

int64_t initialised(const async_model::tree& m, const QModelIndex& parent) {
  int64_t n = 0;
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    n += m.data(i, async_model::InitializedRole).toBool() ? 1 : 0;
    n += initialised(m, i);
  }
  return n;
}

// The process's resident memory in bytes (VmRSS), 0 where it cannot be read.
int64_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    const size_t at = line.find_first_of("0123456789");
    int64_t kb = 0;
    if (at != std::string::npos) std::from_chars(line.data() + at, line.data() + line.size(), kb);
    return kb * 1024;
  }
  return 0;
}

struct timing {
  double open_ms = 0, close_ms = 0;
  int64_t items = 0;
  int64_t open_bytes = 0;  // resident memory the open tree added
};

// Serves a description of `features` over the system port, builds its tree and closes it.
timing feature_tree(const async_model::cti_ptr& cti, TL_HANDLE tl, const test_producer::control& ctl, int features) {
  const int categories = features / per_category;
  const std::string xml = description(categories);
  ctl.port_write(tl, 0x1000, xml);
  ctl.text("port_url", test_producer::control::z("local:///Device.xml;1000;" + hex(xml.size())));
  timing t;
  const int64_t before = resident_bytes();
  const auto t0 = clock_type::now();
  auto model = std::make_unique<async_model::ext_tree>();
  model->initStepByStep<gentl_xml::system>(false, cti, tl, nullptr, "/bench", true, nullptr);
  const int64_t expected = categories + features;
  for (int round = 0; round < 10 && t.items < expected; ++round) {
    model->refresh(false, QModelIndex());
    while (model->isRefreshing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    t.items = initialised(*model, QModelIndex());
  }
  t.open_ms = ms_since(t0);
  t.open_bytes = resident_bytes() - before;
  const auto t1 = clock_type::now();
  model.reset();
  t.close_ms = ms_since(t1);
  return t;
}

// The same rows in a QStandardItemModel (two columns, a path and a value each): torn down.
double standard_close_ms(int features) {
  auto model = std::make_unique<QStandardItemModel>(0, 2);
  for (int c = 0; c < features / per_category; ++c) {
    auto* cat = new QStandardItem(QString("/C%1").arg(c));
    for (int i = 0; i < per_category; ++i)
      cat->appendRow({new QStandardItem(QString("/C%1/F%1_%2").arg(c).arg(i)), new QStandardItem(QString::number(i))});
    model->appendRow({cat, new QStandardItem()});
  }
  const auto t0 = clock_type::now();
  model.reset();
  return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  async_model::register_meta_types();
  const auto home = std::filesystem::temp_directory_path() / ("bench_large_feature_tree_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  zentrova::log_init({}, {(home / "bench.log").string()});
  int rc = 0;
  {
    test_producer::control ctl{TEST_PRODUCER_CTI};
    ctl.reset();
    auto cti = std::make_shared<zentrova::cti>(TEST_PRODUCER_CTI);
    TL_HANDLE tl = nullptr;
    if (!cti->loaded() || cti->TLOpen(&tl) != GC_ERR_SUCCESS) {
      std::fprintf(stderr, "bench_large_feature_tree: the test producer cannot be opened\n");
      rc = 1;
    } else {
      ctl.set("port_info", 1);
      const timing small = feature_tree(cti, tl, ctl, 10'000);
      const timing large = feature_tree(cti, tl, ctl, 100'000);
      const double standard = standard_close_ms(100'000);
      std::printf("10,000 features: %lld items, opened in %.0f ms, closed in %.0f ms\n",
                  static_cast<long long>(small.items), small.open_ms, small.close_ms);
      std::printf("100,000 features: %lld items, opened in %.0f ms, closed in %.0f ms\n",
                  static_cast<long long>(large.items), large.open_ms, large.close_ms);
      if (small.items != 10'100 || large.items != 101'000) {
        std::fprintf(stderr, "bench_large_feature_tree: the trees did not load whole\n");
        rc = 1;
      }
      // Cost per feature at 100,000 against the cost at 10,000: 1 when linear.
      std::printf("large feature tree close: per feature at 100,000 against 10,000: ratio %.2f (aim <= 2)\n",
                  (large.close_ms / 100'000) / (small.close_ms / 10'000));
      std::printf("large feature tree open: per feature at 100,000 against 10,000: ratio %.2f (aim <= 2)\n",
                  (large.open_ms / 100'000) / (small.open_ms / 10'000));
      // Memory the open tree holds (its node map, the tree's items), per feature: the resident
      // memory it added. Freed memory of the smaller tree may be reused, so the figure is a floor.
      const double per_feature = static_cast<double>(large.open_bytes) / 100'000;
      std::printf(
          "large feature tree memory: %.0f bytes per feature at 100,000 (%.0f at 10,000): ratio %.2f of 2 KB (aim "
          "<= 1)\n",
          per_feature, static_cast<double>(small.open_bytes) / 10'000, per_feature / 2048);
      std::printf(
          "large feature tree close: 100,000 features against a QStandardItemModel of the same rows "
          "(%.0f ms): ratio %.2f (track)\n",
          standard, large.close_ms / standard);
      cti->TLClose(tl);
    }
  }
  zentrova::log_shutdown();
  std::filesystem::remove_all(home);
  return rc;
}
