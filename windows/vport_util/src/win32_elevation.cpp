// Start-up elevation: the device operations need the Administrators group.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "vport/win32.hpp"

namespace vport {

// Tells whether the Administrators group is enabled for the caller, not just whether the user
// belongs to it: under UAC a member who has not elevated gets false. A failed call counts as false
// too.
bool administrator_check() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins))
    return false;
  using check_ex_fn = BOOL(WINAPI*)(HANDLE, PSID, DWORD, PBOOL);
  check_ex_fn check_ex = nullptr;
  for (const wchar_t* dll : {L"kernel32.dll", L"kernelbase.dll"}) {
    // Looked up at run time, so the program also loads where neither DLL exports the function;
    // CheckTokenMembership then does the work. GetModuleHandleW adds no reference, so nothing has
    // to be freed.
    if (HMODULE m = GetModuleHandleW(dll)) {
      check_ex = reinterpret_cast<check_ex_fn>(reinterpret_cast<void*>(GetProcAddress(m, "CheckTokenMembershipEx")));
      if (check_ex) break;
    }
  }
  BOOL member = FALSE;
  BOOL ok = check_ex ? check_ex(nullptr, admins, 0, &member) : CheckTokenMembership(nullptr, admins, &member);
  FreeSid(admins);
  return ok && member;
}

bool shell_launch(const std::wstring& file, const std::wstring& verb, const std::wstring& params) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = verb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.nShow = SW_NORMAL;
  return ShellExecuteExW(&info) != 0;
}

elevation_hooks default_elevation_hooks() {
  return {administrator_check, shell_launch,
          [](const std::wstring& text) { MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR); }};
}

// Returns -1 if this process has the rights, 1 if it is the restarted copy and still lacks them,
// and 0 after the attempt to start an elevated copy, whether or not that worked.
int ensure_elevated(int argc, wchar_t** argv, const elevation_hooks& hooks) {
  if (hooks.is_admin()) return -1;
  for (int i = 1; i < argc; ++i) {
    // Without the marker, a copy that gets no rights would start the next one, and so on without
    // end.
    if (std::wcscmp(argv[i], kElevatedMarker) == 0) {
      hooks.error_box(
          L"The virtual serial port utility needs administrator rights, and the restarted copy did "
          L"not get them.");
      return 1;
    }
  }
  std::wstring self(1024, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
  self.resize(n < self.size() ? n : 0);
  if (!self.empty()) hooks.launch(self, L"runas", kElevatedMarker);
  return 0;
}

}  // namespace vport
