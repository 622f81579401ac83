// The two programs as a user starts them (under xvfb-run): exit statuses of a missing producer, a
// library that is no producer, a failing GCInitLib and a main window that cannot be made; the platform, style, logging
// rule and title in force once the window shows. The producer here is a tiny library with only GCInitLib and GCCloseLib
// (the module tree stays empty), so the program's own start and end are what is seen.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

struct program : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("legacy_program_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "lib");
    fs::copy_file(TINY_PRODUCER, dir / "lib" / "cxp_producer.cti");
  }
  void TearDown() override { fs::remove_all(dir); }
  // Runs `env prog` to its end; the exit status as the shell sees it.
  int run(const std::string& env, const char* prog = VIEWER_CXP) {
    const std::string cmd =
        "cd '" + dir.string() + "' && HOME='" + dir.string() + "' " + env + " '" + prog + "' > out.txt 2> err.txt";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Starts the program, waits for its window by title, ends it; whether the window came.
  bool until_window(const std::string& env) {
    const std::string script = "cd '" + dir.string() + "' && (HOME='" + dir.string() + "' " + env + " '" + VIEWER_CXP +
                               "' > out.txt 2> err.txt & p=$!; found=1; for i in $(seq 300); do "
                               "if xdotool search --name '^Dozov Evozoro Dodida$' > /dev/null 2>&1; then found=0; "
                               "break; fi; sleep 0.2; done; kill $p; wait $p; exit $found)";
    return std::system(script.c_str()) == 0;
  }
  std::string out() { return slurp(dir / "out.txt"); }
  std::string err() { return slurp(dir / "err.txt"); }
  std::string lib() { return "GENICAM_GENTL64_PATH_CTI='" + (dir / "lib").string() + "/'"; }
};

}  // namespace

TEST_F(program, missing_producer_one_error_line_and_255) {
  EXPECT_EQ(run("GENICAM_GENTL64_PATH_CTI=/nonexistent/"), 255);
  EXPECT_EQ(lines(out()), 1u) << out();
  EXPECT_NE(out().find("open cti \"/nonexistent/cxp_producer.cti\" failed: "), std::string::npos) << out();
  // The Camera Link build beside only the CoaXPress producer fails the same way.
  EXPECT_EQ(run(lib(), VIEWER_CL), 255);
  EXPECT_EQ(lines(out()), 1u) << out();
  EXPECT_NE(out().find("cl_producer.cti\" failed: "), std::string::npos) << out();
}

TEST_F(program, failing_init_ends_with_1_one_line_and_no_window) {
  EXPECT_EQ(run(lib() + " TINY_INIT_RC=-1001"), 1);
  EXPECT_EQ(lines(out()), 1u) << out();
  EXPECT_NE(out().find("GCInitLib of \"" + (dir / "lib" / "cxp_producer.cti").string() + "\" failed: -1001"),
            std::string::npos)
      << out();
  EXPECT_EQ(err().find("qt.scenegraph"), std::string::npos) << "no window was made";
}

// A file of the producer's name that is no GenTL producer: one line names the file and the first
// entry point it lacks; no window.
TEST_F(program, a_library_without_gentl_entry_points_names_the_file_and_the_missing_one) {
  fs::copy_file(NOT_A_PRODUCER, dir / "lib" / "cxp_producer.cti", fs::copy_options::overwrite_existing);
  EXPECT_EQ(run(lib()), 255);
  EXPECT_EQ(lines(out()), 1u) << out();
  EXPECT_NE(out().find("open cti \"" + (dir / "lib" / "cxp_producer.cti").string() +
                       "\" failed: no GenTL entry point GCInitLib"),
            std::string::npos)
      << out();
  EXPECT_EQ(err().find("qt.scenegraph"), std::string::npos) << "no window was made";
}

TEST_F(program, window_that_cannot_be_made_ends_with_minus_1_and_closes_the_producer) {
  const std::string mark = (dir / "closed").string();
  EXPECT_EQ(run(lib() + " TINY_CLOSE_MARK='" + mark + "' QT_QUICK_CONTROLS_STYLE=NoSuchStyle"), 255);
  EXPECT_NE(err().find("module \"NoSuchStyle\" is not installed"), std::string::npos) << err();
  EXPECT_EQ(slurp(mark), "closed\n");
}

// Without an X server Qt's platform plugin would abort the program; it says so in one line instead,
// with the status of a window that cannot be made, after closing the producer. The producer file
// is looked for first, so a missing one still gives its own line and 255.
TEST_F(program, no_display_one_line_in_words_minus_1_and_the_producer_closed) {
  const std::string mark = (dir / "closed").string();
  for (const char* display : {"env -u DISPLAY", "DISPLAY=:4711"}) {
    SCOPED_TRACE(display);
    fs::remove(mark);
    EXPECT_EQ(run(std::string(display) + " " + lib() + " TINY_CLOSE_MARK='" + mark + "'"), 255);
    EXPECT_EQ(lines(out()), 1u) << out();
    EXPECT_NE(out().find("no display: "), std::string::npos) << out();
    EXPECT_NE(out().find("xvfb-run -a"), std::string::npos) << out();
    EXPECT_EQ(err().find("platform plugin"), std::string::npos) << err();
    EXPECT_EQ(slurp(mark), "closed\n");
  }
  EXPECT_EQ(run("env -u DISPLAY GENICAM_GENTL64_PATH_CTI=/nonexistent/"), 255);
  EXPECT_EQ(lines(out()), 1u) << out();
  EXPECT_NE(out().find("open cti \"/nonexistent/cxp_producer.cti\" failed: "), std::string::npos) << out();
}

// The scene graph's information is printed only when the user asks for it (QSG_INFO): it then
// shows the OpenGL back end on xcb.
TEST_F(program, xcb_whatever_the_user_set_and_the_style_of_the_variable) {
  ASSERT_TRUE(until_window(lib() + " QT_QPA_PLATFORM=wayland QT_QUICK_CONTROLS_STYLE=Basic QSG_INFO=1")) << err();
  const std::string e = err();
  EXPECT_NE(e.find("style=\"Basic\""), std::string::npos) << e;
  EXPECT_NE(e.find("qt.quick.controls.style: done resolving"), std::string::npos) << "the logging rule is in force";
  EXPECT_NE(e.find("qt.scenegraph.general: Using QRhi with backend OpenGL"), std::string::npos) << e;
}

// A start as a user makes it: no scene-graph or rendering lines (the program once set QSG_INFO
// itself, a dozen lines at every start).
TEST_F(program, material_from_the_resources_without_the_variable) {
  ASSERT_TRUE(until_window(lib() + " QT_QUICK_CONTROLS_STYLE=")) << err();
  EXPECT_NE(err().find("style=\"Material\""), std::string::npos) << err();
  EXPECT_NE(err().find("configFilePath=\":/qtquickcontrols2.conf\""), std::string::npos) << err();
  EXPECT_EQ(err().find("qt.scenegraph"), std::string::npos) << err();
  EXPECT_EQ(err().find("qt.rhi"), std::string::npos) << err();
}
