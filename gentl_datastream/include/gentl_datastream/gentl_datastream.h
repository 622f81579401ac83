// The QML module GenTLDataStream 1.0: DsSampler (the capture, made by the application),
// DataStreamSaver and DataStreamRecorder. Further types of the module register here too.
#pragma once

namespace zentrova::gentl_datastream {

void register_qml_types();

}  // namespace zentrova::gentl_datastream
