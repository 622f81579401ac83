// What the grabbing tools (gentl_grab, kcap_grab) do before they load a producer.
#pragma once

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

}  // namespace tools
