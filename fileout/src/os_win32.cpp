// File output under Windows: CreateFileW with CREATE_NEW (no name taken, no link followed),
// WriteFile at offsets, FlushFileBuffers, MoveFileExW with write-through. Errors become errno
// values so the words are the native build's.
#include <windows.h>

#include <cerrno>
#include <string>

#include "os.hpp"
#include "text/text.hpp"

namespace fileout {

// Performs the file steps through Win32 handles and turns system errors into errno values, with
// EIO for codes that have no case of their own. Failures mostly pass through last_errno, and paths
// arrive as UTF-8 and are widened for each call. A handle from create_exclusive or open_existing
// belongs to the caller until close, and writing, syncing and setting attributes must happen
// before that. The folder handle is a null placeholder, so remove_in works by path alone.
int errno_of_system(unsigned long error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    default: return EIO;
  }
}

}  // namespace fileout

namespace fileout::detail {
namespace {

std::wstring wide(const std::string& utf8) { return txt::utf8_to_wide_lossy(utf8); }

// Must run before any further system call, such as CloseHandle, which could replace the thread's
// last error.
int last_errno() { return fileout::errno_of_system(GetLastError()); }

identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

target_info inspect(const std::string& path) {
  target_info out;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
    const int e = last_errno();
    // A missing folder lands here as well, because ERROR_PATH_NOT_FOUND also maps to ENOENT.
    out.what = e == ENOENT ? kind::missing : kind::unknown;
    out.error = e;
    return out;
  }
  const DWORD a = data.dwFileAttributes;
  // Tested first because a link to a folder carries the directory attribute too and would
  // otherwise pass for a plain folder.
  if (a & FILE_ATTRIBUTE_REPARSE_POINT)
    out.what = kind::link;
  else if (a & FILE_ATTRIBUTE_DIRECTORY)
    out.what = kind::folder;
  else if (a & FILE_ATTRIBUTE_DEVICE)
    out.what = kind::device;
  else
    out.what = kind::regular;
  out.read_only_marked = (a & FILE_ATTRIBUTE_READONLY) != 0;
  // These are raw attribute bits, not a POSIX mode; keep_permissions in this build reads them the
  // same way.
  out.permissions = a;
  // No access rights are needed to ask for the identity. Backup semantics let a folder be opened,
  // and the reparse flag identifies the link itself. If the open fails, the id stays at its
  // default and the rest still counts.
  const HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) out.id = identity_of(info);
    CloseHandle(h);
  }
  return out;
}

int resolve_link(const std::string& path, std::string& out) {
  // Without the reparse flag the open follows the link, so the handle stands for the file finally
  // named.
  const HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_errno();
  wchar_t buffer[4096];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 4096, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= 4096) return ENAMETOOLONG;
  std::wstring full(buffer, n);
  if (full.rfind(L"\\\\?\\", 0) == 0) full = full.substr(4);
  out = txt::wide_to_utf8_lossy(full);
  return 0;
}

int create_exclusive(const std::string& path, unsigned, handle& out) {
  // Only reading is shared, so others can neither write, rename nor delete the file while it is
  // open; it must be closed before it is renamed by path. The permissions argument has no use
  // here.
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_errno();
  out = h;
  return 0;
}

int write_some(handle h, std::uint64_t offset, const void* data, std::size_t size, std::size_t& done) {
  OVERLAPPED at{};
  // The 64-bit offset is split into halves: 0x140000000 becomes Offset 0x40000000 and OffsetHigh
  // 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // WriteFile takes a 32-bit count, so one call writes at most 1 GiB. For a size of 0x50000000 it
  // is asked for 0x40000000, and the caller sees from `done` that 0x10000000 remain.
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!WriteFile(h, data, chunk, &n, &at)) return last_errno();
  done = n;
  return 0;
}

int open_existing(const std::string& path, handle& out) {
  const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_errno();
  BY_HANDLE_FILE_INFORMATION info{};
  // A link was opened as itself, so its reparse attribute shows here and it is refused instead of
  // followed.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    CloseHandle(h);
    return EINVAL;
  }
  out = h;
  return 0;
}

int sync(handle h) { return FlushFileBuffers(h) ? 0 : last_errno(); }

int keep_permissions(handle h, unsigned permissions) {
  FILE_BASIC_INFO info{};
  // Read first because the set call below takes the whole structure, times included. The read-only
  // attribute is not among those carried over.
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return last_errno();
  // The old file's attributes that travel with its content (hidden, system, archive).
  info.FileAttributes =
      (permissions & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE)) | FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : last_errno();
}

int close(handle& h) {
  const HANDLE was = h;
  h = nullptr;
  return CloseHandle(was) ? 0 : last_errno();
}

int rename_over(const std::string& from, const std::string& to) {
  // Copying is not allowed for, so a move to another volume fails rather than becoming a copy that
  // could stop halfway.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : last_errno();
}

int rename_new(const std::string& from, const std::string& to) {
  // Without the replace flag a taken name fails, and errno_of_system turns that into EEXIST.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : last_errno();
}

int remove(const std::string& path) { return DeleteFileW(wide(path).c_str()) ? 0 : last_errno(); }

int open_folder(const std::string&, handle& out) {
  // Null with success lets callers follow the same path as natively.
  out = nullptr;
  return 0;
}

void close_folder(handle& h) { h = nullptr; }

int remove_in(handle, const std::string&, const std::string& path) { return remove(path); }

// MoveFileExW's write-through stands for the folder's sync; a folder gone since is told here.
int sync_folder(const std::string& folder) {
  const DWORD a = GetFileAttributesW(wide(folder).c_str());
  // Only the folder's existence is checked; nothing is flushed here.
  if (a == INVALID_FILE_ATTRIBUTES) return last_errno();
  return 0;
}

identity identify(handle h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) ? identity_of(info) : identity{};
}

std::size_t longest_name(const std::string&) { return 255; }

unsigned long process_number() { return GetCurrentProcessId(); }

}  // namespace fileout::detail
