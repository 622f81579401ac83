// Register base: computes the address (Address + pAddress + inline IntSwissKnife + pIndex * Length
// + Offset), reads the whole register through its port (kept in a cache by the caching mode) and
// writes whole or leading parts of it. IRegister's Get (a shorter buffer takes the leading bytes)
// and Set (the given bytes at the register's address) serve every register kind.
#include <cstring>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Registers are small; a larger length is a broken description, not a reason to allocate.
constexpr int64_t kMaxRegisterLength = int64_t(1) << 24;

// Gathers the parts of the address, the length, the access settings and the port, then checks that
// length and port were given. Each node the register depends on is recorded with add_read.
void RegisterBase::configure_register(const XmlElement& el, Loader& loader) {
  bool has_length = false;
  for (const auto& c : el.children()) {
    switch (c.tag) {
      // Several Address elements add up: 0x1000 and 0x20 give 0x1020.
      case Tag::Address: fixed_address_ += loader.to_int(c, *this); break;
      case Tag::pAddress: {
        Node* a = loader.ref(c, *this);
        p_addresses_.push_back(a);
        add_read(a);
        break;
      }
      case Tag::IntSwissKnife: {
        Node* k = loader.create_hidden(c, *this);
        p_addresses_.push_back(k);
        add_read(k);
        break;
      }
      case Tag::pIndex: {
        Index ix{loader.ref(c, *this), 1, nullptr};
        add_read(ix.index);
        ix.offset = 0;
        if (c.has_attribute("Offset"))
          ix.offset = loader.to_int(c.attribute("Offset"), *this, "pIndex Offset");
        else if (c.has_attribute("pOffset")) {
          ix.p_offset = loader.ref_name(c.attribute("pOffset"), *this, "pIndex pOffset");
          add_read(ix.p_offset);
        } else {
          // computed_address takes a negative offset as a request for the length. The length is
          // looked up there because it may come from a node, or from a Length element that follows
          // this one.
          ix.offset = -1;  // the register's length
        }
        indexes_.push_back(ix);
        break;
      }
      case Tag::Length:
        has_length = true;
        length_.value = loader.to_int(c, *this);
        if (length_.value <= 0 || length_.value > kMaxRegisterLength)
          loader.fail(*this, "Length " + std::to_string(length_.value) + " is not between 1 and " +
                                 std::to_string(kMaxRegisterLength));
        break;
      case Tag::pLength:
        has_length = true;
        length_.node = loader.ref(c, *this);
        add_read(length_.node);
        break;
      case Tag::AccessMode: access_mode_ = loader.access_mode(c, *this); break;
      case Tag::Cachable: caching_ = loader.caching_mode(c, *this); break;
      case Tag::pPort:
        port_ = loader.ref(c, *this)->as_port();
        if (!port_) loader.fail(*this, "pPort '" + std::string(c.text) + "' is not a Port node");
        add_read(port_);
        break;
      default: break;
    }
  }
  if (!has_length) loader.fail(*this, "register without Length or pLength");
  if (!port_) loader.fail(*this, "register without pPort");
  // From here on the port can reach this register to drop its cache when overlapping bytes are
  // written.
  port_->add_register(this);
  // Constants alone then decide both address and length.
  fixed_ = p_addresses_.empty() && indexes_.empty() && !length_.node;
}

// Checks the length again at run time, since configure_register can only check a constant one and
// a pLength node may yield any number.
int64_t RegisterBase::computed_length() {
  int64_t len = length_.get();
  if (len <= 0 || len > kMaxRegisterLength)
    GENAPI_THROW(OutOfRangeException,
                 "Node '" + std::string(name_) + "': register length " + std::to_string(len) + " is invalid");
  return len;
}

int64_t RegisterBase::computed_address() {
  // The sum is unsigned so that overflow wraps instead of being undefined. Negative parts still
  // work: 0x1000 plus -16 gives 0xFF0.
  auto a = static_cast<uint64_t>(fixed_address_);
  for (Node* p : p_addresses_) a += static_cast<uint64_t>(p->get_int(false, false));
  for (const Index& ix : indexes_) {
    // The step is the pOffset node's value, the register's length or the constant offset, in that
    // order. With base 0x1000, index 3 and a length of 4, the address is 0x100C.
    int64_t step = ix.p_offset ? ix.p_offset->get_int(false, false) : ix.offset < 0 ? length() : ix.offset;
    a += static_cast<uint64_t>(ix.index->get_int(false, false)) * static_cast<uint64_t>(step);
  }
  return static_cast<int64_t>(a);
}

EAccessMode RegisterBase::own_access() const { return combine_access(access_mode_, port_->access()); }

// On false, mode and port are left untouched and the caller must not use them.
bool RegisterBase::settled_access(EAccessMode& mode, const PortNode*& port) const {
  EAccessMode port_mode;
  const PortNode* port_port;
  // The port node itself may carry availability: then the general walk.
  if (!port_->access_settled(port_mode, port_port)) return false;
  mode = combine_access(access_mode_, port_mode);
  port = port_port;
  return true;
}

// Returns a reference to the cache buffer itself, so the bytes are good only until the next read
// or write of this register. The buffer is used even with NoCache; it is then just never marked
// valid.
const std::vector<uint8_t>& RegisterBase::read_bytes(bool ignore_cache) {
  int64_t addr = address();
  int64_t len = length();
  // Address and length are compared because they can move with an index: going from 0x100 to 0x104
  // makes the old bytes useless.
  bool cached =
      caching_ != NoCache && cache_valid_ && cache_address_ == addr && static_cast<int64_t>(cache_.size()) == len;
  if (cached && !ignore_cache) return cache_;
  if (cached) {
    // Read past a valid cache: new bytes are a change for whatever was computed from the old.
    fresh_.resize(static_cast<size_t>(len));
    port_->read(fresh_.data(), addr, len);
    if (fresh_ != cache_) {
      // The swap hands the old buffer to fresh_, to be reused by the next such read.
      cache_.swap(fresh_);
      ++cache_generation_;
      map_->note_change();
    }
    return cache_;
  }
  // Cleared before the read, so that a port that throws does not leave half-filled bytes marked as
  // valid.
  cache_valid_ = false;
  ++cache_generation_;
  cache_.resize(static_cast<size_t>(len));
  port_->read(cache_.data(), addr, len);
  cache_address_ = addr;
  last_address_ = addr;
  last_length_ = len;
  cache_valid_ = caching_ != NoCache;
  return cache_;
}

// Accepts fewer bytes than the register holds, but never more. The order matters: drop the cache,
// write to the port, refill the cache, then tell the port.
void RegisterBase::write_bytes(const uint8_t* data, int64_t len) {
  int64_t addr = address();
  int64_t full = length();
  if (len > full)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': " + std::to_string(len) +
                                          " bytes do not fit into a " + std::to_string(full) + "-byte register");
  last_address_ = addr;
  last_length_ = full;
  // Done before the write, so if the port throws, the next read fetches the bytes afresh.
  cache_valid_ = false;
  ++cache_generation_;
  port_->write_raw(data, addr, len);
  // Only a full write can fill the cache: after 2 bytes into a 4-byte register, the other 2 are
  // not known here.
  if (caching_ == WriteThrough && len == full) {
    cache_.assign(data, data + len);  // no allocation once the cache has its size
    cache_address_ = addr;
    cache_valid_ = true;
  }
  // Passing this as the writer keeps the port from dropping the cache that was just refilled.
  port_->after_write(addr, len, this);
}

void RegisterBase::Get(uint8_t* buffer, int64_t len, bool, bool IgnoreCache) {
  MapGuard g(map_);
  // Checked before the register is read, so an unreadable one causes no port access here.
  check_readable();
  if (!buffer || len < 0) GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "': no buffer");
  const auto& b = read_bytes(IgnoreCache);
  // The length can be checked only now, because it may be computed from other nodes.
  if (len > static_cast<int64_t>(b.size()))
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': " + std::to_string(len) +
                                          " bytes asked of a " + std::to_string(b.size()) + "-byte register");
  std::memcpy(buffer, b.data(), static_cast<size_t>(len));
}

void RegisterBase::Set(const uint8_t* buffer, int64_t len, bool) {
  MapGuard g(map_);
  check_writable();
  if (!buffer || len < 0) GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "': no buffer");
  write_bytes(buffer, len);
  check_device_error();
}

int64_t RegisterBase::GetLength() {
  MapGuard g(map_);
  return length();
}

int64_t RegisterBase::GetAddress() {
  MapGuard g(map_);
  return address();
}

}  // namespace genapi::detail
