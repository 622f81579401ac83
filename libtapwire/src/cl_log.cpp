/*
 * Holds one process-wide logger pointer, published with release order and read with acquire order.
 */
#include "tapwire/cl_log.hpp"

#include <atomic>

namespace {
std::atomic<ztlog::logger*> g_logger{nullptr};
}

void tapwire_set_logger(ztlog::logger* logger) { g_logger.store(logger, std::memory_order_release); }
ztlog::logger* tapwire_logger() { return g_logger.load(std::memory_order_acquire); }
