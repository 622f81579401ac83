// Every number the system reads or writes for a machine means the same under "C" and under a
// decimal-comma locale (de_DE.UTF-8, made by scripts/install-deps.sh; skipped with the reason
// where it is absent). One table: a description's limits, formulas, GenApi strings through the
// engine and through the producer's exports, the tools' --set, module_tree's feature listing and
// mp4_mux --fps; each row gives the same answer in both locales, and what is refused is refused
// in words. In-process rows switch the test's own locale, as a Qt program does at start-up; the
// programs are started with LANG and LC_ALL set.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale.h>
#include <regex>
#include <string>
#include <vector>

#include "genapi/genapi.h"
#include "numtext/numtext.hpp"
#include "producer_library.h"

namespace {

namespace fs = std::filesystem;

// Runs the same inputs once under "C" and once under the decimal-comma locale against the same
// expected patterns, so a number that depends on the locale fails in one of the two. The engine
// and producer tests switch the locale of this process and call the libraries directly; the others
// start programs through run, which passes the locale in the environment. The fixture gives each
// test a folder of its own and restores "C" afterwards, since the process locale is shared by the
// tests that follow.
constexpr const char* kDecimalComma = "de_DE.UTF-8";
const std::string kScenario = std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json";
// The camera's path as module_tree prints and takes it: producer file, card, device, then the
// remote device's module.
const std::string kCamera = std::string(ZT_CXP_CTI) + "/Arden(ZA2401-0001)/device0/remote_device";

// A file that does not exist reads as an empty text. Binary mode keeps the bytes as written, so
// outputs can be compared exactly.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// newlocale builds a separate locale object and leaves the process locale alone. Only its success
// matters here, so the object is freed at once.
bool locale_installed(const char* name) {
  const locale_t l = ::newlocale(LC_ALL_MASK, name, locale_t(0));
  if (l == locale_t(0)) return false;
  ::freelocale(l);
  return true;
}

// exit_code is -1 when the command did not exit normally.
struct outcome {
  int exit_code = -1;
  std::string out, err;
};

// A test in one locale, in a folder of its own that is HOME for what it starts.
class RoadInLocale : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The skip comes before the folder is made, so dir is still empty when TearDown runs, which it
    // also does after a skip.
    if (!locale_installed(GetParam()))
      GTEST_SKIP() << "the locale " << GetParam() << " is not installed (scripts/install-deps.sh makes it)";
    std::string tmpl = (fs::temp_directory_path() / "locale_test_XXXXXX").string();
    // mkdtemp replaces the six X in place, so tmpl must be a writable string and holds the real
    // path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    // With an error code remove_all does not throw, so a leftover file cannot turn a passed test
    // into a failed one.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  // A program of build/bin as a user in this locale (or in `locale`) starts it, on the emulated cards.
  outcome run(const std::string& program, const std::vector<std::string>& args, const char* locale = nullptr) const {
    // Without an explicit locale the test's own parameter is used; the listing test passes "C" to
    // get its reference output.
    const std::string l = locale ? locale : GetParam();
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    // env changes the variables for the child alone. LC_ALL overrides LANG and the other LC_
    // variables, so a setting of the calling user cannot win over the tested locale.
    std::string cmd = "cd '" + dir.string() + "' && env LANG=" + l + " LC_ALL=" + l + " PCIE_DMA_EMULATION='" +
                      kScenario + "' HOME='" + dir.string() + "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + ZT_CONFIG_DIR +
                      "' ASAN_OPTIONS=detect_leaks=0 '" + ZT_BIN_DIR + "/" + program + "'";
    // The quotes keep the shell from reading the parentheses in names such as Arden(ZA2401-0001)
    // as syntax. An argument must therefore hold no single quote itself.
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    // Both files are overwritten by the next run in this folder, so their contents are read into
    // the result right away.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  fs::path dir;
};

// ---- the engine, in this process, switched to the locale as a Qt program switches itself

const char* const kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="LocaleCase" VendorName="Zentrova" StandardNameSpace="None"
    SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Rate</pFeature></Category>
  <Float Name="Rate"><Value>30.5</Value><Min>0.1</Min><Max>1000.0</Max></Float>
  <SwissKnife Name="HalfE"><Formula>E * 0.5</Formula></SwissKnife>
  <SwissKnife Name="Fifty"><Formula>100*0.5</Formula></SwissKnife>
  <SwissKnife Name="Five"><Formula>1.25*4</Formula></SwissKnife>
  <SwissKnife Name="Comma"><Formula>0,5 * 2</Formula></SwissKnife>
</RegisterDescription>
)";

// The words of what a call threw, or "" when it did not.
std::string thrown(const std::function<void()>& f) {
  // Only the engine's own exceptions become text; another type passes through and fails the test.
  try {
    f();
  } catch (const genapi::GenericException& e) {
    return e.GetDescription();
  }
  return {};
}

// The rows share one node map, passed to observe, so what one row writes is there for the rows
// after it.
struct engine_row {
  const char* what;
  std::function<std::string(genapi::CNodeMapRef&)> observe;
  const char* expected;  // regular expression over what was observed
};

TEST_P(RoadInLocale, EngineReadsDescriptionsFormulasAndStringsInTheCForm) {
  // The locale is switched before the map exists, so loading the description runs under it as well
  // as evaluating and writing.
  ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr);
  genapi::CNodeMapRef map("Device");
  map._LoadXMLFromString(kDescription);
  // std::to_string follows the process locale and would itself print a comma in the German run, so
  // the values are written with numtext.
  auto value = [](genapi::CNodeMapRef& m, const char* name) {
    return numtext::text_of(dynamic_cast<genapi::IFloat*>(m._GetNode(name))->GetValue());
  };
  // The "E * 0.5" row expects half of 2.718281828459045 to the last digit. The formula "0,5 * 2"
  // loads without an exception and is refused only when its value is read, whereas a comma in a
  // Min is refused while loading.
  const engine_row rows[] = {
      {"<Min>0.1</Min>",
       [](genapi::CNodeMapRef& m) {
         auto* f = dynamic_cast<genapi::IFloat*>(m._GetNode("Rate"));
         return numtext::text_of(f->GetMin()) + " to " + numtext::text_of(f->GetMax());
       },
       "^0\\.1 to 1000$"},
      {"E * 0.5", [&](genapi::CNodeMapRef& m) { return value(m, "HalfE"); }, "^1\\.3591409142295225$"},
      {"100*0.5", [&](genapi::CNodeMapRef& m) { return value(m, "Fifty"); }, "^50$"},
      {"1.25*4", [&](genapi::CNodeMapRef& m) { return value(m, "Five"); }, "^5$"},
      {"0,5 * 2", [&](genapi::CNodeMapRef& m) { return thrown([&] { value(m, "Comma"); }); },
       "Node 'Comma'.*0,5 \\* 2.*unexpected ','"},
      {"FromString 500.25",
       [](genapi::CNodeMapRef& m) {
         auto* f = dynamic_cast<genapi::IValue*>(m._GetNode("Rate"));
         // Writes and reads back through the string interface, so both directions must keep the
         // point.
         f->FromString("500.25");
         return f->ToString();
       },
       "^500\\.25$"},
      {"FromString 500,25",
       [](genapi::CNodeMapRef& m) {
         return thrown([&] { dynamic_cast<genapi::IValue*>(m._GetNode("Rate"))->FromString("500,25"); });
       },
       "^'500,25' is not a number, the decimal separator is '\\.'$"},
      {"<Min>0,1</Min>",
       [](genapi::CNodeMapRef&) {
         std::string comma = kDescription;
         // The 14 characters of the Min element are exchanged for a text of the same length. The
         // result goes into a second map, so the refused load does not touch the one the rows
         // share.
         comma.replace(comma.find("<Min>0.1</Min>"), 14, "<Min>0,1</Min>");
         genapi::CNodeMapRef other("Device");
         return thrown([&] { other._LoadXMLFromString(comma); });
       },
       "Node 'Rate'.*Min '0,1' is not a number, the decimal separator is '\\.'"},
  };
  for (const auto& r : rows) {
    // regex_search accepts a match anywhere in the text; a row that means the whole text has to
    // say so with ^ and $.
    const std::string got = r.observe(map);
    EXPECT_TRUE(std::regex_search(got, std::regex(r.expected))) << r.what << ": " << got;
  }
}

// ---- the producer's exports, in this process, on the emulated cards

TEST_P(RoadInLocale, ProducerExportsReadAndWriteNumbersInTheCForm) {
  // The locale and the variables below are set before the library is loaded, so its initialisation
  // already runs under them.
  ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr);
  ::setenv("PCIE_DMA_EMULATION", kScenario.c_str(), 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_CONFIG_DIR, 1);
  ::setenv("HOME", dir.c_str(), 1);
  tools::producer_library p;
  std::string error;
  ASSERT_TRUE(p.load(ZT_CXP_CTI, error)) << error;
  ASSERT_TRUE(p.has_feature_access());
  // The handles are opened from the outside in: library, system, interface, device, then the
  // camera's port. Each step needs the handle before it, so a failure ends the test there.
  ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
  IF_HANDLE iface = nullptr;
  std::string id;
  // Finds the first device and hands back its open interface with the id; the test closes that
  // interface at the end.
  ASSERT_TRUE(tools::find_device(p, tl, 0, iface, id, error)) << error;
  DEV_HANDLE dev = nullptr;
  ASSERT_EQ(p.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
  // camera reaches the features of the remote device, dev those of the producer's own device
  // module. The rows use both, since the two take their numbers on different ways.
  PORT_HANDLE camera = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &camera), GC_ERR_SUCCESS) << p.error_text(GC_ERR_ERROR);

  auto get = [&](void* h, const char* name) {
    char text[256] = {};
    // size carries the buffer's capacity into the call. A failure is returned as the error text,
    // so it shows up in the row's comparison instead of ending the test.
    size_t size = sizeof text;
    const GC_ERROR rc = p.zt_genapi_get_string(h, name, text, &size);
    return rc == GC_ERR_SUCCESS ? std::string(text) : p.error_text(rc);
  };
  auto set = [&](void* h, const char* name, const char* text) {
    const GC_ERROR rc = p.zt_genapi_set_string(h, name, text);
    // A successful set is read back, so a value that was accepted but cut at the separator, such
    // as 1500 for 1500.5, still fails the pattern.
    return rc == GC_ERR_SUCCESS ? "set, reads " + get(h, name) : p.error_text(rc);
  };
  struct row {
    const char* what;
    std::function<std::string()> observe;
    const char* expected;
  };
  const row rows[] = {
      {"the camera's <Min>0.1</Min>",
       [&] {
         tools::node_info n{};
         const GC_ERROR rc = p.zt_get_node_info(camera, "AcquisitionFrameRate", &n);
         if (rc != GC_ERR_SUCCESS) return p.error_text(rc);
         return numtext::text_of(n.minimum.f) + " to " + numtext::text_of(n.maximum.f);
       },
       "^0\\.1 to 1000$"},
      {"set_string 1500.5", [&] { return set(camera, "ExposureTime", "1500.5"); }, "^set, reads 1500\\.5$"},
      {"set_string 1500,5", [&] { return set(camera, "ExposureTime", "1500,5"); },
       "^-10013 ZT_ERR_EXCEPTION \\(ExposureTime: '1500,5' is not a number, the decimal separator is '\\.'\\)$"},
      {"set_string 1500.5 on an integer", [&] { return set(camera, "Width", "1500.5"); },
       "^-10013 ZT_ERR_EXCEPTION \\(Width: '1500\\.5' is not an integer\\)$"},
      {"the device module's converter",
       [&] { return set(dev, "DeviceExposureTime", "1500.5") + ", " + set(dev, "DeviceExposureTime", "1500,5"); },
       "^set, reads 1500\\.\\d+, -10013 ZT_ERR_EXCEPTION \\(DeviceExposureTime: '1500,5' is not a number"},
  };
  // The converter row accepts any decimals after "1500.", while the direct write to the camera
  // must read back as exactly 1500.5.
  for (const auto& r : rows) {
    const std::string got = r.observe();
    EXPECT_TRUE(std::regex_search(got, std::regex(r.expected))) << r.what << ": " << got;
  }
  // Closed in the reverse order of opening, a child before its parent. The camera's port has no
  // close of its own and ends with the device.
  EXPECT_EQ(p.DevClose(dev), GC_ERR_SUCCESS);
  EXPECT_EQ(p.IFClose(iface), GC_ERR_SUCCESS);
  EXPECT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
}

// ---- the programs, started in the locale

struct program_row {
  // The pattern "^$" demands silence on a stream, while one without anchors allows other output
  // around the match.
  const char* program;
  std::vector<std::string> args;
  int exit_code;
  const char* out;  // regular expressions
  const char* err;
};

TEST_P(RoadInLocale, ProgramsTakeNumbersInTheCFormAndRefuseTheRestInWords) {
  // module_tree takes the full path of a feature, gentl_grab just its name.
  const std::string camera_exposure = kCamera + "/ExposureTime";
  const program_row rows[] = {
      {"gentl_grab",
       {ZT_CXP_CTI, "--frames", "1", "--set", "ExposureTime=1500.5", "--get", "ExposureTime"},
       0,
       "ExposureTime = 1500\\.5\n",
       "^$"},
      {"gentl_grab",
       {ZT_CXP_CTI, "--frames", "1", "--set", "ExposureTime=1500,5"},
       1,
       "^$",
       "cannot set ExposureTime to 1500,5: bad value, not a number, the decimal separator is '\\.' \\(range 10 to "
       "1000000\\)"},
      {"module_tree",
       {"--set", camera_exposure + "=1500.5", "--features", ZT_CXP_CTI},
       0,
       "/ExposureTime  float  RW  1500\\.5\n",
       ""},
      {"module_tree",
       {"--set", camera_exposure + "=1500,5", ZT_CXP_CTI},
       1,
       "",
       "--set [^\n]*/ExposureTime=1500,5: '1500,5' is not a number, the decimal separator is '\\.'"},
  };
  for (const auto& r : rows) {
    const outcome got = run(r.program, r.args);
    const std::string what = std::string(r.program) + " " + r.args.back() + " " + r.args[r.args.size() / 2];
    EXPECT_EQ(got.exit_code, r.exit_code) << what << "\n" << got.out << got.err;
    EXPECT_TRUE(std::regex_search(got.out, std::regex(r.out))) << what << "\n" << got.out;
    EXPECT_TRUE(std::regex_search(got.err, std::regex(r.err))) << what << "\n" << got.err;
  }
}

// module_tree --features lists the same features, with the same values, as under C.
TEST_P(RoadInLocale, ModuleTreeListsTheSameFeaturesAsUnderC) {
  // One run lists both producers, so the comparison at the end covers the Camera Link side as
  // well.
  const std::vector<std::string> args = {"--features", ZT_CXP_CTI, ZT_CL_CTI};
  const outcome here = run("module_tree", args);
  EXPECT_EQ(here.exit_code, 0) << here.err;
  // Every CoaXPress camera opened, with its features (the Camera Link cameras of this scenario
  // speak no GenCP, in every locale).
  for (const char* card : {"Arden(ZA2401-0001)", "Cedar(ZC2402-0002)"}) {
    const std::string camera = std::string(ZT_CXP_CTI) + "/" + card + "/device0/remote_device";
    // The path goes into a pattern, so its special characters are escaped first:
    // Arden(ZA2401-0001) becomes Arden\(ZA2401-0001\). Unescaped, the parentheses would form a
    // group and not match themselves.
    EXPECT_TRUE(std::regex_search(here.out, std::regex(" " + std::regex_replace(camera, std::regex("[()./]"), "\\$&") +
                                                       "  Device  \"ZX-CXP Emulated Camera\"  initialized\n")))
        << here.out;
    // The camera's path alone on a line heads its features. The search below starts there, so a
    // frame rate listed further up for another camera does not count for this one.
    const auto listing = here.out.find("\n" + camera + "\n");
    ASSERT_NE(listing, std::string::npos) << here.out;
    EXPECT_NE(here.out.find("/AcquisitionControl/AcquisitionFrameRate  float  RW  ", listing), std::string::npos);
  }
  // The "C" run would only be compared with itself. The conversion to std::string makes this a
  // comparison of texts, not of pointers.
  if (std::string(GetParam()) == "C") return;
  const outcome c = run("module_tree", args, "C");
  // The whole output must be equal, so a differing value, a missing feature or a changed order
  // fails without a table of features.
  EXPECT_EQ(here.out, c.out);
}

// mp4_mux --fps: a whole, finite number in the C form within what the time scale holds.
TEST_P(RoadInLocale, MuxerTakesFramesPerSecondInTheCForm) {
  // The clip is a bare H.264 stream of 10 frames without B-frames, so its pictures are stored in
  // the order they are shown.
  const fs::path clip = dir / "clip.h264";
  const std::string make =
      "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 10 -c:v "
      "libx264 -pix_fmt yuv420p -bf 0 -f h264 '" +
      clip.string() + "' 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  // Every refusal must end with this hint; the $ after the line break allows nothing behind it.
  const std::string hint = "; it takes frames per second from 0\\.001 to 1000000, such as 25 or 29\\.97\n$";
  struct row {
    const char* fps;
    int exit_code;
    std::string err;
  };
  const row rows[] = {
      {"29.97", 0, "^$"},
      {"29,97", 2, "^mp4_mux: --fps 29,97: not a number, the decimal separator is '\\.'" + hint},
      {"25abc", 2, "^mp4_mux: --fps 25abc: not a number" + hint},
      {"1e7", 2, "^mp4_mux: --fps 1e7: out of range" + hint},
      {"0", 2, "^mp4_mux: --fps 0: out of range" + hint},
      {"nan", 2, "^mp4_mux: --fps nan: not a finite number" + hint},
  };
  for (const auto& r : rows) {
    const fs::path mp4 = dir / "out.mp4";
    // Removes what the row before wrote; the file of the 29.97 row would otherwise make the
    // refused rows look as if they had produced one.
    fs::remove(mp4);
    const outcome got = run("mp4_mux", {"--video", clip.string(), "--fps", r.fps, mp4.string()});
    EXPECT_EQ(got.exit_code, r.exit_code) << r.fps << "\n" << got.err;
    EXPECT_TRUE(std::regex_search(got.err, std::regex(r.err))) << r.fps << "\n" << got.err;
    // A refused rate must leave no output file behind, not even an empty one.
    EXPECT_EQ(fs::exists(mp4), r.exit_code == 0) << r.fps;
  }
  // The recording's rate, read by an independent reader: 29.97 frames/s exactly.
  const std::string probe =
      "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate,nb_frames -of "
      "default=nw=1 '" +
      (dir / "out.mp4").string() + "' >'" + (dir / "probe.txt").string() + "'";
  // The refused rows have removed the good file, so it is made once more for the probe.
  fs::remove(dir / "out.mp4");
  ASSERT_EQ(run("mp4_mux", {"--video", clip.string(), "--fps", "29.97", (dir / "out.mp4").string()}).exit_code, 0);
  ASSERT_EQ(std::system(probe.c_str()), 0);
  // The rate has to be the exact fraction 2997/100, not the nearby 30000/1001, and none of the 10
  // frames may be missing.
  EXPECT_EQ(slurp(dir / "probe.txt"), "r_frame_rate=2997/100\nnb_frames=10\n");
}

// Test names may hold only letters, digits and underscores, so "de_DE.UTF-8" cannot serve as one.
// A third locale would need a name of its own here, as each index after 0 gives de_DE and names
// must be unique.
INSTANTIATE_TEST_SUITE_P(Locales, RoadInLocale, testing::Values("C", kDecimalComma),
                         [](const auto& info) { return std::string(info.index == 0 ? "C" : "de_DE"); });

}  // namespace
