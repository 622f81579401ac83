// Settings path, control states and writes of grabcfg over fake environment and profile files.
#include <gtest/gtest.h>

#include "fake_profile.hpp"

namespace grabcfg {
namespace {

using test::FakeEnvironment;
using test::FakeProfile;

TEST(GrabcfgPath, ByIndex) {
  struct Case {
    std::optional<int> index;  // nullopt: no config.ini
    const char* variable;
    std::string path;  // "" when the variable is not set
  };
  const Case cases[] = {
      {std::nullopt, "GENICAM_GENTL64_PATH_ZENTROVA", "C:\\zt\\zarevar_gentl_ini.dll"},
      {0, "GENICAM_GENTL64_PATH_ZENTROVA", "C:\\zt\\zarevar_gentl_ini.dll"},
      {1, "GENICAM_GENTL64_PATH_2ND", "D:\\two\\zarevar_gentl_ini.dll"},
      {2, "GENICAM_GENTL64_PATH_ORBANE", "C:\\orb\\tessary_cxp_ini.dll"},
      {3, "GENICAM_GENTL64_PATH_PELLIX", ""},
      {4, "GENICAM_GENTL64_PATH_QUANDT", "C:\\quandt\\quandt_cxp.ini"},
      {5, "GENICAM_GENTL64_PATH_RAVELL", "C:\\ravell\\zarevar_gentl.conf"},
      {100, "GENICAM_GENTL64_PATH_VNX_CL", "C:\\cl\\zarevar_gentl_ini.dll"},
      {101, "GENICAM_GENTL64_PATH_CL_2ND", ""},
      {6, "GENICAM_GENTL64_PATH_ZENTROVA", "C:\\zt\\zarevar_gentl_ini.dll"},  // never the producer .cti
      {-1, "GENICAM_GENTL64_PATH_ZENTROVA", "C:\\zt\\zarevar_gentl_ini.dll"},
  };
  FakeEnvironment env;
  env.vars = {{"GENICAM_GENTL64_PATH_ZENTROVA", "C:\\zt\\"},   {"GENICAM_GENTL64_PATH_2ND", "D:\\two\\"},
              {"GENICAM_GENTL64_PATH_ORBANE", "C:\\orb\\"},    {"GENICAM_GENTL64_PATH_QUANDT", "C:\\quandt\\"},
              {"GENICAM_GENTL64_PATH_RAVELL", "C:\\ravell\\"}, {"GENICAM_GENTL64_PATH_VNX_CL", "C:\\cl\\"}};
  for (const auto& c : cases) {
    FakeProfile profile;
    if (c.index) profile.files[kConfigFile]["Setting/Genicam_Index"] = std::to_string(*c.index);
    const auto r = resolve_settings_path(env, profile);
    EXPECT_EQ(r.index, c.index.value_or(9999));
    EXPECT_STREQ(r.location.variable, c.variable);
    EXPECT_EQ(r.path.value_or(""), c.path) << r.index;
  }
}

TEST(GrabcfgPath, ValueIsUsedAsGiven) {
  FakeEnvironment env;
  env.vars["GENICAM_GENTL64_PATH_ZENTROVA"] = "C:\\zt";  // no trailing separator: kept as the producer would see it
  FakeProfile profile;
  EXPECT_EQ(resolve_settings_path(env, profile).path, "C:\\ztzarevar_gentl_ini.dll");
}

constexpr const char* kFile = "C:\\zt\\zarevar_gentl_ini.dll";

Settings loaded(FakeProfile& profile, std::map<std::string, std::string> keys) {
  for (auto& [k, v] : keys) profile.files[kFile][std::string(kSection) + "/" + k] = v;
  Settings s(profile, kFile);
  s.load();
  return s;
}

struct StateCase {
  std::map<std::string, std::string> keys;
  DialogState expected;
};

TEST(GrabcfgStates, FromFileValues) {
  const ControlState off{false, -1}, off0{false, 0}, off1{false, 1}, open{true, 0};
  const StateCase cases[] = {
      // missing file: what the producer does without one (dumps and printed trace on, log "Null",
      // the DEBUG boxes off with OpenLog not 1), every control but the DEBUG boxes live
      {{}, {open, open, ControlState{true, 0}, off0, off0, off0}},
      {{{"OpenDmp", "1"},
        {"OpenPrintf", "0"},
        {"OpenLog", "1"},
        {"OpenBufIndexLog", "1"},
        {"OpenFuncLog", "0"},
        {"OpenPortLog", "1"}},
       {ControlState{true, 0}, ControlState{true, 1}, ControlState{true, 1}, ControlState{true, 1},
        ControlState{true, 0}, ControlState{true, 1}}},
      // OpenLog 2: "Info", the DEBUG boxes disabled whatever they hold
      {{{"OpenDmp", "0"}, {"OpenLog", "2"}, {"OpenBufIndexLog", "1"}, {"OpenFuncLog", "0"}},
       {ControlState{true, 1}, open, ControlState{true, 2}, off1, off0, off0}},
      // OpenDmp 7: both radios disabled; OpenLog 5 is no item
      {{{"OpenDmp", "7"}, {"OpenPrintf", "1"}, {"OpenLog", "5"}}, {off, ControlState{true, 0}, off, off0, off0, off0}},
      // values no control stands for, written by hand: left alone, their controls disabled
      {{{"OpenDmp", "99"}, {"OpenPrintf", "99"}, {"OpenLog", "999"}, {"OpenPortLog", "99"}},
       {off, off, off, off0, off0, off0}},
      {{{"OpenLog", "1"}, {"OpenPortLog", "99"}},
       {open, open, ControlState{true, 1}, ControlState{true, 0}, ControlState{true, 0}, off0}},
      // OpenPortLog absent while OpenLog is 1: off, as the producer reads it, and live
      {{{"OpenLog", "1"}, {"OpenBufIndexLog", "0"}, {"OpenFuncLog", "1"}},
       {open, open, ControlState{true, 1}, ControlState{true, 0}, ControlState{true, 1}, ControlState{true, 0}}},
      {{{"OpenLog", "99"}, {"OpenFuncLog", "1"}}, {open, open, ControlState{true, 5}, off0, off1, off0}},
      {{{"OpenLog", "0"}}, {open, open, ControlState{true, 0}, off0, off0, off0}},
  };
  for (const auto& c : cases) {
    FakeProfile profile;
    const auto s = loaded(profile, c.keys);
    for (int k = 0; k < kKeyCount; ++k) {
      EXPECT_EQ(s.state()[k], c.expected[k]) << key_name(Key(k)) << " of case with " << c.keys.size() << " keys";
    }
  }
}

// No settings file yet: the first change makes it, with that key alone; the others keep reading
// as the producer's defaults.
TEST(GrabcfgWrites, FirstChangeCreatesTheFile) {
  FakeProfile profile;
  Settings s(profile, kFile);
  s.load();
  ASSERT_TRUE(s.state()[kOpenPrintf].enabled);
  EXPECT_EQ(s.choose_radio(kOpenPrintf, 1), std::nullopt);
  ASSERT_EQ(profile.files.count(kFile), 1u);
  EXPECT_EQ(profile.files[kFile], (std::map<std::string, std::string>{{"SystemInfo/OpenPrintf", "0"}}));
  Settings again(profile, kFile);
  again.load();
  EXPECT_EQ(again.state()[kOpenPrintf], (ControlState{true, 1}));
  EXPECT_EQ(again.state()[kOpenDmp], (ControlState{true, 0}));
  EXPECT_EQ(again.choose_log(1), std::nullopt);  // Debug: the DEBUG boxes come alive, unchecked
  for (Key k : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) EXPECT_EQ(again.state()[k], (ControlState{true, 0}));
}

TEST(GrabcfgWrites, LogChoiceEnablesDebugBoxesOnlyForDebug) {
  FakeProfile profile;
  auto s = loaded(profile, {{"OpenLog", "2"}, {"OpenBufIndexLog", "1"}});
  EXPECT_EQ(s.choose_log(1), std::nullopt);
  EXPECT_EQ(profile.value(kFile, "OpenLog"), "1");
  for (Key k : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) EXPECT_TRUE(s.state()[k].enabled);
  EXPECT_EQ(s.state()[kOpenLog].value, 1);
  EXPECT_EQ(s.choose_log(5), std::nullopt);
  EXPECT_EQ(profile.value(kFile, "OpenLog"), "99");
  for (Key k : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) EXPECT_FALSE(s.state()[k].enabled);
  const std::pair<int, const char*> items[] = {{0, "0"}, {2, "2"}, {3, "3"}, {4, "4"}};
  for (auto [item, value] : items) {
    EXPECT_EQ(s.choose_log(item), std::nullopt);
    EXPECT_EQ(profile.value(kFile, "OpenLog"), value);
  }
  const int writes = profile.writes;
  EXPECT_EQ(s.choose_log(-1), std::nullopt);  // no selection writes nothing
  EXPECT_EQ(s.choose_log(6), std::nullopt);
  EXPECT_EQ(profile.writes, writes);
}

TEST(GrabcfgWrites, RadiosAndChecks) {
  FakeProfile profile;
  auto s = loaded(profile, {{"OpenDmp", "0"}, {"OpenPrintf", "1"}, {"OpenLog", "1"}});
  const struct {
    Key key;
    int index;
    const char* value;
  } radios[] = {{kOpenDmp, 0, "1"}, {kOpenDmp, 1, "0"}, {kOpenPrintf, 1, "0"}, {kOpenPrintf, 0, "1"}};
  for (const auto& r : radios) {
    EXPECT_EQ(s.choose_radio(r.key, r.index), std::nullopt);
    EXPECT_EQ(profile.value(kFile, key_name(r.key)), r.value);
    EXPECT_EQ(s.state()[r.key].value, r.index);
  }
  const int writes = profile.writes;
  EXPECT_EQ(s.choose_radio(kOpenDmp, -1), std::nullopt);
  EXPECT_EQ(profile.writes, writes);
  for (Key k : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) {
    EXPECT_EQ(s.set_check(k, true), std::nullopt);
    EXPECT_EQ(profile.value(kFile, key_name(k)), "1");
    EXPECT_EQ(s.set_check(k, false), std::nullopt);
    EXPECT_EQ(profile.value(kFile, key_name(k)), "0");
  }
}

// A refused write, and a file holding NUL bytes (a binary such as the producer itself): the
// key's box, nothing written, and every control shows the kept value again (the OpenLog choice
// does not disable the DEBUG boxes either). Before, the refused choice stayed selected.
TEST(GrabcfgWrites, RefusedWritesGiveTheKeysBox) {
  struct Case {
    bool refuse;
    std::string head;
  };
  const Case cases[] = {{true, ""}, {false, std::string("MZ\x90\0\x03\0\0\0", 8)}, {false, std::string("\0", 1)}};
  for (const auto& c : cases) {
    FakeProfile profile;
    auto s = loaded(profile, {{"OpenLog", "1"}});
    if (c.refuse) profile.refused.insert(kFile);
    profile.heads[kFile] = c.head;
    const auto before = profile.files;
    const DialogState shown = s.state();
    EXPECT_EQ(s.choose_radio(kOpenDmp, 0), "OpenDmp Change Failed");
    EXPECT_EQ(s.choose_radio(kOpenPrintf, 1), "OpenPrintf Change Failed");
    EXPECT_EQ(s.choose_log(2), "OpenLog Change Failed");
    EXPECT_EQ(s.set_check(kOpenBufIndexLog, true), "OpenBufIndexLog Change Failed");
    EXPECT_EQ(s.set_check(kOpenFuncLog, true), "OpenFuncLog Change Failed");
    EXPECT_EQ(s.set_check(kOpenPortLog, false), "OpenPortLog Change Failed");
    EXPECT_EQ(profile.files, before);
    EXPECT_EQ(profile.writes, c.refuse ? 6 : 0);
    EXPECT_EQ(s.state(), shown);
    EXPECT_EQ(s.state()[kOpenLog].value, 1);
    EXPECT_TRUE(s.state()[kOpenBufIndexLog].enabled);
  }
}

TEST(GrabcfgWrites, Utf16ProfileIsWritten) {
  FakeProfile profile;
  auto s = loaded(profile, {});
  profile.heads[kFile] = std::string("\xFF\xFE[\0S\0", 6);
  EXPECT_EQ(s.choose_radio(kOpenDmp, 1), std::nullopt);
  EXPECT_EQ(profile.value(kFile, "OpenDmp"), "0");
}

}  // namespace
}  // namespace grabcfg
