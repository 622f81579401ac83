// The producers' export lists, read from the built files (nm) and bound by
// name (dlsym), and the extension header used from C.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "producer_fixture.h"
#include "zt_gentl_ext.h"

extern "C" {
// Constants set on the C side, so that the layout C sees can be compared with fixed numbers and
// with sizeof in C++.
extern const size_t zt_c_feature_record_size, zt_c_node_record_size, zt_c_enum_item_size, zt_c_enum_item_value_offset,
    zt_c_node_info_size, zt_c_xml_info_size, zt_c_node_state_size;
int zt_c_missing_functions(void* library);
GC_ERROR zt_c_register(void* library, void* handle, const char* name, zt_node_id* node);
int zt_c_callback_calls(zt_node_id* last);
}

using namespace ztp;

namespace {

// The defined dynamic symbols of a shared object, demangled.
std::set<std::string> exported(const char* file) {
  // An empty set is the failure answer: it comes back when the pipe cannot be opened and also when
  // nm prints no symbols, so a caller has to check for it.
  std::set<std::string> names;
  const std::string command = std::string(ZT_NM) + " -D --defined-only -C '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <type> <name>"
    const auto first = text.find(' ');
    // In "0000000000001130 T cxp_link_read(int, int)" the spaces are at 16 and 18, so the name
    // starts at 19. Everything after the second space is kept because a demangled signature has
    // spaces of its own. Lines with fewer than two spaces are dropped.
    const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second != std::string::npos) names.insert(text.substr(second + 1));
  }
  pclose(pipe);
  return names;
}

bool has_prefix(const std::set<std::string>& names, const std::string& prefix) {
  // The set is sorted, so names that start with the prefix follow directly from its lower bound
  // and looking at one element is enough. A plain name is also met by a longer one:
  // "pio_announce_buf" would accept "pio_announce_buf2", which is why the test below also looks up
  // the exact names with dlsym.
  const auto it = names.lower_bound(prefix);
  return it != names.end() && it->compare(0, prefix.size(), prefix) == 0;
}

struct producer_file {
  const char* name;
  const char* path;
  // An entry ending in "(" stands for any overload of exactly that function, and one ending in
  // "::" is met by a single exported member of that class.
  std::vector<const char*> expected;  // names or demangled prefixes
};

const producer_file producers[] = {
    {"cxp",
     ZT_PRODUCER_PATH,
     {"GCInitLib", "DSAnnounceBuffer", "zt_genapi_get_integer", "zt_node_register", "zt_get_enum_info", "LinkLogger",
      "pcie_dma_start", "pio_announce_buf", "pio_announce_buf2", "pio_revoke_buf",
      // liblinkstack
      "cxp_link_write(", "cxp_link_read(", "cxp_ctrl_pkt_send(", "cxp_ctrl_pkt_acknowledge(", "remote_device_read(",
      "remote_device_write(", "card_mcb_read(pdd_rtd_t const&", "cxp_interrupt::", "cxp_device::", "create_cxp_device(",
      "start_cxp_discovery(", "cxp_connection_config(", "get_connection_status(",
      "cof_device::", "cxp_data_stream::", "create_cxp_data_stream(", "start_cxp_data_stream("}},
    {"cl",
     ZT_CL_PRODUCER_PATH,
     {"GCInitLib", "zt_genapi_get_integer", "pio_announce_buf2", "pio_revoke_buf",
      // libtapwire
      "pcie_uart_init", "pcie_uart_read", "card_mcb_write", "card_mcb_read", "tag_cfg_data",
      "enum_tapcfg_item_struct_init", "is_enum_tapcfg_tapgeom_match", "value_of_area_tap(", "tap_geom_round_width(",
      "cl_ds_control::", "cl_ds_link::", "cl_bit_time_tap(", "cl_mmcm::", "zt_xlnx_drp_open", "zt_xlnx_pll_config"}},
};

TEST(Exports, LibraryFunctionsAreExported) {
  for (const producer_file& p : producers) {
    SCOPED_TRACE(p.name);
    const auto names = exported(p.path);
    // Stops here when nothing was read, instead of reporting each expected name as missing.
    ASSERT_FALSE(names.empty()) << "nm read nothing from " << p.path;
    for (const char* e : p.expected) EXPECT_TRUE(has_prefix(names, e)) << e;
    // C names are bound by name as a consumer does.
    void* library = dlopen(p.path, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves function references during the load, so an undefined one shows up here and
    // not at a later call. RTLD_LOCAL keeps the names of one producer from serving the other,
    // since both export some of the same ones.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* e : {"pio_announce_buf", "pio_announce_buf2", "pio_revoke_buf", "pcie_dma_get_buf"})
      EXPECT_NE(dlsym(library, e), nullptr) << e;
    EXPECT_EQ(zt_c_missing_functions(library), 0);
    dlclose(library);
  }
}

// Nothing of the producers' own building blocks leaks: a consumer loading two
// producers, or its own copy of these libraries, gets no clashes.
TEST(Exports, NoInternalsLeak) {
  const char* internals[] = {
      "std::",       "fmt::",    "genapi::", "nlohmann::", "ztlog::",         "jsondoc::", "spdlog::",
      "zt_genapi::", "tlbase::", "zt_ext::", "CGentl",     "module_node_map", "cl_gencp_", "cxp_connect_camera("};
  for (const producer_file& p : producers) {
    SCOPED_TRACE(p.name);
    // Searching backwards from position 0 can match only at the start of the name. An exported
    // function that merely takes a std:: argument therefore passes, while a symbol that itself
    // begins with std:: fails.
    for (const std::string& name : exported(p.path))
      for (const char* internal : internals) EXPECT_NE(name.rfind(internal, 0), 0u) << name;
  }
}

TEST(Exports, ExtensionHeaderFromC) {
  EXPECT_EQ(zt_c_feature_record_size, sizeof(zt_feature_record));
  // The literal sizes hold the binary layout still even if C and C++ were to change together. The
  // 13 below also shows that the node record has no alignment padding at its end: a size is a
  // multiple of the alignment, and an array of these records steps by 13 bytes.
  EXPECT_EQ(zt_c_feature_record_size, 16u);
  EXPECT_EQ(zt_c_node_record_size, 13u);
  EXPECT_EQ(zt_c_enum_item_size, 20u);
  EXPECT_EQ(zt_c_enum_item_value_offset, 12u);
  EXPECT_EQ(zt_c_node_info_size, 48u);
  EXPECT_EQ(zt_c_xml_info_size, 2 * sizeof(void*));
  EXPECT_EQ(zt_c_node_state_size, 2u);
}

// What a consumer does, through the exports of each producer on the emulated cards: open the
// first device with a camera, grab three buffers, close everything. Standard output is the
// consumer's: the producers and the libraries under them say nothing there.
bool open_grab_close(const library& l, std::string& failure) {
  // Keeps only the first failure, since later ones are often its consequences, and returns whether
  // this call succeeded. Calls whose result is ignored still leave their mark in failure, so
  // cleanup can run on and the final answer is still false.
  auto check = [&](GC_ERROR rc, const char* what) {
    if (rc != GC_ERR_SUCCESS && failure.empty()) failure = std::string(what) + " answered " + std::to_string(rc);
    return rc == GC_ERR_SUCCESS;
  };
  // Nothing is open yet, so this is the one early return; after it, the function runs through to
  // the closing calls.
  if (!check(l.GCInitLib(), "GCInitLib")) return false;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
  bool8_t changed = 0;
  uint32_t interfaces = 0;
  if (check(l.TLOpen(&tl), "TLOpen") && check(l.TLUpdateInterfaceList(tl, &changed, 1000), "TLUpdateInterfaceList") &&
      check(l.TLGetNumInterfaces(tl, &interfaces), "TLGetNumInterfaces")) {
    for (uint32_t i = 0; i < interfaces && !dev; ++i) {
      char id[256] = {};
      size_t size = sizeof id;
      uint32_t devices = 0;
      if (!check(l.TLGetInterfaceID(tl, i, id, &size), "TLGetInterfaceID") ||
          !check(l.TLOpenInterface(tl, id, &iface), "TLOpenInterface"))
        break;
      // These two calls bypass check on purpose: an interface that cannot list devices, or has
      // none, is passed over without counting as a failure.
      if (l.IFUpdateDeviceList(iface, &changed, 1000) == GC_ERR_SUCCESS &&
          l.IFGetNumDevices(iface, &devices) == GC_ERR_SUCCESS && devices > 0) {
        size = sizeof id;
        if (check(l.IFGetDeviceID(iface, 0, id, &size), "IFGetDeviceID"))
          check(l.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), "IFOpenDevice");
      }
      // An interface without an opened device is closed before the next is tried, and the null
      // keeps the cleanup below from closing it again. Once a device is open, its interface stays
      // open as the parent.
      if (!dev) {
        l.IFClose(iface);
        iface = nullptr;
      }
    }
  }
  if (!dev && failure.empty()) failure = "no device with a camera";
  // The camera's port brings its node map, whose features give the payload. A Camera Link camera
  // without GenCP has none; its payload is the card's geometry.
  PORT_HANDLE remote = nullptr;
  // The result is not checked because a camera without a port is acceptable here. The call is made
  // for its effect on the node map; the handle is not used afterwards.
  if (dev) l.DevGetPort(dev, &remote);
  char sid[64] = {};
  size_t size = sizeof sid;
  size_t payload = 0;
  INFO_DATATYPE type = 0;
  if (dev && check(l.DevGetDataStreamID(dev, 0, sid, &size), "DevGetDataStreamID") &&
      check(l.DevOpenDataStream(dev, sid, &ds), "DevOpenDataStream")) {
    // size carries the buffer's capacity in and the written length out, so it is set again before
    // each call that reuses it.
    size = sizeof payload;
    check(l.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), "DSGetInfo");
    // Four buffers for three frames leave spares while one is being handled. A payload still at
    // zero, as after a failed query, announces none.
    for (int i = 0; i < 4 && payload > 0; ++i) {
      BUFFER_HANDLE b = nullptr;
      if (!check(l.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), "DSAllocAndAnnounceBuffer")) break;
      // Recorded before queueing, so a buffer that could not be queued is still revoked below.
      buffers.push_back(b);
      check(l.DSQueueBuffer(ds, b), "DSQueueBuffer");
    }
    // The event is registered before acquisition starts, so that the first frame finds it in
    // place.
    if (check(l.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), "GCRegisterEvent") &&
        check(l.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), "DSStartAcquisition")) {
      for (int frame = 0; frame < 3; ++frame) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        // Waits up to 20 seconds for a frame. A timeout leaves only this loop, so acquisition is
        // still stopped.
        if (!check(l.EventGetData(ev, &data, &size, 20000), "EventGetData")) break;
        // Handing the buffer back keeps all the announced ones in circulation.
        check(l.DSQueueBuffer(ds, data.BufferHandle), "DSQueueBuffer");
      }
      check(l.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), "DSStopAcquisition");
    }
    // Flushing comes before revoking, so that no buffer is still in a queue when it is taken away
    // from the stream.
    check(l.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), "DSFlushQueue");
    if (ev) check(l.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), "GCUnregisterEvent");
    // The two null arguments decline the returned pointers: the producer allocated this memory, so
    // the caller has nothing to free.
    for (BUFFER_HANDLE b : buffers) check(l.DSRevokeBuffer(ds, b, nullptr, nullptr), "DSRevokeBuffer");
    check(l.DSClose(ds), "DSClose");
  }
  // Closing runs from child to parent, and each step depends only on its own handle, so a run that
  // failed halfway still gives back what it opened.
  if (dev) check(l.DevClose(dev), "DevClose");
  if (iface) check(l.IFClose(iface), "IFClose");
  if (tl) check(l.TLClose(tl), "TLClose");
  check(l.GCCloseLib(), "GCCloseLib");
  return failure.empty();
}

TEST(Exports, OpenGrabCloseLeavesStandardOutputEmpty) {
  for (const producer_file& p : producers) {
    SCOPED_TRACE(p.name);
    temp_env env;
    for (const auto& e : std::filesystem::directory_iterator(ZT_MODULE_CFG_DIR))
      std::filesystem::copy_file(e.path(), env.cfg() / e.path().filename());
    // Set before the producer is loaded, so the emulation is chosen by the time any of its code
    // runs.
    setenv("PCIE_DMA_EMULATION", (std::string(ZT_SCENARIO_DIR) + "/default.json").c_str(), 1);
    const library l(p.path);
    ASSERT_NE(l.handle, nullptr) << dlerror();
    std::string failure;
    // The capture redirects the process's file descriptor, so direct writes from the loaded
    // libraries are caught too. No assertion sits between here and the matching Get call, as an
    // early exit would leave output redirected; the failure text is carried out in a string
    // instead.
    testing::internal::CaptureStdout();
    const bool done = open_grab_close(l, failure);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PCIE_DMA_EMULATION");
    EXPECT_TRUE(done) << failure;
    EXPECT_EQ(out, "");
  }
}

class ExportsOnTheCard : public producer_test {};

// A plain C callback registered on a feature is called with the node's
// identity when the feature changes.
TEST_F(ExportsOnTheCard, NodeCallbackFromC) {
  start_file(std::string(ZT_SCENARIO_DIR) + "/default.json");
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  ASSERT_NE(iface, nullptr);
  zt_node_id node = nullptr;
  ASSERT_EQ(zt_c_register(lib().handle, iface, "DeviceSelector", &node), GC_ERR_SUCCESS);
  ASSERT_NE(node, nullptr);
  zt_node_id last = nullptr;
  // The counter is read first and compared afterwards, so the test depends neither on calls made
  // earlier nor on how many calls a single change causes.
  const int before = zt_c_callback_calls(&last);
  ASSERT_EQ(lib().zt_genapi_set_integer(iface, "DeviceSelector", 0), GC_ERR_SUCCESS);
  EXPECT_GT(zt_c_callback_calls(&last), before);
  EXPECT_EQ(last, node);
  // Unknown features and missing arguments register nothing.
  zt_node_id none = nullptr;
  EXPECT_EQ(zt_c_register(lib().handle, iface, "NoSuchFeature", &none), GC_ERR_ERROR);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(zt_c_register(lib().handle, iface, "DeviceSelector", nullptr), GC_ERR_INVALID_PARAMETER);
}

}  // namespace
