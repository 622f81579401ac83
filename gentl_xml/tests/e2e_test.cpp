// End to end on the emulated cards: module_tree builds the feature tree of every
// module through the built producers, as the viewer's controller does, and
// saves, sets and loads feature values.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string camera = std::string(CXP_CTI) + "/Arden(ZA2401-0001)/device0/remote_device";

class module_tree_features : public ::testing::Test {
 public:
  void SetUp() override {
    home = fs::temp_directory_path() / ("gentl_xml_e2e_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    cfg = E2E_CONFIG_DIR;
  }
  void TearDown() override { fs::remove_all(home); }

  // Runs module_tree with `args`; its standard output, the exit status in `rc`.
  std::string run(const std::string& args, int& rc) const {
    const std::string cmd = "env HOME='" + home.string() + "' PCIE_DMA_EMULATION='" + E2E_SCENARIO +
                            "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + cfg.string() + "' '" + MODULE_TREE + "' " + args +
                            " 2>'" + (home / "stderr.txt").string() + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int status = ::pclose(p);
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  std::string log() const {
    std::ifstream in(home / ".local/state/module_tree/module_tree.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string q(const std::string& s) { return "'" + s + "'"; }
  // The lines of `module`'s feature listing.
  static std::string features_of(const std::string& out, const std::string& module) {
    const auto at = out.find("\n" + module + "\n");
    if (at == std::string::npos) return {};
    const auto end = out.find("\n/", at + module.size() + 2);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  fs::path home, cfg;
};

TEST_F(module_tree_features, every_module_of_both_producers_shows_its_features) {
  int rc = -1;
  const std::string out = run("--features " + q(CXP_CTI) + " " + q(CL_CTI), rc);
  EXPECT_EQ(rc, 0) << out;
  // Every module that opened loads its description, except the Camera Link camera, which this
  // scenario's producer opens without a port to read one from: it is said, not left out.
  std::istringstream listing(out);
  for (std::string l; std::getline(listing, l);) {
    if (l.find("features not loaded") != std::string::npos) {
      EXPECT_EQ(l.rfind(std::string(CL_CTI), 0), 0u) << l;
    }
  }
  const std::string cam = features_of(out, camera);
  EXPECT_NE(cam.find("/ImageFormatControl/Width  integer  RW  4096\n"), std::string::npos) << cam;
  EXPECT_NE(cam.find("/ImageFormatControl/Height  integer  RW  3072\n"), std::string::npos) << cam;
  EXPECT_NE(cam.find("/ImageFormatControl/PixelFormat  enumeration  RW  Mono8\n"), std::string::npos) << cam;
  // Every module that opened has a listing: systems, interfaces, devices, remote devices, streams.
  for (const char* kind : {"TLSystem", "TLInterface", "TLDevice", "  Device  ", "TLDataStream"}) {
    std::istringstream lines(out);
    int modules = 0;
    for (std::string l; std::getline(lines, l);) {
      if (l.find(kind) == std::string::npos || l.find("  initialized") == std::string::npos) continue;
      ++modules;
      const auto from = l.find_first_not_of(' ');
      const std::string path = l.substr(from, l.find("  ", from) - from);
      EXPECT_TRUE(!features_of(out, path).empty() ||
                  out.find("\n" + path + "  features not loaded\n") != std::string::npos)
          << path;
    }
    EXPECT_GT(modules, 0) << kind;
  }
}

TEST_F(module_tree_features, values_saved_as_json_and_cfg_load_back) {
  int rc = -1;
  const std::string json = (home / "values.json").string(), cfgfile = (home / "camera.cfg").string();
  std::string out =
      run("--set " + q(camera + "/Width=1024") + " --set " + q(camera + "/PixelFormat=Mono10") + " --save-json " +
              q(json) + " --save-cfg " + q(cfgfile) + " --module " + q(camera) + " " + q(CXP_CTI),
          rc);
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(fs::exists(json));
  ASSERT_TRUE(fs::exists(cfgfile));
  // Each run starts from the scenario (4096, Mono8); the files bring the saved values back.
  for (const std::string& load : {"--load-json " + q(json), "--load-cfg " + q(cfgfile) + " --module " + q(camera)}) {
    out = run("--features " + load + " " + q(CXP_CTI), rc);
    EXPECT_EQ(rc, 0) << load;
    const std::string cam = features_of(out, camera);
    EXPECT_NE(cam.find("/ImageFormatControl/Width  integer  RW  1024\n"), std::string::npos) << load << cam;
    EXPECT_NE(cam.find("PixelFormat  enumeration  RW  Mono10\n"), std::string::npos) << load << cam;
  }
  // A refused value is said on stderr and in the exit status.
  out = run("--set " + q(camera + "/Width=abc") + " " + q(CXP_CTI), rc);
  EXPECT_EQ(rc, 1);
}

// Values saved from one copy of the producer load into another copy in another folder: they are
// kept under the producer's file name, not its folder. What a load cannot apply is said, and the
// exit status is 1.
TEST_F(module_tree_features, values_saved_from_one_copy_load_into_another) {
  for (const char* clone : {"one", "two"}) {
    fs::create_directories(home / clone);
    fs::copy_file(CXP_CTI, home / clone / "cxp_producer.cti");
  }
  const std::string first = (home / "one/cxp_producer.cti").string(), second = (home / "two/cxp_producer.cti").string();
  const std::string key = "/cxp_producer.cti/Arden(ZA2401-0001)/device0/remote_device";
  const std::string json = (home / "values.json").string();
  int rc = -1;
  std::string out = run("--set " + q(key + "/Width=1024") + " --save-json " + q(json) + " " + q(first), rc);
  ASSERT_EQ(rc, 0) << out;
  out = run("--features --load-json " + q(json) + " " + q(second), rc);
  EXPECT_EQ(rc, 0) << out;
  const std::string cam = features_of(out, second + "/Arden(ZA2401-0001)/device0/remote_device");
  EXPECT_NE(cam.find("/ImageFormatControl/Width  integer  RW  1024\n"), std::string::npos) << cam;

  // A feature the camera does not have and a module that is not open: not applied, and said.
  std::string text;
  {
    std::ifstream in(json);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  const std::string category = "\"ImageFormatControl\": {";
  ASSERT_NE(text.find(category), std::string::npos) << text;
  text.insert(text.find(category) + category.size(), "\"Nope\": 5, ");
  text.insert(text.find('{') + 1, "\"other.cti\": {\"x\": {\"Root\": {\"A\": 1}}}, ");
  std::ofstream(json, std::ios::trunc) << text;
  out = run("--load-json " + q(json) + " " + q(second), rc);
  EXPECT_EQ(rc, 1);
  std::ifstream err(home / "stderr.txt");
  std::stringstream said;
  said << err.rdbuf();
  for (const std::string& line :
       {"module_tree: --load-json " + json + ": not applied: " + key +
            "/ImageFormatControl/Nope: no such feature in ImageFormatControl\n",
        "module_tree: --load-json " + json +
            ": not applied: /other.cti/x: no open module has this name; its 1 values were not applied\n",
        "module_tree: --load-json " + json + " failed: 2 not applied (see "})
    EXPECT_NE(said.str().find(line), std::string::npos) << line << "\n" << said.str();
}

TEST_F(module_tree_features, a_module_whose_description_cannot_be_read_stays_unloaded) {
  cfg = home / "cfg";
  fs::copy(E2E_CONFIG_DIR, cfg, fs::copy_options::recursive);
  std::ofstream(cfg / "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", std::ios::trunc) << "<RegisterDescription broken";
  int rc = -1;
  const std::string out = run("--features " + q(CXP_CTI), rc);
  EXPECT_NE(out.find(std::string(CXP_CTI) + "/Arden(ZA2401-0001)/device0/stream0  features not loaded"),
            std::string::npos)
      << out;
  EXPECT_NE(features_of(out, camera).find("/ImageFormatControl/Width  integer  RW  4096"), std::string::npos);
  const std::string l = log();
  EXPECT_NE(l.find("update xml failed XML syntax error"), std::string::npos);
  EXPECT_NE(l.find("update xml data failed"), std::string::npos);
}

}  // namespace
