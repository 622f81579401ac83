/*
 * Finds the settings file to edit, turns its keys into control states and writes changes back,
 * with no window code. An index picks an environment variable and a file name, which together give
 * the path for a Settings object. Load has to run before the choose and check calls, because each
 * of those copies the current state, changes the copy and hands it to apply. The copy is kept only
 * when the write succeeds, and an empty result means no failure to report.
 */
#include "grabcfg/grabcfg_core.hpp"

namespace grabcfg {

Location location_for(int index) {
  switch (index) {
    case 0: return {"GENICAM_GENTL64_PATH_ZENTROVA", "zarevar_gentl_ini.dll"};
    case 1: return {"GENICAM_GENTL64_PATH_2ND", "zarevar_gentl_ini.dll"};
    case 2: return {"GENICAM_GENTL64_PATH_ORBANE", "tessary_cxp_ini.dll"};
    case 3: return {"GENICAM_GENTL64_PATH_PELLIX", "zarevar_gentl_ini.dll"};
    case 4: return {"GENICAM_GENTL64_PATH_QUANDT", "quandt_cxp.ini"};
    case 5: return {"GENICAM_GENTL64_PATH_RAVELL", "zarevar_gentl.conf"};
    case 100: return {"GENICAM_GENTL64_PATH_VNX_CL", "zarevar_gentl_ini.dll"};
    case 101: return {"GENICAM_GENTL64_PATH_CL_2ND", "zarevar_gentl_ini.dll"};
    // Without a known index the settings file the producer reads, never the producer itself.
    default: return {"GENICAM_GENTL64_PATH_ZENTROVA", "zarevar_gentl_ini.dll"};
  }
}

// The folder and file name are joined without a separator, so the variable's value has to end in a
// backslash. The path stays empty only when the variable lookup gives nothing.
SettingsPath resolve_settings_path(Environment& env, Profile& profile) {
  SettingsPath r;
  // 9999 matches no case in location_for, so an absent index takes the default location.
  r.index = profile.read_int(kConfigFile, "Setting", "Genicam_Index", 9999);
  r.location = location_for(r.index);
  if (auto folder = env.get(r.location.variable)) r.path = *folder + r.location.file_name;
  return r;
}

const char* key_name(Key key) {
  static constexpr const char* names[kKeyCount] = {"OpenDmp",         "OpenPrintf",  "OpenLog",
                                                   "OpenBufIndexLog", "OpenFuncLog", "OpenPortLog"};
  return names[key];
}

Settings::Settings(Profile& profile, std::string path) : profile_(profile), path_(std::move(path)) {}

void Settings::load() {
  auto read = [&](Key key) { return profile_.read_int(path_, kSection, key_name(key), kProducerDefaults[key]); };
  for (Key key : {kOpenDmp, kOpenPrintf}) {
    const int v = read(key);
    // The state holds the position of the checked radio, not the number in the file: 1 gives
    // position 0, 0 gives position 1, and -1 checks neither.
    state_[key] = v == 1 ? ControlState{true, 0} : v == 0 ? ControlState{true, 1} : ControlState{false, -1};
  }
  const int log = read(kOpenLog);
  if (log >= 0 && log <= 4)
    state_[kOpenLog] = {true, log};
  else if (log == 99)
    state_[kOpenLog] = {true, 5};
  else
    state_[kOpenLog] = {false, -1};
  for (Key key : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) {
    const int v = read(key);
    // Only a raw OpenLog of 1 enables these boxes, but the check mark is kept either way:
    // OpenLog=2 with OpenBufIndexLog=1 gives a disabled box that is still checked.
    state_[key] = {log == 1 && (v == 0 || v == 1), v == 1 ? 1 : 0};
  }
}

std::optional<std::string> Settings::write(Key key, const std::string& value) {
  // A file holding NUL bytes is no profile file (a UTF-16 one starts with its byte order mark):
  // writing keys into it would ruin it.
  const std::string head = profile_.head(path_, 1 << 16);
  const bool utf16 = head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE';
  // The NUL test comes first, so a rejected file never reaches the write call. An empty head
  // passes, which lets the first change create the file.
  if ((head.find('\0') != std::string::npos && !utf16) || !profile_.write(path_, kSection, key_name(key), value)) {
    return std::string(key_name(key)) + " Change Failed";
  }
  return std::nullopt;
}

// A refused write leaves the state as it was: the dialog shows the file's value again.
std::optional<std::string> Settings::apply(const DialogState& next, Key key, const std::string& value) {
  const DialogState before = state_;
  state_ = next;
  auto failure = write(key, value);
  if (failure) state_ = before;
  return failure;
}

std::optional<std::string> Settings::choose_radio(Key key, int index) {
  if (key != kOpenDmp && key != kOpenPrintf) return std::nullopt;
  if (index != 0 && index != 1) return std::nullopt;
  DialogState next = state_;
  next[key].value = index;
  return apply(next, key, index == 0 ? "1" : "0");
}

std::optional<std::string> Settings::choose_log(int item) {
  if (item < 0 || item >= static_cast<int>(kLogItems.size())) return std::nullopt;
  DialogState next = state_;
  next[kOpenLog].value = item;
  // Only the enabled flags change here; the boxes' values and their keys in the file stay as they
  // were.
  for (Key key : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) next[key].enabled = item == 1;
  return apply(next, kOpenLog, kLogValues[static_cast<size_t>(item)]);
}

std::optional<std::string> Settings::set_check(Key key, bool checked) {
  if (key != kOpenBufIndexLog && key != kOpenFuncLog && key != kOpenPortLog) return std::nullopt;
  DialogState next = state_;
  next[key].value = checked ? 1 : 0;
  return apply(next, key, checked ? "1" : "0");
}

}  // namespace grabcfg
