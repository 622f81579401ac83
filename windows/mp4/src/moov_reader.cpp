#include "moov_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zt_mp4 {

namespace {

struct Span {
  const uint8_t* p = nullptr;
  size_t n = 0;
};

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// The header of the box at `at` of a body: its size (size 0: to the body's end) and header length;
// false when the bytes there cannot hold a header or the size is smaller than it.
bool BoxHeader(Span body, size_t at, uint64_t& size, size_t& header) {
  if (body.n - at < 8) return false;
  size = Be32(body.p + at);
  header = 8;
  if (size == 1) {
    if (body.n - at < 16) return false;
    size = Be64(body.p + at + 8);
    header = 16;
  } else if (size == 0) {
    size = body.n - at;
  }
  return size >= header;
}

// Calls f(type, body) for every box of a box body; false when a box runs past the body or is
// smaller than its header, or when f answers false.
template <typename F>
bool ForEachBox(Span body, F&& f) {
  size_t at = 0;
  while (at < body.n) {
    uint64_t size = 0;
    size_t header = 0;
    if (!BoxHeader(body, at, size, header) || size > body.n - at) return false;
    const std::string_view type(reinterpret_cast<const char*>(body.p + at + 4), 4);
    if (!f(type, Span{body.p + at + header, static_cast<size_t>(size) - header})) return false;
    at += static_cast<size_t>(size);
  }
  return true;
}

// The body of the first child of the given type.
bool Child(Span body, std::string_view type, Span& out) {
  bool found = false;
  const bool ok = ForEachBox(body, [&](std::string_view t, Span b) {
    if (!found && t == type) {
      out = b;
      found = true;
    }
    return true;
  });
  return ok && found;
}

bool ReadTrak(Span trak, uint64_t file_length, uint64_t& bytes, TrackPlaces& out) {
  Span tkhd, mdia, hdlr, minf, stbl, stsz, stsc, stco;
  if (!Child(trak, "tkhd", tkhd) || !Child(trak, "mdia", mdia) || !Child(mdia, "hdlr", hdlr) || hdlr.n < 12 ||
      !Child(mdia, "minf", minf) || !Child(minf, "stbl", stbl) || !Child(stbl, "stsz", stsz) ||
      !Child(stbl, "stsc", stsc))
    return false;
  bool co64 = false;
  if (!Child(stbl, "stco", stco)) {
    if (!Child(stbl, "co64", stco)) return false;
    co64 = true;
  }
  const size_t id_at = tkhd.n > 0 && tkhd.p[0] == 1 ? 20 : 12;
  if (tkhd.n < id_at + 4) return false;
  out.id = Be32(tkhd.p + id_at);
  out.handler.assign(reinterpret_cast<const char*>(hdlr.p + 8), 4);

  if (stsz.n < 12 || stsc.n < 8 || stco.n < 8) return false;
  const uint32_t fixed_size = Be32(stsz.p + 4);
  const uint64_t count = Be32(stsz.p + 8);
  if (fixed_size == 0 && stsz.n < 12 + 4 * count) return false;
  const uint64_t runs = Be32(stsc.p + 4);
  if (stsc.n < 8 + 12 * runs) return false;
  const uint64_t chunks = Be32(stco.p + 4);
  const size_t width = co64 ? 8 : 4;
  if (stco.n < 8 + width * chunks) return false;

  out.samples.clear();
  uint64_t run = 0;
  uint32_t per_chunk = 0;
  for (uint64_t chunk = 1; chunk <= chunks; ++chunk) {
    // The run in force is the last one whose first chunk is at or before this chunk.
    while (run < runs) {
      const uint8_t* e = stsc.p + 8 + 12 * run;
      const uint32_t first = Be32(e);
      if (first == 0 || (run == 0 && first != 1)) return false;
      if (first > chunk) break;
      per_chunk = Be32(e + 4);
      ++run;
    }
    const uint8_t* at = stco.p + 8 + width * (chunk - 1);
    uint64_t offset = co64 ? Be64(at) : Be32(at);
    for (uint32_t k = 0; k < per_chunk; ++k) {
      const uint64_t i = out.samples.size();
      if (i >= count) return false;
      const uint32_t size = fixed_size ? fixed_size : Be32(stsz.p + 12 + 4 * i);
      bytes += size;
      if (offset > file_length || size > file_length - offset || bytes > file_length) return false;
      out.samples.push_back({offset, size});
      offset += size;
    }
  }
  return out.samples.size() == count;
}

// Like Child, for a body whose end may be cut: a box running past the end is given with the bytes
// that are there.
bool CutChild(Span body, std::string_view type, Span& out) {
  uint64_t size = 0;
  size_t header = 0;
  for (size_t at = 0; at < body.n && BoxHeader(body, at, size, header);) {
    const std::string_view t(reinterpret_cast<const char*>(body.p + at + 4), 4);
    const size_t there = static_cast<size_t>(std::min<uint64_t>(size, body.n - at));
    if (t == type) {
      out = Span{body.p + at + header, there - header};
      return true;
    }
    if (size > body.n - at) return false;
    at += static_cast<size_t>(size);
  }
  return false;
}

// ID, handler and announced sample count of a trak that does not read whole; false without them.
bool AnnouncedTrak(Span trak, TrackPlaces& out) {
  Span tkhd, mdia, hdlr, minf, stbl, stsz;
  if (!CutChild(trak, "tkhd", tkhd) || !CutChild(trak, "mdia", mdia) || !CutChild(mdia, "hdlr", hdlr) || hdlr.n < 12 ||
      !CutChild(mdia, "minf", minf) || !CutChild(minf, "stbl", stbl))
    return false;
  const size_t id_at = tkhd.n > 0 && tkhd.p[0] == 1 ? 20 : 12;
  if (tkhd.n < id_at + 4) return false;
  out.id = Be32(tkhd.p + id_at);
  out.handler.assign(reinterpret_cast<const char*>(hdlr.p + 8), 4);
  out.samples.clear();
  out.cut = true;
  out.announced = CutChild(stbl, "stsz", stsz) && stsz.n >= 12 ? Be32(stsz.p + 8) : 0;
  return true;
}

}  // namespace

void ReadCutMoovSamples(const uint8_t* box, size_t available, uint64_t file_length, std::vector<TrackPlaces>& out) {
  out.clear();
  Span moov;
  if (available < 8 || std::memcmp(box + 4, "moov", 4) != 0 || !CutChild(Span{box, available}, "moov", moov)) return;
  uint64_t bytes = 0, size = 0;
  size_t header = 0;
  for (size_t at = 0; at < moov.n && BoxHeader(moov, at, size, header);) {
    const bool whole = size <= moov.n - at;
    const Span body{moov.p + at + header, static_cast<size_t>(std::min<uint64_t>(size, moov.n - at)) - header};
    if (std::string_view(reinterpret_cast<const char*>(moov.p + at + 4), 4) == "trak") {
      TrackPlaces t;
      if ((whole && ReadTrak(body, file_length, bytes, t)) || AnnouncedTrak(body, t)) out.push_back(std::move(t));
    }
    if (!whole) return;
    at += static_cast<size_t>(size);
  }
}

bool ReadMoovSamples(const uint8_t* box, size_t size, uint64_t file_length, std::vector<TrackPlaces>& out) {
  out.clear();
  Span moov;
  if (size < 8 || std::memcmp(box + 4, "moov", 4) != 0 || !Child(Span{box, size}, "moov", moov)) return false;
  uint64_t bytes = 0;
  return ForEachBox(moov, [&](std::string_view type, Span body) {
    if (type != "trak") return true;
    out.emplace_back();
    return ReadTrak(body, file_length, bytes, out.back());
  });
}

}  // namespace zt_mp4
