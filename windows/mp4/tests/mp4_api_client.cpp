// An application of the library's exported interface, run by the tests as a process of its own so
// that a preloaded shim (no file locks; a watch on syncs) reaches it from its start.
//   mp4_api_client record <path> <frames> [die]   records ProRes frames with the journal (flush interval
//                                                 10); "die": copies the journal to <path>.last and ends
//                                                 without closing, as a writer that was killed
//   mp4_api_client repair <path>                  repairs <path> from its journal
// Prints "<step> <code>" for each call; exits 0 when every call answered 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zt_mp4.h"

namespace {

int Report(const char* step, uint32_t rc) {
  std::printf("%s %u\n", step, rc);
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}

void Copy(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  char buf[65536];
  for (size_t n; in && out && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, out);
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "repair") == 0) return Report("repair", mp4_repair_file_ex(argv[2], 0));
  if (argc < 4 || std::strcmp(argv[1], "record") != 0) {
    std::fprintf(stderr, "usage: mp4_api_client record <path> <frames> [die] | repair <path>\n");
    return 2;
  }
  const std::string path = argv[2];
  const int frames = std::atoi(argv[3]);
  const bool die = argc > 4 && std::strcmp(argv[4], "die") == 0;
  mp4_handle h = nullptr;
  if (Report("create", mp4_create_file_ex(path.c_str(), MP4_FLAG_JOURNAL, &h))) return 1;
  if (Report("interval", mp4_repair_set_flush_interval(h, 10))) return 1;
  mp4_video_track_info v{};
  v.codec = MP4_CODEC_PRORES;
  v.width = 64;
  v.height = 48;
  const int kind = 2;
  std::memcpy(&v.sps, &kind, sizeof kind);
  if (Report("track", mp4_set_video_track(h, &v))) return 1;
  for (int i = 0; i < frames; ++i) {
    const std::vector<uint8_t> frame(1000 + 7 * static_cast<size_t>(i), static_cast<uint8_t>(i));
    const uint32_t rc = mp4_write_video_frame(h, frame.data(), static_cast<uint32_t>(frame.size()), i * 40);
    if (rc) return Report("frame", rc);
  }
  if (die) {
    Copy(path + ".info", path + ".last");
    std::printf("died\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  return Report("close", mp4_close_file(h));
}
