// vport_core: the virtual serial port manager's back end without Qt. The channels of the
// Camera Link cards, the virtual COM port devices tied to them, and the three device
// operations (create, remove, renumber), over three narrow interfaces with a Win32 and a
// fake version each: the card source, the port device store and the COM port database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vport {

// The hardware ID every port device of ours carries as its first (only) entry.
inline constexpr const char* kHardwareId = "zt_serial_cl";
// The driver package looked up beside the program's file.
inline constexpr const char* kInfName = "serial_cl.inf";

// One channel of a card, or a port device whose card is gone.
struct serial_info {
  std::string loc_sn;
  std::string card_model;
  int32_t loc_idx = 0;
  std::string location;  // "<loc_sn>,<loc_idx>": ties a port device to its channel
  bool has_card = false;
  int32_t com_id = -1;
};

std::string location_key(const std::string& sn, int32_t idx);

// Diagnostics (bad device data, refused steps) go here; one line each, no newline.
using diag_sink = std::function<void(const std::string&)>;
// Writes to standard error with a "vport: " prefix.
void stderr_diag(const std::string& line);

// ---- cards --------------------------------------------------------------------------------

struct card_record {
  std::string serial;  // at most 16 characters
  std::string model;   // at most 64 characters
  uint32_t channels = 0;
};

class card_source {
 public:
  virtual ~card_source() = default;
  // The present cards in instance order (instances that do not open are skipped).
  virtual std::vector<card_record> cards() = 0;
};

// The card driver's device interface: open the n-th instance, synchronous control requests.
class device_io {
 public:
  virtual ~device_io() = default;
  virtual void* open(uint32_t n) = 0;  // null when the instance does not open
  virtual bool request(void* handle, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) = 0;
  virtual uint32_t last_error() = 0;
  virtual void close(void* handle) = 0;
};

inline constexpr uint32_t kIoctlGetChannelInfo = 0x222006;
inline constexpr uint32_t kIoctlGetDeviceInfo = 0x22200A;
inline constexpr uint32_t kMaxInstances = 256;

// Reads the channel and device records of every instance that opens (0 .. 255).
class device_card_source : public card_source {
 public:
  explicit device_card_source(device_io& io) : io_(io) {}
  std::vector<card_record> cards() override;

 private:
  device_io& io_;
};

// Model, serial and channel count from the 228-byte channel record and the 40-byte device
// record; texts end at their NUL or at the field's end.
card_record parse_card_records(const uint8_t* channel228, const uint8_t* device40);

// ---- port devices -------------------------------------------------------------------------

// A present device of the driver package's class.
struct port_device {
  std::string id;  // the store's name for it (the device instance ID on Windows)
  std::vector<std::string> hardware_ids;
  std::string location;  // location information property (empty when missing)
};

class port_store {
 public:
  virtual ~port_store() = default;
  // False when the driver package or its class cannot be read: nothing is found, nothing created.
  virtual bool available() = 0;
  virtual std::vector<port_device> devices() = 0;
  // The "PortName" value of the device's hardware key; nullopt when missing or not a string.
  virtual std::optional<std::string> port_name(const std::string& id) = 0;
  virtual bool set_port_name(const std::string& id, const std::string& name) = 0;
  virtual std::string device_description(const std::string& id) = 0;
  virtual bool set_friendly_name(const std::string& id, const std::string& name) = 0;
  // A new root device with our hardware ID and this location, registered and its driver
  // installed; its instance ID in *id. False when any step fails (nothing is left behind).
  virtual bool create(const std::string& location, std::string* id) = 0;
  virtual bool remove(const std::string& id) = 0;
};

// "COM<n>" (any case) → n ≥ 1; anything else → -1 with a diagnostic when diag is given.
int32_t parse_port_name(const std::optional<std::string>& value, const diag_sink& diag = {});
// "<serial>,<decimal>" with the last comma neither first nor last → {serial, index}.
std::optional<std::pair<std::string, int32_t>> parse_location(const std::string& location);
// "{description} ({port})": description = text after the last ';' of the device description,
// all of it without ';', "SERIALCL" when that is empty.
std::string friendly_name(const std::string& device_description, const std::string& port_name);

// ---- COM port database --------------------------------------------------------------------

class com_database {
 public:
  virtual ~com_database() = default;
  virtual bool open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // One byte per COM number (index 0 = COM1), non-zero = in use; nullopt when it cannot be read.
  virtual std::optional<std::vector<uint8_t>> usage() = 0;
  virtual bool claim(int32_t n) = 0;  // not forced: a number in use is refused
  virtual bool release(int32_t n) = 0;
};

// ---- the list and the operations ----------------------------------------------------------

class port_manager {
 public:
  port_manager(card_source& cards, port_store& store, com_database& comdb, diag_sink diag = stderr_diag);

  // Builds the list: one row per channel of a present card, then the port devices (their
  // number into their channel's row, or an extra row when the channel is gone).
  std::vector<serial_info> init_serial_list();

  // The operations work on a row's record (a copy the caller owns) and touch nothing else
  // but the store and ComDB. Each answers success; on failure the record is as it was.
  bool create_port_device(serial_info& rec);
  bool remove_port_device(serial_info& rec);
  bool rename_port_device(serial_info& rec, int32_t n);
  // create if the row has no port, then claim n, rename, release the old number; a failed
  // claim or rename is rolled back (the claim released, the old name written back). True
  // when the record changed (also when only the create step succeeded).
  bool update(serial_info& rec, int32_t n);

  // The first present device that is ours and matches the record (location, and number when
  // the record has one); the action's result, false when none matches.
  bool find_port_device(const serial_info& rec, const std::function<bool(const std::string& id)>& action);

  int32_t port_number(const std::string& id);
  com_database& comdb() { return comdb_; }

 private:
  struct found_port {
    port_device dev;
    std::string sn;
    int32_t idx;
  };
  std::vector<found_port> our_devices();

  card_source& cards_;
  port_store& store_;
  com_database& comdb_;
  diag_sink diag_;
};

}  // namespace vport
