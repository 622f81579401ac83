/*
 * Keeps one process-wide logger pointer, set and read atomically from any thread; nothing here
 * deletes it.
 */
#include "busmaster/bm_log.hpp"

#include <atomic>

namespace busmaster {
namespace {
std::atomic<ztlog::logger*> g_logger{nullptr};
}

void set_logger(ztlog::logger* logger) { g_logger.store(logger, std::memory_order_release); }
ztlog::logger* get_logger() { return g_logger.load(std::memory_order_acquire); }

}  // namespace busmaster
