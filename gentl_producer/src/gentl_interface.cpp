// Interface module: one opened card, its devices by link mode, the interface
// port (kind 1) and the interface user set.
#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include <busmaster/card_identity.hpp>
#include <gentl_common/module_registers.h>
#include <gentl_common/port_answer.h>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "gentl_state.h"
#include <gentl_common/handle_kind.h>
#include "tl_config.h"
#include "zt_extension.h"
#include "zt_log.h"

namespace {

// The card as the card lock of the system names it: a device holds one lock per link it uses,
// alone when opened for exclusive access, beside other holders otherwise, so that a device one
// process has opened exclusively is refused to every other process (and to another copy of this
// producer), and an exclusive open is refused while another process has it open.
cardlock::card lock_identity(const interface_info& record) {
  // Every lock query and lock request in this code gets its card from here. The identity must come
  // out the same for the same card each time, otherwise a lock taken under one identity would not
  // be seen under another.
  return busmaster::card_identity(record.node, record.card_type, record.texts.serial, "card " + record.id);
}

// Asks about each link in the mask and stops at the first one held alone elsewhere. With link_mask
// 0x6, links 1 and 2 are asked; an empty mask gives false.
bool any_link_held_alone(const interface_info& record, uint32_t link_mask) {
  const cardlock::card card = lock_identity(record);
  for (uint32_t link = 0; link < 32; ++link)
    if ((link_mask >> link & 1) && cardlock::held_alone_elsewhere(card, cardlock::link_slot(link))) return true;
  return false;
}

// The device's links held for an open with `flags`; an access-denied answer with its words when
// another process stands in the way or no lock can be had.
GC_ERROR take_links(const interface_info& record, const std::string& device_id, uint32_t link_mask,
                    DEVICE_ACCESS_FLAGS flags, std::vector<cardlock::lock>& held) {
  // All or nothing: `held` either gains a lock for each link in the mask or ends up empty. With
  // mask 0x3, if link 0 is taken and link 1 refused, the lock on link 0 is given back by clearing
  // `held`.
  const cardlock::card card = lock_identity(record);
  for (uint32_t link = 0; link < 32; ++link) {
    if (!(link_mask >> link & 1)) continue;
    std::string why;
    // Only DEVICE_ACCESS_EXCLUSIVE asks to be alone on the link; read-only and the other access
    // flags ask for a hold that can stand beside others.
    cardlock::lock l = cardlock::take_device_link(card, link, flags == DEVICE_ACCESS_EXCLUSIVE, device_id, why);
    if (l.held()) {
      held.push_back(std::move(l));
      continue;
    }
    gentl::record_error_text(GC_ERR_ACCESS_DENIED, why);
    held.clear();
    return GC_ERR_ACCESS_DENIED;
  }
  return GC_ERR_SUCCESS;
}

}  // namespace

// The node map is given the interface's own recursive mutex, so both work under one lock and a
// call that comes back into the interface on the same thread does not block itself.
CGentlInterface::CGentlInterface() : card(producer_backend().new_card_port()) { features.owner_lock = &mutex; }

CGentlInterface::~CGentlInterface() {
  close();
  // Devices of an interface that never opened, freed while this interface's
  // members are still there.
  device_list.clear();
}

// Opens in steps that depend on each other: ring and record first, then the card, then the node
// map, and the device records last. Opening an interface that is already open returns true and
// ignores the arguments. A failure after the argument check rolls back through `undo`, so the
// interface counts as closed again.
bool CGentlInterface::open(const char* text, interface_info* info, CTLSystem* system) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (id_ring) return true;
  if (!text || !info) return false;
  // Resetting id_ring matters most here, because the other methods test it to tell open from
  // closed. The card is not closed by this; a failure after card->open has to do that itself.
  auto undo = [&] {
    device_list.clear();
    id.clear();
    id_ring.reset();
    record = nullptr;
  };
  id = text;
  record = info;
  id_ring.reset(new (std::nothrow) CRingAutoMem(4));
  if (!id_ring) {
    undo();
    return false;
  }
  update_capacity = 8;
  if (!record->interface_xml || !record->interface_factory_set) {
    // The back end named no description or factory set: the interface would have no features.
    open_failure = GC_ERR_NOT_AVAILABLE;
    gentl::record_error_text(open_failure, "the card family names no interface description or factory set");
    undo();
    return false;
  }
  // The family has to be in card_config before card->open, which is handed that structure.
  card_config.family = record->family;
  if (const int r = card->open(static_cast<int>(record->card_index), card_config); r != 0) {
    open_failure = gentl::backend_answer(r);
    undo();
    return false;
  }
  userset_word = 1;
  {
    // Set 1 is offered for loading once it was saved (by this program or another one).
    auto cfg = tlbase::config::lock_saved();
    userset1_available = stored_userset(cfg, 1).empty() ? 0 : 1;
  }
  userset_selector = 0;
  // Built only now because GCReadPort and GCWritePort answer "not initialized" until id_ring and
  // record are set, and pass addresses they do not handle on to the card, which must be open.
  if (create_node_map() != GC_ERR_SUCCESS) {
    // Without its node map the interface is not usable: release the card and
    // leave the interface closed instead of open on a released card.
    open_failure = zt_ext::description_failure(record->interface_xml, features.failure);
    card->close();
    undo();
    return false;
  }
  // Must come before build_device_ids, which hands link_mode to the back end to lay out the
  // devices.
  link_mode = card_config.link_mode;
  // Sets the starting link mode of each device once per open. build_device_ids leaves this field
  // alone, so a mode set later by set_device_link_mode survives the many rebuilds of the records.
  for (int i = 0; i < 4; ++i) device_records[i].camera_present = record->device_link_mode;
  build_device_ids();
  parent = system;
  return true;
}

// Closing twice is harmless: without id_ring it returns success at once. The device list is
// emptied before card->close, so devices still open are destroyed while their card is open.
GC_ERROR CGentlInterface::close() {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_SUCCESS;
  id_ring->clear();
  id_ring.reset();
  id.clear();
  device_list.clear();
  update_capacity = 0;
  open_devices = 0;
  card->close();
  // The system's entry, which owns this interface, is taken out by the
  // closing export after this (system lock, never under the interface lock).
  return GC_ERR_SUCCESS;
}

// Refreshes the device records from the current link mode and link settings. It runs on list
// updates, device opens and reads of the DeviceCount register, so it must stay repeatable and must
// not reset state that belongs to an open device.
int32_t CGentlInterface::build_device_ids() {
  // The back end answers the number of devices and fills link_mask, from which address_of later
  // takes the links of each device.
  device_count = producer_backend().device_layout(record, link_mode, link_mask);
  for (int i = 0; i < device_count; ++i) {
    // A positive setting packs two values: the connection count in the upper 16 bits and the bit
    // rate code in the lower 16. 0x00040028 gives 4 connections and code 0x28. Zero or a negative
    // value is no such pair; it is kept whole as the code, with 0 connections.
    if (link_config[i] > 0) {
      connection_count[i] = static_cast<uint32_t>(link_config[i]) >> 16;
      bit_rate_code[i] = static_cast<uint32_t>(link_config[i]) & 0xFFFF;
    } else {
      connection_count[i] = 0;
      bit_rate_code[i] = static_cast<uint32_t>(link_config[i]);
    }
  }
  // Without a record the card kind from the last open stays as it is.
  if (record) card_kind = record->family;
  for (int i = 0; i < device_count; ++i) {
    device_record& r = device_records[i];
    // These names are the device ids consumers see. They depend only on the position, so device 0
    // is "device0" after each rebuild and an update can match it to its existing list entry.
    r.name = fmt::format("device{}", i);
    r.index = static_cast<uint32_t>(i);
    r.interface = this;
    r.family = card_kind;
  }
  return device_count;
}

// Collects what a device needs to reach its links into one value. It reads the arrays
// build_device_ids fills, so that must have run first, and `n` must be a valid device index
// because it is not checked here.
link_address CGentlInterface::address_of(int32_t n) const {
  link_address a;
  a.card = record ? record->card_index : 0;
  a.link = static_cast<uint32_t>(n);
  a.link_mask = link_mask[n];
  a.link_count = max_links;
  a.family = card_kind;
  a.speed = bit_rate_code[n];
  a.connections = connection_count[n];
  a.high_speed_up = probe_flag;
  a.fec = aux_flag;
  return a;
}

GC_ERROR CGentlInterface::IFGetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  switch (command) {
    case INTERFACE_INFO_ID: return put_text(id, type, buffer, size);
    case INTERFACE_INFO_DISPLAYNAME:
      // The link count appears twice in the text: an id "x" on a card with 4 links gives
      // "x[4d4s]".
      return put_text(fmt::format("{}[{}d{}s]", id, record->link_count, record->link_count), type, buffer, size);
    case INTERFACE_INFO_TLTYPE: return put_text(tl_type_name(), type, buffer, size);
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Counts the ids in the ring, not the entries of device_list. The ring is filled by
// IFUpdateDeviceList with a timeout other than 0, so devices show up here only after such an
// update.
GC_ERROR CGentlInterface::IFGetNumDevices(uint32_t* count) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = static_cast<uint32_t>(id_ring->get_count());
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlInterface::IFGetDeviceID(uint32_t index, char* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  return id_ring->get_item_id(index, buffer, size);
}

// Brings the id ring up to date, then rebuilds device_list to match if anything changed. The
// timeout is not waited for, only compared with 0: a call with 0 leaves the ring alone and can
// report only a pending link mode change. `changed` may be null.
GC_ERROR CGentlInterface::IFUpdateDeviceList(bool8_t* changed, uint64_t timeout) {
  ZT_LOG_INFO("IFUpdateDeviceList with timeout {}", timeout);
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring) return GC_ERR_NOT_INITIALIZED;
  build_device_ids();
  bool differs = false;
  if (timeout != 0) {
    CRingAutoMem fresh(update_capacity);
    for (int i = 0; i < device_count; ++i) {
      const std::string& name = device_records[i].name;
      // The size counts the terminating zero, so "device0" is pushed with 8 bytes.
      fresh.push({name.c_str(), name.size() + 1});
    }
    // The ring is synchronized in place rather than replaced, and the result tells whether the ids
    // differ from before.
    differs = id_ring->sync_from(fresh);
    if (id_ring->get_count() < fresh.get_count()) ZT_LOG_WARNING("ring is busy...");
  }
  // A link mode written since the last update changes what the devices offer.
  if (device_list_changed) {
    // Cleared as it is consumed, so one mode change is reported by one update only.
    device_list_changed = false;
    differs = true;
  }
  ZT_LOG_INFO("IFUpdateDeviceList: {}", differs ? "changed" : "not changed");
  if (changed) *changed = differs ? 1 : 0;
  if (!differs) return GC_ERR_SUCCESS;
  // Existing entries are moved, not built anew, because an entry may own an open device. Moving
  // the owning pointer leaves the device object at its address, so handles already given out keep
  // pointing to it.
  std::vector<device_entry> rebuilt;
  const int n = id_ring->get_count();
  for (int pos = 0; pos < n; ++pos) {
    char name[1024] = {};
    size_t name_size = sizeof name;
    if (id_ring->get_item_id(static_cast<uint32_t>(pos), name, &name_size) != GC_ERR_SUCCESS) continue;
    name[sizeof name - 1] = '\0';
    // Entries are matched by id, and a match keeps its old index even if its position in the ring
    // has changed.
    auto old =
        std::find_if(device_list.begin(), device_list.end(), [&](const device_entry& e) { return e.id == name; });
    if (old != device_list.end()) {
      rebuilt.push_back(std::move(*old));
      device_list.erase(old);
      continue;
    }
    // A new entry starts closed, with its ring position as index; that index later selects its
    // record, links and info slot.
    rebuilt.push_back(device_entry{name, pos, nullptr});
    if (record) producer_backend().probe_device(address_of(pos));
  }
  // What is left in the old list has no id in the ring any more. It is kept at the end, so a
  // device that is open does not vanish under its user.
  for (auto& e : device_list) rebuilt.push_back(std::move(e));
  device_list = std::move(rebuilt);
  return GC_ERR_SUCCESS;
}

// An open device answers for itself. A closed one is answered from a static table shared by the
// cards, after its id has been written into its slot. An empty device list counts as not
// initialized, so an update or an open has to come first.
GC_ERROR CGentlInterface::IFGetDeviceInfo(const char* device_id, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                          void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || device_list.empty() || !record) return GC_ERR_NOT_INITIALIZED;
  if (!device_id || !size) return GC_ERR_INVALID_PARAMETER;
  for (const device_entry& e : device_list) {
    if (e.id != device_id) continue;
    if (e.module) return e.module->DevGetInfo(command, type, buffer, size);
    // Each card has four consecutive slots in the table: device 1 of card 2 uses slot 1 + 4 * 2 =
    // 9. The check below keeps a high card index from running past the table.
    const int32_t slot = e.index + 4 * static_cast<int32_t>(record->card_index);
    if (e.index < 0 || slot < 0 || slot >= device_info_slot_count) return GC_ERR_INVALID_ID;
    device_info_slot& s = device_info_table()[slot];
    // Clearing the slot and copying one byte less than its size keeps the id terminated, also when
    // it is too long and gets cut.
    std::memset(s.id, 0, sizeof s.id);
    std::strncpy(s.id, e.id.c_str(), sizeof s.id - 1);
    // Busy while another process (or another copy of this producer) has it open exclusively.
    const int32_t status =
        command == DEVICE_INFO_ACCESS_STATUS && any_link_held_alone(*record, address_of(e.index).link_mask)
            ? DEVICE_ACCESS_STATUS_BUSY
            : DEVICE_ACCESS_STATUS_READWRITE;
    // The link locks are asked only for the access status command; for other commands the status
    // passed along is READWRITE without a lock query.
    return CGentlDevice::get_device_info_by_index(slot, command, type, buffer, size, status);
  }
  return GC_ERR_INVALID_ID;
}

// Takes the link locks before touching the device, so a refused open does not disturb another
// holder. Until the device is open the locks belong to a local vector, so each early return gives
// them back.
GC_ERROR CGentlInterface::IFOpenDevice(const char* device_id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  if (!device_id || !out) return GC_ERR_INVALID_PARAMETER;
  if (device_list.empty()) {
    // The timeout must not be 0 here, because an update with 0 would leave the ring, and with it
    // the list, empty.
    IFUpdateDeviceList(nullptr, 5000);
    ZT_LOG_INFO("auto update device list, found {} devices", device_list.size());
  } else {
    // The list itself stays as it is, but link settings written since the last update must reach
    // the records and address_of before the device opens.
    build_device_ids();
  }
  for (device_entry& e : device_list) {
    if (e.id != device_id) continue;
    // Within this interface a device is open at most once, whatever the access flags; sharing
    // applies between processes.
    if (e.module) return GC_ERR_RESOURCE_IN_USE;
    // There are four device records, so an entry with a higher index can be listed but not opened.
    if (e.index < 0 || e.index >= 4) return GC_ERR_INVALID_ID;
    std::vector<cardlock::lock> links;
    const GC_ERROR access = take_links(*record, e.id, address_of(e.index).link_mask, flags, links);
    if (access != GC_ERR_SUCCESS) return access;
    std::unique_ptr<CGentlDevice> device(new (std::nothrow) CGentlDevice());
    if (!device) return GC_ERR_OUT_OF_MEMORY;
    if (!device->open(device_id, &device_records[e.index], address_of(e.index))) {
      // A camera the card cannot talk to is an I/O failure, a broken device
      // description "not available"; both with their cause.
      const std::string why = device->open_failure;
      // Cause and code live in the device, so both are copied before it is destroyed. The error
      // text is recorded after that, so it is the last one written.
      const GC_ERROR code = device->open_failure_code;
      device.reset();
      if (why.empty()) return GC_ERR_INVALID_ID;
      gentl::record_error_text(code, why);
      return code;
    }
    CGentlDevice* opened = device.get();
    // From here the locks live as long as the device: destroying the device releases its links.
    opened->link_locks = std::move(links);
    opened->lock_card = lock_identity(*record);
    e.module = std::move(device);
    *out = opened;
    ++open_devices;
    // A read-only device takes no writes, also not those of its default user set.
    opened->read_only = flags == DEVICE_ACCESS_READONLY;
    // Loaded last, when the device is complete and registered. The open succeeds whatever this
    // load answers.
    if (!opened->read_only) opened->zt_get_userset(-1);
    return GC_ERR_SUCCESS;
  }
  return GC_ERR_INVALID_ID;
}

GC_ERROR CGentlInterface::IFGetParentTL(TL_HANDLE* out) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!out) return GC_ERR_INVALID_PARAMETER;
  *out = parent;
  return GC_ERR_SUCCESS;
}

// Hands the device to the caller, who decides when it is destroyed. The entry stays in the list
// without a module, so the same id can be opened again.
std::unique_ptr<CGentlDevice> CGentlInterface::release_device(const CGentlDevice* device) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  for (device_entry& e : device_list) {
    // The null test is needed because closed entries hold a null module, which would match a null
    // argument.
    if (!device || e.module.get() != device) continue;
    if (open_devices > 0) --open_devices;
    return std::move(e.module);
  }
  return nullptr;
}

std::string CGentlInterface::get_userset_path() const { return card->userset_path; }

// --- user sets ------------------------------------------------------------------------

std::string CGentlInterface::stored_userset(tlbase::config::accessor& cfg, int32_t n) {
  // Set 0 stands for the built-in values and has no stored text. An empty result is how callers
  // recognize a set that was not saved.
  if (!card->open_userset || n <= 0) return {};
  const std::string sets = card->userset_path + "/xml_cfg";
  if (tlbase::setting_object(cfg, card->userset_path).is_empty() || tlbase::setting_object(cfg, sets).is_empty())
    return {};
  // Set 1, for example, is read from userset_path + "/xml_cfg/1", the same place zt_set_userset
  // writes it to.
  return tlbase::setting_object(cfg, sets + "/" + std::to_string(n)).to_string();
}

// Loads a set by laying the stored values over the factory set and applying the result to the
// interface's features. `n` is -1 for the default set, 0 for the built-in values, or the number of
// a stored set. Cards without user sets answer success and change nothing.
GC_ERROR CGentlInterface::zt_get_userset(int32_t n) {
  if (!card->open_userset) return GC_ERR_SUCCESS;
  // -1: the default set at open, which falls back to the built-in values
  // when it names a set never saved; a set asked for by number must exist.
  const bool at_open = n < 0;
  std::string stored;
  {
    // What was saved last, by this program or another one.
    auto cfg = tlbase::config::lock_saved();
    if (n > 0) {
      const GC_ERROR usable = zt_ext::config_usable(cfg, "user set " + std::to_string(n));
      if (usable != GC_ERR_SUCCESS) return usable;
    }
    if (at_open) {
      // If the card has no section in the configuration, the default chosen in this object stays
      // in force.
      if (!tlbase::setting_object(cfg, card->userset_path).is_empty()) {
        int d = 0;
        tlbase::read_setting(cfg, card->userset_path + "/UserSetDefault", d);
        userset_default = d;
      }
      n = userset_default;
    }
    // Copied out as text so that the configuration lock ends with this block; parsing and applying
    // the values run without it.
    stored = stored_userset(cfg, n);
  }
  if (n > 0 && stored.empty()) {
    const std::string why = fmt::format("user set {} of interface {} was never saved", n, id);
    if (!at_open) {
      gentl::record_error_text(GC_ERR_NOT_AVAILABLE, why);
      return GC_ERR_NOT_AVAILABLE;
    }
    ZT_LOG_WARNING("{}: the built-in values are loaded", why);
  }
  zt_ext::cfg_json doc = zt_ext::cfg_json::object();
  try {
    doc = zt_ext::cfg_json::parse(record->interface_factory_set);
  } catch (const std::exception&) {
    gentl::record_error_text(GC_ERR_INVALID_PARAMETER, "the interface's factory user set is not JSON");
    return GC_ERR_INVALID_PARAMETER;
  }
  // A merge patch replaces only the members it names. Factory {"A":{"x":1,"y":2}} with stored
  // {"A":{"y":5}} gives x 1 and y 5, so a feature missing from an older saved set keeps its
  // factory value.
  if (!stored.empty()) doc.merge_patch(zt_ext::cfg_json::parse(stored));
  // Set after the merge so that the current default wins over whatever the stored set says. Any
  // default other than 0 is shown as UserSet1.
  doc["IfUserSetControl"]["IfUserSetDefault"] = userset_default == 0 ? "Default" : "UserSet1";
  if (userset_loading) return GC_ERR_SUCCESS;
  // Applying the values can write the user set registers again. While this flag is up, a nested
  // load stops before applying and a nested save returns at once, so a load neither repeats itself
  // nor overwrites what is stored.
  userset_loading = true;
  const GC_ERROR rc = zt_ext::apply_cfg(this, doc);
  userset_loading = false;
  ZT_LOG_INFO("UserSet load ({}.{}), result({})", card->userset_path, n, rc);
  return rc;
}

// Saves by merging a small patch into the card's section of the configuration. A negative `n`
// writes only the default selection, a positive one the current feature values as that set, and 0
// gives an empty patch that changes no stored value.
GC_ERROR CGentlInterface::zt_set_userset(int32_t n) {
  if (!card->open_userset || userset_loading) return GC_ERR_SUCCESS;
  zt_ext::cfg_json copy = zt_ext::cfg_json::object();
  if (n < 0) copy["UserSetDefault"] = userset_default;
  if (n > 0) {
    zt_ext::cfg_json values = zt_ext::cfg_json::object();
    // The values are collected before the configuration lock is taken, and a failure here leaves
    // the stored sets untouched.
    const GC_ERROR rc = zt_ext::collect_cfg(this, values);
    if (rc != GC_ERR_SUCCESS) {
      ZT_LOG_ERROR("save userset config failed");
      return rc;
    }
    copy["xml_cfg"][std::to_string(n)] = values;
  }
  const std::string patch = copy.dump();
  auto cfg = tlbase::config::lock();
  const GC_ERROR saved = zt_ext::save_config(cfg, [&](jsondoc::doc& doc) {
    jsondoc::val section = doc.get(card->userset_path);
    // The first save for a card finds no section, and a patch needs an object to merge into.
    if (!section.is_object()) section.set_as_object();
    // Merging instead of assigning keeps the rest of the section: saving the default does not drop
    // set 1, and saving set 1 does not drop the default.
    section.merge_patch(patch.c_str());
  });
  if (saved == GC_ERR_SUCCESS) ZT_LOG_INFO("user set {} saved", n);
  if (saved == GC_ERR_SUCCESS && n == 1) userset1_available = 1;
  return saved;
}

// --- interface port ------------------------------------------------------------------

GC_ERROR CGentlInterface::GCGetNumPortURLs(int32_t kind, uint32_t* count) {
  // Answers without an open interface, since the count is fixed.
  if (kind != gentl::kind_interface) return GC_ERR_INVALID_HANDLE;
  if (!count) return GC_ERR_INVALID_PARAMETER;
  *count = 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR CGentlInterface::GCGetPortURLInfo(int32_t kind, uint32_t, URL_INFO_CMD command, INFO_DATATYPE* type,
                                           void* buffer, size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  if (kind != gentl::kind_interface) return GC_ERR_NOT_IMPLEMENTED;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const char* file = record->interface_xml;
  return answer_url_info(command, file, interface_reg::Description, type, buffer, size, true);
}

GC_ERROR CGentlInterface::GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                        size_t* size) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  // Another port kind or an unknown command has no answer: never a silent success.
  if (kind != gentl::kind_interface) return GC_ERR_INVALID_HANDLE;
  // PORT_INFO_PORTNAME is the last command answered; anything beyond it is refused here before the
  // text lookup.
  if (command < 0 || command > PORT_INFO_PORTNAME) return GC_ERR_NOT_AVAILABLE;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  return answer_port_info(kind, command, type, buffer, size);
}

// Reads through `record`, so it may be called only while the interface is open; GCGetPortInfo
// checks that first.
std::string CGentlInterface::port_text(int32_t, PORT_INFO_CMD command) {
  switch (command) {
    case PORT_INFO_ID: return id;
    case PORT_INFO_VENDOR: return record->vendor;
    case PORT_INFO_MODEL: return record->model;
    case PORT_INFO_TLTYPE: return tl_type_name();
    case PORT_INFO_MODULE: return "TLInterface";
    case PORT_INFO_VERSION: return "1.1.4.9";
    case PORT_INFO_PORTNAME: return "InterfacePort";
    default: return "";
  }
}

// An address is tried in a fixed order: the back end, the registers with a fixed address, the
// block of the selected device, and last the card itself. An earlier stage hides the same address
// in a later one.
GC_ERROR CGentlInterface::GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) {
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (kind != gentl::kind_interface) return GC_ERR_ERROR;
  const uint64_t sel = device_selector;
  // Device registers repeat every 4096 bytes. With selector 2 the offset is 0x2000, and only that
  // device's block is recognized below; the block of another device falls through to the card.
  const uint64_t per_device = 4096ull * sel;
  auto device_name = [&](std::string& out) -> GC_ERROR {
    char text[128] = {};
    size_t n = sizeof text;
    const GC_ERROR rc = IFGetDeviceID(static_cast<uint32_t>(sel), text, &n);
    if (rc != GC_ERR_SUCCESS) return rc;
    text[sizeof text - 1] = '\0';
    out = text;
    return GC_ERR_SUCCESS;
  };
  auto device_info = [&](DEVICE_INFO_CMD cmd, bool length_only) -> GC_ERROR {
    std::string name;
    const GC_ERROR rc = device_name(name);
    if (rc != GC_ERR_SUCCESS) return rc;
    INFO_DATATYPE type = 0;
    if (!length_only) return IFGetDeviceInfo(name.c_str(), cmd, &type, buffer, size);
    // The length is found by asking for the value into a scratch buffer and returning the size the
    // call reports, instead of writing the value to the caller's buffer.
    char text[128] = {};
    size_t n = sizeof text;
    const GC_ERROR r = IFGetDeviceInfo(name.c_str(), cmd, &type, text, &n);
    if (r != GC_ERR_SUCCESS) return r;
    return put_u32(static_cast<uint32_t>(n), buffer, size);
  };
  auto text_or_length = [&](const std::string& text, bool length) {
    // The length includes the terminating zero: "abc" reads as 4.
    return length ? put_u32(static_cast<uint32_t>(text.size() + 1), buffer, size)
                  : put_register_text(text, buffer, size);
  };
  {
    int rc = GC_ERR_SUCCESS;
    // True means the back end has handled the address, and rc then holds its result, which may be
    // a failure; false lets the lookup go on.
    if (producer_backend().interface_read(*this, address, buffer, size, rc)) return gentl::backend_answer(rc);
  }
  switch (address) {
    case interface_reg::Description: return read_description(record->interface_xml, buffer, size);
    case interface_reg::DeviceCount: {
      // Counts from a fresh layout rather than the id ring, so it follows a link mode just written
      // even before the next device list update.
      const uint16_t n = static_cast<uint16_t>(build_device_ids());
      return put_register(&n, sizeof n, buffer, size);
    }
    case interface_reg::CardType:
    // A text and its length share one branch, and an address bit tells them apart: set means
    // length. The narrow registers use 0x10, the wider ones further down 0x80, so a new pair has
    // to use the bit that fits its addresses.
    case interface_reg::CardTypeLength: return text_or_length(record->texts.type, address & 0x10);
    case interface_reg::CardSerialNumber:
    case interface_reg::CardSerialNumberLength: return text_or_length(record->texts.serial, address & 0x10);
    case interface_reg::CardReserved:
    case interface_reg::CardReservedLength: return text_or_length(" ", address & 0x10);
    case interface_reg::InterfaceID:
    case interface_reg::InterfaceIDLength: return text_or_length(id, address & 0x80);
    case interface_reg::CardFirmwareVersion:
    case interface_reg::CardFirmwareVersionLength: return text_or_length(record->texts.firmware, address & 0x10);
    case interface_reg::CardByteField: return put_register(&record->texts.flag_byte, 1, buffer, size);
    case interface_reg::DeviceSelectorReg: {
      const uint16_t v = static_cast<uint16_t>(device_selector);
      return put_register(&v, sizeof v, buffer, size);
    }
    case interface_reg::InterfaceVendorName:
    case interface_reg::InterfaceVendorNameLength: return text_or_length(record->vendor, address & 0x80);
    case interface_reg::InterfaceModelName:
    case interface_reg::InterfaceModelNameLength: return text_or_length(record->model, address & 0x80);
    case interface_reg::CardProductName:
    case interface_reg::CardProductNameLength: return text_or_length(record->texts.product_name, address & 0x80);
    case interface_reg::CardLinkCount: return put_u32(record->link_count, buffer, size);
    case interface_reg::FirmwareModeReg:
      // A card with at most one link has no mode to choose, so reading the register also puts
      // link_mode itself back to 0, which the next device layout uses.
      if (record->link_count <= 1) link_mode = 0;
      return put_u32(link_mode, buffer, size);
    case interface_reg::CofHighSpeedUpEn: return put_u32(probe_flag, buffer, size);
    case interface_reg::CofFecEn: return put_u32(aux_flag, buffer, size);
    case interface_reg::IfUserSetSelectorReg: return put_u32(userset_selector, buffer, size);
    case interface_reg::IfUserSetLoadReg:
    // The two command registers read as 1 regardless of any load or save.
    case interface_reg::IfUserSetSaveReg: return put_u32(1, buffer, size);
    case interface_reg::IfUserSetDefaultReg: return put_u32(static_cast<uint32_t>(userset_default), buffer, size);
    case interface_reg::IfUserSet1Available: return put_u32(userset1_available, buffer, size);
    case interface_reg::IfUserSet2Available: return put_u32(userset2_available, buffer, size);
    case interface_reg::IfUserSetStatus: return put_u32(userset_word, buffer, size);
    case interface_reg::IfUserSetEnable: return put_u32(card->open_userset ? 1 : 0, buffer, size);
    default: break;
  }
  // These addresses depend on the selector at run time, so they cannot be cases of the switch
  // above.
  if (address == interface_reg::DeviceID + per_device || address == interface_reg::DeviceIDLength + per_device) {
    std::string name;
    const GC_ERROR rc = device_name(name);
    if (rc != GC_ERR_SUCCESS) return rc;
    return text_or_length(name, address & 0x80);
  }
  if (address == interface_reg::DeviceVendorName + per_device) return device_info(DEVICE_INFO_VENDOR, false);
  if (address == interface_reg::DeviceVendorNameLength + per_device) return device_info(DEVICE_INFO_VENDOR, true);
  if (address == interface_reg::DeviceModelName + per_device) return device_info(DEVICE_INFO_MODEL, false);
  if (address == interface_reg::DeviceModelNameLength + per_device) return device_info(DEVICE_INFO_MODEL, true);
  if (address == interface_reg::DeviceAccessStatusReg + per_device)
    return device_info(DEVICE_INFO_ACCESS_STATUS, false);
  // The card takes 32-bit addresses. The limit makes the cast lossless; from 0x100000000 on an
  // address is refused instead of wrapping to a low one.
  if (address <= 0xFFFFFFFFull) return gentl::backend_answer(card->read(static_cast<uint32_t>(address), buffer, size));
  return GC_ERR_INVALID_ADDRESS;
}

uint32_t CGentlInterface::selected_device() {
  // An out-of-range selector is not only read as 0 but also set back to 0, so later register
  // accesses use device 0 too.
  if (device_selector > 3) device_selector = 0;
  return device_selector;
}

// The mask keeps the index within the four devices by wrapping: 5 reads device 1.
int32_t CGentlInterface::device_link_config(uint32_t index) const { return link_config[index & 3]; }

uint32_t CGentlInterface::device_link_mode(uint32_t index) const { return device_records[index & 3].camera_present; }

// Link mode of a device: it reaches a closed device at its next open or
// remote port request; an open device switched to 1 (its camera protocol) brings its camera
// port up now (prepare_camera_port), and keeps its mode when the camera does not answer.
GC_ERROR CGentlInterface::set_device_link_mode(uint32_t index, uint32_t mode) {
  index &= 3;
  device_record& r = device_records[index];
  CGentlDevice* device = nullptr;
  // Only an open device is looked for; for a closed one the new mode is just noted in its record.
  for (const device_entry& e : device_list) {
    if (e.module && e.index == static_cast<int32_t>(index)) {
      device = e.module.get();
      break;
    }
  }
  if (device && mode == 1 && r.camera_present != 1) {
    const uint32_t before = r.camera_present;
    // The new mode is put in the record and the device before the port is brought up. If the
    // camera does not answer, both go back to the old mode and the function leaves before the
    // change is marked for the next update.
    r.camera_present = 1;
    device->camera_present = 1;
    if (device->prepare_camera_port() != GC_ERR_SUCCESS) {
      r.camera_present = before;
      device->camera_present = static_cast<int32_t>(before);
      ZT_LOG_ERROR("DeviceLinkMode GenCP: the camera on link {} does not answer on its serial port", index);
      gentl::record_error_text(GC_ERR_IO,
                               fmt::format("the camera on link {} does not answer its camera protocol", index));
      return GC_ERR_IO;
    }
  } else if (device) {
    device->camera_present = static_cast<int32_t>(mode);
  }
  link_config[index] = static_cast<int32_t>(mode);
  r.camera_present = mode;
  // The ids stay the same when a mode changes, so this flag is what makes the next
  // IFUpdateDeviceList report a change.
  device_list_changed = true;
  return GC_ERR_SUCCESS;
}

// Mirrors GCReadPort: the back end may take the address first, then the interface's own registers,
// then the card. Most registers only store a value here; the list update and the user set
// registers act at once.
GC_ERROR CGentlInterface::GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) {
  if (!id_ring || !record) return GC_ERR_NOT_INITIALIZED;
  if (!buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (kind != gentl::kind_interface) return GC_ERR_ERROR;
  // The value is decoded once in both widths: `v` for the 32-bit registers, `byte` for the two
  // flags that take a single byte.
  const uint32_t v = first_u32(buffer, *size);
  const uint8_t byte = *static_cast<const uint8_t*>(buffer);
  {
    int rc = GC_ERR_SUCCESS;
    if (producer_backend().interface_write(*this, address, buffer, size, rc)) return gentl::backend_answer(rc);
  }
  switch (address) {
    case interface_reg::DeviceUpdateListReg: return IFUpdateDeviceList(nullptr, 5000);
    case interface_reg::ZarEvarConfigurationReg:
      if (device_selector > 3) device_selector = 0;
      // Only stored here; the next build_device_ids splits it into connection count and bit rate
      // code.
      link_config[device_selector] = static_cast<int32_t>(v);
      return GC_ERR_SUCCESS;
    case interface_reg::DeviceSelectorReg: device_selector = v; return GC_ERR_SUCCESS;
    // Takes effect with the next build_device_ids, for example on a read of DeviceCount or a
    // device open.
    case interface_reg::FirmwareModeReg: link_mode = v; return GC_ERR_SUCCESS;
    // This flag and the next reach a device through address_of, which copies them when the device
    // is probed or opened.
    case interface_reg::CofHighSpeedUpEn: probe_flag = byte; return GC_ERR_SUCCESS;
    case interface_reg::CofFecEn: aux_flag = byte; return GC_ERR_SUCCESS;
    case interface_reg::IfUserSetSelectorReg:
      // Set 1, the one set stored, is selected before its first save too;
      // loading it answers whether it was ever saved.
      if (v > 1) return GC_ERR_INVALID_PARAMETER;
      userset_selector = v;
      return GC_ERR_SUCCESS;
    // The user-set commands answer what the load or save gave, so a
    // consumer learns of a set that was not applied or not stored.
    case interface_reg::IfUserSetLoadReg: return zt_get_userset(static_cast<int32_t>(userset_selector));
    // With selector 0 the save runs with an empty patch, so the built-in values cannot be
    // overwritten.
    case interface_reg::IfUserSetSaveReg: return zt_set_userset(userset_selector != 0 ? 1 : 0);
    // The member is set first because zt_set_userset(-1) writes the member, not an argument.
    case interface_reg::IfUserSetDefaultReg: userset_default = static_cast<int32_t>(v); return zt_set_userset(-1);
    default: break;
  }
  if (address <= 0xFFFFFFFFull) return gentl::backend_answer(card->write(static_cast<uint32_t>(address), buffer, size));
  return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR CGentlInterface::create_node_map() {
  node_map_options options;
  // The same name port_text answers for PORT_INFO_PORTNAME; keep the two equal when changing
  // either.
  options.port_name = "InterfacePort";
  options.ignore_case = true;
  return features.create_node_map(this, gentl::kind_interface, port_ops(gentl::kind_interface), options);
}
