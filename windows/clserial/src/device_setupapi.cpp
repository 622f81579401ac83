// ClSerVnx.dll: the card driver's device interface through SetupAPI.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>

#include "card_access.hpp"

namespace clser {

// Turns an index into an open card handle: the n-th present interface of the driver's GUID gives a
// device path, and CreateFileW opens it. Requests and the close then work on that handle, which
// the caller owns. INVALID_HANDLE_VALUE stands both for an index past the last card and for a
// failure; each path after the set is obtained destroys it.
HANDLE open_device_interface(uint32_t n) {
  static const GUID kInterface = {0x62FDFF02, 0x4579, 0x4FE6, {0xA8, 0x5C, 0xB9, 0x4A, 0x89, 0xBD, 0x28, 0x43}};
  HDEVINFO set = SetupDiGetClassDevsW(&kInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::printf("SetupDiGetClassDevs failed, Error: %d\n", int(GetLastError()));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE dev = INVALID_HANDLE_VALUE;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kInterface, n, &data)) {
    // Running past the last interface is the normal end of a count, so a failure is printed just
    // for n = 0.
    if (n == 0) std::printf("SetupDiEnumDeviceInterfaces failed, Error: %d\n", int(GetLastError()));
    SetupDiDestroyDeviceInfoList(set);
    return dev;
  }
  DWORD needed = 0;
  // This call has no buffer and is expected to fail; needed, not its result, tells whether a size
  // came back.
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
  if (needed == 0) {
    std::printf("SetupDiGetDeviceInterfaceDetail failed, Error: %d\n", int(GetLastError()));
    SetupDiDestroyDeviceInfoList(set);
    return dev;
  }
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(needed));
  if (!detail) {
    std::printf("Insufficient memory.\n");
    SetupDiDestroyDeviceInfoList(set);
    return dev;
  }
  // The fixed structure's size, not needed: SetupAPI refuses another value.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
    std::printf("SetupDiGetDeviceInterfaceDetail failed, Error: %d\n", int(GetLastError()));
  } else {
    dev = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    if (dev == INVALID_HANDLE_VALUE) std::printf("CreateFile failed.  Error:%d\n", int(GetLastError()));
  }
  std::free(detail);
  SetupDiDestroyDeviceInfoList(set);
  return dev;
}

bool device_request(HANDLE dev, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) {
  DWORD returned = 0;
  // Without an OVERLAPPED, returned must be supplied; its count is dropped, so callers cannot see
  // a short answer.
  return DeviceIoControl(dev, code, const_cast<void*>(in), in_len, out, out_len, &returned, nullptr) != 0;
}

void close_device(HANDLE dev) { CloseHandle(dev); }

}  // namespace clser
