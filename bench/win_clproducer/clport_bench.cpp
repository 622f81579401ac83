// A 4-byte card register read through the producer's interface port
// (GCReadPort on the loaded .cti) against the same read through the card
// access layer, in the same run on an emulated card:
//   scripts/winrun build-win/bench/clport_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cl_producer/card_access.hpp"
#include "zt_gentl_api.h"

namespace {

// The cast goes through void* because a direct cast between unrelated function pointer types draws
// compiler warnings. A name the module does not export gives a null pointer.
template <typename F>
F bind(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

int main() {
  const char* named = std::getenv("PCIE_DMA_EMULATION");
  // A scenario already set in the environment wins; unset or empty takes the default. Both
  // variables are set before the load, so they are in place when the producer's start-up code
  // runs.
  if (!named || !*named) _putenv_s("PCIE_DMA_EMULATION", CLW_DEFAULT_SCENARIO);
  _putenv_s("GENICAM_GENTL64_PATH", CLW_BUILD_LIB);
  const std::string cti = std::string(CLW_BUILD_LIB) + "\\cl_producer_win_emu.cti";
  // The flag makes Windows look for the producer's own DLLs beside the .cti instead of beside this
  // program.
  HMODULE m = LoadLibraryExA(cti.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!m) {
    std::printf("cannot load %s (error %lu)\n", cti.c_str(), GetLastError());
    return 1;
  }
  auto init = bind<PGCInitLib>(m, "GCInitLib");
  auto close_lib = bind<PGCCloseLib>(m, "GCCloseLib");
  auto open = bind<PTLOpen>(m, "TLOpen");
  auto close = bind<PTLClose>(m, "TLClose");
  auto update = bind<PTLUpdateInterfaceList>(m, "TLUpdateInterfaceList");
  auto id_of = bind<PTLGetInterfaceID>(m, "TLGetInterfaceID");
  auto open_if = bind<PTLOpenInterface>(m, "TLOpenInterface");
  auto read = bind<PGCReadPort>(m, "GCReadPort");
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  char id[256] = {};
  size_t size = sizeof id;
  bool8_t changed = 0;
  // The order matters: each call needs the handle or list the one before it produced, and || stops
  // at the first failure.
  if (init() != 0 || open(&tl) != 0 || update(tl, &changed, 1000) != 0 || id_of(tl, 0, id, &size) != 0 ||
      open_if(tl, id, &iface) != 0) {
    std::printf("no emulated Camera Link card (set PCIE_DMA_EMULATION)\n");
    return 1;
  }
  clwin::pcie_cl_device card;
  if (!clwin::pcie_device_open(&card, 0)) {
    std::printf("the card access layer cannot open card 0\n");
    return 1;
  }
  constexpr int kReads = 20000;
  constexpr std::uint32_t kRegister = 0x2000;
  using clock = std::chrono::steady_clock;
  // Summing the values and testing the sum in the last printf keeps the compiler from dropping the
  // reads.
  std::uint32_t sink = 0;
  double best_port = 1e9, best_direct = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = clock::now();
    for (int i = 0; i < kReads; ++i) {
      std::uint32_t v = 0;
      // The size is passed by pointer and may be rewritten by the call, so it is set again for
      // each read.
      size_t four = 4;
      read(iface, kRegister, &v, &four);
      sink += v;
    }
    // Microseconds per read: 50 ms for 20000 reads gives 2.5. The minimum over the rounds drops
    // those slowed by other load.
    best_port = std::min(best_port, std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kReads);
    t0 = clock::now();
    for (int i = 0; i < kReads; ++i) sink += clwin::card_mcb_read(&card, kRegister);
    best_direct = std::min(best_direct, std::chrono::duration<double, std::micro>(clock::now() - t0).count() / kReads);
  }
  std::printf("4-byte card register read: GCReadPort %.3f us, card access %.3f us (best of 3 x %d)\n", best_port,
              best_direct, kReads);
  // With 1 us direct and 2 us through the port the ratio is 0.5, so the aim allows the port twice
  // the time.
  std::printf("ratio card access / GCReadPort: %.2f (aim >= 0.5)%s\n", best_direct / best_port, sink == 1 ? " " : "");
  clwin::pcie_device_close(&card);
  close(tl);
  close_lib();
  // Comes last because close and close_lib point into this module.
  FreeLibrary(m);
  return 0;
}
