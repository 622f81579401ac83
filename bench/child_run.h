// For the benchmarks that measure in a child process of their own: the emulator scenario of one
// CoaXPress camera and the child's run with its output read back.
#pragma once

#include <stdio.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace bench_support {

// A scenario file in `dir`: one card with a w x h Mono8 camera on link 0, as fast as it can send.
inline std::string scenario(const std::string& dir, int w, int h) {
  const std::string path = dir + "/bench_" + std::to_string(w) + ".json";
  std::ofstream(path) << R"({"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": )" << w
                      << R"(, "height": )" << h << R"(, "pixel_format": "Mono8", "fps": 0}]}]})";
  return path;
}

// Runs `command` through the shell and answers what it printed.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace bench_support
