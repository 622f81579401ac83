// The emulated camera's own description, read from the camera over the link library and loaded
// by the GenApi engine, drives the camera's registers as a GenTL consumer would.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <genapi/genapi.h>

#include "linkstack/cxp_connect.hpp"

namespace {

// The remote device port: raw camera bytes, whatever the length.
class camera_port : public genapi::IPort {
 public:
  // The port only borrows the device and must not be used once the device is gone.
  explicit camera_port(cxp_device* d) : m_dev(d) {}
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buf, int64_t address, int64_t length) override {
    // Rounds up to whole words, since the library works on a word buffer while the node map asks
    // for bytes: 10 bytes need 3 words, and the copy below takes just the 10.
    std::vector<uint32_t> words(static_cast<size_t>(length + 3) / 4);
    // The last argument 0 keeps the bytes in camera order. GenApi applies the byte order named in
    // the description itself, so a swap here would be undone or doubled there.
    if (cxp_remote_device_read(m_dev, static_cast<uint32_t>(address), words.data(), static_cast<uint32_t>(length), 0) !=
        0)
      throw std::runtime_error("camera read failed");
    std::memcpy(buf, words.data(), static_cast<size_t>(length));
  }
  void Write(const void* buf, int64_t address, int64_t length) override {
    // The vector starts zeroed, so the padding bytes of a last partial word are 0.
    std::vector<uint32_t> words(static_cast<size_t>(length + 3) / 4);
    std::memcpy(words.data(), buf, static_cast<size_t>(length));
    const int r =
        cxp_remote_device_write(m_dev, static_cast<uint32_t>(address), words.data(), static_cast<uint32_t>(length), 0);
    // The interface returns nothing, so an exception is what carries the failure to the node map.
    if (r != 0) throw std::runtime_error("camera write failed: " + std::to_string(r));
  }

 private:
  cxp_device* m_dev;
};

TEST(CameraGenApi, DescriptionFromTheCameraDrivesItsFeatures) {
  // mkdtemp replaces the X characters in place, so afterwards tmpl holds the real directory name
  // for the file path and the clean-up.
  std::string tmpl = ::testing::TempDir() + "linkstack_genapi_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/scenario.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the emulation needs it.
  std::ofstream(path) << R"({"cards": [{"type": 384, "serial": "ZT-GENAPI", "cameras": [
        {"kind": "cxp", "link": 0, "links": 1, "speed": "CXP3", "width": 640, "height": 480,
         "vendor": "Zentrova", "model": "GenApiCam"}]}]})";
  ::setenv("PCIE_DMA_EMULATION", path.c_str(), 1);

  cxp_backend_link ctx;
  cxp_connection_record conn;
  conn.link_mask = 0x1;
  cxp_dma_record dma;
  ASSERT_EQ(cxp_connect_camera(&ctx, 0, "ZT-GENAPI", conn, dma, CXP_CONNECT_OPEN), 0);

  // The URL the camera names, then the zipped description at its address.
  uint32_t url_addr = 0;
  // The address is read as a number, with swap 1, and the text it points to as plain bytes, with
  // swap 0.
  ASSERT_EQ(cxp_remote_device_read(ctx.device, 0x18, &url_addr, 4, 1), 0);
  // Four bytes longer than the read, so the text stays terminated even if all 128 bytes are used.
  char url[132] = {};
  ASSERT_EQ(cxp_remote_device_read(ctx.device, url_addr, reinterpret_cast<uint32_t*>(url), 128, 0), 0);
  unsigned long addr = 0, size = 0;
  char name[64] = {};
  // Address and size are hexadecimal, and the limit of 63 leaves room for the terminator in name.
  ASSERT_EQ(std::sscanf(url, "Local:%63[^;];%lx;%lx", name, &addr, &size), 3) << url;
  EXPECT_STREQ(name, "zt_cxp_camera.zip");
  // The spare bytes give room should the last read, whose length need not be a multiple of four,
  // be stored as whole words.
  std::vector<uint8_t> zip(size + 4);
  for (uint32_t off = 0; off < size; off += 100) {
    const uint32_t n = std::min<uint32_t>(100, static_cast<uint32_t>(size) - off);
    ASSERT_EQ(cxp_remote_device_read(ctx.device, static_cast<uint32_t>(addr) + off,
                                     reinterpret_cast<uint32_t*>(zip.data() + off), n, 0),
              0);
  }

  // Gets size and not the vector's length, so the spare bytes are not taken for part of the
  // archive.
  genapi::CNodeMapFactory factory(genapi::ContentType_ZippedXml, zip.data(), size);
  genapi::CNodeMapRef map("Device");
  map._Attach(factory.CreateNodeMap("Device"));
  camera_port port(ctx.device);
  ASSERT_TRUE(map._Connect(&port, "Device"));

  genapi::CStringPtr vendor = map._GetNode("DeviceVendorName");
  genapi::CStringPtr model = map._GetNode("DeviceModelName");
  EXPECT_EQ(std::string(vendor->GetValue().c_str()), "Zentrova");
  EXPECT_EQ(std::string(model->GetValue().c_str()), "GenApiCam");
  genapi::CIntegerPtr width = map._GetNode("Width");
  genapi::CIntegerPtr payload = map._GetNode("PayloadSize");
  genapi::CEnumerationPtr pf = map._GetNode("PixelFormat");
  genapi::CEnumerationPtr tap = map._GetNode("DeviceTapGeometry");
  EXPECT_EQ(width->GetValue(), 640);
  EXPECT_EQ(std::string(tap->ToString().c_str()), "Geometry_1X_1Y");
  width->SetValue(320);
  pf->FromString("Mono12");
  // Mono12 takes two bytes per pixel here, so the payload becomes 307200.
  EXPECT_EQ(payload->GetValue(), 320 * 480 * 2);
  // Reads the width register without the node map, which proves that the value reached the camera
  // and is not just cached.
  uint32_t raw = 0;
  ASSERT_EQ(cxp_remote_device_read(ctx.device, 0x6000, &raw, 4, 1), 0);
  EXPECT_EQ(raw, 320u);
  genapi::CFloatPtr exposure = map._GetNode("ExposureTime");
  exposure->SetValue(2500.0);
  EXPECT_DOUBLE_EQ(exposure->GetValue(), 2500.0);
  genapi::CCommandPtr stop = map._GetNode("AcquisitionStop");
  stop->Execute();
  genapi::CEnumerationPtr link_cfg = map._GetNode("CxpLinkConfiguration");
  EXPECT_EQ(std::string(link_cfg->ToString().c_str()), "CXP3_X1");

  // Locked geometry is refused by the node map before any packet is sent.
  genapi::CIntegerPtr locked = map._GetNode("TLParamsLocked");
  locked->SetValue(1);
  EXPECT_THROW(width->SetValue(256), genapi::GenericException);
  EXPECT_EQ(width->GetValue(), 320);
  locked->SetValue(0);

  EXPECT_EQ(cxp_disconnect_camera(&ctx), 0);
  // With an error code passed in, a failed clean-up does not throw and fail the test.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
