// Fakes of the three back-end interfaces: the tests' fixtures and the Linux preview's machine.
// The fake store behaves as the Ports class installer does: a new device gets the lowest free
// number of the fake ComDB and a "PortName"; removing a device does not free its number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vport/core.hpp"

namespace vport {

class fake_card_source : public card_source {
 public:
  std::vector<card_record> list;
  std::vector<card_record> cards() override { return list; }
};

class fake_com_database : public com_database {
 public:
  std::vector<uint8_t> used = std::vector<uint8_t>(32, 0);
  bool fail_open = false;
  bool fail_usage = false;
  bool opened = false;

  bool open() override { return opened = !fail_open; }
  void close() override { opened = false; }
  bool is_open() const override { return opened; }
  std::optional<std::vector<uint8_t>> usage() override;
  bool claim(int32_t n) override;
  bool release(int32_t n) override;
  // The lowest free number, claimed; -1 when none is free.
  int32_t claim_lowest();
};

struct fake_device {
  std::string id;
  std::vector<std::string> hardware_ids{kHardwareId};
  std::string location;
  std::optional<std::string> port_name;  // nullopt: missing or not a string
  std::string description;
  std::string friendly;
};

class fake_port_store : public port_store {
 public:
  explicit fake_port_store(fake_com_database* installer_db = nullptr) : db_(installer_db) {}
  std::vector<fake_device> list;
  bool inf_present = true;
  bool fail_create = false;
  bool fail_install = false;  // the device is registered, the driver install fails (rolled back)
  bool fail_set_port_name = false;
  bool fail_port_name_write_back = false;  // only the second and later writes fail
  bool fail_friendly = false;
  bool fail_remove = false;
  int port_name_writes = 0;

  bool available() override { return inf_present; }
  std::vector<port_device> devices() override;
  std::optional<std::string> port_name(const std::string& id) override;
  bool set_port_name(const std::string& id, const std::string& name) override;
  std::string device_description(const std::string& id) override;
  bool set_friendly_name(const std::string& id, const std::string& name) override;
  bool create(const std::string& location, std::string* id) override;
  bool remove(const std::string& id) override;

  fake_device* find(const std::string& id);

 private:
  fake_com_database* db_;
  int next_id_ = 0;
};

// Seeds the fakes from a JSON state file:
//   {"cards": [{"serial": "ZJ2403A01", "model": "Vantix Juniper", "channels": 2}, ...],
//    "ports": [{"location": "ZJ2403A01,0", "port_name": "COM3"}, ...],
//    "comdb": {"size": 32, "used": [1, 2]}}
// A port's number is claimed in the ComDB. False with *error set on a bad file.
bool load_state(const std::string& path, fake_card_source& cards, fake_port_store& store, fake_com_database& db,
                std::string* error);

}  // namespace vport
