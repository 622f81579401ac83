// The threads this process holds (Toolhelp snapshot), to show that every
// thread a test made the producer start has ended.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <set>
#include <vector>

inline std::set<DWORD> process_threads() {
  std::set<DWORD> out;
  const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) out.insert(t.th32ThreadID);
  CloseHandle(snap);
  return out;
}

// Threads of `now` that `before` did not hold.
inline std::vector<DWORD> new_threads(const std::set<DWORD>& before, const std::set<DWORD>& now) {
  std::vector<DWORD> out;
  for (DWORD t : now)
    if (!before.count(t)) out.push_back(t);
  return out;
}
