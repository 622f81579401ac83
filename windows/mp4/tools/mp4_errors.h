// Words for the library's codes, for the tools' error lines.
#pragma once
#include <cstdint>

// Maps a result code to a fixed English phrase. Every path returns a string literal, never null,
// so callers can pass it straight to printf and must not free it.
inline const char* mp4_error_text(uint32_t code) {
  switch (code) {
    case 0: return "success";
    case 1: return "failure";
    case 2: return "null or unknown handle";
    case 4: return "invalid argument";
    case 5: return "invalid video codec";
    case 6: return "unknown caption codec";
    case 7: return "invalid ADTS stream";
    case 8: return "video frame without any NAL unit";
    case 9: return "no video track set";
    case 10: return "not supported";
    case 11: return "operation not permitted";
    case 12: return "no such file or directory";
    case 13: return "access denied";
    case 14: return "device or resource busy";
    case 15: return "too many open files";
    case 16: return "no space left on device";
    case 17: return "read-only file system";
    case 19: return "file not open";
    // Codes without a case, such as 3 and 18, land here; mp4_mux prints the number beside the
    // words, which keeps them distinguishable.
    default: return "unknown error";
  }
}
