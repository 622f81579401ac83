// Features, registers, ports, XML and node information by module level,
// feature files, and the camera and trigger convenience methods.
#include <cstring>
#include <fstream>

#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drives the library through a fake producer and checks both the answers and, through fake(), what
// actually reached that producer. The level argument picks the module a call goes to: 0 the card's
// interface, 1 the grabber device, 2 the camera, 3 the data stream. Failures come back as false
// with the GenTL code in a printed line, or as an exception once that is switched on. Size
// arguments go in as the capacity and come back as the length, so they are set again before a
// buffer is reused.
TEST_F(capture, EveryLevelAddressesItsOwnModule) {
  char text[128] = {};
  size_t size = sizeof text;
  ASSERT_TRUE(kcap_get_string(cap, 0, "InterfaceModelName", text, &size));
  EXPECT_STREQ(text, "Test Card 0");
  size = sizeof text;
  ASSERT_TRUE(kcap_get_string(cap, 1, "DeviceModelName", text, &size));
  EXPECT_STREQ(text, "Grabber Device");
  size = sizeof text;
  ASSERT_TRUE(kcap_get_string(cap, 2, "DeviceModelName", text, &size));
  EXPECT_STREQ(text, "TC-64");
  size = sizeof text;
  ASSERT_TRUE(kcap_get_string(cap, 3, "StreamBufferHandlingMode", text, &size));
  EXPECT_STREQ(text, "OldestFirst");

  EXPECT_TRUE(kcap_set_integer(cap, 2, "Width", 32));
  int64_t width = 0;
  EXPECT_TRUE(kcap_get_integer(cap, 2, "Width", &width));
  EXPECT_EQ(width, 32);
  EXPECT_TRUE(kcap_set_float(cap, 1, "DeviceExposureTime", 12.5));
  double exposure = 0;
  EXPECT_TRUE(kcap_get_float(cap, 1, "DeviceExposureTime", &exposure));
  EXPECT_EQ(exposure, 12.5);
  EXPECT_TRUE(kcap_set_string(cap, 2, "PixelFormat", "Mono16"));
  int64_t format = 0;
  EXPECT_TRUE(kcap_get_integer(cap, 2, "PixelFormat", &format));
  // Written as text, read back as a number: the fake maps Mono16 to its standard pixel format
  // code, in which the byte 0x10 gives 16 bits per pixel.
  EXPECT_EQ(format, 0x01100007);
  EXPECT_TRUE(kcap_set_command(cap, 2, "AcquisitionStart"));
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 1);
  // Width exists but is an integer feature, so running it as a command fails just as an unknown
  // name does.
  EXPECT_FALSE(kcap_set_command(cap, 2, "Width"));
  EXPECT_FALSE(kcap_get_integer(cap, 2, "NoSuchFeature", &width));
}

TEST_F(capture, CardHandlesServeLevelZeroOnly) {
  void* card = CGentlCap::m_h_if_array[0];
  ASSERT_NE(card, nullptr);
  char text[128] = {};
  size_t size = sizeof text;
  EXPECT_TRUE(kcap_get_string(card, 0, "InterfaceModelName", text, &size));
  // The counter is taken before the refused writes and compared after them: an unchanged value
  // proves that the library turned them down itself and the producer was not called.
  int64_t before = fake().get("set_integer");
  // A card handle is no capture object: levels 1 to 3 are refused unread.
  EXPECT_FALSE(kcap_set_integer(card, 1, "Width", 5));
  EXPECT_FALSE(kcap_set_integer(card, 2, "Width", 5));
  EXPECT_FALSE(kcap_set_integer(card, 3, "Width", 5));
  // An address the library never handed out is refused at level 0 too, where a real card handle is
  // accepted.
  char stranger[16] = {};
  EXPECT_FALSE(kcap_set_integer(stranger, 0, "Width", 5));
  EXPECT_FALSE(kcap_set_integer(stranger, 2, "Width", 5));
  EXPECT_EQ(fake().get("set_integer"), before);
  EXPECT_FALSE(kcap_get_xml(card, 1, text, &size));
}

// An object constructed directly has no card behind it. Level 0 must then give null and fail, in
// the C call and in the method alike, and not fall back to some card that happens to be open.
TEST_F(library, LevelZeroOnAnUnconnectedObjectHasNoCard) {
  CGentlCap unconnected;
  int64_t value = 0;
  EXPECT_EQ(unconnected.module_at(0), nullptr);
  EXPECT_FALSE(kcap_get_integer(&unconnected, 0, "Width", &value));
  void* handle = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(unconnected.kcap_get_port(0, &handle));
}

TEST_F(capture, LevelsOutsideTheRangeAreRefused) {
  char text[16] = {};
  size_t size = sizeof text;
  // The calls return only true or false, so the code -1001 can be checked only in the printed
  // lines.
  CaptureStdout();
  EXPECT_FALSE(kcap_get_string(cap, 7, "Width", text, &size));
  EXPECT_FALSE(kcap_get_string(cap, -1, "Width", text, &size));
  uint64_t word = 0;
  size = sizeof word;
  EXPECT_FALSE(kcap_set_register(cap, 9, "TestRegister", &word, &size));
  // Valid levels are 0 to 3, which makes 4 the first one past the end.
  EXPECT_FALSE(kcap_read_port(cap, 4, 0x10, &word, &size));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "[KCAP ERROR]get Width error(-1001)")) << out;
  EXPECT_TRUE(contains(out, "[KCAP]kcap_set_register level(9), TestRegister(size:8) res=-1001")) << out;
  EXPECT_TRUE(contains(out, "[KCAP ERROR]Read 0x10 error(-1001)")) << out;
  int64_t value = 0;
  EXPECT_FALSE(kcap_get_integer(cap, 4, "Width", &value));
  EXPECT_FALSE(kcap_set_integer(nullptr, 2, "Width", 1));
}

TEST_F(capture, ShortTextBufferReportsTheNeededSize) {
  char text[4] = {};
  size_t size = sizeof text;
  CaptureStdout();
  EXPECT_FALSE(kcap_get_string(cap, 2, "DeviceVendorName", text, &size));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR]get DeviceVendorName error(-1016)"));
  // The text has 17 characters, so with its terminating zero the call asks for 18 bytes against
  // the 4 offered. A caller can allocate that size and call again.
  EXPECT_EQ(size, std::strlen("Test Camera Maker") + 1);
}

TEST_F(capture, LinkConfigurationWriteIsAnnounced) {
  CaptureStdout();
  EXPECT_TRUE(kcap_set_string(cap, 1, "ZarEvarConfiguration", "CXP12_X2"));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP]set ZarEvarConfiguration(CXP12_X2)"));
  // Reading the value back at the same level shows that it was stored by the device module and not
  // merely printed.
  char text[32] = {};
  size_t size = sizeof text;
  EXPECT_TRUE(kcap_get_string(cap, 1, "ZarEvarConfiguration", text, &size));
  EXPECT_STREQ(text, "CXP12_X2");
}

TEST_F(capture, RegistersAndPortsRoundTrip) {
  uint64_t word = 0x1122334455667788ULL;
  size_t size = sizeof word;
  CaptureStdout();
  EXPECT_TRUE(kcap_set_register(cap, 2, "TestRegister", &word, &size));
  // Register writes print their result on success as well, with 0 as the code.
  EXPECT_TRUE(contains(GetCapturedStdout(), "res=0"));
  uint64_t read = 0;
  size = sizeof read;
  ASSERT_TRUE(kcap_get_register(cap, 2, "TestRegister", &read, &size));
  EXPECT_EQ(read, word);
  // The register lives at 0x200 of the camera's port.
  read = 0;
  size = sizeof read;
  ASSERT_TRUE(kcap_read_port(cap, 2, 0x200, &read, &size));
  EXPECT_EQ(read, word);
  uint32_t value = 0xCAFE;
  // The size is the width of the access: 4 bytes here, after the 8-byte register above.
  size = sizeof value;
  EXPECT_TRUE(kcap_write_port(cap, 1, 0x40, &value, &size));
  uint32_t back = 0;
  size = sizeof back;
  EXPECT_TRUE(kcap_read_port(cap, 1, 0x40, &back, &size));
  EXPECT_EQ(back, 0xCAFEu);
  // Outside the port memory: the producer's error, reported.
  size = sizeof back;
  CaptureStdout();
  EXPECT_FALSE(kcap_read_port(cap, 1, 0x100000, &back, &size));
  // -1015 is the GenTL code for an invalid address.
  EXPECT_TRUE(contains(GetCapturedStdout(), "error(-1015)"));
}

TEST_F(capture, XmlAndNodeInformation) {
  char xml[512] = {};
  size_t size = sizeof xml;
  // The card level offers no XML, so this fails even with ample room.
  EXPECT_FALSE(kcap_get_xml(cap, 0, xml, &size));
  ASSERT_TRUE(kcap_get_xml(cap, 2, xml, &size));
  // The text is built from the returned size, without relying on a terminating zero.
  EXPECT_TRUE(contains(std::string(xml, size), "ModelName=\"Camera\""));
  size = 8;
  EXPECT_FALSE(kcap_get_xml(cap, 1, xml, &size));
  // With exceptions on, the same too-small buffer throws instead of returning false, and the error
  // carries the GenTL code.
  kcap_enable_seh_exception(true);
  try {
    size = 8;
    kcap_get_xml(cap, 1, xml, &size);
    ADD_FAILURE() << "no exception";
  } catch (const kcap_gentl_error& e) {
    EXPECT_EQ(e.code(), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(contains(e.what(), "[KCAP]kcap_get_xml error"));
  }
  // The switch takes no handle and holds for the whole library. Left on, it would make the failing
  // calls below, and those of later tests, throw where they expect false.
  kcap_enable_seh_exception(false);
  kcap_node_info info{};
  ASSERT_TRUE(kcap_get_node_info(cap, 2, "Width", &info));
  EXPECT_EQ(info.value.i, 64);
  EXPECT_FALSE(kcap_get_node_info(cap, 0, "Width", &info));
  EXPECT_FALSE(kcap_get_node_info(cap, 2, nullptr, &info));
}

// Uses its own set-up instead of the fixture because it needs the fake producer that lacks the XML
// function. The library must still load and open a camera with it; only the XML calls fail.
TEST(features_without_xml, NotImplementedWithoutTheEntryPoint) {
  ASSERT_NE(fake().handle, nullptr);
  fake().reset();
  ASSERT_TRUE(CGentlCap::init_sdk(KCAP_FAKE_NO_XML_CTI));
  ASSERT_TRUE(kcap_init());
  void* cap = kcap_create_by_card(0);
  ASSERT_NE(cap, nullptr);
  char xml[512] = {};
  size_t size = sizeof xml;
  EXPECT_FALSE(kcap_get_xml(cap, 2, xml, &size));
  // The same XML asked for through the device information call meets the same missing function and
  // fails too.
  EXPECT_FALSE(static_cast<CGentlCap*>(cap)->get_device_info(0, CAP_INFO_REMOTE_XML, xml, &size));
  kcap_enable_seh_exception(true);
  try {
    kcap_get_xml(cap, 2, xml, &size);
    ADD_FAILURE() << "no exception";
  } catch (const kcap_gentl_error& e) {
    EXPECT_EQ(e.code(), GC_ERR_NOT_IMPLEMENTED);
    // Only the text up to the wanted release is compared; what follows it is left open.
    EXPECT_TRUE(contains(e.what(), "[KCAP]zt_get_xml not implement, need upgrade to ")) << e.what();
  }
  kcap_enable_seh_exception(false);
  kcap_close_by_card(cap);
  kcap_done();
}

TEST_F(capture, FeatureFileIsAppliedByTheProducer) {
  temp_folder dir;
  auto file = dir.path() / "camera.json";
  // Width 40 differs from the fake camera's initial 64, so reading 40 back proves the file was
  // applied.
  std::ofstream(file) << R"({"Width": 40, "PixelFormat": "RGB8"})";
  EXPECT_TRUE(kcap_set_param_by_file(cap, 2, file.c_str()));
  int64_t width = 0;
  EXPECT_TRUE(kcap_get_integer(cap, 2, "Width", &width));
  EXPECT_EQ(width, 40);
  EXPECT_FALSE(kcap_set_param_by_file(cap, 2, (dir.path() / "missing.json").c_str()));
  EXPECT_FALSE(kcap_set_param_by_file(cap, 2, nullptr));
  // The method takes the module's handle where the C call takes a level; m_h_remote is the handle
  // behind level 2.
  EXPECT_TRUE(object().set_features_by_file(object().m_h_remote, file.c_str(), true));
}

// Pins the mapping from number to handle that the level arguments rely on. The fixture's object
// sits on card 0, hence the first entry of the interface array.
TEST_F(capture, PortHandlesByWhich) {
  void* handle = nullptr;
  ASSERT_TRUE(kcap_get_port(cap, 0, &handle));
  EXPECT_EQ(handle, CGentlCap::m_h_if_array[0]);
  ASSERT_TRUE(kcap_get_port(cap, 1, &handle));
  EXPECT_EQ(handle, object().m_h_device);
  ASSERT_TRUE(kcap_get_port(cap, 2, &handle));
  EXPECT_EQ(handle, object().m_h_remote);
  ASSERT_TRUE(kcap_get_port(cap, 3, &handle));
  EXPECT_EQ(handle, object().m_h_stream);
  EXPECT_FALSE(kcap_get_port(cap, 4, &handle));
  EXPECT_FALSE(kcap_get_port(cap, 1, nullptr));
}

TEST_F(capture, CameraSummaryFillsEveryField) {
  _cxp_std_features_ f{};
  ASSERT_TRUE(kcap_get_camera_info(cap, &f));
  EXPECT_STREQ(f.vendor, "Test Camera Maker");
  EXPECT_STREQ(f.model, "TC-64");
  EXPECT_STREQ(f.serial, "SN1000");
  EXPECT_EQ(f.width, 64);
  EXPECT_EQ(f.height, 48);
  // This is the standard code of Mono8, with 0x08 as its bits per pixel; the number and the name
  // below must agree.
  EXPECT_EQ(f.pixel_format, 0x01080001);
  EXPECT_STREQ(f.pixel_format_name, "Mono8");
  EXPECT_FALSE(kcap_get_camera_info(cap, nullptr));
  // A card handle has no camera to summarise, so it is refused like a null record.
  EXPECT_FALSE(kcap_get_camera_info(CGentlCap::m_h_if_array[0], &f));
}

// A camera lacking a feature: the rest is filled, the missing field is zero, and
// the answer says whether the identity (vendor and model) was read.
TEST_F(capture, CameraSummaryWithoutAFeature) {
  // One row per run: the feature the camera lacks and the answer expected from the summary call.
  struct row {
    const char* absent;
    bool answer;
  };
  const row rows[] = {{"OffsetX", true},     {"OffsetY", true},           {"DeviceSerialNumber", true},
                      {"PixelFormat", true}, {"DeviceVendorName", false}, {"DeviceModelName", false}};
  // The offsets are made nonzero first, so that a 0 in the record can only mean the feature was
  // missing and not that the camera held 0.
  ASSERT_TRUE(kcap_set_integer(cap, 2, "OffsetX", 8));
  ASSERT_TRUE(kcap_set_integer(cap, 2, "OffsetY", 4));
  for (const row& r : rows) {
    SCOPED_TRACE(r.absent);
    // A key such as "absent.OffsetX" makes the fake act as if the camera had no such feature.
    std::string key = std::string("absent.") + r.absent;
    fake().text(key.c_str(), "", 0);
    _cxp_std_features_ f;
    std::memset(&f, 0x5a, sizeof f);  // left-overs of the caller's record must not show through
    EXPECT_EQ(kcap_get_camera_info(cap, &f), r.answer);
    // The key is removed again before the checks, so that the next row lacks only its own feature.
    fake().text(key.c_str(), nullptr, 0);
    const std::string absent = r.absent;
    EXPECT_STREQ(f.vendor, absent == "DeviceVendorName" ? "" : "Test Camera Maker");
    EXPECT_STREQ(f.model, absent == "DeviceModelName" ? "" : "TC-64");
    EXPECT_STREQ(f.serial, absent == "DeviceSerialNumber" ? "" : "SN1000");
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 48);
    EXPECT_EQ(f.offset_x, absent == "OffsetX" ? 0 : 8);
    EXPECT_EQ(f.offset_y, absent == "OffsetY" ? 0 : 4);
    // Without the pixel format both its code and its name are blank; the name must not survive
    // alone.
    EXPECT_EQ(f.pixel_format, absent == "PixelFormat" ? 0 : 0x01080001);
    EXPECT_STREQ(f.pixel_format_name, absent == "PixelFormat" ? "" : "Mono8");
  }
}

TEST_F(capture, ConvenienceMethods) {
  // The four bytes are reversed: 0x00000001 becomes 0x01000000, which is 16777216.
  EXPECT_EQ(CGentlCap::bl_endian_uint32(1), 16777216u);
  // A refused call must not write part of its settings, so the producer's count of string writes
  // has to stay the same.
  int64_t before = fake().get("set_string");
  EXPECT_FALSE(object().set_camera_params(1));
  EXPECT_EQ(fake().get("set_string"), before);
  EXPECT_TRUE(object().set_camera_params(0));
  char text[32] = {};
  size_t size = sizeof text;
  ASSERT_TRUE(kcap_get_string(cap, 2, "TriggerMode", text, &size));
  EXPECT_STREQ(text, "On");

  CaptureStdout();
  object().print_device_trigger();
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "card0: send=3, ack=3")) << out;
  EXPECT_TRUE(contains(out, "card0: total:0, in_queue:0, out_queue:0")) << out;

  CaptureStdout();
  // Replaces the fake camera's 64 x 48 with 1920 x 1080, as the read below shows.
  EXPECT_TRUE(object().set_features_by_command(&object()));
  out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "DeviceTriggerMode: Hardware")) << out;
  _cxp_std_features_ f{};
  ASSERT_TRUE(object().read_remote_features(&f));
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_STREQ(f.pixel_format_name, "Mono8");

  _device_io_control io{};
  io.exposure_time = 100;
  std::strcpy(io.output_mask, "3");
  EXPECT_TRUE(object().call_trigger(&io));
  // Checked before the next call_trigger, so the count belongs to the call with the record alone.
  EXPECT_EQ(fake().get("cmd_DeviceTriggerStart"), 1);
  // With a record the call answers true, but without one it returns a GenTL code whose success
  // value is 0. The two results cannot be tested the same way.
  EXPECT_EQ(object().call_trigger(), GC_ERR_SUCCESS);
  EXPECT_TRUE(object().set_camera_white_balance(5));
  uint64_t format = 0;
  std::string name;
  EXPECT_TRUE(object().get_pixformat_by_cmd(&format, name));
  EXPECT_EQ(name, "Mono8");
}
