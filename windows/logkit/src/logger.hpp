// The logger behind the logkit exports: one per process in the DLLs, any number in the tests.
//
// Threads: any thread may call init, the level calls and set_console at once; file writes are
// serialised by one critical section. Version 1.3 queues lines (callers take the queue lock only
// for the append) and one writer thread writes them in queue order. finish() and the destructor
// must not race other calls; the exports' lifetime lock sees to that.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace logkit {

// What tells the three versions apart.
struct variant {
  const char* version;        // "1.3.1"
  bool queued;                // own writer thread
  long long rotate_bytes;     // a file at or above this position is rotated
  bool rotate_when_negative;  // a position that cannot be taken rotates as well
  bool limit_from_settings;   // file-count limit from the producer's settings file
  bool delete_at_limit;       // at rotation: delete when the list holds at least (else more than) the limit
  bool utc_stamp;             // "UTC yyyy-mm-dd hh:mm:ss:mmm" from the system time
  bool open_banner;           // "Log open" and "[Limit]" lines at init
  bool end_banner;            // "log end" line at finish
};
extern const variant v1_3;
extern const variant v1_2;
extern const variant v1_1;

constexpr int default_file_limit = 20;
constexpr std::size_t max_pending_lines = 10000;
// Folder (with its backslash) plus the 29-character file name must stay below this.
constexpr std::size_t max_path_chars = 1024;
extern const char* const overflow_line;

// What the tests replace: the clocks, the console, the process id in file names, where a log
// that cannot be written is said, the process-wide overflow note.
struct hooks {
  std::function<SYSTEMTIME()> local_time;   // GetLocalTime by default
  std::function<SYSTEMTIME()> system_time;  // GetSystemTime by default
  std::FILE* console = nullptr;             // stdout by default
  unsigned long process_id = 0;             // GetCurrentProcessId() by default
  std::FILE* errors = nullptr;              // stderr by default
  std::atomic<bool>* overflow_said = nullptr;
};

// "yyyy-mm-dd-hh.mm.ss-<process id>-gentl.log": two programs starting in one second log into two
// files.
std::string file_name(const SYSTEMTIME& t, unsigned long process_id);

// The file-count limit of version 1.3: "LogNumLimit" of section "SystemInfo" in the producer's
// settings file in the folder named by GENICAM_GENTL64_PATH_2ND, at least 20.
int file_limit_from_settings();

class logger {
 public:
  explicit logger(const variant& v, hooks h = {});
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  int init(const char* folder, int level, bool console);
  // limit: 2 debug, 3 info, 4 warning, 5 error. `echo` is logInfo's console copy.
  void log(int limit, const char* text, bool echo);
  void set_console(bool on) { m_console = on; }
  // log_relase: the writer empties the queue and ends, or the "log end" line is written; then
  // the file is closed. Destruction alone does the same without the "log end" line.
  void finish();
  // Process exit without finish(): the other threads are gone. Writes what is still queued on
  // this thread, waiting for nothing (a lock a dead thread held means giving up).
  void write_at_exit();

  int file_limit() const { return m_limit; }
  std::string current_path() const;
  // Tests: the writer takes no lines while held (finish() still empties the queue).
  void hold_writer(bool held);

 private:
  struct log_file {
    std::string path;
    FILETIME time;
  };
  static DWORD WINAPI writer_main(void* self);
  void stop_writer();  // empties the queue first
  void close_file();
  void run_writer();
  void enqueue(std::string line);
  // `from_writer`: the 1.3 writer's line at the front of the queue (its start is noted).
  void write_line(const std::string& line, bool from_writer = false);
  void rotate();
  bool open_current(const SYSTEMTIME& now);
  bool open_current_name();
  void scan_folder();
  // Appends a file this logger made to the folder's record of the order files were made in.
  void note_made(const std::string& name) const;
  void compact_order() const;
  void delete_oldest();
  std::string stamp() const;
  void publish_exit_path();
  // A line that did not fit whole: what landed of it is cut off again (from `start`), and the
  // failure is said once.
  void undo_cut_line(long long start);
  void say_failure(const char* what, const std::string& path, int error);
  std::string name_at(const SYSTEMTIME& t) const { return file_name(t, m_hooks.process_id); }

  const variant& m_v;
  hooks m_hooks;
  std::atomic<int> m_level{2};
  std::atomic<bool> m_console{false};
  int m_limit = default_file_limit;

  // Guarded by m_cs.
  CRITICAL_SECTION m_cs;
  std::string m_folder;   // with its backslash when not empty
  bool m_usable = false;  // a folder that can take files was given
  std::string m_name;     // current file name
  std::FILE* m_file = nullptr;
  std::vector<log_file> m_files;  // oldest first

  // Version 1.3: guarded by m_qlock.
  SRWLOCK m_qlock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_qcv = CONDITION_VARIABLE_INIT;
  std::deque<std::string> m_queue;
  bool m_stop = false;
  bool m_held = false;
  bool m_writer_waiting = false;
  bool m_exiting = false;                   // write_at_exit has taken over the queue
  std::atomic<bool> m_in_flight{false};     // the front line is the writer's, not removed yet
  std::atomic<bool> m_writing{false};       // the writer is inside write_line
  std::atomic<long long> m_line_start{-1};  // file position where the writer's line begins
  std::atomic<int> m_mutating{0};           // a thread is changing the queue (under m_qlock)
  HANDLE m_writer = nullptr;
  HMODULE m_writer_module = nullptr;  // this DLL, kept loaded while the writer runs

  // The current path for write_at_exit, readable without the critical section.
  char m_exit_path[2][max_path_chars + 8] = {};
  std::atomic<int> m_exit_slot{-1};
  std::atomic<bool> m_failure_said{false};
};

}  // namespace logkit
