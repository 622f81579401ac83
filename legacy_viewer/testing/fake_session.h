// A producer loaded through the older viewer's binding for one test: the
// shared test producer (or its partial variant, without controls) from
// build/tests/fake, reset,
// initialised, and closed and unloaded again at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "test_producer_control.h"
#include "zt_cti_loader.h"

namespace legacy_testing {

class fake_session {
 public:
  explicit fake_session(const std::string& cti = TEST_PRODUCER_CTI) {
    const std::filesystem::path file(cti);
    ::setenv("GENICAM_GENTL64_PATH_CTI", (file.parent_path().string() + "/").c_str(), 1);
    // The partial variant exports no controls.
    if (cti == TEST_PRODUCER_CTI) {
      ctl = std::make_unique<test_producer::control>(cti);
      ctl->reset();
    }
    loaded = zt_cti::load_cti(file.filename().c_str());
    if (loaded) zt_cti::GCInitLib();
  }
  ~fake_session() {
    zt_cti::GCCloseLib();
    zt_cti::unload_cti();
    if (ctl) ctl->reset();
  }
  std::unique_ptr<test_producer::control> ctl;
  bool loaded = false;
};

}  // namespace legacy_testing
