// Stream information over fixture node maps, the buffer count rule and the pixel-format tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "gentl_datastream/ds_info.h"
#include "gentl_datastream/pf_info.h"
#include "log_capture.h"

using namespace zentrova;

namespace {

// The node gets no Min or Max, so these fixtures accept any height written to them. The one case
// that needs a refused write spells out its own XML with a Max instead.
std::string integer(const std::string& name, int64_t v) {
  return "<Integer Name=\"" + name + "\"><Value>" + std::to_string(v) + "</Value></Integer>";
}
// The same entry list goes into each enumeration whatever its name, so a test can later switch a
// node to another listed symbol, such as PixelFormat from Mono8 to Mono12. A symbol under test
// must be added to the list first: an unlisted one leaves the node's value at -1, which matches no
// entry.
std::string enumeration(const std::string& name, const std::string& current) {
  const char* entries[] = {"AreaScan", "LineScan", "Areascan", "Linescan",      "AREASCAN",
                           "Odd",      "Mono8",    "Mono12",   "Geometry_1X_1Y"};
  std::string xml = "<Enumeration Name=\"" + name + "\">";
  int value = 0, selected = -1;
  for (const char* e : entries) {
    // Entry nodes carry the enumeration's name as a prefix because node names must be unique
    // within a map, and some maps here hold two enumerations with the same symbols.
    xml += "<EnumEntry Name=\"" + name + "_" + e + "\"><Value>" + std::to_string(value) + "</Value><Symbolic>" + e +
           "</Symbolic></EnumEntry>";
    // The match is exact, case included, so AreaScan, Areascan and AREASCAN stay separate entries
    // with values 0, 2 and 4.
    if (current == e) selected = value;
    ++value;
  }
  return xml + "<Value>" + std::to_string(selected) + "</Value></Enumeration>";
}
// Wraps the nodes in the smallest description that loads. The nodes hold their values themselves
// instead of reading a register, so they can be read and written with no device behind the port.
// An empty body still gives a loaded map, just one without features.
genapi::CNodeMapRef map_of(const std::string& body) {
  genapi::CNodeMapRef m("Device");
  m._LoadXMLFromString("<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n" + body +
                       "\n<Port Name=\"Device\"/>\n</RegisterDescription>");
  return m;
}

}  // namespace

struct size_case {
  // Becomes the test's name suffix, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  // Node XML for the grabber (dev), the stream (ds) and the camera (rdev). An empty string means a
  // map without any feature.
  std::string dev, ds, rdev;
  bool ok;
  // Compared even when ok is false: zero_width_fails still expects the height 8.
  uint32_t width, height;
  int64_t ds_height_after;  // -1: ds has no Height
  // Level and text of a message that must be logged exactly once. An empty log_part skips that
  // check.
  const char* log_level;
  const char* log_part;
};

// The instantiation prefix makes this suite Cases/LoadWidthHeight, which keeps it apart from the
// plain TEST suite of the same name below; GoogleTest refuses to mix fixture classes in one suite.
class LoadWidthHeight : public ::testing::TestWithParam<size_case> {};

TEST_P(LoadWidthHeight, ReadsAndSynchronises) {
  const auto& c = GetParam();
  test_log::clear();
  // The maps are built anew for each case because the call may write Height into ds.
  auto dev = map_of(c.dev), ds = map_of(c.ds), rdev = map_of(c.rdev);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(load_width_height(dev, ds, rdev, w, h), c.ok);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  uint64_t dsh = 0;
  // The stream's own Height is checked apart from the returned one, since the two can differ:
  // dev_line_scan_takes_buffer_height returns 1024 while ds keeps 9.
  if (c.ds_height_after >= 0) {
    ASSERT_TRUE(get_integer(ds, "Height", dsh));
    EXPECT_EQ(dsh, static_cast<uint64_t>(c.ds_height_after));
  }
  if (c.log_part[0]) {
    EXPECT_EQ(test_log::count(c.log_level, c.log_part), 1) << c.log_part;
  }
  // Unless the case expects an error, a failed write of Height must not be reported as one; this
  // also covers cases with an empty level.
  if (std::string(c.log_level) != "ERROR") {
    EXPECT_EQ(test_log::count("ERROR", "compatible: set Height"), 0);
  }
}

// For area scan the camera's height goes into ds, multiplied by the grabber's unit count if there
// is one: 1000 x 4 gives 4000 in both places. For line scan the camera's height of 1 is ignored
// and ds keeps its 9. In the refusing case 1536 fits under the Max of 2000 but 1536 x 2 = 3072
// does not, so ds is left at 1536 while the call still succeeds with 3072.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadWidthHeight,
    ::testing::Values(
        size_case{"area_scan_copies_height", "", integer("Width", 0) + integer("Height", 0),
                  enumeration("DeviceScanType", "AreaScan") + integer("Width", 640) + integer("Height", 480), true, 640,
                  480, 480, "", ""},
        size_case{"no_scan_type_copies_height", "", integer("Width", 0) + integer("Height", 0),
                  integer("Width", 64) + integer("Height", 48), true, 64, 48, 48, "", ""},
        size_case{"line_scan_keeps_ds_height", "", integer("Width", 0) + integer("Height", 9),
                  enumeration("DeviceScanType", "LineScan") + integer("Width", 64) + integer("Height", 1), true, 64, 9,
                  9, "", ""},
        size_case{"dev_line_scan_takes_buffer_height",
                  enumeration("CameraScanType", "LineScan") + integer("LineScanBufferHeight", 1024),
                  integer("Width", 0) + integer("Height", 9),
                  enumeration("DeviceScanType", "LineScan") + integer("Width", 64) + integer("Height", 1), true, 64,
                  1024, 9, "INFO", "compatible: get LineScanBufferHeight from dev: 1024"},
        size_case{"dev_area_scan_multiplies_units",
                  enumeration("CameraScanType", "AreaScan") + integer("AreaScanBufferUnitNum", 4),
                  integer("Width", 0) + integer("Height", 0),
                  enumeration("DeviceScanType", "AreaScan") + integer("Width", 64) + integer("Height", 1000), true, 64,
                  4000, 4000, "INFO", "compatible: get AreaScanBufferUnitNum from dev: 4"},
        size_case{"scan_types_differ_warns", enumeration("CameraScanType", "Linescan"), integer("Height", 0),
                  enumeration("DeviceScanType", "AreaScan") + integer("Width", 64) + integer("Height", 10), true, 64,
                  10, 10, "WARNING",
                  "incompatible: camera scan type(AreaScan) is different with device setting(Linescan)"},
        // Like the producers' stream modules: no Width/Height there; the grabber's buffer height is still
        // used, and nothing failed (an error on every start would be noise).
        size_case{"ds_without_height_keeps_the_product",
                  enumeration("CameraScanType", "AreaScan") + integer("AreaScanBufferUnitNum", 2), "",
                  enumeration("DeviceScanType", "Areascan") + integer("Width", 4096) + integer("Height", 1536), true,
                  4096, 3072, -1, "INFO", "compatible: ds has no Height, the height 3072 is used"},
        // A stream Height that refuses the product is an error.
        size_case{"ds_height_refusing_the_product",
                  enumeration("CameraScanType", "AreaScan") + integer("AreaScanBufferUnitNum", 2),
                  "<Integer Name=\"Height\"><Value>0</Value><Min>0</Min><Max>2000</Max></Integer>",
                  enumeration("DeviceScanType", "Areascan") + integer("Width", 4096) + integer("Height", 1536), true,
                  4096, 3072, 1536, "ERROR", "compatible: set Height (3072) to ds failed"},
        size_case{"ds_without_width_falls_back", "", integer("Height", 0), integer("Width", 32) + integer("Height", 8),
                  true, 32, 8, 8, "INFO", "get from rdev(not ds) \"Width\": 32"},
        size_case{"odd_scan_type_is_an_error", "", integer("Width", 0) + integer("Height", 5),
                  enumeration("DeviceScanType", "Odd") + integer("Width", 32) + integer("Height", 8), true, 32, 5, 5,
                  "ERROR", "unsupported DeviceScanType: Odd"},
        size_case{"zero_width_fails", "", integer("Width", 0) + integer("Height", 0),
                  integer("Width", 0) + integer("Height", 8), false, 0, 8, 8, "", ""},
        size_case{"empty_maps_fail_without_throwing", "", "", "", false, 0, 0, -1, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The camera and the grabber name one scan type in different cases: no warning on every start,
// and the grabber's buffer setting still applies.
TEST(LoadWidthHeight, ScanTypesCompareWithoutCase) {
  // Each pair is the camera's spelling, then the grabber's.
  const std::pair<const char*, const char*> spellings[] = {
      {"AreaScan", "Areascan"}, {"Areascan", "AreaScan"}, {"AREASCAN", "AreaScan"}, {"AreaScan", "AREASCAN"}};
  for (const auto& [camera, grabber] : spellings) {
    // Cleared on each pass so the counts below belong to this pair alone.
    test_log::clear();
    auto dev = map_of(enumeration("CameraScanType", grabber) + integer("AreaScanBufferUnitNum", 2));
    auto ds = map_of(integer("Width", 0) + integer("Height", 0));
    auto rdev = map_of(enumeration("DeviceScanType", camera) + integer("Width", 64) + integer("Height", 10));
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(load_width_height(dev, ds, rdev, w, h)) << camera << " " << grabber;
    // 10 lines x 2 units; a result of 10 would mean the spelling difference had made the unit
    // count drop out.
    EXPECT_EQ(h, 20u) << camera << " " << grabber;
    EXPECT_EQ(test_log::count("WARNING", "incompatible"), 0) << camera << " " << grabber;
    EXPECT_EQ(test_log::count("ERROR", "unsupported"), 0) << camera << " " << grabber;
  }
}

TEST(LoadPixelFormat, NeedsTheTapGeometryToo) {
  auto rdev = map_of(enumeration("PixelFormat", "Mono12") + enumeration("DeviceTapGeometry", "Geometry_1X_1Y"));
  auto ds = map_of(enumeration("PixelFormat", "Mono8"));
  std::string fmt;
  EXPECT_TRUE(load_pixel_format(ds, rdev, fmt));
  EXPECT_EQ(fmt, "Mono12");  // synchronised from the camera, read back from ds

  // The format itself is readable here, so only the absent DeviceTapGeometry can make the call
  // fail.
  auto no_taps = map_of(enumeration("PixelFormat", "Mono8"));
  test_log::clear();
  EXPECT_FALSE(load_pixel_format(ds, no_taps, fmt));
  EXPECT_EQ(test_log::count("ERROR", "get \"DeviceTapGeometry\": failed"), 1);
}

TEST(NodeAccess, EmptyMapAndUnknownEntryAnswerFalse) {
  // No XML is ever loaded into this map, unlike map_of(""). The helpers must answer false and not
  // throw, as an exception would fail the test.
  genapi::CNodeMapRef empty("Device");
  std::string s;
  uint64_t v = 0;
  EXPECT_FALSE(set_enum(empty, "PixelFormat", "Mono8"));
  EXPECT_FALSE(get_enum(empty, "PixelFormat", s));
  EXPECT_FALSE(get_integer(empty, "Width", v));
  EXPECT_FALSE(exe_node(empty, "AcquisitionStart"));
  auto m = map_of(enumeration("PixelFormat", "Mono8") + integer("Width", 3));
  EXPECT_FALSE(set_enum(m, "PixelFormat", "NoSuchFormat"));
  EXPECT_FALSE(get_enum(m, "Width", s));  // another interface
  EXPECT_TRUE(set_enum(m, "PixelFormat", "Mono12"));
  ASSERT_TRUE(get_enum(m, "PixelFormat", s));
  EXPECT_EQ(s, "Mono12");
}

struct count_case {
  uint32_t request;
  uint64_t payload;
  // Bytes, like payload; the memory limit depends on the ratio of the two.
  uint64_t free_ram;
  uint32_t expected;
};

class BufferCount : public ::testing::TestWithParam<count_case> {};

TEST_P(BufferCount, RequestMaxAndMemory) {
  const auto& c = GetParam();
  // The third argument is the upper limit, which cuts a request of 100000 down to 65536.
  EXPECT_EQ(buffer_count(c.request, c.payload, 65536, c.free_ram), c.expected);
}

constexpr uint64_t MB = 1'000'000;
// Small requests are raised to 3, but memory has the last word: 400 MB payloads in 1000 MB free
// give 2, and no free memory gives 0. Ten payloads of 100 MB would fill the 1000 MB exactly, and
// the expected count is 9, not 10.
INSTANTIATE_TEST_SUITE_P(Cases, BufferCount,
                         ::testing::Values(count_case{0, 1000, 1000 * MB, 3},  // the manager needs three
                                           count_case{1, 1000, 1000 * MB, 3}, count_case{2, 1000, 1000 * MB, 3},
                                           count_case{8, 1000, 1000 * MB, 8}, count_case{100000, 1, 1000 * MB, 65536},
                                           count_case{100, 100 * MB, 1000 * MB, 9},
                                           count_case{8, 300 * MB, 1000 * MB, 3},
                                           count_case{8, 400 * MB, 1000 * MB, 2},  // below 3: no stream
                                           count_case{8, 1000, 0, 0}));

TEST(PixelFormats, TablesAndNames) {
  // Exact sizes, so adding or removing a table row means changing these numbers too.
  EXPECT_EQ(pf_infos().size(), 29u);
  EXPECT_EQ(pf_names().size(), 284u);
  const pf_info* gr10 = find_pf_info(0x0110000C);
  ASSERT_NE(gr10, nullptr);
  EXPECT_EQ(gr10->bytes_per_pixel, 2u);
  EXPECT_STREQ(pf_name_of(0x0110000C), "BayerGR10");
  // A format can have a name without an info row: Mono10Packed is known by name only, so callers
  // must handle a null result.
  EXPECT_EQ(find_pf_info(0x010C0004), nullptr);
  EXPECT_STREQ(pf_name_of(0x010C0004), "Mono10Packed");
  EXPECT_STREQ(pf_name_of(0), "InvalidPixelFormat");
  EXPECT_STREQ(pf_name_of(0x7FFFFFFF), "UnknownPixelFormat");
  EXPECT_EQ(pf_value_of("BGRa8"), 0x02200017u);
  EXPECT_EQ(find_pf_info(0x01080001, gr10)->fmt, 0x01080001u);  // a stale cache is not reused
  // Compares pointers: a cached row that matches the format is handed back itself.
  EXPECT_EQ(find_pf_info(0x0110000C, gr10), gr10);
  for (const auto& row : pf_infos()) {
    EXPECT_NE(row.bytes_per_pixel, 0u);
    EXPECT_STRNE(pf_name_of(row.fmt), "UnknownPixelFormat");
  }
  // Strictly ascending values also rule out two names for one format.
  for (size_t i = 1; i < pf_names().size(); ++i) EXPECT_LT(pf_names()[i - 1].fmt, pf_names()[i].fmt);
}
