#include "gentl_datastream/gentl_datastream.h"

#include <QtQml/qqml.h>

#include "gentl_datastream/ds_capture.h"

namespace zentrova::gentl_datastream {

void register_qml_types() {
    static const bool done = [] {
        constexpr const char* uri = "GenTLDataStream";
        qmlRegisterUncreatableType<ds_capture>(uri, 1, 0, "DsSampler",
                                               "DsSampler is created by the application for each data stream");
        return true;
    }();
    (void)done;
}

}  // namespace zentrova::gentl_datastream
