// ds_grab: grabs frames from a producer's first data stream the way the viewer does (module tree,
// feature node maps, the capture), optionally saving still images and recording a video.
//
//   ds_grab <producer.cti> [--frames N] [--buffers N] [--shot SETTING] [--save-dir DIR]
//           [--file-name PATTERN] [--quality Q] [--record FILE]
//
// Prints the stream, the image format, the frames and errors counted, every saved file and the
// recorded file. Exit status 0 on success, 1 on failure, 2 for a bad command line. What the loaded
// libraries (the producer, Qt, FFmpeg, OpenCV) print on the standard streams goes to ds_grab.log.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gentl_datastream/ds_recorder.h"
#include "gentl_datastream/ds_saver.h"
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
    "current one; file name default {sequence:06d}.png); --record writes a video (25 fps, 320x240).\n";

struct options {
    std::string producer;
    unsigned long frames = 100;
    int buffers = 8;
    bool save = false;
    std::string shot = "Y1fY1f", save_dir = ".", file_name = "{sequence:06d}.png", record;
    int quality = 95;
};

bool number(const char* text, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(text, &end, 10);
    return end && *end == '\0' && text[0] != '\0' && text[0] != '-';
}

int parse(int argc, char** argv, options& o) {
    using tools::option_result;
    return tools::parse_producer_line(
        argc, argv, "ds_grab", usage, o.producer, [&](const std::string& a, const char* value) {
            unsigned long n = 0;
            if (!value) return option_result::unknown;
            if (a == "--frames" && number(value, n) && n > 0) {
                o.frames = n;
            } else if (a == "--buffers" && number(value, n) && n < 65536) {
                o.buffers = static_cast<int>(n);
            } else if (a == "--quality" && number(value, n)) {
                o.quality = static_cast<int>(std::min(n, 100ul));
            } else if (a == "--shot") {
                o.shot = value;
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

int grab(const options& o) {
    ds_tools::stream_session session;
    if (!session.open(o.producer)) {
        std::fprintf(tools::err(), "ds_grab: %s%s\n", session.error().c_str(), tools::see_log().c_str());
        return 1;
    }
    auto capture = session.make_capture();
    capture->setAnnounceBufferCount(o.buffers);
    if (!capture->prepare() || !capture->start()) {
        std::fprintf(tools::err(), "ds_grab: the capture cannot start%s\n", tools::see_log().c_str());
        return 1;
    }
    std::fprintf(tools::out(), "stream: %s\n", session.path().c_str());
    // Savers and recorders start from a ready frame, so the first frame is awaited.
    using std::chrono::seconds;
    if (!ds_tools::run_events_until([&] { return capture->frameCount() > 0 || !capture->running(); }, seconds(30)) ||
        capture->frameCount() == 0) {
        capture->stop();
        std::fprintf(tools::err(), "ds_grab: no frame arrived%s\n", tools::see_log().c_str());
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
    ds_tools::run_events_until([&] { return capture->frameCount() >= o.frames || !capture->running(); }, seconds(600));
    ds_tools::run_events_until([&] { return !saver.running() || capture->frameCount() >= o.frames; }, seconds(1));
    const std::string format = capture->format().toStdString();
    const auto width = capture->width(), height = capture->height();
    capture->stop();
    saver.stop();
    recorder.stop();
    std::fprintf(tools::out(), "image: %llux%llu %s\n", width, height, format.c_str());
    std::fprintf(tools::out(), "frames: %llu\n", capture->frameCount());
    std::fprintf(tools::out(), "errors: %llu\n", capture->errorCount());
    for (const auto& f : saver.savedFiles()) std::fprintf(tools::out(), "saved: %s\n", f.c_str());
    if (!o.record.empty()) std::fprintf(tools::out(), "recorded: %s (%llu frames)\n", o.record.c_str(),
                                       static_cast<unsigned long long>(recorder.fedCount()));
    const bool ok = capture->frameCount() >= o.frames && (!o.save || saver.savedCount() > 0) &&
                    (o.record.empty() || recorder.fedCount() > 0);
    if (!ok) std::fprintf(tools::err(), "ds_grab: the grab did not complete%s\n", tools::see_log().c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (int rc = parse(argc, argv, o); rc >= 0) return rc;
    // Before Qt or a producer is loaded, so their lines land in the log and not among the tool's.
    tools::quiet_libraries("ds_grab");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication app(argc, argv);
    zentrova::log_init({}, {zentrova::log_file_path("ds_grab", "ds_grab.log")});
    const int rc = grab(o);
    zentrova::log_shutdown();
    return rc;
}
