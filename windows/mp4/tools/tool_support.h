// What both tools share: words for the library's codes, and a quiet library log.
#pragma once
#include <cstdint>
#include <cstdlib>

// The library's progress lines are for debugging; a user sees warnings and errors unless asked.
inline void mp4_quiet_log() {
#ifdef _WIN32
  if (!std::getenv("ZT_MP4_LOG_LEVEL")) _putenv_s("ZT_MP4_LOG_LEVEL", "warning");
#else
  setenv("ZT_MP4_LOG_LEVEL", "warning", 0);
#endif
}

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
    default: return "unknown error";
  }
}
