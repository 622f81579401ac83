// Where the link library's log records go: a ztlog logger set by the producer or a tool, and
// optionally a handler that receives each record's text (consoles, tests).
#pragma once
#include <string_view>

namespace ztlog {
class logger;
}

namespace linkstack {

// The logger the library writes its records to (the producer's or a tool's); nullptr drops them.
void set_logger(ztlog::logger* logger);
ztlog::logger* get_logger();

enum class log_level {
  debug = 0,
  info = 1,
  warning = 2,
  error = 3
};

using log_handler = void (*)(log_level level, std::string_view text, void* user);

// Installs the handler for every later record of the library (nullptr removes it).
void set_log_handler(log_handler handler, void* user);

// Text name of a level ("DEBUG", "INFO", "WARNING", "ERROR").
std::string_view log_level_name(log_level level);

}  // namespace linkstack
