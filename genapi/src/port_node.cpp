// Port: reads and writes the application's port (or event data); after a write, invalidates the
// registers of this port that overlap the written bytes.
#include <algorithm>
#include <cstring>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Moves bytes between registers and the application's port, and keeps register caches in step with
// what was written. Reads go to the connected port first and fall back on the attached event data;
// writes need a connected port. A write is write_raw followed by after_write, which drops the
// caches of overlapping registers and passes them to the map's propagate. RegisterBase calls the
// two halves itself, so that it can refill its own cache in between. The capitalised Read and
// Write take the map guard, while the lower-case ones do not.
void PortNode::configure(const XmlElement& el, Loader& loader) {
  has_event_id_ = el.child(Tag::EventID) != nullptr;
  (void)loader;
  loader.map().add_port(this);
}

void PortNode::SetPortImpl(IPort* port) {
  MapGuard g(map_);
  impl_ = port;
  // Whatever was cached came from another port (or none).
  std::vector<Node*> origins;
  for (RegisterBase* r : registers_) {
    r->drop_cache();
    origins.push_back(r);
  }
  map_->propagate(origins);
}

void PortNode::attach_event_data(const uint8_t* data, size_t size) {
  // The bytes are copied, so the caller's buffer need not outlive this call.
  event_data_.assign(data, data + size);
  has_event_data_ = true;
  std::vector<Node*> origins{this};
  for (RegisterBase* r : registers_) {
    r->drop_cache();
    origins.push_back(r);
  }
  map_->propagate(origins);
}

void PortNode::read(void* buffer, int64_t address, int64_t length) {
  if (length < 0) GENAPI_THROW(InvalidArgumentException, "Port '" + std::string(name_) + "': negative read length");
  if (impl_) {
    impl_->Read(buffer, address, length);
    return;
  }
  if (has_event_data_) {
    // Both values are non-negative by this point, so their unsigned sum cannot wrap round and slip
    // under the size.
    if (address < 0 || static_cast<uint64_t>(address) + static_cast<uint64_t>(length) > event_data_.size())
      GENAPI_THROW(AccessException, "Port '" + std::string(name_) + "': read outside the event data");
    std::memcpy(buffer, event_data_.data() + address, static_cast<size_t>(length));
    return;
  }
  GENAPI_THROW(AccessException, "Port '" + std::string(name_) + "' is not connected");
}

void PortNode::write_raw(const void* buffer, int64_t address, int64_t length) {
  if (length < 0) GENAPI_THROW(InvalidArgumentException, "Port '" + std::string(name_) + "': negative write length");
  // Attached event data does not help here: without a port the write fails.
  if (!impl_) GENAPI_THROW(AccessException, "Port '" + std::string(name_) + "' is not connected");
  impl_->Write(buffer, address, length);
}

void PortNode::write(const void* buffer, int64_t address, int64_t length, Node* writer) {
  write_raw(buffer, address, length);
  after_write(address, length, writer);
}

// Splits the registers into those with a constant range, sorted by address for binary search, and
// those whose range must be asked for at each write.
void PortNode::build_index() {
  for (RegisterBase* r : registers_) {
    int64_t a, len;
    if (r->fixed_range(a, len)) {
      fixed_index_.emplace_back(a, r);
      max_fixed_length_ = std::max(max_fixed_length_, len);
    } else {
      moving_.push_back(r);
    }
  }
  std::sort(fixed_index_.begin(), fixed_index_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  indexed_ = true;
}

void PortNode::after_write(int64_t address, int64_t length, Node* writer) {
  if (!indexed_) build_index();
  origins_.clear();
  // The writer is an origin too, but hit skips it, so a cache it has just filled survives.
  if (writer) origins_.push_back(writer);
  auto hit = [&](RegisterBase* r) {
    if (r != writer && r->overlaps(address, length)) {
      r->drop_cache();
      origins_.push_back(r);
    }
  };
  // Fixed registers starting within [address - longest + 1, address + length) may overlap.
  int64_t from = address - max_fixed_length_ + 1;
  auto it = std::lower_bound(fixed_index_.begin(), fixed_index_.end(), from,
                             [](const auto& e, int64_t v) { return e.first < v; });
  for (; it != fixed_index_.end() && it->first < address + length; ++it) hit(it->second);
  for (RegisterBase* r : moving_) hit(r);
  std::vector<Node*> origins;
  // The list is moved to a local for the call, so a nested after_write cannot clear it; swapping
  // back keeps the allocated capacity.
  origins.swap(origins_);
  map_->propagate(origins, writer);
  origins.swap(origins_);
}

void PortNode::Read(void* buffer, int64_t address, int64_t length) {
  MapGuard g(map_);
  read(buffer, address, length);
}

void PortNode::Write(const void* buffer, int64_t address, int64_t length) {
  MapGuard g(map_);
  write(buffer, address, length, nullptr);
}

}  // namespace genapi::detail
