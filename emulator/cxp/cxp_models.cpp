// CoaXPress cameras of an emulated card: the link hardware mapped on the card's register bus,
// one camera model per scenario entry, its frames streamed into the camera's DMA channel, and
// the link interrupt raised when an acknowledge arrives.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <gentl_common/card_types.h>

#include <nlohmann/json.hpp>

#include "cxp_camera.hpp"
#include "cxp_link_block.hpp"
#include "emu/cxp_models.hpp"
#include "emu/pattern_source.hpp"

namespace emu {
namespace {

using namespace emu::cxp;
using clock_type = std::chrono::steady_clock;

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

uint32_t rate_code(const std::string& where, const std::string& s) {
  static const std::pair<const char*, uint32_t> rates[] = {
      {"CXP1", 0x28}, {"CXP2", 0x30}, {"CXP3", 0x38}, {"CXP5", 0x40}, {"CXP6", 0x48}, {"CXP10", 0x50}, {"CXP12", 0x58}};
  for (auto& [name, code] : rates)
    if (s == name) return code;
  bad(where, "unknown speed \"" + s + "\" (CXP1, CXP2, CXP3, CXP5, CXP6, CXP10 or CXP12)");
}

const std::pair<const char*, uint32_t> kFormats[] = {{"Mono8", pfnc::Mono8},       {"Mono10", pfnc::Mono10},
                                                     {"Mono12", pfnc::Mono12},     {"Mono16", pfnc::Mono16},
                                                     {"BayerRG8", pfnc::BayerRG8}, {"RGB8", pfnc::RGB8}};
const char* const kPatterns[] = {"flat", "ramp", "diagonal", "bars", "checker"};  // TestPattern entry values 0..4

uint32_t u32_of(const std::string& where, const nlohmann::ordered_json& j) {
  if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<int64_t>() >= 0))
    bad(where, "expected a non-negative integer");
  const auto v = j.get<uint64_t>();
  if (v > 0xFFFFFFFFu) bad(where, "value too large");
  return static_cast<uint32_t>(v);
}

std::string text_of(const std::string& where, const nlohmann::ordered_json& j) {
  if (!j.is_string()) bad(where, "expected a text");
  return j.get<std::string>();
}

uint32_t revision_of(const std::string& where, const nlohmann::ordered_json& j) {
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "1.0") return 0x10000;
    if (s == "1.1") return 0x10001;
    if (s == "2.0") return 0x20000;
    if (s == "2.1") return 0x20001;
    bad(where, "unknown revision \"" + s + "\" (1.0, 1.1, 2.0 or 2.1)");
  }
  return u32_of(where, j);
}

// Refuses a key the camera does not know, so a misspelt one never goes unnoticed.
void check_keys(const std::string& where, const nlohmann::ordered_json& j, std::initializer_list<const char*> known) {
  for (auto it = j.begin(); it != j.end(); ++it)
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; }))
      bad(where + "." + it.key(), "unknown key");
}

// Smallest image the camera's description allows (Width and Height minima).
constexpr uint32_t kMinWidth = 16, kMinHeight = 1;

// The camera's configuration from its scenario entry: the generic keys and the model's own.
cxp_camera_config camera_config_of(const camera_config& cam, const card_config& card, size_t n) {
  const std::string where = card.source_file + ": cxp camera " + std::to_string(n);
  check_keys(where, cam.params,
             {"kind",
              "link",
              "links",
              "speed",
              "width",
              "height",
              "pixel_format",
              "fps",
              "pattern",
              "dma_channel",
              "faults",
              "discovery_speed",
              "revision",
              "versions_supported",
              "control_packet_size_max",
              "hsup",
              "vendor",
              "model",
              "serial",
              "version",
              "tap_geometry",
              "acquiring",
              "link_order",
              "width_max",
              "height_max",
              "trigger",
              "comment",
              "pocxp",
              "power_ma"});
  check_keys(where + ".faults", cam.faults,
             {"crc_errors", "crc_error_above", "wait_acks", "wait_ms", "connected_links", "link_drop", "drop_every",
              "link_errors", "trigger_nak"});
  cxp_camera_config c;
  c.links = cam.links;
  if (c.links < 1 || c.links > 8) bad(where + ".links", "expected 1 to 8");
  if (cam.link + cam.links > card.link_count) bad(where + ".link", "camera links exceed the card's links");
  c.connected_links = c.links;
  c.speed = cam.speed.empty() ? 0x48 : rate_code(where + ".speed", cam.speed);
  c.discovery_speed = c.speed;
  if (cam.width < kMinWidth) bad(where + ".width", "below the camera's minimum width of " + std::to_string(kMinWidth));
  if (cam.height < kMinHeight)
    bad(where + ".height", "below the camera's minimum height of " + std::to_string(kMinHeight));
  c.width = cam.width;
  c.height = cam.height;
  // The sensor is the scenario's image unless the scenario gives it larger.
  c.width_max = cam.width;
  c.height_max = cam.height;
  if (cam.params.contains("width_max")) c.width_max = u32_of(where + ".width_max", cam.params["width_max"]);
  if (cam.params.contains("height_max")) c.height_max = u32_of(where + ".height_max", cam.params["height_max"]);
  if (c.width_max < c.width || c.width_max > 65535) bad(where + ".width_max", "expected width to 65535");
  if (c.height_max < c.height || c.height_max > 65535) bad(where + ".height_max", "expected height to 65535");
  auto f = std::find_if(std::begin(kFormats), std::end(kFormats), [&](auto& e) { return cam.pixel_format == e.first; });
  if (f == std::end(kFormats)) bad(where + ".pixel_format", "not offered by the camera: " + cam.pixel_format);
  c.pixel_format = f->second;
  c.fps = cam.fps;
  auto p = std::find(std::begin(kPatterns), std::end(kPatterns), cam.pattern);
  if (p == std::end(kPatterns)) bad(where + ".pattern", "unknown pattern \"" + cam.pattern + "\"");
  c.pattern = static_cast<uint32_t>(p - std::begin(kPatterns));
  c.serial = card.serial + "-C" + std::to_string(cam.link);
  const auto& j = *cam.params;
  if (j.contains("discovery_speed"))
    c.discovery_speed = rate_code(where + ".discovery_speed", text_of(where, j["discovery_speed"]));
  // CXP-10 and CXP-12 came with revision 2.0 of the standard.
  const bool fast = c.speed >= 0x50 || c.discovery_speed >= 0x50;
  if (fast) c.revision = 0x20000;
  if (j.contains("revision")) c.revision = revision_of(where + ".revision", j["revision"]);
  if (fast && c.revision < 0x20000) bad(where + ".revision", "CXP10 and CXP12 need revision 2.0 or later");
  if (j.contains("versions_supported"))
    c.versions_supported = u32_of(where + ".versions_supported", j["versions_supported"]);
  if (j.contains("control_packet_size_max"))
    c.ctrl_packet_size_max = u32_of(where + ".control_packet_size_max", j["control_packet_size_max"]);
  if (j.contains("hsup")) {
    if (!j["hsup"].is_boolean()) bad(where + ".hsup", "expected true or false");
    c.hsup = j["hsup"].get<bool>();
  }
  if (j.contains("vendor")) c.vendor = text_of(where + ".vendor", j["vendor"]);
  if (j.contains("model")) c.model = text_of(where + ".model", j["model"]);
  if (j.contains("serial")) c.serial = text_of(where + ".serial", j["serial"]);
  if (j.contains("version")) c.version = text_of(where + ".version", j["version"]);
  if (j.contains("tap_geometry")) {
    const std::string t = text_of(where + ".tap_geometry", j["tap_geometry"]);
    if (t == "Geometry_1X_1Y")
      c.tap_geometry = 0;
    else if (t == "Geometry_1X_1Y2")
      c.tap_geometry = 1;
    else if (t == "Geometry_1X_2YE")
      c.tap_geometry = 2;
    else
      bad(where + ".tap_geometry", "unknown tap geometry \"" + t + "\"");
  }
  const auto& fl = *cam.faults;
  if (fl.contains("crc_errors")) c.crc_errors = u32_of(where + ".faults.crc_errors", fl["crc_errors"]);
  if (fl.contains("crc_error_above"))
    c.crc_error_above = u32_of(where + ".faults.crc_error_above", fl["crc_error_above"]);
  if (fl.contains("wait_acks")) c.wait_acks = u32_of(where + ".faults.wait_acks", fl["wait_acks"]);
  if (fl.contains("wait_ms")) c.wait_ms = u32_of(where + ".faults.wait_ms", fl["wait_ms"]);
  if (fl.contains("drop_every")) c.drop_every = u32_of(where + ".faults.drop_every", fl["drop_every"]);
  if (j.contains("trigger")) {  // the camera powers up waiting for triggers from this source
    const std::string t = text_of(where + ".trigger", j["trigger"]);
    static const char* const sources[] = {"Software", "Line0", "CXPin"};
    auto it = std::find(std::begin(sources), std::end(sources), t);
    if (t == "Off")
      c.trigger_source = -1;
    else if (it != std::end(sources))
      c.trigger_source = static_cast<int>(it - std::begin(sources));
    else
      bad(where + ".trigger", "expected Off, Software, Line0 or CXPin");
  }
  if (j.contains("acquiring")) {
    if (!j["acquiring"].is_boolean()) bad(where + ".acquiring", "expected true or false");
    c.acquiring_at_start = j["acquiring"].get<bool>();
  }
  // Power over the cable: coaxial cameras take it by default, fibre ones never need it.
  c.pocxp = !is_fibre_card(card.type);
  if (j.contains("pocxp")) {
    if (!j["pocxp"].is_boolean()) bad(where + ".pocxp", "expected true or false");
    c.pocxp = j["pocxp"].get<bool>();
  }
  if (j.contains("power_ma")) {
    const auto& p = j["power_ma"];
    if (!p.is_number_integer() || p.get<int64_t>() < -32768 || p.get<int64_t>() > 32767)
      bad(where + ".power_ma", "expected a whole number of milliamperes from -32768 to 32767");
    c.power_ma = static_cast<int16_t>(p.get<int64_t>());
  }
  if (fl.contains("connected_links")) {
    c.connected_links = u32_of(where + ".faults.connected_links", fl["connected_links"]);
    if (c.connected_links > c.links) bad(where + ".faults.connected_links", "more than the camera's links");
  }
  return c;
}

// Cabling order: "link_order": [2, 1, 0, 3] puts camera link 2 on the camera's first card link,
// and so on; a permutation of the camera's links.
std::vector<uint32_t> link_order_of(const camera_config& cam, const card_config& card, size_t n) {
  if (!cam.params.contains("link_order")) return {};
  const std::string where = card.source_file + ": cxp camera " + std::to_string(n) + ".link_order";
  const auto& j = cam.params["link_order"];
  if (!j.is_array() || j.size() != cam.links) bad(where, "expected one camera link per card link");
  std::vector<uint32_t> order;
  std::vector<bool> seen(cam.links, false);
  for (const auto& e : j) {
    const uint32_t k = u32_of(where, e);
    if (k >= cam.links || seen[k]) bad(where, "expected each of the camera's links once");
    seen[k] = true;
    order.push_back(k);
  }
  return order;
}

// Per-second error rates of a camera's links: {"link_errors": [{"link": 1, "crc": 2, ...}]}, where
// `link` is the camera's link.
std::vector<std::pair<uint32_t, link_error_rates>> link_errors_of(const camera_config& cam, const card_config& card,
                                                                  size_t n) {
  std::vector<std::pair<uint32_t, link_error_rates>> out;
  if (!cam.faults.contains("link_errors")) return out;
  const std::string where = card.source_file + ": cxp camera " + std::to_string(n) + ".faults.link_errors";
  const auto& j = cam.faults["link_errors"];
  if (!j.is_array()) bad(where, "expected a list of {link, crc, fec_corrected, fec_uncorrected, size, idle}");
  for (const auto& e : j) {
    check_keys(where, e, {"link", "crc", "fec_corrected", "fec_uncorrected", "size", "idle"});
    const uint32_t k = e.contains("link") ? u32_of(where + ".link", e["link"]) : 0;
    if (k >= cam.links) bad(where + ".link", "not one of the camera's links");
    auto rate = [&](const char* key) {
      if (!e.contains(key)) return 0.0;
      if (!e[key].is_number() || e[key].get<double>() < 0 || e[key].get<double>() > 1e6)
        bad(where + "." + key, "expected errors per second from 0 to 1000000");
      return e[key].get<double>();
    };
    out.emplace_back(
        k, link_error_rates{rate("crc"), rate("fec_corrected"), rate("fec_uncorrected"), rate("size"), rate("idle")});
  }
  return out;
}

// The link hardware on the card's register bus.
struct link_bus_device : bus_device {
  std::shared_ptr<cxp_link_block> block;
  explicit link_bus_device(std::shared_ptr<cxp_link_block> b) : block(std::move(b)) {}
  uint32_t read(uint32_t a) override { return block->read(a); }
  void write(uint32_t a, uint32_t v) override { block->write(a, v); }
};

// Power over the cable: 0x300 control, 0x320 state, 0x330 + i voltage, 0x340 + i current. A value
// the scenario's `registers` gives for one of these words reads as given.
struct power_bus_device : bus_device {
  static constexpr uint32_t kFirst = 0x300, kCount = 0x50;
  std::shared_ptr<link_health> health;
  std::shared_ptr<cxp_link_block> block;  // null on a card without cameras
  std::function<void(clock_type::time_point, std::function<void()>)> later;
  std::map<uint32_t, uint32_t> fixed;
  uint32_t stored[kCount] = {};
  uint32_t read(uint32_t a) override {
    if (auto it = fixed.find(a); it != fixed.end()) return it->second;
    const auto now = clock_type::now();
    if (a == 0x300) return health->control();
    if (a == 0x320) return health->state_word(now);
    if (a >= 0x330 && a < 0x340) return health->voltage_counts(a - 0x330, now);
    if (a >= 0x340 && a < 0x350) return health->current_word(a - 0x340, now);
    return stored[a - kFirst];
  }
  void write(uint32_t a, uint32_t v) override {
    stored[a - kFirst] = v;
    if (a != 0x300) return;
    const auto now = clock_type::now();
    health->write_control(v, now);
    if (!block) return;
    block->update_power();  // a camera loses its power at once
    // and gets it back once its master link has walked up to Power24V.
    std::weak_ptr<cxp_link_block> w = block;
    if (later)
      later(now + 2 * link_health::kPowerStep + std::chrono::milliseconds(5), [w] {
        if (auto b = w.lock()) b->update_power();
      });
  }
};

std::shared_ptr<power_bus_device> make_power_device(const card_config& cfg) {
  auto dev = std::make_shared<power_bus_device>();
  dev->health = std::make_shared<link_health>(cfg.link_count);
  if (cfg.params.contains("registers")) {
    for (const auto& [key, value] : cfg.params["registers"].items()) {
      const uint32_t a = static_cast<uint32_t>(std::stoul(key, nullptr, 0));
      if (a >= power_bus_device::kFirst && a < power_bus_device::kFirst + power_bus_device::kCount)
        dev->fixed[a] = value.get<uint32_t>();
    }
  }
  return dev;
}

// Runs timed events of the card's cameras: delayed acknowledges raise the link interrupt when
// they become readable, and scheduled link drops and restores.
class scheduler {
 public:
  scheduler() : m_thread([this] { run(); }) {}
  ~scheduler() {
    {
      std::lock_guard lock(m_mu);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  void at(clock_type::time_point when, std::function<void()> job) {
    {
      std::lock_guard lock(m_mu);
      m_jobs.emplace(when, std::move(job));
    }
    m_cv.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(m_mu);
    while (!m_stop) {
      if (m_jobs.empty()) {
        m_cv.wait(lock);
        continue;
      }
      auto first = m_jobs.begin();
      if (clock_type::now() < first->first) {
        m_cv.wait_until(lock, first->first);
        continue;
      }
      auto job = std::move(first->second);
      m_jobs.erase(first);
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::multimap<clock_type::time_point, std::function<void()>> m_jobs;
  bool m_stop = false;
  std::thread m_thread;
};

// Frames of one camera: the card's pattern generator in the camera's current geometry, frame
// rate and test pattern, while the camera acquires (in trigger mode only for the triggers it
// received). A change of test pattern starts a new generator, whose frame numbers start at 0.
class camera_stream : public frame_source {
 public:
  camera_stream(std::shared_ptr<cxp_camera> cam, double fps, uint32_t drop_every, std::shared_ptr<cxp_link_block> block)
      : m_cam(std::move(cam)), m_block(std::move(block)), m_fps(fps), m_drop_every(drop_every) {
    refresh();
  }

  bool running() const override {
    if (!m_cam->acquiring() || m_cam->stream_broken()) return false;
    return !m_cam->trigger_mode_on() || m_cam->triggers_pending() > 0;
  }

  std::optional<clock::time_point> next_due() const override {
    if (m_cam->trigger_mode_on()) return std::nullopt;
    std::lock_guard lock(m_mu);
    return m_gen->next_due();
  }

  size_t fill(void* dst, size_t size, frame_info& info) override { return fill_strided(dst, size, 0, info); }

  size_t fill_strided(void* dst, size_t size, size_t stride, frame_info& info) override {
    return fill_buffer(dst, size, buffer_layout{stride, 0}, info);
  }

  // The camera sends its lines in the order of its DeviceTapGeometry; the card puts the n-th
  // line it receives where the buffer's tap format says.
  size_t fill_buffer(void* dst, size_t size, const buffer_layout& layout, frame_info& info) override {
    std::lock_guard lock(m_mu);
    if (refresh()) m_gen->on_dma_start();
    static constexpr uint32_t kTapFormat[] = {0, 9, 10};  // DeviceTapGeometry entry -> driver tap format
    const uint32_t sent = kTapFormat[std::min<uint32_t>(m_cam->read_u32(reg::DeviceTapGeometry), 2)];
    const uint32_t placed = layout.tap_format == 9 || layout.tap_format == 10 ? layout.tap_format : 0;
    if (m_rows_sent != sent || m_rows_placed != placed || (sent != placed && m_row_map.size() != m_h)) {
      m_row_map.clear();
      if (sent != placed) {
        const auto from = tap_line_order(sent, m_h), to = tap_line_order(placed, m_h);
        m_row_map.assign(m_h, 0);
        for (size_t t = 0; t < from.size() && t < to.size(); ++t) m_row_map[from[t]] = to[t];
      }
      m_rows_sent = sent;
      m_rows_placed = placed;
    }
    const size_t n = m_gen->fill_mapped(dst, size, layout.stride, m_row_map, info);
    if (m_cam->trigger_mode_on()) m_cam->take_trigger();
    m_cam->frame_delivered();
    m_block->count_stream(m_cam.get(), n);
    return n;
  }

  void on_dma_start() override {
    std::lock_guard lock(m_mu);
    refresh();
    m_gen->on_dma_start();
  }

 private:
  // Follows the camera's registers: geometry and frame rate go to the generator; a new test
  // pattern needs a new generator (true: its timing starts again).
  bool refresh() {
    const frame_format f = m_cam->format();
    const uint32_t pattern = std::min<uint32_t>(m_cam->read_u32(reg::TestPattern), 4);
    // A paced camera follows its AcquisitionFrameRate feature; a free-running one stays free.
    const double fps = m_fps > 0 ? m_cam->frame_rate() : 0.0;
    const char* pf = "Mono8";
    for (auto& [name, code] : kFormats)
      if (code == f.pixel_format) pf = name;
    bool rebuilt = false;
    if (!m_gen || pattern != m_pattern) {
      rebuilt = m_gen != nullptr;
      m_gen = std::make_unique<pattern_source>(f.width, f.height, pf, kPatterns[pattern], fps, m_drop_every);
      m_pattern = pattern;
    } else {
      if (f.width != m_w || f.height != m_h || f.pixel_format != m_pf) m_gen->set_geometry(f.width, f.height, pf);
      if (fps != m_rate) m_gen->set_fps(fps);
    }
    m_w = f.width;
    m_h = f.height;
    m_pf = f.pixel_format;
    m_rate = fps;
    return rebuilt;
  }

  std::shared_ptr<cxp_camera> m_cam;
  std::shared_ptr<cxp_link_block> m_block;
  double m_fps;
  uint32_t m_drop_every;
  mutable std::mutex m_mu;
  std::unique_ptr<pattern_source> m_gen;
  uint32_t m_w = 0, m_h = 0, m_pf = 0, m_pattern = 0;
  double m_rate = 0;
  std::vector<uint32_t> m_row_map;  // image line -> buffer line; empty: in order
  uint32_t m_rows_sent = 0, m_rows_placed = 0;
};

struct cxp_card_cameras : camera_model {
  std::shared_ptr<cxp_link_block> block;
  std::vector<std::shared_ptr<cxp_camera>> cameras;
  std::vector<std::shared_ptr<camera_stream>> streams;
  std::shared_ptr<power_bus_device> power;
  std::unique_ptr<scheduler> timer;  // destroyed first: its jobs use the card and the cameras
  ~cxp_card_cameras() override {
    // The link hardware stays mapped on the card a little longer than this model: it must
    // no longer reach the timer or the card through its notifier.
    if (block) block->set_ack_notifier(nullptr);
    if (power) power->later = nullptr;
    timer.reset();
  }
};

}  // namespace

std::vector<std::shared_ptr<camera_model>> make_cxp_cameras(card& c, const card_config& cfg) {
  const bool camera_link = cfg.params.contains("camera_link") && cfg.params["camera_link"].is_boolean()
                               ? cfg.params["camera_link"].get<bool>()
                               : cfg.type == card_type::juniper;
  if (camera_link) return {};
  auto power = make_power_device(cfg);
  // A card without CoaXPress cameras keeps its link windows unmapped: nothing answers there.
  if (std::none_of(cfg.cameras.begin(), cfg.cameras.end(), [](const camera_config& k) { return k.kind == "cxp"; })) {
    if (power->fixed.count(0x300)) power->health->set_initial_control(power->fixed[0x300]);
    c.map_device(power_bus_device::kFirst, power_bus_device::kCount, power);
    return {};
  }
  const bool fibre = is_fibre_card(cfg.type);
  auto model = std::make_shared<cxp_card_cameras>();
  model->block = std::make_shared<cxp_link_block>(fibre, cfg.link_count);
  size_t n = 0;
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cxp") continue;
    auto camera = std::make_shared<cxp_camera>(camera_config_of(cam, cfg, n));
    model->block->attach(camera, cam.link, link_order_of(cam, cfg, n));
    auto stream = std::make_shared<camera_stream>(camera, cam.fps, camera->config().drop_every, model->block);
    c.set_frame_source(cam.dma_channel, stream);
    model->cameras.push_back(camera);
    model->streams.push_back(stream);
    ++n;
  }
  model->timer = std::make_unique<scheduler>();
  // Power and counters: cabled links start powered in automatic mode, so a camera is up at once.
  n = 0;
  for (const auto& [master, cabled] : model->block->camera_links()) {
    (void)master;
    const auto& cam_cfg = model->cameras[n]->config();
    for (uint32_t l : cabled) {
      power->health->set_cabled(l, true);
      power->health->set_current_ma(l, cam_cfg.power_ma);
    }
    ++n;
  }
  n = 0;
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cxp") continue;
    const auto order = link_order_of(cam, cfg, n);
    for (const auto& [k, rates] : link_errors_of(cam, cfg, n)) {
      uint32_t card_link = cam.link + k;  // the card link that carries camera link k
      for (uint32_t i = 0; i < order.size(); ++i)
        if (order[i] == k) card_link = cam.link + i;
      power->health->set_error_rates(card_link, rates);
    }
    ++n;
  }
  if (power->fixed.count(0x300)) power->health->set_initial_control(power->fixed[0x300]);
  power->block = model->block;
  model->power = power;
  scheduler* power_timer = model->timer.get();
  power->later = [power_timer](clock_type::time_point when, std::function<void()> job) {
    power_timer->at(when, std::move(job));
  };
  model->block->set_health(power->health);
  // Link drops from the scenario: {"link_drop": {"link": k, "after_ms": t, "for_ms": d}}.
  n = 0;
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cxp") continue;
    if (cam.faults.contains("link_drop")) {
      const std::string where = cfg.source_file + ": cxp camera " + std::to_string(n) + ".faults.link_drop";
      const auto& d = cam.faults["link_drop"];
      if (!d.is_object()) bad(where, "expected an object with link, after_ms and for_ms");
      check_keys(where, d, {"link", "after_ms", "for_ms"});
      const uint32_t k = d.contains("link") ? u32_of(where + ".link", d["link"]) : 0;
      if (k >= cam.links)
        bad(where + ".link",
            "link " + std::to_string(k) + " is not the camera's: it has " +
                (cam.links == 1 ? std::string("link 0 only") : "links 0 to " + std::to_string(cam.links - 1)));
      const uint32_t after = d.contains("after_ms") ? u32_of(where + ".after_ms", d["after_ms"]) : 0;
      const uint32_t span = d.contains("for_ms") ? u32_of(where + ".for_ms", d["for_ms"]) : 0;
      std::weak_ptr<cxp_camera> w = model->cameras[n];
      const auto t0 = clock_type::now() + std::chrono::milliseconds(after);
      if (after == 0)
        model->cameras[n]->drop_link(k);  // down from the start, before any frame
      else
        model->timer->at(t0, [w, k] {
          if (auto cp = w.lock()) cp->drop_link(k);
        });
      if (span > 0)
        model->timer->at(t0 + std::chrono::milliseconds(span), [w, k] {
          if (auto cp = w.lock()) cp->restore_link(k);
        });
    }
    ++n;
  }
  // Trigger pulses of the card reach the cameras on the pulsing group's links.
  std::vector<std::pair<uint32_t, std::weak_ptr<cxp_camera>>> first_links;
  n = 0;
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cxp") continue;
    first_links.emplace_back(cam.link, model->cameras[n++]);
  }
  c.add_trigger_listener([first_links](uint32_t mask, double exposure_us) {
    for (const auto& [link, w] : first_links)
      if (link < 32 && (mask >> link & 1u))
        if (auto cp = w.lock()) cp->link_trigger(exposure_us);
  });
  // An acknowledge raises external interrupt 4 * link; one held back by a wait acknowledge
  // raises it when it becomes readable.
  scheduler* timer = model->timer.get();
  model->block->set_ack_notifier([&c, timer](uint32_t link, clock_type::time_point ready) {
    const unsigned bit = 32 + 4 * link;
    if (ready <= clock_type::now())
      c.raise_event(bit);
    else
      timer->at(ready, [&c, bit] { c.raise_event(bit); });
  });
  for (const auto& [first, count] : cxp_link_block::ranges())
    c.map_device(first, count, std::make_shared<link_bus_device>(model->block));
  c.map_device(power_bus_device::kFirst, power_bus_device::kCount, power);
  return {model};
}

}  // namespace emu
