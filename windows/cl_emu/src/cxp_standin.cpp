#include "vantix_cl/cxp_standin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/driver.hpp"
#include "emu/flash_area.hpp"
#include "emu/scenario.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace vcl::detail {
void set_last_error(std::uint32_t e);
}

namespace {

constexpr std::uint32_t kSector = 4096;
constexpr std::uint32_t kRecordSize = sizeof(pcie_channel_info);

constexpr std::uint32_t kErrorGenFailure = 31;  // a flash fault, a lost card, a store that cannot be written

struct cxp_card {
  emu::card_config cfg;
  // Set by the scenario's power-loss fault: the card answers no request from then on.
  std::atomic<bool> power_lost{false};
  // The card's firmware area (the region is its first 7 MiB) with the scenario's faults of that
  // area; kept in the scenario's store folder when it names one, as the emulator keeps the card's
  // own areas.
  std::unique_ptr<emu::flash_area> flash;
  std::string store;  // the card's store folder, empty without one
};

struct cxp_state {
  std::mutex mu;
  std::string scenario;
  bool loaded = false;
  std::vector<std::shared_ptr<cxp_card>> cards;
  std::map<std::uintptr_t, std::shared_ptr<cxp_card>> handles;
  std::uintptr_t next_handle = 0x40000;
};

cxp_state& cst() {
  static auto* s = new cxp_state;  // lives as long as the process
  return *s;
}

// The scenario's CoaXPress cards, loaded again when the variable names another file.
void ensure_loaded(cxp_state& s) {
  const std::string scenario = emu::scenario_in_use();
  if (s.loaded && s.scenario == scenario) return;
  s.loaded = true;
  s.scenario = scenario;
  s.cards.clear();
  if (scenario.empty()) return;
  try {
    for (auto& entry : emu::load_scenario(scenario)) {
      if (entry.camera_link) continue;
      auto card = std::make_shared<cxp_card>();
      card->cfg = entry.cfg;
      card->flash = std::make_unique<emu::flash_area>("firmware", entry.firmware.size, &card->power_lost);
      card->store = entry.store;
      if (!entry.store.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(emu::path_of(entry.store), ec);
        if (ec) throw std::runtime_error("store \"" + entry.store + "\": " + ec.message());
        card->flash->attach_store(entry.store + "/firmware.bin");
      }
      card->flash->set_faults(entry.firmware_faults);  // after the store: a fault is for what programs write
      card->flash->set_write_delay_ms(entry.write_delay_ms);
      card->flash->set_write_hold(entry.write_hold);
      s.cards.push_back(std::move(card));
    }
    std::stable_sort(s.cards.begin(), s.cards.end(),
                     [](const auto& a, const auto& b) { return a->cfg.index < b->cfg.index; });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantix_cl_emu: %s\n", e.what());
    s.cards.clear();
  }
}

std::uint32_t word_at(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A text field: NUL-padded; a text of the field's full size fills it without a NUL.
template <std::size_t N>
void put_text(char (&field)[N], const std::string& text, std::size_t room = N - 1) {
  std::memcpy(field, text.data(), std::min(text.size(), room));
}

// Type, firmware version, product text and card ID: what the CoaXPress driver fills in for a
// firmware tool. A scenario "name" is the product text as it stands; a scenario serial has at
// most 16 characters, so the card ID fills at most its field.
void channel_record(const emu::card_config& cfg, std::uint8_t* out) {
  pcie_channel_info record{};
  record.card_type = std::uint16_t(cfg.type);
  record.firmware_version = cfg.version_a;
  record.fixed_word = cfg.version_b;
  put_text(record.product, cfg.text1);
  put_text(record.model, cfg.params.contains("name") ? cfg.name : "Vantix " + cfg.name);
  put_text(record.tap_config, cfg.text3);
  std::string id = cfg.serial;
  std::replace(id.begin(), id.end(), '-', ' ');
  put_text(record.serial, id, sizeof record.serial);
  std::memcpy(out, &record, sizeof record);
}

bool in_region(std::uint32_t offset, std::uint32_t length) {
  return std::uint64_t(offset) + length <= PCIE_FIRMWARE_REGION_SIZE;
}

std::uint32_t serve(cxp_card& card, std::uint32_t code, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                    std::uint32_t out_len, std::uint32_t* returned) {
  if (card.power_lost) return kErrorGenFailure;  // the card is gone until the scenario is loaded again
  if (code == IOCTL_PCIE_GET_CHANNEL_INFO) {
    if (out_len < kRecordSize) return VCL_ERROR_INVALID_PARAMETER;
    channel_record(card.cfg, out);
    *returned = kRecordSize;
    return 0;
  }
  if (code != IOCTL_PCIE_FIRMWARE_WRITE && code != IOCTL_PCIE_FIRMWARE_READ && code != IOCTL_PCIE_FLASH_ID_WRITE)
    return VCL_ERROR_INVALID_FUNCTION;
  if (in_len < 8) return VCL_ERROR_INVALID_PARAMETER;
  const std::uint32_t offset = word_at(in), length = word_at(in + 4);
  if (!in_region(offset, length)) return VCL_ERROR_INVALID_PARAMETER;
  emu::flash_area& flash = *card.flash;
  auto result = [](int err) { return err == 0 ? 0u : err == EINVAL ? VCL_ERROR_INVALID_PARAMETER : kErrorGenFailure; };
  if (code == IOCTL_PCIE_FIRMWARE_READ) {
    if (out_len < length) return VCL_ERROR_INVALID_PARAMETER;
    if (const int err = flash.read(offset, length, out)) return result(err);
    *returned = length;
    return 0;
  }
  if (in_len - 8 != length) return VCL_ERROR_INVALID_PARAMETER;
  if (code == IOCTL_PCIE_FLASH_ID_WRITE) {
    // Programmed without an erase: bits only go from 1 to 0.
    if (length != 4 || offset % 4 != 0) return VCL_ERROR_INVALID_PARAMETER;
    std::uint8_t word[4];
    if (const int err = flash.read(offset, 4, word)) return result(err);
    for (std::uint32_t i = 0; i < 4; ++i) word[i] &= in[8 + i];
    return result(flash.write(offset, 4, word));
  }
  // Every sector the write touches is erased first, also the bytes of it the write leaves out.
  if (length == 0) return 0;
  const std::uint32_t first = offset / kSector * kSector;
  const std::uint32_t end =
      std::min<std::uint32_t>((offset + length + kSector - 1) / kSector * kSector, PCIE_FIRMWARE_REGION_SIZE);
  std::vector<std::uint8_t> sectors(end - first, 0xFF);
  std::memcpy(sectors.data() + (offset - first), in + 8, length);
  return result(flash.write(first, end - first, sectors.data()));
}

}  // namespace

extern "C" {

vcl_handle vcl_cxp_open_interface(uint32_t n) {
  cxp_state& s = cst();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  if (n >= s.cards.size()) {
    vcl::detail::set_last_error(VCL_ERROR_NO_MORE_ITEMS);
    return VCL_INVALID_HANDLE;
  }
  const std::uintptr_t id = s.next_handle;
  s.next_handle += 4;
  s.handles.emplace(id, s.cards[n]);
  vcl::detail::set_last_error(0);
  return reinterpret_cast<vcl_handle>(id);
}

int vcl_cxp_card_place(uint32_t n, uint32_t* node, char* store, uint32_t store_size) {
  cxp_state& s = cst();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  if (n >= s.cards.size() || !node || !store || s.cards[n]->store.size() >= store_size) return 0;
  *node = s.cards[n]->cfg.index;
  std::memcpy(store, s.cards[n]->store.c_str(), s.cards[n]->store.size() + 1);
  return 1;
}

int vcl_cxp_io_control(vcl_handle h, uint32_t code, const void* input, uint32_t input_length, void* output,
                       uint32_t output_length, uint32_t* returned) {
  cxp_state& s = cst();
  std::lock_guard lk(s.mu);
  auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == s.handles.end()) {
    vcl::detail::set_last_error(VCL_ERROR_INVALID_HANDLE);
    return 0;
  }
  if ((input_length && !input) || (output_length && !output)) {
    vcl::detail::set_last_error(VCL_ERROR_NOACCESS);
    return 0;
  }
  std::uint32_t done = 0;
  const std::uint32_t error = serve(*it->second, code, static_cast<const std::uint8_t*>(input), input_length,
                                    static_cast<std::uint8_t*>(output), output_length, &done);
  if (returned) *returned = done;
  vcl::detail::set_last_error(error);
  return error == 0 ? 1 : 0;
}

int vcl_cxp_close(vcl_handle h) {
  cxp_state& s = cst();
  std::lock_guard lk(s.mu);
  if (s.handles.erase(reinterpret_cast<std::uintptr_t>(h)) == 0) {
    vcl::detail::set_last_error(VCL_ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // extern "C"
