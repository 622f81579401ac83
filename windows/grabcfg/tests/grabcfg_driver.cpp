// Drives grabcfg.exe under wine: starts it in a temporary folder, compares every control with
// grabcfg_core's state for the same file, clicks by messages, reads the file after each change,
// reads the message boxes and opens the about box. Screens are asked of the host script that
// runs this program (a request file per screen, answered with the PNG).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "grabcfg/grabcfg_core.hpp"
#include "grabcfg/win32_access.hpp"
#include "resource.h"

namespace grabcfg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_exe;
fs::path g_screens;  // empty: no screens
// Why the dialog cannot appear, once that is known: every later test fails with it at once
// instead of waiting for a window again.
std::string g_no_dialog;

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "(not set)";
}

std::wstring text_of(HWND w) {
  wchar_t buf[256] = {};
  GetWindowTextW(w, buf, 256);
  return buf;
}

template <class F>
bool wait_for(F ready, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void screen(const std::string& name) {
  if (g_screens.empty()) return;
  const fs::path png = g_screens / ("grabcfg-" + name + ".png");
  std::this_thread::sleep_for(500ms);  // let wine finish painting
  std::ofstream(g_screens / ("grabcfg-" + name + ".req")) << name;
  EXPECT_TRUE(wait_for([&] { return fs::exists(png) && !fs::exists(g_screens / ("grabcfg-" + name + ".req")); }))
      << "no screen " << png;
}

struct FindArgs {
  DWORD pid;
  std::wstring caption;
  HWND found;
};

BOOL CALLBACK find_window(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == a->pid && IsWindowVisible(w) && text_of(w) == a->caption) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}

// One grabcfg.exe in a folder of its own, with the producer folder "prod\" beside config.ini.
class GrabcfgRun {
 public:
  explicit GrabcfgRun(const std::string& name) {
    dir_ = fs::temp_directory_path() / ("grabcfg_" + name + "_" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "prod");
  }
  ~GrabcfgRun() {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir() const { return dir_; }
  std::string settings() const { return narrow((dir_ / "prod" / "zarevar_gentl_ini.dll").wstring()); }
  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  // Starts grabcfg with the variable set (or unset) for this run.
  void start(const wchar_t* variable, bool set = true) {
    const std::wstring folder = (dir_ / "prod").wstring() + L"\\";
    for (const wchar_t* v : {L"GENICAM_GENTL64_PATH_ZENTROVA", L"GENICAM_GENTL64_PATH_QUANDT"})
      SetEnvironmentVariableW(v, nullptr);
    if (set) SetEnvironmentVariableW(variable, folder.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + g_exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.wstring().c_str(), &si,
                               &process_))
        << GetLastError();
  }
  // The process's visible window of that caption; nullptr when it does not show within the
  // limit or the process ends first. A main dialog that never shows is said once for the run.
  HWND window(const std::wstring& caption, bool main_dialog = false) {
    FindArgs a{process_.dwProcessId, caption, nullptr};
    bool ended = false;
    wait_for(
        [&] {
          EnumWindows(find_window, reinterpret_cast<LPARAM>(&a));
          ended = WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
          return a.found != nullptr || ended;
        },
        30s);
    if (!a.found && main_dialog) {
      DWORD code = 0;
      GetExitCodeProcess(process_.hProcess, &code);
      g_no_dialog = "grabcfg.exe showed no \"" + narrow(caption) + "\" window " +
                    (ended ? "and ended with status " + std::to_string(code) : std::string("within 30 s")) +
                    " (DISPLAY " + env_text("DISPLAY") + ", WINEPREFIX " + env_text("WINEPREFIX") +
                    "): wine cannot show the dialog here";
    }
    return a.found;
  }
  DWORD exit_code(std::chrono::milliseconds limit = 30s) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return 259;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  fs::path dir_;
  PROCESS_INFORMATION process_{};
};

int profile_int(const std::string& file, const char* key) {
  return static_cast<int>(GetPrivateProfileIntW(L"SystemInfo", widen(key).c_str(), -12345, widen(file).c_str()));
}

constexpr int kIds[kKeyCount][2] = {{IDC_DMP_OPEN, IDC_DMP_CLOSE},
                                    {IDC_PRINTF_OPEN, IDC_PRINTF_CLOSE},
                                    {IDC_OPENLOG, IDC_OPENLOG_LABEL},
                                    {IDC_BUFINDEXLOG, 0},
                                    {IDC_FUNCLOG, 0},
                                    {IDC_PORTLOG, 0}};

// Every control against the core's state for the same file.
void expect_controls(HWND dlg, const DialogState& state, const std::string& when) {
  for (int k = 0; k < kKeyCount; ++k) {
    const auto& s = state[k];
    HWND first = GetDlgItem(dlg, kIds[k][0]);
    EXPECT_EQ(IsWindowEnabled(first) != 0, s.enabled) << key_name(Key(k)) << " " << when;
    if (k == kOpenDmp || k == kOpenPrintf) {
      EXPECT_EQ(IsDlgButtonChecked(dlg, kIds[k][0]) == BST_CHECKED, s.value == 0) << key_name(Key(k)) << " " << when;
      EXPECT_EQ(IsDlgButtonChecked(dlg, kIds[k][1]) == BST_CHECKED, s.value == 1) << key_name(Key(k)) << " " << when;
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, kIds[k][1])) != 0, s.enabled) << when;
    } else if (k == kOpenLog) {
      EXPECT_EQ(static_cast<int>(SendMessageW(first, CB_GETCURSEL, 0, 0)), s.value) << when;
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, IDC_OPENLOG_LABEL)) != 0, s.enabled) << when;
    } else {
      EXPECT_EQ(IsDlgButtonChecked(dlg, kIds[k][0]) == BST_CHECKED, s.value == 1) << key_name(Key(k)) << " " << when;
    }
  }
}

DialogState core_state(const std::string& file) {
  Win32Profile profile;
  Settings s(profile, file);
  s.load();
  return s.state();
}

void choose_log(HWND dlg, int item) {
  HWND combo = GetDlgItem(dlg, IDC_OPENLOG);
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_OPENLOG, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

class GrabcfgWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_no_dialog.empty()) GTEST_FAIL() << "not run: " << g_no_dialog;
  }
};

TEST_F(GrabcfgWine, ControlsTextsAndWrites) {
  GrabcfgRun run("main");
  run.write(run.settings(), "[SystemInfo]\r\nOpenDmp=1\r\nOpenPrintf=0\r\nOpenLog=2\r\nOpenBufIndexLog=1\r\n");
  run.start(L"GENICAM_GENTL64_PATH_ZENTROVA");  // no config.ini: the fixed default
  HWND dlg = run.window(L"grabcfg", true);
  ASSERT_NE(dlg, nullptr) << g_no_dialog;
  const std::pair<int, const wchar_t*> texts[] = {
      {IDC_DMP_GROUP, L"OpenDmp"},           {IDC_DMP_OPEN, L"Open"},       {IDC_DMP_CLOSE, L"Close"},
      {IDC_PRINTF_GROUP, L"OpenPrintf"},     {IDC_PRINTF_OPEN, L"Open"},    {IDC_PRINTF_CLOSE, L"Close"},
      {IDC_OPENLOG_LABEL, L"OpenLog\uFF1A"}, {IDC_DEBUG_GROUP, L"DEBUG"},   {IDC_BUFINDEXLOG, L"OpenBufIndexLog"},
      {IDC_FUNCLOG, L"OpenFuncLog"},         {IDC_PORTLOG, L"OpenPortLog"},
  };
  for (auto [id, text] : texts) EXPECT_EQ(text_of(GetDlgItem(dlg, id)), text) << id;
  HWND combo = GetDlgItem(dlg, IDC_OPENLOG);
  ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 6);
  for (int i = 0; i < 6; ++i) {
    wchar_t item[32] = {};
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    EXPECT_EQ(narrow(item), kLogItems[static_cast<size_t>(i)]);
  }
  expect_controls(dlg, core_state(run.settings()), "at start");
  screen("main");

  // Each change reaches the file at once; the controls follow the core's states.
  const struct {
    int id;
    const char* key;
    int value;
  } clicks[] = {{IDC_DMP_CLOSE, "OpenDmp", 0}, {IDC_DMP_OPEN, "OpenDmp", 1}, {IDC_PRINTF_OPEN, "OpenPrintf", 1}};
  for (const auto& c : clicks) {
    SendMessageW(GetDlgItem(dlg, c.id), BM_CLICK, 0, 0);
    EXPECT_EQ(profile_int(run.settings(), c.key), c.value) << c.id;
    expect_controls(dlg, core_state(run.settings()), c.key);
  }
  choose_log(dlg, 1);  // Debug: the DEBUG boxes come alive
  EXPECT_EQ(profile_int(run.settings(), "OpenLog"), 1);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_PORTLOG)));
  for (int id : {IDC_FUNCLOG, IDC_PORTLOG}) SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0);
  SendMessageW(GetDlgItem(dlg, IDC_BUFINDEXLOG), BM_CLICK, 0, 0);
  EXPECT_EQ(profile_int(run.settings(), "OpenFuncLog"), 1);
  EXPECT_EQ(profile_int(run.settings(), "OpenPortLog"), 1);
  EXPECT_EQ(profile_int(run.settings(), "OpenBufIndexLog"), 0);
  expect_controls(dlg, core_state(run.settings()), "Debug");
  screen("debug");
  choose_log(dlg, 5);  // All: 99, the DEBUG boxes off again
  EXPECT_EQ(profile_int(run.settings(), "OpenLog"), 99);
  expect_controls(dlg, core_state(run.settings()), "All");

  // The about box from the system menu command.
  PostMessageW(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = run.window(L"\u5173\u4E8E grabcfg");
  ASSERT_NE(about, nullptr);
  bool version_text = false;
  for (HWND c = GetWindow(about, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    version_text |= text_of(c) == L"grabcfg\uFF0C\u7248\u672C 1.0";
  EXPECT_TRUE(version_text);
  EXPECT_EQ(text_of(GetDlgItem(about, IDOK)), L"\u786E\u5B9A");
  screen("about");
  SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(wait_for([&] { return !IsWindow(about); }));

  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(run.exit_code(), 0u);
}

// No settings file yet: the controls show what the producer does without one, and the first
// change creates the file with that key.
TEST_F(GrabcfgWine, NoSettingsFileStartsFromTheProducersDefaults) {
  GrabcfgRun run("new");
  run.start(L"GENICAM_GENTL64_PATH_ZENTROVA");
  HWND dlg = run.window(L"grabcfg", true);
  ASSERT_NE(dlg, nullptr) << g_no_dialog;
  ASSERT_FALSE(fs::exists(run.settings()));
  DialogState defaults{};
  defaults[kOpenDmp] = {true, 0};
  defaults[kOpenPrintf] = {true, 0};
  defaults[kOpenLog] = {true, 0};
  for (Key k : {kOpenBufIndexLog, kOpenFuncLog, kOpenPortLog}) defaults[k] = {false, 0};
  expect_controls(dlg, defaults, "without a file");
  wchar_t item[32] = {};
  HWND combo = GetDlgItem(dlg, IDC_OPENLOG);
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(SendMessageW(combo, CB_GETCURSEL, 0, 0)),
               reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(narrow(item), "Null");
  screen("new");

  SendMessageW(GetDlgItem(dlg, IDC_PRINTF_CLOSE), BM_CLICK, 0, 0);
  ASSERT_TRUE(fs::exists(run.settings())) << "the first change creates the file";
  EXPECT_EQ(profile_int(run.settings(), "OpenPrintf"), 0);
  EXPECT_EQ(profile_int(run.settings(), "OpenDmp"), -12345) << "only the changed key is written";
  choose_log(dlg, 1);
  EXPECT_EQ(profile_int(run.settings(), "OpenLog"), 1);
  SendMessageW(GetDlgItem(dlg, IDC_PORTLOG), BM_CLICK, 0, 0);
  EXPECT_EQ(profile_int(run.settings(), "OpenPortLog"), 1);
  expect_controls(dlg, core_state(run.settings()), "after the changes");
  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(run.exit_code(), 0u);
}

// A settings file that is a binary (NUL bytes): the key's box, nothing written.
TEST_F(GrabcfgWine, RefusedWriteShowsTheKeysBox) {
  GrabcfgRun run("refused");
  // Readable keys first, so the controls are live; the NUL bytes after them mark a binary.
  const std::string binary("[SystemInfo]\r\nOpenDmp=0\r\nOpenPrintf=0\r\n\0\x01\x02MZ\x90\0", 46);
  run.write(run.settings(), binary);
  run.start(L"GENICAM_GENTL64_PATH_ZENTROVA");
  HWND dlg = run.window(L"grabcfg", true);
  ASSERT_NE(dlg, nullptr) << g_no_dialog;
  ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_PRINTF_OPEN)));
  PostMessageW(GetDlgItem(dlg, IDC_PRINTF_OPEN), BM_CLICK, 0, 0);
  HWND box = run.window(L"Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), L"OpenPrintf Change Failed");
  screen("error");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_for([&] { return !IsWindow(box); }));
  std::ifstream in(run.settings(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), binary);
  // The refused click is undone: the file's OpenPrintf=0 shows as Close again.
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_PRINTF_OPEN), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_PRINTF_CLOSE), BST_CHECKED);
  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(run.exit_code(), 0u);
}

// Genicam_Index 4: the QUANDT variable's folder and quandt_cxp.ini.
TEST_F(GrabcfgWine, IndexFourWritesQuandtFile) {
  GrabcfgRun run("index4");
  run.write(run.dir() / "config.ini", "[Setting]\r\nGenicam_Index=4\r\n");
  run.start(L"GENICAM_GENTL64_PATH_QUANDT");
  HWND dlg = run.window(L"grabcfg", true);
  ASSERT_NE(dlg, nullptr) << g_no_dialog;
  expect_controls(dlg, core_state(narrow((run.dir() / "prod" / "quandt_cxp.ini").wstring())), "index 4");
  SendMessageW(GetDlgItem(dlg, IDC_DMP_OPEN), BM_CLICK, 0, 0);
  EXPECT_EQ(profile_int(narrow((run.dir() / "prod" / "quandt_cxp.ini").wstring()), "OpenDmp"), 1);
  EXPECT_FALSE(fs::exists(run.settings()));
  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(run.exit_code(), 0u);
}

TEST_F(GrabcfgWine, UnsetVariableShowsErrorAndEnds) {
  GrabcfgRun run("unset");
  run.start(L"GENICAM_GENTL64_PATH_ZENTROVA", false);
  HWND box = run.window(L"Error", true);
  ASSERT_NE(box, nullptr) << g_no_dialog;
  EXPECT_EQ(text_of(GetDlgItem(box, 0xFFFF)), L"Not find config file path");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(run.exit_code(), 0u);
  EXPECT_TRUE(fs::is_empty(run.dir() / "prod"));
}

}  // namespace
}  // namespace grabcfg

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--exe") grabcfg::g_exe = argv[i + 1];
    if (std::string(argv[i]) == "--screens") grabcfg::g_screens = argv[i + 1];
  }
  if (grabcfg::g_exe.empty()) {
    std::fprintf(stderr, "usage: grabcfg_driver --exe <grabcfg.exe> [--screens <folder>]\n");
    return 2;
  }
  // Without a display driver wine creates no window at all: said at once, nothing is started.
  HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  if (!probe) {
    std::fprintf(stderr,
                 "FAIL: wine creates no window here (error %lu; DISPLAY %s, WINEPREFIX %s): the dialog cannot appear\n",
                 GetLastError(), grabcfg::env_text("DISPLAY").c_str(), grabcfg::env_text("WINEPREFIX").c_str());
    return 1;
  }
  DestroyWindow(probe);
  return RUN_ALL_TESTS();
}
