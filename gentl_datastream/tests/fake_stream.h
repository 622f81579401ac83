// The shared fake producer's first stream opened through GenTL, and the camera node map a capture
// on it reads (size and pixel format).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gentl_datastream/ds_capture.h"

namespace ds_test {

struct fake_stream_handles {
  async_model::cti_ptr cti;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;

  // The first interface's first device's first stream; a failure is a fatal test failure.
  void open_stream(const char* producer) {
    cti = std::make_shared<zentrova::cti>(producer);
    ASSERT_TRUE(cti->loaded());
    ASSERT_EQ(cti->TLOpen(&tl), 0);
    ASSERT_EQ(cti->TLUpdateInterfaceList(tl, nullptr, 1000), 0);
    char id[256];
    size_t size = sizeof id;
    ASSERT_EQ(cti->TLGetInterfaceID(tl, 0, id, &size), 0);
    ASSERT_EQ(cti->TLOpenInterface(tl, id, &iface), 0);
    ASSERT_EQ(cti->IFUpdateDeviceList(iface, nullptr, 1000), 0);
    size = sizeof id;
    ASSERT_EQ(cti->IFGetDeviceID(iface, 0, id, &size), 0);
    ASSERT_EQ(cti->IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), 0);
    size = sizeof id;
    ASSERT_EQ(cti->DevGetDataStreamID(dev, 0, id, &size), 0);
    ASSERT_EQ(cti->DevOpenDataStream(dev, id, &ds), 0);
  }
  void close_stream() {
    if (ds) cti->DSClose(ds);
    if (dev) cti->DevClose(dev);
    if (iface) cti->IFClose(iface);
    if (tl) cti->TLClose(tl);
    ds = nullptr, dev = nullptr, iface = nullptr, tl = nullptr;
    cti.reset();
  }
};

// Width, Height, one PixelFormat entry and the tap geometry, plus `extra` features.
inline genapi::CNodeMapRef camera_map(uint32_t width, uint32_t height, const std::string& format, uint32_t pfnc,
                                      const std::string& extra = "") {
  const std::string w = std::to_string(width), h = std::to_string(height), v = std::to_string(pfnc);
  const std::string body =
      "<Integer Name=\"Width\"><Value>" + w + "</Value></Integer><Integer Name=\"Height\"><Value>" + h +
      "</Value></Integer><Enumeration Name=\"PixelFormat\"><EnumEntry Name=\"PixelFormat_" + format + "\"><Value>" + v +
      "</Value><Symbolic>" + format + "</Symbolic></EnumEntry><Value>" + v +
      "</Value></Enumeration><Enumeration Name=\"DeviceTapGeometry\"><EnumEntry Name=\"T_1\"><Value>0</Value>"
      "<Symbolic>Geometry_1X_1Y</Symbolic></EnumEntry><Value>0</Value></Enumeration>" +
      extra;
  genapi::CNodeMapRef m("Device");
  m._LoadXMLFromString("<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n" + body +
                       "\n<Port Name=\"Device\"/>\n</RegisterDescription>");
  return m;
}

}  // namespace ds_test
