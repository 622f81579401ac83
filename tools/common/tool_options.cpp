/*
 * Turns command lines into checked values. One loop sorts out help and the producer's name and
 * hands the rest to the tool's own handler; feature options become a list of requests in the order
 * given. The node map last chosen with --module lives in the caller's variable and is copied into
 * each later request, so one --module covers several of them.
 */
#include "tool_options.h"

#include <cstdio>
#include <string>

#include "emu/driver.hpp"

namespace tools {

bool parse_number(const std::string& text, uint64_t max, uint64_t& value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits; longer texts are refused even
  // when they only carry leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (max - digit) / 10) return false;  // past max (and never past 2^64)
    v = v * 10 + digit;
  }
  // Written only after the whole text has passed, so a refusal leaves the caller's value alone.
  value = v;
  return true;
}

int parse_producer_line(int argc, char** argv, const char* program, const char* usage, std::string& producer,
                        const std::function<option_result(const std::string& option, const char* value)>& take) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    // Only the first bare word names the producer; a second one goes to the handler. A value the
    // handler took never gets here, because `taken` skips it.
    if (!a.empty() && a.front() != '-' && producer.empty()) {
      producer = a;
      continue;
    }
    switch (take(a, i + 1 < argc ? argv[i + 1] : nullptr)) {
      case option_result::taken: ++i; break;
      case option_result::taken_alone: break;
      case option_result::refused: return kExitUsage;
      case option_result::unknown:
        std::fprintf(stderr, "%s: bad argument %s\n%s", program, a.c_str(), usage);
        return kExitUsage;
    }
  }
  if (producer.empty()) {
    std::fputs(usage, stderr);
    return kExitUsage;
  }
  return -1;
}

const char* module_name(module m) {
  switch (m) {
    case module::system: return "system";
    case module::interface: return "interface";
    case module::device: return "device";
    case module::stream: return "stream";
    case module::camera: return "camera";
  }
  return "?";
}

// Compares with module_name, so reading and printing share one spelling. A new module needs an
// entry in this list as well as in that switch.
bool parse_module(const std::string& text, module& m) {
  for (module k : {module::system, module::interface, module::device, module::stream, module::camera})
    if (text == module_name(k)) {
      m = k;
      return true;
    }
  return false;
}

bool take_feature_option(int argc, char** argv, int& i, module& current, std::vector<feature_request>& out,
                         std::string& error) {
  const std::string a = argv[i];
  if (a != "--set" && a != "--get" && a != "--module") return false;
  if (i + 1 >= argc) {
    error = a + " needs a value";
    return true;
  }
  // Moves i onto the value, so the caller's own loop step goes on to the next option.
  const std::string v = argv[++i];
  if (a == "--module") {
    if (!parse_module(v, current))
      error = "--module takes system, interface, device, stream or camera, not \"" + v + "\"";
    return true;
  }
  feature_request r;
  r.where = current;
  r.set = a == "--set";
  const auto eq = v.find('=');
  // The split is at the first '=': "A=b=c" gives name "A" and value "b=c". Without '=' eq is npos,
  // substr takes the whole text as the name, and the request is a command.
  r.name = r.set ? v.substr(0, eq) : v;
  r.has_value = r.set && eq != std::string::npos;
  if (r.has_value) r.value = v.substr(eq + 1);
  if (r.name.empty()) {
    error = a + " needs a feature name" + (r.set ? " (NAME=VALUE)" : "");
    return true;
  }
  if (r.has_value && r.value.empty()) {
    error = a + " " + v + " needs a value after '=' (NAME=VALUE)";
    return true;
  }
  if (!r.set && eq != std::string::npos) {
    error = "--get takes a feature name, not \"" + v + "\"";
    return true;
  }
  out.push_back(std::move(r));
  return true;
}

const char* const kFeatureOptionsHelp =
    "  --module M        node map of the --set and --get options that follow: system, interface,\n"
    "                    device, stream or camera (default camera)\n"
    "  --set NAME=VALUE  sets a feature (repeatable, applied in order); --set NAME runs a command\n"
    "  --get NAME        prints a feature's value as NAME = VALUE (after the --set options before it)\n";

std::string no_card_hint() {
  if (const std::string scenario = emu::scenario_in_use(); !scenario.empty())
    return "no card in the emulated machine of " + scenario;
  return "no card found (PCIE_DMA_EMULATION is unset: set it to a scenario file such as "
         "emulator/scenarios/machine.json to use the emulated cards)";
}

}  // namespace tools
