// Where the Camera Link library logs: a producer hands it its logger. Without
// one (the default) the library's records are dropped.
#pragma once

namespace ztlog {
class logger;
}

void tapwire_set_logger(ztlog::logger* logger);
ztlog::logger* tapwire_logger();
