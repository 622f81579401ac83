// fwflash on a firmware tree whose one stage-two description has very many members: the time from
// the start of the UI object to its first frame at 200x60, against the same on the fixture tree
// (the baseline, measured in this process), and to the frame that shows the description (read when
// it is first shown; once also on the first screen); and the real program left alone on a pseudo-terminal
// with a 20,000-member description, its CPU time per second against the fixture tree's.
#include "screen_bench.hpp"
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace screen_bench;
namespace fs = std::filesystem;

namespace {

// A copy of the fixture tree whose arden/v1.0/<stage2> description has `members` members: s2_mono
// is shown after keys, s2_color (the first entry) on the first screen.
fs::path tree_with_description(const fs::path& base, std::size_t members, const char* stage2 = "s2_mono") {
  const fs::path tree = base / ("tree_" + std::to_string(members) + "_" + stage2);
  fs::remove_all(tree);
  fs::copy(FWFLASH_FIXTURES, tree, fs::copy_options::recursive);
  std::ofstream out(tree / "arden/v1.0" / stage2 / "firmware_info.dat", std::ios::binary | std::ios::trunc);
  out << "{\n";
  for (std::size_t i = 0; i < members; ++i)
    out << (i ? ",\n" : "") << "  \"register_" << i << "\": \"value of register " << i << "\"";
  out << "\n}\n";
  return tree;
}

struct frame_times {
  double first;  // from the start of the UI object to its first frame
  double shown;  // the frame after the keys that show the large description (Stage2 Info of s2_mono)
};

frame_times frame_seconds(const fs::path& tree) {
  ::setenv("FWFLASH_FIRMWARE_ROOT", tree.c_str(), 1);
  const auto start = clock_type::now();
  ui_components ui;
  ftxui::Screen screen(kWidth, kHeight);
  ftxui::Render(screen, ui.main_comp->Render());
  const auto first = clock_type::now();
  if (screen.ToString().find("register_0") == std::string::npos && tree.filename().string().ends_with("s2_color"))
    std::printf("(the description is not on the first screen)\n");
  for (const auto& key :
       {ftxui::Event::ArrowRight, ftxui::Event::ArrowRight, ftxui::Event::ArrowRight, ftxui::Event::ArrowDown})
    ui.main_comp->OnEvent(key);
  ftxui::Screen shown(kWidth, kHeight);
  ftxui::Render(shown, ui.main_comp->Render());
  const auto end = clock_type::now();
  if (shown.ToString().find("register_0") == std::string::npos && tree.filename().string().ends_with("s2_mono"))
    std::printf("(the description is not on the screen: the keys chose another entry)\n");
  return {std::chrono::duration<double>(first - start).count(), std::chrono::duration<double>(end - first).count()};
}

// CPU seconds per second of the program left alone on a 200x60 pseudo-terminal after start-up.
double idle_cpu(const fs::path& tree, double seconds) {
  winsize ws{};
  ws.ws_col = kWidth;
  ws.ws_row = kHeight;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("FWFLASH_FIRMWARE_ROOT", tree.c_str(), 1);
    ::execl(CONSOLE_BIN, CONSOLE_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto drain_for = [&](double s) {
    const auto end = clock_type::now() + std::chrono::duration<double>(s);
    char buf[65536];
    while (clock_type::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
    }
  };
  auto cpu = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  };
  drain_for(4.0);  // start-up and the first frames
  const double before = cpu();
  const auto start = clock_type::now();
  drain_for(seconds);
  const double used = cpu() - before;
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  ::kill(pid, SIGTERM);
  drain_for(0.5);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return used / elapsed;
}

}  // namespace

int main() {
  ::setenv("PCIE_DMA_EMULATION", (std::string(EMU_SCENARIOS) + "/fwflash.json").c_str(), 1);
  init_logger();
  const fs::path base = fs::temp_directory_path() / ("fwflash_large_bench_" + std::to_string(::getpid()));
  fs::create_directories(base);
  const frame_times baseline = frame_seconds(FWFLASH_FIXTURES);
  {
    // The description is read and drawn for the first frame.  First of the large trees: the
    // figures after it reuse memory that this one gave back.
    const frame_times t = frame_seconds(tree_with_description(base, 200000, "s2_color"));
    std::printf(
        "fwflash with the 200000-member description on its first screen: first frame %.3f s (fixture tree %.3f s: "
        "ratio %.1f, aim: under 1 s)\n",
        t.first, baseline.first, t.first / baseline.first);
  }
  for (std::size_t members : {200000, 20000}) {
    const fs::path tree = tree_with_description(base, members);
    const auto bytes = fs::file_size(tree / "arden/v1.0/s2_mono/firmware_info.dat");
    const frame_times t = frame_seconds(tree);
    std::printf(
        "fwflash with a %zu-member description (%ju bytes): first frame %.3f s (fixture tree %.3f s: ratio %.1f, "
        "aim: under 1 s); the frame that shows it %.3f s (fixture tree %.3f s)\n",
        members, std::uintmax_t(bytes), t.first, baseline.first, t.first / baseline.first, t.shown, baseline.shown);
  }
  const double idle_base = idle_cpu(FWFLASH_FIXTURES, 5.0);
  const double idle_large = idle_cpu(tree_with_description(base, 20000), 5.0);
  std::printf(
      "fwflash left alone at 200x60: %.1f %% of a core with a 20,000-member description, %.1f %% on the fixture "
      "tree (aim: the same)\n",
      100 * idle_large, 100 * idle_base);
  fs::remove_all(base);
  return 0;
}
