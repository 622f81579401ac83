#include "logger.hpp"

#include <dbghelp.h>

#include <io.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "card_lock/card_lock.hpp"
#include "fileout/fileout.hpp"
#include "text/text.hpp"

namespace logkit {

const variant v1_3{"1.3.1", true, 0x6400000, true, true, true, false, true, false};
const variant v1_2{"1.2", false, 0x3200000, false, false, false, false, false, true};
const variant v1_1{"1.1", false, 0x3200000, false, false, false, true, false, true};

const char* const overflow_line = "[ERROR][LOG SYSTEM] Number more than 10000! Logs are being dropped.\n";

namespace {

std::atomic<bool> process_overflow_said{false};

constexpr const char* end_line = "***************log end********************";
constexpr const char* settings_file = "zarevar_gentl_ini.dll";
// The names of the log files in the order they were made, one a line: the files are kept by it,
// not by their times, which a clock set back would reorder.
constexpr const char* order_file = "gentl-logs.order";

// The errno value of the failure of the call just made: the system's reason when it gave one,
// else a disk without room for what was being written (a short write leaves no reason, and the C
// runtime then says "Invalid argument"), else the runtime's own.
int failure_error(const std::string& folder, std::size_t size) {
  const DWORD system = GetLastError();
  if (system != ERROR_SUCCESS) return fileout::errno_of_system(system);
  ULARGE_INTEGER room{};
  if (size > 0 && GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &room, nullptr, nullptr) &&
      room.QuadPart < size)
    return ENOSPC;
  return errno ? errno : EIO;
}

std::FILE* open_append(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "a+");
  if (!f) return nullptr;
  // Each line is flushed anyway; without a stream buffer a thread stopped at process exit
  // leaves no half-written line behind for the runtime to flush after the exit's own lines.
  std::setvbuf(f, nullptr, _IONBF, 0);
  // An appending stream reports position 0 until its first write: start at the end so a
  // reopened file is measured by its size.
  _fseeki64(f, 0, SEEK_END);
  return f;
}

// A name of the system's code page (the folder the library was given) as the locks and the
// file-output library take it.
std::string utf8_of_ansi(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return txt::wide_to_utf8_lossy(wide);
}

// The names the order record holds, in its order, each once.
std::vector<std::string> read_order(const std::string& path) {
  std::vector<std::string> names;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return names;
  char line[max_path_chars];
  while (std::fgets(line, sizeof line, f)) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::fclose(f);
  return names;
}

class cs_lock {
 public:
  explicit cs_lock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  ~cs_lock() { LeaveCriticalSection(&m_cs); }
  cs_lock(const cs_lock&) = delete;
  cs_lock& operator=(const cs_lock&) = delete;

 private:
  CRITICAL_SECTION& m_cs;
};

}  // namespace

std::string file_name(const SYSTEMTIME& t, unsigned long process_id) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d-%lu-gentl.log", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, process_id);
  return buf;
}

int file_limit_from_settings() {
  char folder[max_path_chars];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableA("GENICAM_GENTL64_PATH_2ND", folder, sizeof folder);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return default_file_limit;
  // The folder, a backslash, the file name and its end must fit the path buffer.
  if (n + 1 + std::strlen(settings_file) + 1 > max_path_chars) return default_file_limit;
  const std::string path = std::string(folder, n) + "\\" + settings_file;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return default_file_limit;
  std::fclose(f);
  const int v = static_cast<int>(GetPrivateProfileIntA("SystemInfo", "LogNumLimit", default_file_limit, path.c_str()));
  return std::max(v, default_file_limit);
}

logger::logger(const variant& v, hooks h) : m_v(v), m_hooks(std::move(h)) {
  InitializeCriticalSection(&m_cs);
  if (!m_hooks.local_time)
    m_hooks.local_time = [] {
      SYSTEMTIME t;
      GetLocalTime(&t);
      return t;
    };
  if (!m_hooks.system_time)
    m_hooks.system_time = [] {
      SYSTEMTIME t;
      GetSystemTime(&t);
      return t;
    };
  if (!m_hooks.overflow_said) m_hooks.overflow_said = &process_overflow_said;
  if (!m_hooks.process_id) m_hooks.process_id = GetCurrentProcessId();
  if (m_v.limit_from_settings) m_limit = file_limit_from_settings();
  if (!m_v.queued) return;

  // The writer runs code of this module: a DLL stays loaded until the writer has ended, so a
  // FreeLibrary without log_relase cannot pull the code from under it.
  HMODULE self = nullptr;
  const auto flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&logger::writer_main), &self) &&
      self != GetModuleHandleW(nullptr)) {
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&logger::writer_main),
                       &m_writer_module);
  }
  m_writer = CreateThread(nullptr, 0, &logger::writer_main, this, 0, nullptr);
  if (!m_writer && m_writer_module) {
    FreeLibrary(m_writer_module);  // no writer: lines are written on the callers' threads
    m_writer_module = nullptr;
  }
}

logger::~logger() {
  stop_writer();
  close_file();
  DeleteCriticalSection(&m_cs);
}

int logger::init(const char* folder, int level, bool console) {
  {
    cs_lock lock(m_cs);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    m_level = level;
    m_files.clear();  // the list describes the folder being logged into
    m_folder = folder ? folder : "";
    if (!m_folder.empty() && m_folder.back() != '\\' && m_folder.back() != '/') m_folder += '\\';
    // No folder, or one whose file paths would not fit: no file, the lines are dropped.
    m_usable = folder && m_folder.size() + name_at(m_hooks.local_time()).size() < max_path_chars;
    m_name.clear();
    if (m_usable) {
      if (!m_folder.empty()) {
        std::string dirs = m_folder;
        std::replace(dirs.begin(), dirs.end(), '/', '\\');
        MakeSureDirectoryPathExists(dirs.c_str());
      }
      scan_folder();
      while (m_files.size() > static_cast<std::size_t>(m_limit)) delete_oldest();
      open_current(m_hooks.local_time());
    }
    publish_exit_path();
  }
  m_console = console;
  if (m_v.open_banner) {
    char line[128];
    std::snprintf(line, sizeof line, "***************Log open: V%s ********************\n", m_v.version);
    enqueue(line);
    std::snprintf(line, sizeof line, "[Limit]: Log size=100MB, Log Number=%d\n", m_limit);
    enqueue(line);
  }
  return 0;
}

void logger::log(int limit, const char* text, bool echo) {
  if (echo && text && m_console) {
    std::FILE* out = m_hooks.console ? m_hooks.console : stdout;
    std::fputs(text, out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  if (!text || !(m_level.load() < limit)) return;
  std::string line = stamp();
  line += text;
  if (m_v.queued)
    enqueue(std::move(line));
  else
    write_line(line);
}

namespace {

// Appends `v` in `digits` decimal digits (leading zeros); the C runtime's printf costs more than
// the rest of a queued line.
void put_digits(std::string& out, unsigned v, int digits) {
  char buf[8];
  for (int i = digits - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, static_cast<std::size_t>(digits));
}

}  // namespace

// "yyyy-mm-dd hh:mm:ss:mmm " (local time), or "UTC yyyy-mm-dd hh:mm:ss:mmm" (1.1, system time).
std::string logger::stamp() const {
  const SYSTEMTIME t = m_v.utc_stamp ? m_hooks.system_time() : m_hooks.local_time();
  std::string s;
  s.reserve(96);
  if (m_v.utc_stamp) s += "UTC ";
  put_digits(s, t.wYear, 4);
  s += '-';
  put_digits(s, t.wMonth, 2);
  s += '-';
  put_digits(s, t.wDay, 2);
  s += ' ';
  put_digits(s, t.wHour, 2);
  s += ':';
  put_digits(s, t.wMinute, 2);
  s += ':';
  put_digits(s, t.wSecond, 2);
  s += ':';
  put_digits(s, t.wMilliseconds, 3);
  if (!m_v.utc_stamp) s += ' ';
  return s;
}

void logger::enqueue(std::string line) {
  if (!m_writer) {
    write_line(line);
    return;
  }
  AcquireSRWLockExclusive(&m_qlock);
  ++m_mutating;
  // Pending: queued and not taken by the writer yet.
  if (m_queue.size() - (m_in_flight.load() ? 1 : 0) < max_pending_lines)
    m_queue.push_back(std::move(line));
  else if (!m_hooks.overflow_said->exchange(true))
    m_queue.push_back(overflow_line);
  --m_mutating;
  const bool wake = m_writer_waiting;  // a busy writer comes back for the line by itself
  ReleaseSRWLockExclusive(&m_qlock);
  if (wake) WakeConditionVariable(&m_qcv);
}

DWORD WINAPI logger::writer_main(void* self) {
  auto* me = static_cast<logger*>(self);
  const HMODULE module = me->m_writer_module;
  me->run_writer();
  // At process exit the loader is shutting down: leave the module reference alone.
  if (module && !me->m_exiting) FreeLibraryAndExitThread(module, 0);
  return 0;
}

// The line being written stays at the front of the queue until it is in the file: a process that
// exits with the writer stopped inside it finds it there (write_at_exit).
void logger::run_writer() {
  for (;;) {
    AcquireSRWLockExclusive(&m_qlock);
    while (!m_stop && (m_queue.empty() || m_held)) {
      m_writer_waiting = true;
      SleepConditionVariableSRW(&m_qcv, &m_qlock, INFINITE, 0);
      m_writer_waiting = false;
    }
    if (m_queue.empty() || m_exiting) {  // stopped with nothing left, or the exit writes the rest
      ReleaseSRWLockExclusive(&m_qlock);
      return;
    }
    const std::string& line = m_queue.front();  // only this thread removes lines
    m_line_start = -1;
    m_in_flight = true;
    m_writing = true;
    ReleaseSRWLockExclusive(&m_qlock);
    write_line(line, true);
    m_writing = false;
    // Stopped anywhere in here, the exit still reads the queue right: the front is the empty
    // moved-from line or, once not in flight, gone. The string is freed outside the lock.
    AcquireSRWLockExclusive(&m_qlock);
    ++m_mutating;
    std::string written = std::move(m_queue.front());
    m_in_flight = false;
    m_queue.pop_front();
    --m_mutating;
    ReleaseSRWLockExclusive(&m_qlock);
  }
}

void logger::hold_writer(bool held) {
  AcquireSRWLockExclusive(&m_qlock);
  m_held = held;
  ReleaseSRWLockExclusive(&m_qlock);
  WakeConditionVariable(&m_qcv);
}

void logger::write_line(const std::string& line, bool from_writer) {
  cs_lock lock(m_cs);
  if (!m_file) {
    if (!m_usable || m_name.empty()) return;  // no folder yet: dropped
    if (!open_current_name()) return;
  }
  long long pos = _ftelli64(m_file);
  if (pos >= m_v.rotate_bytes || (m_v.rotate_when_negative && pos < 0)) {
    rotate();
    pos = _ftelli64(m_file);
  }
  // Where the line begins in the file (unbuffered, appending: its size), for the exit to tell
  // how much of it landed.
  if (from_writer) m_line_start = pos;
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  const bool whole = std::fwrite(line.data(), 1, line.size(), m_file) == line.size();
  int error = whole ? 0 : failure_error(m_folder, line.size());
  if (std::fflush(m_file) != 0 && error == 0) error = failure_error(m_folder, line.size());
  if (!whole || error != 0) {
    say_failure("cannot be written", m_folder + m_name, error);
    undo_cut_line(pos);
  }
}

// A full disk or a size limit takes part of a line: the part is removed, so the file ends with
// the last whole line and the next line that fits starts a line of its own.
void logger::undo_cut_line(long long start) {
  std::clearerr(m_file);
  if (start >= 0) _chsize_s(_fileno(m_file), start);
  _fseeki64(m_file, 0, SEEK_END);
}

// Said once per logger, on standard error: the caller has no other way to learn it, and the log
// itself cannot carry it.
void logger::say_failure(const char* what, const std::string& path, int error) {
  if (m_failure_said.exchange(true)) return;
  std::FILE* out = m_hooks.errors ? m_hooks.errors : stderr;
  std::string why = fileout::cause(error ? error : EIO);
  // Denied: a file marked read-only says so; the system gives a read-only disk under wine the same
  // answer as a folder this user may not write.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (error == EACCES && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    why = "the file is read-only";
  else if (error == EACCES)
    why = "the folder is read-only or this user may not write there";
  std::fprintf(out, "logkit: the log file %s %s (%s); log lines are being lost\n", path.c_str(), what, why.c_str());
  std::fflush(out);
}

bool logger::open_current_name() {
  const std::string path = m_folder + m_name;
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  m_file = open_append(path);
  if (!m_file) {
    say_failure("cannot be opened", path, failure_error(m_folder, 0));
    return false;
  }
  const bool listed = std::any_of(m_files.begin(), m_files.end(), [&](const log_file& f) { return f.path == path; });
  if (!listed) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    m_files.push_back({path, now});
    note_made(m_name);
  }
  return true;
}

bool logger::open_current(const SYSTEMTIME& now) {
  m_name = name_at(now);
  return open_current_name();
}

// The open file has reached the size limit. A new file takes the local time of the second as its
// name: within the same second that is the open file's own name, so writing goes on there until
// the second changes. An old file is deleted only once a new one is open, and a new file that
// cannot be opened leaves the old one in use.
void logger::rotate() {
  const std::string name = name_at(m_hooks.local_time());
  if (name == m_name) return;
  std::FILE* next = open_append(m_folder + name);
  if (!next) return;
  std::fclose(m_file);
  m_file = next;
  m_name = name;
  publish_exit_path();
  const std::size_t n = m_files.size();
  const auto limit = static_cast<std::size_t>(m_limit);
  if (m_v.delete_at_limit ? n >= limit : n > limit) delete_oldest();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  m_files.push_back({m_folder + name, now});
  note_made(name);
}

void logger::scan_folder() {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((m_folder + "*-gentl.log").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    // A folder named like a log is never one of ours to count or delete.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    m_files.push_back({m_folder + fd.cFileName, fd.ftLastWriteTime});
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  // Files the record names are newer than those it does not (made before it was kept), and in its
  // order; the others by their last-write time.
  compact_order();
  std::map<std::string, std::size_t> made;
  for (const std::string& name : read_order(m_folder + order_file)) made.emplace(name, made.size());
  const std::size_t folder_size = m_folder.size();
  auto rank = [&](const log_file& f) {
    const auto it = made.find(f.path.substr(folder_size));
    return it == made.end() ? std::size_t{0} : it->second + 1;
  };
  std::stable_sort(m_files.begin(), m_files.end(), [&](const log_file& a, const log_file& b) {
    const std::size_t ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return ra == 0 && CompareFileTime(&a.time, &b.time) < 0;
  });
}

// One short line appended whole (the system appends at the end for every writer), so programs
// logging into one folder at once each add their own. A record that cannot be written leaves the
// order to the times.
void logger::note_made(const std::string& name) const {
  // Beside other programs' appends, never into a record being compacted (its line would go with the
  // old file); a lock that cannot be had within the bound leaves the append as it always was.
  const cardlock::card record = cardlock::file_target(utf8_of_ansi(m_folder + order_file));
  const cardlock::lock appending =
      cardlock::take_within(record, 0, cardlock::mode::shared, std::chrono::milliseconds(1000));
  const HANDLE h = CreateFileA((m_folder + order_file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const std::string line = name + "\n";
  DWORD done = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  CloseHandle(h);
}

// The record keeps only the files still there once as many of its lines name files gone as name
// files there, so it grows no further than the folder does: rewritten whole through the
// file-output library, under the record's lock between programs. A program compacting it already,
// or one appending, leaves it to the next start.
void logger::compact_order() const {
  const std::string path = m_folder + order_file;
  const cardlock::card record = cardlock::file_target(utf8_of_ansi(path));
  const cardlock::lock alone = cardlock::take(record, 0, cardlock::mode::exclusive);
  if (!alone.held()) return;
  const std::vector<std::string> names = read_order(path);
  std::string kept;
  std::size_t there = 0;
  for (const std::string& name : names) {
    const DWORD a = GetFileAttributesA((m_folder + name).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) continue;
    kept += name + "\n";
    ++there;
  }
  if (names.size() - there <= there) return;
  fileout::options o;
  o.noun = "log order record";
  fileout::failure failed;
  (void)fileout::replace(utf8_of_ansi(path), kept, failed, o);  // uncompacted, it still orders the files
}

void logger::delete_oldest() {
  if (m_files.empty()) return;
  DeleteFileA(m_files.front().path.c_str());  // a failing delete is ignored
  m_files.erase(m_files.begin());
}

void logger::publish_exit_path() {
  if (!m_usable || m_name.empty()) {
    m_exit_slot = -1;
    return;
  }
  const int next = m_exit_slot.load() == 0 ? 1 : 0;
  std::snprintf(m_exit_path[next], sizeof m_exit_path[next], "%s%s", m_folder.c_str(), m_name.c_str());
  m_exit_slot = next;
}

std::string logger::current_path() const {
  const int slot = m_exit_slot.load();
  return slot < 0 ? std::string() : std::string(m_exit_path[slot]);
}

void logger::finish() {
  stop_writer();
  if (m_v.end_banner) write_line(end_line);
  close_file();
}

void logger::stop_writer() {
  if (m_writer) {
    AcquireSRWLockExclusive(&m_qlock);
    m_stop = true;
    ReleaseSRWLockExclusive(&m_qlock);
    WakeAllConditionVariable(&m_qcv);
    WaitForSingleObject(m_writer, INFINITE);
    CloseHandle(m_writer);
    m_writer = nullptr;
  }
}

void logger::close_file() {
  cs_lock lock(m_cs);
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

namespace {

// Writes `line` as the text stream writes it (line ends as CR LF), leaving out its first `skip`
// bytes (of that form): those are in the file already. False when not all of it was written.
bool write_text(HANDLE h, const std::string& line, long long skip) {
  char buf[512];
  std::size_t n = 0;
  long long at = 0;
  bool ok = true;
  auto flush = [&] {
    DWORD done = 0;
    ok = ok && WriteFile(h, buf, static_cast<DWORD>(n), &done, nullptr) && done == n;
    n = 0;
  };
  auto put = [&](char c) {
    if (at++ < skip) return;
    buf[n++] = c;
    if (n == sizeof buf) flush();
  };
  for (char c : line) {
    if (c == '\n') put('\r');
    put(c);
  }
  if (n) flush();
  return ok;
}

long long size_of(HANDLE h) {
  LARGE_INTEGER size;
  return GetFileSizeEx(h, &size) ? size.QuadPart : -1;
}

// The file ends at `at` again: a line that did not fit whole is not left cut.
void cut_back(HANDLE h, long long at) {
  if (at < 0) return;
  LARGE_INTEGER to;
  to.QuadPart = at;
  if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

}  // namespace

// At process exit the other threads are being stopped; under wine some may still run for a
// moment. The writer is told to take no more lines and given a short time to finish the one it
// is writing; then the lines still queued are written here in order. The first of them may be the
// one the writer was stopped in: the file's size tells how much of it landed, and the rest is
// written, so no line is lost or doubled. Nothing here waits for the writer to end, and nothing
// allocates: a thread stopped inside the heap would hold its lock.
void logger::write_at_exit() {
  bool have_queue = false;
  for (int i = 0; i < 50 && !(have_queue = TryAcquireSRWLockExclusive(&m_qlock)); ++i) Sleep(1);
  // A thread stopped while holding the lock leaves it held: the queue is still whole unless that
  // thread was changing it.
  if (!have_queue && m_mutating.load() != 0) return;
  m_stop = true;
  m_exiting = true;
  for (int i = 0; i < 200 && m_writing.load() && WaitForSingleObject(m_writer, 0) == WAIT_TIMEOUT; ++i) Sleep(1);
  bool have_file = false;
  for (int i = 0; i < 50 && !(have_file = TryEnterCriticalSection(&m_cs)); ++i) Sleep(1);
  const int slot = m_exit_slot.load();
  if (slot >= 0 && !m_queue.empty()) {
    HANDLE h = CreateFileA(m_exit_path[slot], GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER zero{};
      SetFilePointerEx(h, zero, nullptr, FILE_END);
      auto it = m_queue.begin();
      bool ok = true;
      if (m_in_flight.load()) {
        const long long start = m_line_start.load();
        const long long size = size_of(h);
        const long long landed = start >= 0 && size >= 0 ? std::max(0LL, size - start) : 0;
        ok = write_text(h, *it++, landed);
        if (!ok) cut_back(h, start);
      }
      for (; ok && it != m_queue.end(); ++it) {
        const long long start = size_of(h);
        ok = write_text(h, *it, 0);
        if (!ok) cut_back(h, start);
      }
      CloseHandle(h);
    }
  }
  if (have_file) LeaveCriticalSection(&m_cs);
  if (have_queue) ReleaseSRWLockExclusive(&m_qlock);
}

}  // namespace logkit
