// libFuzzer target: user-set texts through the chunked reader and the entry parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cl_features/userset.hpp"

namespace {

// Serves the fuzz input in pieces of at most n bytes: 10 bytes read 4 at a time give 4, 4, 2, then
// 0.
struct memory_source : clwin::userset_source {
  memory_source(const std::uint8_t* d, std::size_t n) : data(d), left(n) {}
  std::size_t read(char* buffer, std::size_t n) override {
    const std::size_t give = std::min(n, left);
    std::memcpy(buffer, data, give);
    data += give;
    left -= give;
    return give;
  }
  const std::uint8_t* data;
  std::size_t left;
};

struct checking_sink : clwin::userset_sink {
  void on_entry(std::size_t, clwin::userset_entry& entry) override {
    // strnlen returns the full field size only when it finds no NUL, so an unterminated name
    // traps.
    if (strnlen(entry.name, sizeof entry.name) == sizeof entry.name) __builtin_trap();
    if (entry.type == clwin::kEntryText &&
        strnlen(entry.value.text, sizeof entry.value.text) == sizeof entry.value.text)
      __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Allocated on the first run and reused, so entries from earlier inputs can still be in it.
  static auto entries = std::make_unique<clwin::userset_entry[]>(clwin::kUsersetEntries);
  memory_source source(data, size);
  checking_sink sink;
  std::size_t count = 0;
  clwin::userset_parse_stream(source, entries.get(), clwin::kUsersetEntries, &sink, &count);
  if (count > clwin::kUsersetEntries) __builtin_trap();
  clwin::userset_entry one{};
  const std::ptrdiff_t used = clwin::userset_parse_entry(reinterpret_cast<const char*>(data), size, &one);
  // The size is cast to signed so that a negative result passes; compared as unsigned, -1 would
  // become huge and trap.
  if (used > static_cast<std::ptrdiff_t>(size)) __builtin_trap();
  return 0;
}
