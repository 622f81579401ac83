// The producer logger: one named logger with a rotating file, started by
// GCInitLib and stopped by GCCloseLib. Records written while no logger runs
// are dropped.
#pragma once

#include <filesystem>

#include <ztlog/log.hpp>

namespace tlbase::logger {

// Current producer logger; null while stopped.
ztlog::logger* handle();
// Second handle for the back end's link library (card_backend::use_logger); set and cleared with the first.
ztlog::logger* link_handle();

void start();
void stop();
bool running();

// The file the running logger writes (empty while stopped): the
// installation's /var/log/nonbrand/gentl_cti.log when writable, else
// $XDG_STATE_HOME/nonbrand/gentl_cti.log (~/.local/state/nonbrand/ by default).
std::filesystem::path file();
// Replaces the installation's folder for later starts (tests); empty restores it.
void set_system_folder(const std::filesystem::path& folder);

// Rotation settings the running logger was started with (0 while stopped).
double file_size_mib();
size_t file_count();

}  // namespace tlbase::logger

#define ZT_LOG_DEBUG(...) LOG_DEBUG(::tlbase::logger::handle(), __VA_ARGS__)
#define ZT_LOG_INFO(...) LOG_INFO(::tlbase::logger::handle(), __VA_ARGS__)
#define ZT_LOG_WARNING(...) LOG_WARNING(::tlbase::logger::handle(), __VA_ARGS__)
#define ZT_LOG_ERROR(...) LOG_ERROR(::tlbase::logger::handle(), __VA_ARGS__)
