// gentl_grab: a plain GenTL consumer. Loads a producer, opens a device and its
// first stream, grabs frames through new-buffer events, checks the emulator's
// frame numbers, prints rates and lost frames and can save one frame.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image_file.h"
#include "zt_gentl_api.h"

namespace {

struct producer {
  void* handle = nullptr;
#define ZT_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_SLOT)
#undef ZT_SLOT

  bool load(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "gentl_grab: cannot load %s: %s\n", path, dlerror());
      return false;
    }
#define ZT_BIND(name, args) name = reinterpret_cast<P##name>(dlsym(handle, #name));
    ZT_GENTL_FUNCTIONS(ZT_BIND)
#undef ZT_BIND
#define ZT_CHECK(name, args)                                                       \
  if (!name) {                                                                     \
    std::fprintf(stderr, "gentl_grab: %s lacks %s\n", path, #name);                \
    return false;                                                                  \
  }
    ZT_GENTL_FUNCTIONS(ZT_CHECK)
#undef ZT_CHECK
    return true;
  }
};

struct options {
  std::string cti;
  uint32_t device = 0;
  uint64_t frames = 10;
  uint32_t buffers = 8;
  std::string save;
};

void usage() {
  std::fprintf(stderr,
               "usage: gentl_grab PRODUCER.cti [--device N] [--frames N] [--buffers N] [--save FILE.png|FILE.pgm]\n");
}

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](uint64_t& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtoull(argv[++i], &end, 10);
      return end && *end == 0;
    };
    uint64_t v = 0;
    if (a == "--device") {
      if (!number(v)) return false;
      o.device = static_cast<uint32_t>(v);
    } else if (a == "--frames") {
      if (!number(v) || v == 0) return false;
      o.frames = v;
    } else if (a == "--buffers") {
      if (!number(v) || v == 0 || v > 4096) return false;
      o.buffers = static_cast<uint32_t>(v);
    } else if (a == "--save") {
      if (i + 1 >= argc) return false;
      o.save = argv[++i];
    } else if (o.cti.empty() && a.rfind("--", 0) != 0) {
      o.cti = a;
    } else {
      return false;
    }
  }
  return !o.cti.empty();
}

template <typename T>
T buffer_info(producer& p, DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, GC_ERROR* rc = nullptr) {
  T v{};
  size_t size = sizeof v;
  INFO_DATATYPE type = 0;
  const GC_ERROR r = p.DSGetBufferInfo(ds, b, cmd, &type, &v, &size);
  if (rc) *rc = r;
  return v;
}

std::string text_of(producer& p, GC_ERROR rc) {
  GC_ERROR code = 0;
  char text[256] = {};
  size_t size = sizeof text;
  if (p.GCGetLastError(&code, text, &size) != 0) return std::to_string(rc);
  return std::to_string(rc) + " (" + text + ")";
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  producer p;
  if (!p.load(o.cti.c_str())) return 1;
  int status = 1;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  GC_ERROR rc = p.GCInitLib();
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "gentl_grab: %s failed: %s\n", what, text_of(p, rc).c_str());
  };
  do {
    if (rc != 0) { fail("GCInitLib"); break; }
    if ((rc = p.TLOpen(&tl)) != 0) { fail("TLOpen"); break; }
    bool8_t changed = 0;
    p.TLUpdateInterfaceList(tl, &changed, 1000);
    uint32_t n_if = 0;
    if ((rc = p.TLGetNumInterfaces(tl, &n_if)) != 0) { fail("TLGetNumInterfaces"); break; }
    // Devices counted across the interfaces in order; --device picks one.
    uint32_t wanted = o.device;
    std::string dev_id;
    for (uint32_t i = 0; i < n_if && dev_id.empty(); ++i) {
      char id[256] = {};
      size_t size = sizeof id;
      if (p.TLGetInterfaceID(tl, i, id, &size) != 0) continue;
      IF_HANDLE h = nullptr;
      if (p.TLOpenInterface(tl, id, &h) != 0) continue;
      p.IFUpdateDeviceList(h, &changed, 3000);
      uint32_t n_dev = 0;
      p.IFGetNumDevices(h, &n_dev);
      if (wanted < n_dev) {
        char did[256] = {};
        size = sizeof did;
        if (p.IFGetDeviceID(h, wanted, did, &size) == 0) {
          dev_id = did;
          iface = h;
          break;
        }
      }
      wanted -= std::min(wanted, n_dev);
      p.IFClose(h);
    }
    if (dev_id.empty()) {
      std::fprintf(stderr, "gentl_grab: no device %u\n", o.device);
      break;
    }
    if ((rc = p.IFOpenDevice(iface, dev_id.c_str(), DEVICE_ACCESS_CONTROL, &dev)) != 0) { fail("IFOpenDevice"); break; }
    // The camera's description is loaded with its port; the stream reads the
    // camera's geometry from it.
    PORT_HANDLE remote = nullptr;
    if ((rc = p.DevGetPort(dev, &remote)) != 0) { fail("DevGetPort"); break; }
    char sid[256] = {};
    size_t size = sizeof sid;
    if ((rc = p.DevGetDataStreamID(dev, 0, sid, &size)) != 0) { fail("DevGetDataStreamID"); break; }
    if ((rc = p.DevOpenDataStream(dev, sid, &ds)) != 0) { fail("DevOpenDataStream"); break; }
    size_t payload = 0;
    size = sizeof payload;
    INFO_DATATYPE type = 0;
    if ((rc = p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size)) != 0 || payload == 0) {
      fail("payload size");
      break;
    }
    std::printf("device %s, stream %s, payload %zu bytes, %u buffers\n", dev_id.c_str(), sid, payload, o.buffers);
    bool ok = true;
    for (uint32_t i = 0; i < o.buffers && ok; ++i) {
      BUFFER_HANDLE b = nullptr;
      if ((rc = p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b)) != 0) { fail("DSAllocAndAnnounceBuffer"); ok = false; break; }
      bufs.push_back(b);
      if ((rc = p.DSQueueBuffer(ds, b)) != 0) { fail("DSQueueBuffer"); ok = false; }
    }
    if (!ok) break;
    if ((rc = p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev)) != 0) { fail("GCRegisterEvent"); break; }
    if ((rc = p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) != 0) { fail("DSStartAcquisition"); break; }
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t got = 0, lost = 0, pattern_errors = 0, bytes = 0, last_frame = 0, last_id = 0;
    bool saved = o.save.empty();
    while (got < o.frames) {
      EVENT_NEW_BUFFER_DATA data{};
      size = sizeof data;
      if ((rc = p.EventGetData(ev, &data, &size, 5000)) != 0) { fail("EventGetData"); ok = false; break; }
      auto* base = buffer_info<uint8_t*>(p, ds, data.BufferHandle, BUFFER_INFO_BASE);
      const auto filled = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
      const auto id = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_FRAMEID);
      const auto ts = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP);
      uint64_t frame = 0;
      if (base && filled >= 8) std::memcpy(&frame, base, 8);
      if (got > 0) {
        if (frame <= last_frame) ++pattern_errors;
        else lost += frame - last_frame - 1;
        if (id <= last_id) ++pattern_errors;
      }
      std::printf("frame %llu: id %llu, camera frame %llu, %zu bytes, time stamp %llu us\n",
                  static_cast<unsigned long long>(got + 1), static_cast<unsigned long long>(id),
                  static_cast<unsigned long long>(frame), filled, static_cast<unsigned long long>(ts));
      last_frame = frame;
      last_id = id;
      bytes += filled;
      ++got;
      if (!saved && got == o.frames) {
        const auto width = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_WIDTH);
        const auto height = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_DELIVERED_IMAGEHEIGHT);
        const auto format = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_PIXELFORMAT);
        const int channels = (format >> 16 & 0xFF) == 24 ? 3 : 1;
        const bool eight_bit = (format >> 16 & 0xFF) == 8 || channels == 3;
        const size_t stride = height ? filled / height : 0;
        if (!eight_bit || !stride ||
            !image_file::save_image(o.save, base, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                        static_cast<uint32_t>(stride), channels)) {
          std::fprintf(stderr, "gentl_grab: cannot save %s (pixel format 0x%llx)\n", o.save.c_str(),
                       static_cast<unsigned long long>(format));
        } else {
          std::printf("saved %s (%zux%zu)\n", o.save.c_str(), width, height);
        }
        saved = true;
      }
      if ((rc = p.DSQueueBuffer(ds, data.BufferHandle)) != 0) { fail("DSQueueBuffer"); ok = false; break; }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    std::printf("frames %llu, lost %llu, pattern errors %llu, %.1f frames/s, %.1f MB/s\n",
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(pattern_errors), seconds > 0 ? got / seconds : 0.0,
                seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    if (ok && pattern_errors == 0) status = 0;
  } while (false);
  if (ev) p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
  if (ds) {
    p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE b : bufs) p.DSRevokeBuffer(ds, b, nullptr, nullptr);
    p.DSClose(ds);
  }
  if (dev) p.DevClose(dev);
  if (iface) p.IFClose(iface);
  if (tl) p.TLClose(tl);
  p.GCCloseLib();
  return status;
}
