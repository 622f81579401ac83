// ds_grab: grabs frames from a producer's first data stream the way the viewer does (module tree,
// feature node maps, the capture), optionally saving still images and recording a video.
//
//   ds_grab <producer.cti> [--frames N] [--buffers N] [--shot SETTING] [--save-dir DIR]
//           [--file-name PATTERN] [--quality Q] [--record FILE [--overwrite]]
//
// Prints the stream, the image format, the frames and errors counted, every saved file and the
// recorded file, each under the name it has on the disk. Exit status 0 when every frame, shot and
// recorded frame asked for was written, 1 otherwise (what was written is said), 2 for a bad
// command line (names that are not UTF-8, patterns that cannot name a file, a recording that
// would replace a file without --overwrite). The grab runs until its frames and shots are done,
// the stream ends or the user stops it; only a stream that delivers nothing for a while is given
// up. Shots counted in frames are all saved (the stream waits for the saver), and a recording
// looks at every frame. Ctrl-C, SIGTERM or SIGHUP stops the grab: the capture ends, the recording is closed readable,
// and ds_grab then ends by that signal. What the loaded libraries (the producer, Qt, FFmpeg, OpenCV) print on the
// standard streams goes to ds_grab.log.
#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <clocale>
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
#include "text/text.hpp"
#include "tool_options.h"
#include "vv_log/viewer_log.hpp"

namespace {

const char* usage =
    "usage: ds_grab <producer.cti> [--frames N] [--buffers N] [--shot SETTING] [--save-dir DIR]\n"
    "               [--file-name PATTERN] [--quality Q] [--record FILE [--overwrite]]\n"
    "Grabs N frames (default 100) from the producer's first data stream. --shot, --save-dir or\n"
    "--file-name save still images (shot setting default Y1fY1f: one frame; folder default the\n"
    "current one; file name default {sequence:06d}.png); --record writes a video (25 fps, 320x240)\n"
    "into a new file; --overwrite lets it replace a file that exists. The video keeps the camera's\n"
    "time: a frame is shown when it was taken, and one that came within 1/25 s of the frame before\n"
    "it is left out (counted). A recording that fails ends the grab at once; a FIFO waits at most\n"
    "10 s for its reader.\n"
    "A shot setting is [YN]<number><unit>[YN]<number><unit>: Y and the interval between shots (N: every\n"
    "frame), then Y and how many or how long (N: until the grab ends); units f (frames), ms, s, min,\n"
    "h, d; a count of 0 is every frame or no limit (Y0fY0f is N1fN1f). Y10fY3f: every tenth frame,\n"
    "three shots. Shots counted in frames are all saved: the stream waits for them. File names\n"
    "take {sequence}, {timestamp} (when the frame arrived, e.g. {timestamp:%Y-%m-%d_%H-%M-%S}) and\n"
    "{device_timestamp} (the producer's stamp). Names are taken as UTF-8. The grab has no time\n"
    "limit: it ends when its frames and shots are done, the stream ends, or on Ctrl-C, SIGTERM or\n"
    "SIGHUP; a stream that delivers no frame for 30 s is given up.\n";

const char* shot_forms =
    "a shot setting is [YN]<number><unit>[YN]<number><unit> with the units f, ms, s, min, h, d,\n"
    "for example Y1fY1f or Y10fY3f (ranges of kept frames such as 0,99 are the viewer's)";

struct options {
  std::string producer;
  unsigned long frames = 100;
  int buffers = 8;
  bool save = false;
  std::string shot = "Y1fY1f", save_dir = ".", file_name = "{sequence:06d}.png", record;
  bool overwrite = false;
  zentrova::shot_setting setting = *zentrova::parse_shot_setting("Y1fY1f");
  int quality = 95;
};

bool number(const char* text, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 10);
  return end && *end == '\0' && text[0] != '\0' && text[0] != '-';
}

bool utf8_name(const std::string& option, const char* value) {
  const size_t at = txt::utf8_fault(value);
  if (at == std::string::npos) return true;
  std::fprintf(stderr,
               "ds_grab: %s: the name is not UTF-8 (byte 0x%02X at offset %zu); ds_grab writes files under "
               "UTF-8 names only\n",
               option.c_str(), static_cast<unsigned char>(value[at]), at);
  return false;
}

// A name as the user typed it, in one line, nothing hidden.
std::string shown(const std::string& name) { return txt::visible(name); }

bool pattern_fits(const std::string& option, const char* value, const std::string& fault, const char* takes) {
  if (fault.empty()) return true;
  std::fprintf(stderr, "ds_grab: %s %s: %s\nit takes %s\n", option.c_str(), shown(value).c_str(), fault.c_str(), takes);
  return false;
}

// A pipe or a device takes a recording as a stream and holds nothing to lose.
bool streams_into(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// Why a recording may not go to `path` (null when it may, as far as the command line tells): it
// never replaces a file unasked, and replaces only a regular file. Whether the name can really
// be had is known when the recorder makes its file, before the grab.
const char* record_target_fault(const std::string& path, bool overwrite) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || streams_into(path)) return nullptr;
  if (zentrova::ds_recorder::inUse(QString::fromStdString(path))) return "another program is recording into this file";
  if (!overwrite)
    return S_ISDIR(st.st_mode) ? "a folder has that name" : "the file exists; give --overwrite to replace it";
  if (S_ISLNK(st.st_mode)) return "a symbolic link; name the file itself to replace it";
  if (!S_ISREG(st.st_mode)) return "not a regular file; --overwrite replaces only files";
  return nullptr;
}

int parse(int argc, char** argv, options& o) {
  using tools::option_result;
  const int rc = tools::parse_producer_line(
      argc, argv, "ds_grab", usage, o.producer, [&](const std::string& a, const char* value) {
        unsigned long n = 0;
        if (a == "--overwrite") {
          o.overwrite = true;
          return option_result::taken_alone;
        }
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
          if (!utf8_name(a, value) ||
              !pattern_fits(a, value, zentrova::save_dir_pattern_fault(value), zentrova::k_save_dir_placeholders))
            return option_result::refused;
          o.save_dir = value;
          o.save = true;
        } else if (a == "--file-name") {
          if (!utf8_name(a, value) ||
              !pattern_fits(a, value, zentrova::file_name_pattern_fault(value), zentrova::k_file_name_placeholders))
            return option_result::refused;
          o.file_name = value;
          o.save = true;
        } else if (a == "--record") {
          if (!utf8_name(a, value)) return option_result::refused;
          o.record = value;
        } else {
          return option_result::unknown;
        }
        return option_result::taken;
      });
  if (rc >= 0) return rc;
  if (o.overwrite && o.record.empty()) {
    std::fprintf(stderr, "ds_grab: --overwrite is for --record, which is not given\n");
    return tools::kExitUsage;
  }
  if (!o.record.empty()) {
    if (const char* why = record_target_fault(o.record, o.overwrite)) {
      std::fprintf(stderr, "ds_grab: --record %s: %s\n", o.record.c_str(), why);
      return tools::kExitUsage;
    }
  }
  return -1;
}

using ull = unsigned long long;

// The shots asked for: the limit when it is a number of frames, else as many as were taken.
ull shots_wanted(const zentrova::shot_setting& setting, const zentrova::ds_saver& saver) {
  if (setting.limit != 0 && !setting.limit_is_time) return setting.limit;
  return saver.savedCount() + saver.failedCount();
}

// Shots every so many frames until the grab ends (a total of N or of 0, which is no limit) are
// the shots of the N frames grabbed: frames 0, k, 2k, ... below N. Asked of the saver as that
// many shots, they are all taken before the stream stops. Other settings go as given.
std::string saver_setting(const options& o, zentrova::shot_setting& setting) {
  setting = o.setting;
  if (setting.interval_is_time || setting.limit != 0) return o.shot;
  const ull every = std::max<ull>(setting.interval, 1);
  setting.interval = every;
  setting.limit = (o.frames + every - 1) / every;
  setting.limit_is_time = false;
  return "Y" + std::to_string(every) + "fY" + std::to_string(setting.limit) + "f";
}

// How long a stream may deliver no frame before the grab gives it up (said in the usage).
constexpr std::chrono::seconds stall_limit{30};

// Runs the event loop until `done`; false when the capture received no frame for stall_limit.
// Nothing else limits the time: a grab of many frames or a long time-limited shot runs on.
template <class Done>
bool run_while_frames_come(const zentrova::ds_capture& capture, Done done) {
  using clock = std::chrono::steady_clock;
  uint64_t seen = capture.frameCount();
  auto last = clock::now();
  while (!done()) {
    if (const uint64_t count = capture.frameCount(); count != seen) {
      seen = count;
      last = clock::now();
    } else if (clock::now() - last > stall_limit) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The save folder and the names of the shots, checked where they will be written: refused
// before anything is grabbed (exit 2).
int check_shot_target(const options& o) {
  if (!o.save) return -1;
  std::string pictures;
  if (zentrova::uses_pictures_folder(o.save_dir)) {
    std::string why;
    const auto found = zentrova::pictures_folder(why);
    if (!found) {
      std::fprintf(tools::err(), "ds_grab: --save-dir %s: %s\n", shown(o.save_dir).c_str(), why.c_str());
      return tools::kExitUsage;
    }
    pictures = *found;
  }
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const std::string dir = zentrova::format_save_dir(o.save_dir, pictures, now);
  if (const std::string fault = zentrova::shot_target_fault(dir, o.file_name); !fault.empty()) {
    std::fprintf(tools::err(), "ds_grab: --file-name %s in %s: %s\n", shown(o.file_name).c_str(), shown(dir).c_str(),
                 fault.c_str());
    return tools::kExitUsage;
  }
  return -1;
}

// The recording's file is made now, so that a name that cannot be had (another recording on it,
// a folder that is not there) is refused before anything is grabbed.
int claim_recording(const options& o, zentrova::ds_recorder& recorder) {
  if (o.record.empty()) return -1;
  recorder.setFilePath(QString::fromStdString(o.record));
  recorder.setOverwrite(o.overwrite);
  if (o.overwrite)
    for (const auto& left : zentrova::ds_recorder::interruptedRecordings(QString::fromStdString(o.record)))
      std::fprintf(tools::err(),
                   "ds_grab: an earlier recording onto %s was stopped before it was complete; what it "
                   "recorded is in %s\n",
                   o.record.c_str(), left.c_str());
  if (recorder.claimOutput()) return -1;
  // The recorder's words begin with the file's name.
  std::fprintf(tools::err(), "ds_grab: --record %s\n", recorder.error().toStdString().c_str());
  return 1;
}

int grab(const options& o) {
  const auto stop_asked = [] { return tools::interrupted() != 0; };
  zentrova::ds_saver saver;
  zentrova::ds_recorder recorder;
  if (const int rc = check_shot_target(o); rc >= 0) return rc;
  if (const int rc = claim_recording(o, recorder); rc >= 0) return rc;
  ds_tools::stream_session session;
  if (!session.open(o.producer)) {
    tools::say_failure("ds_grab", session.error());
    return 1;
  }
  auto capture = session.make_capture();
  capture->setAnnounceBufferCount(o.buffers);
  zentrova::shot_setting setting;
  const std::string shot = saver_setting(o, setting);
  // Shots counted in frames and the recording start at frame 0: the frames are kept from the
  // producer from the start until each has taken its first one (the saver then holds what it
  // still has to save itself).
  const std::atomic<uint64_t> from_start{0};
  const void* const start_hold = &from_start;
  const bool saver_holds = o.save && !setting.interval_is_time;
  bool holding = saver_holds || !o.record.empty();
  if (holding) capture->hold(start_hold, &from_start);
  const auto tend_hold = [&] {
    if (holding && (!saver_holds || saver.savedCount() + saver.failedCount() > 0 || !saver.running()) &&
        (o.record.empty() || recorder.fedCount() > 0 || !recorder.running())) {
      capture->letGo(start_hold);
      holding = false;
    }
  };
  if (stop_asked() || !capture->prepare() || !capture->start()) {
    if (stop_asked())
      tools::say("ds_grab", "interrupted");
    else
      tools::say_failure("ds_grab", "the capture cannot start");
    return 1;
  }
  std::fprintf(tools::out(), "stream: %s\n", session.path().c_str());
  // A recording that fails ends the grab at once: its failure is told now, not at the end.
  const auto record_failed = [&] { return !o.record.empty() && !recorder.running() && !recorder.error().isEmpty(); };
  const auto ended = [&] { return !capture->running() || stop_asked() || record_failed(); };
  // Savers and recorders start from a ready frame, so the first frame is awaited.
  if (!run_while_frames_come(*capture, [&] { return capture->frameCount() > 0 || ended(); }) ||
      capture->frameCount() == 0) {
    const bool stalled = capture->running();
    // Why the stream ended, in the capture's words (a refused start: another program acquiring,
    // more buffers than a stream holds): it is the cause, not the missing frame.
    const std::string why = capture->error().toStdString();
    capture->stop();
    if (stop_asked())
      std::fprintf(tools::err(), "ds_grab: interrupted before the first frame\n");
    else if (!stalled && !why.empty())
      tools::say_failure("ds_grab", "no frame arrived: " + why);
    else
      tools::say_failure("ds_grab",
                         std::string("no frame arrived ") + (stalled ? "within 30 s" : "before the stream ended"));
    return 1;
  }
  if (o.save) {
    saver.setCapture(capture.get());
    saver.setHoldFrames(true);
    saver.setShotSetting(QString::fromStdString(shot));
    saver.setSaveDir(QString::fromStdString(o.save_dir));
    saver.setFileName(QString::fromStdString(o.file_name));
    saver.setQuality(o.quality);
    saver.start();
  }
  if (!o.record.empty()) {
    recorder.setCapture(capture.get());
    recorder.setLastFrame(static_cast<int64_t>(o.frames) - 1);
    recorder.setHoldFrames(true);
    recorder.start();
  }
  // N frames, and the image format, which reaches this thread through its event loop.
  bool flowing = run_while_frames_come(*capture, [&] {
    tend_hold();
    return (capture->frameCount() >= o.frames && capture->width() != 0) || ended();
  });
  // Shots with a limit end by themselves; the stream runs until they have, so that a grab of
  // fewer frames than shots (--frames 1) still gives every shot.
  if (flowing && o.save && setting.limit != 0)
    flowing = run_while_frames_come(*capture, [&] {
      tend_hold();
      return !saver.running() || ended();
    });
  // A recording has looked at every frame asked for before the stream stops: --frames N records
  // the N frames (those of them that fall into a 1/25 s slot of their own).
  if (flowing && !o.record.empty())
    flowing = run_while_frames_come(*capture, [&] {
      tend_hold();
      return (recorder.fedCount() > 0 && recorder.lastSeenFrame() >= static_cast<int64_t>(o.frames) - 1) ||
             !recorder.running() || ended();
    });
  if (holding) capture->letGo(start_hold);
  const bool stalled = !flowing && !ended();
  const bool failed_recording = record_failed();
  const std::string format = capture->format().toStdString();
  const auto width = capture->width(), height = capture->height();
  // The recording ends first (it has taken its frames), writing its trailer: the stream's stop
  // waits for the frame it holds, and a pipe whose reader takes nothing keeps it until it is
  // asked to end, which Ctrl-C does.
  if (!o.record.empty()) {
    recorder.cancel();
    while (recorder.running()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Stopping the stream ends a saver without a limit.
  capture->stop();
  saver.stop();
  recorder.stop();

  // The frames of the grab: the stream runs on past N only while the saver and the recorder
  // finish with frames below N, unless shots need more frames (a longer limit, a time).
  const bool shots_run_on = o.save && (setting.interval_is_time || setting.limit_is_time ||
                                       (setting.limit - 1) * std::max<ull>(setting.interval, 1) + 1 > o.frames);
  const ull frames = shots_run_on ? capture->frameCount() : std::min<ull>(capture->frameCount(), o.frames);
  if (width != 0) std::fprintf(tools::out(), "image: %llux%llu %s\n", width, height, format.c_str());
  std::fprintf(tools::out(), "frames: %llu\n", frames);
  std::fprintf(tools::out(), "errors: %llu\n", capture->errorCount());
  for (const auto& f : saver.savedFiles()) std::fprintf(tools::out(), "saved: %s\n", f.c_str());
  const ull recorded = recorder.writtenCount();
  const std::string record_error = recorder.error().toStdString();
  if (!o.record.empty() && record_error.empty() && recorded > 0)
    std::fprintf(tools::out(), "recorded: %s (%llu frame%s)\n", o.record.c_str(), recorded, recorded == 1 ? "" : "s");

  bool ok = true;
  const auto fail = [&](const std::string& what) {
    tools::report_library_problems("ds_grab");
    std::fprintf(tools::err(), "ds_grab: %s\n", what.c_str());
    ok = false;
  };
  if (stop_asked())
    fail("interrupted after " + std::to_string(frames) + " frames");
  else if (stalled)
    fail("the stream delivered no frame for 30 s: given up after " + std::to_string(frames) + " frames" +
         tools::see_log());
  else if (frames < o.frames && !failed_recording)
    fail(std::to_string(frames) + " of " + std::to_string(o.frames) + " frames arrived before the stream ended" +
         tools::see_log());
  if (o.save) {
    const ull saved = saver.savedCount(), failed = saver.failedCount(), wanted = shots_wanted(setting, saver);
    const std::string why = saver.failure();
    if (failed > 0 || saved == 0 || saved < wanted)
      fail(std::to_string(saved) + " of " + std::to_string(std::max(wanted, saved + failed)) + " shots saved" +
           (failed > 0 ? ", " + std::to_string(failed) + " could not be written" : std::string()) +
           (why.empty() ? std::string() : ": " + why) + tools::see_log());
  }
  if (!o.record.empty()) {
    if (!record_error.empty())
      // The count is what a reader finds in the file: none when the file is no longer there.
      fail("recording " + o.record + " failed" +
           (recorded > 0 && std::filesystem::exists(o.record) ? " after " + std::to_string(recorded) + " frames"
                                                              : std::string()) +
           ": " + record_error + tools::see_log());
    else if (recorded == 0)
      fail("nothing was recorded to " + o.record + tools::see_log());
    else if (const ull left_out = recorder.passedOverCount(); left_out > 0)
      std::fprintf(tools::err(),
                   "ds_grab: %llu frame%s left out of the recording: each came within 1/25 s of the frame "
                   "recorded before it\n",
                   left_out, left_out == 1 ? " was" : "s were");
  }
  tools::report_library_problems("ds_grab");  // what the libraries ignored (a user setting) is told too
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on the output or under a recording fails the write with the reason instead of
  // ending ds_grab.
  tools::keep_writing_on_closed_output();
  // The user's locale from the start, as Qt sets it later: the names are checked as they are saved.
  std::setlocale(LC_ALL, "");
  options o;
  if (int rc = parse(argc, argv, o); rc >= 0) return tools::finish_output("ds_grab", rc);
  tools::catch_interrupts();
  // Before Qt or a producer is loaded, so their lines land in the log and not among the tool's.
  tools::quiet_libraries("ds_grab");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication app(argc, argv);
  zentrova::log_init({}, {zentrova::log_file_path("ds_grab", "ds_grab.log")});
  const int rc = tools::finish_output("ds_grab", grab(o));
  zentrova::log_shutdown();
  tools::end_if_interrupted();
  return rc;
}
