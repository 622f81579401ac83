/*
 * Turns the JSON text of a scenario into a list of checked card settings. load_scenario() reads a
 * regular file of bounded size and passes the text to parse_scenario(), which limits the nesting,
 * settles the store folder and runs parse_card() for each card; that calls the parsers for flash,
 * fan, faults and cameras. Each parser is told which field it is at, so an error names file and
 * field. The first error ends the parse and no partial list is returned. Absent fields keep
 * defaults, some of which derive from fields read earlier, so the reading order matters.
 */
#include "emu/scenario.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <cerrno>
#include <cstring>

#include <gentl_common/card_types.h>

#include <nlohmann/json.hpp>

#include "emu/driver.hpp"
#include "emu/pattern_source.hpp"
#include "text/text.hpp"

namespace emu {

using json = nlohmann::ordered_json;

namespace {

// Holds a reference to the name, so it must not outlive the string it was made from.
struct ctx {
  const std::string& file;
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw scenario_error(file + ": " + where + ": " + what);
  }
};

// Refusing unknown fields turns a misspelt name into an error, where it would otherwise leave a
// default in place unnoticed.
void check_keys(const ctx& c, const json& obj, const std::string& where, std::initializer_list<const char*> allowed) {
  if (!obj.is_object()) c.fail(where, "expected an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
      c.fail(where, "unknown field \"" + key + "\"");
  }
}

std::uint64_t get_uint(const ctx& c, const json& v, const std::string& where, std::uint64_t max) {
  if (v.is_string()) {  // "0x..." or decimal text
    const std::string s = v.get<std::string>();
    try {
      std::size_t used = 0;
      // Base 0 takes "0x10" as 16 and, by its leading zero, "010" as octal 8. used must reach the
      // end of the text, so "12ab" is refused. "-1" wraps to the largest value and fails the
      // limit.
      const unsigned long long n = std::stoull(s, &used, 0);
      if (used == s.size() && n <= max) return n;
    } catch (const std::exception&) {
    }
    // Text that is no number or overflows makes stoull() throw; it is caught and ends here, with
    // the same message as a value above the limit.
    c.fail(where, "expected an integer 0.." + std::to_string(max) + ", got \"" + s + "\"");
  }
  // Floating-point values such as 3.0 are refused as well. Negative ones are ruled out before the
  // unsigned read, which would wrap them.
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) ||
      v.get<std::uint64_t>() > max)
    c.fail(where, "expected an integer 0.." + std::to_string(max));
  return v.get<std::uint64_t>();
}

std::string get_text(const ctx& c, const json& v, const std::string& where, std::size_t max) {
  if (!v.is_string()) c.fail(where, "expected a text");
  std::string s = v.get<std::string>();
  // Counts bytes, not characters, so text with multi-byte UTF-8 characters reaches the limit
  // sooner.
  if (s.size() > max) c.fail(where, "text longer than " + std::to_string(max) + " bytes");
  return s;
}

bool get_bool(const ctx& c, const json& v, const std::string& where) {
  if (!v.is_boolean()) c.fail(where, "expected true or false");
  return v.get<bool>();
}

double get_number(const ctx& c, const json& v, const std::string& where, double lo, double hi) {
  if (!v.is_number()) c.fail(where, "expected a number");
  const double d = v.get<double>();
  // Both limits are themselves allowed.
  if (!std::isfinite(d) || d < lo || d > hi) c.fail(where, "number out of range");
  return d;
}

// A version word: a number, or "major.minor" packed as major << 16 | minor.
std::uint32_t get_version(const ctx& c, const json& v, const std::string& where) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    unsigned major = 0, minor = 0;
    char dot = 0, extra = 0;
    std::istringstream in(s);
    // "2.5" gives 0x00020005. Reading one more character catches trailing text, so "2.5x" and
    // "2.5.1" do not pass, and each half must fit in 16 bits. The version has to be quoted: an
    // unquoted 2.5 is a floating-point number, which get_uint() refuses.
    if ((in >> major >> dot >> minor) && dot == '.' && !(in >> extra) && major <= 0xFFFF && minor <= 0xFFFF)
      return major << 16 | minor;
    // Other text has to be hexadecimal: "0x20005" goes on to get_uint(), while "131077" in quotes
    // is refused although the plain number 131077 is accepted.
    if (s.rfind("0x", 0) != 0) c.fail(where, "expected a version \"major.minor\" or a number");
  }
  return std::uint32_t(get_uint(c, v, where, 0xFFFFFFFF));
}

std::string lower(const std::string& s) { return txt::ascii_lower(s); }

camera_config parse_camera(const ctx& c, const json& j, const std::string& where, std::uint32_t link_count) {
  if (!j.is_object()) c.fail(where, "expected an object");
  camera_config cam;
  // The whole object is kept. No check_keys() runs on a camera, so fields not read here raise no
  // error and stay available in params.
  cam.params = j;
  if (!j.contains("kind")) c.fail(where, "missing \"kind\"");
  cam.kind = get_text(c, j["kind"], where + ".kind", 8);
  if (cam.kind != "cxp" && cam.kind != "cl") c.fail(where + ".kind", "expected \"cxp\" or \"cl\"");
  if (j.contains("link")) cam.link = std::uint32_t(get_uint(c, j["link"], where + ".link", 31));
  if (j.contains("links")) cam.links = std::uint32_t(get_uint(c, j["links"], where + ".links", 32));
  // The limits of 31 and 32 above keep the sum from overflowing. On a card with 4 links, link 2
  // with 2 links fits, and link 3 with 2 links does not.
  if (cam.links == 0 || cam.link + cam.links > link_count)
    c.fail(where, "links " + std::to_string(cam.link) + ".." + std::to_string(cam.link + cam.links) +
                      " outside the card's " + std::to_string(link_count) + " links");
  if (j.contains("speed")) cam.speed = get_text(c, j["speed"], where + ".speed", 16);
  if (j.contains("width")) cam.width = std::uint32_t(get_uint(c, j["width"], where + ".width", 65535));
  if (j.contains("height")) cam.height = std::uint32_t(get_uint(c, j["height"], where + ".height", 65535));
  if (cam.width == 0 || cam.height == 0) c.fail(where, "width and height must be above 0");
  if (j.contains("pixel_format")) cam.pixel_format = get_text(c, j["pixel_format"], where + ".pixel_format", 32);
  // Stands outside the contains() test, so the default format is checked as well; the pattern is
  // treated the same way.
  if (pixel_format_bytes(cam.pixel_format) == 0)
    c.fail(where + ".pixel_format", "unsupported pixel format \"" + cam.pixel_format + "\"");
  if (j.contains("fps")) cam.fps = get_number(c, j["fps"], where + ".fps", 0, 100000);
  if (j.contains("pattern")) cam.pattern = get_text(c, j["pattern"], where + ".pattern", 32);
  if (!pattern_known(cam.pattern)) c.fail(where + ".pattern", "unknown pattern \"" + cam.pattern + "\"");
  // Follows the link unless the scenario names a channel, so the link has to be read before this.
  cam.dma_channel = cam.link;
  if (j.contains("dma_channel"))
    cam.dma_channel = std::uint32_t(get_uint(c, j["dma_channel"], where + ".dma_channel", 31));
  if (j.contains("faults")) {
    if (!j["faults"].is_object()) c.fail(where + ".faults", "expected an object");
    // Stored without looking at its fields; pattern_source takes drop_every from it and ignores a
    // value of another type.
    cam.faults = j["faults"];
  }
  return cam;
}

void parse_area(const ctx& c, const json& j, const std::string& where, area_settings& area) {
  check_keys(c, j, where, {"size"});
  if (j.contains("size")) area.size = std::uint32_t(get_uint(c, j["size"], where + ".size", 0x40000000));
}

void parse_flash(const ctx& c, const json& j, const std::string& where, card_scenario& s) {
  check_keys(c, j, where, {"size", "info_block", "vendor", "model"});
  if (j.contains("size")) s.flash.size = std::uint32_t(get_uint(c, j["size"], where + ".size", 0x40000000));
  if (j.contains("info_block")) {
    s.info_block = get_text(c, j["info_block"], where + ".info_block", 16);
    static const std::set<std::string> kinds = {"valid", "none", "bad_magic", "bad_checksum", "bad_length"};
    if (!kinds.count(s.info_block))
      c.fail(where + ".info_block", "expected valid, none, bad_magic, bad_checksum or bad_length");
  }
  if (j.contains("vendor")) s.vendor = get_text(c, j["vendor"], where + ".vendor", 63);
  if (j.contains("model")) s.model = get_text(c, j["model"], where + ".model", 63);
  // Tested after all fields are read, so the order in the JSON does not matter and a default size
  // is checked too. With "none" there is no lower limit.
  if (s.info_block != "none" && s.flash.size < 216) c.fail(where + ".size", "too small for the information block");
}

void parse_fan(const ctx& c, const json& j, const std::string& where, fan_settings& f) {
  check_keys(c, j, where, {"manual", "duty", "temperature", "period_ns"});
  if (j.contains("manual")) f.manual = get_bool(c, j["manual"], where + ".manual");
  if (j.contains("duty")) f.duty = std::uint32_t(get_uint(c, j["duty"], where + ".duty", 100));
  if (j.contains("temperature")) f.temperature = get_number(c, j["temperature"], where + ".temperature", -55, 150);
  if (j.contains("period_ns"))
    f.period_ns = std::int64_t(get_uint(c, j["period_ns"], where + ".period_ns", 0xFFFFFFFF));
}

// The pointer leads into s, so writing through it changes the card being built. fail() does not
// return, so an unknown name yields no pointer.
area_faults* faults_of_area(const ctx& c, card_scenario& s, const std::string& name, const std::string& where) {
  if (name == "flash") return &s.flash_faults;
  if (name == "boot") return &s.boot_faults;
  if (name == "firmware") return &s.firmware_faults;
  c.fail(where, "expected \"flash\", \"boot\" or \"firmware\", got \"" + name + "\"");
}

// The flash faults: {"area": offsets} flipped in every read, {"area": offset} whose write fails,
// {"area": ..., "byte": ...} where the power goes, and a delay per write.
void parse_flash_faults(const ctx& c, const json& j, const std::string& where, card_scenario& s) {
  if (j.contains("readback_corrupt_at")) {
    const std::string w = where + ".readback_corrupt_at";
    if (!j["readback_corrupt_at"].is_object()) c.fail(w, "expected {\"area\": [offsets]}");
    for (const auto& [area, offsets] : j["readback_corrupt_at"].items()) {
      area_faults* f = faults_of_area(c, s, area, w);
      if (!offsets.is_array()) c.fail(w + "." + area, "expected an array of offsets");
      // Offsets are not compared with the area's size: flash_area refuses reads past its end, so
      // an offset beyond it is not reached and changes nothing.
      for (const auto& o : offsets) f->corrupt_at.push_back(std::uint32_t(get_uint(c, o, w + "." + area, 0xFFFFFFFF)));
    }
  }
  if (j.contains("write_fails_at")) {
    const std::string w = where + ".write_fails_at";
    if (!j["write_fails_at"].is_object()) c.fail(w, "expected {\"area\": offset}");
    for (const auto& [area, offset] : j["write_fails_at"].items())
      faults_of_area(c, s, area, w)->write_fails_at = std::uint32_t(get_uint(c, offset, w + "." + area, 0xFFFFFFFF));
  }
  if (j.contains("power_loss")) {
    const std::string w = where + ".power_loss";
    const json& p = j["power_loss"];
    check_keys(c, p, w, {"area", "byte", "write"});
    if (!p.contains("area") || !p.contains("byte")) c.fail(w, "expected \"area\" and \"byte\"");
    // Both required fields were tested just before, because indexing a const JSON object with a
    // missing key is undefined.
    area_faults* f = faults_of_area(c, s, get_text(c, p["area"], w + ".area", 16), w + ".area");
    f->power_loss_at = std::uint32_t(get_uint(c, p["byte"], w + ".byte", 0xFFFFFFFF));
    if (p.contains("write")) {
      f->power_loss_write = std::uint32_t(get_uint(c, p["write"], w + ".write", 0xFFFFFFFF));
      // Writes covering the byte are counted from 1: a value of 2 lets the first one through and
      // cuts the second.
      if (f->power_loss_write == 0) c.fail(w + ".write", "expected 1 or more");
    }
  }
  if (j.contains("write_delay_ms"))
    s.write_delay_ms = std::uint32_t(get_uint(c, j["write_delay_ms"], where + ".write_delay_ms", 60000));
  if (j.contains("write_hold")) {
    s.write_hold = get_text(c, j["write_hold"], where + ".write_hold", 4096);
    // flash_area takes an empty name as no hold at all, so the empty text is refused here instead
    // of being silently ignored.
    if (s.write_hold.empty()) c.fail(where + ".write_hold", "expected a file name");
  }
}

void parse_faults(const ctx& c, const json& j, const std::string& where, card_scenario& s) {
  // The list includes the fields parse_flash_faults() reads. A new fault field must be added here
  // too, or scenarios using it are refused.
  check_keys(c, j, where,
             {"master_write", "open_fails", "refuse", "readback_corrupt", "readback_corrupt_at", "write_fails_at",
              "power_loss", "write_delay_ms", "write_hold"});
  parse_flash_faults(c, j, where, s);
  if (j.contains("master_write")) {
    const json& v = j["master_write"];
    // Tested by hand because -1 is allowed, and get_uint() refuses negative numbers.
    if (!v.is_number_integer() || v.get<std::int64_t>() < -1 || v.get<std::int64_t>() > 1)
      c.fail(where + ".master_write", "expected -1, 0 or 1");
    s.master_write_result = v.get<int>();
  }
  if (j.contains("open_fails")) s.open_fails = get_bool(c, j["open_fails"], where + ".open_fails");
  if (j.contains("refuse")) {
    if (!j["refuse"].is_array()) c.fail(where + ".refuse", "expected an array of request numbers");
    for (const auto& r : j["refuse"]) s.refuse.push_back(unsigned(get_uint(c, r, where + ".refuse", 255)));
  }
  if (j.contains("readback_corrupt")) {
    if (!j["readback_corrupt"].is_array()) c.fail(where + ".readback_corrupt", "expected an array of area names");
    for (const auto& a : j["readback_corrupt"]) {
      const std::string name = get_text(c, a, where + ".readback_corrupt", 16);
      // Setting a flag makes a repeated area name harmless.
      faults_of_area(c, s, name, where + ".readback_corrupt")->corrupt_middle = true;
    }
  }
}

card_scenario parse_card(const ctx& c, const json& j, const std::string& where, std::uint32_t position) {
  check_keys(
      c, j, where,
      {"index",     "type",      "serial",     "name",     "text1",     "text3",        "link_count", "version_a",
       "version_b", "flags",     "first_half", "fw_dir",   "fw_prefix", "boot_version", "device_id",  "stage1_version",
       "stage2_id", "flash",     "boot",       "firmware", "stage2",    "fan",          "pcie",       "camera_link",
       "cl_info",   "registers", "faults",     "cameras",  "comment",   "bar0",         "fpga"});
  card_scenario s;
  card_config& cfg = s.cfg;
  cfg.source_file = c.file;
  // Keeps the card's whole object. "comment", "bar0" and "fpga" pass the key check but are not
  // read in this function; params is where they remain.
  cfg.params = j;
  // The place in the list is the default index; serial and text1 below are built from the final
  // index.
  cfg.index = position;
  if (j.contains("index")) cfg.index = std::uint32_t(get_uint(c, j["index"], where + ".index", 127));
  if (j.contains("type")) {
    // get_uint() would also take text, so a quoted "384" has to be refused before it.
    if (!j["type"].is_number()) c.fail(where + ".type", "expected a card type code (a number such as 384)");
    cfg.type = std::uint16_t(get_uint(c, j["type"], where + ".type", 0xFFFF));
  }
  // Needs the final type and index. Type 384 at index 1 gives "ZT384-1001", so cards with
  // different indexes get different default serials.
  cfg.serial = "ZT" + std::to_string(cfg.type) + "-" + std::to_string(1000 + cfg.index);
  if (j.contains("serial")) cfg.serial = get_text(c, j["serial"], where + ".serial", 16);
  cfg.name = card_model_name(cfg.type);
  if (j.contains("name")) cfg.name = get_text(c, j["name"], where + ".name", 63);
  cfg.text1 = "pcie_dma" + std::to_string(cfg.index);
  if (j.contains("text1")) cfg.text1 = get_text(c, j["text1"], where + ".text1", 63);
  if (j.contains("text3")) cfg.text3 = get_text(c, j["text3"], where + ".text3", 63);
  // The type decides unless the scenario says otherwise. This must be settled before the default
  // link count, and before the cameras, whose kind is checked against it.
  s.camera_link = cfg.type == card_type::juniper;
  if (j.contains("camera_link")) s.camera_link = get_bool(c, j["camera_link"], where + ".camera_link");
  cfg.link_count = s.camera_link ? 2 : 4;
  if (j.contains("link_count")) cfg.link_count = std::uint32_t(get_uint(c, j["link_count"], where + ".link_count", 32));
  // The defaults are 2 and 4, so 0 can come only from the scenario itself.
  if (cfg.link_count == 0) c.fail(where + ".link_count", "expected 1 to 32 links");
  if (j.contains("version_a")) cfg.version_a = get_version(c, j["version_a"], where + ".version_a");
  if (j.contains("version_b")) cfg.version_b = get_version(c, j["version_b"], where + ".version_b");
  if (j.contains("flags")) {
    const json& f = j["flags"];
    if (!f.is_array() || f.size() != 4) c.fail(where + ".flags", "expected four bytes");
    for (int i = 0; i < 4; ++i) cfg.flags[i] = std::uint8_t(get_uint(c, f[i], where + ".flags", 255));
  }
  if (j.contains("first_half"))
    cfg.first_half = std::uint16_t(get_uint(c, j["first_half"], where + ".first_half", 0xFFFF));
  // Derived from the final name, so a scenario that sets just "name" gets matching values: "Abc"
  // gives "abc" and "abc_".
  cfg.fw_dir = lower(cfg.name);
  cfg.fw_prefix = lower(cfg.name) + "_";
  if (j.contains("fw_dir")) cfg.fw_dir = get_text(c, j["fw_dir"], where + ".fw_dir", 63);
  if (j.contains("fw_prefix")) cfg.fw_prefix = get_text(c, j["fw_prefix"], where + ".fw_prefix", 63);
  if (j.contains("boot_version"))
    cfg.boot_version = std::uint32_t(get_uint(c, j["boot_version"], where + ".boot_version", 0xFFFFFFFF));
  if (j.contains("device_id"))
    cfg.device_id = std::uint32_t(get_uint(c, j["device_id"], where + ".device_id", 0xFFFFFFFF));
  if (j.contains("stage1_version"))
    cfg.stage1_version = std::uint32_t(get_uint(c, j["stage1_version"], where + ".stage1_version", 0xFFFFFFFF));
  if (j.contains("stage2_id"))
    cfg.stage2_id = std::uint32_t(get_uint(c, j["stage2_id"], where + ".stage2_id", 0xFFFFFFFF));
  // Set before parse_flash(), which replaces it when the flash object names a model of its own.
  s.model = cfg.name;
  if (j.contains("flash")) parse_flash(c, j["flash"], where + ".flash", s);
  if (j.contains("boot")) parse_area(c, j["boot"], where + ".boot", s.boot);
  if (j.contains("firmware")) parse_area(c, j["firmware"], where + ".firmware", s.firmware);
  if (j.contains("stage2")) {
    const json& st = j["stage2"];
    check_keys(c, st, where + ".stage2", {"name", "prefix"});
    // The presence of the object turns stage two on, even when it is empty.
    s.stage2 = true;
    if (st.contains("name")) s.stage2_name = get_text(c, st["name"], where + ".stage2.name", 63);
    if (st.contains("prefix")) s.stage2_prefix = get_text(c, st["prefix"], where + ".stage2.prefix", 63);
    // Relies on "boot" having been parsed above; without it the default size is tested.
    if (s.boot.size < 512) c.fail(where + ".stage2", "boot area too small for the stage-two block");
  }
  if (j.contains("fan")) parse_fan(c, j["fan"], where + ".fan", s.fan);
  if (j.contains("pcie")) {
    const json& p = j["pcie"];
    // The position in this array is the index in s.pcie, so "gen" lands in pcie[2]. Reordering the
    // names would move the values. "encoding" is accepted but not read here.
    const char* keys[6] = {"vendor_id", "device_id", "gen", "width", "max_payload", "max_read_request"};
    check_keys(c, p, where + ".pcie",
               {"vendor_id", "device_id", "gen", "width", "max_payload", "max_read_request", "encoding"});
    for (int i = 0; i < 6; ++i)
      if (p.contains(keys[i]))
        s.pcie[i] = std::uint32_t(get_uint(c, p[keys[i]], where + ".pcie." + keys[i], 0xFFFFFFFF));
  }
  // The default for the first word; a given "fw_feature" replaces all four words, this one
  // included.
  s.cl_fw_feature[0] = cfg.link_count;
  if (j.contains("cl_info")) {
    const json& ci = j["cl_info"];
    check_keys(c, ci, where + ".cl_info", {"hw_feature", "fw_feature"});
    // An absent key leaves the defaults alone; a present one must have exactly n words, so out is
    // filled completely and not overrun.
    auto words = [&](const char* key, std::uint32_t* out, std::size_t n) {
      if (!ci.contains(key)) return;
      const json& a = ci[key];
      if (!a.is_array() || a.size() != n) c.fail(where + ".cl_info." + key, "expected " + std::to_string(n) + " words");
      for (std::size_t i = 0; i < n; ++i)
        out[i] = std::uint32_t(get_uint(c, a[i], where + ".cl_info." + key, 0xFFFFFFFF));
    };
    words("hw_feature", s.cl_hw_feature, 2);
    words("fw_feature", s.cl_fw_feature, 4);
  }
  if (j.contains("registers")) {
    const json& r = j["registers"];
    if (!r.is_object()) c.fail(where + ".registers", "expected an object of \"address\": value");
    for (const auto& [key, value] : r.items()) {
      // JSON keys are text, so the key is wrapped as a value for get_uint() to parse. "0x100" and
      // "256" mean the same address; if both appear, both entries are kept, in the order of the
      // file.
      const auto addr = get_uint(c, json(key), where + ".registers", 0x3FFFFFFF);
      s.registers.emplace_back(std::uint32_t(addr),
                               std::uint32_t(get_uint(c, value, where + ".registers." + key, 0xFFFFFFFF)));
    }
  }
  if (j.contains("faults")) parse_faults(c, j["faults"], where + ".faults", s);
  if (j.contains("cameras")) {
    const json& cams = j["cameras"];
    if (!cams.is_array()) c.fail(where + ".cameras", "expected an array");
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < cams.size(); ++i) {
      const std::string cw = where + ".cameras[" + std::to_string(i) + "]";
      camera_config cam = parse_camera(c, cams[i], cw, cfg.link_count);
      // One bit per link: link 2 with 2 links gives ((1 << 2) - 1) << 2 = 0b1100. A camera may
      // have 32 links, and a shift by 32 needs the 64-bit type.
      const std::uint64_t mask = ((std::uint64_t(1) << cam.links) - 1) << cam.link;
      if (used & mask) c.fail(cw, "links overlap another camera");
      used |= mask;
      // True when kind and card disagree in either direction, so a card cannot mix both camera
      // kinds.
      if ((cam.kind == "cl") != s.camera_link)
        c.fail(cw + ".kind",
               s.camera_link ? "a Camera Link card takes \"cl\" cameras" : "a CoaXPress card takes \"cxp\" cameras");
      cfg.cameras.push_back(std::move(cam));
    }
  }
  return s;
}

// True when arrays and objects nest deeper than `limit` (brackets inside strings do not count).
bool nesting_exceeds(const std::string& text, std::size_t limit) {
  // Counts brackets without checking the syntax: a ']' closing a '{' passes here and is left to
  // the parser to refuse.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char ch : text) {
    if (in_string) {
      // An escape covers one character. In "a\\" the second backslash is used up by the first, so
      // the quote after it does end the string; in "a\"" the quote does not.
      if (escaped)
        escaped = false;
      else if (ch == '\\')
        escaped = true;
      else if (ch == '"')
        in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      // With a limit of 2, "[[" passes and the third open bracket returns true, without reading
      // the rest.
      if (++depth > limit) return true;
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      // Reached only above depth 0, as a stray closing bracket would wrap the unsigned count.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::vector<card_scenario> parse_scenario(const std::string& text, const std::string& name) {
  const ctx c{name};
  json doc;
  try {
    // Nesting is bounded before anything is built: copying a deeper document would recurse
    // past the stack.
    if (nesting_exceeds(text, kMaxScenarioDepth))
      throw scenario_error(name + ": nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels");
    doc = json::parse(text);
  } catch (const json::exception& e) {  // syntax, and numbers beyond any type
    throw scenario_error(name + ": not valid JSON: " + e.what());
  }
  // Also refuses a document that is not an object, such as a bare array, before its fields are
  // looked up.
  check_keys(c, doc, "scenario", {"cards", "description", "comment", "store", "runtime_store"});
  // The store folder: relative to the scenario file's folder; each card keeps its areas in
  // <store>/pcie_dma<N>.
  std::string store;
  if (doc.contains("store")) {
    std::filesystem::path folder = path_of(get_text(c, doc["store"], "scenario.store", 4096));
    if (folder.empty()) c.fail("scenario.store", "expected a folder");
    // Beside the file itself, not beside a link to it: one store for every spelling.
    if (folder.is_relative()) folder = path_of(scenario_folder(name)) / folder;
    // Normalised by text alone, so the folder need not exist yet: "../store" beside a scenario in
    // /a/b gives /a/store.
    store = utf8_of(folder.lexically_normal());
  }
  // A machine every program of the user shares, as one real machine is, with nothing kept in the
  // checkout: the store in the user's runtime folder.
  if (doc.contains("runtime_store")) {
    // store can be filled at this point only by the "store" field.
    if (!store.empty()) c.fail("scenario.runtime_store", "a scenario has \"store\" or \"runtime_store\", not both");
    const std::string named = get_text(c, doc["runtime_store"], "scenario.runtime_store", 64);
    // Neither a slash nor a dot is allowed, so the name stays a single folder directly below the
    // runtime folder.
    const bool plain = !named.empty() && named.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyz"
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
    if (!plain) c.fail("scenario.runtime_store", "expected a name of letters, digits, '-' and '_'");
    try {
      store = runtime_folder() + "/" + named;
    } catch (const std::runtime_error& e) {
      // Turns a missing runtime folder into an error that names the field, like the others.
      c.fail("scenario.runtime_store", e.what());
    }
  }
  if (!doc.contains("cards") || !doc["cards"].is_array()) c.fail("scenario", "missing \"cards\" array");
  std::vector<card_scenario> cards;
  std::set<std::uint32_t> indexes;
  const json& list = doc["cards"];
  if (list.size() > kMaxScenarioCards)
    c.fail("scenario.cards", std::to_string(list.size()) + " cards, more than the " +
                                 std::to_string(kMaxScenarioCards) + " a machine can hold");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "cards[" + std::to_string(i) + "]";
    try {
      card_scenario s = parse_card(c, list[i], where, std::uint32_t(i));
      // Named after the card's index, not its place in the list, so cards with explicit indexes
      // keep their stores when the list is reordered.
      if (!store.empty()) s.store = store + "/pcie_dma" + std::to_string(s.cfg.index);
      // Relative to the scenario's folder, as the store is, so the current directory of the
      // program does not matter.
      if (!s.write_hold.empty() && path_of(s.write_hold).is_relative())
        s.write_hold = utf8_of((path_of(scenario_folder(name)) / path_of(s.write_hold)).lexically_normal());
      // Also catches a clash between a given index and a default one: a first card with index 1
      // collides with a second card that names none.
      if (!indexes.insert(s.cfg.index).second)
        c.fail(where + ".index", "index " + std::to_string(s.cfg.index) + " used twice");
      cards.push_back(std::move(s));
    } catch (const json::exception& e) {  // a value of a type the checks above did not expect
      c.fail(where, e.what());
    }
  }
  return cards;
}

std::vector<card_scenario> load_scenario(const std::string& path) {
  // Only a regular file of bounded size is read: a device or a FIFO would never end.
  const std::filesystem::path file = path_of(path);
  // status() follows links, so a link to a regular file is accepted. The error_code overloads keep
  // filesystem exceptions out, and callers get a scenario_error.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(file, ec);
  if (ec) throw scenario_error(path + ": cannot be read: " + ec.message());
  if (!std::filesystem::is_regular_file(st)) throw scenario_error(path + ": not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) throw scenario_error(path + ": cannot be read: " + ec.message());
  if (size > kMaxScenarioBytes)
    throw scenario_error(path + ": larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
  // Cleared so that an old value is not reported as the reason for a failed open.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  // The open's own reason (too many open files, no permission), not a bare refusal.
  if (!in)
    throw scenario_error(path + ": cannot be read" + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  // Room for one byte more than allowed, so a full buffer shows that the file passed the limit
  // after its size was taken. A shorter file ends the read early, and gcount() gives its true
  // length.
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (text.size() > kMaxScenarioBytes)  // grew while being read
    throw scenario_error(path + ": larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
  // The path doubles as the name, which prefixes the error messages and gives the folder that
  // relative store and hold paths start from.
  return parse_scenario(text, path);
}

}  // namespace emu
