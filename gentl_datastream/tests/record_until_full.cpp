// Test helper: records frames of changing content into a file the process may grow only to a
// given size (RLIMIT_FSIZE, SIGXFSZ ignored: a write past it fails as on a full disk), and prints
// what the recorder reports: "written <frames> code <close result>".
//
//   record_until_full <file> <size limit in bytes> <frames>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ffmpeg_output_stream.h"
#include "frame_fixture.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: record_until_full <file> <size limit in bytes> <frames>\n");
    return 2;
  }
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("record_until_full: setrlimit");
    return 2;
  }
  const int frames = std::atoi(argv[3]);
  test_frame f(0x01080001, 640, 480, 1);  // Mono8
  std::unique_ptr<zentrova::DsRecorderContext> ctx(
      zentrova::create_recorder(argv[1], {}, 25, f.buf.pixel_fmt, 640, 480, 320, 240));
  if (!ctx) {
    std::fprintf(stderr, "record_until_full: no recorder for %s\n", argv[1]);
    return 2;
  }
  // Noise, a new picture every frame: packets of a few KiB, so the limit falls inside one.
  uint32_t state = 12345;
  uint64_t next = 0, ts = 1'000'000'000;
  for (int i = 0; i < frames; ++i, ts += 40'000'000) {
    for (auto& byte : f.memory) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    f.buf.ts = ts;
    f.buf.seq = static_cast<uint64_t>(i);
    if (ctx->feed(&f.buf, next) < 0) break;
  }
  const int code = ctx->close();
  std::printf("written %llu code %d\n", static_cast<unsigned long long>(ctx->written()), code);
  return 0;
}
