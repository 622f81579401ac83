// Where this build finds its default producer. Compiled once per build with
// KCAP_DEFAULT_PRODUCER naming the producer file ("cxp_producer.cti" or
// "cl_producer.cti").
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gentl_cap.h"

#ifndef KCAP_DEFAULT_PRODUCER
#error "KCAP_DEFAULT_PRODUCER names the build's default producer file"
#endif

namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder this library was loaded from.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// The GenTL producer folders of GENICAM_GENTL64_PATH first, then this
// library's own folder, then the installed producer in /usr/lib (named also
// when it is not there, so that a failure names where it looked last).
std::vector<std::string> CGentlCap::default_producer_candidates() {
  const std::string name = KCAP_DEFAULT_PRODUCER;
  std::vector<std::string> found;
  auto add = [&](const std::string& path) {
    for (const std::string& f : found)
      if (f == path) return;
    found.push_back(path);
  };
  if (const char* list = std::getenv("GENICAM_GENTL64_PATH")) {
    std::string folders = list;
    size_t start = 0;
    while (start <= folders.size()) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      std::string folder = folders.substr(start, end - start);
      if (!folder.empty() && is_file(folder + "/" + name)) add(folder + "/" + name);
      start = end + 1;
    }
  }
  std::string own = own_folder();
  if (!own.empty() && is_file(own + "/" + name)) add(own + "/" + name);
  add("/usr/lib/" + name);
  return found;
}

std::string CGentlCap::default_producer_path() { return default_producer_candidates().front(); }
