// End to end: the capture library on the project's CoaXPress producer and the
// card emulator, as a user's program would run it.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "kcap_test_support.h"

using namespace kcap_test;

namespace {

// Names the producer must export for the library to stream through it; the
// first missing one, or empty when all are there.
std::string missing_entry_point(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) return std::string("(the file itself: ") + dlerror() + ")";
  std::string missing;
#define KCAP_PROBE(member, name, type, required, ex) \
  if (missing.empty() && (required) && !dlsym(h, name)) missing = name;
  KCAP_ENTRY_POINTS(KCAP_PROBE)
#undef KCAP_PROBE
  dlclose(h);
  return missing;
}

std::atomic<int> g_frames{0};
std::atomic<int> g_bad{0};
uint64_t g_expected = 0;

void on_frame(void*, void*, void* base, uint64_t size) {
  if (!base || size != g_expected) ++g_bad;
  ++g_frames;
}

// The default emulated machine, HOME and the log's state folder in a test folder.
struct emulated_machine {
  temp_folder home;
  std::string state = (home.path() / "state").string();
  std::string scenario = std::string(KCAP_SOURCE_DIR) + "/emulator/scenarios/default.json";
  scoped_env env_home{"HOME", home.path().c_str()};
  scoped_env env_state{"XDG_STATE_HOME", state.c_str()};
  scoped_env env_card{"PCIE_DMA_EMULATION", scenario.c_str()};
  scoped_env env_cfg{"GENICAM_GENTL64_PATH_ZENTROVA_CFG", KCAP_CONFIG_DIR};

  // The producer's log in the state folder; empty when there is none.
  std::string producer_log() const {
    std::ifstream in(home.path() / "state" / "nonbrand" / "gentl_cti.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

}  // namespace

TEST(end_to_end, StreamsThroughTheCoaXPressProducerOnTheEmulator) {
  if (!std::filesystem::exists(KCAP_CXP_PRODUCER)) GTEST_SKIP() << "cxp_producer.cti is not built";
  std::string missing = missing_entry_point(KCAP_CXP_PRODUCER);
  if (!missing.empty())
    GTEST_SKIP() << "cxp_producer.cti does not export " << missing
                 << " yet (data stream and zt_* feature functions are still to come)";

  emulated_machine machine;

  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_CXP_PRODUCER));
  ASSERT_TRUE(kcap_init());
  ASSERT_GE(kcap_get_card_num(), 1u);
  void* cap = kcap_create_by_card(0);
  ASSERT_NE(cap, nullptr);
  _cxp_std_features_ camera{};
  EXPECT_TRUE(kcap_get_camera_info(cap, &camera));
  _cxp_ds_info_ ds{};
  ASSERT_TRUE(kcap_get_data_stream_info(cap, &ds, false));
  g_expected = ds.payload_size;
  ASSERT_GT(g_expected, 0u);
  _cxp_callback_param_ param{5000};
  kcap_set_callback_param(cap, &param);
  int dummy = 0;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &dummy, 4, 10, false));
  EXPECT_TRUE(eventually([] { return g_frames.load() >= 10; }, std::chrono::seconds(30)));
  EXPECT_TRUE(kcap_stop_capture(cap));
  EXPECT_EQ(g_frames.load(), 10);
  EXPECT_EQ(g_bad.load(), 0);
  // Polled, with a copy.
  ASSERT_TRUE(kcap_start(cap, 3));
  std::vector<uint8_t> frame(g_expected);
  size_t length = frame.size();
  EXPECT_TRUE(kcap_copy_one_buffer(cap, 5000, frame.data(), &length));
  EXPECT_EQ(length, g_expected);
  EXPECT_TRUE(kcap_stop(cap));
  EXPECT_TRUE(kcap_close_by_card(cap));
  kcap_done();

  // The producer's log (its own folder here) holds the link library's lines
  // of the discovery and connection next to the producer's.
  if (access("/var/log/nonbrand", W_OK) == 0) GTEST_SKIP() << "the producer logs to /var/log/nonbrand here";
  const std::string log = machine.producer_log();
  ASSERT_FALSE(log.empty()) << "no producer log in " << machine.state;
  EXPECT_NE(log.find("GCInitLib"), std::string::npos);
  EXPECT_NE(log.find("CoaXPress"), std::string::npos) << "no link-library line in the producer log";
  EXPECT_NE(log.find("MasterHostConnectionID"), std::string::npos);
}

// The Camera Link producer hands its logger to libtapwire: the tap geometry
// set-up of a grab is in the producer's log.
TEST(end_to_end, CameraLinkGrabLogsTheLinkLibraryLines) {
  if (!std::filesystem::exists(KCAP_CL_PRODUCER)) GTEST_SKIP() << "cl_producer.cti is not built";
  if (access("/var/log/nonbrand", W_OK) == 0) GTEST_SKIP() << "the producer logs to /var/log/nonbrand here";
  emulated_machine machine;

  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_CL_PRODUCER));
  ASSERT_TRUE(kcap_init());
  void* cap = kcap_create_by_card(0);
  ASSERT_NE(cap, nullptr);
  g_frames = 0;
  int dummy = 0;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &dummy, 4, 3, false));
  EXPECT_TRUE(eventually([] { return g_frames.load() >= 3; }, std::chrono::seconds(30)));
  EXPECT_TRUE(kcap_stop_capture(cap));
  EXPECT_TRUE(kcap_close_by_card(cap));
  kcap_done();

  const std::string log = machine.producer_log();
  ASSERT_FALSE(log.empty()) << "no producer log in " << machine.state;
  EXPECT_NE(log.find("GCInitLib"), std::string::npos);
  EXPECT_NE(log.find("CL DS Setting - xsize"), std::string::npos) << "no libtapwire line in the producer log";
}

// The Camera Link producer on the emulator through the library: a camera that sends what the card's
// window takes fills whole buffers; the mismatch scenario's 2048x1024 camera in the 1920x1080 window
// ends every frame after its 1024th line, and the callback and the fill record say so.
TEST(end_to_end, CameraLinkFramesCutShortAreToldToTheCallback) {
  if (!std::filesystem::exists(KCAP_CL_PRODUCER)) GTEST_SKIP() << "cl_producer.cti is not built";
  struct cl_case {
    const char* scenario;
    uint64_t lines;
    bool incomplete;
  };
  const cl_case cases[] = {{"default.json", 1080, false}, {"cl_mismatch.json", 1024, true}};
  for (const cl_case& c : cases) {
    SCOPED_TRACE(c.scenario);
    emulated_machine machine;
    machine.scenario = std::string(KCAP_SOURCE_DIR) + "/emulator/scenarios/" + c.scenario;
    scoped_env card{"PCIE_DMA_EMULATION", machine.scenario.c_str()};
    ASSERT_TRUE(CGentlCap::init_sdk(KCAP_CL_PRODUCER));
    ASSERT_TRUE(kcap_init());
    void* cap = kcap_create_by_card(0);
    ASSERT_NE(cap, nullptr);
    struct seen {
      void* cap = nullptr;
      std::mutex m;
      std::vector<uint64_t> sizes;
      std::vector<_cxp_buf_fill_> fills;
      std::vector<_cxp_buf_info_> infos;
    } s;
    s.cap = cap;
    auto on_cl_frame = [](void* user, void* buffer, void*, uint64_t size) {
      auto* p = static_cast<seen*>(user);
      _cxp_buf_fill_ fill{};
      _cxp_buf_info_ info{};
      kcap_get_buf_fill(p->cap, buffer, &fill);
      kcap_get_buf_info(p->cap, buffer, &info, true);
      std::lock_guard<std::mutex> lock(p->m);
      p->sizes.push_back(size);
      p->fills.push_back(fill);
      p->infos.push_back(info);
    };
    ASSERT_TRUE(kcap_start_capture(cap, on_cl_frame, &s, 4, 3, false));
    EXPECT_TRUE(eventually(
        [&] {
          std::lock_guard<std::mutex> lock(s.m);
          return s.sizes.size() >= 3;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(kcap_stop_capture(cap));
    EXPECT_TRUE(kcap_close_by_card(cap));
    kcap_done();
    std::lock_guard<std::mutex> lock(s.m);
    ASSERT_EQ(s.sizes.size(), 3u);
    for (size_t i = 0; i < s.sizes.size(); ++i) {
      EXPECT_EQ(s.infos[i].width, 1920u);
      EXPECT_EQ(s.infos[i].height, 1080u);
      EXPECT_EQ(s.sizes[i], 1920u * c.lines);
      EXPECT_EQ(s.fills[i].size_filled, 1920u * c.lines);
      EXPECT_EQ(s.fills[i].delivered_height, c.lines);
      EXPECT_EQ(s.fills[i].is_incomplete, c.incomplete ? 1 : 0);
    }
  }
}
