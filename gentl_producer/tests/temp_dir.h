// A temporary folder for one test, with HOME and the configuration directory
// variable pointed into it; both are restored afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

// Gives a test a folder of its own and points HOME and the configuration variable into it for as
// long as the object lives. The constructor saves the old values before setting the new ones, and
// the destructor puts them back before deleting the tree. The environment belongs to the whole
// process, so two such objects must nest, not overlap.
class temp_env {
 public:
  temp_env() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zt_producer_XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer.
    root_ = mkdtemp(pattern.data());
    home_ = root_ / "home";
    cfg_ = root_ / "cfg";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(cfg_);
    save("HOME", old_home_);
    save("GENICAM_GENTL64_PATH_ZENTROVA_CFG", old_cfg_);
    setenv("HOME", home_.c_str(), 1);
    setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", cfg_.c_str(), 1);
  }
  ~temp_env() {
    restore("HOME", old_home_);
    restore("GENICAM_GENTL64_PATH_ZENTROVA_CFG", old_cfg_);
    std::error_code ec;
    // With an error code a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& cfg() const { return cfg_; }
  std::filesystem::path user_file() const { return home_ / ".config" / "zarevar_gentl.cfg"; }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    // An unset variable leaves the slot without a value, and restore() then removes the variable.
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::filesystem::path root_, home_, cfg_;
  std::optional<std::string> old_home_, old_cfg_;
};
