/*
 * Runs the file calls on Windows through the wide-character functions, so paths keep their UTF-16
 * units. OpenFile and SyncData report errno values, while the other path calls return just a bool.
 * SyncData empties the C buffer, then flushes the handle beneath it.
 */
#include "os_file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <io.h>

namespace zt_mp4::os {

namespace {
// wchar_t is a UTF-16 unit here, so the path passes through unchanged.
std::wstring Wide(const std::u16string& path) { return std::wstring(path.begin(), path.end()); }
}  // namespace

FILE* OpenFile(const std::u16string& path, const char* mode, int& err) {
  std::wstring m;
  // Widens character by character, which holds for ASCII modes such as "rb+".
  for (const char* c = mode; *c; ++c) m.push_back(static_cast<wchar_t>(*c));
  FILE* f = _wfopen(Wide(path).c_str(), m.c_str());
  err = f ? 0 : errno;
  return f;
}

int64_t Tell(FILE* f) { return _ftelli64(f); }

int Seek(FILE* f, int64_t offset, int origin) { return _fseeki64(f, offset, origin); }

bool Truncate(const std::u16string& path, int64_t size) {
  // Shared with any handle the recording still holds open.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER pos;
  pos.QuadPart = size;
  // SetEndOfFile cuts at the file pointer, so the pointer has to be moved first.
  const bool ok = SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

bool RemoveFile(const std::u16string& path) { return _wunlink(Wide(path).c_str()) == 0; }

bool FileExists(const std::u16string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsRegularFile(const std::u16string& path) {
  // Decided from attributes alone, so nothing is opened that could wait.
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool SyncData(FILE* f, int& err) {
  err = 0;
  if (std::fflush(f) != 0) {
    err = errno;
    return false;
  }
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  // No system handle, or one that is not a disk file, counts as synced; FlushFileBuffers runs just
  // for the rest.
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || FlushFileBuffers(h)) return true;
  // Keeps err errno-style: a full disk is told apart, other Windows errors become EIO.
  err = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
  return false;
}

std::string ErrorText(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

}  // namespace zt_mp4::os
