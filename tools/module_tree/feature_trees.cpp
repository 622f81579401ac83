/*
 * Turns the modules that opened into one feature tree each and carries out the feature options on
 * those trees. The command line is first parsed into the options and checked as a set; build()
 * then makes the entries, and run() refreshes them before it loads, writes, prints and saves, so
 * build() has to come before run(). The trees work on handles taken from the module tree, which
 * must outlive them. A mutex-guarded string holds the last logged error: the log callback writes
 * it, and run() reads it to say why a file option failed.
 */
#include "feature_trees.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "gentl_model/gentl_module.h"
#include "library_output.h"
#include "printable.h"
#include "vv_log/viewer_log.hpp"
#include "ztlog/log.hpp"

namespace module_tree {

using namespace async_model;

namespace {

void print_error(const std::string& what) { std::fprintf(tools::err(), "module_tree: %s\n", what.c_str()); }

std::mutex g_error_mutex;
std::string g_last_error;  // the last error the tool's own logger wrote

// Forgets the errors logged so far: what the next option logs is its own.
void forget_logged_errors() {
  // Flushed before the lock is taken, because note_log_record locks the same non-recursive mutex.
  // Without the flush, a record still on its way could arrive after the clear and be blamed on the
  // next option.
  ztlog::flush();
  std::lock_guard<std::mutex> l(g_error_mutex);
  g_last_error.clear();
}

// Why an option on `file` failed, from the error its reader or writer logged, without the
// words that name the file again ("Failed to load json file F: yyjson read file F error: ").
std::string logged_cause(const std::string& file) {
  ztlog::flush();
  std::string cause;
  {
    std::lock_guard<std::mutex> l(g_error_mutex);
    cause = g_last_error;
  }
  // For file F, "Failed to load json file F: yyjson read file F error: bad token at 5" is cut
  // first to "yyjson read file F error: bad token at 5", then to "bad token at 5". The size test
  // keeps a message that ends with the file's name from being cut to nothing.
  for (const std::string& named : {file + ": ", file + " error: "}) {
    const auto at = cause.rfind(named);
    if (at != std::string::npos && at + named.size() < cause.size()) cause.erase(0, at + named.size());
  }
  // The reader's byte offset ("... at 5") says less than the line and column it gives before it.
  const auto at = cause.rfind(" at ");
  if (at != std::string::npos && at + 4 < cause.size() &&
      cause.find_first_not_of("0123456789", at + 4) == std::string::npos)
    cause.erase(at);
  return cause;
}

// Runs the event loop on the calling thread until the refresh ends. False means `stop` was raised
// while the model was still refreshing; a model that is already idle gives true without looking at
// `stop`. The short sleep keeps the loop from spinning when no events are pending.
bool wait_idle(tree& model, const std::atomic<bool>& stop) {
  while (model.isRefreshing()) {
    if (stop) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Walks the tree depth first, a parent before its children, with two spaces more per level (depth
// 0 gets two, depth 1 four). Path comes from column 0; kind, access mode and value text come from
// column 1. refresh() also compares these lines to see whether anything changed.
void lines_of(const tree& model, const QModelIndex& parent, int depth, std::vector<std::string>& out) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    const QModelIndex v = i.siblingAtColumn(1);
    std::string line = std::string(2 * depth + 2, ' ') + printable(model.data(i, PathRole).toString());
    if (model.data(i, TypeRole).toString() == "category") {
      line += "  category";
    } else {
      const QString kind = model.data(v, TypeRole).toString();
      line += "  " + (kind.isEmpty() ? std::string("-") : printable(kind)) + "  " +
              printable(model.data(v, AccessModeRole).toString()) + "  " +
              printable(model.data(v, DisplayNameRole).toString());
    }
    out.push_back(line);
    lines_of(model, i, depth + 1, out);
  }
}

// A module that is not initialized is left out, but its children are still visited.
void modules_of(const tree& modules, const QModelIndex& parent, std::vector<gentl_model::gentl_module*>& out) {
  for (int r = 0; r < modules.rowCount(parent); ++r) {
    const QModelIndex i = modules.index(r, 0, parent);
    auto* m = dynamic_cast<gentl_model::gentl_module*>(modules.getItem(i));
    if (m && modules.data(i, InitializedRole).toBool()) out.push_back(m);
    modules_of(modules, i, out);
  }
}

}  // namespace

// On success `i` is left on the last word taken, so the caller's own increment moves to the next
// one. True only says the word was a feature option; the caller must still look at `error`.
bool take_feature_option(int argc, char** argv, int& i, feature_options& o, std::string& error) {
  const std::string a = argv[i];
  if (a == "--features") {
    o.features = true;
    return true;
  }
  std::string* target = nullptr;
  if (a == "--load-json")
    target = &o.load_json;
  else if (a == "--save-json")
    target = &o.save_json;
  else if (a == "--load-cfg")
    target = &o.load_cfg;
  else if (a == "--save-cfg")
    target = &o.save_cfg;
  else if (a == "--module")
    target = &o.module;
  else if (a != "--set")
    return false;
  // An empty argument counts as missing, since an empty string in the options means "not given".
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    error = a + " needs an argument";
    return true;
  }
  const std::string v = argv[++i];
  // Repeating a file option or --module replaces the earlier value, while each --set is added to
  // the list.
  if (target) {
    *target = v;
  } else if (v.find('=') == std::string::npos || v.front() != '/') {
    error = "--set takes PATH=VALUE with PATH the module path and the feature name";
  } else {
    o.sets.push_back(v);
  }
  return true;
}

std::string check(const feature_options& o) {
  if ((!o.load_cfg.empty() || !o.save_cfg.empty()) && o.module.empty())
    return "--load-cfg and --save-cfg need --module";
  if (!o.module.empty() && o.load_cfg.empty() && o.save_cfg.empty())
    return "--module goes with --load-cfg or --save-cfg";
  return {};
}

// Every model is stopped before the first one is destroyed with the vector.
feature_trees::~feature_trees() {
  for (auto& t : m_trees) t.model->stop();
}

void feature_trees::build(const tree& modules) {
  std::vector<gentl_model::gentl_module*> found;
  modules_of(modules, QModelIndex(), found);
  for (auto* m : found) {
    entry e;
    e.path = m->getPath();
    e.key = gentl_model::module_key(m);
    e.model = std::make_unique<ext_tree>();
    e.model->initStepByStep<gentl_xml::system>(false, m->cti(), m->handle(), m->evt_mgr(), e.path, true, nullptr);
    e.root = dynamic_cast<gentl_xml::system*>(e.model->root());
    // Moving the entry moves only the pointer to the model, not the model itself, so `root` still
    // points at the same object when the vector grows.
    m_trees.push_back(std::move(e));
  }
}

// Refreshes every tree until a refresh changes nothing (a loaded root gets its children on the next round).
bool feature_trees::refresh() {
  for (auto& t : m_trees) {
    std::vector<std::string> lines, previous;
    // The first round is never compared: `previous` is still empty then, and a tree without rows
    // yet would look settled. Five rounds is the limit, and a tree still changing after them is
    // not an error.
    for (int round = 0; round < 5; ++round) {
      t.model->refresh(false, QModelIndex());
      if (!wait_idle(*t.model, m_stop)) return false;
      lines.clear();
      lines_of(*t.model, QModelIndex(), 0, lines);
      if (round > 0 && lines == previous) break;
      previous = lines;
    }
  }
  return true;
}

void feature_trees::print() const {
  for (const auto& t : m_trees) {
    if (!t.root->data(0, InitializedRole).toBool()) {
      std::fprintf(tools::out(), "%s  features not loaded\n", printable(QString::fromStdString(t.path)).c_str());
      continue;
    }
    std::fprintf(tools::out(), "%s\n", printable(QString::fromStdString(t.path)).c_str());
    std::vector<std::string> lines;
    lines_of(*t.model, QModelIndex(), 0, lines);
    for (const auto& l : lines) std::fprintf(tools::out(), "%s\n", l.c_str());
  }
  std::fflush(tools::out());
}

// A module by its path in the tree or by its key (the producer's file name in place of its path).
const feature_trees::entry* feature_trees::module(const std::string& path) const {
  for (const auto& t : m_trees)
    if (t.path == path || t.key == path) return &t;
  return nullptr;
}

gentl_xml::named_maps feature_trees::maps() const {
  gentl_xml::named_maps out;
  for (const auto& t : m_trees) {
    genapi::CNodeMapRef m = t.root->nodemap();
    // Under what names the module for its user, so the values load into another copy of the
    // producer; its path in this tree for files saved before.
    if (m._IsInitialized()) out.push_back({t.key, m, t.path});
  }
  return out;
}

// PATH=VALUE: the longest module path that PATH starts with, then the feature's name (its last part).
bool feature_trees::set(const std::string& request) {
  // Splits at the first '=', so the value may contain more of them. The request must hold one,
  // which take_feature_option has checked.
  const auto eq = request.find('=');
  const std::string path = request.substr(0, eq), value = request.substr(eq + 1);
  const entry* best = nullptr;
  size_t best_size = 0;
  // The '/' after the name keeps /a/b from claiming /a/b1/Width. With modules /a and /a/b,
  // /a/b/Width fits both and the longer one wins.
  for (const auto& t : m_trees)
    for (const std::string* name : {&t.path, &t.key})
      if (path.size() > name->size() + 1 && path.compare(0, name->size(), *name) == 0 && path[name->size()] == '/' &&
          (!best || name->size() > best_size)) {
        best = &t;
        best_size = name->size();
      }
  if (!best) {
    print_error("--set " + path + ": no module with a feature tree has this path");
    return false;
  }
  // Parts between the module and the last one are not checked: /a/b/Group/Width looks up Width
  // just as /a/b/Width does.
  const std::string name = path.substr(path.rfind('/') + 1);
  try {
    genapi::INode* n = best->root->nodemap()._GetNode(name);
    if (!n) {
      print_error("--set " + path + ": module " + best->path + " has no feature " + name);
      return false;
    }
    if (auto* c = dynamic_cast<genapi::ICommand*>(n); c && n->GetPrincipalInterfaceType() == genapi::intfICommand) {
      if (value != "execute") {
        print_error("--set " + path + ": a command takes \"execute\"");
        return false;
      }
      c->Execute(true);
    } else {
      // The text is converted by the node itself, so one call serves the different feature kinds;
      // `true` asks GenApi to verify the write, and a refusal arrives as the exception below.
      dynamic_cast<genapi::IValue*>(n)->FromString(value, true);
    }
  } catch (const genapi::GenericException& e) {
    print_error("--set " + path + "=" + value + ": " + e.GetDescription());
    return false;
  }
  return true;
}

void note_log_record(std::uint64_t, std::string_view logger, std::string_view level, std::string_view message) {
  // Runs for each record, so other loggers and lower levels are dropped before locking. A later
  // error replaces an earlier one.
  if (logger != zentrova::app_logger_name || (level != "ERROR" && level != "CRITICAL")) return;
  std::lock_guard<std::mutex> l(g_error_mutex);
  g_last_error.assign(message.data(), message.size());
}

// A failed option sets the result to 1 and the next still runs, so a file may be saved although
// the run fails. Only an interrupted refresh returns at once. Values from --set are written after
// the loads and therefore win over them.
int feature_trees::run(const feature_options& o) {
  if (!refresh()) return 1;
  int rc = 0;
  auto fail = [&](const std::string& what) {
    const std::string log = zentrova::log_file();
    print_error(what + (log.empty() ? " (no log file was opened)" : " (see " + log + ")"));
    rc = 1;
  };
  // "OPTION FILE failed: CAUSE", the cause as the reader or writer logged it.
  auto failed = [&](const std::string& option, const std::string& file) {
    const std::string cause = logged_cause(file);
    fail(option + " " + file + " failed" + (cause.empty() ? "" : ": " + printable(QString::fromStdString(cause))));
  };
  if (!o.load_cfg.empty()) {
    const entry* m = module(o.module);
    forget_logged_errors();
    if (!m)
      fail("--module " + o.module + ": no module with a feature tree has this path");
    else if (!gentl_xml::load_persist(o.load_cfg, m->root->nodemap()))
      failed("--load-cfg", o.load_cfg);
  }
  if (!o.load_json.empty()) {
    std::vector<std::string> not_applied;
    forget_logged_errors();
    const bool loaded = gentl_xml::load_node_map(o.load_json, maps(), &not_applied);
    for (const auto& what : not_applied)
      print_error("--load-json " + o.load_json + ": not applied: " + printable(QString::fromStdString(what)));
    // When single values were refused they have been listed above, so only their number follows;
    // the logged cause is used when the list is empty.
    if (!loaded && !not_applied.empty())
      fail("--load-json " + o.load_json + " failed: " + std::to_string(not_applied.size()) + " not applied");
    else if (!loaded)
      failed("--load-json", o.load_json);
  }
  for (const auto& s : o.sets)
    if (!set(s)) rc = 1;
  if (o.features) {
    // The trees were last read before the loads and writes, so they are refreshed again to print
    // the values as they are now.
    if (!refresh()) return 1;
    print();
  }
  if (!o.save_json.empty()) {
    forget_logged_errors();
    if (!gentl_xml::save_node_map(o.save_json, maps())) failed("--save-json", o.save_json);
  }
  if (!o.save_cfg.empty()) {
    const entry* m = module(o.module);
    forget_logged_errors();
    if (!m)
      fail("--module " + o.module + ": no module with a feature tree has this path");
    else if (!gentl_xml::save_persist(o.save_cfg, m->root->nodemap()))
      failed("--save-cfg", o.save_cfg);
  }
  return rc;
}

}  // namespace module_tree
