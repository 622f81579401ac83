// mp4_repair: rebuilds an interrupted recording from its ".info" journal.
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "tool_support.h"
#include "zt_mp4.h"

namespace {

int Usage(std::FILE* to) {
  std::fprintf(to, "usage: mp4_repair [--delete-journal] <recording>\n");
  return 2;
}

int Run(const std::vector<std::string>& args) {
  mp4_quiet_log();
  std::string path;
  bool delete_journal = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--delete-journal") {
      delete_journal = true;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      std::printf("Rebuilds <recording> from <recording>.info after the recording program died.\n");
      return 0;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      std::fprintf(stderr, "mp4_repair: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (path.empty()) return Usage(stderr);
  const uint32_t rc = mp4_repair_file_ex(path.c_str(), delete_journal ? 1 : 0);
  if (rc != 0) {
    std::error_code ec;
    if (rc == MP4_E_NOENT && std::filesystem::exists(mp4_tool_path(path), ec) &&
        !std::filesystem::exists(mp4_tool_path(path + ".info"), ec)) {
      std::fprintf(stderr, "mp4_repair: no journal %s.info\n", path.c_str());
    } else {
      std::fprintf(stderr, "mp4_repair: %s: %s (code %u)\n", path.c_str(), mp4_error_text(rc), rc);
    }
    return 1;
  }
  std::printf("repaired %s (%lld ms)\n", path.c_str(), static_cast<long long>(mp4_get_file_duration_ex(path.c_str())));
  return 0;
}

}  // namespace

MP4_TOOL_MAIN("mp4_repair", Run)
