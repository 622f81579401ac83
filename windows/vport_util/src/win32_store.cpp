// Port devices through SetupAPI: root-enumerated devices of the driver package's class.
#include <windows.h>
#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>

#include "vport/win32.hpp"

namespace vport {

namespace {

// Reads a text property in two calls. The first has no buffer and only yields the type and the
// size in bytes; the second fetches the data. A missing property or one that is not text gives an
// empty string.
std::wstring registry_text(HDEVINFO set, SP_DEVINFO_DATA* dev, DWORD property) {
  DWORD type = 0, needed = 0;
  SetupDiGetDeviceRegistryPropertyW(set, dev, property, &type, nullptr, 0, &needed);
  if (needed == 0 || (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) return {};
  // Two characters more than needed, all zero at first, so the text is closed even if the stored
  // value has no NUL. For 10 bytes this makes 7 characters.
  std::wstring buf(needed / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, dev, property, &type, reinterpret_cast<BYTE*>(buf.data()),
                                         DWORD(buf.size() * sizeof(wchar_t)), nullptr))
    return {};
  return buf;  // NUL-separated for a string list
}

// The buffer is longer than its text, so going through c_str() cuts it at the first NUL.
std::wstring first_string(const std::wstring& buf) { return std::wstring(buf.c_str()); }

std::vector<std::string> string_list(const std::wstring& buf) {
  std::vector<std::string> out;
  // Stops at the empty string that closes the list. For "a", "bc" and the closing NUL, i goes 0,
  // 2, 5.
  for (size_t i = 0; i < buf.size() && buf[i] != L'\0';) {
    std::wstring s(buf.c_str() + i);
    out.push_back(utf8(s));
    i += s.size() + 1;
  }
  return out;
}

bool set_text(HDEVINFO set, SP_DEVINFO_DATA* dev, DWORD property, const std::wstring& text, bool list) {
  std::wstring buf = text;
  buf.push_back(L'\0');
  // A string list ends with an empty string, so it needs a second NUL after the one that ends the
  // text.
  if (list) buf.push_back(L'\0');
  return SetupDiSetDeviceRegistryPropertyW(set, dev, property, reinterpret_cast<const BYTE*>(buf.data()),
                                           DWORD(buf.size() * sizeof(wchar_t))) != 0;
}

bool remove_device(HDEVINFO set, SP_DEVINFO_DATA* dev) {
  // The class installer is asked first, so that it can take part in the removal; the global scope
  // covers all hardware profiles.
  SP_REMOVEDEVICE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  if (SetupDiSetClassInstallParamsW(set, dev, &params.ClassInstallHeader, sizeof params))
    return SetupDiCallClassInstaller(DIF_REMOVE, set, dev) != 0;
  // Without class-install parameters (wine does not keep them) the removal's default
  // handler, which removes the device globally.
  return SetupDiRemoveDevice(set, dev) != 0;
}

// One device opened by instance ID, with its own information list.
struct opened_device {
  HDEVINFO set = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA data{};
  // If either step fails, set is left invalid, so the bool test covers both. An object must not be
  // copied, since both copies would destroy the same list.
  opened_device(const GUID& guid, const std::string& id) {
    set = SetupDiCreateDeviceInfoList(&guid, nullptr);
    if (set == INVALID_HANDLE_VALUE) return;
    data.cbSize = sizeof data;
    if (!SetupDiOpenDeviceInfoW(set, wide(id).c_str(), nullptr, 0, &data)) {
      SetupDiDestroyDeviceInfoList(set);
      set = INVALID_HANDLE_VALUE;
    }
  }
  ~opened_device() {
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
  }
  explicit operator bool() const { return set != INVALID_HANDLE_VALUE; }
};

}  // namespace

win32_port_store::win32_port_store(std::wstring inf) : inf_(std::move(inf)) {
  if (inf_.empty()) inf_ = program_folder() + L"\\" + wide(kInfName);
}

// The device class is read from the INF on each call. The operations below start with it and give
// up if the file is missing or unreadable.
bool win32_port_store::inf_class(GUID* guid) {
  wchar_t name[MAX_CLASS_NAME_LEN];
  // The path limit of the call includes the closing NUL, so 259 characters are the most that fit.
  if (inf_.size() >= MAX_PATH) return false;
  return SetupDiGetINFClassW(inf_.c_str(), guid, name, MAX_CLASS_NAME_LEN, nullptr) != 0;
}

bool win32_port_store::available() {
  GUID guid;
  return inf_class(&guid);
}

std::vector<port_device> win32_port_store::devices() {
  std::vector<port_device> out;
  GUID guid;
  if (!inf_class(&guid)) return out;
  // Lists the present devices of the whole class, whatever their hardware ID. Telling this
  // driver's ports from others is left to the caller, which gets the IDs.
  HDEVINFO set = SetupDiGetClassDevsExW(&guid, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return out;
  SP_DEVINFO_DATA dev{};
  // SetupAPI refuses the structure unless cbSize is set beforehand.
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
    wchar_t id[MAX_DEVICE_ID_LEN];
    // A device whose ID cannot be read is left out, and the rest are still listed.
    if (!SetupDiGetDeviceInstanceIdW(set, &dev, id, MAX_DEVICE_ID_LEN, nullptr)) continue;
    port_device d;
    d.id = utf8(id);
    d.hardware_ids = string_list(registry_text(set, &dev, SPDRP_HARDWAREID));
    d.location = utf8(first_string(registry_text(set, &dev, SPDRP_LOCATION_INFORMATION)));
    out.push_back(std::move(d));
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

std::optional<std::string> win32_port_store::port_name(const std::string& id) {
  GUID guid;
  if (!inf_class(&guid)) return std::nullopt;
  opened_device d(guid, id);
  if (!d) return std::nullopt;
  // DIREG_DEV picks the device's own key, where PortName is kept, not the key of its driver.
  // Failure is INVALID_HANDLE_VALUE here, not null.
  HKEY key = SetupDiOpenDevRegKey(d.set, &d.data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return std::nullopt;
  wchar_t buf[64] = {};
  // One character is held back, so buf ends in a NUL even if the stored text does not. A name over
  // 63 characters makes the query fail and counts as no name.
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return utf8(buf);
}

bool win32_port_store::set_port_name(const std::string& id, const std::string& name) {
  GUID guid;
  if (!inf_class(&guid)) return false;
  opened_device d(guid, id);
  if (!d) return false;
  HKEY key = SetupDiCreateDevRegKeyW(d.set, &d.data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return false;
  std::wstring w = wide(name);
  // The length is in bytes and includes the NUL: COM7 is 5 characters, so 10 bytes.
  LONG rc = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                           DWORD((w.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::string win32_port_store::device_description(const std::string& id) {
  GUID guid;
  if (!inf_class(&guid)) return {};
  opened_device d(guid, id);
  return d ? utf8(first_string(registry_text(d.set, &d.data, SPDRP_DEVICEDESC))) : std::string();
}

bool win32_port_store::set_friendly_name(const std::string& id, const std::string& name) {
  GUID guid;
  if (!inf_class(&guid)) return false;
  opened_device d(guid, id);
  return d && set_text(d.set, &d.data, SPDRP_FRIENDLYNAME, wide(name), false);
}

// Builds the device in steps that rest on each other: an entry in the list, its hardware ID and
// location, registration, then the driver, which is matched by that hardware ID. registered and ok
// record how far it got and decide whether the device is taken out again.
bool win32_port_store::create(const std::string& location, std::string* id) {
  GUID guid;
  if (!inf_class(&guid)) return false;
  HDEVINFO set = SetupDiCreateDeviceInfoList(&guid, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    error_box(GetLastError());
    return false;
  }
  bool ok = false;
  bool registered = false;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  std::wstring loc = wide(location);
  // DICD_GENERATE_ID treats the name as a base and adds a free instance number, so several ports
  // can share one name.
  if (!SetupDiCreateDeviceInfoW(set, wide(kHardwareId).c_str(), &guid, loc.c_str(), nullptr, DICD_GENERATE_ID, &dev)) {
    error_box(GetLastError());
  } else if (!set_text(set, &dev, SPDRP_HARDWAREID, wide(kHardwareId), true) ||
             !set_text(set, &dev, SPDRP_LOCATION_INFORMATION, loc, false)) {
    error_box(GetLastError());
  } else if (SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &dev)) {
    // From here on the system knows the device, and destroying the list alone would leave it
    // behind.
    registered = true;
    BOOL reboot = FALSE;
    // Works on the devices with this hardware ID, so ports made earlier are updated too. The force
    // flag uses this INF even over a better match, and because reboot is passed, the call does not
    // itself ask the user for a restart.
    if (UpdateDriverForPlugAndPlayDevicesW(nullptr, wide(kHardwareId).c_str(), inf_.c_str(), INSTALLFLAG_FORCE,
                                           &reboot)) {
      wchar_t inst[MAX_DEVICE_ID_LEN];
      if (SetupDiGetDeviceInstanceIdW(set, &dev, inst, MAX_DEVICE_ID_LEN, nullptr)) {
        *id = utf8(inst);
        ok = true;
      }
    }
  }
  // A registered device whose driver did not install is removed again: no half port is left.
  if (registered && !ok) remove_device(set, &dev);
  // Comes last because remove_device still needs the set.
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

bool win32_port_store::remove(const std::string& id) {
  GUID guid;
  if (!inf_class(&guid)) return false;
  opened_device d(guid, id);
  return d && remove_device(d.set, &d.data);
}

}  // namespace vport
