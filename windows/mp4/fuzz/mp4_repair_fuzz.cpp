// libFuzzer target: the repair over an arbitrary journal and recording.
// Input: 2-byte big-endian journal length, the journal bytes, then the recording bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Mp4Repair.h"
#include "utf.h"

namespace {

char g_dir[64];

void RemoveFiles() {
  std::remove((std::string(g_dir) + "/r.mp4").c_str());
  std::remove((std::string(g_dir) + "/r.mp4.info").c_str());
  rmdir(g_dir);
}

// Memory-backed when the machine has it: the repair works on real files.
std::string Dir() {
  if (!g_dir[0]) {
    std::snprintf(g_dir, sizeof g_dir, "%s/mp4_repair_fuzz_XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(g_dir))
      std::snprintf(g_dir, sizeof g_dir, "/tmp");
    else
      std::atexit(RemoveFiles);
  }
  return g_dir;
}

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZT_MP4_LOG_LEVEL", "off", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t journal = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
  const std::string rec = Dir() + "/r.mp4";
  Put(rec, data + 2 + journal, size - 2 - journal);
  Put(rec + ".info", data + 2, journal);
  std::u16string path;
  zt_mp4::Utf8ToUtf16(rec, path);
  zt_mp4::CMp4Repair repair;
  repair.Repair(path, (data[0] & 1) != 0);
  return 0;
}
