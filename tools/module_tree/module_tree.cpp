// module_tree: loads GenTL producers into the viewer's module tree and prints
// every module: path, type, display name, and whether it opened (with the
// producer's reason when not).  --watch then follows the producers' events
// and prints each change until interrupted.  With the feature options it
// builds a feature tree for every module that opened, as the viewer does.
//
//   module_tree [--watch] [--features] [--set PATH=VALUE]... [--load-json FILE]
//               [--save-json FILE] [--load-cfg FILE --module PATH]
//               [--save-cfg FILE --module PATH] <producer.cti>...
//
// Exit status: 0 when every producer opened its system module and every
// feature request succeeded, 1 otherwise, 2 for a bad command line.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async_model/async_ext_tree.h"
#include "gentl_model/gentl_root.h"
#include "printable.h"
#include "sdk_helper/zt_gentl_aux.h"
#include "library_output.h"
#include "vv_log/viewer_log.hpp"
#ifdef MODULE_TREE_FEATURES
#include "feature_trees.h"
#endif

namespace {

using namespace async_model;
using module_tree::printable;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

const char* usage =
    "usage: module_tree [--watch] [feature options] <producer.cti>...\n"
    "Loads the producers into a module tree and prints every module (path, type,\n"
    "display name, state). --watch then prints the changes the producers' events\n"
    "bring, until interrupted.\n"
    "Feature options (a feature tree for every module that opened):\n"
    "  --features               print every feature: path, kind, access mode, value text\n"
    "  --set PATH=VALUE         write a feature; PATH is the module path and the feature name\n"
    "                           (/.../Device/Width); \"execute\" sends a command\n"
    "  --load-json FILE         write the values of FILE into every module\n"
    "  --save-json FILE         save the values of every module\n"
    "  --load-cfg FILE          load a GenApi persistence file into the module of --module\n"
    "  --save-cfg FILE          save the module of --module as a GenApi persistence file\n"
    "  --module PATH            the module of --load-cfg / --save-cfg\n"
    "Order: --load-cfg, --load-json, --set, --features, --save-json, --save-cfg.\n";

// A file named on the command line is handed over by its absolute path; any
// other name by the path the producer search (GENICAM_GENTL64_PATH...) finds
// for it, so that its module is named by the file that was loaded.
std::string producer_name(const std::string& arg) {
  std::error_code ec;
  if (!arg.empty() && arg.front() != '/' && std::filesystem::exists(arg, ec))
    return std::filesystem::absolute(arg, ec).lexically_normal().string();
  if (arg.empty() || arg.front() == '/' || arg.find('/') != std::string::npos) return arg;
  const std::string found = zentrova::get_cti_path(arg.c_str());
  if (found.empty()) return arg;
  // Found below a relative entry of the search path: named from here, so no one joins it again.
  const std::string absolute = std::filesystem::absolute(found, ec).lexically_normal().string();
  return ec ? found : absolute;
}

std::string line_of(const tree& model, const QModelIndex& i) {
  const bool open = model.data(i, InitializedRole).toBool();
  std::string line = printable(model.data(i, PathRole).toString()) + "  " +
                     printable(model.data(i, TypeRole).toString()) + "  \"" +
                     printable(model.data(i, DisplayNameRole).toString()) + "\"";
  const QString tl_type = model.data(i, TLTypeRole).toString();
  if (!tl_type.isEmpty()) line += "  " + printable(tl_type);
  if (open) return line + "  initialized";
  return line + "  not initialized: " + printable(model.data(i, ToolTipRole).toString());
}

void collect(const tree& model, const QModelIndex& parent, int depth, std::vector<std::string>& out) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    out.push_back(std::string(2 * depth, ' ') + line_of(model, i));
    collect(model, i, depth + 1, out);
  }
}

// A line that could not be written (a closed pipe, a full disk) ends the watch: said at the end.
void stop_on_lost_output() {
  if (std::fflush(tools::out()) != 0 || std::ferror(tools::out())) g_stop = true;
}

bool wait_idle(tree& model) {
  while (model.isRefreshing()) {
    if (g_stop) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

static int run(int argc, char** argv) {
  bool watch = false;
  std::vector<std::string> names, args;
  int named_twice = 0;
#ifdef MODULE_TREE_FEATURES
  module_tree::feature_options features;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage, tools::out());
      return 0;
    }
    std::string error;
    if (a == "--watch") {
      watch = true;
#ifdef MODULE_TREE_FEATURES
    } else if (module_tree::take_feature_option(argc, argv, i, features, error)) {
      if (!error.empty()) {
        std::fprintf(tools::err(), "module_tree: %s\n%s", error.c_str(), usage);
        return 2;
      }
#endif
    } else if (a.size() > 1 && a.front() == '-') {
      std::fprintf(tools::err(), "module_tree: unknown option %s\n%s", a.c_str(), usage);
      return 2;
    } else {
      const std::string name = producer_name(a);
      // One file is loaded once: the second name of the same path loads nothing.
      if (const auto first = std::find(names.begin(), names.end(), name); first != names.end()) {
        const std::string& as = args[first - names.begin()];
        std::fprintf(tools::err(), "module_tree: %s: not loaded again: %s%s\n", a.c_str(),
                     as == a ? "named twice, loaded once as " : ("the same file as " + as + ", loaded as ").c_str(),
                     name.c_str());
        ++named_twice;
        continue;
      }
      names.push_back(name);
      args.push_back(a);
    }
  }
  if (names.empty()) {
    std::fputs(usage, tools::err());
    return 2;
  }
#ifdef MODULE_TREE_FEATURES
  if (const std::string e = module_tree::check(features); !e.empty()) {
    std::fprintf(tools::err(), "module_tree: %s\n%s", e.c_str(), usage);
    return 2;
  }
#endif
  // The producers' own lines go to the log; the terminal keeps the tool's, and a library's
  // problem is still told.
  tools::quiet_libraries("module_tree");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication app(argc, argv);
  register_meta_types();
#ifdef MODULE_TREE_FEATURES
  zentrova::log_init(module_tree::note_log_record, {zentrova::log_file_path("module_tree", "module_tree.log")});
#else
  zentrova::log_init({}, {zentrova::log_file_path("module_tree", "module_tree.log")});
#endif
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  int rc = named_twice > 0 ? 1 : 0;
  {
    ext_tree model;
    model.initStepByStep<gentl_model::root>(false);
    auto* root = dynamic_cast<gentl_model::root*>(model.root());
    for (const auto& n : names) root->loadCti(n);
    // Refresh until a refresh changes nothing: failed opens are tried again once more.
    std::vector<std::string> lines, previous;
    for (int round = 0; round < 5 && !g_stop; ++round) {
      model.refresh(false, QModelIndex());
      if (!wait_idle(model)) break;
      lines.clear();
      collect(model, QModelIndex(), 0, lines);
      if (lines == previous) break;
      previous = lines;
    }
    for (const auto& l : lines) std::fprintf(tools::out(), "%s\n", l.c_str());
    std::fflush(tools::out());
    for (int r = 0; r < model.rowCount(); ++r) {
      const QModelIndex sys = model.index(r, 0);
      if (model.data(sys, InitializedRole).toBool()) continue;
      std::fprintf(tools::err(), "module_tree: %s: %s\n", printable(model.data(sys, PathRole).toString()).c_str(),
                   printable(model.data(sys, ToolTipRole).toString()).c_str());
      rc = 1;
    }
#ifdef MODULE_TREE_FEATURES
    // Feature trees go before the modules whose handles they use.
    std::unique_ptr<module_tree::feature_trees> trees;
    if (features.any() && !g_stop) {
      trees = std::make_unique<module_tree::feature_trees>(g_stop);
      trees->build(model);
      if (trees->run(features) != 0) rc = 1;
    }
#endif
    if (watch && !g_stop) {
      QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex& p, int first, int last) {
        for (int r = first; r <= last; ++r)
          std::fprintf(tools::out(), "+ %s\n", line_of(model, model.index(r, 0, p)).c_str());
        stop_on_lost_output();
      });
      // Every module that goes, deepest first (a subtree goes as one range of rows).
      QObject::connect(&model, &tree::itemAboutToBeRemoved, [&](const QModelIndex& i) {
        std::fprintf(tools::out(), "- %s\n", printable(model.data(i, PathRole).toString()).c_str());
        stop_on_lost_output();
      });
      QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex&) {
        std::fprintf(tools::out(), "~ %s\n", line_of(model, a.siblingAtColumn(0)).c_str());
        stop_on_lost_output();
      });
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop) app.quit();
      });
      poll.start(100);
      app.exec();
    }
#ifdef MODULE_TREE_FEATURES
    trees.reset();
#endif
    model.stop();
  }
  zentrova::log_shutdown();
  return rc;
}

// Output that cannot be written (a full disk, a closed pipe) is said and fails the run.
int main(int argc, char** argv) {
  tools::keep_writing_on_closed_output();
  return tools::finish_output("module_tree", run(argc, argv));
}
