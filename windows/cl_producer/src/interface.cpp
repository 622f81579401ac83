// The interface module: one card, its devices (one per link), the interface
// port's register map and its node map.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cl_producer/base.hpp"
#include "cl_producer/card_access.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"
#include "gentl_common/card_types.h"
#include "gentl_common/cl_roles.h"
#include "gentl_common/cxp_link_config.h"
#include "gentl_common/module_registers.h"

// The exported user-set load (the interface loads its own set through it).
extern "C" GC_ERROR ZT_GC_CALLTYPE zt_genapi_load_ini(void* handle, const wchar_t* path, clwin::userset_entry** entries,
                                                      uint32_t* count);

namespace clwin {
namespace {

// Reported as the version in get_port_info. The card's own firmware version is a separate text,
// taken from the record in port_read.
constexpr const char* kVersion = "1.1.4.23";
// The selected device's identity registers: device N's are N x kDeviceStride above device 0's.
constexpr std::uint64_t kDeviceStride = 0x1000;
// The four links' stream CRC counters.
constexpr std::uint64_t crc_counter(int link) {
  // Link 2, for example, gives the _A address plus twice the stride. It has to stay constexpr
  // because port_read uses the results as case labels.
  return interface_reg::CxpStreamDataPacketCrcError_A + link * interface_reg::stream_crc_error_stride;
}

// Hands over the four raw bytes of the float. v is a by-value copy, so its address is good for the
// length of the call.
int put_float(float v, void* buffer, std::size_t* size) { return put_register(&v, 4, buffer, size); }

}  // namespace

// The tables are set up here rather than in open(), so the destructor's userset_table_free has
// something valid to free even if the interface was never opened.
CGentlInterface::CGentlInterface() {
  userset_table_init(&ctx_);
  clear_link_status(userset_status_);
}

// The order matters: close() ends the devices while the card context still exists, features_ lets
// go of the node map before the map is destroyed, and the map goes before the port it reads
// through. The user-set tables go last.
CGentlInterface::~CGentlInterface() {
  close();
  features_.attach(nullptr, this);
  nodes_.map.reset();
  nodes_.port.reset();
  userset_table_free(&ctx_);
}

// The record is kept as a pointer, not copied, so it must outlive this interface; open() also
// writes the description file name into it. An interface that is already open returns true without
// looking at the arguments.
bool CGentlInterface::open(const char* id, interface_info* record) {
  std::lock_guard lock(lock_);
  if (!id_.empty()) return true;
  if (!id || !record) return false;
  id_ = id;
  record_ = record;
  features_ = module_features(record->vendor_name, true);
  // A non-null ring_ is what most methods below test to tell an open interface from a closed one.
  if (!ring_) ring_.reset(new (std::nothrow) CRingAutoMem(4));
  // Clearing id_ is essential here: a leftover id would make the next open() return true at once
  // without doing anything.
  auto undo = [this] {
    devices_.clear();
    ring_.reset();
    id_.clear();
    return false;
  };
  if (!ring_) return undo();
  // Sizes the temporary ring that update_device_list fills on a rescan.
  update_capacity_ = 8;
  card_kind_ = static_cast<int>(card_family(static_cast<std::uint32_t>(record->card_type), second_card_family));
  record->description_file =
      card_kind_ == camera_link_family ? "CL_Interface_1_0_1.zip" : "Zarevar_TLInterface_1_0_1.zip";
  // Fills the card settings from element 0 on. Further down, element 0 becomes the baud value and
  // element 1 the firmware mode word.
  if (zt_create_card_info(&ctx_, record->card_index, &card_settings_[0]) != 0) {
    close_pcie_device(&ctx_);
    return undo();
  }
  // How port_read serves this array: 0 is the selector, 1 the status, 2 and 3 the availability of
  // sets 1 and 2, and 4 the default set.
  userset_status_[2] = 1;
  userset_status_[1] = 1;
  userset_status_[0] = 0;
  // create_node_map takes lock_ again on this thread, so lock_ has to be a kind that its owner may
  // lock more than once.
  if (create_node_map() != 0) {
    CLW_LOG(kError, kLangAll, "if%d xml map error!\n", record->card_index);
    close_pcie_device(&ctx_);
    return true;
  }
  mode_word_ = static_cast<std::int32_t>(card_settings_[1]);
  baud_ = static_cast<std::int32_t>(card_settings_[0]);
  // Slave link mode and the juniper card start with 0, everything else with 1. This is the value
  // behind DeviceLinkModeReg, so a later port_write can replace it until the interface is closed
  // and opened again.
  for (int i = 0; i < 4; ++i)
    slots_[i].per_device = (record->link_mode == cl_role::slave || record->card_type == card_type::juniper) ? 0 : 1;
  prepare_device_slots();
  // The result is not looked at: a user set that can't be loaded doesn't stop the interface from
  // opening.
  load_userset(true, 0);
  parent_ = static_cast<CTLSystem*>(record->owner);
  return true;
}

GC_ERROR CGentlInterface::close() {
  // The devices go first and outside the lock: closing one joins its streams'
  // status threads, whose card status refresh takes this lock (a join under it
  // could wait for ever), and they read the card through this interface's handle.
  std::vector<std::unique_ptr<CGentlDevice>> open;
  {
    std::lock_guard lock(lock_);
    // Moving the pointers out leaves the table entries without a device, so a call arriving while
    // the lock is free can't reach one that is being destroyed.
    for (auto& e : devices_)
      if (e.device) open.push_back(std::move(e.device));
  }
  open.clear();  // each device's destructor closes it
  std::lock_guard lock(lock_);
  close_pcie_device(&ctx_);
  // No ring means the interface was never opened or is already closed. That lets the destructor
  // call close() after an explicit close.
  if (!ring_) return 0;
  ring_->clear();
  ring_.reset();
  id_.clear();
  devices_.clear();
  update_capacity_ = 0;
  return 0;
}

// The interface's user set at open, behind the card's user-set switch (never
// set in this producer: the settings file and user-set folder stay empty).
GC_ERROR CGentlInterface::load_userset(bool check_settings, int flag) {
  userset_tables& u = ctx_.userset;
  // With user sets switched off this counts as success, and no file or setting is touched.
  if (!u.enabled || !record_) return 0;
  const int card = record_->card_index;
  int saved = flag;
  if (check_settings) {
    const std::string key = "open_userset_if_" + std::to_string(card);
    // The setting replaces the flag argument, with 0 if the key is absent. Card 2 reads the key
    // open_userset_if_2.
    saved = profile_int("SystemInfo", key.c_str(), 0, u.settings_path);
  }
  userset_status_[4] = saved;
  std::string file;
  // The range test protects if_names, which is indexed by card. A card outside 0 to 7 gets the
  // default file even if a saved set was asked for.
  if (saved && card >= 0 && card < 8) {
    file = u.folder + u.if_names[card];
    CLW_LOG(kInfo, kLangAll, "UserSet load userset_if_%d(%d)\n", card, saved);
  } else {
    const int links = record_->link_count;
    // Two links choose 2d2s, three or more choose 4d4s, and anything else 1d1s, so a three-link
    // card loads the four-link defaults.
    file = u.folder + (links == 2   ? "default_if_2d2s.json"
                       : links >= 3 ? "default_if_4d4s.json"
                                    : "default_if_1d1s.json");
    CLW_LOG(kInfo, kLangAll, "UserSet load default_if_(%08X)\n", static_cast<unsigned>(links));
  }
  const std::wstring path = to_wide(file);
  // The leading :: selects the exported C function. The two null outputs mean the list of entries
  // is not wanted back.
  return ::zt_genapi_load_ini(this, path.c_str(), nullptr, nullptr);
}

// Returns the number of devices, not an error code, in spite of its type: update_device_list
// treats 0 as a failure and port_read serves the value as DeviceCount. Calling it again is
// harmless, since it rewrites the same slot fields and leaves per_device alone.
GC_ERROR CGentlInterface::prepare_device_slots() {
  if (!record_) return 0;
  // One device per link, at most 32. A card with four links gets device0 to device3.
  device_count_ = std::min<std::int32_t>(record_->link_count, 32);
  card_kind_ = static_cast<int>(card_family(static_cast<std::uint32_t>(record_->card_type), second_card_family));
  for (int i = 0; i < device_count_; ++i) {
    slots_[i].id = "device" + std::to_string(i);
    slots_[i].serial = record_->serial;
    slots_[i].index = i;
    slots_[i].owner = this;
    slots_[i].card_kind = card_kind_;
    slots_[i].card_type = record_->card_type;
  }
  return device_count_;
}

// Builds a fresh list of ids, compares it with ring_ and rebuilds the device table only if
// something changed. When the ids are the same, the table and the open devices in it are left as
// they are.
GC_ERROR CGentlInterface::update_device_list(bool8_t* changed, uint64_t timeout) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (prepare_device_slots() == 0) return GC_ERR_NOT_INITIALIZED;
  bool now_changed = false;
  // Only zero or nonzero matters. Zero skips the rescan and reports no change; any other value
  // rescans at once without waiting, because the ids come from the card record.
  if (timeout != 0) {
    CRingAutoMem fresh(update_capacity_);
    for (int i = 0; i < device_count_; ++i) fresh.push(slots_[i].id.c_str());
    now_changed = ring_->sync_from(fresh);
  }
  if (changed) *changed = now_changed;
  const int n = ring_->get_count();
  if (now_changed) {
    rebuild_table(*ring_, devices_);
  } else {
    // Logging only. The length counts the closing zero, so device0 is logged as 8.
    for (int k = 0; k < n; ++k) {
      const std::string id = ring_->text_at(static_cast<std::uint32_t>(k));
      CLW_LOG(kInfo, kLangAll, "IFUpdateDeviceList:  %d, ID:%s, len=%lld\n", k, id.c_str(),
              static_cast<long long>(id.size() + 1));
    }
  }
  return 0;
}

// Reports the ring as the last update_device_list left it; nothing is scanned here.
GC_ERROR CGentlInterface::get_num_devices(uint32_t* count) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(ring_->get_count());
  return 0;
}

GC_ERROR CGentlInterface::get_device_id(uint32_t index, char* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  return ring_->get_item_id(index, buffer, size);
}

// An open device answers for itself; a closed one is described from the card record. The table
// must have been filled by an update first, otherwise the answer is GC_ERR_NOT_INITIALIZED and not
// an unknown id.
GC_ERROR CGentlInterface::get_device_info(const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                                          size_t* size) {
  std::lock_guard lock(lock_);
  if (!ring_ || devices_.empty()) return GC_ERR_NOT_INITIALIZED;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const device_entry& e = devices_[i];
    if (e.id != id) continue;
    if (e.device) return e.device->DevGetInfo(cmd, type, buffer, size);
    // Numbers devices across cards, four to a card: position 2 on card 1 becomes 1 x 4 + 2 = 6.
    return get_device_info_of(record_->card_index * 4 + static_cast<int>(i), e.id, record_, cmd, type, buffer, size);
  }
  return GC_ERR_INVALID_ID;
}

// Finds the table entry, claims the link against other users, opens the device and only then
// stores it. The entry owns the device; the caller gets a plain pointer that is good until
// release_device or close().
GC_ERROR CGentlInterface::open_device(const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out) {
  std::lock_guard lock(lock_);
  if (!ring_ || !record_) return GC_ERR_NOT_INITIALIZED;
  // A caller may open a device without updating the list first, as an empty table is filled here.
  // Otherwise only the slots are refreshed.
  if (devices_.empty())
    update_device_list(nullptr, 5000);
  else
    prepare_device_slots();
  device_entry* entry = nullptr;
  for (auto& e : devices_)
    if (e.id == id) entry = &e;
  if (!entry) return GC_ERR_INVALID_ID;
  if (entry->device) return GC_ERR_RESOURCE_IN_USE;
  // The slot indexes slots_ below, so it is checked against the count that was just refreshed.
  if (entry->slot < 0 || entry->slot >= device_count_) return GC_ERR_INVALID_ID;
  // A local until hold() moves it into the device, so any return before that destroys the claim
  // along with the function's other locals.
  device_claim claim;
  if (!claim.take(record_->card_index, entry->slot)) {
    const std::string why = std::string(id) + " (card " + std::to_string(record_->card_index) + ", link " +
                            std::to_string(entry->slot) + ") is already open in another copy of this producer";
    CLW_LOG(kError, kLangAll, "IFOpenDevice: %s\n", why.c_str());
    record_error_words(GC_ERR_RESOURCE_IN_USE, why);
    return GC_ERR_RESOURCE_IN_USE;
  }
  std::string why;
  const cardlock::card card = card_lock_identity(static_cast<std::uint32_t>(record_->card_index), record_->serial,
                                                 "card " + record_->display_name);
  // On refusal the reason comes back in why, which goes both to the log and to the recorded error
  // text.
  if (!claim.take_link(card, entry->slot, flags == DEVICE_ACCESS_EXCLUSIVE, id, why)) {
    CLW_LOG(kError, kLangAll, "IFOpenDevice: %s\n", why.c_str());
    record_error_words(GC_ERR_ACCESS_DENIED, why);
    return GC_ERR_ACCESS_DENIED;
  }
  std::unique_ptr<CGentlDevice> device(new (std::nothrow) CGentlDevice);
  if (!device) return GC_ERR_NOT_INITIALIZED;
  // The mask keeps the index within the four link configurations: slot 5 would use entry 1. The
  // values are taken at this moment, so later register writes don't alter these parameters.
  const device_open_params params{link_config_[entry->slot & 3], baud_};
  if (!device->open(id, &slots_[entry->slot], record_->card_index, &entry->slot, params)) return GC_ERR_INVALID_ID;
  device->hold(std::move(claim));
  *out = device.get();
  // The caller's pointer has to be taken before this move, which leaves device empty. That is also
  // why the next call goes through entry->device.
  entry->device = std::move(device);
  entry->device->load_userset(true, 0);
  return 0;
}

// Passes ownership to the caller, so the device can be destroyed after lock_ is released, as
// close() needs too. The entry stays in the table without a device and can be opened again. A null
// or unknown device gives null.
std::unique_ptr<CGentlDevice> CGentlInterface::release_device(const CGentlDevice* device) {
  std::lock_guard lock(lock_);
  for (auto& e : devices_)
    if (device && e.device.get() == device) return std::move(e.device);
  return nullptr;
}

GC_ERROR CGentlInterface::get_info(INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard lock(lock_);
  if (!ring_ || id_.empty()) return GC_ERR_NOT_INITIALIZED;
  switch (cmd) {
    case INTERFACE_INFO_ID: return put_info_text(id_, type, buffer, size);
    case INTERFACE_INFO_DISPLAYNAME: return put_info_text(record_->interface_name, type, buffer, size);
    // Fixed text, the same for every card family.
    case INTERFACE_INFO_TLTYPE: return put_info_text("CL", type, buffer, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

GC_ERROR CGentlInterface::get_parent(TL_HANDLE* out) {
  std::lock_guard lock(lock_);
  *out = parent_;
  return 0;
}

// Only the interface port has a description here; for any other handle level the count is 0.
GC_ERROR CGentlInterface::get_num_port_urls(gentl::handle_kind level, uint32_t* count) {
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = level == gentl::kind_interface ? 1 : 0;
  return 0;
}

GC_ERROR CGentlInterface::get_port_info(gentl::handle_kind level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                                        size_t* size) {
  if (level != gentl::kind_interface) return 0;
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (cmd == PORT_INFO_ID && id_.empty()) return GC_ERR_ERROR;
  return port_info_value(cmd,
                         {id_, record_->vendor_name, record_->model_name, "TLInterface", kVersion, "InterfacePort"},
                         GC_ERR_NOT_IMPLEMENTED, type, buffer, size);
}

GC_ERROR CGentlInterface::get_port_url_info(gentl::handle_kind level, uint32_t, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                                            void* buffer, size_t* size) {
  if (!ring_ || !record_) return GC_ERR_NOT_INITIALIZED;
  if (level != gentl::kind_interface) return GC_ERR_NOT_IMPLEMENTED;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (cmd == URL_INFO_URL) {
    // With a null buffer the read returns only the length, which the URL needs. The arguments
    // match those of the Description case in port_read, so the length announced is that of the
    // file served there.
    std::size_t length = 0;
    if (!record_->description_file ||
        read_module_file(record_->description_file, card_kind_ != camera_link_family, nullptr, &length, false) != 0)
      return GC_ERR_NOT_AVAILABLE;
    char url[256];
    // Gives local:, the file name, the address and the length, with both numbers in hex and no 0x.
    // A file of 6699 bytes ends the URL with 1a2b.
    std::snprintf(url, sizeof url, "local:%s;%llx;%zx", record_->description_file,
                  static_cast<unsigned long long>(interface_reg::Description), length);
    if (type) *type = INFO_DATATYPE_STRING;
    return copy_to_caller(url, std::strlen(url) + 1, buffer, size);
  }
  if (cmd >= 1 && cmd <= 5) {
    const std::int32_t one = 1;
    if (type) *type = INFO_DATATYPE_INT32;
    return copy_to_caller(&one, 4, buffer, size);
  }
  return GC_ERR_NOT_IMPLEMENTED;
}

// Addresses are tried in order: the exact registers in the switch, the voltage and current ranges,
// the selected device's identity, and last the card's own registers. An address added to the
// switch therefore hides a card register of the same number.
GC_ERROR CGentlInterface::port_read(gentl::handle_kind level, uint64_t address, void* buffer, size_t* size) {
  if (!ring_ || !record_) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (level != gentl::kind_interface) return GC_ERR_ERROR;
  const uint64_t s = static_cast<uint64_t>(selector_) * kDeviceStride;
  const interface_info& r = *record_;
  switch (address) {
    case interface_reg::Description:
      return read_module_file(r.description_file ? r.description_file : "", card_kind_ != camera_link_family, buffer,
                              size, false);
    // A command register with nothing to read: it succeeds with zero bytes.
    case interface_reg::DeviceUpdateListReg: *size = 0; return 0;
    case interface_reg::DeviceCount: {
      const std::uint16_t n = static_cast<std::uint16_t>(prepare_device_slots());
      return put_register(&n, 2, buffer, size);
    }
    case interface_reg::CardType: return put_register_text_filled(r.card_type_text, buffer, size);
    case interface_reg::CardTypeLength: return put_register_length(r.card_type_text, buffer, size);
    case interface_reg::CardSerialNumber: return put_register_text_filled(r.serial, buffer, size);
    case interface_reg::CardSerialNumberLength: return put_register_length(r.serial, buffer, size);
    case interface_reg::CardReserved: return put_register_text_filled(" ", buffer, size);
    // One space plus the closing zero, matching the text served by CardReserved.
    case interface_reg::CardReservedLength: return put_u32(2, buffer, size);
    case interface_reg::InterfaceID: return id_.empty() ? GC_ERR_ERROR : put_register_text_filled(id_, buffer, size);
    case interface_reg::InterfaceIDLength: return id_.empty() ? GC_ERR_ERROR : put_register_length(id_, buffer, size);
    case interface_reg::CardFirmwareVersion: return put_register_text_filled(r.version, buffer, size);
    case interface_reg::CardFirmwareVersionLength: return put_register_length(r.version, buffer, size);
    case interface_reg::CardByteField: return put_register(&r.channel_byte, 1, buffer, size);
    case interface_reg::DeviceSelectorReg: {
      const std::uint16_t v = static_cast<std::uint16_t>(selector_);
      return put_register(&v, 2, buffer, size);
    }
    case interface_reg::InterfaceVendorName: return put_register_text_filled(r.vendor_name, buffer, size);
    case interface_reg::InterfaceVendorNameLength: return put_register_length(r.vendor_name, buffer, size);
    case interface_reg::InterfaceModelName: return put_register_text_filled(r.model_name, buffer, size);
    case interface_reg::InterfaceModelNameLength: return put_register_length(r.model_name, buffer, size);
    case interface_reg::CardProductName: return put_register_text_filled(r.product, buffer, size);
    case interface_reg::CardProductNameLength: return put_register_length(r.product, buffer, size);
    case interface_reg::DeviceLinkModeReg:
      // The selector register accepts 4, but there are only four slots, 0 to 3. The reset is
      // stored, so later reads of the selector give 0 too.
      if (selector_ > 3) selector_ = 0;
      return put_register(&slots_[selector_].per_device, 4, buffer, size);
    case interface_reg::CardLinkCount: return put_register(&r.link_count, 4, buffer, size);
    case interface_reg::FirmwareModeReg:
      // A card with fewer than two links always reads 0, and a mode written earlier is lost at
      // this point.
      if (r.link_count < 2) mode_word_ = 0;
      return put_register(&mode_word_, 4, buffer, size);
    case interface_reg::CardTemperature: {
      // Checked before the card is asked, so a short buffer costs no hardware access and the
      // caller learns the width needed.
      if (*size < 4) {
        *size = 4;
        return GC_ERR_BUFFER_TOO_SMALL;
      }
      std::uint32_t w0 = 0, w2 = 0;
      float f3 = 0, f4 = 0;
      if (!pcie_get_fan_status(&ctx_.card, &w0, &w2, &f3, &f4)) return GC_ERR_IO;
      {
        // fan_speed() reads these values under the same lock. One query yields both: the first is
        // kept for fan_speed(), the second is the temperature answered here.
        std::lock_guard lock(lock_);
        fan_state_[0] = f3;
        fan_state_[1] = f4;
      }
      return put_float(f4, buffer, size);
    }
    // The four counters come from words held in memory; reading them doesn't touch the card.
    case crc_counter(0): return put_register(&status_words_[0], 4, buffer, size);
    case crc_counter(1): return put_register(&status_words_[1], 4, buffer, size);
    case crc_counter(2): return put_register(&status_words_[2], 4, buffer, size);
    case crc_counter(3): return put_register(&status_words_[3], 4, buffer, size);
    case interface_reg::CofSupported: return put_u32(card_kind_ == fibre_card_family ? 1 : 0, buffer, size);
    case interface_reg::CofHighSpeedUpEn: return put_u32(status_bytes_[0], buffer, size);
    case interface_reg::CofFecEn: return put_u32(status_bytes_[1], buffer, size);
    case interface_reg::IfUserSetSelectorReg: return put_register(&userset_status_[0], 4, buffer, size);
    case interface_reg::IfUserSetLoadReg:
    case interface_reg::IfUserSetSaveReg: return put_u32(0, buffer, size);
    case interface_reg::IfUserSetDefaultReg: return put_register(&userset_status_[4], 4, buffer, size);
    case interface_reg::IfUserSet1Available: return put_register(&userset_status_[2], 4, buffer, size);
    case interface_reg::IfUserSet2Available: return put_register(&userset_status_[3], 4, buffer, size);
    case interface_reg::IfUserSetStatus: return put_register(&userset_status_[1], 4, buffer, size);
    case interface_reg::IfUserSetEnable: return put_u32(ctx_.userset.enabled, buffer, size);
    default: break;
  }
  if (address >= interface_reg::CardVoltage0 && address <= interface_reg::CardVoltage3) {
    if (*size < 4) return put_u32(0, buffer, size);  // refused with the width
    std::uint32_t word = 0;
    const std::size_t four = 4;
    // The offset from CardVoltage0 is carried over unchanged to the card's own voltage words, so
    // both blocks must keep the same spacing.
    if (cl_port_reg_read(&ctx_, card_reg::CardVoltageWord0 + (address - interface_reg::CardVoltage0), &word, &four) !=
        0)
      return GC_ERR_IO;
    // Only the low 16 bits count, at 1.25 thousandths each: 0x2580 is 9600, and 9600 x 1.25 / 1000
    // = 12.0.
    return put_float(static_cast<float>((word & 0xFFFF) * 1.25 / 1000.0), buffer, size);
  }
  if (address >= interface_reg::CardCurrent0 && address <= interface_reg::CardCurrent3) {
    if (*size < 4) return put_u32(0, buffer, size);
    std::uint32_t word = 0;
    const std::size_t four = 4;
    if (cl_port_reg_read(&ctx_, card_reg::CardCurrentWord0 + (address - interface_reg::CardCurrent0), &word, &four) !=
        0)
      return GC_ERR_IO;
    // Here a count is one thousandth, so 1500 reads as 1.5.
    return put_float(static_cast<float>((word & 0xFFFF) / 1000.0), buffer, size);
  }
  // The selected device's identity.
  const uint64_t base = address - s;
  const bool vendor = base == interface_reg::DeviceVendorName || base == interface_reg::DeviceVendorNameLength;
  const bool model = base == interface_reg::DeviceModelName || base == interface_reg::DeviceModelNameLength;
  if (vendor || model || base == interface_reg::DeviceAccessStatusReg || base == interface_reg::DeviceID ||
      base == interface_reg::DeviceIDLength) {
    char id[128] = {};
    std::size_t n = sizeof id;
    // The id comes from the ring, so the device list must have been updated. A selector beyond the
    // list returns the ring's error.
    if (const int rc = get_device_id(static_cast<uint32_t>(selector_), id, &n); rc != 0) return rc;
    if (base == interface_reg::DeviceID) return put_register_text_filled(id, buffer, size);
    if (base == interface_reg::DeviceIDLength) return put_register_length(id, buffer, size);
    const DEVICE_INFO_CMD cmd = vendor ? DEVICE_INFO_VENDOR : model ? DEVICE_INFO_MODEL : DEVICE_INFO_ACCESS_STATUS;
    INFO_DATATYPE type = 0;
    if (base == interface_reg::DeviceVendorNameLength || base == interface_reg::DeviceModelNameLength) {
      std::size_t text = 0;
      // A null buffer asks only for the size of the text.
      if (const int rc = get_device_info(id, cmd, &type, nullptr, &text); rc != 0) return rc;
      return put_u32(static_cast<std::uint32_t>(text), buffer, size);
    }
    if (cmd != DEVICE_INFO_ACCESS_STATUS) {
      char text[256] = {};
      std::size_t n = sizeof text;
      if (const int rc = get_device_info(id, cmd, &type, text, &n); rc != 0) return rc;
      return put_register_text_filled(text, buffer, size);
    }
    // Only the access status gets this far, and it is written straight into the caller's buffer.
    return get_device_info(id, cmd, &type, buffer, size);
  }
  if (address < (1ull << 32)) {
    // Card registers are 32 bits wide: a wider access is refused, not half-answered.
    if (*size == 0 || *size > 4) return GC_ERR_INVALID_PARAMETER;
    return cl_port_reg_read(&ctx_, address, buffer, size) == 0 ? 0 : GC_ERR_IO;
  }
  return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR CGentlInterface::port_write(gentl::handle_kind level, uint64_t address, const void* buffer, size_t* size) {
  if (!ring_) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (level != gentl::kind_interface) return GC_ERR_ERROR;
  std::int32_t v = 0;
  switch (address) {
    case interface_reg::ZarEvarConfigurationReg:
      if (!take_value(buffer, size, &v)) return GC_ERR_BUFFER_TOO_SMALL;
      if (selector_ > 3) selector_ = 0;
      // Used when open_device next opens this link; a device that is already open keeps the
      // parameters it was given.
      link_config_[selector_] = v;
      CLW_LOG(kInfo, kLangAll, "set ZarEvarConfiguration:%s\n", cxp_link_config_name(static_cast<std::uint32_t>(v)));
      return 0;
    case interface_reg::DeviceLinkModeReg:
      if (!take_value(buffer, size, &v)) return GC_ERR_BUFFER_TOO_SMALL;
      if (selector_ > 3) selector_ = 0;
      link_config_[selector_] = v;
      // Kept here as well because this is the copy port_read returns.
      slots_[selector_].per_device = v;
      return 0;
    case interface_reg::FirmwareModeReg:
      if (!take_value(buffer, size, &v)) return GC_ERR_BUFFER_TOO_SMALL;
      // Held in memory only; this write sends nothing to the card.
      mode_word_ = v;
      return 0;
    case interface_reg::CardPulse0Reg:
    case interface_reg::CardPulse1Reg: {
      if (!take_value(buffer, size, &v)) return GC_ERR_BUFFER_TOO_SMALL;
      // Only the value 1 starts the pulse; any other is refused before the card is touched.
      if (v != 1) return GC_ERR_INVALID_ADDRESS;
      const std::uint64_t reg = address == interface_reg::CardPulse0Reg ? card_reg::CardPulse0 : card_reg::CardPulse1;
      const std::uint32_t on = 3, off = 0;
      const std::size_t four = 4;
      cl_port_reg_write(&ctx_, reg, &on, &four);
      // Holds the register at 3 for half a second before the 0 ends the pulse. The calling thread
      // is blocked for that time.
      Sleep(500);
      cl_port_reg_write(&ctx_, reg, &off, &four);
      return 0;
    }
    case interface_reg::DeviceUpdateListReg: update_device_list(nullptr, 5000); return 0;
    case interface_reg::DeviceSelectorReg:
      if (!take_value(buffer, size, &v)) return GC_ERR_BUFFER_TOO_SMALL;
      // The unsigned cast sends negative values to 0 too: -1 becomes 4294967295, which is above 4.
      selector_ = static_cast<std::uint32_t>(v) > 4 ? 0 : v;
      return 0;
    default: break;
  }
  if (address < (1ull << 32)) {
    if (*size == 0 || *size > 4) return GC_ERR_INVALID_PARAMETER;  // a card register is 32 bits wide
    return cl_port_reg_write(&ctx_, address, buffer, size) == 0 ? 0 : GC_ERR_IO;
  }
  return GC_ERR_INVALID_ADDRESS;
}

// Returns the value stored by the last CardTemperature read and doesn't query the card itself.
double CGentlInterface::fan_speed() {
  std::lock_guard lock(lock_);
  return fan_state_[0];
}

// Builds the map once; later calls find it and return success.
GC_ERROR CGentlInterface::create_node_map() {
  std::lock_guard lock(lock_);
  if (nodes_.map) return 0;
  try {
    nodes_ = build_node_map(this, gentl::kind_interface, "InterfacePort", false);
    // features_ gets a plain pointer into the map, so it must be detached before the map is
    // destroyed, as the destructor does.
    features_.attach(nodes_.map ? nodes_.map->_Ptr() : nullptr, this);
    return nodes_.map ? 0 : GC_ERR_ERROR;
  } catch (...) {
    // Exceptions from building the map stop here and become a code, so open() can test a plain
    // result.
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR CGentlInterface::get_xml(uint32_t url_index, void* buffer, size_t* size) {
  return read_module_xml(this, gentl::kind_interface, url_index, buffer, size);
}

}  // namespace clwin
