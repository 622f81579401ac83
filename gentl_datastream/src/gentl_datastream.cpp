/*
 * Makes the data stream classes available to QML under one import name. The registration sits in
 * the initialiser of a static local, so it runs on the first call and later calls, also from other
 * threads, find it done.
 */
#include "gentl_datastream/gentl_datastream.h"

#include <QtQml/qqml.h>

#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/ds_recorder.h"
#include "gentl_datastream/ds_saver.h"
#include "gentl_datastream/playback_player.h"
#include "gentl_datastream/realtime_player.h"

namespace zentrova::gentl_datastream {

void register_qml_types() {
  static const bool done = [] {
    constexpr const char* uri = "GenTLDataStream";
    // QML can refer to this type and its members but not instantiate it; an attempt reports the
    // text given here.
    qmlRegisterUncreatableType<ds_capture>(uri, 1, 0, "DsSampler",
                                           "DsSampler is created by the application for each data stream");
    qmlRegisterType<ds_saver>(uri, 1, 0, "DataStreamSaver");
    qmlRegisterType<ds_recorder>(uri, 1, 0, "DataStreamRecorder");
    qmlRegisterType<DsQuickItem>(uri, 1, 0, "DsQuickItem");
    qmlRegisterType<RealtimePlayer>(uri, 1, 0, "RealtimePlayer");
    qmlRegisterType<PlaybackPlayer>(uri, 1, 0, "PlaybackPlayer");
    return true;
  }();
  (void)done;
}

}  // namespace zentrova::gentl_datastream
