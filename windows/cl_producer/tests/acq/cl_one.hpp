// Points the emulated driver at a fresh cl_one.json (one card, a 64x64 camera on link 0) for the
// next card opened.
#pragma once

#include <cstdlib>
#include <string>

#include "vantix_cl/cl_emu_test.hpp"

namespace acqtest {

inline void use_cl_one() {
  vcl::test::reset();
  const std::string path = std::string(ACQ_SCENARIOS) + "/cl_one.json";
#ifdef _WIN32
  _putenv_s("PCIE_DMA_EMULATION", path.c_str());
#else
  setenv("PCIE_DMA_EMULATION", path.c_str(), 1);
#endif
}

}  // namespace acqtest
