// The settings file's OpenPrintf through the exports: with 0 nothing the producer and the card
// library print reaches standard output once the file is read, while a device opens and
// acquires; with 1 the settings blocks are printed as before.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "capture_stdout.hpp"
#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

// Opens device0, acquires one frame and closes everything.
void open_and_acquire(cti& p) {
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
  ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  ASSERT_NO_FATAL_FAILURE(acquire_first_frame(p, dev, ds, ev));
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  ASSERT_EQ(p.TLClose(tl), 0);
  ASSERT_EQ(p.GCCloseLib(), 0);
}

}  // namespace

TEST(OpenPrintf, DecidesWhetherTheSettingsBlocksArePrinted) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  for (const int open_printf : {0, 1}) {
    SCOPED_TRACE("OpenPrintf=" + std::to_string(open_printf));
    producer_folder folder(emu_cti());
    folder.write_settings("[SystemInfo]\r\nOpenPrintf=" + std::to_string(open_printf) + "\r\nOpenLog=0\r\n");
    cti p;
    ASSERT_TRUE(p.load(folder.cti_file)) << GetLastError();
    const std::string out = stdout_of([&] { open_and_acquire(p); });
    p.unload();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* line :
         {"CL DS Setting - xsize ", "* TapGeometry PC Driver Config\n", "* TapGeometry Test Config\n",
          "Link Clock Config is ", "get Baud_Default:", "close_interface_info:"})
      EXPECT_EQ(out.find(line) != std::string::npos, open_printf == 1) << line;
  }
}
