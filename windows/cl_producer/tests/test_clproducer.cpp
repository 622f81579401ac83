// The device and data stream modules through the producer's exports, on the
// emulated card of the default scenario (camera "CL-Emu 2048" on link 0).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

using get_int_fn = GC_ERROR (*)(void*, const char*, int64_t*);
using set_int_fn = GC_ERROR (*)(void*, const char*, int64_t);
using ds_get_info_member = int (*)(void* self, int cmd, int* type, void* buffer, uint64_t* size);

// Puts the first byte highest, the order in which the tests get the camera's registers through the
// remote port. The bytes 0, 0, 0, 16 give 16, where a plain 32-bit load on Windows would give
// 0x10000000.
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Gives a test a loaded producer with the system, the first interface and device0 already open. A
// test that needs the stream or the camera's port opens it from dev itself.
class ClProducer : public ::testing::Test {
 protected:
  // Each step needs the handle the one before it filled in. A fatal assertion inside a helper
  // leaves just that helper, so ASSERT_NO_FATAL_FAILURE is what ends the set-up before a null
  // handle reaches the next step.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(load_producer(CLW_DEFAULT_SCENARIO, folder, p));
    ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
    ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  }
  // Tests may leave their device and stream handles open, because closing the system is the one
  // close made here. A null tl means the set-up stopped before the system opened; the library
  // calls are then skipped, but the unload still runs.
  void TearDown() override {
    if (tl) {
      p.TLClose(tl);
      p.GCCloseLib();
    }
    p.unload();
  }
  // A failed query comes back as its code in angle brackets, such as <-1014>, so that a comparison
  // shows the error instead of an empty string.
  std::string text(PORT_HANDLE port, PORT_INFO_CMD cmd) {
    char out[256] = {};
    size_t size = sizeof out;
    INFO_DATATYPE type = 0;
    const GC_ERROR r = p.GCGetPortInfo(port, cmd, &type, out, &size);
    return r ? "<" + std::to_string(r) + ">" : std::string(out);
  }
  // Asks for the URL at index 0 and turns an error into text the same way as text() does.
  std::string url(PORT_HANDLE port) {
    char out[4096] = {};
    size_t size = sizeof out;
    INFO_DATATYPE type = 0;
    const GC_ERROR r = p.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, out, &size);
    return r ? "<" + std::to_string(r) + ">" : std::string(out);
  }
  // The size the producer reports back is dropped here, so a test that checks it has to call
  // GCReadPort directly.
  GC_ERROR read32(PORT_HANDLE port, uint64_t address, uint32_t& v) {
    size_t size = 4;
    return p.GCReadPort(port, address, &v, &size);
  }
  GC_ERROR write32(PORT_HANDLE port, uint64_t address, uint32_t v) {
    size_t size = 4;
    return p.GCWritePort(port, address, &v, &size);
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded and the test goes on with a null handle.
  DS_HANDLE open_stream() {
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(dev, "stream0", &ds), 0);
    return ds;
  }

  cti p;
  std::unique_ptr<producer_folder> folder;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
};

// The last field of a description URL is the file's length in lower-case hexadecimal without a
// prefix. Taking it from the zip in the build folder lets the expected URL follow a changed
// description: 4096 bytes give "1000".
std::string file_size_hex(const char* zip) {
  char out[32];
  std::snprintf(out, sizeof out, "%llx",
                static_cast<unsigned long long>(fs::file_size(build_lib_dir() / "xml" / "cl" / zip)));
  return out;
}

}  // namespace

TEST_F(ClProducer, DeviceInformationAndStreams) {
  DEV_HANDLE again = nullptr;
  // The fixture already holds device0, so a second open is refused with GenTL's resource-in-use
  // code.
  EXPECT_EQ(p.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &again), -1004);
  char out[256] = {};
  size_t size = sizeof out;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.DevGetInfo(dev, DEVICE_INFO_DISPLAYNAME, &type, out, &size), 0);
  // vendor, a blank, the model (the camera's once it answered) and the id in parentheses
  EXPECT_EQ(std::string(out), "Zentrova CL-Emu 2048(device0)");
  // Status 5 is open for reading and writing, the state of the device this test holds; status 1,
  // asked through the interface for device1 below, is available but not open.
  int32_t status = 0;
  size = sizeof status;
  ASSERT_EQ(p.DevGetInfo(dev, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
  EXPECT_EQ(status, 5);
  size = sizeof status;
  ASSERT_EQ(p.IFGetDeviceInfo(iface, "device1", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
  EXPECT_EQ(status, 1);
  // A frequency of 1000000 ticks a second makes one timestamp tick a microsecond.
  uint64_t hz = 0;
  size = sizeof hz;
  ASSERT_EQ(p.DevGetInfo(dev, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &hz, &size), 0);
  EXPECT_EQ(hz, 1000000u);
  // "device0" takes 7 characters and a terminating zero, so 3 bytes are refused and the size comes
  // back as 8.
  size = 3;
  EXPECT_EQ(p.DevGetInfo(dev, DEVICE_INFO_ID, &type, out, &size), -1016);
  EXPECT_EQ(size, 8u);
  DS_HANDLE ds = open_stream();
  DS_HANDLE second = nullptr;
  // The one stream is already open, which gives -1004; a name the device does not have gives -1007
  // instead.
  EXPECT_EQ(p.DevOpenDataStream(dev, "stream0", &second), -1004);
  EXPECT_EQ(p.DevOpenDataStream(dev, "stream1", &second), -1007);
  // The member export answers as the C export does.
  auto member = reinterpret_cast<ds_get_info_member>(p.symbol("?DSGetInfo@CGentlDataStream@@QEAAHHPEAHPEAXPEA_K@Z"));
  ASSERT_NE(member, nullptr);
  char tl_type[8] = {};
  // Windows x64 passes the object of a member function as its first argument, so a plain function
  // pointer with the handle in front can call the member. The size is a 64-bit integer in the
  // member's signature.
  uint64_t n = sizeof tl_type;
  int t = 0;
  EXPECT_EQ(member(ds, STREAM_INFO_TLTYPE, &t, tl_type, &n), 0);
  EXPECT_STREQ(tl_type, "CL");
}

TEST_F(ClProducer, PortUrlsAndInformationPerLevel) {
  DS_HANDLE ds = open_stream();
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(url(dev),
            "local:Vantix_CL_TLDevice_1_0_0.zip;3e0000ffff0001;" + file_size_hex("Vantix_CL_TLDevice_1_0_0.zip"));
  EXPECT_EQ(url(ds),
            "local:Vantix_TLDataStream_1_0_1.zip;4e0000ffff0001;" + file_size_hex("Vantix_TLDataStream_1_0_1.zip"));
  // The camera's own description has a name and an address that come from the camera, so the test
  // looks just at the start of the URL. Searching backwards from position 0 can match there and
  // nowhere else.
  EXPECT_EQ(url(remote).rfind("local:", 0), 0u) << url(remote);
  struct row {
    PORT_HANDLE port;
    PORT_INFO_CMD cmd;
    const char* expected;
  };
  // The device port and the remote port share the id "device0" but differ in module, version and
  // port name, which shows that the two handles reach different levels.
  const row rows[] = {
      {dev, PORT_INFO_ID, "device0"},
      {dev, PORT_INFO_MODULE, "TLDevice"},
      {dev, PORT_INFO_VERSION, "1.1.4.23"},
      {dev, PORT_INFO_PORTNAME, "DevicePort"},
      {dev, PORT_INFO_TLTYPE, "CL"},
      {remote, PORT_INFO_ID, "device0"},
      {remote, PORT_INFO_MODULE, "Device"},
      {remote, PORT_INFO_VERSION, "1.0.1"},
      {remote, PORT_INFO_PORTNAME, "Device"},
      {remote, PORT_INFO_MODEL, "CL-Emu 2048"},
      {remote, PORT_INFO_VENDOR, "Emulated Vision"},
      {ds, PORT_INFO_ID, "stream0"},
      {ds, PORT_INFO_MODULE, "TLDataStream"},
      {ds, PORT_INFO_VERSION, "1.0.0"},
      {ds, PORT_INFO_PORTNAME, "StreamPort"},
  };
  for (const row& r : rows) EXPECT_EQ(text(r.port, r.cmd), r.expected) << r.cmd;
  struct flag_row {
    PORT_HANDLE port;
    PORT_INFO_CMD cmd;
    uint8_t expected;
  };
  // The remote port is the big-endian one, which is why the tests fold the camera's bytes by hand,
  // while registers of the device port are read straight into integers.
  for (const flag_row& r : {flag_row{dev, PORT_INFO_LITTLE_ENDIAN, 1}, flag_row{dev, PORT_INFO_BIG_ENDIAN, 0},
                            flag_row{remote, PORT_INFO_LITTLE_ENDIAN, 0}, flag_row{remote, PORT_INFO_BIG_ENDIAN, 1},
                            flag_row{ds, PORT_INFO_ACCESS_WRITE, 1}, flag_row{ds, PORT_INFO_ACCESS_NA, 0}}) {
    // The start value is neither 0 nor 1, so a call that reports success without writing the flag
    // fails the comparison.
    uint8_t v = 0xEE;
    size_t size = 1;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.GCGetPortInfo(r.port, r.cmd, &type, &v, &size), 0) << r.cmd;
    EXPECT_EQ(v, r.expected) << r.cmd;
  }
  INFO_DATATYPE type = 0;
  char out[8];
  size_t size = sizeof out;
  // Information command 13 is refused as not available on the device port; the system and
  // interface ports answer it with not implemented.
  EXPECT_EQ(p.GCGetPortInfo(dev, static_cast<PORT_INFO_CMD>(13), &type, out, &size), -1014);
  int32_t one = 0;
  size = sizeof one;
  EXPECT_EQ(p.GCGetPortURLInfo(dev, 0, URL_INFO_SCHEMA_VER_MAJOR, &type, &one, &size), 0);
  EXPECT_EQ(one, 1);
}

TEST_F(ClProducer, DeviceAndStreamAddressTable) {
  DS_HANDLE ds = open_stream();
  // One line of the table drives two calls: a read with the given size and a 4-byte write to the
  // same address. Unknown addresses fail both with -1015, and a known register read into too few
  // bytes fails with -1016.
  struct row {
    const char* what;
    PORT_HANDLE port;
    uint64_t address;
    size_t size;
    GC_ERROR read;   // a read of `size` bytes
    GC_ERROR write;  // a write of 4 bytes
  };
  const row rows[] = {
      {"device description into 16 bytes", dev, 0x3e0000ffff0001, 16, -1016, -1015},
      {"device id", dev, 0x3e0001ffff0001, 64, 0, -1015},
      {"device id into 3 bytes", dev, 0x3e0001ffff0001, 3, -1016, -1015},
      {"stream count", dev, 0x3e0007ffff0001, 2, 0, -1015},
      {"stream count into 1 byte", dev, 0x3e0007ffff0001, 1, -1016, -1015},
      {"stream id", dev, 0x3e0008ffff0001, 16, 0, -1015},
      {"open time", dev, 0x3e0000fffd0200, 8, 0, -1015},
      {"open time into 4 bytes", dev, 0x3e0000fffd0200, 4, -1016, -1015},
      {"unknown above 2^32", dev, 0x3e00000fff0001, 4, -1015, -1015},
      {"stream description into 16 bytes", ds, 0x4e0000ffff0001, 16, -1016, -1015},
      {"stream id", ds, 0x4e0001ffff0001, 16, 0, -1015},
      {"announced buffers", ds, 0x4e0002ffff0001, 8, 0, -1015},
      {"announced buffers into 4 bytes", ds, 0x4e0002ffff0001, 4, -1016, -1015},
      {"minimum buffers", ds, 0x4e0003ffff0001, 8, 0, -1015},
      {"stream flag", ds, 0x4e0000fffe0040, 4, 0, -1015},
      {"unknown above 2^32 on the stream", ds, 0x4e0009ffff0001, 4, -1015, -1015},
  };
  for (const row& r : rows) {
    // Eight guard bytes follow the space the producer is told about. With a size of 3 the buffer
    // has 11 bytes, and bytes 3 to 10 must still hold 0xEE after the read.
    std::vector<uint8_t> buffer(r.size + 8, 0xEE);
    size_t size = r.size;
    EXPECT_EQ(p.GCReadPort(r.port, r.address, buffer.data(), &size), r.read) << r.what;
    for (size_t i = r.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << r.what << " wrote past the buffer";
    // The entries of this table cannot be written, so the write is expected to fail even where the
    // read succeeds.
    EXPECT_EQ(write32(r.port, r.address, 1), r.write) << r.what;
  }
  char id[16] = {};
  size_t size = sizeof id;
  ASSERT_EQ(p.GCReadPort(dev, 0x3e0008ffff0001, id, &size), 0);
  EXPECT_STREQ(id, "stream0");
  uint64_t minimum = 0;
  size = 8;
  ASSERT_EQ(p.GCReadPort(ds, 0x4e0003ffff0001, &minimum, &size), 0);
  EXPECT_EQ(minimum, 2u);
  // The link-clock command reads as 0 and leaves the buffer and size as they were.
  uint32_t v = 0xA5A5A5A5;
  size = 4;
  EXPECT_EQ(p.GCReadPort(dev, 0x3e0000fffe0200, &v, &size), 0);
  EXPECT_EQ(v, 0xA5A5A5A5u);
}

TEST_F(ClProducer, CameraLinkSetUpRegisters) {
  uint32_t v = 0;
  // Two taps per configuration: the first line and area geometries with two taps.
  ASSERT_EQ(write32(dev, 0x3e0000fffe0030, 0x01020801), 0);
  // 34734080 is 0x02120000, so shifting it right by 24 leaves the 2 that is checked first. The
  // area value below, 34734352, is the same number plus 0x110.
  ASSERT_EQ(read32(dev, 0x3e0000fffe0021, v), 0);
  EXPECT_EQ(v >> 24, 2u);
  EXPECT_EQ(v, 34734080u);  // 1X2
  ASSERT_EQ(read32(dev, 0x3e0000fffe0020, v), 0);
  EXPECT_EQ(v, 34734352u);  // 1X2_1Y
  // Two X zones of one tap: the width rounds down to a multiple of 2.
  ASSERT_EQ(write32(dev, 0x3e0000fffe0010, 0), 0);
  // The geometry is set before the width because the width is rounded to fit it: 1921 is odd and
  // is stored as 1920.
  ASSERT_EQ(write32(dev, 0x3e0000fffe0020, 35717392), 0);  // 2X_1Y
  ASSERT_EQ(write32(dev, 0x3e0000fffe0040, 1921), 0);
  ASSERT_EQ(read32(dev, 0x3e0000fffe0040, v), 0);
  EXPECT_EQ(v, 1920u);
  // A 12-bit format on an 8-bit tap configuration: the first 12-bit configuration.
  ASSERT_EQ(write32(dev, 0x3e0000fffe0030, 0x01010801), 0);
  ASSERT_EQ(write32(dev, 0x3e0000fffe0080, 0x01100005), 0);
  ASSERT_EQ(read32(dev, 0x3e0000fffe0060, v), 0);
  EXPECT_EQ(v, 12u);
  // The tap configuration was written as 0x01010801, with 8 in bits 8 to 15. After the 12-bit
  // format is set the same bits must read 12, so writing one register has changed another.
  ASSERT_EQ(read32(dev, 0x3e0000fffe0030, v), 0);
  EXPECT_EQ((v >> 8) & 0xFF, 12u);
  // The output mode's format shows on the stream port.
  DS_HANDLE ds = open_stream();
  ASSERT_EQ(write32(dev, 0x3e0000fffe0210, 2), 0);
  ASSERT_EQ(read32(ds, 0x4e0000fffe0030, v), 0);
  EXPECT_EQ(v, 0x02180014u);
  // The stream port reports the width the device port rounded earlier, so the two ports share the
  // set-up.
  ASSERT_EQ(read32(ds, 0x4e0000fffe0010, v), 0);
  EXPECT_EQ(v, 1920u);
}

TEST_F(ClProducer, CameraKeepsAnsweringAfterABaudChangeThroughTheRemotePort) {
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_NE(remote, nullptr);
  uint8_t word[8] = {};
  size_t size = 8;
  // The camera keeps the address of a further register block at 0x01D8 as eight big-endian bytes.
  // The loop below shifts in one byte at a time: the last two bytes 1 and 0 with zeros before them
  // give 256.
  ASSERT_EQ(p.GCReadPort(remote, 0x01D8, word, &size), 0);
  uint64_t sbrm = 0;
  for (uint8_t b : word) sbrm = sbrm << 8 | b;
  size = 4;
  ASSERT_EQ(p.GCReadPort(remote, sbrm + 4, word, &size), 0);
  const uint32_t current = be32(word);
  EXPECT_NE(current, 1u);  // negotiated above 9600 baud at open
  // Down to 115200 baud (code 16), written big-endian as the camera holds it.
  const uint8_t slower[4] = {0, 0, 0, 16};
  size = 4;
  ASSERT_EQ(p.GCWritePort(remote, sbrm + 4, slower, &size), 0);
  // This read has to reach the camera at its new speed. If the producer stayed at the old one
  // after passing the write on, the two ends could no longer understand each other.
  char model[64] = {};
  size = sizeof model;
  ASSERT_EQ(p.GCReadPort(remote, 0x44, model, &size), 0);
  EXPECT_STREQ(model, "CL-Emu 2048");
  size = 4;
  ASSERT_EQ(p.GCReadPort(remote, sbrm + 4, word, &size), 0);
  EXPECT_EQ(be32(word), 16u);
}

TEST_F(ClProducer, StreamBookkeepingThroughTheExports) {
  DS_HANDLE ds = open_stream();
  // The memory is declared outside the announcing loop because the stream keeps using the
  // addresses. The address of each inner vector doubles as the user pointer, which is checked when
  // the buffer is revoked.
  std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(4096));
  BUFFER_HANDLE h[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.DSAnnounceBuffer(ds, memory[i].data(), 4096, &memory[i], &h[i]), 0);
  BUFFER_HANDLE dup = nullptr;
  // The address of a buffer that is already announced is refused, so the announced count below is
  // 4: three given by the test and one allocated by the producer.
  EXPECT_EQ(p.DSAnnounceBuffer(ds, memory[0].data(), 4096, nullptr, &dup), -1004);
  BUFFER_HANDLE own = nullptr;
  ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, 256, nullptr, &own), 0);
  ASSERT_EQ(p.DSQueueBuffer(ds, h[1]), 0);
  // A queued buffer cannot be revoked: -1022 is the number behind the GC_ERR_BUSY expected further
  // down.
  EXPECT_EQ(p.DSRevokeBuffer(ds, h[1], nullptr, nullptr), -1022);
  INFO_DATATYPE type = 0;
  uint64_t v = 0;
  size_t size = 8;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_ANNOUNCED, &type, &v, &size), 0);
  EXPECT_EQ(v, 4u);
  size = 8;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_QUEUED, &type, &v, &size), 0);
  EXPECT_EQ(v, 1u);
  size = 8;
  // Nothing acquired yet: no frame delivered, none lost.
  v = 99;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_DELIVERED, &type, &v, &size), 0);
  EXPECT_EQ(v, 0u);
  size = 8;
  // The 99 is put back so that the expected 0 has to come from this call and not from the query
  // before it.
  v = 99;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &type, &v, &size), 0);
  EXPECT_EQ(v, 0u);
  // Buffer information: a stray handle is refused; a short buffer gets the needed size.
  int stray = 0;
  size = 8;
  EXPECT_EQ(p.DSGetBufferInfo(ds, &stray, BUFFER_INFO_BASE, &type, &v, &size), -1006);
  uint8_t small[2] = {0xEE, 0xEE};
  size = 2;
  EXPECT_EQ(p.DSGetBufferInfo(ds, h[0], BUFFER_INFO_BASE, &type, small, &size), -1016);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(small[0], 0xEE);
  size = 8;
  ASSERT_EQ(p.DSGetBufferInfo(ds, h[0], BUFFER_INFO_BASE, &type, &v, &size), 0);
  EXPECT_EQ(v, reinterpret_cast<uintptr_t>(memory[0].data()));
  // The stream's geometry from the card's stream features gives the payload.
  const auto get_int = reinterpret_cast<get_int_fn>(p.symbol("zt_genapi_get_integer"));
  ASSERT_NE(get_int, nullptr);
  int64_t width = 0, height = 0;
  ASSERT_EQ(get_int(ds, "OutputWidth", &width), 0);
  ASSERT_EQ(get_int(ds, "OutputHeight", &height), 0);
  size = 8;
  const GC_ERROR payload = p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size);
  // The payload may be unavailable in this set-up, which is reported as an invalid value. When it
  // is given, it must cover at least one byte for each pixel.
  if (payload == 0)
    EXPECT_GE(v, static_cast<uint64_t>(width * height));
  else
    EXPECT_EQ(payload, -1019);
  // Flush 1 discards the output queue only: the queued buffer stays queued until flush 4 empties the pool.
  ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), 0);
  ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_OUTPUT_DISCARD), 0);
  void* buffer = nullptr;
  void* user = nullptr;
  EXPECT_EQ(p.DSRevokeBuffer(ds, h[1], &buffer, &user), GC_ERR_BUSY);
  ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
  // Revoking hands back both pointers given when the buffer was announced, so the consumer can
  // find and free its memory.
  ASSERT_EQ(p.DSRevokeBuffer(ds, h[1], &buffer, &user), 0);
  EXPECT_EQ(buffer, memory[1].data());
  EXPECT_EQ(user, &memory[1]);
  // The producer allocated this buffer and releases it itself, so no address comes back for the
  // consumer to free.
  ASSERT_EQ(p.DSRevokeBuffer(ds, own, &buffer, &user), 0);
  EXPECT_EQ(buffer, nullptr);
  // A start over buffers far smaller than the payload is refused: not acquiring.
  EXPECT_NE(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  // Starts as 1 so that the 0 must have been written by the query.
  bool8_t grabbing = 1;
  size = sizeof grabbing;
  EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), 0);
  EXPECT_EQ(grabbing, 0);
  // Two announced buffers, h[0] and h[2], are still with the stream, and closing it must succeed
  // all the same.
  EXPECT_EQ(p.DSClose(ds), 0);
}

TEST_F(ClProducer, ASilentCameraLeavesAUsableDeviceWithoutARemotePort) {
  // Link 1 of the default scenario has no camera: the device opens, its port map works,
  // and DevGetPort reports the silent camera without handing out a port.
  DEV_HANDLE quiet = nullptr;
  ASSERT_EQ(p.IFOpenDevice(iface, "device1", DEVICE_ACCESS_CONTROL, &quiet), 0);
  PORT_HANDLE remote = nullptr;
  EXPECT_EQ(p.DevGetPort(quiet, &remote), -1014);  // GC_ERR_NOT_AVAILABLE, with why in the last error
  EXPECT_EQ(remote, nullptr);
  {
    // GCGetLastError returns its own result, 0, and passes the failed call's code and words
    // through its arguments.
    GC_ERROR code = 0;
    char words[256] = {};
    size_t words_size = sizeof words;
    ASSERT_EQ(p.GCGetLastError(&code, words, &words_size), 0);
    EXPECT_EQ(code, -1014);
    EXPECT_NE(std::string(words).find("no camera answers"), std::string::npos) << words;
  }
  char id[16] = {};
  size_t size = sizeof id;
  ASSERT_EQ(p.GCReadPort(quiet, 0x3e0001ffff0001, id, &size), 0);
  EXPECT_STREQ(id, "device1");
  EXPECT_EQ(p.DevClose(quiet), 0);
}

TEST_F(ClProducer, CameraDescriptionFromTheCacheWhenListed) {
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_NE(remote, nullptr);
  // Not listed: the description is read from the camera's memory.
  const std::string first = url(remote);
  ASSERT_EQ(first.rfind("local:", 0), 0u) << first;
  EXPECT_EQ(first.find(";3a0000ffff0001;"), std::string::npos) << first;
  EXPECT_EQ(text(remote, PORT_INFO_MODEL), "CL-Emu 2048");
  // The URL has the form local:file;address;length. For "local:a.zip;c0000000;1f4" the first
  // semicolon is at 11, so the name is the 5 characters from position 6. The hexadecimal
  // conversion stops at the next semicolon and gives 0xc0000000, and the last field gives 500.
  const auto semi = first.find(';');
  const std::string file = first.substr(6, semi - 6);
  const uint64_t address = std::stoull(first.substr(semi + 1), nullptr, 16);
  const uint64_t length = std::stoull(first.substr(first.find(';', semi + 1) + 1), nullptr, 16);
  std::vector<char> xml(length);
  size_t size = length;
  ASSERT_EQ(p.GCReadPort(remote, address, xml.data(), &size), 0);
  // The device is closed and opened again around the change to the cache, so that the description
  // is looked up afresh.
  ASSERT_EQ(p.DevClose(dev), 0);
  dev = nullptr;
  // Listed: the cache beside the producer holds the camera's description under its names.
  const fs::path cache = folder->dir / "xml" / "camera_xml";
  fs::create_directories(cache / "Emulated Vision" / "CL-Emu 2048");
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // on disk before the device is opened.
  std::ofstream(cache / "camera_xml.ini") << "[Emulated Vision]\nCL-Emu 2048=" << file << "\n";
  std::ofstream(cache / "Emulated Vision" / "CL-Emu 2048" / file, std::ios::binary).write(xml.data(), xml.size());
  ASSERT_EQ(p.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), 0);
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_NE(remote, nullptr);
  // The file name and length match the camera's, but the address is now the fixed 0x3a0000ffff0001
  // instead of one in the camera's memory.
  char expected[256];
  std::snprintf(expected, sizeof expected, "local:%s;3a0000ffff0001;%llx", file.c_str(),
                static_cast<unsigned long long>(length));
  EXPECT_EQ(url(remote), expected);
  EXPECT_EQ(text(remote, PORT_INFO_MODEL), "CL-Emu 2048");  // the node map built from the cached file
  std::vector<char> cached(length + 4, 'x');
  size = 8;
  EXPECT_EQ(p.GCReadPort(remote, 0x3a0000ffff0001, cached.data(), &size), -1016);  // short: refused
  EXPECT_EQ(size, length);
  EXPECT_EQ(cached[0], 'x');
}
