// Data stream opening of a build without the data stream module: no stream
// opens (DevOpenDataStream answers -1007). The data stream module replaces
// this file.
#include "gentl_device.h"
#include "gentl_modules.h"

CGentlDataStream* open_data_stream(const char*, CGentlDevice*, stream_descriptor*) { return nullptr; }

void delete_data_stream(CGentlDataStream* stream) { delete stream; }
