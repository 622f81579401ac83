// The older viewer's one logger, "vantixviewer", writing to standard output
// through the console sink "sink_id_vantixviewer" (local time, level info).
// Every part of the older viewer logs through vlog(); records made before
// start_logger() are dropped (the pointer is null then).
#pragma once

#include <ztlog/log.hpp>

namespace zentrova {

inline constexpr const char* viewer_logger_name = "vantixviewer";
inline constexpr const char* viewer_sink_name = "sink_id_vantixviewer";

// Starts the logging backend and creates the logger; later calls find both.
void start_logger();
// The logger, or null before start_logger().
ztlog::logger* vlog() noexcept;

}  // namespace zentrova
