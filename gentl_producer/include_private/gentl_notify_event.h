// Listener table of the event entry points: each registered new-buffer
// listener (the event handle) with the data stream it was registered on.
#pragma once

#include <map>

namespace gentl {

// Guarded by the event lock.
std::map<void*, void*>& listener_table();

// Removes every listener registered on the given data stream.
void purge_listeners_of(void* data_stream);

}  // namespace gentl
