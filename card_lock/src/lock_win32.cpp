// The lock files under Windows: LockFileEx on one byte per slot. Under wine, whose wineserver
// serves LockFileEx with fcntl locks on the same bytes, the folder and the resolved paths are the
// native programs' (/run/lock, the Unix path of a store), so both sides name one file.
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "lock_file.hpp"
#include "text/text.hpp"
#include "unix_side/unix_side.hpp"

namespace cardlock {
namespace {

std::wstring wide(const std::string& utf8) { return txt::utf8_to_wide_lossy(utf8); }

std::string narrow(const std::wstring& wide_text) { return txt::wide_to_utf8_lossy(wide_text); }

std::string system_words(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
  std::string out(text, n);
  // System messages end in a full stop and a line break, which would split the sentence they are
  // put into. When no message is found, n is 0 and the bare number is given.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(error) : out;
}

bool under_wine() { return unixside::under_wine(); }

// A Unix path as the Windows side opens it (under wine).
std::wstring dos_of(const std::string& unix_path) { return unixside::dos_name(unix_path); }

std::string unix_of(const std::wstring& dos_path) { return unixside::unix_path(dos_path); }

bool is_folder(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Everyone may open and lock what is made here, as /run/lock's files are for every user.
struct everyone_may_lock {
  // Until a descriptor is set, the null pointer here means default security, so a failed
  // conversion still lets the file or folder be made. The object must outlive the call that is
  // given &sa.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  explicit everyone_may_lock(const wchar_t* sddl) {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
      sa.lpSecurityDescriptor = sd;
  }
  ~everyone_may_lock() {
    if (sd) LocalFree(sd);
  }
  // A copy would free the same descriptor twice.
  everyone_may_lock(const everyone_may_lock&) = delete;
  everyone_may_lock& operator=(const everyone_may_lock&) = delete;
};

std::string windows_folder() {
  wchar_t base[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
  std::wstring dir = n > 0 && n < MAX_PATH ? std::wstring(base) : std::wstring(L"C:\\ProgramData");
  // Full access for everyone, inherited (OICI) by the files and folders made inside.
  everyone_may_lock acl(L"D:(A;OICI;GA;;;WD)");
  // CreateDirectoryW makes one level at a time, so the parent has to come first.
  for (const wchar_t* part : {L"\\nonbrand", L"\\locks"}) {
    dir += part;
    CreateDirectoryW(dir.c_str(), &acl.sa);  // an existing folder stays as it is
  }
  return narrow(dir);
}

}  // namespace

std::string folder() {
  wchar_t value[4096] = {};
  const DWORD n = GetEnvironmentVariableW(L"ZT_CARD_LOCK_DIR", value, 4096);
  // On success n is the length without the NUL; for a value that does not fit it is the size
  // needed. Hence the upper bound before n is used as a length.
  if (n > 0 && n < 4096) {
    const std::wstring dir(value, n);
    return under_wine() && dir[0] == L'/' ? narrow(dos_of(narrow(dir))) : narrow(dir);
  }
  if (!under_wine()) return windows_folder();
  const std::wstring run_lock = dos_of("/run/lock");
  return narrow(is_folder(run_lock) ? run_lock : dos_of("/tmp"));
}

std::string resolved_path(const std::string& path) {
  std::wstring name = wide(path);
  if (under_wine() && !path.empty() && path[0] == '/') name = dos_of(path);
  // Access 0 asks for no reading or writing, which is enough to learn the final path, and
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. Links are followed here, so
  // different spellings of one store end in one path.
  const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::wstring full;
  if (h != INVALID_HANDLE_VALUE) {
    wchar_t buffer[4096];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < 4096) full.assign(buffer, n);
    CloseHandle(h);
  }
  // Nothing could be opened, for instance because the path does not exist yet. GetFullPathNameW
  // works on the text alone: it makes the path absolute but follows no links.
  if (full.empty()) {
    wchar_t buffer[4096];
    const DWORD n = GetFullPathNameW(name.c_str(), 4096, buffer, nullptr);
    full = n > 0 && n < 4096 ? std::wstring(buffer, n) : name;
  }
  // Under wine the key is the Unix path, as the native programs resolve it.
  if (under_wine()) return unix_of(full);
  // GetFinalPathNameByHandleW puts "\\?\" in front and GetFullPathNameW does not, so it is cut for
  // both to agree: "\\?\C:\Rigs\Store" becomes "c:\rigs\store".
  if (full.rfind(L"\\\\?\\", 0) == 0) full.erase(0, 4);
  CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));  // Windows names ignore case
  return narrow(full);
}

namespace detail {

std::string join(const std::string& folder, const std::string& name) { return folder + "\\" + name; }

std::string name_for_key(const std::string& path, const std::string& name) {
  std::wstring spelled = wide(name);
  WIN32_FIND_DATAW found{};
  // The folder's own spelling replaces the one given, which also turns a short 8.3 name into the
  // long one; folding case alone would leave those two as different keys. When the file is
  // missing, the given name stands.
  const HANDLE h = FindFirstFileW(wide(path).c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    spelled = found.cFileName;
    FindClose(h);
  }
  if (!under_wine()) CharLowerBuffW(spelled.data(), static_cast<DWORD>(spelled.size()));
  return narrow(spelled);
}

bool open_lock_file(const std::string& path, lock_file& out, std::string& problem) {
  const std::wstring name = wide(path);
  everyone_may_lock acl(L"D:(A;;GA;;;WD)");
  // Every program opens the file with full sharing, so the open itself shuts nobody out; exclusion
  // comes from the byte locks alone.
  constexpr DWORD share_mode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so that the attribute
  // check below can see and refuse it.
  constexpr DWORD open_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Each round tries to open the file, then to make it. If another program makes it between the
  // two steps, CREATE_NEW fails with "exists" and the next round opens that file. Three rounds
  // bound the loop when the name keeps appearing and vanishing.
  for (int attempt = 0; attempt < 3 && h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_mode, nullptr, OPEN_EXISTING, open_flags,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    // Windows: a file another user made may be ours to read only, which locks as well. Under wine
    // a read-only file takes no exclusive fcntl lock, so there it is refused.
    if (error == ERROR_ACCESS_DENIED && !under_wine()) {
      h = CreateFileW(name.c_str(), GENERIC_READ, share_mode, nullptr, OPEN_EXISTING, open_flags, nullptr);
      if (h != INVALID_HANDLE_VALUE) break;
      error = GetLastError();
    }
    // Only a missing file goes on to be made; other errors end here with their reason.
    if (error != ERROR_FILE_NOT_FOUND) {
      problem = error == ERROR_PATH_NOT_FOUND ? "the lock folder of " + path + " does not exist"
                                              : "the lock file " + path + " cannot be opened: " + system_words(error);
      return false;
    }
    // Made new only where no name stands (a planted link is not followed to make its target).
    h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share_mode, &acl.sa, CREATE_NEW, open_flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      problem = error == ERROR_PATH_NOT_FOUND ? "the lock folder of " + path + " does not exist"
                                              : "the lock file " + path + " cannot be made: " + system_words(error);
      return false;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    problem = "the lock file " + path + " keeps changing or is a link to nothing; not used";
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The check is made on the open handle and not on the path, so it speaks of the very file that
  // will be locked.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(h);
    problem = "the lock file " + path + " is not a regular file";
    return false;
  }
  out.handle = h;
  return true;
}

outcome lock_byte(const lock_file& f, slot s, mode m, std::string& problem) {
  OVERLAPPED at{};
  // The slot number is the byte's offset. The byte need not exist: Windows allows locks beyond the
  // end of a file, so an empty lock file serves every slot.
  at.Offset = s;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (m == mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(static_cast<HANDLE>(f.handle), flags, 0, 1, 0, &at)) return outcome::held;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return outcome::busy;
  problem = "the lock file cannot be locked: " + system_words(error);
  return outcome::unavailable;
}

void close_lock_file(lock_file& f) {
  if (f.handle) CloseHandle(static_cast<HANDLE>(f.handle));  // closing lets go of its locks
  f.handle = nullptr;
}

void write_note(const lock_file& f, slot s, const std::string& text) {
  char note[note_size] = {};
  // At most 95 of the 96 bytes are filled, so a NUL always ends the note. The full 96 are written
  // each time, so a shorter text leaves no tail of an older one, and empty text writes zeros.
  text.copy(note, note_size - 1);
  OVERLAPPED at{};
  // A LockFileEx lock held exclusively also bars other handles from reading its bytes, so the note
  // lies apart from them: slot 2 has its note at 4096 + 2 * 96 = 4288.
  at.Offset = note_offset(s);
  DWORD n = 0;
  (void)WriteFile(static_cast<HANDLE>(f.handle), note, note_size, &n, &at);
}

std::string read_note(const std::string& path, slot s) {
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char note[note_size] = {};
  OVERLAPPED at{};
  at.Offset = note_offset(s);
  DWORD n = 0;
  // One byte less than the buffer is read, so the text stays terminated whatever the file holds. A
  // file that ends before this offset yields no bytes and so an empty note.
  const bool read = ReadFile(h, note, note_size - 1, &n, &at);
  CloseHandle(h);
  return read && n > 0 ? std::string(note) : std::string();
}

std::string this_program() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // If the call fails, n is 0, the name is empty and "a program" stands in for it.
  std::wstring name(path, n);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return (name.empty() ? std::string("a program") : narrow(name)) + ", process " +
         std::to_string(GetCurrentProcessId());
}

bool byte_held_alone(const std::string& path, slot s) {
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = s;
  bool alone = false;
  // A shared lock is tried as a probe: other shared holders let it through, an exclusive one does
  // not. When it succeeds it is undone at once. Only a lock violation counts as held alone; any
  // other failure reads as not held.
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    UnlockFileEx(h, 0, 1, 0, &at);
  else
    alone = GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(h);
  return alone;
}

}  // namespace detail
}  // namespace cardlock
