// For the benchmarks that draw: runs the program again under `xvfb-run -a` with Mesa's software
// OpenGL on the xcb platform, never on the developer's display. The program calls it first and
// goes on when it answers nothing (it already runs there); else it returns its exit code.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

inline std::optional<int> under_xvfb(const char* program, int argc, char** argv) {
  if (std::getenv("ZT_BENCH_UNDER_XVFB")) return std::nullopt;
  ::setenv("ZT_BENCH_UNDER_XVFB", "1", 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    std::fprintf(stderr, "%s: cannot find its own program file\n", program);
    return 1;
  }
  // -noreset: a server resetting as its last client leaves would refuse the next one to connect.
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset", self};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::fflush(stdout);
  ::execvp("xvfb-run", cargs.data());
  std::fprintf(stderr, "%s: cannot run xvfb-run: %s\n", program, std::strerror(errno));
  return 1;
}

}  // namespace bench_support
