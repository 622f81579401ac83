// Where the card library's status lines go: the logger of the producer or tool that loaded it.
// Without one they are dropped; its errors are said on standard error as before.
#pragma once

namespace ztlog {
class logger;
}

namespace busmaster {

void set_logger(ztlog::logger* logger);
ztlog::logger* get_logger();

}  // namespace busmaster
