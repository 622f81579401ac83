/*
 * Looks up a present device interface by the GUID of the card family and an index, opens its path
 * and wraps the handle in a card that sends requests through DeviceIoControl. The steps build on
 * each other: device set, interface, path, handle. When one fails, the caller gets a null card.
 */
#include "setupapi_port.hpp"

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <initguid.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

#include "ioctl_card.hpp"

namespace flash_console {
namespace {

// {4B72CE3A-254E-43FF-ADFA-C19ABE07DFC7}: the CoaXPress cards' driver.
DEFINE_GUID(kCoaXPressInterface, 0x4B72CE3A, 0x254E, 0x43FF, 0xAD, 0xFA, 0xC1, 0x9A, 0xBE, 0x07, 0xDF, 0xC7);
// {62FDFF02-4579-4FE6-A85C-B94A89BD2843}: the Camera Link card's driver.
DEFINE_GUID(kCameraLinkInterface, 0x62FDFF02, 0x4579, 0x4FE6, 0xA8, 0x5C, 0xB9, 0x4A, 0x89, 0xBD, 0x28, 0x43);

// Owns the handle from construction and closes it when the card is destroyed, so the port keeps
// nothing open itself.
class HandleCard : public IoctlCard {
 public:
  HandleCard(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~HandleCard() override { CloseHandle(h_); }
  std::optional<cardlock::card> identity(Family family, const std::string& id) const override {
    return cardlock::machine_card(family == kCoaXPress ? "cxp" : "cl", id, "device " + id, path_);
  }

 protected:
  bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override {
    // DeviceIoControl needs a place for the byte count when no OVERLAPPED is given, even though
    // the count is not used.
    DWORD returned = 0;
    return DeviceIoControl(h_, code, const_cast<void*>(in), in_len, out, out_len, &returned, nullptr) != 0;
  }

 private:
  HANDLE h_;
  std::string path_;
};

// The format must hold exactly one %lu; text beyond 127 characters is cut.
void say(Output& out, const char* format, unsigned long error) {
  char line[128];
  std::snprintf(line, sizeof line, format, error);
  out.out(line);
}

}  // namespace

std::unique_ptr<Card> SetupApiCardPort::open(Family family, uint32_t index, Output& out) {
  const GUID* guid = family == kCoaXPress ? &kCoaXPressInterface : &kCameraLinkInterface;
  HDEVINFO set = SetupDiGetClassDevsA(guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    say(out, "SetupDiGetClassDevs failed, Error: %lu\n", GetLastError());
    return nullptr;
  }
  std::unique_ptr<Card> card;
  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI rejects the structure unless its size is set beforehand.
  data.cbSize = sizeof data;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, guid, index, &data)) {  // past the last one: silent
    DWORD needed = 0;
    // This call is expected to fail: with no buffer it only reports the size needed, so that size
    // is tested instead of the result.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
    std::vector<uint8_t> buf;
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
      say(out, "SetupDiGetDeviceInterfaceDetail failed, Error: %lu\n", GetLastError());
    } else {
      bool allocated = true;
      try {
        buf.resize(needed);
      } catch (const std::bad_alloc&) {
        out.out("Insufficient memory.\n");
        allocated = false;
      }
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buf.data());
      if (allocated) {
        // The size of the fixed structure, not of the buffer: the path runs on past it into the
        // rest of buf.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, nullptr)) {
          say(out, "SetupDiGetDeviceInterfaceDetail failed, Error: %lu\n", GetLastError());
        } else {
          // Sharing lets other programs open the device too, so exclusive writing rests on
          // job_lock, not on this handle.
          HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
          if (h == INVALID_HANDLE_VALUE)
            say(out, "CreateFile failed.  Error:%lu\n", GetLastError());
          else
            card = std::make_unique<HandleCard>(h, detail->DevicePath);
        }
      }
    }
  }
  // The card has its own handle and copy of the path, so it outlives the set.
  SetupDiDestroyDeviceInfoList(set);
  return card;
}

}  // namespace flash_console
