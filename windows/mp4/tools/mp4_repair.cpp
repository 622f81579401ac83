// mp4_repair: rebuilds an interrupted recording from its ".info" journal.
#include <cstdio>
#include <cstring>

#include "tool_support.h"
#include "zt_mp4.h"

int main(int argc, char** argv) {
  mp4_quiet_log();
  const char* path = nullptr;
  bool delete_journal = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delete-journal") == 0) {
      delete_journal = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: mp4_repair [--delete-journal] <recording>\n"
                  "Rebuilds <recording> from <recording>.info after the recording program died.\n");
      return 0;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "mp4_repair: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: mp4_repair [--delete-journal] <recording>\n");
    return 2;
  }
  const uint32_t rc = mp4_repair_file_ex(path, delete_journal ? 1 : 0);
  if (rc != 0) {
    std::fprintf(stderr, "mp4_repair: %s: %s (code %u)\n", path, mp4_error_text(rc), rc);
    return 1;
  }
  std::printf("repaired %s (%lld ms)\n", path, static_cast<long long>(mp4_get_file_duration_ex(path)));
  return 0;
}
