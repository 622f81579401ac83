// Runs this test program again as a child with LEGACY_CHILD=<scene> and
// answers what the child wrote to standard output.  The child's main calls
// child_scene() first and runs the scene instead of the tests.  Standard
// output is where the older viewer's logger writes, so this is how the tests
// read log lines exactly as a user sees them.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace legacy_testing {

inline std::string run_child(const std::string& scene, const std::string& env = {}) {
  const std::string cmd = env + (env.empty() ? "" : " ") + "LEGACY_CHILD=" + scene + " /proc/" +
                          std::to_string(::getpid()) + "/exe 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// In main(): when LEGACY_CHILD names a scene, runs it and answers true.
inline bool child_scene(const std::map<std::string, std::function<void()>>& scenes) {
  const char* which = std::getenv("LEGACY_CHILD");
  if (!which) return false;
  auto it = scenes.find(which);
  if (it != scenes.end()) it->second();
  return true;
}

}  // namespace legacy_testing
