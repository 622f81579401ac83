// mp4_repair: rebuilds an interrupted recording from its ".info" journal.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "tool_support.h"
#include "zt_mp4.h"

namespace {

// A file read box by box.
class Boxes {
 public:
  explicit Boxes(const std::string& path) {
    std::error_code ec;
    length_ = std::filesystem::file_size(mp4_tool_path(path), ec);
    if (!ec) f_ = mp4_tool_open(path, "rb");
  }
  ~Boxes() {
    if (f_) std::fclose(f_);
  }
  Boxes(const Boxes&) = delete;
  Boxes& operator=(const Boxes&) = delete;
  uint64_t length() const { return f_ ? length_ : 0; }
  // The size and type of the box at `at`; false when no whole header is there or the size is
  // smaller than the header.
  bool At(uint64_t at, uint64_t& size, char* type) {
    unsigned char h[16];
    const size_t got = f_ && mp4_tool_seek(f_, at) ? std::fread(h, 1, sizeof h, f_) : 0;
    if (got < 8) return false;
    size = uint64_t{h[0]} << 24 | uint64_t{h[1]} << 16 | uint64_t{h[2]} << 8 | h[3];
    uint64_t header = 8;
    if (size == 1 && got >= 16) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
      header = 16;
    }
    std::memcpy(type, h + 4, 4);
    return size >= header;
  }

 private:
  std::FILE* f_ = nullptr;
  uint64_t length_ = 0;
};

// True when the file's top-level boxes chain to its end and the last one is a moov box.
bool EndsInMoov(const std::string& path) {
  Boxes boxes(path);
  bool moov = false;
  uint64_t at = 0, size = 0;
  char type[4];
  while (at < boxes.length() && boxes.At(at, size, type)) {
    moov = std::memcmp(type, "moov", 4) == 0;
    at += size;
  }
  return moov && at == boxes.length() && at > 0;
}

// True for a fragmented recording (movie fragments: an mvex box in the moov, or moof boxes): every
// whole fragment plays as it is, and there is no journal to rebuild from.
bool Fragmented(const std::string& path) {
  Boxes boxes(path);
  uint64_t at = 0, size = 0;
  char type[4];
  while (at < boxes.length() && boxes.At(at, size, type)) {
    if (std::memcmp(type, "moof", 4) == 0) return true;
    if (std::memcmp(type, "moov", 4) == 0) {
      uint64_t child = 0;
      char child_type[4];
      for (uint64_t in = at + 8; in < std::min(at + size, boxes.length()) && boxes.At(in, child, child_type);
           in += child)
        if (std::memcmp(child_type, "mvex", 4) == 0) return true;
    }
    at += size;
  }
  return false;
}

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
  if (!mp4_tool_valid_utf8(path)) {
    std::fprintf(stderr, "mp4_repair: %s: the name is not valid UTF-8 (names are taken as UTF-8); nothing changed\n",
                 path.c_str());
    return 1;
  }
  for (const std::string& p : {path, path + ".info"}) {
    if (const char* what = mp4_tool_not_regular(p)) {
      std::fprintf(stderr, "mp4_repair: %s is %s, not a file that can be repaired; nothing changed\n", p.c_str(), what);
      return 1;
    }
  }
  std::error_code ec;
  if (!std::filesystem::exists(mp4_tool_path(path), ec)) {
    std::fprintf(stderr, "mp4_repair: %s: %s (code %u)\n", path.c_str(), mp4_error_text(MP4_E_NOENT), MP4_E_NOENT);
    return 1;
  }
  const bool journal = std::filesystem::exists(mp4_tool_path(path + ".info"), ec);
  if (!journal && Fragmented(path)) {
    std::fprintf(stderr,
                 "mp4_repair: %s: a fragmented recording: every whole fragment plays as it is; nothing to repair\n",
                 path.c_str());
    return 1;
  }
  if (!journal) {
    std::fprintf(stderr, "mp4_repair: no journal %s.info\n", path.c_str());
    return 1;
  }
  // Without the writers' lock a live recording cannot be told from an interrupted one: refused.
  if (const std::string problem = mp4_tool_lock_problem(path + ".info"); !problem.empty()) {
    std::fprintf(stderr,
                 "mp4_repair: %s: cannot lock its journal (%s), so whether it is still being written cannot be told; "
                 "nothing changed\n",
                 path.c_str(), problem.c_str());
    return 1;
  }
  // Half a repair helps no one: a stop asked for meanwhile waits until it is done and said.
  mp4_tool_hold_stop_signals();
  // The library's lines come after the tool's own line about the outcome.
  LibraryLog log;
  const uint32_t rc = log.Call([&] { return mp4_repair_file_ex(path.c_str(), delete_journal ? 1 : 0); });
  if (rc != 0) {
    // Where the tool's words say all there is, the library's lines would only say it again.
    bool worded = true;
    if (rc == MP4_E_NOENT && std::filesystem::exists(mp4_tool_path(path), ec) &&
        !std::filesystem::exists(mp4_tool_path(path + ".info"), ec)) {
      std::fprintf(stderr, "mp4_repair: no journal %s.info\n", path.c_str());
    } else if (rc == MP4_E_BUSY) {
      std::fprintf(stderr, "mp4_repair: %s: still being written by another program; nothing changed\n", path.c_str());
    } else if (rc == MP4_E_FAIL && EndsInMoov(path)) {
      std::fprintf(stderr, "mp4_repair: %s: nothing to repair: the file already ends in a moov box\n", path.c_str());
    } else if (rc == MP4_E_FAIL && std::filesystem::file_size(mp4_tool_path(path), ec) == 0 && !ec) {
      std::fprintf(stderr, "mp4_repair: %s: the recording is empty: nothing to repair; nothing changed\n",
                   path.c_str());
    } else if (rc == MP4_E_FAIL) {
      std::fprintf(stderr,
                   "mp4_repair: %s: cannot be repaired from its journal (the reason follows); nothing changed\n",
                   path.c_str());
      worded = false;
    } else {
      std::fprintf(stderr, "mp4_repair: %s: %s (code %u)\n", path.c_str(), mp4_error_text(rc), rc);
      worded = false;
    }
    if (worded) {
      log.Discard();
    } else {
      log.Flush();
    }
    return 1;
  }
  log.Flush();
  std::printf("repaired %s (%lld ms)\n", path.c_str(), static_cast<long long>(mp4_get_file_duration_ex(path.c_str())));
  return 0;
}

}  // namespace

MP4_TOOL_MAIN("mp4_repair", Run)
