// kcap_grab [--cti PATH] [--frames N] [--save FILE] [--timeout MS] [--set NAME=VALUE] [--get NAME]
//
// The simple capture program of the capture library: loads a producer, opens
// the first camera, sets and reads features, prints its summary, receives N
// frames in the frame callback, saves one (PNG or PGM) and prints frames, frame rate,
// lost and incomplete frames. Exits non-zero when fewer than N frames arrived, a frame
// was incomplete, or the image was not saved.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "feature_requests.h"
#include "library_output.h"
#include "gentl_cap.h"
#include "grab_start.h"
#include "image_writer.h"
#include "interrupt.h"
#include "kcap_api.h"
#include "pixel_format.h"
#include "producer_library.h"
#include "tool_options.h"

namespace {

constexpr int64_t kMono8 = 0x01080001;
constexpr int64_t kMono16 = 0x01100007;
constexpr int64_t kRGB8 = 0x02180014;

struct options {
  std::string cti;
  uint64_t frames = 10;
  std::string save;
  uint64_t timeout_ms = 5000;
  std::vector<tools::feature_request> features;
};

// The node maps of a capture: device (level 1), camera (2) and stream (3).
class kcap_node_maps final : public tools::node_maps {
 public:
  explicit kcap_node_maps(void* cap) : cap_(cap) {}
  bool has(tools::module m) const override { return level(m) > 0; }
  GC_ERROR info(tools::module m, const std::string& name, tools::node_info& out) override {
    return kcap_get_node_info(cap_, level(m), name.c_str(), &out) ? GC_ERR_SUCCESS : last();
  }
  GC_ERROR get(tools::module m, const std::string& name, std::string& text) override {
    std::vector<char> buffer(1024);
    size_t size = buffer.size();
    if (!kcap_get_string(cap_, level(m), name.c_str(), buffer.data(), &size)) return last();
    text.assign(buffer.data());
    return GC_ERR_SUCCESS;
  }
  GC_ERROR set(tools::module m, const std::string& name, const std::string& text) override {
    return kcap_set_string(cap_, level(m), name.c_str(), text.c_str()) ? GC_ERR_SUCCESS : last();
  }
  GC_ERROR execute(tools::module m, const std::string& name) override {
    return kcap_set_command(cap_, level(m), name.c_str()) ? GC_ERR_SUCCESS : last();
  }
  std::string detail(GC_ERROR code) override {
    std::string text = std::to_string(code) + " " + tools::error_name(code);
    char buffer[512] = {};
    size_t size = sizeof buffer;
    if (kcap_get_last_error_info(buffer, &size) == code && buffer[0] != '\0') text += std::string(" (") + buffer + ")";
    return text;
  }

 private:
  static int level(tools::module m) {
    switch (m) {
      case tools::module::device: return 1;
      case tools::module::camera: return 2;
      case tools::module::stream: return 3;
      default: return 0;  // the capture library does not reach the system and interface node maps
    }
  }
  static GC_ERROR last() {
    char buffer[512] = {};
    size_t size = sizeof buffer;
    const int code = kcap_get_last_error_info(buffer, &size);
    return code < 0 ? code : GC_ERR_ERROR;
  }
  void* cap_;
};

// The program's own folder, from /proc/self/exe.
std::string program_folder() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  std::string p(path.data(), static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: kcap_grab [options]\n"
               "Grabs frames from the first camera of the first card through the capture library.\n"
               "  --cti PATH        the producer (default: cxp_producer.cti beside this program)\n"
               "  --frames N        frames to grab (default 10)\n"
               "  --timeout MS      longest wait for a frame in milliseconds (default 5000)\n"
               "  --save FILE       saves the first frame (.png, or .pgm for grey)\n"
               "%s"
               "                    (the capture library reaches the device, stream and camera node maps)\n"
               "  --help            this text\n",
               tools::kFeatureOptionsHelp);
}

// 0 when the command line is good, else the exit code; `help` for --help.
int parse(int argc, char** argv, options& o, bool& help) {
  o.cti = program_folder() + "/../lib/cxp_producer.cti";
  tools::module current = tools::module::camera;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string error;
    auto number = [&](uint64_t& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return;
      }
      const std::string text = argv[++i];
      uint64_t v = 0;
      if (!tools::parse_number(text, UINT32_MAX, v) || v == 0)
        error = a + " takes a number from 1 to 4294967295, not \"" + text + "\"";
      else
        out = v;
    };
    if (a == "--help" || a == "-h") {
      help = true;
      return 0;
    } else if (tools::take_feature_option(argc, argv, i, current, o.features, error)) {
    } else if (a == "--cti" || a == "--save") {
      std::string& value = a == "--cti" ? o.cti : o.save;
      value.clear();
      if (i + 1 < argc) value = argv[++i];
      if (value.empty())
        error = a + (a == "--cti" ? " needs a value" : " needs a file name");
      else if (a == "--save" && !tools::image_format_of(value, error))
        error = "--save " + value + ": " + error;
    } else if (a == "--frames") {
      number(o.frames);
    } else if (a == "--timeout") {
      number(o.timeout_ms);
    } else {
      error = a.rfind("-", 0) == 0 ? "unknown option " + a : "unexpected argument " + a;
    }
    if (!error.empty()) {
      std::fprintf(tools::err(), "kcap_grab: %s\n", error.c_str());
      return tools::kExitUsage;
    }
  }
  return 0;
}

// What the frame callback gathers.
struct grab_state {
  void* cap = nullptr;
  size_t frame_bytes = 0;
  std::mutex m;
  std::condition_variable cv;
  uint64_t frames = 0;
  uint64_t lost = 0;
  bool have_id = false;
  uint64_t last_id = 0;
  std::chrono::steady_clock::time_point first, last;
  std::vector<uint8_t> kept;   // the first frame, for the PNG
  _cxp_buf_info_ kept_info{};  // its geometry as the producer delivered it
  bool kept_has_info = false;
  _cxp_buf_fill_ kept_fill{};  // how much of it the camera filled
  bool kept_has_fill = false;
  uint64_t incomplete = 0;                             // frames the camera ended before their image was whole
  uint64_t fewest_lines = UINT64_MAX, most_lines = 0;  // their delivered heights
};

// What a saved frame is: the buffer's own information when the producer gives it (a Camera Link
// camera may have no node map to ask), else the camera's summary.
struct frame_geometry {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t pixel_format = 0;
};

void on_frame(void* user, void* buffer, void* base, uint64_t size) {
  auto* s = static_cast<grab_state*>(user);
  _cxp_buf_info_ info{};
  bool has_info = kcap_get_buf_info(s->cap, buffer, &info, true);
  _cxp_buf_fill_ fill{};
  const bool has_fill = kcap_get_buf_fill(s->cap, buffer, &fill);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(s->m);
  if (s->frames == 0) {
    s->first = now;
    size_t n = std::min<size_t>(size, s->frame_bytes);
    s->kept.assign(static_cast<uint8_t*>(base), static_cast<uint8_t*>(base) + n);
    s->kept_info = info;
    s->kept_has_info = has_info;
    s->kept_fill = fill;
    s->kept_has_fill = has_fill;
  }
  if (has_fill && fill.is_incomplete) {
    ++s->incomplete;
    s->fewest_lines = std::min(s->fewest_lines, fill.delivered_height);
    s->most_lines = std::max(s->most_lines, fill.delivered_height);
  }
  s->last = now;
  if (has_info) {
    if (s->have_id && info.frame_id > s->last_id) s->lost += info.frame_id - s->last_id - 1;
    s->last_id = info.frame_id;
    s->have_id = true;
  }
  ++s->frames;
  s->cv.notify_all();
}

bool save_frame(const std::string& path, const frame_geometry& geometry, const std::vector<uint8_t>& frame) {
  if (geometry.width == 0 || geometry.height == 0) {
    tools::say("kcap_grab", "cannot save " + path + ": the frame holds no image line");
    return false;
  }
  tools::image_view image;
  image.width = static_cast<uint32_t>(geometry.width);
  image.height = static_cast<uint32_t>(geometry.height);
  if (geometry.pixel_format == kMono8) {
    image.channels = 1;
    image.bit_depth = 8;
  } else if (geometry.pixel_format == kMono16) {
    image.channels = 1;
    image.bit_depth = 16;
  } else if (geometry.pixel_format == kRGB8) {
    image.channels = 3;
    image.bit_depth = 8;
  } else {
    char code[24];
    std::snprintf(code, sizeof code, "0x%08llx", static_cast<unsigned long long>(geometry.pixel_format));
    tools::say("kcap_grab",
               "cannot save " + path + ": pixel format " + code + " is not saved (Mono8, Mono16 and RGB8 are)");
    return false;
  }
  size_t needed = static_cast<size_t>(image.width) * image.height * image.channels * (image.bit_depth / 8);
  if (frame.size() < needed) {
    tools::say("kcap_grab", "cannot save " + path + ": the frame of " + std::to_string(frame.size()) +
                                " bytes is shorter than " + std::to_string(image.width) + "x" +
                                std::to_string(image.height) + " needs");
    return false;
  }
  image.data = frame.data();
  std::string error;
  if (!tools::write_image(path, image, error)) {
    tools::say("kcap_grab", "cannot save " + path + ": " + error);
    return false;
  }
  std::fprintf(tools::out(), "saved %s\n", path.c_str());
  return true;
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  options o;
  if (const int done = tools::start_grab("kcap_grab", argc, argv, o, parse, usage); done >= 0) return done;
  if (::access(o.cti.c_str(), R_OK) != 0) {  // a --cti that names no readable file is a bad argument
    std::fprintf(tools::err(), "kcap_grab: cannot load and open the producer %s: %s\n", o.cti.c_str(),
                 std::strerror(errno));
    return tools::kExitUsage;
  }
  if (!CGentlCap::init_sdk(o.cti.c_str()) || !kcap_init()) {
    // The capture library keeps the loader's reason to its log; the tools' loader says it in words
    // as gentl_grab says it ("invalid ELF header", "is not a GenTL producer: it lacks GCInitLib").
    std::string why;
    tools::producer_library loader;
    if (!loader.load(o.cti, why)) {
      tools::say_failure("kcap_grab", why);
      return tools::kExitFailed;
    }
    loader.unload();
    tools::say_failure("kcap_grab", "cannot load and open the producer " + o.cti);
    return tools::kExitFailed;
  }
  int status = 1;
  void* cap = nullptr;
  do {
    unsigned cards = kcap_get_card_num();
    std::fprintf(tools::out(), "cards: %u\n", cards);
    if (cards == 0) {
      tools::say_failure("kcap_grab", tools::no_card_hint());
      break;
    }
    cap = kcap_create_by_card(0);
    if (!cap) {
      tools::say_failure("kcap_grab", "no camera on card 0");
      break;
    }
    kcap_node_maps maps(cap);
    if (const int applied = tools::apply_features(maps, o.features, "kcap_grab")) {
      status = applied;
      break;
    }
    // A Camera Link camera has no node map to describe it: its geometry is the card's and is
    // printed from the first buffer instead.
    _cxp_std_features_ camera{};
    const bool described = kcap_get_camera_info(cap, &camera);
    if (described) {
      std::fprintf(tools::out(), "camera: %s %s, serial %s\n", camera.vendor, camera.model, camera.serial);
      std::fprintf(tools::out(), "image: %lldx%lld %s (0x%08llX), offset %lld,%lld\n",
                   static_cast<long long>(camera.width), static_cast<long long>(camera.height),
                   camera.pixel_format_name, static_cast<unsigned long long>(camera.pixel_format),
                   static_cast<long long>(camera.offset_x), static_cast<long long>(camera.offset_y));
    }

    grab_state state;
    state.cap = cap;
    _cxp_ds_info_ ds{};
    if (kcap_get_data_stream_info(cap, &ds, false)) state.frame_bytes = ds.payload_size;
    if (state.frame_bytes == 0) state.frame_bytes = SIZE_MAX;
    _cxp_callback_param_ param{o.timeout_ms};
    kcap_set_callback_param(cap, &param);
    std::fflush(tools::out());  // a reader of a pipe sees that the grab starts
    if (!kcap_start_capture(cap, on_frame, &state, 8, o.frames, false)) {
      // The producer's code and words say why (another program acquiring on the device, memory).
      const int code = kcap_get_last_error(cap);
      tools::say_failure("kcap_grab",
                         "acquisition did not start" + (code < 0 ? ": " + maps.detail(code) : std::string()));
      break;
    }
    {
      // Until N frames arrived, no frame for the time-out (the frame thread has given up by
      // then), or Ctrl-C: the wait is cut in slices so that the signal is seen.
      std::unique_lock<std::mutex> lock(state.m);
      uint64_t seen = 0;
      while (state.frames < o.frames && !tools::interrupted()) {
        seen = state.frames;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms + 500);
        while (state.frames == seen && !tools::interrupted() && std::chrono::steady_clock::now() < until)
          state.cv.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return state.frames != seen || state.frames >= o.frames; });
        if (state.frames == seen) break;
      }
    }
    kcap_stop_capture(cap);

    std::lock_guard<std::mutex> lock(state.m);
    // A frame the camera ended early holds only its delivered lines: that is the image it gives.
    const bool kept_cut = state.kept_has_fill && state.kept_fill.is_incomplete;
    const uint64_t kept_height = kept_cut ? state.kept_fill.delivered_height : state.kept_info.height;
    if (!described) {
      if (state.kept_has_info && state.kept_info.width && state.kept_info.height)
        std::fprintf(tools::out(), "image: %llux%llu %s (0x%08llX)\n",
                     static_cast<unsigned long long>(state.kept_info.width),
                     static_cast<unsigned long long>(kept_height),
                     tools::pixel_format_name(state.kept_info.pixel_format).c_str(),
                     static_cast<unsigned long long>(state.kept_info.pixel_format));
      else
        tools::say_failure("kcap_grab", "neither the camera nor a buffer told the image geometry");
    }
    double seconds = std::chrono::duration<double>(state.last - state.first).count();
    double rate = state.frames > 1 && seconds > 0 ? static_cast<double>(state.frames - 1) / seconds : 0.0;
    std::fprintf(tools::out(), "frames: %llu of %llu\n", static_cast<unsigned long long>(state.frames),
                 static_cast<unsigned long long>(o.frames));
    std::fprintf(tools::out(), "frame rate: %.2f fps\n", rate);
    std::fprintf(tools::out(), "lost frames: %llu\n", static_cast<unsigned long long>(state.lost));
    // Frames the camera ended before their image was whole, with the lines they hold.
    std::string held;
    if (state.incomplete > 0) {
      const uint64_t full =
          state.kept_has_info && state.kept_info.height ? state.kept_info.height : static_cast<uint64_t>(camera.height);
      held = ", holding " +
             (state.fewest_lines == state.most_lines
                  ? std::to_string(state.most_lines)
                  : std::to_string(state.fewest_lines) + " to " + std::to_string(state.most_lines)) +
             " of " + std::to_string(full) + " lines";
    }
    std::fprintf(tools::out(), "incomplete frames: %llu%s\n", static_cast<unsigned long long>(state.incomplete),
                 held.c_str());
    bool saved = true;
    if (!o.save.empty()) {
      frame_geometry geometry{static_cast<uint64_t>(camera.width), static_cast<uint64_t>(camera.height),
                              static_cast<uint64_t>(camera.pixel_format)};
      if (state.kept_has_info && state.kept_info.width && state.kept_info.height)
        geometry = {state.kept_info.width, kept_height, state.kept_info.pixel_format};
      else if (kept_cut)
        geometry.height = state.kept_fill.delivered_height;
      saved = state.frames > 0 && save_frame(o.save, geometry, state.kept);
    }
    if (tools::interrupted())
      tools::say("kcap_grab", "interrupted after " + std::to_string(state.frames) + " frames" +
                                  (o.save.empty() || state.frames ? "" : "; nothing saved"));
    else if (state.frames < o.frames)
      tools::say_failure("kcap_grab", std::to_string(state.frames) + " of " + std::to_string(o.frames) +
                                          " frames arrived before a wait of " + std::to_string(o.timeout_ms) +
                                          " ms went by without one" +
                                          (o.save.empty() || state.frames ? "" : "; nothing saved"));
    else if (state.incomplete > 0)
      tools::say_failure("kcap_grab", std::to_string(state.incomplete) + " of " + std::to_string(state.frames) +
                                          " frames were incomplete" + held +
                                          (o.save.empty() || !saved ? "" : "; the saved image holds only those lines"));
    status = state.frames == o.frames && state.incomplete == 0 && saved && !tools::interrupted() ? 0 : 1;
  } while (false);
  if (cap) kcap_close_by_card(cap);
  kcap_done();
  tools::report_library_problems("kcap_grab");
  tools::end_if_interrupted();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  tools::keep_writing_on_closed_output();
  return tools::finish_output("kcap_grab", run(argc, argv));
}
