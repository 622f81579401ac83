// A fake producer's system port serving a GenApi description over its register file.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "log_capture.h"
#include "sdk_helper/cti_cdtor.h"
#include "test_producer_control.h"

namespace xml_test {

// Width (0x10, 4 bytes RW), Gain (float 0x20), Mode enumeration, a register and a command.
inline std::string camera_xml(bool with_root = true) {
  // Only the Root category depends on with_root; ImageFormatControl, Width and RawReg are present
  // either way. WidthReg is NoCache, so a read of Width goes to the port again and a test can make
  // it fail after a good one.
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Fake" VendorName="Zentrova" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
)") +
         (with_root ? R"(  <Category Name="Root">
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>RawReg</pFeature>
  </Category>
)"
                    : "") +
         R"(  <Category Name="ImageFormatControl">
    <pFeature>Width</pFeature>
  </Category>
  <Integer Name="Width" NameSpace="Standard">
    <ToolTip>Image width</ToolTip>
    <Visibility>Beginner</Visibility>
    <pValue>WidthReg</pValue>
  </Integer>
  <IntReg Name="WidthReg">
    <Address>0x10</Address>
    <Length>4</Length>
    <AccessMode>RW</AccessMode>
    <pPort>Device</pPort>
    <Cachable>NoCache</Cachable>
    <Sign>Unsigned</Sign>
    <Endianess>LittleEndian</Endianess>
  </IntReg>
  <Register Name="RawReg">
    <Address>0x40</Address>
    <Length>8</Length>
    <AccessMode>RO</AccessMode>
    <pPort>Device</pPort>
  </Register>
  <Port Name="Device"/>
</RegisterDescription>
)";
}

// Low byte first whatever the host's byte order, as the zip format asks: 0x0403 is appended as 03
// 04.
inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
// The low half goes first, so 0x04034b50 becomes 50 4B 03 04, the "PK" mark that opens a zip
// entry.
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}
// A zip archive holding `content` as one stored entry "camera.xml".
inline std::string stored_zip(const std::string& content) {
  const std::string name = "camera.xml";
  // The checksum is of the uncompressed content and must be the same in the local header and the
  // central directory.
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  const auto n = static_cast<uint32_t>(content.size());
  std::string zip, central;
  put32(zip, 0x04034b50);
  put16(zip, 20);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 0);
  put32(zip, crc);
  // Compressed and uncompressed size are the same number because the entry is stored, not
  // deflated.
  put32(zip, n);
  put32(zip, n);
  put16(zip, static_cast<uint16_t>(name.size()));
  put16(zip, 0);
  zip += name + content;
  // The directory is built apart from the archive because the end record needs its size by itself.
  put32(central, 0x02014b50);
  put16(central, 20);
  put16(central, 20);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, crc);
  put32(central, n);
  put32(central, n);
  put16(central, static_cast<uint16_t>(name.size()));
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0);
  // Offset of the local header: 0, as the entry starts the archive. Bytes put in front of it would
  // make this wrong.
  put32(central, 0);
  central += name;
  // Taken before the directory is appended, since the end record must point at its first byte.
  const auto central_at = static_cast<uint32_t>(zip.size());
  zip += central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, central_at);
  put16(zip, 0);
  return zip;
}

// Upper-case digits with no 0x prefix, which the URL parser refuses: 4096 gives "1000".
inline std::string hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
  return b;
}

// The fake producer with its system open; the system's port is the module port under test.
class port_fixture : public ::testing::Test {
 public:
  void SetUp() override {
    ctl.reset();
    test_log::clear();
    cti = std::make_shared<zentrova::cti>(TEST_PRODUCER_CTI);
    ASSERT_EQ(cti->TLOpen(&tl), GC_ERR_SUCCESS);
    ctl.set("port_info", 1);
  }
  void TearDown() override {
    // The handle is closed through cti, so this has to come before cti.reset(); a null tl means
    // there is nothing to close.
    if (tl) cti->TLClose(tl);
    cti.reset();
    ctl.reset();
  }
  // Puts the description at `address` and points the port URL at it.
  void serve(const std::string& bytes, uint64_t address, bool zipped, const std::string& scheme = "local:///") {
    ASSERT_TRUE(ctl.port_write(tl, address, bytes));
    url(scheme + "Device." + (zipped ? "zip" : "xml") + ";" + hex(address) + ";" + hex(bytes.size()));
  }
  // Text goes through z() here; the refusals test sets a URL without it and expects "port url is
  // not a text".
  void url(const std::string& text) const { ctl.text("port_url", test_producer::control::z(text)); }

  test_producer::control ctl{TEST_PRODUCER_CTI};
  async_model::cti_ptr cti;
  TL_HANDLE tl = nullptr;
};

}  // namespace xml_test
