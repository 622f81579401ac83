// flash_console.exe (the drivers' device interfaces) and flash_console_emu (the emulated cards
// of PCIE_DMA_EMULATION through vantix_cl_emu).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include "flash_console/flash_core.hpp"
#include "jobguard/jobguard.hpp"
#include "text/text.hpp"
#if defined(FLASH_CONSOLE_EMU)
#include "vcl_port.hpp"
using Port = flash_console::VclCardPort;
#else
#include "setupapi_port.hpp"
using Port = flash_console::SetupApiCardPort;
#endif

namespace {

// The texts are UTF-8. A console is given them as UTF-16 (WriteConsoleW), which it shows as
// written whatever its code page and however the C runtime passes narrow text on; a file or a
// pipe gets the UTF-8 bytes. False when they could not be written (a full disk, a closed pipe).
bool write_text(std::FILE* stream, std::string_view t) {
#ifdef _WIN32
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) && !t.empty()) {
    const std::wstring wide = txt::utf8_to_wide_lossy(t);
    std::fflush(stream);
    DWORD done = 0;
    if (WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr)) return true;
  }
#endif
  const bool written = std::fwrite(t.data(), 1, t.size(), stream) == t.size();
  return std::fflush(stream) == 0 && written;  // progress lines show as they come
}

// A job goes on when its output cannot be written; the first failure's cause is kept and told at
// the end, where the status says the output is not whole.
struct StdOutput : flash_console::Output {
  int out_failure = 0;
  void out(std::string_view t) override {
    if (out_failure != 0) return;
    errno = 0;
    if (!write_text(stdout, t)) out_failure = errno != 0 ? errno : EIO;
  }
  void err(std::string_view t) override { write_text(stderr, t); }
};

// The words of the command line in UTF-8. On Windows they are taken from the UTF-16 command line:
// the narrow argv holds the ANSI code page's "?" for a name in another language.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(txt::wide_to_utf8_lossy(wide[i]));
    LocalFree(wide);
    return args;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

#ifdef _WIN32
// The messages carry names in UTF-8 (files, card IDs): a console shows them as written only while
// its output code page is UTF-8. The console's own page is given back when the program ends,
// Ctrl-C and Ctrl-Break included (through the job guard, the one console handler).
UINT g_console_page = 0;

void give_back_console_page() { SetConsoleOutputCP(g_console_page); }

struct Utf8Console {
  Utf8Console() {
    g_console_page = GetConsoleOutputCP();  // 0: no console
    if (g_console_page == 0 || g_console_page == CP_UTF8) return;
    jobguard::at_end(give_back_console_page);
    SetConsoleOutputCP(CP_UTF8);
  }
  ~Utf8Console() {
    if (g_console_page == 0 || g_console_page == CP_UTF8) return;
    jobguard::at_end(nullptr);
    SetConsoleOutputCP(g_console_page);
  }
};
#else
struct Utf8Console {};
#endif

// The program's own name, for its error lines.
std::string program_name(const std::vector<std::string>& args) {
  if (args.empty()) return "flash_console";
  const std::string& path = args[0];
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  // A burn, erase or upgrade is not cut by Ctrl-C, a hang-up, SIGTERM or a closed console: the
  // program says it waits, finishes the job and ends with the status of an interrupted program.
  // First of all, so a Ctrl-C while the program starts ends it with that status too.
  jobguard::install(jobguard::mode::end_between_jobs);
  const std::vector<std::string> args = arguments(argc, argv);
  [[maybe_unused]] const Utf8Console console;
  Port port;
  StdOutput out;
#if defined(FLASH_CONSOLE_EMU)
  // The emulated machine must have cards before a command looks for one: an empty table would
  // read as "no card here".
  const bool needs_cards =
      args.size() < 2 || (args[1] != "-v" && args[1] != "-h" && args[1] != "--zentrova" && args[1] != "factory");
  if (needs_cards) {
    if (const std::string why = Port::scenario_problem(); !why.empty()) {
      std::fprintf(stderr, "%s: %s\n", program_name(args).c_str(), why.c_str());
      return 1;
    }
  }
#endif
  int status = flash_console::run(args, port, out);
  if (out.out_failure != 0) {
    std::fprintf(stderr, "%s: the output could not be written whole: %s\n", program_name(args).c_str(),
                 std::strerror(out.out_failure));
    if (status == 0) status = 1;
  }
  std::fflush(stderr);
  return jobguard::exit_status(status);
}
