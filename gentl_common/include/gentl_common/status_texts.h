// The texts of GenTL status codes: the standard codes (-1001 to -1023) and the producers' own
// feature codes (ZT_ERR_*, -10001 to -10014), what GCGetLastError and the logs print.
#pragma once

#include <cstdint>

namespace gentl {

// How the one non-ASCII character of the table, the right single quotation mark of the
// time-out text, is stored: UTF-8 in the Linux producers, code page 936 (the encoding of its
// log and console) in the Windows Camera Link producer.
enum class text_charset {
  utf8,
  cp936
};

// "No error" for 0, the table's text for a code it holds, "Unknown status code" for any other.
const char* status_text(int32_t code, text_charset charset);

}  // namespace gentl
