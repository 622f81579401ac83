// The viewer program's start-up choices (font, controls style) and its logging as the program
// wires it: the log bridge gets every record until shutdown and none after, debug records reach
// neither file nor bridge, and the file rotates at its size.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vv_app/viewer_app.h"
#include "vv_log/viewer_log.hpp"
#include "vv_utils/log_util.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "viewer_app_XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The bridge as main wires it: log_init's callback calls receiveLog, raiseLog is counted.
struct Bridge {
  zentrova::LogUtil util;
  std::mutex m;
  std::vector<QJsonObject> records;
  Bridge() {
    QObject::connect(
        &util, &zentrova::LogUtil::raiseLog, &util,
        [this](const QJsonObject& r) {
          std::lock_guard lock(m);
          records.push_back(r);
        },
        Qt::DirectConnection);
  }
  zentrova::log_record_callback callback() {
    return [this](std::uint64_t t, std::string_view s, std::string_view l, std::string_view msg) {
      util.receiveLog(t, s, l, msg);
    };
  }
  std::vector<QString> messages() {
    std::lock_guard lock(m);
    std::vector<QString> out;
    for (const auto& r : records) out.push_back(r.value("message").toString());
    return out;
  }
};

}  // namespace

TEST(FontChoice, FirstInstalledPreferredFamilyWins) {
  const QString yahei = QStringLiteral("微软雅黑"), noto = QStringLiteral("Noto Sans CJK SC");
  struct Case {
    QStringList installed;
    QString chosen;
  } cases[] = {
      {{"DejaVu Sans", noto}, noto},
      {{noto, "DejaVu Sans", yahei}, yahei},
      {{"DejaVu Sans", "Liberation Sans"}, {}},
      {{"noto sans cjk sc"}, {}},  // exact, case-sensitive
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zentrova::choose_font_family(c.installed), c.chosen) << c.installed.join(",").toStdString();
}

TEST(StyleChoice, VariableCases) {
  const QStringList available{"Basic", "Fusion", "Material", "Dense"};
  struct Case {
    QString variable, current, style;
    bool warns;
  } cases[] = {
      {"", "Material", "", false},            // unset: the built-in configuration
      {"Material", "Material", "", false},    // already in effect: not set again
      {"Basic", "Material", "Basic", false},  // another valid style
      {"Dense", "Material", "Dense", false},  // ours
      {"NoSuchStyle", "NoSuchStyle", "Material", true},
      {"material", "Material", "Material", true},  // names are case-sensitive
  };
  for (const auto& c : cases) {
    const auto got = zentrova::choose_style(c.variable, c.current, available, "Material");
    EXPECT_EQ(got.style, c.style) << c.variable.toStdString();
    EXPECT_EQ(!got.warning.isEmpty(), c.warns) << c.variable.toStdString();
    if (c.warns) {
      EXPECT_TRUE(got.warning.contains(c.variable)) << got.warning.toStdString();
    }
  }
}

TEST(StyleChoice, MachineStylesAndBuiltInConfiguration) {
  const QStringList styles = zentrova::available_styles();
  EXPECT_TRUE(styles.contains("Material")) << styles.join(",").toStdString();
  EXPECT_TRUE(styles.contains("Basic"));
  EXPECT_TRUE(styles.contains("Dense"));
  EXPECT_EQ(zentrova::built_in_style(), "Material");
}

TEST(ViewerLogging, BridgeGetsRecordsUntilShutdownAndNoneAfter) {
  TempDir dir;
  Bridge bridge;
  const fs::path file = dir.path / "vantixviewer.log";
  ::setenv("TZ", "XYZ-5:30", 1);
  ::tzset();
  zentrova::log_init(bridge.callback(), {file.string()});
  const auto before = std::chrono::system_clock::now();
  LOG_INFO(zentrova::app_logger(), "record {}", 1);
  LOG_DEBUG(zentrova::app_logger(), "a debug record");
  bridge.util.debug("a debug record from QML");
  bridge.util.warning("a warning from QML");
  zentrova::log_shutdown();
  const auto count = bridge.messages().size();
  LOG_INFO(zentrova::app_logger(), "after shutdown");
  bridge.util.error("after shutdown from QML");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto msgs = bridge.messages();
  EXPECT_EQ(msgs.size(), count);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), QString("record 1")), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), QString("a warning from QML")), msgs.end());
  for (const auto& m : msgs) {
    EXPECT_FALSE(m.contains("debug")) << m.toStdString();
    EXPECT_FALSE(m.contains("after shutdown")) << m.toStdString();
  }
  // The bridge carries the raw time stamp and level text; the file the pattern in UTC.
  {
    std::lock_guard lock(bridge.m);
    const auto& r = bridge.records.back();
    EXPECT_EQ(r.value("level").toString(), "WARNING");
    EXPECT_EQ(r.value("source").toString(), "vantix-viewer");
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    EXPECT_NEAR(double(r.value("timestamp").toInteger()), double(ns), 5e9);
  }
  const auto lines = read_lines(file);
  ASSERT_FALSE(lines.empty());
  const std::regex line_re(R"(^\d\d:\d\d:\d\d\.\d{9} \[\d+\] .{28} LOG_\w+\s+vantix-viewer\s+.*$)");
  std::string record_line;
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_match(l, line_re)) << l;
    EXPECT_EQ(l.find("debug record"), std::string::npos) << l;
    EXPECT_EQ(l.find("after shutdown"), std::string::npos) << l;
    if (l.find("record 1") != std::string::npos) record_line = l;
  }
  ASSERT_FALSE(record_line.empty());
  // UTC hour of the record (the local zone is 5:30 away).
  const std::time_t t = std::chrono::system_clock::to_time_t(before);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  const int hour = std::stoi(record_line.substr(0, 2));
  EXPECT_TRUE(hour == utc.tm_hour || hour == (utc.tm_hour + 1) % 24) << record_line;
}

TEST(ViewerLogging, FileRotatesAtItsSize) {
  TempDir dir;
  Bridge bridge;
  const fs::path file = dir.path / "vantixviewer.log";
  // 1 KiB instead of 4 MiB: the same rule at a size a test fills quickly.
  zentrova::log_init(bridge.callback(), {file.string(), 1.0 / 1024});
  const std::string filler(100, 'x');
  for (int i = 0; i < 60; ++i) LOG_INFO(zentrova::app_logger(), "line {} {}", i, filler);
  zentrova::log_shutdown();
  ASSERT_TRUE(fs::exists(dir.path / "vantixviewer.1.log"));
  EXPECT_LE(fs::file_size(file), 1024u + 300u);
  // The newest record is in the current file, an older one in a backup.
  const auto current = read_lines(file);
  ASSERT_FALSE(current.empty());
  EXPECT_NE(current.back().find("line 59"), std::string::npos) << current.back();
  EXPECT_EQ(bridge.messages().size(), 61u);  // the file's name plus the sixty lines
}

TEST(ViewerLogging, FolderFallsBackToTheStateFolder) {
  TempDir dir;
  ::setenv("HOME", (dir.path / "home").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path / "state").c_str(), 1);
  // The system folder is given as one this test owns and does not create.
  const std::string missing = (dir.path / "nonbrand").string();
  EXPECT_EQ(zentrova::log_file_path("vantix_viewer", "vantixviewer.log", missing),
            (dir.path / "state" / "vantix_viewer" / "vantixviewer.log").string());
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(zentrova::log_file_path("vantix_viewer", "vantixviewer.log", missing),
            (dir.path / "home" / ".local" / "state" / "vantix_viewer" / "vantixviewer.log").string());
  fs::create_directories(missing);
  EXPECT_EQ(zentrova::log_file_path("vantix_viewer", "vantixviewer.log", missing), missing + "/vantixviewer.log");
}
