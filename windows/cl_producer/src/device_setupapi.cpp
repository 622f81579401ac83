// cl_producer_win: the card driver's device interface through SetupAPI and CreateFileW.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>

#include "cl_producer/base.hpp"
#include "cl_producer/card_access.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

// Opens one of the card driver's present device interfaces for reading and writing, and wraps
// control calls and closing around the handle. The interface is found by its zero-based place in
// the SetupAPI list, and the handle is then passed to device_io and finally to close_device. The
// file also supplies the producer's file name and a card's lock identity.
const char* producer_file_name() { return "cl_producer_win.cti"; }

// The index only shapes the readable name: index 2 gives "card 2".
cardlock::card card_lock_identity(std::uint32_t index, const std::string& serial, const std::string& label) {
  return cardlock::machine_card("cl", serial, label, "card " + std::to_string(index));
}

// INVALID_HANDLE_VALUE stands for the end of the list and for a failed open alike, so the return
// value alone does not tell them apart.
HANDLE open_device_interface(std::uint32_t index) {
  static const GUID kInterface = PCIE_DMA_INTERFACE_GUID_INIT;
  HDEVINFO set = SetupDiGetClassDevsW(&kInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::printf("SetupDiGetClassDevs failed, Error: %d\n", static_cast<int>(GetLastError()));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device = INVALID_HANDLE_VALUE;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kInterface, index, &data)) {
    // Past the last card is the normal end of the list.
    if (index == 0) std::printf("SetupDiEnumDeviceInterfaces failed, Error: %d\n", static_cast<int>(GetLastError()));
    SetupDiDestroyDeviceInfoList(set);
    return device;
  }
  DWORD needed = 0;
  // A sizing call: with no buffer it is expected to fail with ERROR_INSUFFICIENT_BUFFER and to
  // leave the byte count in needed.
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    std::printf("SetupDiGetDeviceInterfaceDetail failed, Error: %d\n", static_cast<int>(GetLastError()));
    SetupDiDestroyDeviceInfoList(set);
    return device;
  }
  auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(std::malloc(needed));
  if (!detail) {
    std::printf("Insufficient memory.\n");
    SetupDiDestroyDeviceInfoList(set);
    return device;
  }
  // SetupAPI wants the size of the fixed structure here, not the allocated length that also holds
  // the path.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
    std::printf("SetupDiGetDeviceInterfaceDetail failed, Error: %d\n", static_cast<int>(GetLastError()));
  } else {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    device = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
    if (device == INVALID_HANDLE_VALUE) std::printf("CreateFile failed.  Error:%d\n", static_cast<int>(GetLastError()));
  }
  std::free(detail);
  SetupDiDestroyDeviceInfoList(set);
  return device;
}

// Without an OVERLAPPED the call blocks until the driver completes it. The count of bytes returned
// is dropped.
BOOL device_io(HANDLE device, DWORD code, const void* in, DWORD in_length, void* out, DWORD out_length) {
  DWORD returned = 0;
  return DeviceIoControl(device, code, const_cast<void*>(in), in_length, out, out_length, &returned, nullptr);
}

void close_device(HANDLE device) { CloseHandle(device); }

}  // namespace clwin
