/*
 * Puts a block of bytes into a new file without replacing an existing one, and says in words why
 * that fails. write_new tries the wanted path and then, if allowed, numbered variants of it,
 * moving on only when a name turns out to be taken. creation_fault answers beforehand without
 * creating anything, so its answer holds only for the moment of the call. Both take paths apart
 * with the same helpers and ask the folder for its name limit.
 */
#include "output_file.h"

#include <fileout/fileout.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zentrova::output_file {
namespace {

// "a.png" gives ".", and "/a.png" gives "/" because cutting at that slash would leave an empty
// string.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that ends in a slash gives an empty string, which the callers treat as naming no file.
std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a file cannot be made in `folder`, from the error of the attempt.
std::string creation_error(int e, const std::string& folder) {
  switch (e) {
    case ENOENT: return "the folder " + folder + " does not exist";
    case ENOTDIR: return "a part of " + folder + " is not a folder";
    case EACCES:
    case EPERM: return "no new files can be made in " + folder + ": " + std::strerror(e);
    case EROFS: return folder + " is on a read-only file system";
    case ENAMETOOLONG: return "the name is too long";
    default: return std::strerror(e);
  }
}

}  // namespace

// The number goes before the last extension: "/d/a.tar.gz" with 2 becomes "/d/a.tar_2.gz", and
// "/d/.rc" becomes "/d/.rc_2". Dots in folder names lie before start and do not count.
std::string numbered(const std::string& path, unsigned k) {
  if (k == 0) return path;
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // As std::filesystem reads it: a leading dot or none makes no extension.
  if (dot == std::string::npos || dot <= start) dot = path.size();
  return path.substr(0, dot) + "_" + std::to_string(k) + path.substr(dot);
}

// pathconf returns -1 for an error, such as a missing folder, as well as for no limit; 255 is used
// in both cases.
size_t longest_name(const std::string& folder) {
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : 255;
}

// lstat looks at the link itself, so a dangling link still counts as holding the name. An empty
// result means that lstat failed, which covers more than a free name.
std::string occupant(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    return ::stat(path.c_str(), &target) == 0 ? "a symbolic link" : "a symbolic link to nothing";
  }
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device node";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a file";
}

std::optional<std::string> write_new(const std::string& path, const void* data, size_t size, bool numbered_ok,
                                     std::string& why, int* error) {
  // Stays 0 when a name is refused here or all names are taken; only a failed attempt at the file
  // sets it.
  if (error) *error = 0;
  const std::string folder = folder_of(path);
  const size_t name_max = longest_name(folder);
  if (base_of(path).empty()) {
    why = "the name " + path + " names no file";
    return std::nullopt;
  }
  if (base_of(path).size() > name_max) {
    why = "the name " + base_of(path) + " is longer than the folder takes (" + std::to_string(name_max) + " bytes)";
    return std::nullopt;
  }
  // Written beside and named only when whole, never in another file's place: a taken name moves on.
  const unsigned last = numbered_ok ? max_numbered : 0;
  const std::string_view bytes(static_cast<const char*>(data), size);
  for (unsigned k = 0; k <= last; ++k) {
    const std::string target = numbered(path, k);
    // The suffix can push a fitting name over the limit: with a limit of 255, a name of 254 bytes
    // becomes 256 with "_1".
    if (base_of(target).size() > name_max) {
      why = path + " exists, and the next free name " + base_of(target) + " is longer than the folder takes (" +
            std::to_string(name_max) + " bytes)";
      return std::nullopt;
    }
    fileout::output out;
    fileout::failure failed;
    fileout::options o;
    o.noun = "picture";
    if (out.open(target, fileout::mode::create_whole, failed, o) && out.write(bytes, failed) && out.finish(failed))
      return target;
    // Another number helps only against a taken name; other errors end the search.
    if (failed.error == EEXIST) continue;
    why = failed.words;
    if (error) *error = failed.error;
    return std::nullopt;
  }
  if (numbered_ok)
    why = path + " and the numbered names up to " + base_of(numbered(path, last)) + " are all taken";
  else
    why = path + " exists (" + occupant(path) + ")";
  return std::nullopt;
}

std::string creation_fault(const std::string& path) {
  const std::string folder = folder_of(path), base = base_of(path);
  if (base.empty() || base == "." || base == "..") return "it names no file";
  if (const std::string what = occupant(path); !what.empty())
    return what == "a file" ? "the file exists" : what + " has that name";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return creation_error(errno, folder);
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  // Adding an entry to a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return creation_error(errno, folder);
  if (const size_t name_max = longest_name(folder); base.size() > name_max)
    return "the name is longer than the folder takes (" + std::to_string(name_max) + " bytes)";
  return {};
}

}  // namespace zentrova::output_file
