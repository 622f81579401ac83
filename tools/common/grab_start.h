// What the grabbing tools (gentl_grab, kcap_grab) do before they load a producer.
#pragma once

#include <cstdio>
#include <string>

#include "image_writer.h"
#include "interrupt.h"
#include "library_output.h"

namespace tools {

// Ctrl-C and SIGTERM from now on ask the grab to stop, the libraries' output goes to the tool's
// log, and a --save target the save would refuse is said now, not after the grab (false then).
inline bool start_grab(const char* program, const std::string& save) {
  catch_interrupts();
  quiet_libraries(program);
  if (save.empty()) return true;
  const std::string refused = save_target_refusal(save);
  if (refused.empty()) return true;
  say(program, "cannot save " + save + ": " + refused);
  return false;
}

// The start of a grabbing tool's run: the command line read by `parse` (non-zero: a bad line,
// that status), "--help" answered with `usage` (0), then start_grab. -1 when the grab may go on,
// else the exit status.
template <class Options>
int start_grab(const char* program, int argc, char** argv, Options& o, int (*parse)(int, char**, Options&, bool&),
               void (*usage)(std::FILE*)) {
  bool help = false;
  if (const int bad = parse(argc, argv, o, help)) return bad;
  if (help) {
    usage(out());
    return 0;
  }
  return start_grab(program, o.save) ? -1 : kExitFailed;
}

}  // namespace tools
