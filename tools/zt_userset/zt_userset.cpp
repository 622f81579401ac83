// zt_userset (Windows): saves the user set of one module of a Camera Link producer (the system,
// an interface, or a device of an interface) to a file, loads it back and prints each entry with
// its result.
//
//   zt_userset <producer.cti> --system <file>
//   zt_userset <producer.cti> --interface N <file>
//   zt_userset <producer.cti> --interface N --device M <file>
//
// Exit code 0 when the save, the load and every entry's result are 0; 1 otherwise; 2 for bad
// arguments or a producer that cannot be used.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "cl_features/userset.hpp"
#include "library_output.h"
#include "os_library.h"
#include "producer_library.h"
#include "zt_gentl_api.h"

namespace {

using save_ini_fn = GC_ERROR(ZT_GC_CALLTYPE*)(void* handle, const wchar_t* path);
using load_ini_fn = GC_ERROR(ZT_GC_CALLTYPE*)(void* handle, const wchar_t* path, clwin::userset_entry** entries,
                                              uint32_t* count);

// The user-set exports of the producer, beside the GenTL functions the tools' loader binds.
struct userset_exports {
  save_ini_fn save = nullptr;
  load_ini_fn load = nullptr;
};

int usage() {
  std::fprintf(tools::err(), "usage: zt_userset <producer.cti> (--system | --interface N [--device M]) <file>\n");
  return 2;
}

bool parse_index(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A step's failure in words: the code, its name and the producer's reason.
bool check(const tools::producer_library& p, GC_ERROR rc, const char* step) {
  if (rc != GC_ERR_SUCCESS) tools::say_failure("zt_userset", std::string(step) + " failed: " + p.error_text(rc));
  return rc == GC_ERR_SUCCESS;
}

std::string entry_value(const clwin::userset_entry& e) {
  char text[300];
  switch (e.type) {
    case clwin::kEntryInteger: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(e.value.i)); break;
    case clwin::kEntryFloat: std::snprintf(text, sizeof text, "%f", double{e.value.f}); break;
    default: std::snprintf(text, sizeof text, "\"%s\"", e.value.text); break;
  }
  return text;
}

// A name given in UTF-8 (the arguments are converted from the UTF-16 command line).
std::wstring wide_name(const char* utf8) {
  const std::string text(utf8);
  return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

}  // namespace

int main(int argc, char** argv) {
  tools::os_utf8_arguments(argc, argv);
  if (argc < 4) return usage();
  const char* cti = argv[1];
  bool system = false;
  bool has_iface = false, has_device = false;
  uint32_t iface_index = 0, device_index = 0;
  int i = 2;
  for (; i < argc - 1; ++i) {
    if (std::strcmp(argv[i], "--system") == 0) {
      system = true;
    } else if (std::strcmp(argv[i], "--interface") == 0 && i + 1 < argc - 1 && parse_index(argv[i + 1], &iface_index)) {
      has_iface = true;
      ++i;
    } else if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc - 1 && parse_index(argv[i + 1], &device_index)) {
      has_device = true;
      ++i;
    } else {
      return usage();
    }
  }
  if (system == has_iface || (has_device && !has_iface)) return usage();
  const std::wstring file = wide_name(argv[argc - 1]);
  // The producer's own lines go to the tool's log; the terminal keeps the tool's.
  tools::quiet_libraries("zt_userset");

  // The tools' one loader: by full path, the producer's own folder searched for its DLLs.
  tools::producer_library p;
  std::string error;
  if (!p.load(cti, error)) {
    tools::say_failure("zt_userset", error);
    return tools::finish_output("zt_userset", 2);
  }
  userset_exports u;
  u.save = reinterpret_cast<save_ini_fn>(tools::os_symbol(p.handle, "zt_genapi_save_ini"));
  u.load = reinterpret_cast<load_ini_fn>(tools::os_symbol(p.handle, "zt_genapi_load_ini"));
  const std::pair<bool, const char*> needed[] = {
      {u.save != nullptr, "zt_genapi_save_ini"},
      {u.load != nullptr, "zt_genapi_load_ini"},
      {p.TLUpdateInterfaceList != nullptr, "TLUpdateInterfaceList"},
      {p.TLGetInterfaceID != nullptr, "TLGetInterfaceID"},
      {p.TLOpenInterface != nullptr, "TLOpenInterface"},
      {p.IFClose != nullptr, "IFClose"},
      {p.IFUpdateDeviceList != nullptr, "IFUpdateDeviceList"},
      {p.IFGetDeviceID != nullptr, "IFGetDeviceID"},
      {p.IFOpenDevice != nullptr, "IFOpenDevice"},
      {p.DevClose != nullptr, "DevClose"},
  };
  for (const auto& [bound, name] : needed)
    if (!bound) {
      tools::say("zt_userset", std::string(cti) + " has no " + name);
      return tools::finish_output("zt_userset", 2);
    }

  int status = 1;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE device = nullptr;
  void* module = nullptr;
  if (check(p, p.GCInitLib(), "GCInitLib") && check(p, p.TLOpen(&tl), "TLOpen")) {
    module = tl;
    if (has_iface) {
      module = nullptr;
      bool8_t changed = 0;
      char id[512];
      size_t size = sizeof id;
      if (check(p, p.TLUpdateInterfaceList(tl, &changed, 1000), "TLUpdateInterfaceList") &&
          check(p, p.TLGetInterfaceID(tl, iface_index, id, &size), "TLGetInterfaceID") &&
          check(p, p.TLOpenInterface(tl, id, &iface), "TLOpenInterface"))
        module = iface;
    }
    if (module && has_device) {
      module = nullptr;
      bool8_t changed = 0;
      char id[512];
      size_t size = sizeof id;
      if (check(p, p.IFUpdateDeviceList(iface, &changed, 1000), "IFUpdateDeviceList") &&
          check(p, p.IFGetDeviceID(iface, device_index, id, &size), "IFGetDeviceID") &&
          check(p, p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device), "IFOpenDevice"))
        module = device;
    }
  }
  if (module) {
    // A step that failed is said once, in words on stderr; its code is in those words.
    const GC_ERROR saved = u.save(module, file.c_str());
    if (saved == GC_ERR_SUCCESS)
      std::fprintf(tools::out(), "save %s: %d\n", argv[argc - 1], saved);
    else
      tools::say_failure("zt_userset", std::string(argv[argc - 1]) + " was not saved: " + p.error_text(saved));
    clwin::userset_entry* entries = nullptr;
    uint32_t count = 0;
    const GC_ERROR loaded = saved == GC_ERR_SUCCESS ? u.load(module, file.c_str(), &entries, &count) : saved;
    if (saved == GC_ERR_SUCCESS && loaded == GC_ERR_SUCCESS)
      std::fprintf(tools::out(), "load %s: %d, %u entries\n", argv[argc - 1], loaded, count);
    else if (saved == GC_ERR_SUCCESS)
      tools::say_failure("zt_userset", std::string(argv[argc - 1]) + " was not loaded: " + p.error_text(loaded));
    bool all_zero = saved == GC_ERR_SUCCESS && loaded == GC_ERR_SUCCESS;
    for (uint32_t e = 0; entries && e < count; ++e) {
      std::fprintf(tools::out(), "  %s = %s: %d\n", entries[e].name, entry_value(entries[e]).c_str(),
                   entries[e].result);
      if (entries[e].result != 0) all_zero = false;
    }
    status = all_zero ? 0 : 1;
  }
  if (device) p.DevClose(device);
  if (iface) p.IFClose(iface);
  if (tl) p.TLClose(tl);
  p.GCCloseLib();
  return tools::finish_output("zt_userset", status);
}
