// Logging of the Camera Link library through the producer's logger.
#pragma once

#include <ztlog/log.hpp>

#include "tapwire/cl_log.hpp"

#define TW_LOG_DEBUG(...) LOG_DEBUG(tapwire_logger(), __VA_ARGS__)
#define TW_LOG_INFO(...) LOG_INFO(tapwire_logger(), __VA_ARGS__)
#define TW_LOG_WARNING(...) LOG_WARNING(tapwire_logger(), __VA_ARGS__)
#define TW_LOG_ERROR(...) LOG_ERROR(tapwire_logger(), __VA_ARGS__)
