// logkit: one process-wide log file writer for Windows programs, delivered as three DLLs
// (logkit_1_3_x64, logkit_1_2_x64, logkit_1_1_x64) with the same exports.
//
// A C++ program links one version's import library (the `logkit_1_2` target, for example); the
// DLL exports these functions under the decorated names a Windows C++ compiler gives them.
#pragma once

// Level threshold: a call writes when the level is below its limit (debug 2, info 3, warn 4,
// error 5). 0 and 1 write everything, 2 (the default) info and up, 5 and above nothing.
enum EnumLogLevel : int {
  LogLevelAll = 0,
  LogLevelDebug = 1,
  LogLevelInfo = 2,
  LogLevelWarn = 3,
  LogLevelError = 4,
  LogLevelNone = 5,
};

#ifdef LOGKIT_BUILDING_DLL
#define LOGKIT_DATA
#else
#define LOGKIT_DATA __declspec(dllimport)
#endif

// Starts logging into `folder` (created when missing) at `level`; `console` echoes logInfo texts
// to standard output. Always returns 0; a file that cannot be opened drops the lines.
int log_init(const char* folder, EnumLogLevel level, bool console);
// Append "<time stamp><text>" to the log file; the library adds no line end. `file` and `line`
// are not used.
void logDebug(const char* text, const char* file, int line);
void logInfo(const char* text, const char* file, int line);
void logWarn(const char* text, const char* file, int line);
void logError(const char* text, const char* file, int line);
// Ends logging; the next call starts over with the defaults.
void log_relase();
// Sets the console echo of logInfo.
void set_flag(bool console);
// Returns 42.
int fnLogkit();
// Not used; 0.
extern LOGKIT_DATA int nLogkit;

// Empty class kept for the exported assignment operators.
class CLogkit {
 public:
  CLogkit& operator=(const CLogkit&);
  CLogkit& operator=(CLogkit&&);
};
