/*
 * Merges the cards' channels and the store's port devices into one list of rows, and carries out
 * changes on a single row. Text from the driver and the store goes through strict parsers, which
 * answer bad input with -1 or nullopt. The list and find_port_device both start from our_devices,
 * so a device dropped there is neither shown nor changed. Each operation looks its device up
 * afresh from the row's location and number, and writes the row only after the store has accepted
 * the change.
 */
#include "vport/core.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "text/text.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace vport {

std::string location_key(const std::string& sn, int32_t idx) { return sn + "," + std::to_string(idx); }

void stderr_diag(const std::string& line) { std::fprintf(stderr, "vport: %s\n", line.c_str()); }

namespace {

// N comes from the array's type, so a field filled to its last byte, without a NUL, is still read
// within bounds.
template <size_t N>
std::string field_text(const char (&text)[N]) {
  size_t n = 0;
  while (n < N && text[n] != 0) ++n;
  return std::string(text, n);
}

// Strict decimal: digits only, no sign, fits in 31 bits.
std::optional<int32_t> decimal(const std::string& s) {
  // Nine digits reach at most 999999999, so the sum below cannot overflow int32_t. Leading zeros
  // count towards the nine: "007" gives 7.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

card_record parse_card_records(const uint8_t* channel228, const uint8_t* device40) {
  pcie_channel_info channel;
  std::memcpy(&channel, channel228, sizeof channel);
  card_record r;
  r.model = field_text(channel.model);
  r.serial = field_text(channel.serial);
  // A single byte, so a card yields at most 255 channels.
  r.channels = device40[24];
  return r;
}

std::vector<card_record> device_card_source::cards() {
  std::vector<card_record> out;
  for (uint32_t n = 0; n < kMaxInstances; ++n) {
    void* h = io_.open(n);
    if (!h) continue;  // a gap does not end the scan
    uint8_t channel[sizeof(pcie_channel_info)] = {};
    uint8_t device[40] = {};
    // A card that fails either request is left out whole, and its handle is closed on that path
    // too. Its port devices then become rows without a card.
    if (!io_.request(h, kIoctlGetChannelInfo, nullptr, 0, channel, sizeof channel)) {
      std::printf("pcie_get_channel_info failed.  Error:%d\n", int(io_.last_error()));
      io_.close(h);
      continue;
    }
    if (!io_.request(h, kIoctlGetDeviceInfo, nullptr, 0, device, sizeof device)) {
      std::printf("pcie_get_device_info failed.  Error:%d\n", int(io_.last_error()));
      io_.close(h);
      continue;
    }
    io_.close(h);
    out.push_back(parse_card_records(channel, device));
  }
  return out;
}

int32_t parse_port_name(const std::optional<std::string>& value, const diag_sink& diag) {
  if (!value) return -1;
  const std::string& s = *value;
  std::optional<int32_t> n;
  // "com12" leaves "12" and gives 12. A bare "COM" is too short, and "COM0" parses but fails the
  // range check below.
  if (s.size() > 3 && txt::istarts_with_ascii(s, "COM")) n = decimal(s.substr(3));
  if (!n || *n < 1) {
    if (diag) diag("PortName \"" + s + "\" is not COM<n>: the device counts as having no port number");
    return -1;
  }
  return *n;
}

std::optional<std::pair<std::string, int32_t>> parse_location(const std::string& location) {
  // Splitting at the last comma lets the serial hold commas itself: "A,B,3" gives "A,B" and 3.
  size_t comma = location.rfind(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == location.size()) return std::nullopt;
  auto idx = decimal(location.substr(comma + 1));
  if (!idx) return std::nullopt;
  return std::make_pair(location.substr(0, comma), *idx);
}

std::string friendly_name(const std::string& device_description, const std::string& port_name) {
  // "x;Serial Port" with COM5 gives "Serial Port (COM5)"; a description ending in ';' falls back
  // to SERIALCL.
  size_t semi = device_description.rfind(';');
  std::string desc = semi == std::string::npos ? device_description : device_description.substr(semi + 1);
  if (desc.empty()) desc = "SERIALCL";
  return desc + " (" + port_name + ")";
}

port_manager::port_manager(card_source& cards, port_store& store, com_database& comdb, diag_sink diag)
    : cards_(cards), store_(store), comdb_(comdb), diag_(diag ? std::move(diag) : diag_sink(stderr_diag)) {}

int32_t port_manager::port_number(const std::string& id) { return parse_port_name(store_.port_name(id), diag_); }

std::vector<port_manager::found_port> port_manager::our_devices() {
  std::vector<found_port> out;
  if (!store_.available()) return out;
  for (auto& d : store_.devices()) {
    if (d.hardware_ids.empty() || d.hardware_ids.front() != kHardwareId) continue;
    auto loc = parse_location(d.location);
    if (!loc) {
      diag_("port device " + d.id + ": location \"" + d.location + "\" is not <serial>,<index>: ignored");
      continue;
    }
    // loc holds its own copies, so moving d away here leaves the serial and index intact.
    out.push_back({std::move(d), loc->first, loc->second});
  }
  return out;
}

std::vector<serial_info> port_manager::init_serial_list() {
  std::vector<serial_info> list;
  for (const auto& card : cards_.cards()) {
    for (uint32_t j = 0; j < card.channels; ++j) {
      serial_info r;
      r.loc_sn = card.serial;
      r.card_model = card.model;
      r.loc_idx = int32_t(j);
      r.location = location_key(r.loc_sn, r.loc_idx);
      r.has_card = true;
      list.push_back(std::move(r));
    }
  }
  for (const auto& f : our_devices()) {
    std::string key = location_key(f.sn, f.idx);
    int32_t c = port_number(f.dev.id);
    bool matched = false;
    for (auto& r : list) {
      if (r.location == key) {
        // With several devices at one location, the last one's number stays in the row.
        r.com_id = c;
        matched = true;
        break;
      }
    }
    if (!matched) {
      serial_info r;
      r.loc_sn = f.sn;
      r.loc_idx = f.idx;
      r.location = key;
      r.com_id = c;
      list.push_back(std::move(r));
    }
  }
  return list;
}

bool port_manager::find_port_device(const serial_info& rec, const std::function<bool(const std::string& id)>& action) {
  for (const auto& f : our_devices()) {
    if (f.dev.location != rec.location) continue;
    // A row without a number matches on location alone, so a device whose PortName is unreadable
    // can still be found.
    if (rec.com_id >= 1 && port_number(f.dev.id) != rec.com_id) continue;
    return action(f.dev.id);
  }
  diag_("no port device for " + rec.location);
  return false;
}

bool port_manager::create_port_device(serial_info& rec) {
  if (!store_.available()) {
    diag_(std::string("create ") + rec.location + ": the driver package " + kInfName + " cannot be read");
    return false;
  }
  std::string id;
  if (!store_.create(rec.location, &id)) return false;
  // The number may be -1 here: the device exists even if its PortName cannot be parsed.
  rec.com_id = port_number(id);
  return true;
}

bool port_manager::remove_port_device(serial_info& rec) {
  if (!find_port_device(rec, [&](const std::string& id) { return store_.remove(id); })) return false;
  // A row at -1 makes a later update create a new device.
  rec.com_id = -1;
  return true;
}

bool port_manager::rename_port_device(serial_info& rec, int32_t n) {
  bool ok = find_port_device(rec, [&](const std::string& id) {
    // The old name is needed for the way back, so without it nothing is written.
    auto old = store_.port_name(id);
    if (!old) {
      diag_("rename " + rec.location + ": the current PortName cannot be read");
      return false;
    }
    std::string name = "COM" + std::to_string(n);
    if (!store_.set_port_name(id, name)) {
      diag_("rename " + rec.location + ": PortName " + name + " not written");
      return false;
    }
    if (!store_.set_friendly_name(id, friendly_name(store_.device_description(id), name))) {
      diag_("rename " + rec.location + ": friendly name not written; PortName back to " + *old);
      if (!store_.set_port_name(id, *old)) diag_("rename " + rec.location + ": PortName " + *old + " not written back");
      return false;
    }
    return true;
  });
  if (ok) rec.com_id = n;
  return ok;
}

bool port_manager::update(serial_info& rec, int32_t n) {
  bool created = false;
  if (rec.com_id < 0) {
    if (!create_port_device(rec)) return false;
    created = true;
  }
  // A device just created may already carry n; claiming it again would be refused as in use.
  if (rec.com_id == n) return true;
  if (n <= 0 || !comdb_.claim(n)) {
    diag_("update " + rec.location + ": COM" + std::to_string(n) + " cannot be claimed");
    // A port created above stays, so the caller must learn that the row changed.
    return created;
  }
  int32_t old = rec.com_id;
  if (rename_port_device(rec, n)) {
    // The old number is freed only once the device no longer bears it: from COM3 to 7, 7 is
    // claimed, the device renamed, then 3 released. A failed release is only reported, since the
    // rename already holds.
    if (old > 0 && !comdb_.release(old))
      diag_("update " + rec.location + ": COM" + std::to_string(old) + " not released");
    return true;
  }
  if (!comdb_.release(n))
    diag_("update " + rec.location + ": COM" + std::to_string(n) + " not released after the failed rename");
  return created;
}

}  // namespace vport
