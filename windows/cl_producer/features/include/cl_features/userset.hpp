// User-set files: the values of a module's writable features in a small text
// format of the producer's own ("{", a "saver" header entry, one
// "\"name\":value ,\n" line per feature, "}"). The parser is separate from the
// file reading so it can be driven from memory (tests, fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/genapi_features.hpp"

namespace clwin {

enum : std::int32_t {
  kEntryInteger = 2,
  kEntryFloat = 5,
  kEntryText = 6
};

#pragma pack(push, 4)
// One parsed entry, as handed to the caller of the load (520 bytes).
struct userset_entry {
  char name[256];
  std::int32_t type;
  union {
    std::int64_t i;
    double f;
    char text[256];
  } value;
  gc_error result;  // of the last get or set on this feature
};
#pragma pack(pop)
static_assert(sizeof(userset_entry) == 520 && offsetof(userset_entry, type) == 256 &&
              offsetof(userset_entry, value) == 260 && offsetof(userset_entry, result) == 516);

constexpr std::size_t kUsersetEntries = 1024;
constexpr std::size_t kUsersetReadSize = 2048;

// Parses one entry from `text` (`left` bytes): the bytes used, 0 when the text
// ends before the entry is complete, -1 on a syntax error.
std::ptrdiff_t userset_parse_entry(const char* text, std::size_t left, userset_entry* entry);

// The chunked reading of a whole file: `read` fills up to n bytes and answers
// how many it gave (fewer at the end). The header entry must be a known saver
// (else ZT_ERR_NOT_CARD_FILE); every following entry is handed to `on_entry` (index, entry)
// until `max_entries` were parsed. A syntax error, or a window of 2048 bytes
// holding no complete entry, gives ZT_ERR_NOT_CARD_FILE. Answers 0 and the entry count.
struct userset_source {
  virtual ~userset_source() = default;
  virtual std::size_t read(char* buffer, std::size_t n) = 0;
};
struct userset_sink {
  virtual ~userset_sink() = default;
  virtual void on_entry(std::size_t index, userset_entry& entry) = 0;
};
gc_error userset_parse_stream(userset_source& source, userset_entry* entries, std::size_t max_entries,
                              userset_sink* sink, std::size_t* count);

// What a user-set save or load asks of one module: the zt_* functions on its handle.
struct feature_record {  // zt_get_features
  const char* name;
  std::int32_t interface_type;
  std::int32_t access_mode;
};
static_assert(sizeof(feature_record) == 16);
#pragma pack(push, 1)
struct node_record {  // zt_get_nodes
  const char* name;
  std::int32_t interface_type;
  std::uint8_t reserved;  // always 0
};
#pragma pack(pop)
static_assert(sizeof(node_record) == 13);

class userset_module {
 public:
  virtual ~userset_module() = default;
  virtual gc_error get_xml_info() = 0;
  // Why the call fails, in words, for the caller's GCGetLastError.
  virtual void failure_words(gc_error code, const std::string& words) {
    (void)code;
    (void)words;
  }
  // A null array asks for the count.
  virtual gc_error get_features(feature_record* array, std::uint32_t* count) = 0;
  virtual gc_error get_nodes(const char* category, node_record* array, std::uint32_t* count) = 0;
  virtual gc_error get_access(const char* name, std::int32_t* mode) = 0;
  virtual gc_error get_integer(const char* name, std::int64_t* value) = 0;
  virtual gc_error set_integer(const char* name, std::int64_t value) = 0;
  virtual gc_error get_float(const char* name, double* value) = 0;
  virtual gc_error set_float(const char* name, double value) = 0;
  // `size` in: the buffer's bytes; out: the text's bytes with its zero.
  virtual gc_error get_string(const char* name, char* text, std::size_t* size) = 0;
  virtual gc_error set_string(const char* name, const char* text) = 0;
  virtual gc_error call_command(const char* name) = 0;
};

// Applies one entry to the module: 1 applied, 0 not applied, -1 failed (the
// code in the entry's result field).
int userset_apply(userset_module& module, userset_entry& entry);

// Writes the module's read-write features to the file at `path`.
gc_error userset_save(userset_module& module, const wchar_t* path);

// The entry buffers of the loads, by module handle. Buffers live from a
// module's first load until its close (release) or library close (clear);
// the pointers handed out stay valid until then.
class userset_buffers {
 public:
  userset_buffers() = default;
  ~userset_buffers();
  userset_buffers(const userset_buffers&) = delete;
  userset_buffers& operator=(const userset_buffers&) = delete;
  // The module's buffer; `present` tells an entry holding no buffer apart.
  userset_entry* find(const void* module, bool* present) const;
  // Keeps the buffer under the module; an existing entry stays (and the
  // buffer handed in is freed unless it is that entry's).
  void insert(const void* module, std::unique_ptr<userset_entry[]> buffer);
  void erase(const void* module);
  // Frees the module's buffer and its entry; false when it had none.
  bool release(const void* module);
  // Frees every buffer (library close).
  void clear();
  std::size_t size() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::map<const void*, std::unique_ptr<userset_entry[]>> buffers_;
};

// Reads the user-set file at `path` into the module's entry buffer and applies
// it. `entries`/`count`, when both are given, receive the buffer and the
// number of entries. `buffers` null: GC_ERR_NOT_INITIALIZED.
gc_error userset_load(userset_module& module, const void* handle, userset_buffers* buffers, const wchar_t* path,
                      userset_entry** entries, std::uint32_t* count);

}  // namespace clwin
