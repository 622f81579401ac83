// A module description over a plain register file: the fixture node maps of the feature tests.
#pragma once

#include <genapi/genapi.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace clwin_test {

// Backs a GenApi node map with plain memory, so that node reads and writes end in bytes a test can
// inspect. fixture_map loads an XML file and connects the map to its own register_file, whose Read
// and Write check the range and count the accesses. Tests reach the same bytes with get and put,
// which go round the port, the counters and the node map's cache. After a put, a node that was
// already read may need invalidating before it shows the new value.
class register_file : public genapi::IPort {
 public:
  explicit register_file(std::size_t size = 0x400) : memory(size, 0) {}
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    // The check comes first, so a refused access throws with the counter and the memory unchanged.
    check(address, length);
    ++reads;
    std::memcpy(buffer, memory.data() + address, static_cast<std::size_t>(length));
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    ++writes;
    std::memcpy(memory.data() + address, buffer, static_cast<std::size_t>(length));
  }
  template <class T>
  T get(std::size_t address) const {
    T v{};
    std::memcpy(&v, memory.data() + address, sizeof v);
    return v;
  }
  // Like get, this has no range check: address + sizeof(T) must lie inside memory. The bytes are
  // in the host's order, and memcpy lets the address be unaligned.
  template <class T>
  void put(std::size_t address, T v) {
    std::memcpy(memory.data() + address, &v, sizeof v);
  }

  std::vector<std::uint8_t> memory;
  int reads = 0;
  int writes = 0;

 private:
  void check(int64_t address, int64_t length) const {
    // The sign tests matter: address -4 with length 8 sums to 4 and would otherwise pass. With
    // 0x400 bytes, 4 bytes at 0x3FC end exactly at the limit and are allowed.
    if (address < 0 || length < 0 || static_cast<std::size_t>(address + length) > memory.size())
      throw std::invalid_argument("access outside the register file");
  }
};

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A node map loaded from the fixture folder and connected to its own register file.
struct fixture_map {
  // port is declared before ref, so it exists when the map connects to it and outlives the map.
  explicit fixture_map(const std::string& file, std::size_t size = 0x400) : port(size) {
    ref._LoadXMLFromString(read_text_file(std::string(CLF_TEST_DATA) + "/" + file));
    ref._Connect(&port, "Device");
  }
  // The map holds the address of this object's port, so a copy would still use the original's
  // registers.
  fixture_map(const fixture_map&) = delete;
  fixture_map& operator=(const fixture_map&) = delete;
  genapi::INodeMap* map() const { return ref._Ptr(); }

  register_file port;
  genapi::CNodeMapRef ref;
};

}  // namespace clwin_test
