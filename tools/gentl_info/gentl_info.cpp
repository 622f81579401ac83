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


// --- module tree (--tree [--camera]) ---------------------------------------------

// Records of the producer's zt_* feature-list calls.
struct feature_record {
  const char* name;
  int32_t interface_type;
  int32_t access_mode;
};
#pragma pack(push, 1)
struct node_record {
  const char* name;
  int32_t interface_type;
  uint8_t flag;
};
#pragma pack(pop)

using zt_features_fn = GC_ERROR (*)(void*, feature_record*, uint32_t*);
using zt_nodes_fn = GC_ERROR (*)(void*, const char*, node_record*, uint32_t*);
using zt_get_int_fn = GC_ERROR (*)(void*, const char*, int64_t*);
using zt_get_float_fn = GC_ERROR (*)(void*, const char*, double*);
using zt_get_string_fn = GC_ERROR (*)(void*, const char*, char*, size_t*);

template <typename F>
F sym(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

std::string feature_value(void* library, void* handle, const char* name, int32_t type) {
  char text[1024] = {};
  size_t size = sizeof text;
  if (type == 2 || type == 3) {
    int64_t v = 0;
    auto get = sym<zt_get_int_fn>(library, "zt_genapi_get_integer");
    if (get && get(handle, name, &v) == GC_ERR_SUCCESS) return std::to_string(v);
  } else if (type == 5) {
    double v = 0;
    auto get = sym<zt_get_float_fn>(library, "zt_genapi_get_float");
    if (get && get(handle, name, &v) == GC_ERR_SUCCESS) return std::to_string(v);
  } else if (type == 6 || type == 9) {
    auto get = sym<zt_get_string_fn>(library, "zt_genapi_get_string");
    if (get && get(handle, name, text, &size) == GC_ERR_SUCCESS) return text;
  } else {
    return {};
  }
  return "<unreadable>";
}

// Every feature below the module's categories with its value.
void print_features(void* library, void* handle, const char* indent) {
  auto features = sym<zt_features_fn>(library, "zt_get_features");
  auto nodes = sym<zt_nodes_fn>(library, "zt_get_nodes");
  if (!features || !nodes) return;
  uint32_t count = 0;
  if (features(handle, nullptr, &count) != GC_ERR_SUCCESS) {
    std::printf("%s<no features>\n", indent);
    return;
  }
  std::vector<feature_record> list(count);
  if (features(handle, list.data(), &count) != GC_ERR_SUCCESS) return;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i].interface_type != 8) {
      std::printf("%s%s = %s\n", indent, list[i].name,
                  feature_value(library, handle, list[i].name, list[i].interface_type).c_str());
      continue;
    }
    uint32_t n = 0;
    if (nodes(handle, list[i].name, nullptr, &n) != GC_ERR_SUCCESS) continue;
    std::vector<node_record> below(n);
    if (nodes(handle, list[i].name, below.data(), &n) != GC_ERR_SUCCESS) continue;
    std::printf("%s[%s]\n", indent, list[i].name);
    for (uint32_t k = 0; k < n; ++k) {
      if (below[k].interface_type == 8) continue;
      std::printf("%s  %s = %s\n", indent, below[k].name,
                  feature_value(library, handle, below[k].name, below[k].interface_type).c_str());
    }
  }
}

int print_tree(void* library, TL_HANDLE tl, bool cameras) {
  auto num_if = sym<PTLGetNumInterfaces>(library, "TLGetNumInterfaces");
  auto update_if = sym<PTLUpdateInterfaceList>(library, "TLUpdateInterfaceList");
  auto if_id = sym<PTLGetInterfaceID>(library, "TLGetInterfaceID");
  auto open_if = sym<PTLOpenInterface>(library, "TLOpenInterface");
  auto close_if = sym<PIFClose>(library, "IFClose");
  auto update_dev = sym<PIFUpdateDeviceList>(library, "IFUpdateDeviceList");
  auto num_dev = sym<PIFGetNumDevices>(library, "IFGetNumDevices");
  auto dev_id = sym<PIFGetDeviceID>(library, "IFGetDeviceID");
  auto dev_info = sym<PIFGetDeviceInfo>(library, "IFGetDeviceInfo");
  auto open_dev = sym<PIFOpenDevice>(library, "IFOpenDevice");
  auto get_port = sym<PDevGetPort>(library, "DevGetPort");
  auto close_dev = sym<PDevClose>(library, "DevClose");
  if (!num_if || !update_if || !if_id || !open_if || !close_if || !update_dev || !num_dev || !dev_id) return 1;
  bool8_t changed = 0;
  uint32_t count = 0;
  update_if(tl, &changed, 1000);
  num_if(tl, &count);
  std::printf("System\n");
  print_features(library, tl, "    ");
  for (uint32_t i = 0; i < count; ++i) {
    char id[256] = {};
    size_t size = sizeof id;
    if (if_id(tl, i, id, &size) != GC_ERR_SUCCESS) continue;
    std::printf("  Interface %s\n", id);
    IF_HANDLE iface = nullptr;
    GC_ERROR rc = open_if(tl, id, &iface);
    if (rc != GC_ERR_SUCCESS) {
      std::printf("    <cannot open: %d>\n", rc);
      continue;
    }
    update_dev(iface, &changed, 1000);
    print_features(library, iface, "      ");
    uint32_t devices = 0;
    num_dev(iface, &devices);
    for (uint32_t d = 0; d < devices; ++d) {
      char did[128] = {};
      size_t dsize = sizeof did;
      if (dev_id(iface, d, did, &dsize) != GC_ERR_SUCCESS) continue;
      char vendor[64] = {}, model[64] = {};
      size_t vs = sizeof vendor, ms = sizeof model;
      INFO_DATATYPE type = 0;
      if (dev_info) {
        dev_info(iface, did, DEVICE_INFO_VENDOR, &type, vendor, &vs);
        dev_info(iface, did, DEVICE_INFO_MODEL, &type, model, &ms);
      }
      std::printf("    Device %s: %s %s\n", did, vendor, model);
      if (!cameras || !open_dev || !get_port || !close_dev) continue;
      DEV_HANDLE dev = nullptr;
      if (open_dev(iface, did, DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS) {
        std::printf("      <cannot open>\n");
        continue;
      }
      std::printf("      Device module\n");
      print_features(library, dev, "        ");
      PORT_HANDLE remote = nullptr;
      if (get_port(dev, &remote) == GC_ERR_SUCCESS && remote) {
        std::printf("      Camera\n");
        print_features(library, remote, "        ");
      } else {
        std::printf("      <no camera port>\n");
      }
      close_dev(dev);
    }
    close_if(iface);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool tree = false, cameras = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tree") == 0) {
      tree = true;
    } else if (std::strcmp(argv[i], "--camera") == 0) {
      cameras = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::fprintf(stderr, "usage: %s [--tree [--camera]] <producer.cti>\n", argv[0]);
      return 0;
    } else if (!path) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: %s [--tree [--camera]] <producer.cti>\n", argv[0]);
    return 2;
  }
  argv[1] = const_cast<char*>(path);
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
      if (tree) {
        print_tree(p.library, tl, cameras);
      } else if (p.update_interfaces && p.num_interfaces) {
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
