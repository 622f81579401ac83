// A register map behind a port, recording every access (address, length, bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "genapi/genapi.h"

namespace genapi_test {

// Plays the device in memory: reads and writes from the node map are checked, carried out on a
// byte array and recorded in a log. Tests reach the same bytes through the put and get helpers,
// which leave no log entry and tell the node map nothing, so cached values stay until invalidated.
// Records compare by value, so a test can state the exact traffic it expects, with le32 or be32
// supplying the bytes.
struct Access {
  char op;  // 'R' or 'W'
  int64_t address;
  int64_t length;
  std::vector<uint8_t> bytes;
  bool operator==(const Access& o) const {
    return op == o.op && address == o.address && length == o.length && bytes == o.bytes;
  }
};

// Lets a failed comparison print readable traffic: a write of 44 at 0x208 shows as "W 0x208 len 4
// [2c 00 00 00 ]". The stream goes back to decimal because std::hex would otherwise stick.
inline std::ostream& operator<<(std::ostream& os, const Access& a) {
  os << a.op << " 0x" << std::hex << a.address << std::dec << " len " << a.length << " [";
  for (uint8_t b : a.bytes) {
    static const char* d = "0123456789abcdef";
    os << d[b >> 4] << d[b & 15] << ' ';
  }
  return os << "]";
}

class RegisterPort : public genapi::IPort {
 public:
  explicit RegisterPort(size_t size = 0x2000) : memory(size, 0) {}

  genapi::EAccessMode GetAccessMode() const override { return mode; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    // Checking first means a failing access neither copies bytes nor appears in the log.
    check(address, length);
    std::memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
    log.push_back({'R', address, length, {memory.begin() + address, memory.begin() + address + length}});
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    const auto* b = static_cast<const uint8_t*>(buffer);
    log.push_back({'W', address, length, {b, b + length}});
    std::memcpy(memory.data() + address, buffer, static_cast<size_t>(length));
  }

  void put32le(int64_t a, uint32_t v) {
    // Lowest byte first: 300 is 0x12C and is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) memory[static_cast<size_t>(a + i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void put32be(int64_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) memory[static_cast<size_t>(a + i)] = static_cast<uint8_t>(v >> (8 * (3 - i)));
  }
  uint32_t get32le(int64_t a) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | memory[static_cast<size_t>(a + i)];
    return v;
  }
  void put_text(int64_t a, const std::string& s) { std::memcpy(memory.data() + a, s.data(), s.size()); }

  std::vector<uint8_t> memory;
  std::vector<Access> log;
  genapi::EAccessMode mode = genapi::RW;
  // Makes each Read and Write throw, while GetAccessMode keeps answering.
  bool fail = false;

 private:
  void check(int64_t address, int64_t length) {
    if (fail) throw std::invalid_argument("CPort::Read() error");
    // An access may end exactly at the end: with the default size, 4 bytes at 0x1FFC pass and at
    // 0x1FFD are refused.
    if (address < 0 || length < 0 || static_cast<size_t>(address + length) > memory.size())
      throw std::invalid_argument("access outside the register map");
  }
};

inline std::vector<uint8_t> le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline std::string fixture_path(const std::string& name) { return std::string(GENAPI_TEST_DATA_DIR) + "/" + name; }

}  // namespace genapi_test
