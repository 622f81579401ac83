// libFuzzer target: the repair of small valid recordings (closed ones and ones whose writer stopped)
// under any journal. Input: one byte choosing the recording, then the journal bytes.
// Afterwards the recording is byte for byte what it was, or it reads: its boxes tile the file and every
// sample of every track lies inside its mdat box, and there are no fewer samples than a reader found
// before (one of the recordings is a closed one cut short inside its moov). A closed recording without
// a gap after its media must always come back unchanged, and every refusal must leave the file
// unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zt_mp4.h"

namespace {

using Bytes = std::string;

std::string g_dir;

Bytes Read(const std::string& path) {
  Bytes b;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, n);
    std::fclose(f);
  }
  return b;
}

void Put(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void RemoveFiles() {
  for (const char* name : {"/r.mp4", "/r.mp4.info", "/w.mp4", "/w.mp4.info"}) std::remove((g_dir + name).c_str());
  rmdir(g_dir.c_str());
}

struct Recording {
  Bytes file;
  bool must_stay;        // closed, media up to its moov: no journal can add to it
  uint64_t samples = 0;  // a repaired file holds at least as many (those a reader finds before)
};
std::vector<Recording> g_recordings;

// A recording made by the library itself: H.264 (synthetic NAL units), raw AAC, CEA-608 captions, time
// code and metadata, journal batches every 10 video frames. Either closed, or taken as it stands on
// disk right after its second batch, as a writer killed there would leave it.
Recording Make(int32_t flags, uint32_t safe_start, bool close) {
  const std::string path = g_dir + "/w.mp4";
  mp4_handle h = nullptr;
  if (mp4_create_file_ex(path.c_str(), flags, &h) != MP4_OK) std::abort();
  if (safe_start) {
    const mp4_safe_param sp{0, safe_start, safe_start, safe_start};
    mp4_set_safe_param(h, &sp);
  }
  mp4_repair_set_flush_interval(h, 10);
  mp4_set_metadata(h, "title", "fuzz");
  mp4_set_metadata(h, "com.example.key", "value");
  static const uint8_t sps[] = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9}, pps[] = {0x68, 0xEE, 0x3C, 0x80};
  mp4_video_track_info v{};
  v.time_scale = 1000;
  v.frame_duration = 40;
  v.codec = MP4_CODEC_H264;
  v.width = 64;
  v.height = 48;
  v.sps = sps;
  v.sps_size = sizeof sps;
  v.pps = pps;
  v.pps_size = sizeof pps;
  mp4_set_video_track(h, &v);
  mp4_audio_track_info a{};
  a.codec = MP4_AUDIO_AAC;
  a.time_scale = 48000;
  a.frame_duration = 1024;
  a.sample_rate = 48000;
  a.channels = 2;
  a.object_type = 2;
  mp4_set_audio_track(h, &a);
  const mp4_subtitle_track_info s{MP4_CAPTION_608, 1000};
  mp4_set_subtitle_track(h, &s);
  mp4_time_code_track_info t{};
  t.time_scale = 1000;
  t.frame_duration = 40;
  t.frames = 25;
  mp4_set_time_code_track(h, &t);
  Bytes snapshot, journal;
  for (int i = 0; i < 30; ++i) {
    Bytes frame = std::string("\0\0\0\1", 4) + static_cast<char>(i % 10 ? 0x41 : 0x65);
    frame.append(200 + 37 * (i % 7), static_cast<char>(0x80 | i));
    frame += std::string("\0\0\0\1", 4) + static_cast<char>(0x41) + std::string(50 + i, '\x33');
    mp4_write_video_frame(h, reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()),
                          i * 40);
    const Bytes audio(100 + 13 * (i % 5), static_cast<char>(i));
    mp4_write_audio_frame(h, reinterpret_cast<const uint8_t*>(audio.data()), static_cast<uint32_t>(audio.size()),
                          i * 1024);
    if (i % 3 == 0) {
      const uint8_t cc[] = {0x61, 0x02, 0x02, 0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80};
      mp4_write_subtitle_frame(h, cc, sizeof cc, i * 40);
    }
    if (i % 5 == 0) mp4_write_time_code(h, static_cast<uint32_t>(i));
    if (i == 19) {
      snapshot = Read(path);
      journal = Read(path + ".info");
    }
  }
  if (close) {
    if (mp4_close_file(h) != MP4_OK) std::abort();
    return {Read(path), !(flags & MP4_FLAG_SAFE)};
  }
  mp4_close_file(h);
  return {snapshot, false};
}

uint32_t Be32(const Bytes& b, uint64_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t Be64(const Bytes& b, uint64_t at) { return uint64_t{Be32(b, at)} << 32 | Be32(b, at + 4); }

struct Box {
  std::string type;
  uint64_t body, end;
};

// The boxes tiling [begin, end) exactly; false when they do not.
bool Tile(const Bytes& b, uint64_t begin, uint64_t end, std::vector<Box>& out) {
  out.clear();
  for (uint64_t at = begin; at < end;) {
    if (end - at < 8) return false;
    uint64_t size = Be32(b, at), header = 8;
    if (size == 1) {
      if (end - at < 16) return false;
      size = Be64(b, at + 8);
      header = 16;
    }
    if (size < header || size > end - at) return false;
    out.push_back({b.substr(at + 4, 4), at + header, at + size});
    at += size;
  }
  return true;
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& x : boxes)
    if (x.type == type) return &x;
  return nullptr;
}

// A child box path, e.g. {"mdia", "minf", "stbl"}; null when one is missing or does not tile.
bool Descend(const Bytes& b, Box box, std::initializer_list<const char*> path, Box& out) {
  std::vector<Box> kids;
  for (const char* type : path) {
    if (!Tile(b, box.body, box.end, kids)) return false;
    const Box* k = Find(kids, type);
    if (!k) return false;
    box = *k;
  }
  out = box;
  return true;
}

// True when the file's boxes tile it and every sample of every trak lies inside its mdat box; samples
// is their count.
bool Reads(const Bytes& b, uint64_t& samples) {
  samples = 0;
  std::vector<Box> top;
  if (!Tile(b, 0, b.size(), top) || top.empty() || top[0].type != "ftyp") return false;
  const Box* mdat = Find(top, "mdat");
  const Box* moov = Find(top, "moov");
  if (!mdat || !moov || moov < mdat) return false;
  std::vector<Box> traks;
  if (!Tile(b, moov->body, moov->end, traks)) return false;
  for (const Box& trak : traks) {
    if (trak.type != "trak") continue;
    Box stbl, stsz, stsc, stco;
    if (!Descend(b, trak, {"mdia", "minf", "stbl"}, stbl) || !Descend(b, stbl, {"stsz"}, stsz) ||
        !Descend(b, stbl, {"stsc"}, stsc))
      return false;
    const bool co64 = !Descend(b, stbl, {"stco"}, stco);
    if (co64 && !Descend(b, stbl, {"co64"}, stco)) return false;
    if (stsz.end - stsz.body < 12 || stsc.end - stsc.body < 8 || stco.end - stco.body < 8) return false;
    const uint32_t fixed = Be32(b, stsz.body + 4), count = Be32(b, stsz.body + 8);
    const uint32_t runs = Be32(b, stsc.body + 4), chunks = Be32(b, stco.body + 4);
    const uint64_t width = co64 ? 8 : 4;
    if ((!fixed && stsz.end - stsz.body < 12 + 4ull * count) || stsc.end - stsc.body < 8 + 12ull * runs ||
        stco.end - stco.body < 8 + width * chunks)
      return false;
    uint64_t sample = 0;
    for (uint32_t chunk = 1, run = 0, per = 0; chunk <= chunks; ++chunk) {
      while (run < runs && Be32(b, stsc.body + 8 + 12ull * run) <= chunk) per = Be32(b, stsc.body + 12 + 12ull * run++);
      uint64_t at = co64 ? Be64(b, stco.body + 8 + 8ull * (chunk - 1)) : Be32(b, stco.body + 8 + 4ull * (chunk - 1));
      for (uint32_t k = 0; k < per; ++k, ++sample) {
        if (sample >= count) return false;
        const uint64_t size = fixed ? fixed : Be32(b, stsz.body + 12 + 4 * sample);
        if (at < mdat->body || size > mdat->end - at) return false;
        at += size;
      }
    }
    if (sample != count) return false;
    samples += count;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZT_MP4_LOG_LEVEL", "off", 1);
  char dir[64];
  std::snprintf(dir, sizeof dir, "%s/mp4_journal_fuzz_XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(dir)) std::abort();
  g_dir = dir;
  std::atexit(RemoveFiles);
  g_recordings = {Make(0x10, 0, true), Make(0x13, 0, true), Make(0x18, 65536, true), Make(0x10, 0, false),
                  Make(0x1A, 8192, false)};
  // A closed recording that lost its last 20 bytes (inside its moov): a reader still finds every
  // sample, so no journal may give back fewer.
  Recording cut = g_recordings[0];
  if (!Reads(cut.file, cut.samples)) std::abort();
  cut.file.resize(cut.file.size() - 20);
  cut.must_stay = false;
  g_recordings.push_back(cut);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Recording& r = g_recordings[data[0] % g_recordings.size()];
  const std::string rec = g_dir + "/r.mp4";
  Put(rec, r.file.data(), r.file.size());
  Put(rec + ".info", data + 1, size - 1);
  const uint32_t rc = mp4_repair_file_ex(rec.c_str(), 0);
  const Bytes after = Read(rec);
  if (after == r.file) return 0;
  if (rc != MP4_OK) {
    std::fprintf(stderr, "repair answered %u but changed the recording\n", rc);
    std::abort();
  }
  if (r.must_stay) {
    std::fprintf(stderr, "a closed recording was rewritten\n");
    std::abort();
  }
  uint64_t samples = 0;
  if (!Reads(after, samples)) {
    std::fprintf(stderr, "the repaired recording does not read\n");
    std::abort();
  }
  if (samples < r.samples) {
    std::fprintf(stderr, "the repair gave back %llu samples of %llu\n", static_cast<unsigned long long>(samples),
                 static_cast<unsigned long long>(r.samples));
    std::abort();
  }
  return 0;
}
