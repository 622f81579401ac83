// Shared helpers of the zt_mp4 tests: temporary folders, clips made by ffmpeg (cached in the build
// tree), frames cut by ffprobe's packet positions, ffprobe queries and a small box walker.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <card_lock/card_lock.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace mp4test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

inline bool HaveFfmpeg() {
#ifdef _WIN32
  return false;  // host programs: the win lane makes and probes its files natively (mp4.wine.*)
#endif
  static const bool have =
      Shell("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1 && echo y") == "y\n";
  return have;
}

#define REQUIRE_FFMPEG()         \
  if (::mp4test::HaveFfmpeg()) { \
  } else                         \
    GTEST_SKIP() << "ffmpeg/ffprobe not installed (scripts/install-deps.sh) or not reachable (wine)"

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp in the Windows C run time: a fresh name per process and folder.
    static int serial = 0;
    do {
      path_ = fs::temp_directory_path() / ("zt_mp4_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    } while (!fs::create_directory(path_));
#else
    std::string t = (fs::temp_directory_path() / "zt_mp4_XXXXXX").string();
    path_ = mkdtemp(t.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
inline void WriteFile(const std::string& path, const Bytes& b) { WriteFile(path, b.data(), b.size()); }

inline uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t BE64(const uint8_t* p) { return uint64_t{BE32(p)} << 32 | BE32(p + 4); }

// Clips made once per build tree by ffmpeg; concurrent test processes race safely through rename.
inline std::string Fixture(const std::string& name) {
  static const std::map<std::string, std::string> recipes = {
      {"h264",
       "-f lavfi -i testsrc2=size=640x360:rate=25 -t 2 -c:v libx264 -crf 12 -pix_fmt yuv420p -bf 0 "
       "-x264-params aud=1 -f h264"},
      {"h265",
       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx265 -pix_fmt yuv420p "
       "-x265-params bframes=0:aud=1:log-level=error -f hevc"},
      // Frames stored out of presentation order: two B-frames (x264 makes the middle one a reference).
      {"h264bf", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -bf 2 -f h264"},
      {"h265bf",
       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx265 -pix_fmt yuv420p "
       "-x265-params bframes=3:log-level=error -f hevc"},
      {"aac", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -f adts"},
      {"aac44", "-f lavfi -i sine=frequency=300:sample_rate=44100 -t 1 -ac 1 -c:a aac -f adts"},
  };
  const fs::path dir = fs::path(ZT_MP4_FIXTURE_DIR);
  fs::create_directories(dir);
  const fs::path out = dir / name;
  if (fs::exists(out)) return out.string();
  const fs::path tmp = dir / (name + ".tmp" + std::to_string(getpid()));
  std::string cmd;
  if (name.rfind("prores", 0) == 0) {
    cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -c:v prores_ks -profile:v " +
          name.substr(6) + " -f mov " + tmp.string();
  } else {
    cmd = "ffmpeg -v error -y " + recipes.at(name) + " " + tmp.string();
  }
  int st = 0;
  Shell(cmd + " 2>&1", &st);
  if (st != 0) return {};
  fs::rename(tmp, out);
  return out.string();
}

// The elementary stream cut into frames at ffprobe's packet positions.
inline std::vector<Bytes> Frames(const std::string& path) {
  const Bytes all = ReadFile(path);
  std::vector<Bytes> frames;
  const std::string out = Shell("ffprobe -v error -show_entries packet=pos,size -of default=nw=1 '" + path + "'");
  size_t pos = 0;
  long long p = -1, s = -1;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (line.rfind("pos=", 0) == 0) p = std::atoll(line.c_str() + 4);
    if (line.rfind("size=", 0) == 0) s = std::atoll(line.c_str() + 5);
    if (p >= 0 && s >= 0) {
      if (static_cast<size_t>(p + s) <= all.size()) frames.emplace_back(all.begin() + p, all.begin() + p + s);
      p = s = -1;
    }
  }
  return frames;
}

// ffprobe key=value answers (first occurrence of each key per stream index).
struct StreamInfo {
  std::map<std::string, std::string> v;
  std::string operator[](const std::string& k) const {
    auto it = v.find(k);
    return it == v.end() ? std::string() : it->second;
  }
};

inline std::vector<StreamInfo> Probe(const std::string& path, const std::string& entries) {
  const std::string out = Shell("ffprobe -v error -show_entries " + entries + " -of default=nw=1 '" + path + "'");
  std::vector<StreamInfo> streams;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq);
    if (streams.empty() || (k == "index" || streams.back().v.count(k))) streams.emplace_back();
    streams.back().v[k] = line.substr(eq + 1);
  }
  return streams;
}

// Decodes the file; empty when it decodes without a word on standard error.
inline std::string DecodeErrors(const std::string& path) {
  return Shell("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2>&1");
}

// Presentation times of the decoded video frames, in the order a decoder hands them out.
inline std::vector<long long> FramePts(const std::string& path) {
  const std::string out = Shell(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp -of csv=p=0 '" + path + "'");
  std::vector<long long> pts;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (!line.empty()) pts.push_back(std::atoll(line.c_str()));
  }
  return pts;
}

// Per-frame hashes of the decoded video.
inline std::vector<std::string> VideoMd5(const std::string& path) {
  const std::string out = Shell("ffmpeg -v error -nostdin -i '" + path + "' -map 0:v:0 -f framemd5 - 2>/dev/null");
  std::vector<std::string> hashes;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nl = out.find('\n', pos);
    const std::string line = out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

struct Box {
  std::string type;
  uint64_t offset;
  uint64_t size;
  uint64_t header;
};

// Top-level boxes of a file (or of a byte range inside a buffer).
inline std::vector<Box> Boxes(const Bytes& b, uint64_t begin = 0, uint64_t end = UINT64_MAX) {
  std::vector<Box> boxes;
  end = std::min<uint64_t>(end, b.size());
  uint64_t p = begin;
  while (p + 8 <= end) {
    uint64_t size = BE32(&b[p]);
    uint64_t header = 8;
    if (size == 1 && p + 16 <= end) {
      size = BE64(&b[p + 8]);
      header = 16;
    }
    if (size < header) break;
    boxes.push_back({std::string(reinterpret_cast<const char*>(&b[p + 4]), 4), p, size, header});
    p += size;
  }
  return boxes;
}

// Offset of the first occurrence of a four-character code, or npos.
inline size_t FindType(const Bytes& b, const char* type, size_t from = 0) {
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (std::memcmp(&b[i], type, 4) == 0) return i;
  return std::string::npos;
}

struct JournalPacket {
  int type;
  size_t end;     // offset after the packet in the journal
  uint32_t size;  // sample bytes (sample packets)
};

struct Journal {
  uint8_t flags = 0;
  uint32_t mdat = 0;
  std::vector<JournalPacket> packets;
};

// Reads a journal as its format says, independently of the library (the packet types the tests write).
inline Journal ParseJournal(const Bytes& j) {
  Journal out;
  if (j.size() < 5) return out;
  out.flags = j[0];
  out.mdat = BE32(&j[1]);
  size_t at = 5;
  auto skip_field = [&](size_t& p) { return p + 4 <= j.size() ? (p += 4 + BE32(&j[p]), true) : false; };
  while (at < j.size()) {
    const int type = j[at];
    size_t p = at + 1;
    uint32_t size = 0;
    bool ok = true;
    switch (type) {
      case 1:
        p += 1;
        ok = skip_field(p) && skip_field(p) && skip_field(p);
        break;
      case 2:
        p += 4 + 8;
        if (p < j.size()) {
          const int codec = j[p];
          p += 1 + 4;
          if (codec == 2) p += 1;
          for (int i = 0; i < (codec == 0 ? 2 : codec == 1 ? 3 : 0) && ok; ++i) ok = skip_field(p);
        }
        break;
      case 3: p += 4 + 8 + 1 + 2 + 2 + 1; break;
      case 4:
        p += 8 + 8 + 1 + 4;
        if (p <= j.size()) size = BE32(&j[p - 4]);
        break;
      case 5:
        p += 8 + 4;
        if (p <= j.size()) size = BE32(&j[p - 4]);
        break;
      default: ADD_FAILURE() << "packet type " << type; return out;
    }
    if (!ok || p > j.size()) break;
    out.packets.push_back({type, p, size});
    at = p;
  }
  return out;
}

// The environment words that preload a shim into a program started by Shell. Under the address
// sanitizer its runtime would otherwise refuse to start behind a library loaded before it.
inline std::string Preload(const std::string& shim) {
  std::string words = "LD_PRELOAD='" + shim + "' ";
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  words += "ASAN_OPTIONS='" + std::string(options ? options : "") + ":verify_asan_link_order=0' ";
#endif
  return words;
}

// True while some program holds the writers' lock on the file: the lock every program that writes a
// file takes (the MP4 tools and library, a recorder; Windows builds under wine included).
inline bool WriterLockHeld(const std::string& path) {
  return cardlock::held_alone_elsewhere(cardlock::file_target(path), 0);
}

inline std::string Str(const Bytes& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

}  // namespace mp4test
