// The real device seam under wine, where no card driver is installed.
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"

namespace fs = std::filesystem;

namespace {

template <class Fn>
std::string stdout_of(Fn fn) {
  std::fflush(stdout);
  const fs::path file = fs::temp_directory_path() / ("clw_real_" + std::to_string(GetCurrentProcessId()));
  const int saved = _dup(_fileno(stdout));
  FILE* f = std::fopen(file.string().c_str(), "wb");
  _dup2(_fileno(f), _fileno(stdout));
  fn();
  std::fflush(stdout);
  _dup2(saved, _fileno(stdout));
  _close(saved);
  std::fclose(f);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  return text;
}

}  // namespace

TEST(RealSeam, CardZeroPrintsTheEnumerationErrorCardOneNothing) {
  HANDLE h = nullptr;
  const std::string zero = stdout_of([&] { h = clwin::open_device_interface(0); });
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(zero.rfind("SetupDiEnumDeviceInterfaces failed, Error: ", 0), 0u) << zero;
  const std::string one = stdout_of([&] { h = clwin::open_device_interface(1); });
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(one, "");
}

TEST(RealSeam, NoCard) {
  clwin::reset_log_state();
  clwin::g_log().language = clwin::kLangEnglish;
  bool found = true;
  const std::string out = stdout_of([&] { found = clwin::init_gentl_driver(); });
  EXPECT_FALSE(found);
  EXPECT_NE(out.find("Can't create PCIe Device!\n"), std::string::npos);
  EXPECT_EQ(clwin::g_cards().count, 0);
  clwin::cl_link_ctx ctx;
  const std::string open = stdout_of([&] { EXPECT_EQ(clwin::zt_create_cl_dma(&ctx, 0), -1); });
  EXPECT_NE(open.find("Can't create PCIe Device!\n"), std::string::npos);
  EXPECT_EQ(clwin::dma_stop(&ctx), -1);
}
