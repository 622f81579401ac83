// The Windows producer's frame against the Linux producer's frame of the same
// camera: gentl_grab saves one through each (the Windows one under wine, from
// the win lane's build) on the same scenario and grabber geometry, and the
// two images must match column by column. Skipped, with the reason, where
// the win lane's build or wine is missing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct grey_image {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// An 8-bit binary PGM as gentl_grab writes it; false when the file is not one.
bool read_pgm(const fs::path& file, grey_image& out) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  unsigned max = 0;
  if (!(in >> magic >> out.width >> out.height >> max) || magic != "P5" || max != 255) return false;
  in.get();
  out.pixels.resize(out.width * out.height);
  return static_cast<bool>(
      in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size())));
}

// Runs `command` through the shell with its output into `log`; the exit status.
int run(const std::string& command, const fs::path& log) {
  const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string windows_path(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

}  // namespace

TEST(FramesMatch, WindowsProducerFrameEqualsLinuxProducerFrameColumnByColumn) {
  const fs::path win_build = CLW_WIN_BUILD;
  const fs::path winrun = fs::path(CLW_SOURCE_DIR) / "scripts" / "winrun";
  const fs::path win_grab = win_build / "bin" / "gentl_grab.exe";
  const fs::path win_cti = win_build / "lib" / "cl_producer_win_emu.cti";
  for (const fs::path& needed : {win_grab, win_cti, win_build / "wineprefix" / "system.reg"})
    if (!fs::exists(needed))
      GTEST_SKIP() << "no win lane build here (" << needed << " is missing): run `make win` first";
  if (!fs::exists("/usr/lib/wine/wine64")) GTEST_SKIP() << "wine is not installed";
  ASSERT_TRUE(fs::exists(CLW_LINUX_GRAB)) << CLW_LINUX_GRAB;

  const fs::path dir = fs::temp_directory_path() / ("clw_frames_" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  const std::string scenario = std::string(CLW_SOURCE_DIR) + "/emulator/scenarios/default.json";
  // The camera's own size on the grabber (Camera Link carries none); the fifth frame saved.
  const std::string grab_args = " --module device --set CLImageWidth=1920 --set CLImageHeight=1080 --frames 5 --save ";

  const fs::path linux_frame = dir / "linux.pgm", linux_log = dir / "linux.log";
  const std::string linux_cmd = "PCIE_DMA_EMULATION='" + scenario + "' HOME='" + (dir / "home").string() +
                                "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + CLW_CONFIG_DIR + "' '" + CLW_LINUX_GRAB +
                                "' '" + CLW_LINUX_CTI + "'" + grab_args + "'" + linux_frame.string() + "'";
  ASSERT_EQ(run(linux_cmd, linux_log), 0) << text_of(linux_log);

  const fs::path win_frame = dir / "win.pgm", win_log = dir / "win.log";
  const std::string win_cmd = "cd '" + dir.string() + "' && PCIE_DMA_EMULATION='" + scenario + "' USERPROFILE='" +
                              windows_path(dir) + "' GENICAM_GENTL64_PATH='" + windows_path(win_build / "lib") + "' '" +
                              winrun.string() + "' '" + win_grab.string() + "' '" + windows_path(win_cti) + "'" +
                              grab_args + "win.pgm";
  ASSERT_EQ(run(win_cmd, win_log), 0) << text_of(win_log);

  grey_image linux_image, win_image;
  ASSERT_TRUE(read_pgm(linux_frame, linux_image)) << text_of(linux_log);
  ASSERT_TRUE(read_pgm(win_frame, win_image)) << text_of(win_log);
  EXPECT_EQ(linux_image.width, 1920u);
  EXPECT_EQ(linux_image.height, 1080u);
  ASSERT_EQ(win_image.width, linux_image.width);
  EXPECT_EQ(win_image.height, linux_image.height);
  // Row 0 starts with the camera's frame number, which differs between the two runs.
  const std::size_t rows = std::min(win_image.height, linux_image.height);
  std::size_t differing_columns = 0, first = 0;
  for (std::size_t x = 0; x < linux_image.width; ++x) {
    bool same = true;
    for (std::size_t y = x < 8 ? 1 : 0; y < rows && same; ++y)
      same = win_image.pixels[y * win_image.width + x] == linux_image.pixels[y * linux_image.width + x];
    if (!same && differing_columns++ == 0) first = x;
  }
  EXPECT_EQ(differing_columns, 0u) << "first at column " << first << "; frames in " << dir;
  if (differing_columns == 0) fs::remove_all(dir);
}
