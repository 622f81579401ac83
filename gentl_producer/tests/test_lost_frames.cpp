// Frames the card could not place, through the exports of both built producers on the card
// emulator: a consumer that holds every buffer for a while, and start/stop rounds. Each emulated
// frame carries the camera's own frame number in its first 8 bytes, so the test sees every frame
// the camera sent and the card dropped: the frame IDs must leave exactly those gaps, and the
// stream's underrun count must be their total.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "producer_fixture.h"

using namespace ztp;

namespace {

struct family {
  const char* name;
  const char* producer;
  const char* card;  // the scenario's card: one 64x16 Mono8 camera at {fps} frames/s on link 0
  bool camera_port;  // the camera's port gives the payload (a Camera Link camera has none without GenCP)
};

const family families[] = {
    {"CoaXPress", ZT_PRODUCER_PATH,
     R"({"type": 385, "serial": "ZT-LOST-CXP", "cameras": [{"kind": "cxp", "link": 0, "links": 1, )"
     R"("width": 64, "height": 16, "pixel_format": "Mono8", "fps": {fps}}]})",
     true},
    {"Camera Link", ZT_CL_PRODUCER_PATH,
     R"({"type": 400, "serial": "ZT-LOST-CL", "link_count": 2, "cameras": [{"kind": "cl", "link": 0, )"
     R"("width": 64, "height": 16, "pixel_format": "Mono8", "fps": {fps}}]})",
     false},
};

// How the consumer treats the buffers: in each of `rounds` acquisitions it takes every buffer
// `cycles` times, holding them all for `hold_ms` before it queues them again, and takes them all
// once more to end the round holding every buffer (so the card can fill, and drop, nothing more
// before the stop).
struct hold_pattern {
  const char* name;
  int fps;
  int buffers;
  int hold_ms;
  int cycles;
  int rounds;
  bool must_lose;  // the holds are long enough that the camera surely sent frames no buffer took
};

const hold_pattern patterns[] = {
    {"one buffer held 20 ms at each frame", 500, 1, 20, 6, 2, true},
    {"every buffer held 200 ms at 1000 frames/s", 1000, 4, 200, 3, 1, true},
    {"start/stop rounds queueing at once at 1000 frames/s", 1000, 4, 0, 5, 6, false},
};

class LostFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : std::filesystem::directory_iterator(ZT_MODULE_CFG_DIR))
      std::filesystem::copy_file(e.path(), env.cfg() / e.path().filename());
  }
  void TearDown() override { unsetenv("PCIE_DMA_EMULATION"); }

  std::string scenario_file(const family& f, int fps) {
    static int n = 0;
    std::string card = f.card;
    card.replace(card.find("{fps}"), 5, std::to_string(fps));
    const auto path = env.root() / ("scenario" + std::to_string(++n) + ".json");
    temp_env::write(path, R"({"cards": [)" + card + "]}");
    return path.string();
  }

  temp_env env;
};

uint64_t camera_frame(library& lib, DS_HANDLE ds, BUFFER_HANDLE b) {
  void* base = nullptr;
  size_t size = sizeof base;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(lib.DSGetBufferInfo(ds, b, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
  uint64_t frame = 0;
  if (base) std::memcpy(&frame, base, sizeof frame);
  return frame;
}

TEST_F(LostFrames, FrameIdGapsAndUnderrunsFollowTheCamerasFrameNumbers) {
  for (const family& f : families) {
    library lib(f.producer);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const hold_pattern& p : patterns) {
      SCOPED_TRACE(std::string(f.name) + ", " + p.name);
      setenv("PCIE_DMA_EMULATION", scenario_file(f, p.fps).c_str(), 1);
      TL_HANDLE tl = nullptr;
      IF_HANDLE iface = nullptr;
      DEV_HANDLE dev = nullptr;
      DS_HANDLE ds = nullptr;
      EVENT_HANDLE event = nullptr;
      ASSERT_EQ(lib.GCInitLib(), GC_ERR_SUCCESS);
      ASSERT_EQ(lib.TLOpen(&tl), GC_ERR_SUCCESS);
      bool8_t changed = 0;
      ASSERT_EQ(lib.TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
      char id[256] = {};
      size_t size = sizeof id;
      ASSERT_EQ(lib.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
      ASSERT_EQ(lib.TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
      ASSERT_EQ(lib.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
      if (f.camera_port) {
        PORT_HANDLE remote = nullptr;
        ASSERT_EQ(lib.DevGetPort(dev, &remote), GC_ERR_SUCCESS);
      }
      size = sizeof id;
      ASSERT_EQ(lib.DevGetDataStreamID(dev, 0, id, &size), GC_ERR_SUCCESS);
      ASSERT_EQ(lib.DevOpenDataStream(dev, id, &ds), GC_ERR_SUCCESS);
      ASSERT_EQ(lib.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
      size_t payload = 0;
      INFO_DATATYPE type = 0;
      size = sizeof payload;
      ASSERT_EQ(lib.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), GC_ERR_SUCCESS);
      std::vector<BUFFER_HANDLE> buffers(static_cast<size_t>(p.buffers));
      for (auto& b : buffers) ASSERT_EQ(lib.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), GC_ERR_SUCCESS);
      auto underruns = [&] {
        uint64_t n = 0;
        size_t s = sizeof n;
        INFO_DATATYPE t = 0;
        EXPECT_EQ(lib.DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &t, &n, &s), GC_ERR_SUCCESS);
        EXPECT_EQ(t, INFO_DATATYPE_UINT64);
        return n;
      };
      EXPECT_EQ(underruns(), 0u);

      // The camera's frame numbers start at 0 and go on across the stops; a round that ends with
      // every buffer held leaves no filled frame behind at its stop.
      int64_t last_frame = -1;
      uint64_t gaps = 0;
      int id_mismatches = 0;
      for (int round = 0; round < p.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (BUFFER_HANDLE b : buffers) ASSERT_EQ(lib.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
        ASSERT_EQ(lib.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        uint64_t last_id = 0;
        for (int cycle = 0; cycle <= p.cycles; ++cycle) {
          std::vector<BUFFER_HANDLE> held;
          while (held.size() < buffers.size()) {
            EVENT_NEW_BUFFER_DATA data{};
            size = sizeof data;
            ASSERT_EQ(lib.EventGetData(event, &data, &size, 10000), GC_ERR_SUCCESS);
            uint64_t frame_id = 0;
            size = sizeof frame_id;
            ASSERT_EQ(lib.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame_id, &size),
                      GC_ERR_SUCCESS);
            const auto frame = static_cast<int64_t>(camera_frame(lib, ds, data.BufferHandle));
            // The ID counts the camera's frames since the start: it steps as the frame number does.
            if (static_cast<int64_t>(frame_id - last_id) != frame - last_frame) {
              ADD_FAILURE() << "frame " << frame << " after " << last_frame << " has ID " << frame_id << " after "
                            << last_id;
              ++id_mismatches;
            }
            gaps += static_cast<uint64_t>(frame - last_frame - 1);
            last_frame = frame;
            last_id = frame_id;
            held.push_back(data.BufferHandle);
          }
          if (id_mismatches > 3) break;
          if (cycle == p.cycles) break;  // the round ends holding every buffer
          if (p.hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(p.hold_ms));
          for (BUFFER_HANDLE b : held) ASSERT_EQ(lib.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
        }
        // The gaps of this round are the IDs it skipped; the stream adds them up over its rounds.
        EXPECT_EQ(underruns(), gaps);
        ASSERT_EQ(lib.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(underruns(), gaps);
        if (id_mismatches > 3) break;
      }
      if (p.must_lose) {
        EXPECT_GT(gaps, 0u) << "the camera sent no frame that found no buffer";
      }
      EXPECT_EQ(lib.DevClose(dev), GC_ERR_SUCCESS);
      EXPECT_EQ(lib.GCCloseLib(), GC_ERR_SUCCESS);
    }
  }
}

}  // namespace
