// The Win32 environment and private profile functions behind grabcfg_core's seams.
#pragma once

#include <string>

#include "grabcfg/grabcfg_core.hpp"

namespace grabcfg {

// Lets the core's logic, which holds text as UTF-8 strings, work with Windows wide strings: widen
// and narrow convert between the two, and the classes fill the core's Environment and Profile
// interfaces in place of the tests' fakes.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

class Win32Environment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override;
};

class Win32Profile : public Profile {
 public:
  int read_int(const std::string& file, const std::string& section, const std::string& key, int fallback) override;
  bool write(const std::string& file, const std::string& section, const std::string& key,
             const std::string& value) override;
  std::string head(const std::string& file, size_t max) override;
};

}  // namespace grabcfg
