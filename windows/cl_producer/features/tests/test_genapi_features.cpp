// The feature helpers on a fixture node map over a register file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cl_features/genapi_features.hpp"
#include "register_file.hpp"

using namespace clwin;
using clwin_test::fixture_map;

namespace {

// Calls the feature helpers by node name and compares their return codes and outputs with the
// fixture's registers at fixed offsets. Features gives each test a new node map and installs the
// console capture, which TearDown removes again with the port writer. Tests either write through a
// helper and look at the register, or put a raw value in the register and read it through a
// helper. The URL tests need no map, so they install and remove the capture themselves.
std::vector<std::string> g_console;
void capture_console(const char* text) { g_console.emplace_back(text); }

class Features : public ::testing::Test {
 protected:
  void SetUp() override {
    g_console.clear();
    // The hooks are set by free functions that take no map, so they outlast the fixture object
    // unless TearDown clears them.
    set_feature_output(capture_console, nullptr);
  }
  void TearDown() override {
    set_feature_output(nullptr, nullptr);
    set_port_writer(nullptr);
  }
  genapi::INodeMap* map() { return f.map(); }
  // Failures are reported with EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value. A failed read shows up as -1 unless the helper stored something.
  std::int64_t integer(const char* name) {
    std::int64_t v = -1;
    EXPECT_EQ(genapi_get_integer(map(), name, &v, nullptr, nullptr, nullptr, false, true), 0) << name;
    return v;
  }
  std::string text(const char* name) {
    std::string t;
    EXPECT_EQ(genapi_get_string(map(), name, t, false), 0) << name;
    return t;
  }
  // gtest builds a new fixture object for each test, so the registers start at zero and no write
  // carries over.
  fixture_map f{"features.xml"};
};

// Increment adjustment: values between steps are raised to the next step, the
// remainder truncated towards zero.
TEST_F(Features, IntegerWritesFollowTheIncrement) {
  struct row {
    const char* name;
    std::int64_t in, written;
  };
  // With step 4, 1001 leaves remainder 1, and 1001 - 1 + 4 is 1004. For -1001 the remainder is -1,
  // so -1001 + 1 + 4 gives -996 and not -1000. Multiples of 4 stay as they are, and Plain takes
  // every value given here unchanged.
  const row rows[] = {
      {"Stepped", 1001, 1004}, {"Stepped", 1004, 1004}, {"Stepped", -1001, -996}, {"Stepped", -1004, -1004},
      {"Stepped", 3, 4},       {"Plain", 1001, 1001},   {"Plain", -1001, -1001},
  };
  for (const auto& r : rows) {
    // ASSERT stops at a refused write, as the read below would otherwise compare the previous
    // row's value.
    ASSERT_EQ(genapi_set_integer(map(), r.name, r.in), 0) << r.name << " " << r.in;
    EXPECT_EQ(integer(r.name), r.written) << r.name << " " << r.in;
  }
  // The same rule through the text form.
  ASSERT_EQ(genapi_set_string(map(), "Stepped", "-1001"), 0);
  // Looking at the register itself shows what was stored without relying on a read helper.
  EXPECT_EQ(f.port.get<std::int32_t>(0x0), -996);
}

TEST_F(Features, TextFormsRoundTripByRepresentation) {
  struct row {
    const char* name;
    const char* in;
    const char* out;
    std::uint64_t raw;
    std::size_t at, size;
  };
  const row rows[] = {
      {"Address", "192.168.1.10", "192.168.1.10", 0xC0A8010Au, 0x8, 4},
      {"Mac", "00:1A:2B:3C:4D:5E", "00:1a:2b:3c:4d:5e", 0x001A2B3C4D5Eull, 0x10, 8},
      {"Mask", "DEADbeef", "0xdeadbeef", 0xDEADBEEFu, 0x18, 4},
      {"Plain", "-42", "-42", static_cast<std::uint32_t>(-42), 0x4, 4},
      {"Mode", "Once", "Once", 2, 0x28, 4},
      {"UserName", "camera one", "camera one", 0, 0, 0},
  };
  for (const auto& r : rows) {
    ASSERT_EQ(genapi_set_string(map(), r.name, r.in), 0) << r.name;
    EXPECT_EQ(text(r.name), r.out) << r.name;
    // size picks the width of the register compare. UserName has size 0, so only its text is
    // checked.
    if (r.size == 4) {
      EXPECT_EQ(f.port.get<std::uint32_t>(r.at), r.raw) << r.name;
    } else if (r.size == 8) {
      EXPECT_EQ(f.port.get<std::uint64_t>(r.at), r.raw) << r.name;
    }
  }
}

// An integer shown in hexadecimal reads back as itself ("0x..."), decimal text is its decimal value,
// as on the Linux producer: "17301505" is 0x1080001, never 0x17301505.
TEST_F(Features, HexNumberTextsAreDecimalOrPrefixedHexadecimal) {
  struct row {
    const char* in;
    gc_error rc;
    std::uint32_t raw;  // the register after the write (a refused text leaves 0x5A)
    const char* shown;
  };
  // Digits alone are decimal: 1100003 is shown as 0x10c8e3. Letters without a prefix still make a
  // hexadecimal number, as ffffffff shows. Blanks around the number are accepted, leading zeros
  // are not shown again, and a prefix with no digits is refused.
  const row rows[] = {
      {"0x01080001", 0, 0x1080001u, "0x1080001"},
      {"0X1080001", 0, 0x1080001u, "0x1080001"},
      {"17301505", 0, 0x1080001u, "0x1080001"},
      {"1100003", 0, 1100003u, "0x10c8e3"},
      {" 10 ", 0, 10u, "0xa"},
      {"ffffffff", 0, 0xFFFFFFFFu, "0xffffffff"},
      {"0x0108000G", ZT_ERR_EXCEPTION, 0x5Au, "0x5a"},
      {"0x", ZT_ERR_EXCEPTION, 0x5Au, "0x5a"},
      {"", ZT_ERR_EXCEPTION, 0x5Au, "0x5a"},
  };
  for (const auto& r : rows) {
    // The marker is put back before each row, so a refused text can be told from one that wrote
    // zero.
    f.port.put<std::uint32_t>(0x18, 0x5A);
    // put bypasses the node map, so a value cached from the previous row has to be dropped before
    // Mask is used again.
    f.ref._InvalidateNodes();
    EXPECT_EQ(genapi_set_string(map(), "Mask", r.in), r.rc) << "'" << r.in << "'";
    EXPECT_EQ(f.port.get<std::uint32_t>(0x18), r.raw) << "'" << r.in << "'";
    EXPECT_EQ(text("Mask"), r.shown) << "'" << r.in << "'";
  }
}

TEST_F(Features, TruthWordsAndBadTexts) {
  struct row {
    const char* name;
    const char* in;
    gc_error rc;
    std::int64_t after;
  };
  // The accepted Enabled rows alternate between 1 and 0, starting from a zero register, so a write
  // that did nothing would fail its row. The refused ones follow a 0, so a text wrongly taken as
  // true would show. An unknown entry name for Mode has a different code from a malformed number.
  const row rows[] = {
      {"Enabled", "true", 0, 1},
      {"Enabled", "FALSE", 0, 0},
      {"Enabled", "True", 0, 1},
      {"Enabled", "false", 0, 0},
      {"Enabled", "TRUE", 0, 1},
      {"Enabled", "False", 0, 0},
      {"Enabled", "7", 0, 1},
      {"Enabled", "0", 0, 0},
      {"Enabled", "yes", ZT_ERR_EXCEPTION, 0},
      {"Enabled", "1x", ZT_ERR_EXCEPTION, 0},
      {"Plain", "12x34", ZT_ERR_EXCEPTION, 0},
      {"Plain", "", ZT_ERR_EXCEPTION, 0},
      {"Address", "10.0.1", ZT_ERR_EXCEPTION, 0},
      {"Mac", "00:11:22:33:44:zz", ZT_ERR_EXCEPTION, 0},
      {"Mode", "Sometimes", ZT_ERR_NOT_FOUND_BY_GENAPI, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(genapi_set_string(map(), r.name, r.in), r.rc) << r.name << " '" << r.in << "'";
    // after counts only for Enabled. Plain is checked once after the loop, and the other nodes
    // only by their return code.
    if (std::strcmp(r.name, "Enabled") == 0) {
      EXPECT_EQ(integer("Enabled"), r.after) << r.in;
    }
  }
  EXPECT_EQ(integer("Plain"), 0);  // nothing of a refused text was written
}

// The register values compared here are exact in binary, so they can be tested for equality
// without a tolerance.
TEST_F(Features, FloatTextsKeepDoublePrecision) {
  ASSERT_EQ(genapi_set_string(map(), "Exposure", "123456789.25"), 0);
  EXPECT_EQ(f.port.get<double>(0x20), 123456789.25);  // single precision would give 123456792
  ASSERT_EQ(genapi_set_float(map(), "Exposure", 2.5), 0);
  EXPECT_EQ(text("Exposure"), "2.5");
  double v = 0, lo = 0, hi = 0, inc = 0;
  ASSERT_EQ(genapi_get_float(map(), "Exposure", &v, &lo, &hi, &inc, false, false), 0);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(lo, 0.5);
  EXPECT_EQ(hi, 1000000000);
  EXPECT_EQ(inc, 0.25);
}

TEST_F(Features, ProloguesAndTypeCodes) {
  std::int64_t i = 0;
  double d = 0;
  std::uint8_t b = 0;
  std::string t;
  std::int64_t n = 0;
  // Each call breaks one condition, so the code tells which check refused it: the name, the access
  // or the type.
  EXPECT_EQ(genapi_set_integer(map(), "Nope", 1), ZT_ERR_NOT_FOUND);
  EXPECT_EQ(genapi_set_integer(map(), "Counter", 1), ZT_ERR_NOT_WRITABLE);
  EXPECT_EQ(genapi_set_integer(map(), "Exposure", 1), ZT_ERR_NOT_INTEGER);
  EXPECT_EQ(genapi_set_float(map(), "Plain", 1.0), ZT_ERR_NOT_FLOAT);
  EXPECT_EQ(genapi_call_command(map(), "Plain"), ZT_ERR_NOT_COMMAND);
  EXPECT_EQ(genapi_get_bool(map(), "Plain", &b, false, false), ZT_ERR_NOT_BOOLEAN);
  EXPECT_EQ(genapi_get_integer(map(), "Exposure", &i, nullptr, nullptr, nullptr, false, false), ZT_ERR_NOT_INTEGER);
  // Secret is a write-only string, so it fails on both access and type. Getting
  // ZT_ERR_NOT_READABLE shows that access is checked before type.
  EXPECT_EQ(genapi_get_integer(map(), "Secret", &i, nullptr, nullptr, nullptr, false, false), ZT_ERR_NOT_READABLE);
  EXPECT_EQ(genapi_get_float(map(), "Plain", &d, nullptr, nullptr, nullptr, false, false), ZT_ERR_NOT_FLOAT);
  EXPECT_EQ(genapi_get_string_info(map(), "Plain", &n, false), ZT_ERR_NOT_STRING);
  // A command has no text form in either direction, and the code is the same for reading and
  // writing.
  EXPECT_EQ(genapi_get_string(map(), "Reset", t, false), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(genapi_set_string(map(), "Reset", "1"), ZT_ERR_NOT_FOUND_BY_GENAPI);
  // A null map is an exception code here, but the node state and property helpers give
  // GC_ERR_ERROR and the category walks GC_ERR_INVALID_PARAMETER.
  EXPECT_EQ(genapi_set_integer(nullptr, "Plain", 1), ZT_ERR_EXCEPTION);
  // The command writes its value.
  ASSERT_EQ(genapi_call_command(map(), "Reset"), 0);
  EXPECT_EQ(f.port.get<std::uint32_t>(0x88), 1u);
  ASSERT_EQ(genapi_get_string_info(map(), "UserName", &n, false), 0);
  // Nothing was written to UserName, so 32 is the room the node offers and not the length of its
  // current text.
  EXPECT_EQ(n, 32);
}

TEST_F(Features, UnreadableStringGivesEmptyTextAndALine) {
  // The old content shows that a failed read empties the caller's string.
  std::string t = "left over";
  EXPECT_EQ(genapi_get_string(map(), "Secret", t, false), ZT_ERR_NOT_READABLE);
  EXPECT_EQ(t, "");
  ASSERT_EQ(g_console.size(), 1u);
  // The line names the access the node does have. It appears although the last argument is false,
  // so that flag does not govern it.
  EXPECT_EQ(g_console[0], "Secret is writable\n");
  std::int64_t n = 0;
  EXPECT_EQ(genapi_get_string_info(map(), "Counter", &n, false), ZT_ERR_NOT_STRING);  // readable, not a string
}

// A reader asked to print says the exception's description on the console
// hook, the text readers with a line end after it.
TEST_F(Features, PrintingReadersSayTheExceptionOnTheConsole) {
  std::string t;
  // A null map is the simplest way to make a reader fail with an exception.
  EXPECT_EQ(genapi_get_string(nullptr, "Plain", t, true), ZT_ERR_EXCEPTION);
  std::uint8_t b = 0;
  EXPECT_EQ(genapi_get_bool(nullptr, "Enabled", &b, true, false), ZT_ERR_EXCEPTION);
  EXPECT_EQ(genapi_get_bool(nullptr, "Enabled", &b, false, false), ZT_ERR_EXCEPTION);  // not asked: silent
  // Three calls fail but only the two that asked for printing leave a line, so the indexes below
  // belong to the first and second call.
  ASSERT_EQ(g_console.size(), 2u);
  EXPECT_NE(g_console[0].find("node map not loaded"), std::string::npos) << g_console[0];
  EXPECT_EQ(g_console[0].back(), '\n');
  EXPECT_NE(g_console[1].find("node map not loaded"), std::string::npos) << g_console[1];
  EXPECT_NE(g_console[1].back(), '\n');
}

TEST_F(Features, RegisterReadsCheckTheCallersSize) {
  // The zero in fourth place separates the two ways of reading: as a register all 8 bytes come
  // back, as text only "abc".
  const std::uint8_t bytes[8] = {'a', 'b', 'c', 0, 5, 6, 7, 8};
  std::memcpy(f.port.memory.data() + 0x80, bytes, 8);
  std::uint8_t out[8] = {};
  std::size_t size = 4;
  // With room for 4 of 8 bytes the call fails and raises size to the 8 it needs, so a caller can
  // ask again.
  EXPECT_EQ(genapi_get_register(nullptr, map(), "Blob", out, &size, false), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(genapi_get_register(nullptr, map(), "Blob", out, nullptr, false), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_get_register(nullptr, map(), "Blob", nullptr, &size, false), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_get_register(nullptr, map(), "Plain", out, &size, false), ZT_ERR_NOT_FOUND_BY_GENAPI);
  // A larger size is accepted and left at 16, so it does not tell how many bytes were copied. out
  // holds just 8, the length of Blob.
  size = 16;
  ASSERT_EQ(genapi_get_register(nullptr, map(), "Blob", out, &size, false), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(0, std::memcmp(out, bytes, 8));
  EXPECT_EQ(text("Blob"), "abc");                         // text up to its first zero byte
  ASSERT_EQ(genapi_set_string(map(), "Blob", "xyz"), 0);  // written with its terminating zero
  // Three letters and their zero replace four bytes. The fifth is still the 5 from above, so the
  // rest of the register is not cleared.
  EXPECT_EQ(0, std::memcmp(f.port.memory.data() + 0x80, "xyz\0\x05", 5));
}

// The writer hook is a plain function with no context argument, so its result and the arguments it
// saw pass through globals.
gc_error g_write_rc = 0;
std::uint64_t g_write_address = 0;
std::size_t g_write_size = 0;
void* g_write_module = nullptr;
// Notes the call before giving back g_write_rc, so the arguments can be checked even when the
// write is made to fail. The data itself is not kept.
gc_error fake_write(void* module, std::uint64_t address, const void*, std::size_t* size) {
  g_write_module = module;
  g_write_address = address;
  g_write_size = *size;
  return g_write_rc;
}

TEST_F(Features, RegisterWritesGoThroughTheModulesPort) {
  const char data[4] = {1, 2, 3, 4};
  std::size_t size = 4;
  int module = 0;
  // This has to come before set_port_writer: with no writer installed the helper reports
  // GC_ERR_NOT_IMPLEMENTED.
  EXPECT_EQ(genapi_set_register(&module, map(), "Blob", data, &size), GC_ERR_NOT_IMPLEMENTED);
  set_port_writer(fake_write);
  // A code set by the test shows that the writer's result reaches the caller unchanged.
  g_write_rc = -1010;
  EXPECT_EQ(genapi_set_register(&module, map(), "Blob", data, &size), -1010);
  EXPECT_EQ(g_write_address, 0x80u);
  EXPECT_EQ(g_write_size, 4u);
  // The module pointer is passed through as given, so the address of a local int is enough.
  EXPECT_EQ(g_write_module, &module);
  EXPECT_EQ(genapi_set_register(&module, map(), "Plain", data, &size), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(genapi_set_register(&module, map(), "Blob", nullptr, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(f.port.writes, 0);  // the node map never wrote itself
}

TEST_F(Features, IntegerReadsGiveLimitsByType) {
  // The registers are filled before the first read, so no cached value can hide them.
  f.port.put<std::int32_t>(0x0, 400);
  f.port.put<std::uint32_t>(0x28, 1);
  f.port.put<std::uint32_t>(0x1C, 1);
  struct row {
    const char* name;
    std::int64_t v, lo, hi, inc;
  };
  // Only Stepped has a real range. Mode reports its current value 1 as both limits with increment
  // 0, and Enabled gives zeros even though its value is 1.
  const row rows[] = {
      {"Stepped", 400, -100000, 100000, 4},
      {"Mode", 1, 1, 1, 0},
      {"Enabled", 1, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // The -9 presets make an output that was never written visible, even where the expected value
    // is 0.
    std::int64_t v = -9, lo = -9, hi = -9, inc = -9;
    ASSERT_EQ(genapi_get_integer(map(), r.name, &v, &lo, &hi, &inc, false, false), 0) << r.name;
    EXPECT_EQ(v, r.v) << r.name;
    EXPECT_EQ(lo, r.lo) << r.name;
    EXPECT_EQ(hi, r.hi) << r.name;
    EXPECT_EQ(inc, r.inc) << r.name;
  }
  f.port.put<std::uint32_t>(0x28, 9);  // no entry has 9
  f.ref._InvalidateNodes();            // enumerations read through the cache
  // 55 must survive, since a failed read leaves the caller's integer alone.
  std::int64_t v = 55;
  EXPECT_EQ(genapi_get_integer(map(), "Mode", &v, nullptr, nullptr, nullptr, false, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(v, 55);
  std::string t;
  // The same bad register value gives a different code through the text reader than through the
  // integer reader.
  EXPECT_EQ(genapi_get_string(map(), "Mode", t, false), ZT_ERR_NOT_ENUM);
}

// The record as consumers see it, byte by byte.
TEST_F(Features, NodeInformationAtItsOffsets) {
  f.port.put<std::int32_t>(0x0, 8);
  f.port.put<double>(0x20, 3.5);
  f.port.put<std::uint32_t>(0x28, 2);
  // The lambdas read at byte offsets instead of naming members, so a change of layout fails here
  // even if the code still compiles.
  auto i32 = [](const zt_genapi::node_info_t& r, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + at, 4);
    return v;
  };
  auto i64 = [](const zt_genapi::node_info_t& r, std::size_t at) {
    std::int64_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + at, 8);
    return v;
  };
  auto f64 = [](const zt_genapi::node_info_t& r, std::size_t at) {
    double v;
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + at, 8);
    return v;
  };
  zt_genapi::node_info_t r;
  ASSERT_EQ(genapi_get_node_info(map(), "Enabled", &r), 0);
  // Offset 0 holds the interface type, 4 the access mode and 40 the visibility. For numbers, 8,
  // 16, 24 and 32 hold minimum, maximum, increment and value.
  EXPECT_EQ(i32(r, 0), 3);   // boolean
  EXPECT_EQ(i32(r, 4), 4);   // RW
  EXPECT_EQ(i32(r, 40), 1);  // Expert
  EXPECT_EQ(i64(r, 32), 0);

  ASSERT_EQ(genapi_get_node_info(map(), "Stepped", &r), 0);
  // 2 is the integer type. The limits are 64-bit integers here, while Exposure below has doubles
  // at the same offsets.
  EXPECT_EQ(i32(r, 0), 2);
  EXPECT_EQ(i64(r, 8), -100000);
  EXPECT_EQ(i64(r, 16), 100000);
  EXPECT_EQ(i64(r, 24), 4);
  EXPECT_EQ(i64(r, 32), 8);
  EXPECT_EQ(i32(r, 40), 0);

  ASSERT_EQ(genapi_get_node_info(map(), "Exposure", &r), 0);
  EXPECT_EQ(i32(r, 0), 5);
  EXPECT_EQ(f64(r, 8), 0.5);
  EXPECT_EQ(f64(r, 16), 1000000000.0);
  EXPECT_EQ(f64(r, 24), 0.25);
  EXPECT_EQ(f64(r, 32), 3.5);
  EXPECT_EQ(i32(r, 40), 2);

  ASSERT_EQ(genapi_get_node_info(map(), "Mode", &r), 0);
  EXPECT_EQ(i32(r, 0), 9);
  // An enumeration uses the place of the minimum for two 32-bit numbers: the room for its longest
  // name with the ending zero, 10 + 1, and at offset 12 its 3 entries.
  EXPECT_EQ(i32(r, 8), 11);  // "Continuous" + 1
  EXPECT_EQ(i32(r, 12), 3);

  ASSERT_EQ(genapi_get_node_info(map(), "Counter", &r), 0);
  EXPECT_EQ(i32(r, 4), 3);                                  // RO
  EXPECT_EQ(genapi_get_node_info(map(), "Secret", &r), 0);  // a string ends after the common part
  EXPECT_EQ(genapi_get_node_info(map(), "Nope", &r), GC_ERR_ERROR);
  EXPECT_EQ(genapi_get_node_info(map(), nullptr, &r), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_get_node_info(map(), "Mode", nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(Features, EnumerationArrayOfPackedRecords) {
  f.port.put<std::uint32_t>(0x28, 1);
  char names[3][16];
  // The fill character shows whether a name buffer was written. 16 characters are enough for
  // "Continuous" and its zero.
  std::memset(names, '#', sizeof names);
  // Three 20-byte records in one byte run, as a consumer lays them out.
  std::vector<std::uint8_t> run(3 * 20);
  // A record is an 8-byte name pointer, a 4-byte length and an 8-byte value with no padding, 20 in
  // all. The value at offset 12 is therefore unaligned, which is why the test reads the fields
  // with memcpy.
  auto* array = reinterpret_cast<zt_genapi::enum_entry_t*>(run.data());
  for (int i = 0; i < 3; ++i) {
    char* p = names[i];
    // The caller supplies the name buffers: each record must already point to one before the call,
    // as the helper writes the text there.
    std::memcpy(run.data() + 20 * i, &p, sizeof p);
  }
  char current_name[16];
  zt_genapi::enum_entry_t current{current_name, 0, 0};
  // Two records are too few for three entries. The failed call sets count to 3, and the next call
  // succeeds with that same variable.
  std::uint32_t count = 2;
  EXPECT_EQ(genapi_get_enum_array(map(), "Mode", &current, array, &count), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(names[0][0], '#');  // nothing written
  ASSERT_EQ(genapi_get_enum_array(map(), "Mode", &current, array, &count), 0);
  EXPECT_STREQ(current_name, "Continuous");
  // The braces make a copy, because the reference parameter of EXPECT_EQ cannot bind to a packed
  // field. The length includes the ending zero.
  EXPECT_EQ(std::uint32_t{current.name_length}, 11u);
  EXPECT_EQ(std::int64_t{current.value}, 1);
  const char* expect[3] = {"Off", "Continuous", "Once"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(names[i], expect[i]);
    std::uint32_t len;
    std::int64_t value;
    std::memcpy(&len, run.data() + 20 * i + 8, 4);
    std::memcpy(&value, run.data() + 20 * i + 12, 8);
    EXPECT_EQ(len, std::strlen(expect[i]) + 1);
    // The entries come in the order Off, Continuous, Once with values 0, 1 and 2, so the index is
    // also the value.
    EXPECT_EQ(value, i);
  }
  EXPECT_EQ(genapi_get_enum_array(map(), "Mode", nullptr, array, &count), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_get_enum_array(map(), "Plain", &current, array, &count), ZT_ERR_NOT_ENUM);
}

TEST_F(Features, EnumerationListsAndCurrentEntry) {
  f.port.put<std::uint32_t>(0x28, 2);
  f.ref._InvalidateNodes();
  std::string current;
  std::int64_t value = 0;
  // The stale entry shows that the list is replaced and not appended to.
  std::vector<std::string> symbolics{"stale"};
  ASSERT_EQ(genapi_get_enum_info(map(), "Mode", &current, &value, symbolics), 0);
  EXPECT_EQ(symbolics, (std::vector<std::string>{"Off", "Continuous", "Once"}));
  EXPECT_EQ(current, "Once");
  EXPECT_EQ(value, 2);
  std::vector<genapi_enum_item> entries;
  ASSERT_EQ(genapi_get_enum_entries(map(), "Mode", &current, &value, entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "Continuous");
  // The longest name is counted with its ending zero, 10 + 1 for "Continuous", but an empty list
  // gives 0 and not 1.
  EXPECT_EQ(longest_entry_name(entries), 11u);
  EXPECT_EQ(longest_entry_name({}), 0u);
  EXPECT_EQ(genapi_get_enum_info(map(), "Plain", &current, &value, symbolics), ZT_ERR_NOT_ENUM);
  // The list is emptied on failure as well, so a caller cannot mistake old entries for new ones.
  EXPECT_TRUE(symbolics.empty());
}

TEST_F(Features, NodeStateAndProperties) {
  // 9 is neither of the expected values, so it shows that both fields are written.
  zt_genapi::node_state_t s{9, 9};
  ASSERT_EQ(genapi_get_node_state(map(), "Stepped", &s), 0);
  EXPECT_EQ(s.streamable, 1);
  EXPECT_EQ(s.exists, 1);
  ASSERT_EQ(genapi_get_node_state(map(), "Plain", &s), 0);
  EXPECT_EQ(s.streamable, 0);
  EXPECT_EQ(s.exists, 1);
  // The presets are restored because the call above left streamable at 0 already. An unknown node
  // must set both fields to 0 besides returning an error.
  s = {9, 9};
  EXPECT_EQ(genapi_get_node_state(map(), "Nope", &s), GC_ERR_ERROR);
  EXPECT_EQ(s.streamable, 0);
  EXPECT_EQ(s.exists, 0);
  EXPECT_EQ(genapi_get_node_state(nullptr, "Plain", &s), GC_ERR_ERROR);
  std::int32_t v = 0;
  EXPECT_EQ(genapi_get_access_mode(map(), "Secret", &v), 0);
  // The numbers are GenApi's enumeration values: access mode 2 is write-only, interface type 7 a
  // register and visibility 3 Invisible.
  EXPECT_EQ(v, 2);
  EXPECT_EQ(genapi_get_interface_type(map(), "Blob", &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(genapi_get_visibility(map(), "Hidden", &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(genapi_get_access_mode(nullptr, "Secret", &v), GC_ERR_ERROR);
  EXPECT_EQ(genapi_get_visibility(map(), "Nope", &v), GC_ERR_ERROR);
}

// Reduces the items to their names in list order, so a walk can be compared in one expression.
std::vector<std::string> names(const std::vector<genapi_node_item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

TEST_F(Features, CategoryWalks) {
  std::vector<genapi_node_item> list;
  ASSERT_EQ(genapi_get_features(map(), list), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B"}));  // Root does not descend
  // 8 is the category type, so A and B are listed as categories themselves and not by their
  // contents.
  EXPECT_EQ(list[0].interface_type, 8);
  // The true at the end empties the list first: A and B from the call above are gone.
  ASSERT_EQ(genapi_walk_category(map(), "Inner", list, true), 0);
  // Every level below a category other than Root; Invisible features left out.
  EXPECT_EQ(names(list), (std::vector<std::string>{"UserName", "Secret", "Blob", "Reset", "Deepest", "Counter"}));
  EXPECT_EQ(list[1].access_mode, 2);
  EXPECT_EQ(list[3].interface_type, 4);
  ASSERT_EQ(genapi_walk_category(map(), "B", list, false), 0);  // appends
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(list.back().name, "Temperature");
  // An empty category, a node that is no category and an unknown name all give the same code, so
  // the caller cannot tell them apart.
  EXPECT_EQ(genapi_walk_category(map(), "Empty", list, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(genapi_walk_category(map(), "Plain", list, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(genapi_walk_category(map(), "Nope", list, true), ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(genapi_walk_category(nullptr, "Root", list, true), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_walk_category(map(), nullptr, list, true), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(genapi_get_features(nullptr, list), GC_ERR_INVALID_PARAMETER);
}

TEST(XmlUrl, Fields) {
  struct row {
    const char* url;
    gc_error rc;
    std::uint64_t address, length;
  };
  // Address and length are hexadecimal without a prefix, so 3E8 is 1000. Whatever follows the
  // question mark is not part of the length. Both fields must be present and valid.
  const row rows[] = {
      {"x;1000;2A", 0, 0x1000, 0x2A},
      {"Local:module.xml;10000;3E8", 0, 0x10000, 0x3E8},
      {"Local:module.zip;0;ffff?SchemaVersion=1.1.0", 0, 0, 0xFFFF},
      {"no separator", GC_ERR_ERROR, 0, 0},
      {"one;field", GC_ERR_ERROR, 0, 0},
      {"x;zz;10", GC_ERR_ERROR, 0, 0},
      {"x;10;", GC_ERR_ERROR, 0, 0},
  };
  g_console.clear();
  set_feature_output(capture_console, nullptr);
  for (const auto& r : rows) {
    std::uint64_t address = 0, length = 0;
    EXPECT_EQ(parse_xml_url(r.url, &address, &length), r.rc) << r.url;
    if (r.rc == 0) {
      EXPECT_EQ(address, r.address) << r.url;
      EXPECT_EQ(length, r.length) << r.url;
    }
  }
  // Four rows fail but only two lines are expected, so the return code is the only sign of failure
  // common to them all.
  EXPECT_EQ(g_console, (std::vector<std::string>{"parse xml_url error\n", "parse xml_url error\n"}));
  set_feature_output(nullptr, nullptr);
}

TEST(LocalUrl, Cases) {
  struct row {
    const char* url;
    bool ok;
    const char* file;
    std::uint64_t address, length;
  };
  // The scheme is matched in any case and up to three slashes after it are dropped, so a fourth
  // stays in the name. An empty file name is accepted. A 1 with sixteen zeros is 2^64, one more
  // than 64 bits hold, and is refused in either field.
  const row rows[] = {
      {"local:module.zip;1e0000ffff0001;2a7f", true, "module.zip", 0x1e0000ffff0001, 0x2A7F},
      {"Local:///X.zip;1000;200", true, "X.zip", 0x1000, 0x200},
      {"LOCAL:module.xml;10;20", true, "module.xml", 0x10, 0x20},
      {"local:m.xml;0;FFFF?SchemaVersion=1.1.0", true, "m.xml", 0, 0xFFFF},
      {"local:;10;20", true, "", 0x10, 0x20},
      {"local:////a.zip;1;2", true, "/a.zip", 1, 2},
      {"local:a.xml;10", false, "", 0, 0},
      {"local:a.xml", false, "", 0, 0},
      {"local:a.xml;zz;20", false, "", 0, 0},
      {"local:a.xml;10;", false, "", 0, 0},
      {"local:a.xml;10;gg", false, "", 0, 0},
      {"local:a.xml;10000000000000000;20", false, "", 0, 0},
      {"local:a.xml;10;10000000000000000", false, "", 0, 0},
      {"file:///a.xml;10;20", false, "", 0, 0},
      {"locl:a.xml;10;20", false, "", 0, 0},
      {"local", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  g_console.clear();
  set_feature_output(capture_console, nullptr);
  for (const auto& r : rows) {
    // The preset shows that a refused URL leaves file alone. address and length are compared only
    // after success.
    std::string file = "untouched";
    std::uint64_t address = 7, length = 9;
    ASSERT_EQ(parse_local_url(r.url, file, address, length), r.ok) << r.url;
    if (r.ok) {
      EXPECT_EQ(file, r.file) << r.url;
      EXPECT_EQ(address, r.address) << r.url;
      EXPECT_EQ(length, r.length) << r.url;
    } else {
      EXPECT_EQ(file, "untouched") << r.url;
    }
  }
  EXPECT_TRUE(g_console.empty());  // a bad URL is the caller's to report
  set_feature_output(nullptr, nullptr);
}

TEST(TextParsing, WholeTextsOnly) {
  std::int64_t v = 0;
  // The smallest 64-bit value has no positive counterpart, so it must be parsed with its sign. The
  // same digits without the minus are one above the maximum and are refused.
  EXPECT_TRUE(parse_int64(" -9223372036854775808 ", 10, &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(parse_int64("9223372036854775808", 10, &v));
  // Base 16 takes the full 64-bit pattern, so sixteen f digits give -1 where a signed range check
  // would refuse them.
  EXPECT_TRUE(parse_int64("ffffffffffffffff", 16, &v));
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(parse_int64("0x1F", 16, &v));
  EXPECT_EQ(v, 31);
  EXPECT_FALSE(parse_int64("-", 10, &v));
  EXPECT_FALSE(parse_int64("1 2", 10, &v));
  double d = 0;
  EXPECT_TRUE(parse_double("1.0000004", &d));
  // Single precision cannot hold 1.0000004 this closely, so equality shows that the text was not
  // parsed through a float.
  EXPECT_EQ(d, 1.0000004);
  EXPECT_FALSE(parse_double("1.5x", &d));
  EXPECT_FALSE(parse_double("", &d));
}

}  // namespace
