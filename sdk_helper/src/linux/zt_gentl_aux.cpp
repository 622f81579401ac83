/*
 * Finds producer files and the configuration folder through environment variables, and holds small
 * string and memory helpers. The search variables sit in one ordered array: the producer search
 * splits all of them into a folder list, while the configuration folder, when its own variable is
 * empty, comes from the first non-empty one after the head entry.
 */
#include "sdk_helper/zt_gentl_aux.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <iterator>

namespace zentrova {
namespace {

// The order is the search order, and get_config_path() skips index 0, so the producer-only
// variable has to stay first.
constexpr const char* search_variables[] = {"GENICAM_GENTL64_PATH_CTI", "GENICAM_GENTL64_PATH_ZENTROVA",
                                            "GENICAM_GENTL64_PATH_2ND", "GENICAM_GENTL64_PATH"};

// Any kind of entry counts; a dangling link, a missing entry and a folder
// that may not be searched (EACCES, ELOOP, ...) do not.
bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string get_cti_path(const char* name) {
  if (!name) return {};
  const std::string file(name);
  if (file.empty() || file.front() == '/') return file;

  std::vector<std::string> folders;
  for (const char* variable : search_variables) split(folders, get_env(variable), ':');
  if (folders.empty()) folders.emplace_back("/usr/lib");

  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/" + file;
    if (entry_exists(candidate)) return candidate;
  }
  return folders.front() + "/" + file;
}

void split(std::vector<std::string>& out, const std::string& text, char separator) {
  std::string::size_type start = 0;
  // `start` equals the length after a trailing separator, which ends the loop without a piece:
  // "a::b:" split at ':' gives "a" and "b".
  while (start <= text.size()) {
    const auto end = text.find(separator, start);
    const auto stop = end == std::string::npos ? text.size() : end;
    if (stop > start) out.push_back(text.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string get_env(const char* variable) {
  if (!variable) return {};
  const char* value = std::getenv(variable);
  return value ? std::string(value) : std::string();
}

std::string get_env(const char* const* variable) { return variable ? get_env(*variable) : std::string(); }

std::uint64_t get_free_ram() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // Widened before multiplying, so the product does not overflow where long has 32 bits; 1000
  // units of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(info.freeram) * static_cast<std::uint64_t>(info.mem_unit);
}

std::string get_config_path(const char* file) {
  std::string folder = get_env("GENICAM_GENTL64_PATH_CONFIG");
  if (folder.empty()) {
    // The producers' search variables other than the producer-only one.
    for (std::size_t i = 1; i < std::size(search_variables); ++i) {
      const std::string value = get_env(search_variables[i]);
      if (!value.empty()) {
        folder = value + "/etc/framegrabber/";
        break;
      }
    }
    if (folder.empty()) folder = "//etc/framegrabber/";
  }
  // Nothing is put between the two, so a folder from GENICAM_GENTL64_PATH_CONFIG has to bring its
  // own final slash.
  return file ? folder + file : folder;
}

}  // namespace zentrova
