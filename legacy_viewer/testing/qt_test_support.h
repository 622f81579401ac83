// Support of the older viewer's Qt tests: one QCoreApplication (offscreen),
// the program logger's records collected in memory, waiting while the event
// loop runs.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace legacy_testing {

// (level name, message) of every record of the program logger so far.
std::vector<std::pair<std::string, std::string>> log_records();
bool logged(const std::string& level, const std::string& message);
std::size_t count_logged(const std::string& level, const std::string& message);
void clear_log();
// Runs the event loop until done() or the limit; whether done() became true.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(120));
// Runs the event loop for a while (lets queued calls arrive).
void spin(std::chrono::milliseconds time = std::chrono::milliseconds(20));

}  // namespace legacy_testing
