// A user's road to the Camera Link camera's features: its GenApi description is
// read over GenCP from the emulated camera, loaded into the GenApi engine and
// its features are driven through a port over the same serial line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "busmaster/pcie_dma.h"
#include "genapi/genapi.h"
#include "tapwire/cl_gencp.hpp"

namespace {

// Lets the GenApi engine reach camera registers over the GenCP context. The context is borrowed
// and must outlive the port. Error codes become exceptions, since the interface's void methods
// have no other way to report them.
class gencp_port : public genapi::IPort {
 public:
  explicit gencp_port(cl_gencp_ctx* ctx) : ctx_(ctx) {}
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buf, int64_t address, int64_t length) override {
    std::uint64_t n = static_cast<std::uint64_t>(length);
    const int r = cl_remote_port_read(ctx_, static_cast<std::uint64_t>(address), buf, &n, 3);
    if (r != 0) throw std::runtime_error("GenCP read failed: " + std::to_string(r));
  }
  void Write(const void* buf, int64_t address, int64_t length) override {
    std::uint64_t n = static_cast<std::uint64_t>(length);
    const int r = cl_remote_port_write(ctx_, static_cast<std::uint64_t>(address), buf, &n, 3);
    if (r != 0) throw std::runtime_error("GenCP write failed: " + std::to_string(r));
  }

 private:
  cl_gencp_ctx* ctx_;
};

}  // namespace

// Follows the order a real user needs: open the card, create the port, query it and agree on a
// baud rate, then fetch the description and use the features. The fatal assertions stop the test
// at the first step that fails, as the later ones build on it.
TEST(CameraNodeMap, FeaturesOverGenCP) {
  // Set before the card is opened and removed at the end, so that later tests in the same process
  // do not inherit the scenario.
  setenv("PCIE_DMA_EMULATION", TAPWIRE_SCENARIO_TWO, 1);
  pdd_hdl card = nullptr;
  ASSERT_TRUE(pcie_dma_create_with_index(&card, 0, true));
  cl_gencp_ctx ctx;
  ctx.card = card;
  ctx.link = 0;
  ctx.baud_mask = 16;
  ASSERT_EQ(cl_create_port(&ctx), 0);
  ASSERT_EQ(cl_init_port_info(&ctx, false), 0);
  std::uint32_t mask = 0;
  ASSERT_EQ(cl_negotiate_baud(&ctx, 0xFF, &mask), 0);

  xml_location loc{};
  ASSERT_EQ(cl_get_genapi_url(&ctx, &loc), 0);
  // The buffer is sized from the location the camera reports, so the whole description arrives in
  // one call.
  std::string xml(loc.size, '\0');
  std::uint64_t n = loc.size;
  ASSERT_EQ(cl_remote_port_read(&ctx, loc.address, xml.data(), &n, 3), 0);

  {
    // The inner block destroys the port and the node map before the context they use is closed.
    genapi::CNodeMapRef map("Device");
    // Passing a C string ends the text at the first zero byte, so zero padding after the
    // description does no harm.
    map._LoadXMLFromString(xml.c_str());
    gencp_port port(&ctx);
    // From here on, feature access goes through gencp_port and so over the serial line.
    map._Connect(&port, "Device");

    genapi::CStringPtr vendor = map._GetNode("DeviceVendorName");
    EXPECT_EQ(std::string(vendor->GetValue().c_str()), "Emulated Vision");
    // The camera sends images from power-on; image settings wait for a stop.
    genapi::CIntegerPtr status = map._GetNode("AcquisitionStatus");
    EXPECT_EQ(status->GetValue(), 1);
    genapi::CCommandPtr stop = map._GetNode("AcquisitionStop");
    stop->Execute();
    // The same node gave 1 before the stop, so a value cached from then would fail here.
    EXPECT_EQ(status->GetValue(), 0);
    genapi::CIntegerPtr width = map._GetNode("Width");
    EXPECT_EQ(width->GetValue(), 1024);
    EXPECT_EQ(width->GetMax(), 1024);
    width->SetValue(512);
    // Reading the width back shows that the write was accepted now that acquisition has stopped.
    EXPECT_EQ(width->GetValue(), 512);
    genapi::CEnumerationPtr geom = map._GetNode("DeviceTapGeometry");
    EXPECT_EQ(std::string(geom->ToString().c_str()), "Geometry_2XE_1Y");
    genapi::CEnumerationPtr pf = map._GetNode("PixelFormat");
    pf->FromString("Mono12");
    // The format is set by name and checked by number, which tests the mapping in the description
    // as well.
    EXPECT_EQ(pf->GetIntValue(), 0x01100005);
    genapi::CFloatPtr exposure = map._GetNode("ExposureTime");
    exposure->SetValue(2500.0);
    EXPECT_DOUBLE_EQ(exposure->GetValue(), 2500.0);
    genapi::CCommandPtr start = map._GetNode("AcquisitionStart");
    start->Execute();
    EXPECT_EQ(status->GetValue(), 1);
    // The camera refuses image settings while it acquires.
    EXPECT_ANY_THROW(width->SetValue(256));
    stop->Execute();
    EXPECT_EQ(status->GetValue(), 0);
    genapi::CIntegerPtr bauds = map._GetNode("ClSupportedBaudRates");
    EXPECT_EQ(bauds->GetValue(), 0xFF);
  }
  cl_destory_port(&ctx);
  pcie_dma_destroy(card);
  unsetenv("PCIE_DMA_EMULATION");
}
