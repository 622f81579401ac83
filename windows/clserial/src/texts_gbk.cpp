// Compiled with -fexec-charset=GB18030: every literal here is stored as code
// page 936 bytes, the encoding camera software shows these texts in.
#include "texts.hpp"

namespace clser::texts {

// Keeps the Chinese log formats and the text of each status code. The literals live as long as the
// loaded library, so callers get plain pointers and free nothing.
const char* const kNoCardCn = "连接不到采集卡!\n";
// Takes one int, the number of cards opened: with 10 it says 10, though the table keeps 8.
const char* const kCardsLoadedCn = "### 加载%d张采集卡\n";

const char* status_text(int32_t code) {
  switch (code) {
    case 0: return "No error";
    case -10001: return "A provided buffer is too small";
    case -10002: return "MANU_DOES_NOT_EXIST";
    case -10003: return "Requested resource is already in use";
    // The apostrophe is not ASCII: it is stored as the two bytes A1 AF, which count in the text's
    // size.
    case -10004: return "An operation’s timeout time expired before it could be completed";
    case -10005: return "A provided index referencing a Producer internal object is out of bounds";
    case -10006: return "Requested operation is not allowed";
    case -10007: return "Error can not find";
    case -10008: return "The baudrate is not supported";
    case -10009: return "The system and/or other hardware in the system (frame grabber) ran out of memory";
    case -10010: return "key not found";
    case -10011: return "The GenTL Consumer has not announced enough buffers";
    case -10012: return "Requested resource is already in use";
    case -10098: return "UNABLE TO LOAD DLL";
    case -10099: return "FUNCTION NOT FOUND";
    default: return nullptr;
  }
}

}  // namespace clser::texts
