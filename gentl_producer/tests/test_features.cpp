/*
 * Checks the feature calls, the port wrapper, the XML URL parser and the module loader against a
 * feature description read from a fixture file. In the Features tests a GenApi node map built from
 * that text works on a plain byte array through memory_port, so a test can seed a register by
 * address, make a call by feature name and then look at the bytes. The ModuleNodeMap tests serve
 * the same text through callbacks, from which the loader gets first the URL and then the document.
 * Names, limits and register addresses expected here must change together with the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <genapi/genapi.h>

#include "genapi_features_ctl.h"
#include "gentl_state.h"
#include "genapi_iport.h"
#include "module_node_map.h"

using namespace zt_genapi;

namespace {

// Reads the whole file in one go. A file that cannot be opened gives an empty string, not an
// exception, so the trouble first shows where the text is loaded.
std::string fixture_text() {
  std::ifstream in(ZT_FEATURE_FIXTURE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Register memory behind the fixture's port; can be told to refuse reads.
class memory_port : public genapi::IPort {
 public:
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  // The address is an index into memory, so the fixture's registers must lie within its 0x100
  // bytes. The refusal is thrown before the buffer is touched.
  void Read(void* buffer, int64_t address, int64_t length) override {
    if (refuse_reads) throw std::invalid_argument("Read size error");
    std::memcpy(buffer, memory + address, static_cast<size_t>(length));
  }
  // refuse_reads has no effect here: writes go through even while reads are refused.
  void Write(const void* buffer, int64_t address, int64_t length) override {
    std::memcpy(memory + address, buffer, static_cast<size_t>(length));
  }
  // Looks at a register without going through the node map, so a test sees the bytes that were
  // really stored. The copy by memcpy allows an address that is not aligned for T; the value is in
  // the host's byte order.
  template <typename T>
  T at(size_t address) const {
    T v;
    std::memcpy(&v, memory + address, sizeof v);
    return v;
  }
  template <typename T>
  void put(size_t address, T v) {
    std::memcpy(memory + address, &v, sizeof v);
  }
  unsigned char memory[0x100] = {};
  bool refuse_reads = false;
};

class Features : public ::testing::Test {
 protected:
  void SetUp() override {
    ref._LoadXMLFromString(fixture_text());
    // A failed assertion in SetUp makes gtest skip the test body, so no test runs on an
    // unconnected map.
    ASSERT_TRUE(ref._Connect(&port, "Device"));
    // Start values the tests rely on: Width 640 at 0x00, Gain 2.5 at 0x08, ReverseX 1 at 0x10 and
    // PixelFormat Mono12Packed at 0x14.
    port.put<uint32_t>(0x00, 640);
    port.put<double>(0x08, 2.5);
    port.put<uint32_t>(0x10, 1);
    port.put<uint32_t>(0x14, 0x010C0047);
    port.put<uint32_t>(0x5C, 77);
  }
  // Declared before ref, and so destroyed after it: the map holds a pointer to this port.
  memory_port port;
  genapi::CNodeMapRef ref{"Device"};
};

TEST_F(Features, IntegerReadWithLimits) {
  int64_t v = 0, mn = 0, mx = 0, inc = 0;
  ASSERT_EQ(get_integer(&ref, "Width", &v, &mn, &mx, &inc), 0);
  EXPECT_EQ(v, 640);
  EXPECT_EQ(mn, 16);
  EXPECT_EQ(mx, 4096);
  EXPECT_EQ(inc, 4);
}

TEST_F(Features, IntegerReadOfEnumerationAndBoolean) {
  // The limits start at -1, a value none of the answers has, so an output that was left unwritten
  // would show.
  int64_t v = 0, mn = -1, mx = -1, inc = -1;
  ASSERT_EQ(get_integer(&ref, "PixelFormat", &v, &mn, &mx, &inc), 0);
  EXPECT_EQ(v, 0x010C0047);
  // An enumeration has no range: its current value comes back as both limits, with increment 0.
  EXPECT_EQ(mn, v);
  EXPECT_EQ(mx, v);
  EXPECT_EQ(inc, 0);

  // Set back to -1, or the increment of 0 from the enumeration would pass for the boolean's
  // answer.
  mn = mx = inc = -1;
  ASSERT_EQ(get_integer(&ref, "ReverseX", &v, &mn, &mx, &inc), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(mn, 0);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(inc, 0);
}

TEST_F(Features, ReadRefusals) {
  int64_t v = 0;
  double d = 0;
  bool b = false;
  EXPECT_EQ(get_integer(&ref, "NoSuchFeature", &v), ZT_ERR_NOT_FOUND);
  EXPECT_EQ(get_integer(&ref, "WriteOnlyValue", &v), ZT_ERR_NOT_READABLE);
  // The kinds are not converted into each other on reading: a float is no integer, and an integer
  // is neither a float nor a boolean.
  EXPECT_EQ(get_integer(&ref, "Gain", &v), ZT_ERR_NOT_INTEGER);
  EXPECT_EQ(get_float(&ref, "Width", &d), ZT_ERR_NOT_FLOAT);
  EXPECT_EQ(get_boolean(&ref, "Width", &b), ZT_ERR_NOT_BOOLEAN);
  // With no description loaded the answer is the exception code, not "not found".
  genapi::CNodeMapRef empty;
  EXPECT_EQ(get_integer(&empty, "Width", &v), ZT_ERR_EXCEPTION);
}

TEST_F(Features, FloatWithoutIncrementAnswersHundredth) {
  double v = 0, mn = -1, mx = -1, inc = -1;
  ASSERT_EQ(get_float(&ref, "Gain", &v, &mn, &mx, &inc), 0);
  EXPECT_DOUBLE_EQ(v, 2.5);
  EXPECT_DOUBLE_EQ(mn, 0.0);
  EXPECT_DOUBLE_EQ(mx, 48.0);
  // 0.01 is what the call answers for a float without an increment; it replaces the -1 put in
  // above.
  EXPECT_DOUBLE_EQ(inc, 0.01);
}

TEST(FeatureRounding, StaysInsideTheRange) {
  // Steps are counted from min, not from zero. For 1001 in [16, 4096] by 4 the offset is 985, one
  // past a step, so the result goes up by 3 to 1004.
  struct c {
    int64_t value, min, max, inc, expected;
  };
  // The last two rows guard the arithmetic at the ends of int64_t. From INT64_MAX - 1 the step
  // above would overflow, so the step below is taken, INT64_MAX - 3. In the last row max - min
  // itself does not fit in int64_t.
  const c cases[] = {
      {1001, 16, 4096, 4, 1004},  // up to the next step from Min
      {1000, 16, 4096, 4, 1000},  // on a step
      {17, 16, 4096, 4, 20},      // just above Min
      {4095, 16, 4094, 4, 4095},  // outside: unchanged, the caller refuses it
      {4093, 16, 4094, 4, 4092},  // the step above passes Max: the step below
      {4094, 16, 4094, 1, 4094},  // increment 1
      {10, 1, 100, 3, 10},        // steps from an odd Min: 1, 4, 7, 10
      {11, 1, 100, 3, 13},
      {99, 1, 100, 3, 100},
      {-5, -8, 8, 4, -4},
      {INT64_MAX - 1, 0, INT64_MAX, 4, INT64_MAX - 3},
      {INT64_MIN + 1, INT64_MIN, INT64_MAX, 2, INT64_MIN + 2},
  };
  for (const auto& k : cases)
    EXPECT_EQ(round_into_range(k.value, k.min, k.max, k.inc), k.expected)
        << k.value << " in [" << k.min << ", " << k.max << "] / " << k.inc;
}

TEST_F(Features, SetIntegerRoundsToIncrement) {
  ASSERT_EQ(set_integer(&ref, "Width", 1001), 0);
  EXPECT_EQ(port.at<uint32_t>(0x00), 1004u);
  ASSERT_EQ(set_integer(&ref, "Width", 1000), 0);
  EXPECT_EQ(port.at<uint32_t>(0x00), 1000u);
  // A value outside the limits is refused, not moved to the nearest limit, and the register keeps
  // its 1000.
  EXPECT_EQ(set_integer(&ref, "Width", 8), ZT_ERR_EXCEPTION);  // below the minimum
  EXPECT_EQ(port.at<uint32_t>(0x00), 1000u);
  // A refused value is named in the last error's words, as it was given.
  for (int64_t refused : {int64_t{99999}, int64_t{-1}, int64_t{4097}}) {
    EXPECT_EQ(set_integer(&ref, "Width", refused), ZT_ERR_EXCEPTION);
    // Read right after the refused call, before another call can replace the text.
    const std::string words = gentl::last_error_text();
    EXPECT_NE(words.find("value " + std::to_string(refused) + " is outside [16, 4096]"), std::string::npos) << words;
  }
  EXPECT_EQ(port.at<uint32_t>(0x00), 1000u);
  ASSERT_EQ(set_integer(&ref, "Width", 4095), 0);  // the step above is Max itself
  EXPECT_EQ(port.at<uint32_t>(0x00), 4096u);
  EXPECT_EQ(set_integer(&ref, "ReadOnlyValue", 1), ZT_ERR_NOT_WRITABLE);
  // A boolean takes an integer as zero or non-zero, so 5 is stored as 1.
  ASSERT_EQ(set_integer(&ref, "ReverseX", 5), 0);
  EXPECT_EQ(port.at<uint32_t>(0x10), 1u);
  // An enumeration is set by the value of its entry; 0x01080001 is Mono8.
  ASSERT_EQ(set_integer(&ref, "PixelFormat", 0x01080001), 0);
  EXPECT_EQ(port.at<uint32_t>(0x14), 0x01080001u);
}

// One row of the table below: text written to a feature, the code expected back, and the register
// to look at afterwards.
struct text_write {
  const char* feature;
  const char* text;
  GC_ERROR answer;
  size_t address;
  uint64_t expected;  // register content after the call
  // Number of bytes to compare, 4 or 8, from address on.
  size_t width;
};

TEST_F(Features, SetStringConversions) {
  const text_write cases[] = {
      {"Width", "1001", 0, 0x00, 1004, 4},
      {"Width", "  64", 0, 0x00, 64, 4},
      {"Width", "abc", ZT_ERR_EXCEPTION, 0x00, 64, 4},
      {"Width", "99999999999999999999", ZT_ERR_EXCEPTION, 0x00, 64, 4},
      {"HexValue", "0x3E8", 0, 0x28, 1000, 8},
      // The whole text is the number: never cut at its first stranger.
      {"HexValue", "ff zz", ZT_ERR_EXCEPTION, 0x28, 1000, 8},
      {"HexValue", " ff ", 0, 0x28, 0xFF, 8},
      // Shown in hexadecimal, but a decimal number is its decimal value.
      {"HexValue", "17301505", 0, 0x28, 17301505, 8},
      {"HexValue", "10", 0, 0x28, 10, 8},
      {"HexValue", "0X10", 0, 0x28, 0x10, 8},
      {"Width", "1024.5", ZT_ERR_EXCEPTION, 0x00, 64, 4},
      {"Width", "1,024", ZT_ERR_EXCEPTION, 0x00, 64, 4},
      {"IpAddress", "192.168.1.10", 0, 0x18, 0xC0A8010A, 4},
      {"IpAddress", "300.1.1.1", ZT_ERR_EXCEPTION, 0x18, 0xC0A8010A, 4},
      {"IpAddress", "10.0.0", ZT_ERR_EXCEPTION, 0x18, 0xC0A8010A, 4},
      {"MacAddress", "00:1B:21:3A:4F:5E", 0, 0x20, 0x001B213A4F5Eull, 8},
      {"MacAddress", "00-1b-21-3a-4f-5f", 0, 0x20, 0x001B213A4F5Full, 8},
      {"MacAddress", "00:1B:21:3A:4F", ZT_ERR_EXCEPTION, 0x20, 0x001B213A4F5Full, 8},
      {"ReverseX", "false", 0, 0x10, 0, 4},
      {"ReverseX", "TRUE", 0, 0x10, 1, 4},
      {"ReverseX", "0", 0, 0x10, 0, 4},
      {"ReverseX", "2", 0, 0x10, 1, 4},
      {"ReverseX", "on", ZT_ERR_EXCEPTION, 0x10, 1, 4},
      {"ReverseX", "0x", ZT_ERR_EXCEPTION, 0x10, 1, 4},
      {"PixelFormat", "Mono8", 0, 0x14, 0x01080001, 4},
      {"PixelFormat", "Mono16", ZT_ERR_NOT_FOUND_BY_GENAPI, 0x14, 0x01080001, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_string(&ref, c.feature, c.text), c.answer) << c.feature << " " << c.text;
    // Cleared first, because a 4-byte register fills only half of v. The comparison takes these to
    // be the low bytes, as on a little-endian host.
    uint64_t v = 0;
    std::memcpy(&v, port.memory + c.address, c.width);
    EXPECT_EQ(v, c.expected) << c.feature << " " << c.text;
  }
}

TEST_F(Features, SetStringFloatStringAndRefusals) {
  ASSERT_EQ(set_string(&ref, "Gain", "0.1"), 0);
  // Compared exactly, not within a tolerance: the text must become the same double as the literal
  // 0.1.
  EXPECT_EQ(port.at<double>(0x08), 0.1);
  EXPECT_EQ(set_string(&ref, "Gain", "x"), ZT_ERR_EXCEPTION);
  EXPECT_EQ(set_string(&ref, "Gain", "0,2"), ZT_ERR_EXCEPTION);
  EXPECT_EQ(set_string(&ref, "Gain", "0.2abc"), ZT_ERR_EXCEPTION);
  EXPECT_EQ(port.at<double>(0x08), 0.1);
  ASSERT_EQ(set_string(&ref, "DeviceName", "cam-1"), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(port.memory + 0x40), "cam-1");
  // Three different refusals: a command exists but takes no text, a read-only feature exists but
  // cannot be written, and an unknown name is not found.
  EXPECT_EQ(set_string(&ref, "AcquisitionStart", "1"), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(set_string(&ref, "ReadOnlyValue", "1"), ZT_ERR_NOT_WRITABLE);
  EXPECT_EQ(set_string(&ref, "Missing", "1"), ZT_ERR_NOT_FOUND);
}

TEST_F(Features, GetStringByKind) {
  std::string text;
  ASSERT_EQ(get_string(&ref, "Width", text), 0);
  EXPECT_EQ(text, "640");
  ASSERT_EQ(get_string(&ref, "PixelFormat", text), 0);
  // An enumeration is read as the name of its entry, not as its number 0x010C0047.
  EXPECT_EQ(text, "Mono12Packed");
  EXPECT_EQ(get_string(&ref, "AcquisitionStart", text), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(get_string(&ref, "Image", text), ZT_ERR_NOT_FOUND_BY_GENAPI);
  // Said in the log: the consumer's standard output stays its own.
  testing::internal::CaptureStdout();
  EXPECT_EQ(get_string(&ref, "WriteOnlyValue", text), ZT_ERR_NOT_READABLE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Features, CommandAndRefusedPortRead) {
  ASSERT_EQ(call_command(&ref, "AcquisitionStart"), 0);
  EXPECT_EQ(port.at<uint32_t>(0x30), 1u);
  EXPECT_EQ(call_command(&ref, "Width"), ZT_ERR_NOT_COMMAND);
  // From here the port throws std::invalid_argument. The call must turn that into an error code
  // instead of letting it reach the caller.
  port.refuse_reads = true;
  int64_t v = 0;
  EXPECT_EQ(get_integer(&ref, "Width", &v), ZT_ERR_EXCEPTION);
}

TEST_F(Features, FeatureListsWalkCategories) {
  std::vector<feature_entry> list;
  // Gives only the two top categories, without the features inside them.
  ASSERT_EQ(get_all_features(&ref, list), 0);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Image", "Control"}));
  EXPECT_EQ(list[0].interface_type, genapi::intfICategory);

  // The list still holds the two categories from above. The exact comparison below therefore also
  // shows that the call replaces the content and does not append to it.
  ASSERT_EQ(get_features(&ref, "Image", list, true), 0);
  names.clear();
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Width", "Gain", "ReverseX", "PixelFormat", "Network", "IpAddress",
                                             "MacAddress", "HexValue"}));

  ASSERT_EQ(get_features(&ref, "Control", list, true), 0);
  names.clear();
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"AcquisitionStart", "DeviceName", "RawBlock", "WriteOnlyValue",
                                             "ReadOnlyValue", "SecretValue"}));

  EXPECT_EQ(get_features(&ref, "NoCategory", list, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  // An existing feature that is no category gets the same answer as an unknown name.
  EXPECT_EQ(get_features(&ref, "Width", list, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(get_features(nullptr, "Root", list, true), GC_ERR_INVALID_PARAMETER);
}

TEST_F(Features, NodeInformation) {
  _zt_node_info_ info;
  // Fills the record with a known pattern and keeps a copy, so that fields the call leaves alone
  // can be told from fields it wrote.
  std::memset(&info, 0x5A, sizeof info);
  const _zt_node_info_ untouched = info;
  ASSERT_EQ(get_node_info(&ref, "ReverseX", &info), 0);
  EXPECT_EQ(info.interface_type, genapi::intfIBoolean);
  EXPECT_EQ(info.access_mode, genapi::RW);
  EXPECT_EQ(info.visibility, genapi::Expert);
  // A boolean gets its type, access mode and visibility, but its minimum and value fields stay as
  // the caller had them.
  EXPECT_EQ(info.minimum.i, untouched.minimum.i);
  EXPECT_EQ(info.value.i, untouched.value.i);

  ASSERT_EQ(get_node_info(&ref, "PixelFormat", &info), 0);
  EXPECT_EQ(info.interface_type, genapi::intfIEnumeration);
  EXPECT_EQ(info.minimum.e.symbolic_size, 13);  // "Mono12Packed" + NUL
  EXPECT_EQ(info.minimum.e.entry_count, 2);     // the unavailable entry is left out

  ASSERT_EQ(get_node_info(&ref, "Width", &info), 0);
  EXPECT_EQ(info.value.i, 640);
  EXPECT_EQ(info.increment.i, 4);

  // The pattern is laid again because the calls above have written limits and values into the
  // record.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(get_node_info(&ref, "WriteOnlyValue", &info), 0);
  EXPECT_EQ(info.access_mode, genapi::WO);
  EXPECT_EQ(info.interface_type, genapi::intfIInteger);
  // A write-only node still answers with success and its type, but the maximum is not filled in.
  EXPECT_EQ(info.maximum.i, untouched.maximum.i);

  // An unknown name gives the general error here, not ZT_ERR_NOT_FOUND as in get_integer.
  EXPECT_EQ(get_node_info(&ref, "Missing", &info), GC_ERR_ERROR);
  EXPECT_EQ(get_node_info(&ref, nullptr, &info), GC_ERR_INVALID_PARAMETER);
}

TEST_F(Features, EnumerationArrayAndInfo) {
  char current_name[32] = {}, n0[32] = {}, n1[32] = {};
  // The caller owns the name buffers. The size goes in as 0 and comes back as the length with the
  // closing NUL, 6 for "Mono8", so it does not tell the call how much room there is.
  enum_item_t current{current_name, 0, 0};
  enum_item_t items[2] = {{n0, 0, 0}, {n1, 0, 0}};
  // Room for one entry where two are needed: the call is refused, sets count to 2 and writes no
  // current name. The second call passes that corrected count back in.
  uint32_t count = 1;
  EXPECT_EQ(get_enum_array(&ref, "PixelFormat", &current, items, &count), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(current_name[0], '\0');
  ASSERT_EQ(get_enum_array(&ref, "PixelFormat", &current, items, &count), 0);
  EXPECT_STREQ(current_name, "Mono12Packed");
  EXPECT_STREQ(n0, "Mono8");
  // Packed record: copy the fields out before comparing.
  const int64_t value0 = items[0].value;
  const uint32_t size0 = items[0].size;
  const uint32_t current_size = current.size;
  EXPECT_EQ(value0, 0x01080001);
  EXPECT_EQ(size0, 6u);
  EXPECT_EQ(current_size, 13u);
  EXPECT_STREQ(n1, "Mono12Packed");

  std::string cur;
  int64_t value = 0;
  std::vector<std::string> names;
  ASSERT_EQ(get_enum_info(&ref, "PixelFormat", cur, &value, names), 0);
  EXPECT_EQ(cur, "Mono12Packed");
  EXPECT_EQ(value, 0x010C0047);
  EXPECT_EQ(get_enum_info(&ref, "Width", cur, &value, names), ZT_ERR_NOT_ENUM);
}

TEST_F(Features, NodeState) {
  // Starts at 9 so the zeros below prove that a failed lookup still clears both fields.
  node_state s{9, 9};
  EXPECT_EQ(get_node_state(&ref, "Missing", &s), GC_ERR_ERROR);
  EXPECT_EQ(s.valid, 0);
  EXPECT_EQ(s.streamable, 0);
  ASSERT_EQ(get_node_state(&ref, "Width", &s), 0);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(get_node_state(nullptr, "Width", &s), GC_ERR_ERROR);
}

TEST(Port, NullHandlePortIsClosed) {
  CZtIport port(nullptr, 0);
  EXPECT_EQ(port.GetAccessMode(), genapi::NA);
  char buf[4];
  // Written as try and catch because the message is checked too, which EXPECT_THROW does not do.
  // FAIL ends the test if nothing was thrown.
  try {
    port.Read(buf, 0, 4);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Read port is closed");
  }
  try {
    port.Write(buf, 0, 4);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Write port is closed");
  }
  // The address of the first port serves merely as a non-null handle. Just the access mode is
  // asked for, so nothing is read or written through it.
  CZtIport open_port(&port, 2);
  EXPECT_EQ(open_port.GetAccessMode(), genapi::RW);
}

TEST(Port, ParseXmlUrl) {
  struct c {
    const char* url;
    GC_ERROR answer;
    uint64_t address, length;
  };
  // Address and length are hexadecimal with or without 0x, and a number ends at its first other
  // character, so "1A2B?SchemaVersion" gives 0x1A2B and "zz" gives 0. An address too large for
  // int64_t is held at 0x7FFFFFFFFFFFFFFF. Without both numbers the URL is refused.
  const c cases[] = {
      {"local:CXP_PRODUCERlink_TLSystem_1_0_1.xml;1e0000ffff0001;2A7F", 0, 0x1e0000ffff0001ull, 0x2A7F},
      {"local:x.xml;10;1A2B?SchemaVersion=1.0", 0, 0x10, 0x1A2B},
      {"local:x.xml; 0x20;zz", 0, 0x20, 0},
      {"local:x.xml;FFFFFFFFFFFFFFFFFF;1", 0, 0x7FFFFFFFFFFFFFFFull, 1},
      {"local:x.xml;10", GC_ERR_ERROR, 7, 7},
      {"local:x.xml;", GC_ERR_ERROR, 7, 7},
      {"no separators", GC_ERR_ERROR, 7, 7},
  };
  for (const auto& k : cases) {
    // A refused URL must leave both outputs as they were, so those rows expect the 7 again.
    uint64_t address = 7, length = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_xml_url(k.url, &address, &length), k.answer) << k.url;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.url;
    EXPECT_EQ(address, k.address) << k.url;
    EXPECT_EQ(length, k.length) << k.url;
  }
  // The refusal is logged; a library prints nothing on standard output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(parse_xml_url(nullptr, nullptr, nullptr), GC_ERR_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The module loader on a module whose port serves the fixture at a local URL.
class ModuleNodeMap : public ::testing::Test {
 protected:
  void SetUp() override {
    xml = fixture_text();
    // The URL's parts are file name, address and length, the last two as bare hexadecimal digits.
    // The length must match the document that ops.read serves.
    url = "local:features.xml;4e0000ffff0001;" + hex(xml.size());
    // The callbacks capture the fixture and look at url and xml when they are called, so a test
    // may change either string after SetUp, before it creates the map. A null buffer asks for the
    // size needed, which counts the closing NUL.
    ops.get_url_info = [this](uint32_t, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
      if (cmd != URL_INFO_URL) return GC_ERR_NOT_IMPLEMENTED;
      if (type) *type = INFO_DATATYPE_STRING;
      if (!buffer) {
        *size = url.size() + 1;
        return GC_ERR_SUCCESS;
      }
      if (*size < url.size() + 1) {
        *size = url.size() + 1;
        return GC_ERR_BUFFER_TOO_SMALL;
      }
      std::memcpy(buffer, url.c_str(), url.size() + 1);
      *size = url.size() + 1;
      return GC_ERR_SUCCESS;
    };
    ops.read = [this](uint64_t address, void* buffer, size_t* size) {
      // Serves one address only, the one written in the URL, so a wrongly parsed address fails
      // here.
      if (address != 0x4e0000ffff0001ull) return GC_ERR_INVALID_ADDRESS;
      // The document is handed over whole or not at all; there are no partial reads.
      if (*size < xml.size()) return GC_ERR_BUFFER_TOO_SMALL;
      std::memcpy(buffer, xml.data(), xml.size());
      *size = xml.size();
      return GC_ERR_SUCCESS;
    };
  }
  static std::string hex(size_t v) {
    char b[32];
    // Capital digits without 0x, so 26 gives "1A". 32 bytes are ample for the 16 digits of a
    // 64-bit size.
    std::snprintf(b, sizeof b, "%zX", v);
    return b;
  }
  std::string xml, url;
  module_port_ops ops;
  // Declared last and so destroyed first, while the callbacks and the strings they read still
  // exist.
  module_node_map module;
};

TEST_F(ModuleNodeMap, LocalUrlBuildsTheMapAndFeatureCalls) {
  ASSERT_EQ(module.create_node_map(nullptr, 4, ops, node_map_options{"Device", false, false}), 0);
  // The name is the part of the URL between the scheme and the first semicolon.
  EXPECT_EQ(module.xml_file, "features.xml");
  ASSERT_TRUE(module.has_node_map());

  uint32_t count = 0;
  // The two-step use: a null array asks for the count, then the same call fills an array of that
  // length. A count that is too short is refused and set to the number needed.
  ASSERT_EQ(module.zt_get_features(nullptr, &count), 0);
  EXPECT_EQ(count, 2u);
  std::vector<feature_record> records(count);
  uint32_t short_count = count - 1;
  EXPECT_EQ(module.zt_get_features(records.data(), &short_count), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_count, count);
  ASSERT_EQ(module.zt_get_features(records.data(), &count), 0);
  EXPECT_STREQ(records[0].name, "Image");
  EXPECT_EQ(records[1].interface_type, genapi::intfICategory);

  uint32_t n = 0;
  // An unknown category is ZT_ERR_NOT_FOUND here, while get_features answers
  // ZT_ERR_NOT_FOUND_BY_GENAPI for one.
  EXPECT_EQ(module.zt_get_nodes("NotAFeature", nullptr, &n), ZT_ERR_NOT_FOUND);
  ASSERT_EQ(module.zt_get_nodes("Image", nullptr, &n), 0);
  EXPECT_EQ(n, 8u);
  std::vector<node_info_t> nodes(n);
  ASSERT_EQ(module.zt_get_nodes("Image", nodes.data(), &n), 0);
  EXPECT_STREQ(nodes[0].name, "Width");
  EXPECT_EQ(nodes[0].flag, 0);

  int64_t v = 0;
  EXPECT_EQ(module.zt_genapi_get_integer(nullptr, &v), GC_ERR_ERROR);
  size_t xml_size = 0;
  ASSERT_EQ(module.zt_get_xml(ops, 0, nullptr, &xml_size), 0);
  // The size is that of the document alone, with no closing NUL counted, unlike the size of the
  // URL.
  EXPECT_EQ(xml_size, xml.size());
  // One byte short, the tightest case that must still be refused.
  std::vector<char> small(xml.size() - 1);
  size_t small_size = small.size();
  EXPECT_EQ(module.zt_get_xml(ops, 0, small.data(), &small_size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small_size, xml.size());
}

TEST_F(ModuleNodeMap, CapitalisedSchemeAccepted) {
  url = "Local:features.xml;4e0000ffff0001;" + hex(xml.size());
  EXPECT_EQ(module.create_node_map(nullptr, 4, ops, node_map_options{"Device", false, false}), 0);
}

TEST_F(ModuleNodeMap, OtherSchemeLeavesNoNodeMap) {
  url = "http://example/features.xml";
  EXPECT_EQ(module.create_node_map(nullptr, 4, ops, node_map_options{"Device", false, false}), GC_ERR_ERROR);
  EXPECT_FALSE(module.has_node_map());
  int64_t v = 0;
  uint32_t count = 0;
  // has_node_map() is already false. Emptying the pointer as well makes the calls below run
  // without a map object, where they must answer with an error code.
  module.node_map.reset();
  EXPECT_EQ(module.zt_genapi_get_integer("Width", &v), GC_ERR_ERROR);
  EXPECT_EQ(module.zt_get_features(nullptr, &count), GC_ERR_NOT_AVAILABLE);
}

TEST_F(ModuleNodeMap, BadDescriptionLeavesNoNodeMap) {
  xml = "<RegisterDescription";
  // The length is built again from the cut-off text, 20 characters or "14", so the document is
  // fetched correctly and the failure comes from parsing it.
  url = "local:features.xml;4e0000ffff0001;" + hex(xml.size());
  EXPECT_EQ(module.create_node_map(nullptr, 4, ops, node_map_options{"Device", false, false}), GC_ERR_ERROR);
}

}  // namespace

namespace {

// A register feature moves exactly its length: a shorter buffer is refused
// with the register's length before any port access.
TEST_F(Features, RegisterAccessKeepsToTheRegisterLength) {
  // Half the length of the 8-byte register RawBlock, so both directions must be refused.
  unsigned char buffer[4] = {};
  size_t size = sizeof buffer;
  EXPECT_EQ(get_register(nullptr, &ref, "RawBlock", buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  // The refused read set size to 8. Left like that, the next call would be told that this 4-byte
  // buffer holds 8 bytes.
  size = sizeof buffer;
  EXPECT_EQ(set_register(nullptr, &ref, "RawBlock", buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  // Nothing was written to the register memory.
  EXPECT_EQ(port.at<uint64_t>(0x50), 0u);
}

}  // namespace
