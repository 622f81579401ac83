// grabcfg's logic without the window: where the producer's settings file is, what each control
// shows, and what each user change writes. The dialog (Win32) and the tests (fakes) supply the
// environment and the profile file access.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace grabcfg {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value (UTF-8), nullopt when it is not set.
  virtual std::optional<std::string> get(const std::string& name) = 0;
};

// Private profile (INI) files: GetPrivateProfileInt / WritePrivateProfileString on Windows.
class Profile {
 public:
  virtual ~Profile() = default;
  virtual int read_int(const std::string& file, const std::string& section, const std::string& key, int fallback) = 0;
  virtual bool write(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) = 0;
  // The file's first bytes, up to max (empty when it is missing); used to keep out of binaries.
  virtual std::string head(const std::string& file, size_t max) = 0;
};

struct Location {
  const char* variable;
  const char* file_name;
};

// The variable and file name for a Genicam_Index value.
Location location_for(int index);

// "./config.ini" [Setting] Genicam_Index (9999 when absent), then the variable's value followed
// by the file name; nullopt when the variable is not set.
struct SettingsPath {
  int index = 9999;
  Location location{};
  std::optional<std::string> path;
};
SettingsPath resolve_settings_path(Environment& env, Profile& profile);

constexpr const char* kConfigFile = "./config.ini";
constexpr const char* kSection = "SystemInfo";

enum Key {
  kOpenDmp,
  kOpenPrintf,
  kOpenLog,
  kOpenBufIndexLog,
  kOpenFuncLog,
  kOpenPortLog,
  kKeyCount
};
const char* key_name(Key key);

// What the producer does when a key is missing (or the whole file): dumps on (it installs its
// dump handler whatever OpenDmp says), printed trace on, no log file, detail switches off. A
// missing key shows this value, so a new settings file starts from what the producer does.
constexpr std::array<int, kKeyCount> kProducerDefaults = {1, 1, 0, 0, 0, 0};

// What a control shows: enabled, and for radio groups the checked index (0 Open, 1 Close,
// -1 none), for the combo box the selected item (-1 none), for check boxes 0 or 1.
struct ControlState {
  bool enabled = true;
  int value = -1;
  bool operator==(const ControlState&) const = default;
};

// The six keys' controls; kOpenLog's state covers both the label and the combo box.
using DialogState = std::array<ControlState, kKeyCount>;

// OpenLog combo items and the value each writes.
constexpr std::array<const char*, 6> kLogItems = {"Null", "Debug", "Info", "Warning", "Error", "All"};
constexpr std::array<const char*, 6> kLogValues = {"0", "1", "2", "3", "4", "99"};

class Settings {
 public:
  Settings(Profile& profile, std::string path);

  // Reads the six keys (a missing one as the producer's default) and sets every control's state.
  void load();
  const DialogState& state() const { return state_; }

  // The user's changes; each writes its key at once. nullopt on success (or when nothing is
  // written); otherwise the failure box's text ("OpenDmp Change Failed") and the state stays as
  // it was, so the dialog shows the kept value again.
  std::optional<std::string> choose_radio(Key key, int index);  // kOpenDmp or kOpenPrintf
  std::optional<std::string> choose_log(int item);
  std::optional<std::string> set_check(Key key, bool checked);  // one of the three DEBUG boxes

  const std::string& path() const { return path_; }

 private:
  std::optional<std::string> write(Key key, const std::string& value);
  std::optional<std::string> apply(const DialogState& next, Key key, const std::string& value);

  Profile& profile_;
  std::string path_;
  DialogState state_{};
};

}  // namespace grabcfg
