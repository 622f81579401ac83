// ds_grab: grabs frames from a producer's first data stream the way the viewer does (module tree,
// feature node maps, the capture), optionally saving still images and recording a video.
//
//   ds_grab <producer.cti> [--frames N] [--buffers N] [--shot SETTING] [--save-dir DIR]
//           [--file-name PATTERN] [--quality Q] [--record FILE]
//
// Prints the stream, the image format, the frames and errors counted, every saved file and the
// recorded file. Exit status 0 when every frame, shot and recorded frame asked for was written, 1
// otherwise (what was written is said), 2 for a bad command line. Ctrl-C or SIGTERM stops the
// grab: the capture ends, the recording is closed readable, and ds_grab then ends by that signal.
// What the loaded libraries (the producer, Qt, FFmpeg, OpenCV) print on the standard streams goes
// to ds_grab.log.
#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gentl_datastream/ds_recorder.h"
#include "gentl_datastream/ds_saver.h"
#include "interrupt.h"
#include "library_output.h"
#include "stream_session.h"
#include "tool_options.h"
#include "vv_log/viewer_log.hpp"

namespace {

const char* usage =
    "usage: ds_grab <producer.cti> [--frames N] [--buffers N] [--shot SETTING] [--save-dir DIR]\n"
    "               [--file-name PATTERN] [--quality Q] [--record FILE]\n"
    "Grabs N frames (default 100) from the producer's first data stream. --shot, --save-dir or\n"
    "--file-name save still images (shot setting default Y1fY1f: one frame; folder default the\n"
    "current one; file name default {sequence:06d}.png); --record writes a video (25 fps, 320x240).\n"
    "A shot setting is [YN]<number><unit>[YN]<number><unit>: Y and the interval between shots (N: every\n"
    "frame), then Y and how many or how long (N: until the grab ends); units f (frames), ms, s, min,\n"
    "h, d. Y10fY3f: every tenth frame, three shots. File names take {sequence}, {timestamp} (when the\n"
    "frame arrived, e.g. {timestamp:%Y-%m-%d_%H-%M-%S}) and {device_timestamp} (the producer's stamp).\n";

const char* shot_forms =
    "a shot setting is [YN]<number><unit>[YN]<number><unit> with the units f, ms, s, min, h, d,\n"
    "for example Y1fY1f or Y10fY3f (ranges of kept frames such as 0,99 are the viewer's)";

struct options {
  std::string producer;
  unsigned long frames = 100;
  int buffers = 8;
  bool save = false;
  std::string shot = "Y1fY1f", save_dir = ".", file_name = "{sequence:06d}.png", record;
  zentrova::shot_setting setting = *zentrova::parse_shot_setting("Y1fY1f");
  int quality = 95;
};

bool number(const char* text, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 10);
  return end && *end == '\0' && text[0] != '\0' && text[0] != '-';
}

int parse(int argc, char** argv, options& o) {
  using tools::option_result;
  return tools::parse_producer_line(argc, argv, "ds_grab", usage, o.producer,
                                    [&](const std::string& a, const char* value) {
                                      unsigned long n = 0;
                                      if (!value) return option_result::unknown;
                                      if (a == "--frames" && number(value, n) && n > 0) {
                                        o.frames = n;
                                      } else if (a == "--buffers" && number(value, n) && n < 65536) {
                                        o.buffers = static_cast<int>(n);
                                      } else if (a == "--quality" && number(value, n)) {
                                        o.quality = static_cast<int>(std::min(n, 100ul));
                                      } else if (a == "--shot") {
                                        const auto setting = zentrova::parse_shot_setting(value);
                                        if (!setting || setting->is_range) {
                                          std::fprintf(stderr, "ds_grab: --shot %s: %s\n", value, shot_forms);
                                          return option_result::refused;
                                        }
                                        o.shot = value;
                                        o.setting = *setting;
                                        o.save = true;
                                      } else if (a == "--save-dir") {
                                        o.save_dir = value;
                                        o.save = true;
                                      } else if (a == "--file-name") {
                                        o.file_name = value;
                                        o.save = true;
                                      } else if (a == "--record") {
                                        o.record = value;
                                      } else {
                                        return option_result::unknown;
                                      }
                                      return option_result::taken;
                                    });
}

using ull = unsigned long long;

// The shots asked for: the limit when it is a number of frames, else as many as were taken.
ull shots_wanted(const options& o, const zentrova::ds_saver& saver) {
  if (o.setting.limit != 0 && !o.setting.limit_is_time) return o.setting.limit;
  return saver.savedCount() + saver.failedCount();
}

int grab(const options& o) {
  using std::chrono::seconds;
  const auto stop_asked = [] { return tools::interrupted() != 0; };
  ds_tools::stream_session session;
  if (!session.open(o.producer)) {
    std::fprintf(tools::err(), "ds_grab: %s%s\n", session.error().c_str(), tools::see_log().c_str());
    return 1;
  }
  auto capture = session.make_capture();
  capture->setAnnounceBufferCount(o.buffers);
  if (stop_asked() || !capture->prepare() || !capture->start()) {
    std::fprintf(tools::err(), stop_asked() ? "ds_grab: interrupted\n" : "ds_grab: the capture cannot start%s\n",
                 tools::see_log().c_str());
    return 1;
  }
  std::fprintf(tools::out(), "stream: %s\n", session.path().c_str());
  const auto ended = [&] { return !capture->running() || stop_asked(); };
  // Savers and recorders start from a ready frame, so the first frame is awaited.
  if (!ds_tools::run_events_until([&] { return capture->frameCount() > 0 || ended(); }, seconds(30)) ||
      capture->frameCount() == 0) {
    capture->stop();
    std::fprintf(tools::err(),
                 stop_asked() ? "ds_grab: interrupted before the first frame\n" : "ds_grab: no frame arrived%s\n",
                 tools::see_log().c_str());
    return 1;
  }
  zentrova::ds_saver saver;
  zentrova::ds_recorder recorder;
  if (o.save) {
    saver.setCapture(capture.get());
    saver.setShotSetting(QString::fromStdString(o.shot));
    saver.setSaveDir(QString::fromStdString(o.save_dir));
    saver.setFileName(QString::fromStdString(o.file_name));
    saver.setQuality(o.quality);
    saver.start();
  }
  if (!o.record.empty()) {
    recorder.setCapture(capture.get());
    recorder.setFilePath(QString::fromStdString(o.record));
    recorder.start();
  }
  // N frames, and the image format, which reaches this thread through its event loop.
  ds_tools::run_events_until([&] { return (capture->frameCount() >= o.frames && capture->width() != 0) || ended(); },
                             seconds(600));
  // Shots with a limit end by themselves; the stream runs until they have, so that a grab of
  // fewer frames than shots (--frames 1) still gives every shot.
  if (o.save && o.setting.limit != 0)
    ds_tools::run_events_until([&] { return !saver.running() || ended(); }, seconds(600));
  // A recording holds at least the first frame before the stream stops.
  if (!o.record.empty())
    ds_tools::run_events_until([&] { return recorder.fedCount() > 0 || !recorder.running() || ended(); }, seconds(60));
  const std::string format = capture->format().toStdString();
  const auto width = capture->width(), height = capture->height();
  // Stopping the stream ends a saver without a limit and the recording, which writes its trailer.
  capture->stop();
  saver.stop();
  recorder.stop();

  const ull frames = capture->frameCount();
  if (width != 0) std::fprintf(tools::out(), "image: %llux%llu %s\n", width, height, format.c_str());
  std::fprintf(tools::out(), "frames: %llu\n", frames);
  std::fprintf(tools::out(), "errors: %llu\n", capture->errorCount());
  for (const auto& f : saver.savedFiles()) std::fprintf(tools::out(), "saved: %s\n", f.c_str());
  const ull recorded = recorder.writtenCount();
  const std::string record_error = recorder.error().toStdString();
  if (!o.record.empty() && record_error.empty() && recorded > 0)
    std::fprintf(tools::out(), "recorded: %s (%llu frames)\n", o.record.c_str(), recorded);

  bool ok = true;
  const auto fail = [&](const std::string& what) {
    std::fprintf(tools::err(), "ds_grab: %s\n", what.c_str());
    ok = false;
  };
  if (stop_asked())
    fail("interrupted after " + std::to_string(frames) + " frames");
  else if (frames < o.frames)
    fail(std::to_string(frames) + " of " + std::to_string(o.frames) + " frames arrived before the stream ended" +
         tools::see_log());
  if (o.save) {
    const ull saved = saver.savedCount(), failed = saver.failedCount(), wanted = shots_wanted(o, saver);
    if (failed > 0 || saved == 0 || saved < wanted)
      fail(std::to_string(saved) + " of " + std::to_string(std::max(wanted, saved + failed)) + " shots saved" +
           (failed > 0 ? ", " + std::to_string(failed) + " could not be written" : std::string()) + tools::see_log());
  }
  if (!o.record.empty()) {
    if (!record_error.empty())
      fail("recording " + o.record + " failed" +
           (recorded > 0 ? " after " + std::to_string(recorded) + " frames" : std::string()) + ": " + record_error +
           tools::see_log());
    else if (recorded == 0)
      fail("nothing was recorded to " + o.record + tools::see_log());
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (int rc = parse(argc, argv, o); rc >= 0) return rc;
  tools::catch_interrupts();
  // A recording into a pipe whose reader went away fails with the reason instead of ending ds_grab.
  std::signal(SIGPIPE, SIG_IGN);
  // Before Qt or a producer is loaded, so their lines land in the log and not among the tool's.
  tools::quiet_libraries("ds_grab");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication app(argc, argv);
  zentrova::log_init({}, {zentrova::log_file_path("ds_grab", "ds_grab.log")});
  const int rc = grab(o);
  zentrova::log_shutdown();
  tools::end_if_interrupted();
  return rc;
}
