/*
 * In-memory versions of the COM port database, the port device store and the card list, so that
 * the port logic can run without a driver or a registry. The store keeps a pointer to the database
 * and takes a number from it when a device is created, as an installer would. Flags such as
 * fail_remove and inf_present make chosen calls fail, and load_state fills all three objects from
 * one JSON file.
 */
#include "vport/fakes.hpp"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

namespace vport {

std::optional<std::vector<uint8_t>> fake_com_database::usage() {
  if (!opened || fail_usage) return std::nullopt;
  return used;
}

// COM numbers start at 1 and the vector at 0, so COM3 is used[2]. A number in use or past the end
// of the vector is refused.
bool fake_com_database::claim(int32_t n) {
  if (!opened || n < 1 || size_t(n) > used.size() || used[size_t(n) - 1]) return false;
  used[size_t(n) - 1] = 1;
  return true;
}

// Releasing a number that is already free succeeds; only a closed database or a number out of
// range fails.
bool fake_com_database::release(int32_t n) {
  if (!opened || n < 1 || size_t(n) > used.size()) return false;
  used[size_t(n) - 1] = 0;
  return true;
}

// Does not look at opened, unlike claim. With used = {1, 1, 0} it marks the third entry and
// returns 3; -1 means that no number is free.
int32_t fake_com_database::claim_lowest() {
  for (size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) {
      used[i] = 1;
      return int32_t(i + 1);
    }
  }
  return -1;
}

// The pointer goes into list, so do not keep it across a create or remove.
fake_device* fake_port_store::find(const std::string& id) {
  for (auto& d : list)
    if (d.id == id) return &d;
  return nullptr;
}

std::vector<port_device> fake_port_store::devices() {
  std::vector<port_device> out;
  for (const auto& d : list) out.push_back({d.id, d.hardware_ids, d.location});
  return out;
}

std::optional<std::string> fake_port_store::port_name(const std::string& id) {
  auto* d = find(id);
  return d ? d->port_name : std::nullopt;
}

bool fake_port_store::set_port_name(const std::string& id, const std::string& name) {
  auto* d = find(id);
  // Counted before the checks, so refused writes count too. With fail_port_name_write_back the
  // first write passes and later ones fail, which hits the write that puts an old name back.
  ++port_name_writes;
  if (!d || fail_set_port_name || (fail_port_name_write_back && port_name_writes > 1)) return false;
  d->port_name = name;
  return true;
}

std::string fake_port_store::device_description(const std::string& id) {
  auto* d = find(id);
  return d ? d->description : std::string();
}

bool fake_port_store::set_friendly_name(const std::string& id, const std::string& name) {
  auto* d = find(id);
  if (!d || fail_friendly) return false;
  d->friendly = name;
  return true;
}

bool fake_port_store::create(const std::string& location, std::string* id) {
  if (!inf_present || fail_create || fail_install) return false;
  fake_device d;
  d.id = "ROOT\\PORTS\\" + std::to_string(next_id_++);
  d.location = location;
  d.description = location;
  // Without a database, or with no number free, n is -1 and the device is still made, but without
  // a port name.
  int32_t n = db_ ? db_->claim_lowest() : -1;
  if (n > 0) {
    d.port_name = "COM" + std::to_string(n);
    d.friendly = friendly_name(d.description, *d.port_name);
  }
  *id = d.id;
  list.push_back(std::move(d));
  return true;
}

bool fake_port_store::remove(const std::string& id) {
  if (fail_remove) return false;
  auto it = std::find_if(list.begin(), list.end(), [&](const fake_device& d) { return d.id == id; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

bool load_state(const std::string& path, fake_card_source& cards, fake_port_store& store, fake_com_database& db,
                std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open state file " + path;
    return false;
  }
  try {
    auto j = nlohmann::json::parse(in);
    if (!j.is_object()) throw std::runtime_error("the top level is not an object");
    // The file is read into local objects first. The caller's objects change only after all of it
    // is accepted, so a bad file leaves them as they were.
    fake_card_source c;
    fake_port_store s(&db);
    fake_com_database d;
    if (j.contains("comdb")) {
      const auto& cj = j.at("comdb");
      auto size = cj.value("size", 32);
      if (size < 1 || size > 4096) throw std::runtime_error("comdb size must be 1 to 4096");
      d.used.assign(size_t(size), 0);
      for (int n : cj.value("used", std::vector<int>{})) {
        if (n < 1 || n > size)
          throw std::runtime_error("comdb number " + std::to_string(n) + " outside 1.." + std::to_string(size));
        d.used[size_t(n) - 1] = 1;
      }
    }
    for (const auto& cj : j.value("cards", nlohmann::json::array())) {
      card_record r;
      r.serial = cj.at("serial").get<std::string>().substr(0, 16);
      r.model = cj.value("model", std::string()).substr(0, 64);
      int ch = cj.value("channels", 1);
      if (ch < 0 || ch > 16) throw std::runtime_error("channels must be 0 to 16");
      r.channels = uint32_t(ch);
      c.list.push_back(std::move(r));
    }
    int n = 0;
    for (const auto& pj : j.value("ports", nlohmann::json::array())) {
      fake_device dev;
      // STATE in the ID keeps loaded devices apart from those that create numbers with next_id_.
      dev.id = "ROOT\\PORTS\\STATE" + std::to_string(n++);
      dev.location = pj.at("location").get<std::string>();
      dev.description = pj.value("description", dev.location);
      if (pj.contains("hardware_id")) dev.hardware_ids = {pj.at("hardware_id").get<std::string>()};
      if (pj.contains("port_name") && pj.at("port_name").is_string()) {
        dev.port_name = pj.at("port_name").get<std::string>();
        int32_t num = parse_port_name(dev.port_name, {});
        // A port's number counts as used even if the comdb entry does not list it. A number beyond
        // the database, such as COM40 with size 32, marks nothing, but the port keeps its name.
        if (num > 0 && size_t(num) <= d.used.size()) d.used[size_t(num) - 1] = 1;
        dev.friendly = friendly_name(dev.description, *dev.port_name);
      }
      s.list.push_back(std::move(dev));
    }
    cards.list = std::move(c.list);
    store.list = std::move(s.list);
    db.used = std::move(d.used);
  } catch (const std::exception& e) {
    *error = "bad state file " + path + ": " + e.what();
    return false;
  }
  return true;
}

}  // namespace vport
