// The COM port database (msports.dll). mingw ships the import library but no header.
#include <windows.h>

#include "vport/win32.hpp"

extern "C" {
typedef HANDLE HCOMDB;
LONG WINAPI ComDBOpen(HCOMDB* db);
LONG WINAPI ComDBClose(HCOMDB db);
LONG WINAPI ComDBClaimPort(HCOMDB db, DWORD port, BOOL force, PBOOL forced);
LONG WINAPI ComDBReleasePort(HCOMDB db, DWORD port);
LONG WINAPI ComDBGetCurrentPortUsage(HCOMDB db, PBYTE buffer, DWORD size, ULONG report, LPDWORD max_ports);
}

namespace vport {

namespace {
constexpr ULONG kReportBytes = 1;  // one byte per COM number
}

win32_com_database::~win32_com_database() { close(); }

bool win32_com_database::open() {
  // A second open keeps the handle already held, so one close is enough.
  if (db_) return true;
  HCOMDB db = nullptr;
  if (ComDBOpen(&db) != ERROR_SUCCESS || db == INVALID_HANDLE_VALUE) return false;
  db_ = db;
  return true;
}

void win32_com_database::close() {
  if (db_) ComDBClose(db_);
  // Cleared so that a second close, or the destructor after a close, does not close the handle
  // again.
  db_ = nullptr;
}

std::optional<std::vector<uint8_t>> win32_com_database::usage() {
  if (!db_) return std::nullopt;
  DWORD size = 0;
  // Without a buffer the call only gives the count of numbers in size; the second call fills that
  // many bytes. At one byte per number, bytes[2] stands for COM3.
  if (ComDBGetCurrentPortUsage(db_, nullptr, 0, kReportBytes, &size) != ERROR_SUCCESS || size == 0) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  if (ComDBGetCurrentPortUsage(db_, bytes.data(), size, kReportBytes, &size) != ERROR_SUCCESS) return std::nullopt;
  // The second call writes size again, so the vector is brought to the count it reported.
  bytes.resize(size);
  return bytes;
}

bool win32_com_database::claim(int32_t n) {
  if (!db_ || n < 1) return false;
  BOOL forced = FALSE;
  // With force FALSE a number that is already claimed is refused instead of taken over.
  return ComDBClaimPort(db_, DWORD(n), FALSE, &forced) == ERROR_SUCCESS;
}

bool win32_com_database::release(int32_t n) {
  if (!db_ || n < 1) return false;
  return ComDBReleasePort(db_, DWORD(n)) == ERROR_SUCCESS;
}

}  // namespace vport
