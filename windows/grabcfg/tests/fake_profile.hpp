// In-memory environment and profile files for grabcfg_core.
#pragma once

#include <map>
#include <set>

#include "grabcfg/grabcfg_core.hpp"

namespace grabcfg::test {

struct FakeEnvironment : Environment {
  std::map<std::string, std::string> vars;
  // A variable stored as an empty string is returned as set, distinct from one that is not in the
  // map.
  std::optional<std::string> get(const std::string& name) override {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  }
};

// Files and heads are separate: a write changes only files, and head looks only at heads. A test
// that wants a file to look binary therefore has to fill heads itself.
struct FakeProfile : Profile {
  // file -> "section/key" -> value text, as written; raw heads for files that are not profiles.
  std::map<std::string, std::map<std::string, std::string>> files;
  std::map<std::string, std::string> heads;
  std::set<std::string> refused;  // files whose writes the system refuses
  int writes = 0;

  // An absent file and an absent key both give the fallback, so a test gets the defaults by
  // storing nothing.
  int read_int(const std::string& file, const std::string& section, const std::string& key, int fallback) override {
    const auto f = files.find(file);
    if (f == files.end()) return fallback;
    const auto v = f->second.find(section + "/" + key);
    if (v == f->second.end()) return fallback;
    return std::stoi(v->second);  // the tests store numbers only
  }
  bool write(const std::string& file, const std::string& section, const std::string& key,
             const std::string& value) override {
    // Counted before the refusal test, so refused attempts count too: six refused changes give 6,
    // while changes stopped by the NUL check never get here and give 0.
    ++writes;
    if (refused.count(file)) return false;
    files[file][section + "/" + key] = value;
    return true;
  }
  std::string head(const std::string& file, size_t max) override {
    const auto h = heads.find(file);
    return h == heads.end() ? std::string() : h->second.substr(0, max);
  }
  // Lets a test read the stored text itself, without the number conversion of read_int. It looks
  // only in kSection, so keys of another section are not found.
  std::optional<std::string> value(const std::string& file, const std::string& key) const {
    const auto f = files.find(file);
    if (f == files.end()) return std::nullopt;
    const auto v = f->second.find(std::string(kSection) + "/" + key);
    return v == f->second.end() ? std::nullopt : std::optional(v->second);
  }
};

}  // namespace grabcfg::test
