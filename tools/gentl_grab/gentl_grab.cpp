// gentl_grab: a plain GenTL consumer. Loads a producer, opens a device and its first stream,
// sets and reads features, grabs frames through new-buffer events, checks that frame IDs and the
// emulator's frame numbers only grow, prints rates and lost frames and can save one frame.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "feature_requests.h"
#include "library_output.h"
#include "grab_start.h"
#include "image_writer.h"
#include "interrupt.h"
#include "os_library.h"
#include "pixel_format.h"
#include "producer_library.h"
#include "tool_options.h"

namespace {

struct options {
  std::string cti;
  uint32_t device = 0;
  uint64_t frames = 10;
  uint32_t buffers = 8;
  uint64_t timeout_ms = 5000;
  std::string save;
  std::vector<tools::feature_request> features;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: gentl_grab PRODUCER.cti [options]\n"
               "Grabs frames from a camera through a GenTL producer.\n"
               "  --device N        device N of all the producer's interfaces, counted in order (default 0)\n"
               "  --frames N        frames to grab (default 10)\n"
               "  --buffers N       buffers to announce, 1 to 4096 (default 8)\n"
               "  --timeout MS      longest wait for a frame in milliseconds (default 5000)\n"
               "  --save FILE       saves the last frame (.png, or .pgm for grey)\n"
               "%s"
               "  --help            this text\n",
               tools::kFeatureOptionsHelp);
}

// 0 when the command line is good, else the exit code (--help: 0 after the text).
int parse(int argc, char** argv, options& o, bool& help) {
  tools::module current = tools::module::camera;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string error;
    uint64_t v = 0;
    auto number = [&](uint64_t lo, uint64_t hi) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      const std::string text = argv[++i];
      if (!tools::parse_number(text, hi, v) || v < lo) {
        error =
            a + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + text + "\"";
        return false;
      }
      return true;
    };
    if (a == "--help" || a == "-h") {
      help = true;
      return 0;
    } else if (tools::take_feature_option(argc, argv, i, current, o.features, error)) {
    } else if (a == "--device") {
      if (number(0, UINT32_MAX)) o.device = static_cast<uint32_t>(v);
    } else if (a == "--frames") {
      if (number(1, UINT64_MAX)) o.frames = v;
    } else if (a == "--buffers") {
      if (number(1, 4096)) o.buffers = static_cast<uint32_t>(v);
    } else if (a == "--timeout") {
      if (number(1, UINT32_MAX)) o.timeout_ms = v;
    } else if (a == "--save") {
      if (i + 1 < argc) o.save = argv[++i];
      if (o.save.empty())
        error = "--save needs a file name";
      else if (!tools::image_format_of(o.save, error))
        error = "--save " + o.save + ": " + error;
    } else if (o.cti.empty() && a.rfind("-", 0) != 0) {
      o.cti = a;
    } else {
      error = a.rfind("-", 0) == 0 ? "unknown option " + a : "one producer only (" + o.cti + ", " + a + ")";
    }
    if (!error.empty()) {
      std::fprintf(tools::err(), "gentl_grab: %s\n", error.c_str());
      return tools::kExitUsage;
    }
  }
  if (o.cti.empty()) {
    std::fprintf(tools::err(), "gentl_grab: no producer given\n");
    usage(tools::err());
    return tools::kExitUsage;
  }
  return 0;
}

template <typename T>
T buffer_info(tools::producer_library& p, DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd) {
  T v{};
  size_t size = sizeof v;
  INFO_DATATYPE type = 0;
  p.DSGetBufferInfo(ds, b, cmd, &type, &v, &size);
  return v;
}

// Saves the frame as the producer described it; false with the reason on stderr.
bool save_frame(const std::string& path, const uint8_t* base, size_t filled, size_t width, size_t height,
                uint64_t format) {
  tools::image_view image;
  image.data = base;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  const unsigned bits = tools::pixel_bits(format);
  const std::string name = tools::pixel_format_name(format);
  if (bits == 8 && name.rfind("RGBa", 0) != 0 && name.rfind("BGRa", 0) != 0) {
    image.channels = 1;
  } else if (bits == 16 && name.rfind("Mono", 0) == 0) {
    image.bit_depth = 16;
  } else if (name == "RGB8" || name == "BGR8") {
    image.channels = 3;
  } else {
    char code[24];
    std::snprintf(code, sizeof code, "0x%08llx", static_cast<unsigned long long>(format));
    tools::say("gentl_grab", "cannot save " + path + ": pixel format " + name + " (" + code +
                                 ") is not saved (8- and 16-bit grey, RGB8 and BGR8 are)");
    return false;
  }
  image.stride = height ? filled / height : 0;
  const size_t line = width * static_cast<size_t>(image.channels) * static_cast<size_t>(image.bit_depth / 8);
  if (width == 0 || height == 0 || image.stride < line) {
    tools::say("gentl_grab", "cannot save " + path + ": the buffer holds " + std::to_string(filled) +
                                 " bytes, fewer than " + std::to_string(width) + "x" + std::to_string(height) + " " +
                                 name + " needs");
    return false;
  }
  std::vector<uint8_t> rgb;  // a BGR8 frame is saved in the image file's red-first order
  if (name == "BGR8") {
    rgb.assign(base, base + image.stride * height);
    for (size_t y = 0; y < height; ++y)
      for (size_t x = 0; x < width; ++x) std::swap(rgb[y * image.stride + 3 * x], rgb[y * image.stride + 3 * x + 2]);
    image.data = rgb.data();
  }
  std::string error;
  if (!tools::write_image(path, image, error)) {
    tools::say("gentl_grab", "cannot save " + path + ": " + error);
    return false;
  }
  std::fprintf(tools::out(), "saved %s (%zux%zu)\n", path.c_str(), width, height);
  return true;
}

// The frame last grabbed, kept for a save: its buffer held out of the queue, or a copy.
struct held_frame {
  BUFFER_HANDLE buffer = nullptr;
  std::vector<uint8_t> copy;
  const uint8_t* base = nullptr;
  size_t filled = 0, width = 0, height = 0;
  uint64_t format = 0;

  // Keeps the frame of `b` and answers the buffer to queue again: the one held before, or `b`
  // itself when its pixels were copied (`hold` false: the stream has no buffer to spare).
  BUFFER_HANDLE keep(BUFFER_HANDLE b, bool hold, const uint8_t* pixels, size_t size, size_t w, size_t h,
                     uint64_t pixel_format) {
    BUFFER_HANDLE previous = buffer;
    if (hold) {
      buffer = b;
      base = pixels;
    } else {
      copy.assign(pixels, pixels + (pixels ? size : 0));
      previous = b;
      base = pixels ? copy.data() : nullptr;
    }
    filled = size;
    width = w;
    height = h;
    format = pixel_format;
    return previous;
  }
};

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  options o;
  if (const int done = tools::start_grab("gentl_grab", argc, argv, o, parse, usage); done >= 0) return done;
  tools::producer_library p;
  std::string error;
  if (!p.load(o.cti, error)) {
    tools::say_failure("gentl_grab", error);
    return ::access(o.cti.c_str(), F_OK) != 0 ? tools::kExitUsage : tools::kExitFailed;  // no such file: a bad argument
  }
  int status = tools::kExitFailed;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  GC_ERROR rc = p.GCInitLib();
  auto fail = [&](const char* what) {
    tools::say_failure("gentl_grab", std::string(what) + " failed: " + p.error_text(rc));
  };
  do {
    if (rc != 0) {
      fail("GCInitLib");
      break;
    }
    if ((rc = p.TLOpen(&tl)) != 0) {
      fail("TLOpen");
      break;
    }
    std::string dev_id;
    if (!tools::find_device(p, tl, o.device, iface, dev_id, error)) {
      tools::say_failure("gentl_grab", error);
      break;
    }
    if ((rc = p.IFOpenDevice(iface, dev_id.c_str(), DEVICE_ACCESS_CONTROL, &dev)) != 0) {
      fail("IFOpenDevice");
      break;
    }
    // The camera's description is loaded with its port; the stream reads the camera's geometry from it.
    // A camera without a port (a Camera Link camera without GenCP) still streams the card's geometry.
    PORT_HANDLE remote = nullptr;
    if ((rc = p.DevGetPort(dev, &remote)) != 0 && rc != GC_ERR_NOT_AVAILABLE) {
      fail("DevGetPort");
      break;
    }
    const std::string no_port = rc != 0 ? p.last_error_words(rc) : std::string();
    if (rc != 0) {
      remote = nullptr;
      // Said with the producer's code and words: the grab goes on, at the card's geometry.
      std::fprintf(tools::out(), "camera: no port (DevGetPort %s): the card's geometry is grabbed\n",
                   p.error_text(rc).c_str());
    }
    char sid[256] = {};
    size_t size = sizeof sid;
    if ((rc = p.DevGetDataStreamID(dev, 0, sid, &size)) != 0) {
      fail("DevGetDataStreamID");
      break;
    }
    if ((rc = p.DevOpenDataStream(dev, sid, &ds)) != 0) {
      fail("DevOpenDataStream");
      break;
    }
    tools::producer_node_maps maps(p, tl, iface, dev, ds, remote);
    maps.set_absent(tools::module::camera, no_port);
    if (const int applied = tools::apply_features(maps, o.features, "gentl_grab")) {
      status = applied;
      break;
    }
    size_t payload = 0;
    size = sizeof payload;
    INFO_DATATYPE type = 0;
    if ((rc = p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size)) != 0 || payload == 0) {
      fail("payload size");
      break;
    }
    std::fprintf(tools::out(), "device %s, stream %s, payload %zu bytes, %u buffers\n", dev_id.c_str(), sid, payload,
                 o.buffers);
    bool ok = true;
    for (uint32_t i = 0; i < o.buffers && ok; ++i) {
      BUFFER_HANDLE b = nullptr;
      if ((rc = p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b)) != 0) {
        fail("DSAllocAndAnnounceBuffer");
        ok = false;
        break;
      }
      bufs.push_back(b);
      if ((rc = p.DSQueueBuffer(ds, b)) != 0) {
        fail("DSQueueBuffer");
        ok = false;
      }
    }
    if (!ok) break;
    if ((rc = p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev)) != 0) {
      fail("GCRegisterEvent");
      break;
    }
    if ((rc = p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE)) != 0) {
      fail("DSStartAcquisition");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t got = 0, lost = 0, order_errors = 0, bytes = 0, last_frame = 0, last_id = 0;
    bool saved = o.save.empty();
    // The last frame, kept for --save should the grab be interrupted: its buffer stays out of the
    // queue until the next frame arrives (with a single buffer, a copy is kept instead).
    held_frame held;
    std::string timed_out;
    while (got < o.frames && !tools::interrupted()) {
      EVENT_NEW_BUFFER_DATA data{};
      // The wait is cut in slices so that Ctrl-C is seen while no frame comes.
      uint64_t waited = 0;
      do {
        const uint64_t slice = std::min<uint64_t>(o.timeout_ms - waited, 100);
        size = sizeof data;
        rc = p.EventGetData(ev, &data, &size, slice);
        waited += slice;
      } while (rc == GC_ERR_TIMEOUT && waited < o.timeout_ms && !tools::interrupted());
      if (rc == GC_ERR_TIMEOUT && tools::interrupted()) break;
      if (rc == GC_ERR_TIMEOUT) {
        // The producer's log has nothing on a camera that sends nothing: the words say what the
        // wait was, and where the run stood (said after the end-of-grab lines).
        timed_out = "no frame came within " + std::to_string(o.timeout_ms) + " ms (--timeout) after " +
                    std::to_string(got) + " of " + std::to_string(o.frames) +
                    " frames: the camera sends none, or fewer than one in that time";
        ok = false;
        break;
      }
      if (rc != 0) {
        fail("EventGetData");
        ok = false;
        break;
      }
      auto* base = buffer_info<uint8_t*>(p, ds, data.BufferHandle, BUFFER_INFO_BASE);
      const auto filled = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
      const auto id = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_FRAMEID);
      const auto ts = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_TIMESTAMP);
      const auto width = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_WIDTH);
      const auto height = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_DELIVERED_IMAGEHEIGHT);
      const auto format = buffer_info<uint64_t>(p, ds, data.BufferHandle, BUFFER_INFO_PIXELFORMAT);
      if (got == 0)
        std::fprintf(tools::out(), "image: %zux%zu %s (0x%08llX)\n", width, height,
                     tools::pixel_format_name(format).c_str(), static_cast<unsigned long long>(format));
      uint64_t frame = 0;
      if (base && filled >= 8) std::memcpy(&frame, base, 8);
      // Frame IDs count from 1 at the start and take in the frames the card lost, the first
      // frame's too; the emulator's frame numbers must only grow.
      if (got > 0 && frame <= last_frame) ++order_errors;
      if (id <= last_id)
        ++order_errors;
      else
        lost += id - last_id - 1;
      // A frame that does not fill the buffer's image, or that did not fit it, is said so: the
      // lines it holds and the lines dropped (the frame's data size is counted at the line step).
      std::string note;
      if (buffer_info<bool8_t>(p, ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE)) {
        const auto full = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_HEIGHT);
        const auto sent = buffer_info<size_t>(p, ds, data.BufferHandle, BUFFER_INFO_DATA_SIZE);
        const size_t step = height != 0 ? filled / height : 0;
        note = ", incomplete: " + std::to_string(height) + " of " + std::to_string(full) + " lines";
        if (step != 0 && sent > filled)
          note += ", " + std::to_string((sent - filled) / step) + " lines dropped" +
                  (buffer_info<bool8_t>(p, ds, data.BufferHandle, BUFFER_INFO_DATA_LARGER_THAN_BUFFER)
                       ? " (the frame is larger than the buffer)"
                       : "");
        else if (height == full)
          note += ", the camera's lines cut or padded to the buffer's width";
      }
      std::fprintf(tools::out(), "frame %llu: id %llu, camera frame %llu, %zu bytes, time stamp %llu us%s\n",
                   static_cast<unsigned long long>(got + 1), static_cast<unsigned long long>(id),
                   static_cast<unsigned long long>(frame), filled, static_cast<unsigned long long>(ts), note.c_str());
      if (got == 0) std::fflush(tools::out());  // a reader of a pipe sees that the grab runs
      last_frame = frame;
      last_id = id;
      bytes += filled;
      ++got;
      if (!saved && got == o.frames) {
        if (!save_frame(o.save, base, filled, width, height, format)) ok = false;
        saved = true;
      }
      BUFFER_HANDLE requeue = data.BufferHandle;
      if (!saved) requeue = held.keep(data.BufferHandle, o.buffers > 1, base, filled, width, height, format);
      if (requeue && (rc = p.DSQueueBuffer(ds, requeue)) != 0) {
        fail("DSQueueBuffer");
        ok = false;
        break;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    // Interrupted, or no frame came in time: the last frame grabbed is saved, as a full grab
    // saves its last one.
    if (!saved && (tools::interrupted() || !timed_out.empty()) && held.base) {
      if (!save_frame(o.save, held.base, held.filled, held.width, held.height, held.format)) ok = false;
      saved = true;
    }
    std::fprintf(tools::out(), "frames %llu, lost %llu, frame-order errors %llu, %.1f frames/s, %.1f MB/s\n",
                 static_cast<unsigned long long>(got), static_cast<unsigned long long>(lost),
                 static_cast<unsigned long long>(order_errors), seconds > 0 ? got / seconds : 0.0,
                 seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    if (tools::interrupted()) {
      tools::say("gentl_grab",
                 "interrupted after " + std::to_string(got) + " frames" + (saved ? std::string() : "; nothing saved"));
      break;
    }
    if (!timed_out.empty()) {
      tools::report_library_problems("gentl_grab");
      tools::say("gentl_grab", timed_out + (saved ? std::string() : "; nothing saved"));
    }
    if (ok && order_errors == 0) status = 0;
  } while (false);
  tools::close_stream(p, ds, ev != nullptr, bufs);
  if (dev) p.DevClose(dev);
  if (iface) p.IFClose(iface);
  if (tl) p.TLClose(tl);
  p.GCCloseLib();
  tools::report_library_problems("gentl_grab");
  tools::end_if_interrupted();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tools::os_utf8_arguments(argc, argv);
  tools::keep_writing_on_closed_output();
  return tools::finish_output("gentl_grab", run(argc, argv));
}
