// cl_producer_win_emu: the driver in user mode (vantix_cl_emu.dll) on the
// emulated cards of PCIE_DMA_EMULATION.
#include <cstring>
#include <string>

#include "cl_producer/base.hpp"
#include "cl_producer/card_access.hpp"
#include "emu/driver.hpp"
#include "vantix_cl/cl_emu.h"

namespace clwin {

const char* producer_file_name() { return "cl_producer_win_emu.cti"; }

// The emulated card: its store folder, shared by every process on the scenario (natively or under
// wine); without a store the card lives in this process alone.
cardlock::card card_lock_identity(std::uint32_t index, const std::string& serial, const std::string& label) {
  const std::string scenario = emu::scenario_in_use();
  std::uint32_t node = 0;
  std::string store(32768, '\0');
  if (scenario.empty() || !vcl_card_place(index, &node, store.data(), static_cast<std::uint32_t>(store.size())))
    return cardlock::machine_card("cl", serial, label, "card " + std::to_string(index));
  store.resize(std::strlen(store.c_str()));
  return cardlock::emulated_card(store, scenario, node, label);
}

HANDLE open_device_interface(std::uint32_t index) {
  const vcl_handle h = vcl_open_interface(index);
  return h == VCL_INVALID_HANDLE ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(h);
}

BOOL device_io(HANDLE device, DWORD code, const void* in, DWORD in_length, void* out, DWORD out_length) {
  if (device == nullptr || device == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint32_t returned = 0;
  return vcl_device_io_control(device, code, in, in_length, out, out_length, &returned) ? TRUE : FALSE;
}

void close_device(HANDLE device) { vcl_close(device); }

namespace {
// The emulated driver stands for the kernel's: it stays loaded when a producer
// built on it is unloaded (its threads end with the process, not under the
// loader's lock of a FreeLibrary).
struct keep_driver_loaded {
  keep_driver_loaded() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&vcl_open_interface), &module);
  }
} g_keep_driver_loaded;
}  // namespace

}  // namespace clwin
