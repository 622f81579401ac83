// Where the link library's log records go. The producer (or a tool) installs a handler;
// without one, records are dropped.
#pragma once
#include <string_view>

namespace linkstack {

enum class log_level { debug = 0, info = 1, warning = 2, error = 3 };

using log_handler = void (*)(log_level level, std::string_view text, void* user);

// Installs the handler for every later record of the library (nullptr drops them).
void set_log_handler(log_handler handler, void* user);

// Text name of a level ("DEBUG", "INFO", "WARNING", "ERROR").
std::string_view log_level_name(log_level level);

}  // namespace linkstack
