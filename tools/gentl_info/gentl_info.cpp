// gentl_info <producer.cti>: loads a GenTL producer as any consumer would,
// binds its entry points by name and prints the producer's information.
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zt_gentl_api.h"

namespace {

struct producer {
  void* library = nullptr;
  PGCInitLib init = nullptr;
  PGCCloseLib close = nullptr;
  PGCGetInfo get_info = nullptr;
  PGCGetLastError last_error = nullptr;
  PTLOpen tl_open = nullptr;
  PTLClose tl_close = nullptr;
  PTLGetNumInterfaces num_interfaces = nullptr;
  PTLUpdateInterfaceList update_interfaces = nullptr;
};

template <typename T>
void bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(library, name));
}

void* open_library(const char* path) {
  const char* mode = std::getenv("CTI_OPEN_MODE");
  if (mode && std::strcmp(mode, "NEW") == 0) return dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

std::string error_text(const producer& p, GC_ERROR code) {
  if (!p.last_error) return std::to_string(code);
  GC_ERROR last = 0;
  char text[512] = {};
  size_t size = sizeof text;
  if (p.last_error(&last, text, &size) != GC_ERR_SUCCESS) return std::to_string(code);
  return std::to_string(code) + " (" + text + ")";
}

struct info_command {
  TL_INFO_CMD command;
  const char* name;
};

constexpr info_command info_commands[] = {
    {TL_INFO_ID, "TL_INFO_ID"},
    {TL_INFO_VENDOR, "TL_INFO_VENDOR"},
    {TL_INFO_MODEL, "TL_INFO_MODEL"},
    {TL_INFO_VERSION, "TL_INFO_VERSION"},
    {TL_INFO_TLTYPE, "TL_INFO_TLTYPE"},
    {TL_INFO_NAME, "TL_INFO_NAME"},
    {TL_INFO_PATHNAME, "TL_INFO_PATHNAME"},
    {TL_INFO_DISPLAYNAME, "TL_INFO_DISPLAYNAME"},
    {TL_INFO_CHAR_ENCODING, "TL_INFO_CHAR_ENCODING"},
    {TL_INFO_GENTL_VER_MAJOR, "TL_INFO_GENTL_VER_MAJOR"},
    {TL_INFO_GENTL_VER_MINOR, "TL_INFO_GENTL_VER_MINOR"},
};

void print_info(const producer& p, const info_command& c) {
  size_t size = 0;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  GC_ERROR rc = p.get_info(c.command, &type, nullptr, &size);
  if (rc != GC_ERR_SUCCESS) {
    std::printf("  %-24s <%s>\n", c.name, error_text(p, rc).c_str());
    return;
  }
  std::vector<unsigned char> buffer(size + 1, 0);
  rc = p.get_info(c.command, &type, buffer.data(), &size);
  if (rc != GC_ERR_SUCCESS) {
    std::printf("  %-24s <%s>\n", c.name, error_text(p, rc).c_str());
    return;
  }
  auto as = [&](auto zero) {
    decltype(zero) v{};
    std::memcpy(&v, buffer.data(), std::min(sizeof v, size));
    return v;
  };
  switch (type) {
    case INFO_DATATYPE_STRING:
      std::printf("  %-24s %s\n", c.name, reinterpret_cast<const char*>(buffer.data()));
      break;
    case INFO_DATATYPE_INT16: std::printf("  %-24s %d\n", c.name, as(int16_t{})); break;
    case INFO_DATATYPE_UINT16: std::printf("  %-24s %u\n", c.name, as(uint16_t{})); break;
    case INFO_DATATYPE_INT32: std::printf("  %-24s %" PRId32 "\n", c.name, as(int32_t{})); break;
    case INFO_DATATYPE_UINT32: std::printf("  %-24s %" PRIu32 "\n", c.name, as(uint32_t{})); break;
    case INFO_DATATYPE_INT64: std::printf("  %-24s %" PRId64 "\n", c.name, as(int64_t{})); break;
    case INFO_DATATYPE_UINT64: std::printf("  %-24s %" PRIu64 "\n", c.name, as(uint64_t{})); break;
    case INFO_DATATYPE_BOOL8: std::printf("  %-24s %s\n", c.name, buffer[0] ? "true" : "false"); break;
    default: std::printf("  %-24s <%zu bytes of type %d>\n", c.name, size, type); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s <producer.cti>\n", argv[0]);
    return argc == 2 ? 0 : 2;
  }
  producer p;
  p.library = open_library(argv[1]);
  if (!p.library) {
    std::fprintf(stderr, "gentl_info: cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  bind(p.library, "GCInitLib", p.init);
  bind(p.library, "GCCloseLib", p.close);
  bind(p.library, "GCGetInfo", p.get_info);
  bind(p.library, "GCGetLastError", p.last_error);
  bind(p.library, "TLOpen", p.tl_open);
  bind(p.library, "TLClose", p.tl_close);
  bind(p.library, "TLGetNumInterfaces", p.num_interfaces);
  bind(p.library, "TLUpdateInterfaceList", p.update_interfaces);
  if (!p.init || !p.close || !p.get_info) {
    std::fprintf(stderr, "gentl_info: %s lacks GCInitLib, GCCloseLib or GCGetInfo\n", argv[1]);
    dlclose(p.library);
    return 1;
  }

  GC_ERROR rc = p.init();
  if (rc != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "gentl_info: GCInitLib failed: %s\n", error_text(p, rc).c_str());
    dlclose(p.library);
    return 1;
  }
  std::printf("Producer %s\n", argv[1]);
  for (const auto& c : info_commands) print_info(p, c);

  if (p.tl_open && p.tl_close) {
    TL_HANDLE tl = nullptr;
    rc = p.tl_open(&tl);
    if (rc == GC_ERR_SUCCESS) {
      std::printf("System opened\n");
      if (p.update_interfaces && p.num_interfaces) {
        bool8_t changed = 0;
        uint32_t count = 0;
        if (p.update_interfaces(tl, &changed, 1000) == GC_ERR_SUCCESS && p.num_interfaces(tl, &count) == GC_ERR_SUCCESS)
          std::printf("  interfaces %" PRIu32 "\n", count);
      }
      rc = p.tl_close(tl);
      std::printf("System closed: %s\n", rc == GC_ERR_SUCCESS ? "ok" : error_text(p, rc).c_str());
    } else {
      std::printf("TLOpen: %s\n", error_text(p, rc).c_str());
    }
  }
  rc = p.close();
  if (rc != GC_ERR_SUCCESS) std::fprintf(stderr, "gentl_info: GCCloseLib: %s\n", error_text(p, rc).c_str());
  dlclose(p.library);
  return 0;
}
