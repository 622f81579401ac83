// The first card's device, camera port and data stream of the shared test
// producer, opened through the older viewer's binding for one test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_session.h"
#include "qt_test_support.h"

namespace legacy_testing {

// The first interface's first device, its camera port and first data stream.
struct first_stream {
  TL_HANDLE tl = nullptr;
  IF_HANDLE intf = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE camera = nullptr;
  DS_HANDLE stream = nullptr;

  void open() {
    ASSERT_EQ(zt_cti::TLOpen(&tl), 0);
    bool8_t changed = 0;
    zt_cti::TLUpdateInterfaceList(tl, &changed, 1000);
    char id[256];
    size_t size = sizeof id;
    ASSERT_EQ(zt_cti::TLGetInterfaceID(tl, 0, id, &size), 0);
    ASSERT_EQ(zt_cti::TLOpenInterface(tl, id, &intf), 0);
    zt_cti::IFUpdateDeviceList(intf, &changed, 1000);
    size = sizeof id;
    ASSERT_EQ(zt_cti::IFGetDeviceID(intf, 0, id, &size), 0);
    ASSERT_EQ(zt_cti::IFOpenDevice(intf, id, DEVICE_ACCESS_CONTROL, &dev), 0);
    ASSERT_EQ(zt_cti::DevGetPort(dev, &camera), 0);
    size = sizeof id;
    ASSERT_EQ(zt_cti::DevGetDataStreamID(dev, 0, id, &size), 0);
    ASSERT_EQ(zt_cti::DevOpenDataStream(dev, id, &stream), 0);
  }
  void close() {
    if (stream) zt_cti::DSClose(stream);
    if (dev) zt_cti::DevClose(dev);
    if (intf) zt_cti::IFClose(intf);
    if (tl) zt_cti::TLClose(tl);
  }
};

struct fake_stream : ::testing::Test, first_stream {
  legacy_testing::fake_session session;
  test_producer::control& ctl = *session.ctl;

  void SetUp() override {
    ASSERT_TRUE(session.loaded);
    open();
    legacy_testing::clear_log();
  }
  void TearDown() override { close(); }
  // Integer features with the given values on a module.
  void ints(void* module, const nlohmann::json& values) {
    nlohmann::json features = nlohmann::json::object();
    for (auto it = values.begin(); it != values.end(); ++it)
      features[it.key()] = {{"type", "integer"}, {"value", it.value()}, {"max", 1 << 30}};
    ASSERT_TRUE(ctl.define(module, nlohmann::json{{"features", features}}.dump()));
  }
  // Buffer and queue states of the first stream ("announced", "acquiring", "registered", ...).
  int64_t stream_state(const char* what) const {
    void* lib = ::dlopen(TEST_PRODUCER_CTI, RTLD_NOW | RTLD_NOLOAD);
    auto fn = lib ? reinterpret_cast<int64_t (*)(const char*)>(::dlsym(lib, "fake_stream_state")) : nullptr;
    const int64_t v = fn ? fn(what) : -2;
    if (lib) ::dlclose(lib);
    return v;
  }
};

}  // namespace legacy_testing
