// The producer configuration: the configuration directory with the module
// XML files, and one JSON document (built-in defaults with the user's
// ".config/zarevar_gentl.cfg" merged over them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <jsondoc/jsondoc.hpp>

#include "zt_gentl_api.h"

namespace tlbase {

class config {
 public:
  jsondoc::doc doc;
  std::mutex mutex;

  // Scoped access to the document; keeps its configuration alive even when a
  // later GCInitLib replaces it.
  class accessor {
   public:
    accessor(std::shared_ptr<config> owner);
    jsondoc::doc& doc() { return owner_->doc; }
    jsondoc::doc* operator->() { return &owner_->doc; }
    config& owner() { return *owner_; }

   private:
    std::shared_ptr<config> owner_;
    std::unique_lock<std::mutex> lock_;
  };

  static void init();
  // Says what keeps the user's file from being used (the log and standard error), once the log
  // is open; nothing when the file was merged or is absent.
  static void report_user_file_problem();
  static void release();
  // Blocks until the document is free. Without a configuration (before
  // GCInitLib) the accessor holds an empty document of its own.
  static accessor lock();
  static std::filesystem::path dir();
  static std::filesystem::path file();
  // One change to the settings, applied to whatever document it is given.
  using change = std::function<void(jsondoc::doc&)>;
  // Saves one change: under an exclusive lock of the user file (so programs
  // saving at once take turns), re-reads the file, applies the change over
  // it, writes it through a new file and a rename, and makes the result this
  // program's settings, so the sets other programs saved meanwhile are kept.
  // On failure `why` (when given) says what went wrong in words and the
  // change is kept in this program's settings only.
  static bool save(accessor& held, const change& one_change, std::string* why = nullptr);
  // As lock(), with the settings read again from the user file first, under the file's lock that
  // save takes: a user set loaded now is the one saved last, by this program or another. A file
  // that cannot be read leaves the settings as they were; the changes of this program's saves
  // that failed stay laid over what is read.
  static accessor lock_saved();
  static GC_ERROR read_file(const char* name, void* buffer, uint64_t* size);
  static GC_ERROR read_file_by_name(const std::string& name, void* buffer, uint64_t* size);
  static bool file_exists(const char* name);
  static bool file_exists(const std::string& name);
  static std::string path_of(const char* name);
  // What keeps a file of the configuration folder from being read, in words
  // ("is missing", "is a folder, not a file", ...); "" when it reads.
  static std::string file_problem(const char* name);

  // True when init found a user file that it could not parse; the next save
  // keeps that file beside the new one instead of replacing it unseen.
  bool user_file_unreadable = false;
  // What is wrong with that file, in words ("is a folder", ...).
  std::string user_file_problem;
  // Members of the user's file already warned about for their type.
  std::set<std::string> warned_members;
  // What this program's failed saves changed, as JSON merge patches, laid again over the settings
  // each time they are read from the file; a save that succeeds starts from the file again.
  std::vector<std::string> unsaved;
};

// One JSON pointer token: '~' and '/' inside a key stay part of the key.
std::string pointer_token(const std::string& key);

// Typed reads of the user's settings, with the configuration held. A member
// that is absent answers false; one of another type answers false too, and
// is reported once (the log, and stderr) with the file, the member's pointer
// and the type expected: the caller keeps its factory value.
bool read_setting(config::accessor& cfg, const std::string& pointer, int& out);
bool read_setting(config::accessor& cfg, const std::string& pointer, bool& out);
bool read_setting(config::accessor& cfg, const std::string& pointer, double& out);
// The object at the pointer; the empty handle when absent or (reported as
// above) not an object.
const jsondoc::val setting_object(config::accessor& cfg, const std::string& pointer);
// Reports a member of the wrong type as read_setting does.
void report_setting_type(config::accessor& cfg, const std::string& pointer, const char* expected);

inline constexpr const char* config_defaults = R"({"log": {"file_size": 50, "file_num": 20}})";
inline constexpr const char* config_dir_variable = "GENICAM_GENTL64_PATH_ZENTROVA_CFG";
inline constexpr const char* config_default_dir = "/etc/framegrabber";
inline constexpr const char* config_file_name = "zarevar_gentl.cfg";

}  // namespace tlbase
