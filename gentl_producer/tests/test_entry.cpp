// Entry-layer internals: the exception guard and the lock order of port writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gentl_modules.h"
#include "gentl_state.h"
#include "temp_dir.h"
#include "tl_config.h"
#include "zt_gentl.h"
#include "zt_log.h"

namespace {

TEST(Guard, ExceptionsBecomeCodesAndAreRecorded) {
  gentl::state().last_error = 0;
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw std::runtime_error("boom"); }), GC_ERR_ERROR);
  EXPECT_EQ(gentl::state().last_error.load(), GC_ERR_ERROR);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw std::bad_alloc(); }), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(gentl::state().last_error.load(), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw 42; }), GC_ERR_ERROR);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { return 7; }), 7);
}

// The exception's words reach the log whole: they are copied while the exception still lives
// (reading them after the catch is a use after free, which the sanitizer lane reports).
TEST(Guard, TheExceptionsWordsReachTheLog) {
  temp_env env;
  const std::filesystem::path folder = env.root() / "log";
  std::filesystem::create_directories(folder);
  tlbase::logger::set_system_folder(folder);
  tlbase::config::init();
  tlbase::logger::start();
  const std::string words = "a message longer than any small-string buffer: " + std::string(40, 'w');
  EXPECT_EQ(gentl::guarded("GuardTest", [&]() -> GC_ERROR { throw std::runtime_error(words); }), GC_ERR_ERROR);
  tlbase::logger::stop();
  tlbase::config::release();
  tlbase::logger::set_system_folder({});
  EXPECT_NE(temp_env::read(folder / "gentl_cti.log").find("GuardTest: exception: " + words), std::string::npos);
}

TEST(Guard, LocksAreReleasedWhenAnExceptionLeaves) {
  EXPECT_EQ(gentl::guarded("t",
                           []() -> GC_ERROR {
                             std::scoped_lock locks(gentl::state().api_lock, gentl::state().port_lock);
                             throw std::runtime_error("inside the locks");
                           }),
            GC_ERR_ERROR);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    std::scoped_lock locks(gentl::state().api_lock, gentl::state().port_lock);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

// GCWritePort can reach the user-set load and save, which take the API lock.
// It takes the API lock together with the port lock up front, so it never
// holds the port lock while waiting for the API lock: a thread that holds the
// API lock and then wants the port lock (DevGetPort, feature access) cannot
// deadlock against it.
TEST(LockOrder, PortWriteTakesTheApiLockFirst) {
  temp_env env;
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  std::atomic<bool> written{false};
  std::thread writer;
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    writer = std::thread([&] {
      size_t size = 0;
      int32_t v = 0;
      GCWritePort(tl, 0x1e0004ffff0001ull, &v, &size);
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    // The port lock stays free meanwhile: API-then-port nesting goes through.
    std::lock_guard<std::recursive_mutex> port(gentl::state().port_lock);
  }
  writer.join();
  EXPECT_TRUE(written.load());
  // Reads take only the port lock and do not wait for module calls.
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    std::atomic<bool> read{false};
    std::thread reader([&] {
      uint16_t v = 0;
      size_t size = sizeof v;
      EXPECT_EQ(GCReadPort(tl, 0x1e0001ffff0001ull, &v, &size), 0);
      read = true;
    });
    reader.join();
    EXPECT_TRUE(read.load());
  }
  EXPECT_EQ(TLClose(tl), 0);
  EXPECT_EQ(GCCloseLib(), 0);
}

// Handle recognition through the module tree: a system with one open
// interface, one open device (with its remote port number) and one stream.
TEST(Handles, KindsThroughTheTreeAndWrongKinds) {
  temp_env env;
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  auto* system = static_cast<CTLSystem*>(tl);

  auto* iface = new CGentlInterface();
  auto* device = new CGentlDevice();
  auto* stream = new CGentlDataStream();
  device->remote_port_handle = 17 + 0 + 100 * 0;
  device->stream_list.push_back(stream_entry{"", 0, stream_entry::owner(stream)});
  iface->device_list.push_back(device_entry{"", 0, nullptr});
  iface->device_list.push_back(device_entry{"", 1, device_entry::owner(device)});
  system->interface_list.push_back(interface_entry{"", -1, nullptr});
  system->interface_list.push_back(interface_entry{"", 0, interface_entry::owner(iface)});

  void* module = nullptr;
  EXPECT_EQ(gentl::get_handle_type(tl, &module), 0);
  EXPECT_EQ(module, tl);
  EXPECT_EQ(gentl::get_handle_type(iface, &module), 1);
  EXPECT_EQ(module, iface);
  EXPECT_EQ(gentl::get_handle_type(device, &module), 2);
  EXPECT_EQ(module, device);
  EXPECT_EQ(gentl::get_handle_type(reinterpret_cast<void*>(uintptr_t{17}), &module), 3);
  EXPECT_EQ(module, device);
  EXPECT_EQ(gentl::get_handle_type(stream, &module), 4);
  EXPECT_EQ(module, device);  // streams are served by their device
  EXPECT_EQ(gentl::get_handle_type(nullptr, &module), -1);
  int other = 0;
  EXPECT_EQ(gentl::get_handle_type(&other, &module), -1);

  size_t size = 8;
  INFO_DATATYPE type = 0;
  char buffer[8];
  // Right kinds reach the module operations (these modules were never
  // opened); wrong kinds are refused.
  EXPECT_EQ(IFGetInfo(iface, INTERFACE_INFO_ID, &type, buffer, &size), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(IFGetInfo(device, INTERFACE_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DevGetInfo(device, DEVICE_INFO_ID, &type, buffer, &size), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(DevGetInfo(stream, DEVICE_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DSQueueBuffer(device, nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_NOT_INITIALIZED);  // reaches the (unopened) stream
  EXPECT_EQ(TLClose(iface), GC_ERR_INVALID_HANDLE);
  // Port kinds: a write to an open stream's port is refused, a read reaches
  // the device's card registers (no card behind this device).
  EXPECT_EQ(GCWritePort(stream, 0, buffer, &size), GC_ERR_NOT_AVAILABLE);
  size = 4;
  EXPECT_EQ(GCReadPort(stream, 0, buffer, &size), GC_ERR_IO);
  EXPECT_EQ(GCReadPort(&other, 0, buffer, &size), GC_ERR_NOT_AVAILABLE);

  // Closing the library releases the whole tree (checked by the sanitizer lane).
  EXPECT_EQ(GCCloseLib(), 0);
  EXPECT_EQ(gentl::get_handle_type(device, &module), -1);
}

// The system node map is built at open from the system port's local URL and
// reads its registers back through CZtIport and the producer's GCReadPort.
TEST(SystemNodeMap, FeaturesReadThroughTheProducerPort) {
  temp_env env;
  temp_env::write(env.cfg() / "CXP_PRODUCERlink_TLSystem_1_0_1.xml", temp_env::read(ZT_SYSTEM_FIXTURE));
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  auto* system = static_cast<CTLSystem*>(tl);
  module_node_map& m = system->features;
  ASSERT_TRUE(m.has_node_map());
  EXPECT_EQ(m.xml_file, "CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    int64_t major = 0;
    EXPECT_EQ(m.zt_genapi_get_integer("GenTLVersionMajor", &major), 0);
    EXPECT_EQ(major, 1);
    char text[32] = {};
    size_t size = sizeof text;
    EXPECT_EQ(m.zt_genapi_get_string("TLVendorName", text, &size), 0);
    EXPECT_STREQ(text, "Frame Grabber");
    EXPECT_EQ(size, 14u);
    // The register answers fewer bytes than the node asks: the port throws
    // "Read size error" and the feature call answers -10013.
    size = sizeof text;
    EXPECT_EQ(m.zt_genapi_get_string("TLVendorNameWide", text, &size), ZT_ERR_EXCEPTION);
    char tiny[4];
    size = sizeof tiny;
    EXPECT_EQ(m.zt_genapi_get_string("TLVendorName", tiny, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u);
    // Register reads ask the port for the register's length (4 here), not
    // the caller's size: the system's text register cannot deliver 4 of its
    // 14 bytes and says so; a buffer below the register's length is refused
    // before the port.
    char raw[32] = {};
    size = sizeof raw;
    EXPECT_EQ(m.zt_genapi_get_register(tl, "TLVendorRaw", raw, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u);
    size = 3;
    EXPECT_EQ(m.zt_genapi_get_register(tl, "TLVendorRaw", raw, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(m.zt_genapi_get_register(tl, "GenTLVersionMajor", raw, &size), ZT_ERR_NOT_FOUND_BY_GENAPI);
  }
  EXPECT_EQ(TLClose(tl), 0);
  EXPECT_EQ(GCCloseLib(), 0);
}

// A list update that changes the interfaces replaces the child list; port
// calls walk that list for their handle check at the same time.
TEST(Handles, ListUpdatesBesidePortCalls) {
  temp_env env;
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  auto* system = static_cast<CTLSystem*>(tl);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int other = 0;
    char buffer[4];
    while (!stop) {
      size_t size = sizeof buffer;
      EXPECT_EQ(GCReadPort(&other, 0, buffer, &size), GC_ERR_NOT_AVAILABLE);
    }
  });
  for (int round = 0; round < 200; ++round) {
    {
      std::scoped_lock locks(gentl::state().api_lock, gentl::state().port_lock);
      const int n = 1 + round % 3;
      for (int i = 0; i < n; ++i) system->interfaces[i].id = "if" + std::to_string(round % 2) + std::to_string(i);
      system->interface_count = n;
    }
    bool8_t changed = 0;
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 100), 0);
    EXPECT_EQ(changed, 1);
  }
  stop = true;
  reader.join();
  uint32_t count = 0;
  EXPECT_EQ(TLGetNumInterfaces(tl, &count), 0);
  EXPECT_EQ(count, 2u);  // round 199: 1 + 199 % 3 interfaces
  EXPECT_EQ(TLClose(tl), 0);
  EXPECT_EQ(GCCloseLib(), 0);
}

// The shipped system description builds on the system port and its features
// read the system's registers.
TEST(SystemNodeMap, ShippedDescriptionReadsTheSystemRegisters) {
  temp_env env;
  const std::filesystem::path shipped =
      std::filesystem::path(ZT_MODULE_XML_DIR) / "CXP_PRODUCERlink_TLSystem_1_0_1.xml";
  if (!std::filesystem::exists(shipped)) GTEST_SKIP() << "no shipped system description";
  setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_MODULE_XML_DIR, 1);
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  module_node_map& m = static_cast<CTLSystem*>(tl)->features;
  ASSERT_TRUE(m.has_node_map());
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    int64_t v = -1;
    EXPECT_EQ(m.zt_genapi_get_integer("GenTLVersionMajor", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(m.zt_genapi_get_integer("GenTLVersionMinor", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(m.zt_genapi_get_integer("InterfaceCount", &v), 0);
    EXPECT_EQ(v, 0);
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(m.zt_genapi_get_string("TLVendorName", text, &size), 0);
    EXPECT_STREQ(text, "Frame Grabber");
    size = sizeof text;
    EXPECT_EQ(m.zt_genapi_get_string("TLVersion", text, &size), 0);
    EXPECT_STREQ(text, "1.1.4.9");
    uint32_t count = 0;
    EXPECT_EQ(m.zt_get_features(nullptr, &count), 0);
    EXPECT_GT(count, 0u);
  }
  EXPECT_EQ(TLClose(tl), 0);
  EXPECT_EQ(GCCloseLib(), 0);
}

}  // namespace
