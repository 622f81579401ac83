// The simulator archives load as node maps and differ by card kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cl_features/genapi_features.hpp"
#include "register_file.hpp"

using namespace clwin;

namespace {

// Loads each zipped description into a node map over a small register file and checks it with the
// same helpers the producer uses. The rows differ only in the scan types they offer, which the
// test compares in order, while the feature list and the Width rule are common to both.
TEST(SimArchives, LoadAndListTheirFeatures) {
  struct row {
    const char* file;
    std::vector<std::string> scan_types;
  };
  const row rows[] = {
      {"Vantix_Zarevarl_TLSim_1_1_0.zip", {"AreaScan"}},
      {"Vantix_Zarevarl_TLSim_2_1_0.zip", {"AreaScan", "LineScan"}},
  };
  for (const auto& r : rows) {
    genapi::CNodeMapRef ref;
    ref._LoadXMLFromZIPFile(std::string(CLF_SIM_DIR) + "/" + r.file);
    clwin_test::register_file port(0x100);
    // The nodes need a port before their values can be read or written, so nothing below makes
    // sense if connecting fails.
    ASSERT_TRUE(ref._Connect(&port, "Device"));
    std::vector<genapi_node_item> features;
    ASSERT_EQ(genapi_get_features(ref._Ptr(), features), 0) << r.file;
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[1].name, "SimulationControl");
    std::string current;
    std::int64_t value = 0;
    std::vector<std::string> scan;
    ASSERT_EQ(genapi_get_enum_info(ref._Ptr(), "CameraScanType", &current, &value, scan), 0) << r.file;
    EXPECT_EQ(scan, r.scan_types) << r.file;
    EXPECT_EQ(genapi_set_integer(ref._Ptr(), "Width", 1001), 0);
    // 1001 is raised to the next allowed width, 1008.
    EXPECT_EQ(port.get<std::uint32_t>(0x44), 1008u);
  }
}

}  // namespace
