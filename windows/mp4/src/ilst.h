// Metadata: iTunes-style items in udta/meta/ilst, and key-based items in a moov-level meta with keys.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BaseIO.h"

namespace zt_mp4 {

// udta with its meta: the fixed table of iTunes items.
class CMp4UdtaAtom {
 public:
  // Accepts the key when it is a table name ("title") or code ("\xA9nam"); the value is kept as text.
  bool Set(const std::string& key, const std::string& value);
  void Write(IBaseIO& io) const;
  const std::optional<std::string>& value(size_t index) const { return values_[index]; }
  static constexpr size_t kItems = 17;

 private:
  std::array<std::optional<std::string>, kItems> values_;
};

// moov-level meta in the QuickTime keys form.
class CMp4MetaAtom {
 public:
  struct Item {
    uint32_t key_index;
    uint32_t data_type;
    std::vector<uint8_t> value;
  };
  // Keeps length bytes of the value; data types other than 0, 1 and 21 are logged and not written.
  void Add(const std::string& key, const std::string& key_space, uint32_t data_type, const uint8_t* value,
           size_t length);
  bool empty() const { return items_.empty(); }
  void Write(IBaseIO& io) const;

 private:
  std::vector<std::pair<std::string, std::string>> keys_;  // (space, key)
  std::vector<Item> items_;
};

}  // namespace zt_mp4
