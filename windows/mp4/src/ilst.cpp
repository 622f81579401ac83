/*
 * Serializes text and typed metadata into nested boxes, in two layouts that share the same
 * helpers. The first keeps a fixed table of optional values and tags each written item with its
 * four-character code. The second collects keys and items as they are added, and ties an item to
 * its key by a number. Container sizes are filled in by EndBox once the content is written, while
 * the leaf boxes compute theirs up front.
 */
#include "ilst.h"

#include <cstring>

#include "atom.h"
#include "log.h"

namespace zt_mp4 {

namespace {
struct ItunesItem {
  const char* name;
  const char* code;
};
constexpr ItunesItem kItunesItems[CMp4UdtaAtom::kItems] = {
    {"title", "\xA9nam"},
    {"artist",
     "\xA9"
     "ART"},
    {"album_artist", "aART"},
    {"composer", "\xA9wrt"},
    {"album",
     "\xA9"
     "alb"},
    {"date",
     "\xA9"
     "day"},
    {"encoding_tool", "\xA9too"},
    {"comment",
     "\xA9"
     "cmt"},
    {"genre", "\xA9gen"},
    {"copyright",
     "\xA9"
     "cpy"},
    {"grouping", "\xA9grp"},
    {"lyrics", "\xA9lyr"},
    {"description", "desc"},
    {"synopsis", "ldes"},
    {"show", "tvsh"},
    {"episode_id", "tven"},
    {"network", "tvnn"},
};

// The size is a constant, not patched later: eight 4-byte fields and the closing zero byte make
// 33. A field added or removed here must change it too.
void WriteHdlr(IBaseIO& io, const char* handler) {
  io.W32(33);
  io.WType("hdlr");
  io.W32(0);
  io.W32(0);
  io.WType(handler);
  io.WType("appl");
  io.W32(0);
  io.W32(0);
  io.W8(0);
}

// Writes an item box around one data box. The inner size adds 16 bytes of header to the value and
// the outer one 8 more, so a 5-byte value gives 21 and 29. A null code4 puts key_index where the
// type would stand.
void WriteDataItem(IBaseIO& io, const char* code4, uint32_t key_index, uint32_t type, const uint8_t* v, size_t n) {
  io.W32(static_cast<uint32_t>(n + 24));
  if (code4) {
    io.WType(code4);
  } else {
    io.W32(key_index);
  }
  io.W32(static_cast<uint32_t>(n + 16));
  io.WType("data");
  io.W32(type);
  io.W32(0);
  io.Put(v, n);
}
}  // namespace

bool CMp4UdtaAtom::Set(const std::string& key, const std::string& value) {
  for (size_t i = 0; i < kItems; ++i) {
    if (key == kItunesItems[i].name || key == kItunesItems[i].code) {
      values_[i] = value;
      return true;
    }
  }
  return false;
}

void CMp4UdtaAtom::Write(IBaseIO& io) const {
  const int64_t udta = BeginBox(io, "udta");
  const int64_t meta = BeginBox(io, "meta");
  io.W32(0);
  WriteHdlr(io, "mdir");
  const int64_t ilst = BeginBox(io, "ilst");
  for (size_t i = 0; i < kItems; ++i) {
    // Unset items leave no box, while one set to an empty string still gets its 24 bytes of
    // headers.
    if (!values_[i]) continue;
    const std::string& v = *values_[i];
    WriteDataItem(io, kItunesItems[i].code, 0, 1, reinterpret_cast<const uint8_t*>(v.data()), v.size());
  }
  EndBox(io, ilst);
  EndBox(io, meta);
  EndBox(io, udta);
}

void CMp4MetaAtom::Add(const std::string& key, const std::string& key_space, uint32_t data_type, const uint8_t* value,
                       size_t length) {
  keys_.emplace_back(key_space.empty() ? "mdta" : key_space, key);
  // The index is taken after the key was appended, so it counts from 1. A repeated key gets its
  // own entry and number.
  Item item{static_cast<uint32_t>(keys_.size()), data_type, {}};
  if (data_type != 0 && data_type != 1 && data_type != 21) MP4_LOG_ERROR("unknown meta data type:{}", data_type);
  item.value.assign(value, value + length);
  items_.push_back(std::move(item));
}

void CMp4MetaAtom::Write(IBaseIO& io) const {
  const int64_t meta = BeginBox(io, "meta");
  WriteHdlr(io, "mdta");
  const int64_t keys = BeginBox(io, "keys");
  io.W32(0);
  io.W32(static_cast<uint32_t>(keys_.size()));
  for (const auto& [space, key] : keys_) {
    io.W32(static_cast<uint32_t>(key.size() + 8));
    // The key space always fills four bytes: shorter ones are padded with blanks, longer ones cut.
    char s[4] = {' ', ' ', ' ', ' '};
    std::memcpy(s, space.data(), std::min<size_t>(4, space.size()));
    io.Put(s, 4);
    io.Put(key.data(), key.size());
  }
  EndBox(io, keys);
  const int64_t ilst = BeginBox(io, "ilst");
  for (const Item& item : items_) {
    if (item.data_type == 1 || item.data_type == 0) {
      WriteDataItem(io, nullptr, item.key_index, 1, item.value.data(), item.value.size());
    } else if (item.data_type == 21) {
      uint32_t native = 0;
      // Takes the value as an integer in the machine's byte order; bytes missing from a short
      // value stay zero.
      std::memcpy(&native, item.value.data(), std::min<size_t>(4, item.value.size()));
      io.W32(28);
      io.W32(item.key_index);
      io.W32(20);
      io.WType("data");
      io.W32(21);
      io.W32(0);
      io.W32(native);
    }
  }
  EndBox(io, ilst);
  EndBox(io, meta);
}

}  // namespace zt_mp4
