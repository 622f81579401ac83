// The Windows versions of the back end: cards through the driver's device interface,
// port devices through SetupAPI and newdev, the COM port database through msports, and the
// start-up elevation check.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "vport/core.hpp"

namespace vport {

std::string utf8(const std::wstring& w);
std::wstring wide(const std::string& s);

// SetupAPI, CreateFileW and DeviceIoControl (the serial library's own enumeration).
class win32_device_io : public device_io {
 public:
  void* open(uint32_t n) override;
  bool request(void* handle, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override;
  uint32_t last_error() override;
  void close(void* handle) override;
};

// The folder of the running program's file (a copy restarted with "runas" starts in the
// system folder, so the current directory says nothing).
std::wstring program_folder();

// The message box with caption "Error" and the system's text for a Win32 error code.
void show_error_box(DWORD code);

class win32_port_store : public port_store {
 public:
  // inf: the driver package's full path; empty = "serial_cl.inf" beside the program.
  explicit win32_port_store(std::wstring inf = {});
  bool available() override;
  std::vector<port_device> devices() override;
  std::optional<std::string> port_name(const std::string& id) override;
  bool set_port_name(const std::string& id, const std::string& name) override;
  std::string device_description(const std::string& id) override;
  bool set_friendly_name(const std::string& id, const std::string& name) override;
  bool create(const std::string& location, std::string* id) override;
  bool remove(const std::string& id) override;

  const std::wstring& inf_path() const { return inf_; }
  // Device-property and device-creation failures (tests replace the box).
  std::function<void(DWORD)> error_box = show_error_box;

 private:
  bool inf_class(GUID* guid);
  std::wstring inf_;
};

// ComDB through msports.dll (its functions declared here: mingw has no msports.h).
class win32_com_database : public com_database {
 public:
  ~win32_com_database() override;
  bool open() override;
  void close() override;
  bool is_open() const override { return db_ != nullptr; }
  std::optional<std::vector<uint8_t>> usage() override;
  bool claim(int32_t n) override;
  bool release(int32_t n) override;

 private:
  HANDLE db_ = nullptr;
};

// Start-up: continue only as a member of the built-in Administrators group; otherwise start
// the program's own file again with "runas" and the marker argument. A copy that carries the
// marker and still fails the check says so in a box and ends non-zero instead of restarting.
inline constexpr const wchar_t* kElevatedMarker = L"--elevated-restart";

struct elevation_hooks {
  // Membership of the Administrators group; false when the check itself fails.
  std::function<bool()> is_admin;
  // Starts file with the verb and parameters; true when started.
  std::function<bool(const std::wstring& file, const std::wstring& verb, const std::wstring& params)> launch;
  std::function<void(const std::wstring& text)> error_box;
};

// CheckTokenMembershipEx found at run time (kernel32/kernelbase), else CheckTokenMembership.
bool administrator_check();
// ShellExecuteExW, normal window.
bool shell_launch(const std::wstring& file, const std::wstring& verb, const std::wstring& params);
elevation_hooks default_elevation_hooks();

// -1: carry on (elevated); otherwise the status the program ends with now.
int ensure_elevated(int argc, wchar_t** argv, const elevation_hooks& hooks);

}  // namespace vport
