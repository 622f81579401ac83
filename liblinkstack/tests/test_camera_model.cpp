/*
 * Tests the emulated camera on its own, with no link library or card in between. Commands are
 * built as the words a link would carry and handed to handle_command; the code in the first reply
 * tells the outcome, and direct register reads confirm the state. Other tests compare the
 * description file with the archive the camera serves and check the frames it draws.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cxp_camera.hpp"

namespace {

using namespace emu::cxp;

// Put together byte by byte, lowest first, so neither alignment nor the host's byte order matters.
// The caller keeps the offset in range.
uint32_t rd16(const std::vector<uint8_t>& z, size_t o) { return z[o] | (z[o + 1] << 8); }
uint32_t rd32(const std::vector<uint8_t>& z, size_t o) { return rd16(z, o) | (rd16(z, o + 2) << 16); }

// Binary mode keeps the text comparable byte for byte with the unpacked archive. A file that
// cannot be opened gives an empty string.
std::string file_text(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(CameraDescription, ValidAgainstTheGenApiSchema) {
  if (!std::ifstream(ZT_GENAPI_XSD)) GTEST_SKIP() << "GenApi schema not found at " << ZT_GENAPI_XSD;
  // The exit status of xmllint is the verdict and its output is dropped. If xmllint is not
  // installed the shell returns non-zero, so the test fails as well.
  const std::string cmd =
      std::string("xmllint --noout --schema '") + ZT_GENAPI_XSD + "' '" + ZT_CXP_XML + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string xml = file_text(ZT_CXP_XML);
  // The quotes are part of each search, so a longer name that merely starts with "Gain" does not
  // count as a match.
  for (const char* f : {"\"Width\"",
                        "\"Height\"",
                        "\"OffsetX\"",
                        "\"OffsetY\"",
                        "\"PixelFormat\"",
                        "\"PayloadSize\"",
                        "\"DeviceScanType\"",
                        "\"DeviceTapGeometry\"",
                        "\"Geometry_1X_1Y\"",
                        "\"Geometry_1X_1Y2\"",
                        "\"Geometry_1X_2YE\"",
                        "\"TLParamsLocked\"",
                        "\"AcquisitionMode\"",
                        "\"AcquisitionStart\"",
                        "\"AcquisitionStop\"",
                        "\"TriggerMode\"",
                        "\"TriggerSource\"",
                        "\"ExposureTime\"",
                        "\"Gain\"",
                        "\"TestPattern\"",
                        "\"DeviceVendorName\"",
                        "\"DeviceModelName\"",
                        "\"DeviceSerialNumber\"",
                        "\"Mono8\"",
                        "\"Mono10\"",
                        "\"Mono12\"",
                        "\"Mono16\"",
                        "\"BayerRG8\"",
                        "\"RGB8\""})
    EXPECT_NE(xml.find(f), std::string::npos) << f;
}

TEST(CameraDescription, ServedZippedAtTheAddressItsUrlNames) {
  cxp_camera cam{cxp_camera_config{}};
  const uint32_t url_addr = cam.read_u32(0x18);
  auto url_bytes = cam.read_bytes(url_addr, 128);
  // Built from a pointer, the string ends at the first zero byte, which drops the rest of the 128
  // bytes.
  const std::string url(reinterpret_cast<const char*>(url_bytes.data()));
  const auto& zip = cxp_camera::genapi_zip();
  char expect[128];
  // The size is upper-case hexadecimal without a prefix: 2748 bytes would be written as ABC.
  std::snprintf(expect, sizeof expect, "Local:zt_cxp_camera.zip;8000;%zX", zip.size());
  EXPECT_EQ(url, expect);
  const auto served = cam.read_bytes(0x8000, static_cast<uint32_t>(zip.size()));
  ASSERT_EQ(served, zip);
  // One deflated entry whose content is the description file.
  ASSERT_EQ(rd32(zip, 0), 0x04034B50u);
  // These are offsets in the ZIP local file header. The packed data follows its fixed 30 bytes
  // plus the name and the extra field, which is why both lengths are needed below.
  const uint32_t method = rd16(zip, 8), csize = rd32(zip, 18), usize = rd32(zip, 22);
  const uint32_t name_len = rd16(zip, 26), extra = rd16(zip, 28);
  EXPECT_EQ(method, 8u);
  std::vector<uint8_t> out(usize);
  z_stream zs{};
  // Negative window bits select raw deflate; a ZIP entry has no zlib header, so the default
  // setting would fail.
  ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = const_cast<Bytef*>(zip.data() + 30 + name_len + extra);
  zs.avail_in = csize;
  zs.next_out = out.data();
  zs.avail_out = usize;
  // The buffer is exactly usize long, so reaching the stream's end also shows that the header's
  // size is not too small.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  inflateEnd(&zs);
  EXPECT_EQ(std::string(out.begin(), out.end()), file_text(ZT_CXP_XML));
  EXPECT_EQ(rd32(zip, 14), crc32(0, out.data(), usize));
}

// The first word holds the operation in its top byte, 1 for a write, and the byte count below it.
// Words travel big-endian, hence the swaps.
std::vector<uint32_t> write_cmd(uint32_t addr, uint32_t value) {
  return {__builtin_bswap32(0x01000004), __builtin_bswap32(addr), __builtin_bswap32(value)};
}
// A read has 0 in the top byte, so its first word is just the size.
std::vector<uint32_t> read_cmd(uint32_t addr, uint32_t size) {
  return {__builtin_bswap32(size), __builtin_bswap32(addr)};
}
// Works for untagged replies only, where word 2 repeats the code in each byte. In a tagged reply
// that word is the tag.
uint8_t code_of(const ack_packet& p) { return p.words[2] & 0xFF; }

// The steps build on each other. RGB8 triples the payload to 921600 bytes, and the lock comes
// after the format writes because it blocks geometry changes. Width 320 is then refused as not
// writable, while 5000 was refused earlier for its value.
TEST(CameraModel, GeometryRegistersPayloadAndLocking) {
  cxp_camera cam{cxp_camera_config{}};
  EXPECT_EQ(cam.read_u32(reg::PayloadSize), 640u * 480u);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(reg::PixelFormat, pfnc::RGB8))[0]), ack::write_ok);
  EXPECT_EQ(cam.read_u32(reg::PayloadSize), 640u * 480u * 3u);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(reg::PixelFormat, 0x12345678))[0]), ack::invalid_value);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(reg::Width, 5000))[0]), ack::invalid_value);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(reg::TLParamsLocked, 1))[0]), ack::write_ok);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(reg::Width, 320))[0]), ack::not_writable);
  EXPECT_EQ(cam.read_u32(reg::Width), 640u);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, write_cmd(0x0004, 1))[0]), ack::not_writable);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, read_cmd(0x7000, 4))[0]), ack::invalid_address);
  EXPECT_EQ(code_of(cam.handle_command(0, false, 0, read_cmd(0x6000, 4096))[0]), ack::bad_size);
}

TEST(CameraModel, ConnectionIdFollowsTheLinkAndConfigSwitchesSpeed) {
  cxp_camera_config cfg;
  cfg.links = 4;
  cfg.connected_links = 4;
  cfg.speed = 0x48;
  cfg.discovery_speed = 0x28;
  cxp_camera cam{cfg};
  EXPECT_EQ(cam.bit_rate(), 0x28u);
  // Sent on link 3 with tag 9. The tagged reply has type 6, then the tag, code and size, so the
  // data is in word 5; it is 3 because the register gives the link the command came in on.
  auto p = cam.handle_command(3, true, 9, read_cmd(0x4004, 4));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].words[1], 0x06060606u);
  EXPECT_EQ(p[0].words[2], 0x09090909u);
  EXPECT_EQ(__builtin_bswap32(p[0].words[5]), 3u);
  // The upper half is the link count and the lower half the speed: two links at 0x58. Link 1
  // therefore stays up and link 2 goes down.
  cam.handle_command(0, false, 0, write_cmd(0x4014, 0x00020058));
  EXPECT_EQ(cam.bit_rate(), 0x58u);
  EXPECT_TRUE(cam.link_up(1));
  EXPECT_FALSE(cam.link_up(2));
  // Writing 1 here takes the camera back to its discovery speed with its links up again.
  cam.handle_command(0, false, 0, write_cmd(0x4000, 1));
  EXPECT_EQ(cam.bit_rate(), 0x28u);
  EXPECT_TRUE(cam.link_up(3));
}

TEST(CameraModel, FramesCarryTheirNumberAndFollowAcquisition) {
  cxp_camera_config cfg;
  cfg.acquiring_at_start = false;
  cxp_camera cam{cfg};
  EXPECT_FALSE(cam.acquiring());
  cam.handle_command(0, false, 0, write_cmd(reg::AcquisitionStart, 1));
  EXPECT_TRUE(cam.acquiring());
  const auto f = cam.format();
  // The 16 extra bytes are a guard whose 0xEE must survive the drawing.
  std::vector<uint8_t> frame(f.payload_size + 16, 0xEE);
  EXPECT_EQ(cam.render_frame(0x0102030405ULL, frame.data(), f.payload_size), f.payload_size);
  // The frame number is stored lowest byte first, so 0x0102030405 puts 0x05 in byte 0 and 0x01 in
  // byte 4.
  EXPECT_EQ(frame[0], 0x05);
  EXPECT_EQ(frame[4], 0x01);
  EXPECT_EQ(frame[f.payload_size], 0xEE) << "never past the buffer";
  EXPECT_EQ(frame[8], static_cast<uint8_t>(8 + 0x05));  // horizontal ramp shifted by the frame number
  cam.handle_command(0, false, 0, write_cmd(reg::AcquisitionStop, 1));
  EXPECT_FALSE(cam.acquiring());
}

}  // namespace
