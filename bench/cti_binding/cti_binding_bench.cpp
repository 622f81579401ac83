// Frames per second through the viewer's producer binding (zentrova::cti:
// the growing EventGetData, buffer information through the buffer overloads,
// DSQueueBuffer) against gentl_grab's plain loop on the raw entry points
// (tools::producer_library), same producer, same scenario, same run.
// 64x64 and 4096x3072 Mono8, free-running emulated cameras.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "producer_library.h"
#include "sdk_helper/cti_cdtor.h"
#include "vv_log/viewer_log.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
// Each measurement loads the producer, opens one card's first stream, counts frames for about a
// second and closes everything again. The template rate holds that sequence once for both sides,
// so only the library wrapper and the per-frame loop object differ between them. A loop object's
// frame() takes one buffer through wait, inspection and re-queue, and answers false to end the
// run. main alternates the sides, keeps the fastest round of each and prints binding over plain.
constexpr double run_seconds = 1.0;
constexpr int rounds = 5;
constexpr int buffers = 8;

std::string write_scenario(const std::string& dir) {
  const std::string path = dir + "/bench.json";
  // The order fixes the card numbers main passes on: 0 is the 4096x3072 camera, 1 the 64x64 one.
  std::ofstream(path) << R"({"cards": [
    {"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 4096, "height": 3072,
                               "pixel_format": "Mono8", "fps": 0, "pattern": "ramp"}]},
    {"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 64,
                               "pixel_format": "Mono8", "fps": 0, "pattern": "ramp"}]}]})";
  return path;
}

// gentl_grab's loop: raw event data, raw buffer information, queue again.
struct plain_loop {
  // Held by reference, so the library has to outlive the loop object; plain_rate builds the loop
  // inside the call to rate, while p is alive.
  const tools::producer_library& p;
  bool frame(EVENT_HANDLE ev, DS_HANDLE ds, uint64_t& check) const {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    // Any result but success, a timeout included, ends the measurement in rate.
    if (p.EventGetData(ev, &data, &size, 5000) != GC_ERR_SUCCESS) return false;
    uint8_t* base = nullptr;
    size_t filled = 0;
    uint64_t id = 0;
    INFO_DATATYPE type = 0;
    size = sizeof base;
    p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
    size = sizeof filled;
    p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
    size = sizeof id;
    p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &id, &size);
    // The sum makes both loops use what they fetched and touch the frame's first byte; a null base
    // adds 0. Keep it the same in both, or the comparison shifts.
    check += id + filled + (base ? base[0] : 0);
    return p.DSQueueBuffer(ds, data.BufferHandle) == GC_ERR_SUCCESS;
  }
};

// The viewer's loop through the binding and its managed buffers.
struct binding_loop {
  const zentrova::cti& p;
  // Members and not locals, so one pair of buffers serves every frame of a run and any growth
  // happens once. They are mutable because frame() is const and rate takes the loop by const
  // reference.
  mutable GenTL::dynamic_buffer event{sizeof(EVENT_NEW_BUFFER_DATA)}, info{16};
  bool frame(EVENT_HANDLE ev, DS_HANDLE ds, uint64_t& check) const {
    // The size check guards the fixed-size copy below against a shorter event record.
    if (p.EventGetData(ev, event, 5000) != GC_ERR_SUCCESS || event.size() < sizeof(EVENT_NEW_BUFFER_DATA)) return false;
    EVENT_NEW_BUFFER_DATA data{};
    // Copied out instead of cast, which avoids reading a byte buffer through an unrelated type.
    std::memcpy(&data, event.data(), sizeof data);
    INFO_DATATYPE type = 0;
    uint8_t* base = nullptr;
    size_t filled = 0;
    uint64_t id = 0;
    // In these three queries the copy is capped at the shorter of the result and the variable. A
    // failed query leaves the variable at its zero or null start value, so check stays well
    // defined.
    if (p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_BASE, &type, info) == GC_ERR_SUCCESS)
      std::memcpy(&base, info.data(), std::min(info.size(), sizeof base));
    if (p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, info) == GC_ERR_SUCCESS)
      std::memcpy(&filled, info.data(), std::min(info.size(), sizeof filled));
    if (p.DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, info) == GC_ERR_SUCCESS)
      std::memcpy(&id, info.data(), std::min(info.size(), sizeof id));
    check += id + filled + (base ? base[0] : 0);
    return p.DSQueueBuffer(ds, data.BufferHandle) == GC_ERR_SUCCESS;
  }
};

// Opens card `card`'s first device and stream, acquires for run_seconds, closes; frames/s.
template <class P, class Loop>
double rate(const P& p, TL_HANDLE tl, uint32_t card, const Loop& loop) {
  bool8_t changed = 0;
  // GenTL indexes interfaces and devices from the lists as last updated, so each list is updated
  // before an ID is asked for by number.
  p.TLUpdateInterfaceList(tl, &changed, 5000);
  char text[256] = {};
  size_t size = sizeof text;
  IF_HANDLE iface = nullptr;
  if (p.TLGetInterfaceID(tl, card, text, &size) != GC_ERR_SUCCESS ||
      p.TLOpenInterface(tl, text, &iface) != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "cti_binding_bench: card %u does not open\n", card);
    return 0;
  }
  p.IFUpdateDeviceList(iface, &changed, 5000);
  uint32_t devices = 0;
  p.IFGetNumDevices(iface, &devices);
  size = sizeof text;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  double fps = 0;
  // Answers true on failure and prints the step's name. In the chains below, && stops at the first
  // failed step, so later calls do not run on a handle that was never opened.
  auto failed = [&](const char* step, GC_ERROR rc) {
    if (rc != GC_ERR_SUCCESS) std::fprintf(stderr, "cti_binding_bench: card %u: %s failed (%d)\n", card, step, rc);
    return rc != GC_ERR_SUCCESS;
  };
  // Each nesting level closes what its own condition opened, so a failure part way still releases
  // the outer handles; the interface is closed on both paths.
  if (!failed("IFGetDeviceID", p.IFGetDeviceID(iface, 0, text, &size)) &&
      !failed("IFOpenDevice", p.IFOpenDevice(iface, text, DEVICE_ACCESS_CONTROL, &dev))) {
    PORT_HANDLE remote = nullptr;  // the camera's port: the stream's payload comes from the camera
    p.DevGetPort(dev, &remote);
    size = sizeof text;
    if (!failed("DevGetDataStreamID", p.DevGetDataStreamID(dev, 0, text, &size)) &&
        !failed("DevOpenDataStream", p.DevOpenDataStream(dev, text, &ds))) {
      size_t payload = 0;
      INFO_DATATYPE type = 0;
      size = sizeof payload;
      p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
      for (int i = 0; i < buffers; ++i) {
        BUFFER_HANDLE b = nullptr;
        // A failed announce ends the loop only; the run goes on with the buffers already in bufs.
        if (failed("DSAllocAndAnnounceBuffer", p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b))) break;
        bufs.push_back(b);
        p.DSQueueBuffer(ds, b);
      }
      if (!failed("GCRegisterEvent", p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev)) &&
          !failed("DSStartAcquisition", p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE))) {
        uint64_t frames = 0, check = 0;
        const auto t0 = clock_type::now();
        double elapsed = 0;
        // The clock is read after each delivered frame, so a run ends with the first frame at or
        // past one second. A failed wait is not counted in elapsed: 400 frames in 0.4 s followed
        // by a timeout still gives 1000 frames/s.
        while (elapsed < run_seconds && loop.frame(ev, ds, check)) {
          ++frames;
          elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
        }
        p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        if (frames == 0) std::fprintf(stderr, "cti_binding_bench: card %u delivered no frame\n", card);
        // Without a frame elapsed is still 0, and the rate is reported as 0 instead of dividing by
        // it.
        fps = elapsed > 0 ? frames / elapsed : 0;
      }
      // The flush takes the buffers out of the stream's queues, which has to happen before they
      // can be revoked; the stream is closed only after that.
      p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
      // ev is still null when the registration failed.
      if (ev) p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
      for (auto b : bufs) p.DSRevokeBuffer(ds, b, nullptr, nullptr);
      p.DSClose(ds);
    }
    p.DevClose(dev);
  }
  p.IFClose(iface);
  return fps;
}

double plain_rate(const std::string& cti, uint32_t card) {
  tools::producer_library p;
  std::string error;
  TL_HANDLE tl = nullptr;
  // The order matters: the entry points exist only after load, and GCInitLib has to precede
  // TLOpen. The || stops at the first step that fails.
  if (!p.load(cti, error) || p.GCInitLib() != GC_ERR_SUCCESS || p.TLOpen(&tl) != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "cti_binding_bench: %s does not open %s\n", cti.c_str(), error.c_str());
    return 0;
  }
  const double fps = rate(p, tl, card, plain_loop{p});
  p.TLClose(tl);
  p.GCCloseLib();
  return fps;
}

double binding_rate(const std::string& cti, uint32_t card) {
  zentrova::cti p(cti);
  TL_HANDLE tl = nullptr;
  // No GCInitLib or GCCloseLib is called on this side; a producer that did not load shows up as a
  // failed TLOpen, with the reason in load_error.
  if (p.TLOpen(&tl) != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "cti_binding_bench: %s does not open %s\n", cti.c_str(), p.load_error().c_str());
    return 0;
  }
  const double fps = rate(p, tl, card, binding_loop{p});
  p.TLClose(tl);
  return fps;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that starts with a dash is not taken as a producer path, and the built-in one is
  // used.
  const std::string cti = argc > 1 && argv[1][0] != '-' ? argv[1] : CTI_BINDING_CTI;
  char dir[] = "/tmp/cti_binding_bench_XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  // The scenario and the environment are set before the first round loads a producer.
  const std::string scenario = write_scenario(dir);
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  // A configuration path already set by the caller is kept.
  if (!std::getenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG"))
    ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", CTI_BINDING_CFG, 1);
  ::setenv("HOME", dir, 1);
  zentrova::log_init({}, {std::string(dir) + "/bench.log"});
  // Alternating rounds, best of each, the side that goes first changing every round: load on the
  // machine only ever slows a round, and a large frame's rate follows the memory's state.
  double big_plain = 0, big_binding = 0, small_plain = 0, small_binding = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      // Even rounds run the plain loop first, odd ones the binding: round 0 gives k = 0 plain, k =
      // 1 binding, and round 1 the reverse.
      if ((k + round) % 2 == 0) {
        big_plain = std::max(big_plain, plain_rate(cti, 0));
        small_plain = std::max(small_plain, plain_rate(cti, 1));
      } else {
        big_binding = std::max(big_binding, binding_rate(cti, 0));
        small_binding = std::max(small_binding, binding_rate(cti, 1));
      }
    }
  }
  // The log file lies in the temporary directory, so logging ends before that directory is
  // removed.
  zentrova::log_shutdown();
  std::printf("== ratios\n");
  std::printf("4096x3072 Mono8: plain loop %.1f frames/s, binding %.1f frames/s, ratio %.3f (aim >= 0.95)\n", big_plain,
              big_binding, big_plain > 0 ? big_binding / big_plain : 0.0);
  std::printf("64x64 Mono8: plain loop %.0f frames/s, binding %.0f frames/s, ratio %.3f (aim >= 0.95)\n", small_plain,
              small_binding, small_plain > 0 ? small_binding / small_plain : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
