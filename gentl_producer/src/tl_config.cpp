#include "tl_config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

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
    std::error_code ec;
    if (fs::exists(file_path, ec)) {
      jsondoc::doc user;
      std::string err;
      if (user.read_file(file_path.string(), err)) {
        fresh->doc.merge(user);
      } else {
        fresh->user_file_unreadable = true;
      }
    }
  }
  std::lock_guard<std::mutex> g(current_mutex());
  current() = std::move(fresh);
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

bool config::save(accessor& held) {
  const fs::path target = file();
  const fs::path folder = fs::path(home_config_folder());
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder, ec);
  }
  config& c = held.owner();
  if (c.user_file_unreadable) {
    // Keep the user's unparsable file: move it aside once before the first
    // write, so the edit it holds is not lost.
    fs::path kept = target;
    kept += ".unreadable";
    std::error_code rename_ec;
    if (fs::exists(target, rename_ec)) {
      fs::rename(target, kept, rename_ec);
      if (rename_ec) {
        ZT_LOG_ERROR("configuration file {} is unreadable and cannot be kept aside ({}); not overwritten",
                     target.string(), rename_ec.message());
        return false;
      }
      ZT_LOG_WARNING("configuration file {} was unreadable; kept as {}", target.string(), kept.string());
    }
    c.user_file_unreadable = false;
  }
  return c.doc.write_file(target.string());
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

std::string config::path_of(const char* name) { return (dir() / (name ? name : "")).string(); }

}  // namespace tlbase
