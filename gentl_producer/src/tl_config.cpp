#include "tl_config.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>
#include "zt_log.h"

namespace fs = std::filesystem;

namespace tlbase {

namespace {

// The two paths change only in init; readers copy them under this lock so a
// repeated GCInitLib never races a file read.
std::mutex& paths_mutex() {
  static std::mutex m;
  return m;
}
fs::path& config_dir_path() {
  static fs::path p;
  return p;
}
fs::path& config_file_path() {
  static fs::path p;
  return p;
}

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<config>& current() {
  static std::shared_ptr<config> c;
  return c;
}

std::string home_config_folder() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

// The reader's "yyjson read string error: WHAT at OFFSET" as "WHAT at line L, column C", the
// place a user finds in an editor.
std::string syntax_error_place(const std::string& text, std::string error) {
  const std::string prefix = "yyjson read string error: ";
  if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
  std::size_t at = error.rfind(" at ");
  if (at == std::string::npos) return error;
  char* end = nullptr;
  const unsigned long long offset = std::strtoull(error.c_str() + at + 4, &end, 10);
  if (end == error.c_str() + at + 4 || *end != '\0') return error;
  // The place is counted here from the offset: the parser's own "parse error at line L, column C: "
  // counts columns from 0 after a line break.
  if (error.rfind("parse error at line ", 0) == 0) {
    const std::size_t colon = error.find(": ");
    if (colon != std::string::npos && colon < at) {
      error.erase(0, colon + 2);
      at = error.rfind(" at ");
    }
  }
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < text.size() && i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // one column per character, not per byte of UTF-8
    }
  }
  return error.substr(0, at) + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Merges the user's file into `doc`; answers what is wrong with the file, or
// "" when it was merged or is absent.
std::string user_file_problem_of(const fs::path& path, jsondoc::doc& doc) {
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(path, ec);
  if (ec || !fs::exists(entry)) return "";
  if (fs::is_symlink(entry) && !fs::exists(path, ec)) return "is a link to nothing";
  if (fs::is_directory(path, ec)) return "is a folder, not a file";
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::string("cannot be read (") + std::strerror(errno) + ")";
  jsondoc::doc user;
  std::string err;
  if (!user.read(text, err)) return "is not JSON: " + syntax_error_place(text, err);
  if (!user.root().is_object()) return "is not a JSON object";
  doc.merge(user);
  return "";
}

// The n-th name beside `target` for a broken file kept aside: a second broken file never replaces
// the one kept before it (the move takes only a free name).
fs::path aside_name(const fs::path& target, int n) {
  fs::path kept = target;
  kept += n == 0 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
  return kept;
}

}  // namespace

config::accessor::accessor(std::shared_ptr<config> owner) : owner_(std::move(owner)), lock_(owner_->mutex) {}

void config::init() {
  fs::path dir_path;
  if (const char* v = std::getenv(config_dir_variable)) {
    dir_path = fs::path(v);
  } else {
    dir_path = fs::path(config_default_dir);
  }
  const fs::path file_path = fs::path(home_config_folder()) / config_file_name;
  {
    std::lock_guard<std::mutex> g(paths_mutex());
    config_dir_path() = dir_path;
    config_file_path() = file_path;
  }

  auto fresh = std::make_shared<config>();
  {
    std::lock_guard<std::mutex> g(fresh->mutex);
    fresh->doc = jsondoc::doc(config_defaults);
    fresh->user_file_problem = user_file_problem_of(file_path, fresh->doc);
    fresh->user_file_unreadable = !fresh->user_file_problem.empty();
  }
  std::lock_guard<std::mutex> g(current_mutex());
  current() = std::move(fresh);
}

void config::report_user_file_problem() {
  std::string problem;
  {
    accessor cfg = lock();
    problem = cfg.owner().user_file_problem;
  }
  if (problem.empty()) return;
  // Logged once the log is open (the file is read before it is): the user's settings are all
  // dropped and the file stays as it is.
  ZT_LOG_ERROR("configuration file {} {}; ignored, the factory values are used", file().string(), problem);
}

void config::release() {
  std::lock_guard<std::mutex> g(current_mutex());
  current().reset();
}

config::accessor config::lock() {
  std::shared_ptr<config> c;
  {
    std::lock_guard<std::mutex> g(current_mutex());
    c = current();
  }
  if (!c) {
    c = std::make_shared<config>();
    c->doc = jsondoc::doc(config_defaults);
  }
  return accessor(std::move(c));
}

fs::path config::dir() {
  std::lock_guard<std::mutex> g(paths_mutex());
  return config_dir_path();
}

fs::path config::file() {
  std::lock_guard<std::mutex> g(paths_mutex());
  return config_file_path();
}

namespace {

// The lock of the configuration file between programs (the card locks' file lock, keyed by its
// resolved path): alone for one save, so that each one starts from what the last one wrote; shared
// for one read, so that it never meets a save half done. Waited for within a bound, never longer:
// a holder stopped (Ctrl-Z) must not hold a device open for ever.
constexpr std::chrono::milliseconds save_lock_wait{5000};
constexpr std::chrono::milliseconds read_lock_wait{2000};

cardlock::lock take_file_lock(const cardlock::card& target, cardlock::mode how) {
  return cardlock::take_within(target, 0, how, how == cardlock::mode::exclusive ? save_lock_wait : read_lock_wait);
}

// The JSON merge patch that turns `before` into `after`.
nlohmann::ordered_json merge_patch_between(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after) {
  if (!before.is_object() || !after.is_object()) return after;
  nlohmann::ordered_json patch = nlohmann::ordered_json::object();
  for (const auto& [key, value] : before.items())
    if (!after.contains(key)) patch[key] = nullptr;
  for (const auto& [key, value] : after.items()) {
    const auto old = before.find(key);
    if (old == before.end())
      patch[key] = value;
    else if (*old != value)
      patch[key] = value.is_object() && old->is_object() ? merge_patch_between(*old, value) : value;
  }
  return patch;
}

// Applies a change that could not be saved to this program's settings and
// keeps it, so that a later read of the file does not lose it.
void keep_unsaved(config& c, const config::change& one_change) {
  const std::string before = c.doc.to_string();
  one_change(c.doc);
  try {
    const auto patch =
        merge_patch_between(nlohmann::ordered_json::parse(before), nlohmann::ordered_json::parse(c.doc.to_string()));
    if (!patch.empty()) c.unsaved.push_back(patch.dump());
  } catch (const nlohmann::json::exception&) {
  }
}

}  // namespace

bool config::save(accessor& held, const change& one_change, std::string* why) {
  const fs::path target = file();
  const fs::path folder = fs::path(home_config_folder());
  config& c = held.owner();
  auto fail = [&](const std::string& text) {
    // The change stays in this program's settings, as it would have been
    // without the file.
    keep_unsaved(c, one_change);
    ZT_LOG_ERROR("configuration file {}: {}", target.string(), text);
    if (why) *why = "configuration file " + target.string() + ": " + text;
    return false;
  };
  std::error_code ec;
  // The folder is named when it is what stops the save (a read-only home), not its lock file.
  if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(folder, ec))
    return fail("cannot be written: " + folder.string() + " is not a folder");
  if (!fs::exists(folder, ec) && !fs::create_directories(folder, ec) && ec)
    return fail("cannot be written: its folder " + folder.string() + " cannot be made (" + ec.message() + ")");
  const cardlock::card locked_file = cardlock::file_target(target.string());
  const cardlock::lock locked = take_file_lock(locked_file, cardlock::mode::exclusive);
  if (!locked.held())
    return fail("not written: " + cardlock::refusal(locked_file, locked, "being written by another program"));

  // The file as it is now, with every set other programs saved since this
  // one read it; only this change is laid over it.
  jsondoc::doc fresh(config_defaults);
  const std::string problem = user_file_problem_of(target, fresh);
  fs::path kept_aside;
  if (!problem.empty()) {
    // Keep the user's broken file: move it aside before writing, so the edit
    // it holds is not lost.
    fresh = jsondoc::doc(config_defaults);
    for (int n = 0;; ++n) {
      kept_aside = aside_name(target, n);
      fileout::failure moved;
      if (fileout::move_to_new_name(target.string(), kept_aside.string(), moved, "configuration file")) break;
      if (moved.error != EEXIST)
        return fail(problem + " and cannot be kept aside (" + fileout::cause(moved.error) + "); not overwritten");
    }
    ZT_LOG_WARNING("configuration file {} {}; kept as {}", target.string(), problem, kept_aside.string());
  }
  one_change(fresh);
  if (!fresh.root().is_object()) return fail("the settings are not a JSON object; not written");
  const std::string text = fresh.to_string();
  if (text.empty()) return fail("the settings hold text that is not UTF-8; not written");
  // A link the user made to keep the file elsewhere is followed: the link stays, its file is replaced.
  fileout::options o;
  o.noun = "configuration file";
  o.follow_target_link = true;
  fileout::failure failed;
  if (!fileout::replace(target.string(), text + "\n", failed, o)) {
    // Not replaced: the broken file goes back to its name, as the user left it.
    fileout::failure back;
    if (!kept_aside.empty() && !fileout::move_to_new_name(kept_aside.string(), target.string(), back))
      ZT_LOG_WARNING("{}", back.words);
    keep_unsaved(c, one_change);
    ZT_LOG_ERROR("{}", failed.words);
    if (why) *why = failed.words;
    return false;
  }
  c.doc = std::move(fresh);
  c.user_file_unreadable = false;
  c.user_file_problem.clear();
  c.unsaved.clear();
  return true;
}

config::accessor config::lock_saved() {
  accessor held = lock();
  const fs::path target = file();
  if (target.empty()) return held;  // before GCInitLib: nothing to read
  // Saves go through a new file and a rename, so the file is always whole; the shared lock orders
  // this read after a save under way, and a read without it still finds a whole file.
  const cardlock::card locked_file = cardlock::file_target(target.string());
  const cardlock::lock locked = take_file_lock(locked_file, cardlock::mode::shared);
  if (!locked.held())
    ZT_LOG_WARNING("configuration file {}: read without waiting longer for its lock: {}", target.string(),
                   cardlock::refusal(locked_file, locked, "being written by another program"));
  config& c = held.owner();
  jsondoc::doc fresh(config_defaults);
  const std::string problem = user_file_problem_of(target, fresh);
  if (!problem.empty()) return held;  // said at init or at the save that met it; the settings stay
  for (const std::string& patch : c.unsaved) fresh.root().merge_patch(patch.c_str());
  c.doc = std::move(fresh);
  c.user_file_unreadable = false;
  c.user_file_problem.clear();
  return held;
}

GC_ERROR config::read_file(const char* name, void* buffer, uint64_t* size) {
  if (!name || !size) return GC_ERR_INVALID_PARAMETER;
  const fs::path path = dir() / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return GC_ERR_NOT_AVAILABLE;
  const uintmax_t file_size = fs::file_size(path, ec);
  if (ec) return GC_ERR_NOT_AVAILABLE;
  if (!buffer) {
    *size = file_size;
    return GC_ERR_SUCCESS;
  }
  if (*size < file_size) {
    *size = file_size;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return GC_ERR_IO;
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(file_size));
  // A file that shrank or could not be read completely is an error, not a
  // success with part of the bytes.
  if (static_cast<uintmax_t>(in.gcount()) != file_size) return GC_ERR_IO;
  *size = file_size;
  return GC_ERR_SUCCESS;
}

GC_ERROR config::read_file_by_name(const std::string& name, void* buffer, uint64_t* size) {
  return read_file(name.c_str(), buffer, size);
}

bool config::file_exists(const char* name) {
  uint64_t size = 0;
  return read_file(name, nullptr, &size) == GC_ERR_SUCCESS;
}

bool config::file_exists(const std::string& name) { return file_exists(name.c_str()); }

std::string config::file_problem(const char* name) {
  const fs::path folder = dir();
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return "cannot be read: the configuration folder " + folder.string() + " does not exist";
  const fs::path path = folder / (name ? name : "");
  const fs::file_status entry = fs::symlink_status(path, ec);
  if (ec || !fs::exists(entry)) return "is missing";
  if (fs::is_symlink(entry) && !fs::exists(path, ec)) return "is a link to nothing";
  if (fs::is_directory(path, ec)) return "is a folder, not a file";
  if (!fs::is_regular_file(path, ec)) return "is not a regular file";
  if (fs::file_size(path, ec) == 0 && !ec) return "is empty";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot be read (") + std::strerror(errno) + ")";
  return "";
}

std::string config::path_of(const char* name) { return (dir() / (name ? name : "")).string(); }

std::string pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

void report_setting_type(config::accessor& cfg, const std::string& pointer, const char* expected) {
  if (!cfg.owner().warned_members.insert(pointer).second) return;
  const std::string text = "configuration file " + config::file().string() + ": \"" + pointer + "\" is not " +
                           expected + "; ignored, the factory value is used";
  ZT_LOG_WARNING("{}", text);
  std::fprintf(stderr, "GenTL producer: %s\n", text.c_str());
}

namespace {

template <typename T, typename Read>
bool typed_setting(config::accessor& cfg, const std::string& pointer, T& out, const char* expected, Read read) {
  const jsondoc::val v = cfg->get_const(pointer.c_str());
  if (v.is_empty()) return false;
  if (read(v, out)) return true;
  report_setting_type(cfg, pointer, expected);
  return false;
}

}  // namespace

bool read_setting(config::accessor& cfg, const std::string& pointer, int& out) {
  return typed_setting(cfg, pointer, out, "an integer", [](const jsondoc::val& v, int& o) { return v.get_int_to(o); });
}

bool read_setting(config::accessor& cfg, const std::string& pointer, bool& out) {
  return typed_setting(cfg, pointer, out, "true or false",
                       [](const jsondoc::val& v, bool& o) { return v.get_bool_to(o); });
}

bool read_setting(config::accessor& cfg, const std::string& pointer, double& out) {
  return typed_setting(cfg, pointer, out, "a number",
                       [](const jsondoc::val& v, double& o) { return v.get_double_to(o); });
}

const jsondoc::val setting_object(config::accessor& cfg, const std::string& pointer) {
  const jsondoc::val v = cfg->get_const(pointer.c_str());
  if (v.is_empty() || v.is_object()) return v;
  report_setting_type(cfg, pointer, "an object");
  return jsondoc::val{};
}

}  // namespace tlbase
