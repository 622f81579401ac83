// The tools as a user runs them on the emulated cards: what they print, their exit codes, and the
// frames they save.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <card_lock/card_lock.hpp>

namespace {

namespace fs = std::filesystem;

struct run_result {
  int exit_code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own, removed at the end; HOME points there.
struct tools_env : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tools_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Runs a tool with the emulated machine of `scenario` ("" for none) and the build's module
  // descriptions; stdout and stderr apart.
  run_result run(const std::string& tool, const std::vector<std::string>& args,
                 const std::string& scenario = std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json",
                 const std::string& config_dir = ZT_CONFIG_DIR, const std::string& shell_first = "") {
    const fs::path out = dir / "out.txt", err = dir / "err.txt";
    std::string cmd = "cd '" + dir.string() + "' && " + shell_first + " env ";
    cmd += scenario.empty() ? "-u PCIE_DMA_EMULATION " : "PCIE_DMA_EMULATION='" + scenario + "' ";
    cmd += "HOME='" + dir.string() + "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + config_dir + "' ";
    // ds_grab runs Qt's and FFmpeg's threads, whose end the sanitizer's leak check at exit does not
    // always survive: no leak check for it, as in ds_grab's own tests.
    if (tool == "ds_grab") cmd += "ASAN_OPTIONS=detect_leaks=0 ";
    cmd += std::string("'") + ZT_BIN_DIR + "/" + tool + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    run_result r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
};

#ifdef ZT_XVFB_RUN
#define ZT_XVFB_RUN_OR_EMPTY ZT_XVFB_RUN
#else
#define ZT_XVFB_RUN_OR_EMPTY ""
#endif

bool has(const std::string& text, const std::string& pattern) { return std::regex_search(text, std::regex(pattern)); }

// Starts a tool (args[0], then its arguments) in `dir` as a foreground program would run, on the
// emulated machine of `scenario`: its stdout into the pipe `out_fd` reads, its stderr into `err`.
pid_t start_tool(const std::vector<std::string>& args, const std::string& scenario, const fs::path& dir,
                 const fs::path& err, int& out_fd) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ctrl-C reaches a program run in the foreground. A suite run from a script's background job
    // starts with SIGINT ignored, which the tools rightly keep.
    ::signal(SIGINT, SIG_DFL);
    ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_CONFIG_DIR, 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::FILE* e = std::freopen(err.c_str(), "w", stderr);
    if (!e) ::_exit(127);
    const std::string tool = std::string(ZT_BIN_DIR) + "/" + args[0];
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (pid < 0) ::close(out[0]);
  out_fd = out[0];
  return pid;
}

std::string stream_fixture() { return std::string(ZT_SOURCE_DIR) + "/gentl_producer/tests/fixtures/stream_cxp.json"; }

using Tools = tools_env;

TEST_F(Tools, HelpGoesToStdoutWithExitZero) {
  for (const char* tool : {"gentl_grab", "gentl_info", "kcap_grab", "genapi_dump", "pcie_probe", "cxp_discover"}) {
    const auto r = run(tool, {"--help"});
    EXPECT_EQ(r.exit_code, 0) << tool;
    EXPECT_TRUE(has(r.out, "^usage: ")) << tool << ": " << r.out;
    EXPECT_EQ(r.err, "") << tool;
  }
}

TEST_F(Tools, BadCommandLinesExitTwoWithTheReason) {
  struct row {
    const char* tool;
    std::vector<std::string> args;
    const char* message;
  };
  const row rows[] = {
      {"gentl_grab", {ZT_CXP_CTI, "--bogus"}, "unknown option --bogus"},
      {"gentl_grab",
       {ZT_CXP_CTI, "--device", "4294967296"},
       "--device takes a number from 0 to 4294967295, not \"4294967296\""},
      {"gentl_grab", {ZT_CXP_CTI, "--frames", "0"}, "--frames takes a number from 1"},
      {"gentl_grab", {ZT_CXP_CTI, "--buffers", "4097"}, "--buffers takes a number from 1 to 4096"},
      {"gentl_grab", {ZT_CXP_CTI, "--frames", "-3"}, "--frames takes a number"},
      {"gentl_grab", {ZT_CXP_CTI, "--set"}, "--set needs a value"},
      {"gentl_grab", {ZT_CXP_CTI, "--set", "=5"}, "--set needs a feature name"},
      {"gentl_grab", {ZT_CXP_CTI, "--set", "Width="}, "--set Width= needs a value after '=' (NAME=VALUE)"},
      {"gentl_info", {ZT_CXP_CTI, "--set", "Width="}, "--set Width= needs a value after '='"},
      {"gentl_grab", {ZT_CXP_CTI, "--get", "Width=5"}, "--get takes a feature name"},
      {"gentl_grab", {ZT_CXP_CTI, "--module", "card"}, "--module takes system, interface, device, stream or camera"},
      {"gentl_grab", {}, "no producer given"},
      {"gentl_info", {ZT_CXP_CTI, "--tre"}, "unknown option --tre"},
      {"gentl_info", {ZT_CXP_CTI, "--device", "99999999999"}, "--device takes a number"},
      {"kcap_grab", {"--frames", "4294967296"}, "--frames takes a number from 1 to 4294967295"},
      {"kcap_grab", {"--timeout", "0"}, "--timeout takes a number from 1"},
      {"kcap_grab", {"--verbose"}, "unknown option --verbose"},
      {"genapi_dump", {"--all", "x.xml"}, "unknown option --all"},
      {"pcie_probe", {"--all"}, "unknown argument --all"},
      {"cxp_discover", {"-x"}, "unknown option -x"},
  };
  for (const auto& r : rows) {
    const auto got = run(r.tool, r.args);
    EXPECT_EQ(got.exit_code, 2) << r.tool << " " << r.message << "\n" << got.err;
    EXPECT_NE(got.err.find(r.message), std::string::npos) << r.tool << ": " << got.err;
  }
}

#ifdef ZT_HAVE_DS_GRAB
// ds_grab's command line: a refused option, a missing value, a second producer and an empty
// argument are bad arguments; a line without a producer gets the usage.
TEST_F(Tools, DsGrabCommandLines) {
  struct row {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
    const char* err;
  };
  const row rows[] = {
      {{"--help"}, 0, "^usage: ds_grab ", "^$"},
      {{ZT_CXP_CTI, "--frames", "0"}, 2, "^$", "^ds_grab: bad argument --frames\nusage: "},
      {{ZT_CXP_CTI, "--record"}, 2, "^$", "^ds_grab: bad argument --record\nusage: "},
      {{ZT_CXP_CTI, "second.cti"}, 2, "^$", "^ds_grab: bad argument second.cti\nusage: "},
      {{ZT_CXP_CTI, ""}, 2, "^$", "^ds_grab: bad argument \nusage: "},
      {{"--frames", "3"}, 2, "^$", "^usage: ds_grab "},
  };
  for (const auto& r : rows) {
    const auto got = run("ds_grab", r.args);
    const std::string line = r.args.empty() ? "" : r.args.back();
    EXPECT_EQ(got.exit_code, r.exit_code) << line << "\n" << got.err;
    EXPECT_TRUE(has(got.out, r.out)) << line << ": " << got.out;
    EXPECT_TRUE(has(got.err, r.err)) << line << ": " << got.err;
  }
}
#endif

// --set and --get on each node map, and each way a request fails, through gentl_grab on a small
// free-running camera.
TEST_F(Tools, GentlGrabFeatureRequests) {
  struct row {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // regular expressions
    const char* err;
  };
  const row rows[] = {
      {{"--get", "Width"}, 0, "Width = 64\n", "^$"},
      {{"--set", "Width=32", "--set", "Height=8", "--get", "Width"},
       0,
       "Width = 32\n(.|\n)*image: 32x8 Mono8 \\(0x01080001\\)",
       "^$"},
      {{"--module", "device", "--get", "DeviceTriggerMode", "--module", "stream", "--get", "StreamID"},
       0,
       "DeviceTriggerMode = Software\nStreamID = stream0\n",
       "^$"},
      {{"--module", "interface", "--get", "CardSerialNumber"}, 0, "CardSerialNumber = ZT-STREAM-0\n", "^$"},
      {{"--set", "TestPattern=Off", "--set", "TriggerSoftware"}, 0, "frames 2, lost 0", "^$"},
      {{"--set", "Widht=5"}, 1, "^$", "cannot set Widht to 5: the camera node map has no feature Widht"},
      {{"--set", "Width=5000"},
       1,
       "^$",
       "cannot set Width to 5000: bad value, out of range 16 to 64, increment 4; -10013 ZT_ERR_EXCEPTION.*access mode "
       "RW"},
      // Text that is not a decimal integer is refused before anything is written ("1e3" would be 1).
      {{"--set", "Width=abc"},
       1,
       "^$",
       "cannot set Width to abc: bad value, not a decimal integer \\(range 16 to 64, increment 4\\)"},
      {{"--set", "Width=1e3"},
       1,
       "^$",
       "cannot set Width to 1e3: bad value, not a decimal integer \\(range 16 to 64, increment 4\\)"},
      {{"--set", "Width=0x20"},
       1,
       "^$",
       "cannot set Width to 0x20: bad value, not a decimal integer \\(range 16 to 64, increment 4\\)"},
      // A value between the steps is refused with the steps beside it, not rounded unseen.
      {{"--set", "Width=41", "--get", "Width"},
       1,
       "^$",
       "^gentl_grab: cannot set Width to 41: bad value, not a multiple of the increment 4: 40 or 44 \\(range 16 to "
       "64, increment 4\\)\n$"},
      {{"--set", "Width=44", "--get", "Width"}, 0, "^Width = 44\n", "^$"},
      {{"--set", "Width=99999999999999999999"},
       1,
       "^$",
       "cannot set Width to 99999999999999999999: bad value, outside the 64-bit integer range \\(range 16 to 64"},
      {{"--set", "PixelFormat=Mono9"},
       1,
       "^$",
       "bad value, not an entry of the enumeration; -10010 ZT_ERR_NOT_FOUND_BY_GENAPI"},
      {{"--set", "PayloadSize=5"}, 1, "^$", "cannot set PayloadSize to 5: access mode RO \\(read-only\\)"},
      // A value left out is a bad command line, as "--set =5" is; the node's type says so.
      {{"--set", "Width"},
       2,
       "^$",
       "^gentl_grab: --set Width needs a value: Width is an integer, give --set Width=VALUE\n$"},
      {{"--module", "device", "--set", "DeviceTriggerMode=Bogus"},
       1,
       "^$",
       "DeviceTriggerMode to Bogus: bad value, not an entry"},
      {{"--module", "system", "--get", "NoSuchFeature"}, 1, "^$", "the system node map has no feature NoSuchFeature"},
  };
  for (const auto& r : rows) {
    std::vector<std::string> args = {ZT_CXP_CTI, "--frames", "2", "--buffers", "2"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const auto got = run("gentl_grab", args, stream_fixture());
    std::string what;
    for (const auto& a : r.args) what += a + " ";
    EXPECT_EQ(got.exit_code, r.exit_code) << what << "\n" << got.out << got.err;
    const std::string& out = got.out;  // what the user sees
    if (std::string(r.out) == "^$") {
      EXPECT_FALSE(has(out, "image:")) << what << ": grabbed after a failed request\n" << out;
    } else {
      EXPECT_TRUE(has(out, r.out)) << what << "\n" << out;
    }
    // Sanitizer builds leave the libraries' stderr on the terminal: the producer's one line naming
    // its log file is not the tool's.
    const std::string err = std::regex_replace(got.err, std::regex("GenTL producer: .*\n"), "");
    EXPECT_TRUE(has(err, r.err)) << what << "\n" << got.err;
  }
  // A camera without a port (Camera Link without GenCP): the producer's reason comes along.
  const auto cl = run("gentl_grab", {ZT_CL_CTI, "--frames", "1", "--set", "Width=100"});
  EXPECT_EQ(cl.exit_code, 1);
  EXPECT_TRUE(has(cl.err,
                  "cannot set Width to 100: no camera node map to address \\(camera speaks no GenCP: set "
                  "DeviceLinkMode=GenCP\\)"))
      << cl.err;
}

// A HexNumber integer (CLPixelFormat) is shown in hexadecimal, yet a decimal number set means its
// decimal value: the value gentl_info prints must write back as itself, not be read as hexadecimal.
TEST_F(Tools, GentlGrabHexNumberFeatureTakesDecimalText) {
  struct row {
    const char* value;
    int exit_code;
    const char* out;  // regular expressions
    const char* err;
  };
  const row rows[] = {
      // No format the card takes: the grab fails, but on the value that was typed.
      {"10", 1, "\nCLPixelFormat = 0xa\n", "payload size failed"},
      {"1080001", 1, "\nCLPixelFormat = 0x107ac1\n", "payload size failed"},
      {"17301505", 0, "\nCLPixelFormat = 0x1080001\n(.|\n)*image: 1920x1080 Mono8", "^$"},
      {"0x1080001", 0, "\nCLPixelFormat = 0x1080001\n(.|\n)*image: 1920x1080 Mono8", "^$"},
      {"abc", 1, "",
       "cannot set CLPixelFormat to abc: bad value, not a decimal or 0x hexadecimal integer \\(range 0 to "
       "4294967295\\)"},
      {"0x0108000G", 1, "",
       "cannot set CLPixelFormat to 0x0108000G: bad value, not a decimal or 0x hexadecimal integer \\(range 0 to "
       "4294967295\\)"},
  };
  for (const auto& r : rows) {
    const auto got = run("gentl_grab", {ZT_CL_CTI, "--frames", "1", "--module", "device", "--set",
                                        std::string("CLPixelFormat=") + r.value, "--get", "CLPixelFormat"});
    EXPECT_EQ(got.exit_code, r.exit_code) << r.value << "\n" << got.out << got.err;
    EXPECT_TRUE(has(got.out, r.out)) << r.value << "\n" << got.out;
    if (r.exit_code != 0) {
      EXPECT_FALSE(has(got.out, "image:")) << r.value << "\n" << got.out;
    }
    const std::string err = std::regex_replace(got.err, std::regex("GenTL producer: .*\n"), "");
    EXPECT_TRUE(has(err, r.err)) << r.value << "\n" << got.err;
  }
}

TEST_F(Tools, KcapGrabAndGentlInfoFeatureRequests) {
  auto k =
      run("kcap_grab", {"--cti", ZT_CXP_CTI, "--frames", "2", "--set", "Width=32", "--get", "Width"}, stream_fixture());
  EXPECT_EQ(k.exit_code, 0) << k.err;
  EXPECT_TRUE(has(k.out, "Width = 32\n(.|\n)*image: 32x16 Mono8")) << k.out;
  k = run("kcap_grab", {"--cti", ZT_CXP_CTI, "--set", "Width=7"}, stream_fixture());
  EXPECT_EQ(k.exit_code, 1);
  EXPECT_TRUE(has(k.err, "cannot set Width to 7: bad value, out of range 16 to 64")) << k.err;
  k = run("kcap_grab", {"--cti", ZT_CXP_CTI, "--set", "Width=33"}, stream_fixture());
  EXPECT_EQ(k.exit_code, 1);
  EXPECT_TRUE(has(k.err, "cannot set Width to 33: bad value, not a multiple of the increment 4: 32 or 36")) << k.err;
  EXPECT_FALSE(has(k.out, "image:")) << k.out;
  k = run("kcap_grab", {"--cti", ZT_CXP_CTI, "--module", "system", "--get", "TLPath"}, stream_fixture());
  EXPECT_EQ(k.exit_code, 1);
  EXPECT_TRUE(has(k.err, "no system node map to address")) << k.err;
  k = run("kcap_grab", {"--cti", ZT_CXP_CTI, "--set", "Width"}, stream_fixture());
  EXPECT_EQ(k.exit_code, 2);
  EXPECT_TRUE(has(k.err, "(^|\n)kcap_grab: --set Width needs a value: Width is an integer, give --set Width=VALUE\n"))
      << k.err;
  EXPECT_FALSE(has(k.out, "image:")) << k.out;

  auto i = run("gentl_info", {ZT_CXP_CTI, "--device", "0", "--get", "Width", "--set", "Width=48", "--get", "Width"},
               stream_fixture());
  EXPECT_EQ(i.exit_code, 0) << i.err;
  EXPECT_TRUE(has(i.out, "Width = 64\nWidth = 48\n")) << i.out;
  i = run("gentl_info", {ZT_CXP_CTI, "--set", "PayloadSize=1"}, stream_fixture());
  EXPECT_EQ(i.exit_code, 1);
  EXPECT_TRUE(has(i.err, "access mode RO")) << i.err;
  i = run("gentl_info", {ZT_CXP_CTI, "--device", "7", "--get", "Width"}, stream_fixture());
  EXPECT_EQ(i.exit_code, 1);
  EXPECT_TRUE(has(i.err, "no device 7 \\(devices 0 to 2\\)")) << i.err;
  i = run("gentl_info", {ZT_CXP_CTI, "--set", "Width"}, stream_fixture());
  EXPECT_EQ(i.exit_code, 2);
  EXPECT_TRUE(has(i.err, "gentl_info: --set Width needs a value: Width is an integer")) << i.err;
}

// On the emulated cards the tools print what the user asked for and nothing else: the status lines
// of the libraries they load ("[KCAP]...", a card request refused while the Camera Link producer
// looks for its cards) go to the tool's log file; the producer's own ("[BML]... created already",
// "close_interface_info:...") to the producer's log.
TEST_F(Tools, OnlyTheToolsLinesReachTheTerminal) {
  struct run_case {
    std::string tool;
    std::vector<std::string> args;
    std::string lines;          // what every line of stdout is
    std::string logged;         // a library line the log must hold
    bool producer_log = false;  // in the producer's log (gentl_cti.log), else in the tool's
  };
  // Sanitizer builds keep standard error on the terminal for their reports.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool stderr_kept = true;
#else
  const bool stderr_kept = false;
#endif
  const std::string frame = "frame \\d+: id \\d+, camera frame \\d+, \\d+ bytes, time stamp \\d+ us";
  // A paced camera loses frames that fall due while no buffer waits (a slow sanitizer build).
  const std::string grab_total = "frames 3, lost \\d+, frame-order errors 0, [0-9.]+ frames/s, [0-9.]+ MB/s";
  const std::string kcap_lines =
      "cards: \\d+|camera: Zentrova ZX-CXP Emulated Camera, serial \\S+|image: \\d+x\\d+ Mono8 \\(0x01080001\\)(, "
      "offset 0,0)?|frames: 3 of 3|frame rate: [0-9.]+ fps|lost frames: \\d+|incomplete frames: 0";
  std::vector<run_case> cases = {
      {"gentl_info",
       {"--tree", "--camera", ZT_CXP_CTI},
       "Producer .*|System( opened| closed: ok)?|\\s.*",
       "[BML]device 0 created already!",
       true},
      {"gentl_info",
       {"--tree", "--camera", ZT_CL_CTI},
       "Producer .*|System( opened| closed: ok)?|\\s.*",
       "is a CoaXPress card: not served here",
       true},
      {"gentl_grab",
       {ZT_CXP_CTI, "--frames", "3"},
       "device device0, stream stream0, payload \\d+ bytes, 8 buffers|image: 4096x3072 Mono8 \\(0x01080001\\)|" +
           frame + "|" + grab_total,
       "[BML]device 0 created already!",
       true},
      {"gentl_grab",
       {ZT_CL_CTI, "--frames", "3"},
       "device device0, stream stream0, payload \\d+ bytes, 8 buffers|image: 1920x1080 Mono8 \\(0x01080001\\)|" +
           frame + "|" + grab_total +
           "|camera: no port \\(DevGetPort -1014 GC_ERR_NOT_AVAILABLE \\(camera speaks no GenCP: set "
           "DeviceLinkMode=GenCP\\)\\): the card's geometry is grabbed",
       "is a CoaXPress card: not served here",
       true},
      {"kcap_grab", {"--cti", ZT_CXP_CTI, "--frames", "3"}, kcap_lines, "[KCAP INFO] kcap init"},
      {"kcap_grab",
       {"--cti", ZT_CL_CTI, "--frames", "3"},
       kcap_lines,
       "[KCAP INFO]  no camera port: camera speaks no GenCP"},
  };
#ifdef ZT_HAVE_DS_GRAB
  // ds_grab also loads Qt, FFmpeg and OpenCV.
  cases.push_back({"ds_grab",
                   {ZT_CXP_CTI, "--frames", "3", "--record", "clip.mpg"},
                   "stream: \\S+|image: \\d+x\\d+ Mono8|frames: \\d+|errors: 0|recorded: clip.mpg \\(\\d+ frames\\)",
                   "close_interface_info:0x",
                   true});
#endif
  const std::regex line_re("[^\n]*\n");
  for (const auto& c : cases) {
    const std::string what = c.tool + " " + c.args.front() + " " + c.args.back();
    const auto r = run(c.tool, c.args);
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
    if (!stderr_kept) {
      EXPECT_EQ(r.err, "") << what;
    }
    ASSERT_FALSE(r.out.empty()) << what;
    EXPECT_EQ(r.out.back(), '\n') << what;
    const std::regex allowed(c.lines);
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line_re), end; it != end; ++it) {
      const std::string line = it->str().substr(0, it->length() - 1);
      EXPECT_TRUE(std::regex_match(line, allowed)) << what << ": stray line \"" << line << "\"";
      EXPECT_EQ(line.find("[KCAP"), std::string::npos) << what << ": " << line;
      EXPECT_EQ(line.find("[BML]"), std::string::npos) << what << ": " << line;
    }
    const std::string name = c.producer_log ? "nonbrand" : c.tool;
    const fs::path folder =
        ::access("/var/log/nonbrand", W_OK) == 0 ? fs::path("/var/log/nonbrand") : dir / ".local" / "state" / name;
    const fs::path file = folder / (c.producer_log ? "gentl_cti.log" : c.tool + ".log");
    const std::string log = slurp(file) + (stderr_kept ? r.err : "");
    EXPECT_NE(log.find(c.logged), std::string::npos) << what << ": " << file << "\n" << log;
  }
}

// A clean start on a sound machine is a normal road: nothing on standard error, and neither the tool's
// log nor the producer's holds an error or a warning row (a CoaXPress card met by the Camera Link
// producer, a Camera Link camera that speaks no GenCP, are normal).
TEST_F(Tools, CleanStartLogsNoErrorOrWarning) {
  struct row {
    std::string tool;
    std::vector<std::string> args;
    bool logs = true;  // a producer loaded: its log and the tool's are written
  };
  std::vector<row> rows = {
      {"pcie_probe", {}, false},
      {"cxp_discover", {}, false},
      {"gentl_info", {ZT_CXP_CTI}},
      {"gentl_info", {"--tree", "--camera", ZT_CXP_CTI}},
      {"gentl_info", {"--tree", "--camera", ZT_CL_CTI}},
      {"gentl_grab", {ZT_CXP_CTI, "--frames", "3"}},
      {"gentl_grab", {ZT_CL_CTI, "--frames", "3"}},
      {"kcap_grab", {"--cti", ZT_CXP_CTI, "--frames", "3"}},
      {"kcap_grab", {"--cti", ZT_CL_CTI, "--frames", "3"}},
  };
#ifdef ZT_HAVE_DS_GRAB
  rows.push_back({"ds_grab", {ZT_CXP_CTI, "--frames", "3"}});
#endif
#ifdef ZT_HAVE_MODULE_TREE
  for (const char* cti : {ZT_CXP_CTI, ZT_CL_CTI}) rows.push_back({"module_tree", {cti}});
#endif
  // A shared log folder holds other programs' rows: only the terminal is checked then.
  const bool own_logs = ::access("/var/log/nonbrand", W_OK) != 0;
  const std::regex bad_row("(^|\n)[^\n]*(LOG_(ERROR|WARNING|CRITICAL)|\\[KCAP (ERROR|WARN))[^\n]*");
  for (const auto& r : rows) {
    std::string what = r.tool;
    for (const auto& a : r.args) what += " " + a;
    std::error_code ec;
    fs::remove_all(dir / ".local", ec);
    const auto result = run(r.tool, r.args);
    EXPECT_EQ(result.exit_code, 0) << what << "\n" << result.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(result.err, "") << what;
#endif
    if (!own_logs) continue;
    int logs = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / ".local" / "state", ec)) {
      if (e.path().extension() != ".log") continue;
      ++logs;
      const std::string log = slurp(e.path());
      std::smatch m;
      EXPECT_FALSE(std::regex_search(log, m, bad_row)) << what << ": " << e.path() << ":" << m.str();
    }
    if (r.logs) {
      EXPECT_GT(logs, 0) << what << ": no log written";
    }
  }
}

// Both producers on a machine with both kinds of card name their cards by one rule: an interface is
// "<model>(<serial>)" and shows as that with "[<links>d<links>s]"; a device is named by its camera
// ("<vendor> <model>(<id>)") where the camera tells its name, else by its id alone.
TEST_F(Tools, BothProducersNameCardsByOneRule) {
  const std::regex interface_line("  Interface (\\w+)\\(([A-Z0-9-]+)\\): \\1\\(\\2\\)\\[(\\d+)d\\3s\\]");
  const std::regex device_line("    Device device\\d+(: \\S.*\\S)?");
  int interfaces = 0;
  for (const char* cti : {ZT_CXP_CTI, ZT_CL_CTI}) {
    const auto r = run("gentl_info", {"--tree", cti});
    EXPECT_EQ(r.exit_code, 0) << cti << "\n" << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  Interface ", 0) == 0) {
        EXPECT_TRUE(std::regex_match(line, interface_line)) << cti << ": \"" << line << "\"";
        ++interfaces;
      }
      if (line.rfind("    Device ", 0) == 0) {
        EXPECT_TRUE(std::regex_match(line, device_line)) << cti << ": \"" << line << "\"";
      }
    }
  }
  EXPECT_EQ(interfaces, 3) << "default.json has two CoaXPress cards and one Camera Link card";
#ifdef ZT_HAVE_MODULE_TREE
  const auto tree = run("module_tree", {ZT_CXP_CTI, ZT_CL_CTI});
  EXPECT_EQ(tree.exit_code, 0) << tree.err;
  const std::regex device_row("\\s+\\S+/device(\\d+)  TLDevice  \"(.+)\"  initialized");
  int devices = 0;
  std::istringstream rows(tree.out);
  for (std::string row; std::getline(rows, row);) {
    std::smatch m;
    if (row.find("  TLDevice  ") == std::string::npos) continue;
    ++devices;
    ASSERT_TRUE(std::regex_match(row, m, device_row)) << row;
    const std::string id = "device" + m[1].str(), name = m[2].str();
    EXPECT_TRUE(name == id || std::regex_match(name, std::regex("\\S.* \\S.*\\(" + id + "\\)"))) << row;
  }
  EXPECT_EQ(devices, 4) << tree.out;
#endif
}

#ifdef ZT_HAVE_DS_GRAB
// A failing ds_grab says why in one line of its own on stderr; the libraries' lines stay in its log.
TEST_F(Tools, DsGrabFailureIsOneLineOfItsOwn) {
  const auto r = run("ds_grab", {ZT_CL_CTI, "--frames", "3"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(std::regex_match(r.err, std::regex("ds_grab: the stream's device has no remote device port[^\n]*"
                                                 " \\(the libraries' messages are in [^\n]*ds_grab.log\\)\n")))
      << r.err;
#else
  EXPECT_TRUE(has(r.err, "ds_grab: the stream's device has no remote device port")) << r.err;
#endif
}
#endif

TEST_F(Tools, FailuresGiveTheRealCause) {
  auto r = run("gentl_grab", {ZT_CXP_CTI, "--frames", "1", "--save", "/nonexistent/folder/x.png"}, stream_fixture());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.err, "cannot save /nonexistent/folder/x.png: the folder /nonexistent/folder does not exist\n"))
      << r.err;
  EXPECT_FALSE(has(r.out, "image:")) << "refused before the grab\n" << r.out;
  EXPECT_FALSE(has(r.err, "pixel format")) << r.err;
  r = run("gentl_grab", {(dir / "missing.cti").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(has(r.err, "cannot load .*missing.cti")) << r.err;
  for (const char* tool : {"gentl_grab", "gentl_info", "kcap_grab", "pcie_probe", "cxp_discover"}) {
    std::vector<std::string> args;
    if (std::string(tool) == "gentl_grab" || std::string(tool) == "gentl_info") args = {ZT_CXP_CTI};
    if (std::string(tool) == "kcap_grab") args = {"--cti", ZT_CXP_CTI};
    const auto none = run(tool, args, "");
    EXPECT_TRUE(has(none.err, "PCIE_DMA_EMULATION is unset")) << tool << ": " << none.err;
    EXPECT_EQ(none.exit_code, 1) << tool;
  }
  const auto folder = run("genapi_dump", {dir.string()});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_TRUE(has(folder.err, "is not a file \\(a folder\\)")) << folder.err;
}

// A camera slower than the wait: the grab ends on its time-out in words that name the wait and how
// far the grab got, not as a producer failure whose log holds nothing about it; the frame it did
// grab is saved, as on Ctrl-C.
TEST_F(Tools, GentlGrabSaysNoFrameCameWithinTheTimeOutAndSavesWhatItGrabbed) {
  const fs::path slow = dir / "slow.json";
  std::ofstream(slow) << R"({"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, )"
                      << R"("width": 64, "height": 64, "pixel_format": "Mono8", "fps": 0.2}]}]})";
  const auto r =
      run("gentl_grab", {ZT_CXP_CTI, "--frames", "3", "--timeout", "3000", "--save", "last.png"}, slow.string());
  EXPECT_EQ(r.exit_code, 1);
  // The first frame comes at the start, the next one 5 s later.
  EXPECT_TRUE(has(r.out, "\nframe 1: id 1, camera frame 0, 4096 bytes")) << r.out;
  EXPECT_TRUE(has(r.out, "\nsaved last.png \\(64x64\\)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\nframes 1, lost 0, frame-order errors 0")) << r.out;
  EXPECT_TRUE(fs::file_size(dir / "last.png") > 0);
  EXPECT_EQ(r.err,
            "gentl_grab: no frame came within 3000 ms (--timeout) after 1 of 3 frames: the camera sends none, or "
            "fewer than one in that time\n");
}

// A cause the libraries wrote to the tool's log reaches the terminal with the failure, whose line
// names the log: a scenario key the emulator refuses, a module description the producer cannot
// use. An interface that does not open fails gentl_info and is named, with its reason, by the
// grabbing tools instead of their counting devices past it.
TEST_F(Tools, FailuresBringTheLibrariesCausesToTheTerminal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string log_named;  // standard error stays on the terminal: no log to name
#else
  const std::string log_named = " \\(the libraries' messages are in [^\n]+\\.log\\)\n";
#endif
  std::string scenario = slurp(std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json");
  scenario.replace(scenario.find("\"serial\""), 8, "\"serail\"");
  std::ofstream(dir / "misspelt.json") << scenario;
  const std::string misspelt = (dir / "misspelt.json").string();
  const std::string refused = "emulator: " + misspelt + ": cards\\[0\\]: unknown field \"serail\"; no card emulated";
  struct row {
    std::string tool;
    std::vector<std::string> args;
    std::string scenario, config_dir;
    int exit_code;
    std::string cause, failure;  // regular expressions
  };
  const fs::path broken_cfg = dir / "cfg";
  fs::create_directories(broken_cfg);
  for (const auto& e : fs::directory_iterator(ZT_CONFIG_DIR))
    if (e.is_regular_file()) fs::copy_file(e.path(), broken_cfg / e.path().filename());
  const fs::path interface_xml = broken_cfg / "CXP_PRODUCERlink_TLInterface_1_0_1.xml";
  const std::string whole = slurp(interface_xml);
  std::ofstream(interface_xml, std::ios::trunc) << whole.substr(0, whole.size() / 2);
  const std::string unusable =
      "interface Arden\\(ZA2401-0001\\) cannot be opened: -1014 GC_ERR_NOT_AVAILABLE \\(module "
      "description [^\n]*CXP_PRODUCERlink_TLInterface_1_0_1.xml is not a valid description";
  const std::string cfg = ZT_CONFIG_DIR;
  const row rows[] = {
      {"gentl_grab",
       {ZT_CXP_CTI, "--frames", "1"},
       misspelt,
       cfg,
       1,
       refused,
       "gentl_grab: no card in the emulated machine of " + misspelt + log_named},
      {"kcap_grab",
       {"--cti", ZT_CXP_CTI, "--frames", "1"},
       misspelt,
       cfg,
       1,
       refused,
       "kcap_grab: no card in the emulated machine of " + misspelt + log_named},
      {"gentl_info",
       {ZT_CXP_CTI},
       misspelt,
       cfg,
       1,
       refused,
       "gentl_info: no card in the emulated machine of " + misspelt + log_named},
      {"gentl_info",
       {"--tree", ZT_CXP_CTI},
       misspelt,
       cfg,
       1,
       refused,
       "gentl_info: no card in the emulated machine of " + misspelt + log_named},
      {"gentl_info",
       {"--tree", ZT_CXP_CTI},
       "",
       broken_cfg.string(),
       1,
       "GenTL producer: module description",
       "gentl_info: " + unusable + "[^\n]*" + log_named},
      {"gentl_grab",
       {ZT_CXP_CTI, "--frames", "1"},
       "",
       broken_cfg.string(),
       1,
       "GenTL producer: module description",
       "gentl_grab: " + unusable + "[^\n]*" + log_named},
  };
  std::vector<row> all(std::begin(rows), std::end(rows));
#ifdef ZT_HAVE_DS_GRAB
  all.push_back({"ds_grab",
                 {ZT_CXP_CTI, "--frames", "1"},
                 misspelt,
                 cfg,
                 1,
                 "^ds_grab: " + refused + "\n",
                 "\nds_grab: no data stream opened by [^\n]*" + log_named + "$"});
#endif
  for (const row& r : all) {
    const std::string what = r.tool + " " + r.args.front() + " on " + r.scenario + r.config_dir;
    const auto got =
        run(r.tool, r.args,
            r.scenario.empty() ? std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json" : r.scenario,
            r.config_dir);
    EXPECT_EQ(got.exit_code, r.exit_code) << what << "\n" << got.err;
    EXPECT_TRUE(has(got.err, r.cause)) << what << "\n" << got.err;
    EXPECT_TRUE(has(got.err, r.failure)) << what << "\n" << got.err;
    EXPECT_FALSE(has(got.out, "image:")) << what << "\n" << got.out;
  }
}

// A save name that is empty or asks for a format the tools do not write is refused before any
// frame is grabbed; ".pgm" and ".png" (any case) are written as asked.
// Ctrl-C during a grab: the grab ends, its summary is printed as at a normal end, gentl_grab saves
// the last frame it grabbed for --save (held back from the queue, or copied with one buffer), and
// the tool ends by the signal, as the shell expects of an interrupted program.
TEST_F(Tools, CtrlCEndsTheGrabWithItsSummary) {
  struct row {
    std::vector<std::string> args;
    std::string running;  // stdout holds this once the grab runs
    std::string summary;  // what stdout ends with
    std::string said;     // stderr
  };
  const row rows[] = {
      {{"gentl_grab", ZT_CXP_CTI, "--frames", "4000000000"},
       "frame 1: ",
       "\nframes [1-9][0-9]*, lost \\d+, frame-order errors 0, [0-9.]+ frames/s, [0-9.]+ MB/s\n$",
       "gentl_grab: interrupted after [1-9][0-9]* frames\n"},
      {{"kcap_grab", "--cti", ZT_CXP_CTI, "--frames", "4000000000"},
       "image: ",
       "\nframes: \\d+ of 4000000000\nframe rate: [0-9.]+ fps\nlost frames: \\d+\nincomplete frames: 0\n$",
       "kcap_grab: interrupted after \\d+ frames\n"},
      {{"gentl_grab", ZT_CXP_CTI, "--frames", "4000000000", "--save", "kept.pgm"},
       "frame 3: ",
       "\nsaved kept.pgm \\(64x16\\)\nframes [1-9][0-9]*, lost \\d+, frame-order errors 0, [0-9.]+ frames/s, [0-9.]+ "
       "MB/s\n$",
       "gentl_grab: interrupted after [1-9][0-9]* frames\n"},
      {{"gentl_grab", ZT_CXP_CTI, "--frames", "4000000000", "--buffers", "1", "--save", "kept.pgm"},
       "frame 3: ",
       "\nsaved kept.pgm \\(64x16\\)\nframes [1-9][0-9]*, lost \\d+, frame-order errors 0, [0-9.]+ frames/s, [0-9.]+ "
       "MB/s\n$",
       "gentl_grab: interrupted after [1-9][0-9]* frames\n"},
  };
  for (const auto& r : rows) {
    const fs::path err = dir / "err.txt";
    const bool saving = r.args[r.args.size() - 2] == "--save";
    if (saving) std::ofstream(dir / "kept.pgm") << "the old image";
    int out_fd = -1;
    const pid_t pid = start_tool(r.args, stream_fixture(), dir, err, out_fd);
    ASSERT_GE(pid, 0);
    std::string text;
    char chunk[4096];
    bool signalled = false;
    for (;;) {
      const ssize_t n = ::read(out_fd, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
      if (!signalled && text.find(r.running) != std::string::npos) {
        ::kill(pid, SIGINT);
        signalled = true;
      }
    }
    ::close(out_fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(signalled) << r.args[0] << " never showed \"" << r.running << "\"\n" << text << slurp(err);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << r.args[0] << " status " << status;
    EXPECT_TRUE(has(text, r.summary)) << r.args[0] << "\n" << text;
    EXPECT_TRUE(has(slurp(err), r.said)) << r.args[0] << "\n" << slurp(err);
    // The user ended the grab: no log is pointed at, and a saved frame is not "nothing saved".
    EXPECT_FALSE(has(slurp(err), "nothing saved|libraries' messages")) << slurp(err);
    if (!saving) continue;
    const std::string file = slurp(dir / "kept.pgm");
    const std::string head = "P5\n64 16\n255\n";
    ASSERT_EQ(file.size(), head.size() + 64u * 16u) << r.args[0];
    ASSERT_EQ(file.substr(0, head.size()), head);
    // The emulated camera writes its frame number into the first 8 pixels.
    uint64_t number = 0;
    for (int i = 7; i >= 0; --i) number = number << 8 | static_cast<unsigned char>(file[head.size() + i]);
    std::smatch last;
    std::string rest = text;
    std::string camera_frame;
    while (std::regex_search(rest, last, std::regex("camera frame (\\d+),"))) {
      camera_frame = last[1];
      rest = last.suffix();
    }
    EXPECT_EQ(std::to_string(number), camera_frame) << "the last frame grabbed is the one saved";
  }
}

// Two gentl_grab runs on one device of one card (a scenario with a store: one card for every
// process): the second is refused in words and exits non-zero, the first grabs on untouched; once
// the first has ended, a grab on the device runs again.
TEST_F(Tools, SecondGrabOnADeviceIsRefused) {
  std::string text = slurp(stream_fixture());
  text.insert(text.find('{') + 1, "\"store\": \"store\",");
  const fs::path scenario = dir / "stored.json";
  std::ofstream(scenario) << text;
  ::setenv("ZT_CARD_LOCK_DIR", dir.c_str(), 1);
  struct unset_locks {
    ~unset_locks() { ::unsetenv("ZT_CARD_LOCK_DIR"); }
  } unset;
  int out_fd = -1;
  const pid_t pid =
      start_tool({"gentl_grab", ZT_CXP_CTI, "--frames", "4000000000"}, scenario, dir, dir / "first_err.txt", out_fd);
  ASSERT_GE(pid, 0);
  std::string first;
  // Reads the first grab's output until `pattern` shows; false when the grab ended before.
  auto read_until = [&](const std::string& pattern) {
    char chunk[4096];
    while (!has(first, pattern)) {
      const ssize_t n = ::read(out_fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      first.append(chunk, static_cast<size_t>(n));
    }
    return true;
  };
  bool grabbing = read_until("frame 3: ");
  EXPECT_TRUE(grabbing) << first;
  if (grabbing) {
    const auto second = run("gentl_grab", {ZT_CXP_CTI, "--frames", "5"}, scenario.string());
    EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
    EXPECT_TRUE(has(second.err,
                    "^gentl_grab: DSStartAcquisition failed: -1004 GC_ERR_RESOURCE_IN_USE \\(device0 of card "
                    "[^\n]*: another program is acquiring on its DMA channel 0; acquisition not started\\)"))
        << second.err;
    EXPECT_FALSE(has(second.out, "frame 1: ")) << second.out;
    // Through the capture library the refusal keeps the producer's words: undoing the refused start
    // stops nothing of the first program's acquisition, so it replaces neither it nor the cause.
    const auto kcap = run("kcap_grab", {"--cti", ZT_CXP_CTI, "--frames", "5"}, scenario.string());
    EXPECT_EQ(kcap.exit_code, 1) << kcap.out << kcap.err;
    EXPECT_TRUE(has(kcap.err,
                    "^kcap_grab: acquisition did not start: -1004 GC_ERR_RESOURCE_IN_USE \\(device0 of card "
                    "[^\n]*: another program is acquiring on its DMA channel 0; acquisition not started\\)"))
        << kcap.err;
    // The first goes on: frames past the refusal, still in order.
    const std::size_t at_refusal = std::count(first.begin(), first.end(), '\n');
    EXPECT_TRUE(read_until("frame " + std::to_string(at_refusal + 20) + ": ")) << first;
  }
  ::kill(pid, SIGINT);
  read_until("\nframes \\d+, lost \\d+, frame-order errors \\d+");
  ::close(out_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(has(first, "\nframes [1-9][0-9]*, lost \\d+, frame-order errors 0")) << first;
  const std::string first_err = slurp(dir / "first_err.txt");
  EXPECT_EQ(first_err.rfind("gentl_grab: interrupted after ", 0), 0u) << first_err;
  const auto again = run("gentl_grab", {ZT_CXP_CTI, "--frames", "5"}, scenario.string());
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(has(again.out, "\nframes 5, lost \\d+, frame-order errors 0")) << again.out;
}

// One relative lock folder given to two programs started in two folders would be two folders, and
// both would have the device alone: each is refused in words instead, grabs nothing, and leaves no
// lock folder in its working folder.
TEST_F(Tools, RelativeLockFolderIsRefusedFromEveryWorkingFolder) {
  std::string text = slurp(stream_fixture());
  text.insert(text.find('{') + 1, "\"store\": \"store\",");
  const fs::path scenario = dir / "stored.json";
  std::ofstream(scenario) << text;
  for (const char* cwd : {"a", "b"}) {
    SCOPED_TRACE(cwd);
    fs::create_directories(dir / cwd / "locks");
    const auto got = run("gentl_grab", {ZT_CXP_CTI, "--frames", "5"}, scenario.string(), ZT_CONFIG_DIR,
                         std::string("cd ") + cwd + " && ZT_CARD_LOCK_DIR=locks");
    EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
    EXPECT_TRUE(has(got.err,
                    "^gentl_grab: [^\n]*ZT_CARD_LOCK_DIR is \"locks\", a relative folder, which programs "
                    "started in other folders would not share; give it as an absolute folder"))
        << got.err;
    EXPECT_FALSE(has(got.out, "frame 1: ")) << got.out;
    EXPECT_TRUE(fs::is_empty(dir / cwd / "locks"));
  }
}

// A card serial holding control characters: the interface ID shows them escaped, on one line.
// A machine of ten CoaXPress and ten Camera Link cards: each producer lists its ten, and
// gentl_info --tree names the last of them.
TEST_F(Tools, GentlInfoListsEveryCard) {
  std::string cards;
  for (int i = 1; i <= 10; ++i)
    cards += std::string(i > 1 ? ", " : "") + R"({"type": 384, "serial": "ZT-CXP-)" + std::to_string(i) +
             R"("}, {"type": 400, "serial": "ZT-CL-)" + std::to_string(i) + "\"}";
  const fs::path scenario = dir / "twenty_cards.json";
  std::ofstream(scenario) << R"({"cards": [)" + cards + "]}";
  for (const char* cti : {ZT_CXP_CTI, ZT_CL_CTI}) {
    SCOPED_TRACE(cti);
    const auto r = run("gentl_info", {cti}, scenario.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n  interfaces 10\n")) << r.out;
    const auto tree = run("gentl_info", {cti, "--tree"}, scenario.string());
    EXPECT_EQ(tree.exit_code, 0) << tree.out << tree.err;
    EXPECT_TRUE(has(tree.out, std::string(cti == std::string(ZT_CL_CTI) ? "ZT-CL-10" : "ZT-CXP-10"))) << tree.out;
  }
}

TEST_F(Tools, ControlCharactersOfASerialAreEscapedInTheInterfaceID) {
  const fs::path scenario = dir / "serial.json";
  std::ofstream(scenario)
      << R"({"cards": [{"type": 385, "serial": "ZT-A\nB\u0007", "cameras": [{"kind": "cxp", "link": 0}]}]})";
  const auto r = run("gentl_info", {ZT_CXP_CTI, "--tree"}, scenario.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\n +InterfaceID = [A-Za-z]+\\(ZT-A\\\\x0AB\\\\x07\\)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "\n  Interface [A-Za-z]+\\(ZT-A\\\\x0AB\\\\x07\\): ")) << r.out;
  EXPECT_FALSE(has(r.out, "(Interface|InterfaceID = )[^\n]*ZT-A\n")) << r.out;
}

TEST_F(Tools, SaveNamesAreCheckedFirst) {
  struct row {
    std::string tool;
    std::string save;
    int exit_code;
    const char* said;
  };
  const row rows[] = {
      {"gentl_grab", "", 2, "--save needs a file name"},
      {"gentl_grab", "x.jpg", 2,
       "--save x.jpg: .jpg files are not written \\(PNG and PGM are: name the file .png or .pgm\\)"},
      {"kcap_grab", "", 2, "--save needs a file name"},
      {"kcap_grab", "x.JPEG", 2, "--save x.JPEG: .jpeg files are not written"},
      {"gentl_grab", "x.PGM", 0, nullptr},
      {"kcap_grab", "x.Png", 0, nullptr},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = {"--frames", "1", "--save", r.save};
    if (r.tool == "kcap_grab") args.insert(args.begin(), "--cti");
    args.insert(args.begin() + (r.tool == "kcap_grab" ? 1 : 0), ZT_CXP_CTI);
    const auto got = run(r.tool, args, stream_fixture());
    EXPECT_EQ(got.exit_code, r.exit_code) << r.tool << " " << r.save << "\n" << got.err;
    // Nothing the tool says itself when it saves (sanitizer builds leave the libraries' lines).
    EXPECT_TRUE(r.said ? has(got.err, r.said) : !has(got.err, "(^|\n)" + r.tool + ":"))
        << r.tool << " " << r.save << "\n"
        << got.err;
    if (r.exit_code != 0) {
      EXPECT_FALSE(has(got.out, "image:")) << got.out;
      continue;
    }
    const std::string saved = slurp(dir / r.save);
    EXPECT_EQ(saved.substr(0, 2) == "P5", r.save == "x.PGM") << r.save;
    EXPECT_EQ(saved.substr(1, 3) == "PNG", r.save == "x.Png") << r.save;
  }
}

// A save that hits the file-size limit (as a full disk would) fails with the reason and leaves the
// file that was there; the tool is not ended by the limit.
TEST_F(Tools, SaveAtTheFileSizeLimitKeepsTheOldFile) {
  std::ofstream(dir / "kept.pgm") << "old";
  const auto got =
      run("gentl_grab", {ZT_CXP_CTI, "--frames", "1", "--save", "kept.pgm"},
          std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json", ZT_CONFIG_DIR, "ulimit -f 1024 &&");
  EXPECT_EQ(got.exit_code, 1) << got.err;
  EXPECT_TRUE(has(got.err,
                  "cannot save kept.pgm: image kept.pgm was not written: the file is larger than this "
                  "process may write; the old file is kept as it was"))
      << got.err;
  EXPECT_EQ(slurp(dir / "kept.pgm"), "old");
  EXPECT_FALSE(fs::exists(dir / "kept.pgm.part"));
}

// A save onto a full disk or into a read-only folder (a small tmpfs, filled, in the tool's own
// mount namespace): the tool says the true cause, exits 1, and the file that was there is kept
// whole with nothing left beside it.
TEST_F(Tools, SaveOntoAFullOrReadOnlyDiskSaysTheCauseAndKeepsTheOldFile) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace can be made here";
  struct row {
    std::vector<std::string> args;  // the tool, then its arguments
    const char* file;               // in shots/, holding "old" before the run
    const char* disk;               // what is done to the full disk before the run
    const char* said;
  };
  const std::string full = "was not written: the disk is full; the old file is kept as it was";
  std::vector<row> rows = {
      {{"gentl_grab", ZT_CXP_CTI, "--frames", "1", "--save", "shots/kept.pgm"},
       "kept.pgm",
       "",
       "gentl_grab: cannot save shots/kept.pgm: image shots/kept.pgm "},
      {{"kcap_grab", "--cti", ZT_CXP_CTI, "--frames", "1", "--save", "shots/kept.pgm"},
       "kept.pgm",
       "",
       "kcap_grab: cannot save shots/kept.pgm: image shots/kept.pgm "},
      {{"gentl_grab", ZT_CXP_CTI, "--frames", "1", "--save", "shots/kept.pgm"},
       "kept.pgm",
       "mount -o remount,ro shots &&",
       "gentl_grab: cannot save shots/kept.pgm: shots/kept.pgm is not writable \\(Read-only file system\\): not "
       "replaced"},
#ifdef ZT_HAVE_MODULE_TREE
      {{"module_tree", "--save-json", "shots/kept.json", ZT_CXP_CTI},
       "kept.json",
       "",
       "module_tree: --save-json shots/kept.json failed: JSON file shots/kept.json "},
      {{"module_tree", "--save-json", "shots/kept.json", ZT_CXP_CTI},
       "kept.json",
       "mount -o remount,ro shots &&",
       "module_tree: --save-json shots/kept.json failed: JSON file shots/kept.json cannot be written: the file "
       "system is read-only \\(see "},
#endif
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.disk);
    fs::remove_all(dir / "shots");
    fs::create_directory(dir / "shots");
    const std::string file = std::string("shots/") + r.file;
    // The tool runs in the namespace; what the disk holds afterwards is listed outside it.
    const std::string disk = "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs shots && printf old >" + file +
                             " && { cat /dev/zero >shots/zz-fill 2>/dev/null; " + r.disk + " \"$@\"; }; r=$?; " +
                             "ls -A shots >listing.txt; cat " + file + " >after.txt; exit $r' sh";
    const auto got = run(r.args[0], std::vector<std::string>(r.args.begin() + 1, r.args.end()),
                         std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json", ZT_CONFIG_DIR, disk);
    EXPECT_EQ(got.exit_code, 1) << got.out << got.err;
    EXPECT_TRUE(has(got.err, std::string("(^|\n)") + r.said + (r.disk[0] ? "" : full))) << got.err;
    EXPECT_EQ(slurp(dir / "after.txt"), "old");
    EXPECT_EQ(slurp(dir / "listing.txt"), std::string(r.file) + "\nzz-fill\n");
  }
}

// A save never writes through a name planted beside the target, and never replaces what the user
// cannot write or what is not a file: the link's target, a read-only image and a linked name stay
// as they were, the refusals say why, and no new file is left behind.
TEST_F(Tools, SaveNeverWritesThroughAPlantedNameOrOverAReadOnlyFile) {
  struct row {
    const char* tool;
    const char* save;
    int exit_code;
    const char* said;
  };
  const row rows[] = {
      {"gentl_grab", "planted.png", 0, nullptr},
      {"kcap_grab", "planted.png", 0, nullptr},
      {"gentl_grab", "readonly.png", 1, "cannot save readonly.png: readonly.png is read-only: not replaced"},
      {"kcap_grab", "readonly.png", 1, "readonly.png is read-only: not replaced"},
      {"gentl_grab", "linked.png", 1, "linked.png is a symbolic link, not a regular file: not replaced"},
      {"kcap_grab", "linked.pgm", 1, "linked.pgm is a symbolic link, not a regular file: not replaced"},
      {"gentl_grab", "folder.png", 1,
       "cannot save folder.png: folder.png is a folder, not a regular file: not replaced"},
      {"kcap_grab", "fifo.png", 1, "cannot save fifo.png: fifo.png is a FIFO, not a regular file: not replaced"},
      {"gentl_grab", "nowhere/x.png", 1, "cannot save nowhere/x.png: the folder nowhere does not exist"},
      {"kcap_grab", "victim/x.png", 1, "cannot save victim/x.png: victim is not a folder"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.tool) + " " + r.save);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    std::ofstream(dir / "victim") << "precious";
    fs::permissions(dir / "victim", fs::perms::owner_read | fs::perms::owner_write);
    // The name the writer once used for its temporary file, and the target itself, as links.
    const bool in_folder = std::string(r.save).find('/') != std::string::npos;
    if (!in_folder) fs::create_symlink(dir / "victim", dir / (std::string(r.save) + ".part"));
    if (std::string(r.save).rfind("linked", 0) == 0) fs::create_symlink(dir / "victim", dir / r.save);
    if (std::string(r.save) == "readonly.png") {
      std::ofstream(dir / r.save) << "an image kept read-only";
      fs::permissions(dir / r.save, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    if (std::string(r.save) == "folder.png") fs::create_directory(dir / r.save);
    if (std::string(r.save) == "fifo.png") {
      ASSERT_EQ(::mkfifo((dir / r.save).c_str(), 0644), 0);
    }
    std::vector<std::string> args = {"--frames", "1", "--save", r.save};
    if (std::string(r.tool) == "kcap_grab")
      args.insert(args.begin(), {"--cti", ZT_CXP_CTI});
    else
      args.insert(args.begin(), ZT_CXP_CTI);
    const auto got = run(r.tool, args, stream_fixture());
    EXPECT_EQ(got.exit_code, r.exit_code) << got.err;
    if (r.said) {
      EXPECT_TRUE(has(got.err, r.said)) << got.err;
      // Refused before the grab, and the user's target is the cause: no frame, no log named.
      EXPECT_FALSE(has(got.out, "image:|frames")) << got.out;
      EXPECT_FALSE(has(got.err, "libraries' messages")) << got.err;
    }
    EXPECT_EQ(slurp(dir / "victim"), "precious");
    EXPECT_EQ(fs::status(dir / "victim").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::is_symlink(dir / (std::string(r.save) + ".part")), !in_folder);
    if (r.exit_code == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / r.save)));
      EXPECT_EQ(slurp(dir / r.save).substr(1, 3), "PNG");
    } else if (std::string(r.save) == "readonly.png") {
      EXPECT_EQ(slurp(dir / r.save), "an image kept read-only");
      EXPECT_EQ(fs::status(dir / r.save).permissions() & fs::perms::mask,
                fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    } else if (std::string(r.save).rfind("linked", 0) == 0) {
      EXPECT_TRUE(fs::is_symlink(dir / r.save));
    } else if (std::string(r.save) == "folder.png") {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / r.save)));
    } else if (std::string(r.save) == "fifo.png") {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / r.save)));
    }
    // No temporary file left behind: the planted link is the one ".part" name.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
        EXPECT_FALSE(in_folder) << name;
        EXPECT_EQ(name, std::string(r.save) + ".part");
      }
    }
  }
}

// A user configuration of 200,000 members is read whole when the producer loads: a mistyped
// setting after all of them still reaches the terminal.
TEST_F(Tools, ALargeUserConfigurationIsReadWhole) {
  fs::create_directories(dir / ".config");
  {
    std::ofstream cfg(dir / ".config" / "zarevar_gentl.cfg");
    cfg << "{";
    for (int i = 0; i < 200000; ++i) cfg << "\"k" << i << "\":" << i << ",";
    cfg << R"("log":{"file_size":"large"}})";
  }
  const auto got = run("gentl_info", {ZT_CXP_CTI});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_TRUE(has(got.err,
                  "(^|\n)gentl_info: GenTL producer: configuration file [^\n]*zarevar_gentl.cfg: "
                  "\"/log/file_size\" is not a number; ignored, the factory value is used\n"))
      << got.err;
  EXPECT_TRUE(has(got.out, "System closed: ok")) << got.out;
}

// A user configuration the producer cannot use at all (a syntax error, not an object) is said
// through each tool as a mistyped setting is, with the place of the error, and logged by the
// producer; the run goes on with the factory values and the file stays as it was.
TEST_F(Tools, AUserConfigurationThatIsNotJsonIsLoggedWithItsPlace) {
  struct row {
    const char* text;
    const char* problem;  // after "configuration file PATH "
  };
  const row rows[] = {
      {"{\"log\": {\"file_size\": 50,}}\n", "is not JSON: trailing comma is not allowed at line 1, column 25"},
      {"{\n  \"log\": {\n    \"file_size\" 50\n  }\n}\n", "is not JSON: [^\n]+ at line 3, column 18"},
      {"{\"log\": {\"file_size\": 50}", "is not JSON: [^\n]+ at line 1, column 26"},
      {"[1, 2]\n", "is not a JSON object"},
  };
  const fs::path cfg = dir / ".config" / "zarevar_gentl.cfg";
  fs::create_directories(cfg.parent_path());
  const fs::path log_folder =
      ::access("/var/log/nonbrand", W_OK) == 0 ? fs::path("/var/log/nonbrand") : dir / ".local" / "state" / "nonbrand";
  for (const row& r : rows) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"gentl_grab", ZT_CXP_CTI, "--frames", "1"},
                                                 std::vector<std::string>{"gentl_info", ZT_CXP_CTI}}) {
      SCOPED_TRACE(args[0] + ": " + r.text);
      std::ofstream(cfg, std::ios::binary | std::ios::trunc) << r.text;
      std::error_code ec;
      if (log_folder.string().rfind(dir.string(), 0) == 0) fs::remove(log_folder / "gentl_cti.log", ec);
      const auto got = run(args[0], {args.begin() + 1, args.end()}, stream_fixture());
      EXPECT_EQ(got.exit_code, 0) << got.err;
      EXPECT_TRUE(has(got.out, args[0] == "gentl_info" ? "System closed: ok" : "frames 1, lost 0")) << got.out;
      const std::string said =
          "configuration file " + cfg.string() + " " + r.problem + "; ignored, the factory values are used\n";
      // The producer's log holds it; the terminal shows only what the tool itself says.
      EXPECT_EQ(got.err, "") << got.err;
      EXPECT_TRUE(has(slurp(log_folder / "gentl_cti.log"), said)) << log_folder;
      EXPECT_EQ(slurp(cfg), r.text);
    }
  }
}

// A producer path naming a file that is no library: each tool gives the loader's reason.
TEST_F(Tools, AProducerThatIsNoLibraryIsRefusedWithTheLoadersReason) {
  const fs::path fake = dir / "fake.cti";
  std::ofstream(fake) << std::string(200, '#') << "\nnot a shared library, only text\n";
  const std::vector<std::vector<std::string>> runs = {
      {"gentl_grab", fake.string()}, {"gentl_info", fake.string()}, {"kcap_grab", "--cti", fake.string()}};
  for (const auto& args : runs) {
    const auto got = run(args[0], {args.begin() + 1, args.end()});
    EXPECT_EQ(got.exit_code, 1) << args[0] << "\n" << got.err;
    EXPECT_TRUE(has(got.err, "(^|\n)" + args[0] + ": cannot load " + fake.string() + ": [^\n]*invalid ELF header"))
        << args[0] << "\n"
        << got.err;
  }
}

// Without a folder for the log, each tool says so once, with why, and runs as usual.
TEST_F(Tools, NoLogFolderIsSaidOnce) {
  const std::vector<std::vector<std::string>> runs = {{"gentl_grab", ZT_CXP_CTI, "--frames", "1"},
                                                      {"gentl_info", ZT_CXP_CTI},
                                                      {"kcap_grab", "--cti", ZT_CXP_CTI, "--frames", "1"}};
  for (const auto& args : runs) {
    const auto got = run(args[0], {args.begin() + 1, args.end()}, stream_fixture(), ZT_CONFIG_DIR,
                         "XDG_STATE_HOME=/proc/no-such-folder");
    EXPECT_EQ(got.exit_code, 0) << args[0] << "\n" << got.err;
    const std::string said = args[0] +
                             ": no log is kept, the libraries' messages are dropped: cannot make the folder "
                             "/proc/no-such-folder/" +
                             args[0] + " \\([^)\n]+\\)\n";
    EXPECT_TRUE(has(got.err, "(^|\n)" + said)) << args[0] << "\n" << got.err;
    EXPECT_FALSE(has(got.err, said + "(.|\n)*no log is kept")) << args[0] << "\n" << got.err;
    EXPECT_TRUE(has(got.out, args[0] == "gentl_info" ? "System closed: ok" : "frames")) << got.out;
  }
}

// A tool's log that reached its limit becomes the one before it once, under the file's lock: while
// another program holds that lock the log grows on and the one before it stays as it was.
TEST_F(Tools, AFullLogIsMovedAsideOnceUnderItsLock) {
  if (::access("/var/log/nonbrand", W_OK) == 0) GTEST_SKIP() << "the tools log into /var/log/nonbrand here";
  const fs::path state = dir / "state", folder = state / "gentl_info";
  fs::create_directories(folder);
  const fs::path log = folder / "gentl_info.log", older = folder / "gentl_info.1.log";
  constexpr std::uintmax_t limit = 4u << 20;
  std::ofstream(log, std::ios::binary) << std::string(limit, 'x');
  std::ofstream(older, std::ios::binary) << "the log before";
  const std::string state_env = "XDG_STATE_HOME='" + state.string() + "'";
  {
    const cardlock::lock held = cardlock::take(cardlock::file_target(log.string()), 0, cardlock::mode::exclusive);
    ASSERT_TRUE(held.held()) << held.problem();
    const auto got = run("gentl_info", {ZT_CXP_CTI}, stream_fixture(), ZT_CONFIG_DIR, state_env);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(slurp(older), "the log before");
    EXPECT_GT(fs::file_size(log), limit);
  }
  const auto got = run("gentl_info", {ZT_CXP_CTI}, stream_fixture(), ZT_CONFIG_DIR, state_env);
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_GT(fs::file_size(older), limit);
  EXPECT_LT(fs::file_size(log), limit);
}

// Standard output that cannot be written (a full device) is an error in words with exit status 1,
// in every tool, never a silent success.
TEST_F(Tools, OutputThatCannotBeWrittenIsSaidWithExitOne) {
  const std::string xml = std::string(ZT_SOURCE_DIR) + "/gentl_producer/tests/fixtures/features.xml";
  std::vector<std::vector<std::string>> runs = {{"gentl_info", ZT_CXP_CTI},
                                                {"gentl_grab", ZT_CXP_CTI, "--frames", "2"},
                                                {"kcap_grab", "--cti", ZT_CXP_CTI, "--frames", "2"},
                                                {"pcie_probe"},
                                                {"cxp_discover"},
                                                {"genapi_dump", xml},
                                                {"gentl_grab", "--help"}};
#ifdef ZT_HAVE_MODULE_TREE
  runs.push_back({"module_tree", ZT_CXP_CTI});
  runs.push_back({"module_tree", "--features", ZT_CXP_CTI});
#endif
#ifdef ZT_XVFB_RUN
  runs.push_back({"stream_view", ZT_CXP_CTI, "--frames", "5"});
#endif
  auto command = [&](const std::vector<std::string>& args) {
    const std::string display = args[0] == "stream_view" ? std::string(ZT_XVFB_RUN_OR_EMPTY) + " -a " : "";
    std::string cmd = "cd '" + dir.string() + "' && " + display + "env PCIE_DMA_EMULATION='" + stream_fixture() +
                      "' HOME='" + dir.string() + "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + ZT_CONFIG_DIR + "' '" +
                      ZT_BIN_DIR + "/" + args[0] + "'";
    for (std::size_t i = 1; i < args.size(); ++i) cmd += " '" + args[i] + "'";
    return cmd;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    // Written whole, the tool succeeds: the failure below is the output's.
    const int fine = std::system((command(args) + " >/dev/null 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(fine) && WEXITSTATUS(fine) == 0);
    const fs::path err = dir / "err.txt";
    const int full = std::system((command(args) + " >/dev/full 2>'" + err.string() + "'").c_str());
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1) << full;
    EXPECT_TRUE(has(slurp(err), args[0] + ": cannot write the output: No space left on device\n")) << slurp(err);
  }
}

// Standard output to a pipe that no one reads any more: the tool says so and exits 1 instead of
// being ended by SIGPIPE without a word.
TEST_F(Tools, AClosedPipeOnStandardOutputIsSaid) {
  std::vector<std::vector<std::string>> runs = {{"gentl_grab", ZT_CXP_CTI, "--frames", "2"}};
#ifdef ZT_HAVE_MODULE_TREE
  runs.push_back({"module_tree", "--features", ZT_CXP_CTI});
#endif
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // the reader is gone before anything is written
    const fs::path err = dir / "err.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(fds[1], 1);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(e, 2);
      ::setenv("PCIE_DMA_EMULATION", stream_fixture().c_str(), 1);
      ::setenv("HOME", dir.c_str(), 1);
      ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_CONFIG_DIR, 1);
      ::signal(SIGPIPE, SIG_DFL);
      const std::string tool = std::string(ZT_BIN_DIR) + "/" + args[0];
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_TRUE(has(slurp(err), args[0] + ": cannot write the output: Broken pipe\n")) << slurp(err);
  }
}

#ifdef ZT_HAVE_MODULE_TREE
// A feature file module_tree cannot read or write is refused with the cause on the terminal (the
// log keeps it too) and exit status 1.
TEST_F(Tools, ModuleTreeFileRefusalsSayTheCause) {
  std::ofstream(dir / "empty.json");
  std::ofstream(dir / "truncated.json") << "{\"/cxp_producer.cti\": {\"Root\": {\n  \"a\": ";
  std::ofstream(dir / "garbage.json") << "\x01\x02 not JSON at all";
  {
    std::ofstream deep(dir / "deep.json");
    for (int i = 0; i < 100000; ++i) deep << "{\"a\": ";
    deep << "1" << std::string(100000, '}');
  }
  fs::create_directories(dir / "folder.json");
  struct row {
    std::vector<std::string> args;
    const char* said;  // after "module_tree: "
  };
  const row rows[] = {
      {{"--load-json", "empty.json"}, "--load-json empty.json failed: parse error at line 1, column 1: [^\n]*"},
      {{"--load-json", "truncated.json"}, "--load-json truncated.json failed: parse error at line 2, column 8: [^\n]*"},
      {{"--load-json", "garbage.json"}, "--load-json garbage.json failed: parse error at line 1, column 1: [^\n]*"},
      {{"--load-json", "deep.json"}, "--load-json deep.json failed: nesting deeper than 1000 levels"},
      {{"--load-json", "/dev/zero"}, "--load-json /dev/zero failed: [^\n(]+"},
      {{"--load-json", "folder.json"}, "--load-json folder.json failed: [^\n(]+"},
      {{"--save-json", "/dev/full"}, "--save-json /dev/full failed: [^\n(]+"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    std::vector<std::string> args = r.args;
    args.push_back(ZT_CXP_CTI);
    const auto got = run("module_tree", args, stream_fixture());
    EXPECT_EQ(got.exit_code, 1) << got.err;
    EXPECT_TRUE(has(got.err, std::string("(^|\n)module_tree: ") + r.said + " \\(see [^\n]*module_tree.log\\)\n"))
        << got.err;
  }
}
#endif

// A log folder that takes nothing (its disk is full): the cause the libraries gave still reaches
// the terminal, and the failure line says the log could not be written instead of pointing at an
// empty log.
TEST_F(Tools, AFullLogFolderStillGivesTheCause) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds leave standard error on the terminal";
#endif
  std::string scenario = slurp(std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/default.json");
  scenario.replace(scenario.find("\"serial\""), 8, "\"serail\"");
  std::ofstream(dir / "misspelt.json") << scenario;
  const std::string misspelt = (dir / "misspelt.json").string();
  for (const char* tool : {"gentl_grab", "gentl_info", "kcap_grab"}) {
    SCOPED_TRACE(tool);
    const fs::path folder = dir / "state" / tool;
    fs::create_directories(folder);
    fs::remove(folder / (std::string(tool) + ".log"));
    fs::create_symlink("/dev/full", folder / (std::string(tool) + ".log"));
    std::vector<std::string> args = {ZT_CXP_CTI};
    if (std::string(tool) == "kcap_grab") args = {"--cti", ZT_CXP_CTI, "--frames", "1"};
    if (std::string(tool) == "gentl_grab") args.insert(args.end(), {"--frames", "1"});
    const auto got = run(tool, args, misspelt, ZT_CONFIG_DIR, "XDG_STATE_HOME='" + (dir / "state").string() + "'");
    EXPECT_EQ(got.exit_code, 1) << got.err;
    EXPECT_TRUE(
        has(got.err, std::string(tool) + ": emulator: " + misspelt + ": cards\\[0\\]: unknown field \"serail\""))
        << got.err;
    EXPECT_TRUE(has(got.err, "the libraries' messages could not be written to [^\n]+" + std::string(tool) +
                                 "\\.log: No space left on device"))
        << got.err;
  }
}

// A name of the longest length the folder takes is saved (its temporary name beside it is cut to
// fit); one byte more is refused before the grab, with the lengths, and nothing is left behind.
TEST_F(Tools, SaveTakesTheLongestLegalName) {
  const long longest = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 20);
  struct row {
    const char* tool;
    std::string save;
    int exit_code;
  };
  // "é" makes the cut of the temporary name fall inside a two-byte character.
  const std::string stem = std::string(static_cast<size_t>(longest) - 6, 'a') + "\xc3\xa9";
  const row rows[] = {
      {"gentl_grab", stem + ".png", 0},
      {"kcap_grab", stem + ".pgm", 0},
      {"gentl_grab", stem + "a.png", 1},
      {"kcap_grab", stem + "a.pgm", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.tool) + " " + std::to_string(r.save.size()) + " bytes");
    const fs::path shots = dir / "shots";
    fs::remove_all(shots);
    fs::create_directory(shots);
    std::vector<std::string> args = {"--frames", "1", "--save", "shots/" + r.save};
    if (std::string(r.tool) == "kcap_grab")
      args.insert(args.begin(), {"--cti", ZT_CXP_CTI});
    else
      args.insert(args.begin(), ZT_CXP_CTI);
    const auto got = run(r.tool, args, stream_fixture());
    EXPECT_EQ(got.exit_code, r.exit_code) << got.err;
    if (r.exit_code == 0) {
      EXPECT_TRUE(has(got.out, "\nsaved shots/" + r.save)) << got.out;
      const std::string file = slurp(shots / r.save);
      EXPECT_TRUE(file.substr(1, 3) == "PNG" || file.substr(0, 2) == "P5") << file.size();
    } else {
      EXPECT_TRUE(has(got.err, std::string(r.tool) +
                                   ": cannot save shots/a+\xc3\xa9"
                                   "a\\.p(ng|gm): the name is " +
                                   std::to_string(longest + 1) + " bytes long, longer than the " +
                                   std::to_string(longest) + " bytes a file name may have there\n"))
          << got.err;
      EXPECT_FALSE(has(got.out, "image:|frames")) << got.out;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(shots)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, r.exit_code == 0 ? std::vector<std::string>{r.save} : std::vector<std::string>{});
  }
}

// A description whose categories nest 100,000 deep prints without running out of stack.
// A deep category tree is printed without recursion, its depth as a number past the indentation;
// a chain deeper than the engine accepts is refused with the engine's reason.
TEST_F(Tools, GenapiDumpDeepCategoryChain) {
  struct Case {
    int depth;
    int exit_code;
    const char* out;
    const char* err;
  };
  for (const Case& c :
       {Case{250, 0, "\n {64}\\(250\\) C249\n", ""}, Case{100000, 1, "", "category chain deeper than 256 levels"}}) {
    const fs::path xml = dir / ("deep" + std::to_string(c.depth) + ".xml");
    {
      std::ofstream out(xml);
      out << R"(<?xml version="1.0"?><RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None" )"
             R"(SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" )"
             R"(SubMinorVersion="0" ToolTip="t" ProductGuid="11111111-1111-1111-1111-111111111111" )"
             R"(VersionGuid="11111111-1111-1111-1111-111111111112" xmlns="http://www.genicam.org/GenApi/Version_1_1">)"
          << "<Category Name=\"Root\"><pFeature>C0</pFeature></Category>\n";
      for (int i = 0; i < c.depth; ++i)
        out << "<Category Name=\"C" << i << "\">"
            << (i + 1 < c.depth ? "<pFeature>C" + std::to_string(i + 1) + "</pFeature>" : std::string())
            << "</Category>\n";
      out << "</RegisterDescription>\n";
    }
    const auto r = run("genapi_dump", {xml.string()});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.depth << ": " << r.err;
    if (*c.out) {
      EXPECT_TRUE(has(r.out, c.out)) << c.depth << ": " << r.out.size();
    }
    if (*c.err) {
      EXPECT_TRUE(has(r.err, c.err)) << c.depth << ": " << r.err;
    }
  }
}

// Names reach the terminal with nothing hidden: a control character cannot restyle it, and two
// names that differ only by an invisible character or by how a letter is composed print apart.
TEST_F(Tools, GenapiDumpShowsNamesWithNothingHidden) {
  const fs::path xml = dir / "names.xml";
  std::ofstream(xml)
      << R"(<?xml version="1.0"?><RegisterDescription ModelName="M&#x1b;[31m" VendorName="V" StandardNameSpace="None" )"
         R"(SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" )"
         R"(SubMinorVersion="0" ToolTip="t" ProductGuid="11111111-1111-1111-1111-111111111111" )"
         R"(VersionGuid="11111111-1111-1111-1111-111111111112" xmlns="http://www.genicam.org/GenApi/Version_1_1">)"
         R"(<Category Name="Root"><pFeature>A&#x1b;[31mB</pFeature><pFeature>Width</pFeature>)"
         R"(<pFeature>Width&#x200b;</pFeature><pFeature>Caf&#xe9;</pFeature><pFeature>Cafe&#x301;</pFeature></Category>)"
         R"(<Category Name="A&#x1b;[31mB"/><Category Name="Width"/><Category Name="Width&#x200b;"/>)"
         R"(<Category Name="Caf&#xe9;"/><Category Name="Cafe&#x301;"/></RegisterDescription>)";
  const auto r = run("genapi_dump", {xml.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  for (const char* line : {"\n  A\\x1B[31mB\n", "\n  Width\n", "\n  Width\\u{200B}\n", "\n  Caf\\u{E9}\n",
                           "\n  Cafe\\u{301}\n", "V M\\x1B[31m: "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

// A register file shorter than the registers read: the zeros past its end are said on stderr, and a
// whole file's values print as they are.
TEST_F(Tools, GenapiDumpSaysWhenRegistersLiePastTheRegisterFile) {
  const fs::path xml = dir / "regs.xml";
  std::ofstream(xml)
      << R"(<?xml version="1.0"?><RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None" )"
         R"(SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" )"
         R"(SubMinorVersion="0" ToolTip="t" ProductGuid="11111111-1111-1111-1111-111111111111" )"
         R"(VersionGuid="11111111-1111-1111-1111-111111111112" xmlns="http://www.genicam.org/GenApi/Version_1_1">)"
         R"(<Category Name="Root"><pFeature>Gain</pFeature></Category>)"
         R"(<IntReg Name="Gain"><Address>0x10</Address><Length>4</Length><AccessMode>RO</AccessMode>)"
         R"(<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>)"
         R"(<Port Name="Device"/></RegisterDescription>)";
  struct Case {
    std::size_t bytes;
    const char* value;
    bool said;
  };
  for (const Case c : {Case{5, "RO  0\n", true}, Case{20, "RO  117835012\n", false}}) {
    std::string image(c.bytes, '\0');
    for (std::size_t i = 0x10; i < c.bytes; ++i) image[i] = static_cast<char>(i - 0x10 + 4);  // 04 05 06 07
    const fs::path regs = dir / "regs.bin";
    std::ofstream(regs, std::ios::binary) << image;
    const auto r = run("genapi_dump", {xml.string(), regs.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.value)) << c.bytes << ":\n" << r.out;
    EXPECT_EQ(has(r.err, "holds " + std::to_string(c.bytes) + " bytes; registers read past its end are shown as 0"),
              c.said)
        << c.bytes << ": " << r.err;
  }
}

// Under drop_every 3 the card drops one frame after every three, on both card families: the
// producer's frame IDs leave the camera's own gaps and gentl_grab's "lost" counts them.
TEST_F(Tools, GentlGrabReportsTheFramesTheCardLost) {
  const fs::path cl_scenario = dir / "cl_drop.json";
  std::ofstream(cl_scenario) << R"({"cards": [{"type": 400, "serial": "ZT-DROP-CL", "link_count": 2,
      "cameras": [{"kind": "cl", "link": 0, "width": 1920, "height": 1080, "pixel_format": "Mono8", "fps": 0,
                   "pattern": "bars", "faults": {"drop_every": 3}}]}]})";
  struct Case {
    const char* family;
    std::vector<std::string> args;
    std::string scenario;
  };
  const Case cases[] = {
      {"CoaXPress", {ZT_CXP_CTI, "--device", "1", "--frames", "30", "--buffers", "4"}, stream_fixture()},
      {"Camera Link", {ZT_CL_CTI, "--frames", "30", "--buffers", "4"}, cl_scenario.string()},
  };
  for (const Case& c : cases) {
    const auto r = run("gentl_grab", c.args, c.scenario);
    EXPECT_EQ(r.exit_code, 0) << c.family << ": " << r.err;
    // Frames 3, 7, ..., 35 are dropped among the 30 delivered (0 to 38).
    EXPECT_TRUE(has(r.out, "frames 30, lost 9, frame-order errors 0")) << c.family << ": " << r.out;
    // The frame IDs follow the camera's frame numbers from the start: each ID is its frame number + 1.
    const std::regex line("id (\\d+), camera frame (\\d+)");
    int matched = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
      EXPECT_EQ(std::stoull((*it)[1]), std::stoull((*it)[2]) + 1) << c.family << ": " << it->str();
      ++matched;
    }
    EXPECT_EQ(matched, 30) << c.family;
  }
}

// Each tap geometry of the emulated CoaXPress camera comes through the producer (which announces
// its buffers with the matching tap format) as the reference image, pixel for pixel.
TEST_F(Tools, CoaXPressTapGeometriesGiveTheReferenceImage) {
  for (const char* geometry : {"Geometry_1X_1Y", "Geometry_1X_1Y2", "Geometry_1X_2YE"}) {
    const fs::path scenario = dir / "taps.json";
    std::ofstream(scenario) << R"({"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1,
        "width": 256, "height": 128, "fps": 0, "pattern": "diagonal", "tap_geometry": ")"
                            << geometry << "\"}]}]}";
    const fs::path pgm = dir / "taps.pgm";
    const auto r =
        run("gentl_grab", {ZT_CXP_CTI, "--frames", "2", "--get", "DeviceTapGeometry", "--save", pgm.string()},
            scenario.string());
    ASSERT_EQ(r.exit_code, 0) << geometry << r.err;
    EXPECT_TRUE(has(r.out, std::string("DeviceTapGeometry = ") + geometry)) << r.out;
    const std::string file = slurp(pgm);
    const std::string head = "P5\n256 128\n255\n";
    ASSERT_EQ(file.size(), head.size() + 256u * 128u) << geometry;
    const auto* px = reinterpret_cast<const unsigned char*>(file.data() + head.size());
    const unsigned f = px[0];  // the frame number's low byte
    for (unsigned y = 0; y < 128; ++y)
      for (unsigned x = (y == 0 ? 8 : 0); x < 256; ++x)
        ASSERT_EQ(px[y * 256 + x], (x + y + f) & 0xFF) << geometry << " at " << x << "," << y;
  }
}

// Each tap geometry of the emulated Camera Link camera, with the card set up for it, comes through
// the producer as the reference image, pixel for pixel: the card places the X taps by its channel
// records and the lines by the tap format the stream announced its buffers with. A card set up for
// another geometry gives a scrambled frame.
TEST_F(Tools, CameraLinkTapGeometriesGiveTheReferenceImage) {
  struct row {
    const char* camera;
    const char* taps;
    const char* card;
    bool clean;
  };
  for (const row r :
       {row{"1X_1Y", "BASE_1T8", "Geometry_1X_1Y", true}, row{"1X2_1Y", "BASE_2T8", "Geometry_1X2_1Y", true},
        row{"2XE_1Y", "BASE_2T8", "Geometry_2XE_1Y", true}, row{"1X_1Y2", "BASE_2T8", "Geometry_1X_1Y2", true},
        row{"2X_1Y2", "MEDIUM_4T8", "Geometry_2X_1Y2", true}, row{"1X_2YE", "BASE_2T8", "Geometry_1X_2YE", true},
        row{"1X_2YE", "BASE_2T8", "Geometry_1X_1Y2", false}, row{"2XE_1Y", "BASE_2T8", "Geometry_2X_1Y", false}}) {
    const std::string what = std::string(r.camera) + " on " + r.card;
    const fs::path scenario = dir / "cl_taps.json";
    std::ofstream(scenario) << R"({"cards": [{"type": 400, "link_count": 2, "cameras": [{"kind": "cl", "link": 0,
        "links": 1, "width": 256, "height": 128, "fps": 0, "pattern": "diagonal", "tap_geometry": ")"
                            << r.camera << "\"}]}]}";
    const fs::path pgm = dir / "cl_taps.pgm";
    const auto got = run("gentl_grab",
                         {ZT_CL_CTI, "--module", "device", "--set", std::string("CLTapConfiguration=") + r.taps,
                          "--set", std::string("CLAreaTapGeometry=") + r.card, "--set", "CLImageWidth=256", "--set",
                          "CLImageHeight=128", "--frames", "2", "--save", pgm.string()},
                         scenario.string());
    ASSERT_EQ(got.exit_code, 0) << what << got.err;
    const std::string file = slurp(pgm);
    const std::string head = "P5\n256 128\n255\n";
    ASSERT_EQ(file.size(), head.size() + 256u * 128u) << what;
    const auto* px = reinterpret_cast<const unsigned char*>(file.data() + head.size());
    const unsigned f = px[0];  // the frame number's low byte
    unsigned wrong = 0;
    for (unsigned y = 0; y < 128; ++y)
      for (unsigned x = (y == 0 ? 8 : 0); x < 256; ++x) wrong += px[y * 256 + x] != ((x + y + f) & 0xFF);
    if (r.clean) {
      EXPECT_EQ(wrong, 0u) << what;
    } else {
      EXPECT_GT(wrong, 256u * 128u / 4) << what;
    }
  }
}

// The pixels of an 8-bit RGB PNG as the image writer writes it (one IDAT, filter 0 on every row).
std::vector<unsigned char> png_rgb_pixels(const std::string& file, unsigned width, unsigned height) {
  std::string idat;
  for (size_t at = 8; at + 12 <= file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    const size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    if (file.compare(at + 4, 4, "IDAT") == 0) idat += file.substr(at + 8, n);
    at += 12 + n;
  }
  std::vector<unsigned char> raw(size_t(height) * (1 + 3 * width));
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) !=
          Z_OK ||
      size != raw.size())
    return {};
  std::vector<unsigned char> px;
  for (unsigned y = 0; y < height; ++y)
    px.insert(px.end(), raw.begin() + y * (1 + 3 * width) + 1, raw.begin() + (y + 1) * (1 + 3 * width));
  return px;
}

// The card's colour conversion as the device description addresses it (IspBayerEnable,
// IspOutputFormat): a BayerRG8 camera gives a colour frame; each 2x2 cell takes red from its top
// left, green from the mean of the two greens and blue from its bottom right. The producer names
// the buffer BGR8 whatever IspOutputFormat says, so the RGB order arrives with red and blue swapped.
TEST_F(Tools, CardColourConversionOfABayerCamera) {
  const fs::path scenario = dir / "bayer.json";
  std::ofstream(scenario) << R"({"cards": [{"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1,
      "width": 64, "height": 32, "fps": 0, "pattern": "diagonal", "pixel_format": "BayerRG8"}]}]})";
  for (const char* order : {"BGR", "RGB"}) {
    const fs::path png = dir / "colour.png";
    const auto r = run("gentl_grab",
                       {ZT_CXP_CTI, "--module", "device", "--set", "IspBayerEnable=1", "--set",
                        std::string("IspOutputFormat=") + order, "--frames", "2", "--save", png.string()},
                       scenario.string());
    ASSERT_EQ(r.exit_code, 0) << order << r.err;
    EXPECT_TRUE(has(r.out, "payload 6144 bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "image: 64x32 BGR8 \\(0x02180015\\)")) << r.out;
    const auto px = png_rgb_pixels(slurp(png), 64, 32);
    ASSERT_EQ(px.size(), 64u * 32u * 3u) << order;
    // The raw level at (x, y) is x + y + f; the frame number's low byte f is found from a cell
    // past the stamped first bytes: red of cell (8, 0) is 8 + f.
    const unsigned f = (px[8 * 3 + (order[0] == 'B' ? 0 : 2)] - 8) & 0xFF;
    for (unsigned y = 2; y < 32; ++y)
      for (unsigned x = 0; x < 64; ++x) {
        const unsigned v = (x & ~1u) + (y & ~1u) + f;
        const unsigned red = v & 0xFF, green = (v + 1) & 0xFF, blue = (v + 2) & 0xFF;
        const unsigned char* p = &px[(y * 64 + x) * 3];
        const unsigned first = order[0] == 'B' ? red : blue, last = order[0] == 'B' ? blue : red;
        ASSERT_EQ(p[0], first) << order << " at " << x << "," << y;
        ASSERT_EQ(p[1], green) << order << " at " << x << "," << y;
        ASSERT_EQ(p[2], last) << order << " at " << x << "," << y;
      }
  }
}

// A Camera Link camera that does not fit the card's 1920x1080 window: gentl_grab says of every
// frame the lines it holds and the lines the card dropped, and the buffer's answers agree (data
// larger than the buffer only when lines were dropped).
TEST_F(Tools, GentlGrabSaysTheLinesACameraLost) {
  struct fit_case {
    unsigned width, height;
    const char* said;
  };
  const fit_case cases[] = {
      {1600, 1200, "incomplete: 1080 of 1080 lines, 120 lines dropped \\(the frame is larger than the buffer\\)\n"},
      {1600, 1000, "incomplete: 1000 of 1080 lines\n"},
      {2048, 1080, "incomplete: 1080 of 1080 lines, the camera's lines cut or padded to the buffer's width\n"},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path scenario = dir / "cl_fit.json";
    std::ofstream(scenario) << R"({"cards": [{"type": 400, "serial": "ZT-FIT", "link_count": 2, "cameras": [
        {"kind": "cl", "link": 0, "links": 1, "width": )" +
                                   std::to_string(c.width) + R"(, "height": )" + std::to_string(c.height) +
                                   R"(, "pixel_format": "Mono8", "fps": 25, "pattern": "bars"}]}]})";
    const auto r = run("gentl_grab", {ZT_CL_CTI, "--frames", "3"}, scenario.string());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "frame 3: [^\n]*, " + std::string(c.said))) << r.out;
  }
}

// The Camera Link road through gentl_grab, saved and checked pixel by pixel against the camera's
// bars: the default scenario's camera sends what the card's own window takes; the mismatch
// scenario's 2048x1024 camera is framed by its lines inside the card's 1920x1080 window (each
// line cut at 1920, the frame ending at the camera's 1024th line, each buffer said incomplete),
// and told its size (the README's command) fills whole buffers again. The bars stay straight.
TEST_F(Tools, CameraLinkGrabShowsStraightBars) {
  struct grab_case {
    const char* scenario;
    std::vector<std::string> sets;
    unsigned width, height, camera_width;
    bool incomplete;
  };
  const std::string scenarios = std::string(ZT_SOURCE_DIR) + "/emulator/scenarios/";
  const grab_case cases[] = {
      {"default.json", {}, 1920, 1080, 1920, false},
      {"cl_mismatch.json", {}, 1920, 1024, 2048, true},
      {"cl_mismatch.json",
       {"--module", "device", "--set", "CLImageWidth=2048", "--set", "CLImageHeight=1024"},
       2048,
       1024,
       2048,
       false},
  };
  for (const grab_case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + (c.sets.empty() ? "" : " told the camera's size"));
    const fs::path pgm = dir / "cl.pgm";
    fs::remove(pgm);
    std::vector<std::string> args = {ZT_CL_CTI, "--frames", "3", "--save", pgm.string()};
    args.insert(args.begin() + 1, c.sets.begin(), c.sets.end());
    const auto r = run("gentl_grab", args, scenarios + c.scenario);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The camera speaks no GenCP here: the grab says so, with the producer's code, and goes on.
    EXPECT_TRUE(has(r.out, "camera: no port \\(DevGetPort -1014 GC_ERR_NOT_AVAILABLE")) << r.out;
    EXPECT_TRUE(
        has(r.out, "image: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " Mono8 \\(0x01080001\\)"))
        << r.out;
    EXPECT_EQ(has(r.out, "frame 3: .*, incomplete: " + std::to_string(c.height) + " of 1080 lines\n"), c.incomplete)
        << r.out;
    const auto bars_are_straight = [&] {
      const std::string file = slurp(pgm);
      const std::string head = "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
      ASSERT_EQ(file.compare(0, head.size(), head), 0);
      ASSERT_EQ(file.size(), head.size() + std::size_t(c.width) * c.height);
      const auto* px = reinterpret_cast<const unsigned char*>(file.data() + head.size());
      for (unsigned y = 0; y < c.height; ++y)
        for (unsigned x = (y == 0 ? 8 : 0); x < c.width; ++x)
          ASSERT_EQ(px[y * c.width + x], (x * 8 / c.camera_width) * 255 / 7) << x << "," << y;
    };
    bars_are_straight();
    if (!c.sets.empty()) continue;
    // The capture library's grab on the same road: the same image of the delivered lines, and a
    // frame cut short is counted, said with its lines, and ends the grab with 1.
    fs::remove(pgm);
    const auto k =
        run("kcap_grab", {"--cti", ZT_CL_CTI, "--frames", "3", "--save", pgm.string()}, scenarios + c.scenario);
    EXPECT_EQ(k.exit_code, c.incomplete ? 1 : 0) << k.out << k.err;
    EXPECT_TRUE(has(k.out, "image: " + std::to_string(c.width) + "x" + std::to_string(c.height) + " Mono8")) << k.out;
    EXPECT_TRUE(has(k.out, "frames: 3 of 3")) << k.out;
    EXPECT_TRUE(has(k.out, c.incomplete ? "incomplete frames: 3, holding 1024 of 1080 lines" : "incomplete frames: 0"))
        << k.out;
    EXPECT_EQ(has(k.err,
                  "kcap_grab: 3 of 3 frames were incomplete, holding 1024 of 1080 lines; the saved image holds "
                  "only those lines"),
              c.incomplete)
        << k.err;
    bars_are_straight();
  }
}

}  // namespace
