// Command-line pieces the tools share: numbers with their range checked, the feature requests
// (--set NAME=VALUE, --get NAME, --module M), and the hint for a machine without a card.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

// Exit codes: 0 done, 1 the job failed, 2 a bad command line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A whole decimal number from 0 to `max`; false for anything else (signs, spaces, overflow).
bool parse_number(const std::string& text, uint64_t max, uint64_t& value);

// Node maps a feature request can address.
enum class module {
  system,
  interface,
  device,
  stream,
  camera
};
const char* module_name(module m);
bool parse_module(const std::string& text, module& m);

struct feature_request {
  bool set = false;        // --set NAME=VALUE (or --set NAME for a command); else --get NAME
  bool has_value = false;  // --set with "=": a value to write; without: a command to run
  module where = module::camera;
  std::string name;
  std::string value;
};

// Takes --set, --get and --module at argv[i] (with its value at argv[i + 1]); true when argv[i]
// was one of them (i then points at its value). A malformed one sets `error`.
bool take_feature_option(int argc, char** argv, int& i, module& current, std::vector<feature_request>& out,
                         std::string& error);

// What a tool's option handler made of one option.
enum class option_result {
  taken,
  taken_alone,  // a switch: the argument after it is not its value
  unknown,
  refused
};

// The command line of a tool run on one producer: "--help" or "-h" prints `usage` on standard
// output and gives 0; the first argument that is no option names the producer; any other argument
// goes to `take` with the one after it (nullptr when it is the last), which says `taken` when it
// used both, `taken_alone` when it used the option alone, `refused` when it said why not on standard error, `unknown`
// for "<program>: bad argument A" and the usage there. A refused or bad argument, or a line naming no producer (the
// usage alone), gives kExitUsage; -1 when the line is good.
int parse_producer_line(int argc, char** argv, const char* program, const char* usage, std::string& producer,
                        const std::function<option_result(const std::string& option, const char* value)>& take);

// The usage lines of the feature options.
extern const char* const kFeatureOptionsHelp;

// Said when no card is found: where the emulated cards come from.
std::string no_card_hint();

}  // namespace tools
