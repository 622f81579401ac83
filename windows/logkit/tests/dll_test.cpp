// The three DLLs through their exports only: tables, binding by name and ordinal, lifetime,
// threads, and a process that exits without log_relase.
#include "logkit_test_util.hpp"
#include "pe_tables.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <regex>
#include <thread>

using namespace logkit_test;

namespace {

const char* const kDlls[] = {"logkit_1_3_x64", "logkit_1_2_x64", "logkit_1_1_x64"};

template <class F>
F bind(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// One DLL's exports, bound by decorated name.
struct logkit_api {
  explicit logkit_api(const std::string& dll) : m(LoadLibraryA((dll + ".dll").c_str())) {
    if (!m) throw std::runtime_error("cannot load " + dll);
    log_init = bind<decltype(log_init)>(m, "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z");
    logDebug = bind<decltype(logDebug)>(m, "?logDebug@@YAXPEBD0H@Z");
    logInfo = bind<decltype(logInfo)>(m, "?logInfo@@YAXPEBD0H@Z");
    logWarn = bind<decltype(logWarn)>(m, "?logWarn@@YAXPEBD0H@Z");
    logError = bind<decltype(logError)>(m, "?logError@@YAXPEBD0H@Z");
    log_relase = bind<decltype(log_relase)>(m, "?log_relase@@YAXXZ");
    set_flag = bind<decltype(set_flag)>(m, "?set_flag@@YAX_N@Z");
    fnLogkit = bind<decltype(fnLogkit)>(m, "?fnLogkit@@YAHXZ");
    nLogkit = bind<int*>(m, "?nLogkit@@3HA");
    copy_assign = bind<decltype(copy_assign)>(m, "??4CLogkit@@QEAAAEAV0@AEBV0@@Z");
    move_assign = bind<decltype(move_assign)>(m, "??4CLogkit@@QEAAAEAV0@$$QEAV0@@Z");
  }
  ~logkit_api() {
    log_relase();
    FreeLibrary(m);
  }
  logkit_api(const logkit_api&) = delete;
  logkit_api& operator=(const logkit_api&) = delete;

  HMODULE m;
  int (*log_init)(const char*, int, bool);
  void (*logDebug)(const char*, const char*, int);
  void (*logInfo)(const char*, const char*, int);
  void (*logWarn)(const char*, const char*, int);
  void (*logError)(const char*, const char*, int);
  void (*log_relase)();
  void (*set_flag)(bool);
  int (*fnLogkit)();
  int* nLogkit;
  void* (*copy_assign)(void* self, const void* other);  // member functions: `this` first
  void* (*move_assign)(void* self, void* other);
};

// Standard output of this process (and so of the DLLs' C runtime) into a file for a while.
class stdout_capture {
 public:
  explicit stdout_capture(std::string path) : m_path(std::move(path)) {
    std::fflush(stdout);
    m_saved = _dup(1);
    const int fd = _open(m_path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(fd, 1);
    _close(fd);
  }
  std::string end() {
    std::fflush(stdout);
    _dup2(m_saved, 1);
    _close(m_saved);
    m_saved = -1;
    return read_tail(m_path, 0);
  }
  ~stdout_capture() {
    if (m_saved >= 0) end();
  }

 private:
  std::string m_path;
  int m_saved = -1;
};

TEST(LogkitDll, ExportTablesHoldTheElevenNamesAtOrdinals1To11) {
  for (const char* dll : kDlls) {
    SCOPED_TRACE(dll);
    logkit_api api(dll);
    std::string name;
    DWORD functions = 0;
    const auto exports = exports_of(api.m, &name, &functions);
    EXPECT_EQ(name, std::string(dll) + ".dll");
    EXPECT_EQ(functions, 11u);
    ASSERT_EQ(exports.size(), 11u);
    for (std::size_t i = 0; i < exports.size(); ++i) {
      EXPECT_EQ(exports[i].name, logkit_export_names()[i]);
      EXPECT_EQ(exports[i].ordinal, i + 1);
      const bool data = exports[i].name == "?nLogkit@@3HA";
      EXPECT_EQ(rva_is_code(api.m, exports[i].rva), !data) << exports[i].name;
      FARPROC by_name = GetProcAddress(api.m, exports[i].name.c_str());
      FARPROC by_ordinal = GetProcAddress(api.m, MAKEINTRESOURCEA(i + 1));
      EXPECT_NE(by_name, nullptr);
      EXPECT_EQ(by_name, by_ordinal) << exports[i].name;
    }
    EXPECT_EQ(GetProcAddress(api.m, MAKEINTRESOURCEA(12)), nullptr);
    EXPECT_EQ(GetProcAddress(api.m, "log_init"), nullptr) << "no plain names";
  }
}

TEST(LogkitDll, SmallExportsAnswerAsDocumented) {
  for (const char* dll : kDlls) {
    SCOPED_TRACE(dll);
    logkit_api api(dll);
    EXPECT_EQ(api.fnLogkit(), 42);
    EXPECT_EQ(*api.nLogkit, 0);
    char a = 0, b = 0;
    EXPECT_EQ(api.copy_assign(&a, &b), &a);
    EXPECT_EQ(api.move_assign(&a, &b), &a);
  }
}

TEST(LogkitDll, ReleaseWritesLogEndThenTheDefaultsHold) {
  for (const char* dll : {"logkit_1_2_x64", "logkit_1_1_x64", "logkit_1_3_x64"}) {
    SCOPED_TRACE(dll);
    temp_dir dir;
    logkit_api api(dll);
    stdout_capture out(dir.path() + ".out");
    api.log_init(dir.path().c_str(), 0, true);
    api.logDebug("debug\n", __FILE__, __LINE__);
    api.logInfo("echoed", __FILE__, __LINE__);
    api.log_relase();
    // A fresh logger: no folder (lines dropped), console off, level 2.
    api.logError("dropped\n", __FILE__, __LINE__);
    api.logInfo("not echoed", __FILE__, __LINE__);
    EXPECT_EQ(out.end(), "echoed\n");
    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(dir / files[0]);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("debug\n"), std::string::npos);
    const bool v13 = std::string(dll) == "logkit_1_3_x64";
    EXPECT_EQ(text.ends_with("echoed***************log end********************"), !v13) << text;
    EXPECT_EQ(text.ends_with("echoed"), v13) << text;
    // The default level after log_relase passes info but not debug.
    temp_dir again;
    api.log_relase();
    api.set_flag(false);
    api.log_init(again.path().c_str(), 2, false);
    api.logDebug("debug\n", __FILE__, __LINE__);
    api.logInfo("info\n", __FILE__, __LINE__);
    api.log_relase();
    const auto later = log_files(again.path());
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(read_text(again / later[0]).find("debug"), std::string::npos);
  }
}

TEST(LogkitDll, Version13ReleaseWritesEverythingQueued) {
  temp_dir dir;
  logkit_api api("logkit_1_3_x64");
  api.log_init(dir.path().c_str(), 2, false);
  for (int i = 0; i < 5000; ++i) api.logWarn(("queued " + std::to_string(i) + "\n").c_str(), __FILE__, __LINE__);
  api.log_relase();
  const auto files = log_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = split_lines(read_text(dir / files[0]));
  ASSERT_EQ(lines.size(), 5002u);
  EXPECT_TRUE(lines.back().ends_with(" queued 4999")) << lines.back();
}

// Eight threads log while another switches folders and ends logging: every line is whole, and
// a call that meets log_relase writes or is dropped.
TEST(LogkitDll, ThreadsLogWhileAnotherSwitchesFoldersAndReleases) {
  for (const char* dll : {"logkit_1_3_x64", "logkit_1_2_x64"}) {
    SCOPED_TRACE(dll);
    temp_dir a, b;
    logkit_api api(dll);
    api.log_init(a.path().c_str(), 2, false);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
      for (int round = 0; !done; ++round) {
        if (round % 3 == 2)
          api.log_relase();
        else
          api.log_init((round % 2 ? b : a).path().c_str(), 2, false);
        Sleep(1);
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < 1500; ++i)
          api.logInfo(("t" + std::to_string(t) + " " + std::to_string(i) + "\n").c_str(), __FILE__, __LINE__);
      });
    for (auto& w : writers) w.join();
    done = true;
    switcher.join();
    api.log_relase();

    const std::regex whole(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} t[0-7] \d+|\*+Log open: V1\.3\.1 \*+|\[Limit\]: Log size=100MB, Log Number=\d+)"
        R"(|\[ERROR\]\[LOG SYSTEM\] Number more than 10000! Logs are being dropped\.)");
    const std::string end_banner = "***************log end********************";
    std::size_t count = 0;
    for (const temp_dir* d : {&a, &b})
      for (const auto& f : log_files(d->path()))
        for (std::string line : split_lines(read_text(*d / f))) {
          while (line.starts_with(end_banner)) line.erase(0, end_banner.size());
          if (line.empty()) continue;
          ++count;
          EXPECT_TRUE(std::regex_match(line, whole)) << line;
        }
    EXPECT_GT(count, 0u);
  }
}

// Starts logkit_exit_child with `args` and waits for it; false when it has not ended within a
// minute (then it is ended, so a hung run fails the test instead of holding the lane).
bool run_child(const std::string& args, DWORD* code) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string child = exe;
  child = child.substr(0, child.find_last_of("\\/") + 1) + "logkit_exit_child.exe";
  std::string cmd = "\"" + child + "\" " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
  GetExitCodeProcess(pi.hProcess, code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return waited == WAIT_OBJECT_0;
}

// Sixteen threads log without end while main returns without log_relase. The exit stops taking
// lines and lets the writer finish before the threads are stopped, so no thread is stopped inside
// a lock the DLL's teardown needs: every run ends (before, about one run in five hung in the DLL's
// teardown under wine), and the file holds whole lines only. Many runs, as the exit meets the
// threads at another point each time.
TEST(LogkitDll, Version13ExitWhileSixteenThreadsLogEnds) {
  constexpr int kRuns = 20;
  const std::regex line_re(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} (exit|chatter) \d+|\*+Log open: V1\.3\.1 \*+)"
      R"(|\[Limit\]: Log size=100MB, Log Number=\d+|\[ERROR\]\[LOG SYSTEM\] Number more than 10000! Logs are being dropped\.)");
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    temp_dir dir;
    DWORD code = 1;
    ASSERT_TRUE(run_child("logkit_1_3_x64.dll \"" + dir.path() + "\" 2000 16", &code)) << "the process did not end";
    EXPECT_EQ(code, 0u);
    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const auto lines = split_lines(read_text(dir / files[0]));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].find("Log open") != std::string::npos) << lines[0];
    for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, line_re)) << line;
  }
}

// A process that exits without log_relase: whatever the writer was doing when the exit stopped it,
// every line reaches the file once, in order. Repeated, as the exit meets the writer at another
// point each time.
TEST(LogkitDll, Version13ExitWithoutReleaseLosesNoLine) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string child = exe;
  child = child.substr(0, child.find_last_of("\\/") + 1) + "logkit_exit_child.exe";
  constexpr int kLines = 9000;  // below the queue bound
  constexpr int kRuns = 8;
  const std::regex re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} exit (\d+))");
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    temp_dir dir;
    std::string cmd = "\"" + child + "\" logkit_1_3_x64.dll \"" + dir.path() + "\" " + std::to_string(kLines);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) << cmd;
    const DWORD waited = WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    EXPECT_EQ(code, 0u);

    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const auto lines = split_lines(read_text(dir / files[0]));
    ASSERT_EQ(lines.size(), std::size_t{kLines} + 2) << "the two banners and every line";
    for (int k = 0; k < kLines; ++k) {
      std::smatch m;
      const std::string& line = lines[std::size_t(k) + 2];
      ASSERT_TRUE(std::regex_match(line, m, re)) << line;
      ASSERT_EQ(std::stoi(m[1]), k) << "in order, none lost or doubled";
    }
  }
}

// Two programs start logging into one folder at once (in the same second, as a service and a
// tool started together): each has a file of its own, and every line of each is whole and in its
// order. Version 1.2 writes all 20,000 lines of each; version 1.3 may drop lines past its queue
// bound, and says so. Each pair runs in both orders of start.
TEST(LogkitDll, TwoProgramsInOneFolderEachWriteTheirOwnFile) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string child = exe;
  child = child.substr(0, child.find_last_of("\\/") + 1) + "logkit_exit_child.exe";
  constexpr int kLines = 20000;
  const std::regex re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} exit (\d+))");
  const std::string overflow = "[ERROR][LOG SYSTEM] Number more than 10000! Logs are being dropped.";
  const std::pair<const char*, const char*> pairs[] = {{"logkit_1_2_x64.dll", "logkit_1_2_x64.dll"},
                                                       {"logkit_1_2_x64.dll", "logkit_1_3_x64.dll"},
                                                       {"logkit_1_3_x64.dll", "logkit_1_2_x64.dll"},
                                                       {"logkit_1_3_x64.dll", "logkit_1_3_x64.dll"}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    temp_dir dir;
    PROCESS_INFORMATION pi[2]{};
    const char* dlls[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      std::string cmd = "\"" + child + "\" " + dlls[i] + " \"" + dir.path() + "\" " + std::to_string(kLines);
      STARTUPINFOA si{};
      si.cb = sizeof si;
      ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi[i]))
          << cmd;
    }
    for (auto& p : pi) {
      const DWORD waited = WaitForSingleObject(p.hProcess, 120000);
      DWORD code = 1;
      GetExitCodeProcess(p.hProcess, &code);
      if (waited != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 1);
      CloseHandle(p.hThread);
      CloseHandle(p.hProcess);
      EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
      EXPECT_EQ(code, 0u);
    }
    const auto files = log_files(dir.path());
    ASSERT_EQ(files.size(), 2u) << "one file for each program";
    for (const auto& file : files) {
      SCOPED_TRACE(file);
      std::vector<std::string> lines = split_lines(read_text(dir / file));
      const bool v13 = !lines.empty() && lines[0].find("Log open: V1.3.1") != std::string::npos;
      if (v13) {
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1].rfind("[Limit]: ", 0), 0u) << lines[1];
        lines.erase(lines.begin(), lines.begin() + 2);
      }
      int last = -1;
      bool dropped = false;
      for (const std::string& line : lines) {
        if (v13 && line == overflow && !dropped) {
          dropped = true;
          continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, re)) << "a broken or empty line: \"" << line << "\"";
        const int n = std::stoi(m[1]);
        ASSERT_GT(n, last) << "in order, none doubled";
        ASSERT_TRUE(n == last + 1 || dropped) << "a line lost without a word after " << last;
        last = n;
      }
      EXPECT_TRUE(dropped || last == kLines - 1) << "every line; the last is " << last;
      EXPECT_TRUE(v13 || !dropped) << "1.2 drops nothing";
    }
  }
}

}  // namespace
