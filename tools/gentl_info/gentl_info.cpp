// gentl_info <producer.cti>: loads a GenTL producer as any consumer would,
// binds its entry points by name and prints the producer's information.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "feature_requests.h"
#include "genapi/genapi.h"
#include "library_output.h"
#include "os_library.h"
#include "producer_library.h"
#include "tool_options.h"
#include "zt_gentl_api.h"

namespace {

// Queries a GenTL producer through its C entry points and prints what it answers as text, with
// failures reported apart from the listing. run reads the arguments, loads and initialises the
// producer and prints its information table, then takes one of three paths on the opened system:
// feature requests on one device, the module tree, or a count of interfaces. The tree walks from
// system to interface to device to camera port and prints features through the producer's zt_*
// calls, or else through the module's own XML description. Handles are closed from the inside out,
// and the exit status gathers failures along the way.
std::string error_text(const tools::producer_library& p, GC_ERROR code) { return p.error_text(code); }

struct info_command {
  TL_INFO_CMD command;
  const char* name;
};

// The rows print in this order, and the name is the label at the start of each line, so a new
// command needs just one entry here.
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

// Asks twice: a null buffer first to learn the size, then a buffer of that size. An error at
// either call takes the place of the value in the row and does not touch the exit status, since a
// producer may leave some commands unanswered.
void print_info(const tools::producer_library& p, const info_command& c) {
  size_t size = 0;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  GC_ERROR rc = p.GCGetInfo(c.command, &type, nullptr, &size);
  if (rc != GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "  %-24s <%s>\n", c.name, error_text(p, rc).c_str());
    return;
  }
  // The extra zero byte ends a string that the producer delivers without a terminator, and it
  // keeps buffer[0] valid when the reported size is 0.
  std::vector<unsigned char> buffer(size + 1, 0);
  rc = p.GCGetInfo(c.command, &type, buffer.data(), &size);
  if (rc != GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "  %-24s <%s>\n", c.name, error_text(p, rc).c_str());
    return;
  }
  // The argument serves for its type alone. memcpy avoids a misaligned read from the byte buffer,
  // and the smaller of the two sizes is copied: an answer of 2 bytes read as int32_t fills 2 bytes
  // and leaves the other 2 zero.
  auto as = [&](auto zero) {
    decltype(zero) v{};
    std::memcpy(&v, buffer.data(), std::min(sizeof v, size));
    return v;
  };
  // The producer's own type code picks the format, not the command, so one function prints the
  // whole table.
  switch (type) {
    case INFO_DATATYPE_STRING:
      std::fprintf(tools::out(), "  %-24s %s\n", c.name, reinterpret_cast<const char*>(buffer.data()));
      break;
    case INFO_DATATYPE_INT16: std::fprintf(tools::out(), "  %-24s %d\n", c.name, as(int16_t{})); break;
    case INFO_DATATYPE_UINT16: std::fprintf(tools::out(), "  %-24s %u\n", c.name, as(uint16_t{})); break;
    case INFO_DATATYPE_INT32: std::fprintf(tools::out(), "  %-24s %" PRId32 "\n", c.name, as(int32_t{})); break;
    case INFO_DATATYPE_UINT32: std::fprintf(tools::out(), "  %-24s %" PRIu32 "\n", c.name, as(uint32_t{})); break;
    case INFO_DATATYPE_INT64: std::fprintf(tools::out(), "  %-24s %" PRId64 "\n", c.name, as(int64_t{})); break;
    case INFO_DATATYPE_UINT64: std::fprintf(tools::out(), "  %-24s %" PRIu64 "\n", c.name, as(uint64_t{})); break;
    case INFO_DATATYPE_BOOL8: std::fprintf(tools::out(), "  %-24s %s\n", c.name, buffer[0] ? "true" : "false"); break;
    // Types without a format here show their size and type number instead of raw bytes.
    default: std::fprintf(tools::out(), "  %-24s <%zu bytes of type %d>\n", c.name, size, type); break;
  }
}

// --- module tree (--tree [--camera]) ---------------------------------------------

// Records of the producer's zt_* feature-list calls.
struct feature_record {
  // Printed straight from the producer's pointer; nothing here copies or frees it.
  const char* name;
  int32_t interface_type;
  int32_t access_mode;
};
#pragma pack(push, 1)
// Packed because the producer fills an array of these and the stride must agree. With 8-byte
// pointers a record takes 8 + 4 + 1 = 13 bytes, so the second name lies at offset 13; natural
// alignment would put it at 16 and every name after the first would be read from the wrong place.
struct node_record {
  const char* name;
  int32_t interface_type;
  // Not read by the printing code, but its byte counts in the distance between records.
  uint8_t flag;
};
#pragma pack(pop)

using zt_features_fn = GC_ERROR (*)(void*, feature_record*, uint32_t*);
using zt_nodes_fn = GC_ERROR (*)(void*, const char*, node_record*, uint32_t*);
using zt_get_int_fn = GC_ERROR (*)(void*, const char*, int64_t*);
using zt_get_float_fn = GC_ERROR (*)(void*, const char*, double*);
using zt_get_string_fn = GC_ERROR (*)(void*, const char*, char*, size_t*);

// Looks a function up by name and casts it to F. The cast checks nothing, so F has to match the
// exported signature exactly, and callers test the pointer for null before they use an optional
// function.
template <typename F>
F sym(void* library, const char* name) {
  return reinterpret_cast<F>(tools::os_symbol(library, name));
}

// Chooses the getter by the feature's interface type number: 2 and 3 go through the integer call,
// 5 through the float call, 6 and 9 through the string call. Another number gives empty text, so
// its line ends after the equals sign. A getter that is absent or fails gives "<unreadable>".
std::string feature_value(void* library, void* handle, const char* name, int32_t type) {
  char text[1024] = {};
  // Goes in as the room in text; the producer's string call takes it by pointer.
  size_t size = sizeof text;
  if (type == 2 || type == 3) {
    int64_t v = 0;
    auto get = sym<zt_get_int_fn>(library, "zt_genapi_get_integer");
    if (get && get(handle, name, &v) == GC_ERR_SUCCESS) return std::to_string(v);
  } else if (type == 5) {
    double v = 0;
    auto get = sym<zt_get_float_fn>(library, "zt_genapi_get_float");
    // std::to_string writes six decimals, so 2.5 prints as 2.500000.
    if (get && get(handle, name, &v) == GC_ERR_SUCCESS) return std::to_string(v);
  } else if (type == 6 || type == 9) {
    auto get = sym<zt_get_string_fn>(library, "zt_genapi_get_string");
    if (get && get(handle, name, text, &size) == GC_ERR_SUCCESS) return text;
  } else {
    return {};
  }
  return "<unreadable>";
}

// A module's registers through the standard port functions, for the GenApi engine.
class module_port : public genapi::IPort {
 public:
  // Borrows the handle: print_tree and run open and close the modules, and this class closes
  // nothing. The module has to stay open as long as the port is in use.
  module_port(void* library, void* handle)
      : read_(sym<PGCReadPort>(library, "GCReadPort")), write_(sym<PGCWritePort>(library, "GCWritePort")), h_(handle) {}
  // One function alone gives NA, not a read-only or write-only mode. Read and Write call their
  // pointers without a test, so this mode is where an absent function shows.
  genapi::EAccessMode GetAccessMode() const override { return read_ && write_ ? genapi::RW : genapi::NA; }
  // The producer writes back how many bytes it delivered, and a short read counts as a failure: 4
  // bytes asked and 2 delivered throws. The exception derives from std::exception, which is what
  // print_features_by_port catches.
  void Read(void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (read_(h_, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS ||
        size != static_cast<size_t>(length))
      throw std::runtime_error("port read failed");
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    size_t size = static_cast<size_t>(length);
    if (write_(h_, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS)
      throw std::runtime_error("port write failed");
  }

 private:
  PGCReadPort read_;
  PGCWritePort write_;
  void* h_;
};

// Without the producer's feature functions: the module's own description,
// read through its port ("local:" URLs), on the GenApi engine.
void print_features_by_port(void* library, void* handle, const char* indent) {
  // Both functions are needed, one to find the description and one to fetch it; without them the
  // module prints no feature lines at all.
  auto get_url = sym<PGCGetPortURL>(library, "GCGetPortURL");
  auto read = sym<PGCReadPort>(library, "GCReadPort");
  if (!get_url || !read) return;
  char url[1024] = {};
  size_t size = sizeof url;
  if (get_url(handle, url, &size) != GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "%s<no features>\n", indent);
    return;
  }
  const std::string text = url;
  // The URL has the form local:name;address;length, with both numbers in hexadecimal. For
  // "local:cam.xml;10000;2F40" a is 13 and b is 19, which gives the name "cam.xml", address 65536
  // and length 12096.
  const auto a = text.find(';'), b = a == std::string::npos ? a : text.find(';', a + 1);
  // Another kind of URL, or one with fewer than two semicolons, is named in the output and not
  // fetched.
  if (text.rfind("local:", 0) != 0 || b == std::string::npos) {
    std::fprintf(tools::out(), "%s<description at %s not read>\n", indent, url);
    return;
  }
  std::string file = text.substr(6, a - 6);
  if (file.rfind("///", 0) == 0) file = file.substr(3);
  const uint64_t address = std::strtoull(text.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
  // strtoull stops at the first character that is not a hex digit, so a query such as
  // "?SchemaVersion=1.1.0" after the length does no harm. Text without a number gives 0, which the
  // next line turns away.
  const uint64_t length = std::strtoull(text.substr(b + 1).c_str(), nullptr, 16);
  // Caps the allocation at 64 MiB (67108864 bytes), since the length comes from the producer's
  // text.
  if (length == 0 || length > (64u << 20)) return;
  // One zero byte beyond the description ends the text for the plain XML load.
  std::vector<char> xml(length + 1, 0);
  size = length;
  if (read(handle, address, xml.data(), &size) != GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "%s<description not readable>\n", indent);
    return;
  }
  // A description that cannot be parsed costs this module its features and nothing more: the catch
  // prints the reason and the tree goes on.
  try {
    genapi::CNodeMapRef map("Device");
    // The suffix is compared in lower case only. Zipped data needs its length passed along because
    // it can hold zero bytes; plain XML goes in as a terminated string.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0)
      map._LoadXMLFromZIPData(xml.data(), length);
    else
      map._LoadXMLFromString(xml.data());
    module_port port(library, handle);
    // The nodes read their registers through the port, so the map has to be connected before a
    // value is asked for.
    if (!map._Connect(&port)) return;
    genapi::CCategoryPtr root = map._GetNode("Root");
    if (!root) return;
    genapi::FeatureList_t categories;
    root->GetFeatures(categories);
    for (genapi::IValue* c : categories) {
      // Root's entries are features of any kind; those that are not categories are left out here.
      auto* category = dynamic_cast<genapi::ICategory*>(c);
      if (!category) continue;
      std::fprintf(tools::out(), "%s[%s]\n", indent, c->GetNode()->GetName().c_str());
      genapi::FeatureList_t below;
      category->GetFeatures(below);
      for (genapi::IValue* v : below) {
        genapi::INode* node = v->GetNode();
        // Commands have no value to print, and nested categories are not descended into, so the
        // listing stays two levels deep.
        if (node->GetPrincipalInterfaceType() == genapi::intfICommand ||
            node->GetPrincipalInterfaceType() == genapi::intfICategory)
          continue;
        std::string value;
        // An inner try, so that one failing register spoils its own line; without it the outer
        // catch would end the whole listing of this module. "<not readable>" means the access mode
        // forbids reading, "<unreadable>" that the read was tried and threw.
        try {
          value = genapi::IsReadable(v) ? std::string(v->ToString()) : "<not readable>";
        } catch (const std::exception&) {
          value = "<unreadable>";
        }
        std::fprintf(tools::out(), "%s  %s = %s\n", indent, node->GetName().c_str(), value.c_str());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(tools::out(), "%s<description not usable: %s>\n", indent, e.what());
  }
}

// Every feature below the module's categories with its value.
void print_features(void* library, void* handle, const char* indent) {
  // The zt_* calls are the producer's own extension, so a producer that lacks either of them is
  // read through its port instead.
  auto features = sym<zt_features_fn>(library, "zt_get_features");
  auto nodes = sym<zt_nodes_fn>(library, "zt_get_nodes");
  if (!features || !nodes) return print_features_by_port(library, handle, indent);
  uint32_t count = 0;
  // A null list asks for the count. The second call sets count again, and the loop goes by that
  // later figure.
  if (features(handle, nullptr, &count) != GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "%s<no features>\n", indent);
    return;
  }
  std::vector<feature_record> list(count);
  if (features(handle, list.data(), &count) != GC_ERR_SUCCESS) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Type 8 marks an entry with features of its own: it becomes a heading and its nodes are
    // listed below it. Anything else prints as a value at once.
    if (list[i].interface_type != 8) {
      std::fprintf(tools::out(), "%s%s = %s\n", indent, list[i].name,
                   feature_value(library, handle, list[i].name, list[i].interface_type).c_str());
      continue;
    }
    uint32_t n = 0;
    // Both node calls come before the heading is printed, so a category whose list fails leaves no
    // empty heading behind.
    if (nodes(handle, list[i].name, nullptr, &n) != GC_ERR_SUCCESS) continue;
    std::vector<node_record> below(n);
    if (nodes(handle, list[i].name, below.data(), &n) != GC_ERR_SUCCESS) continue;
    std::fprintf(tools::out(), "%s[%s]\n", indent, list[i].name);
    for (uint32_t k = 0; k < n; ++k) {
      // A category inside a category is passed over; one level is shown.
      if (below[k].interface_type == 8) continue;
      std::fprintf(tools::out(), "%s  %s = %s\n", indent, below[k].name,
                   feature_value(library, handle, below[k].name, below[k].interface_type).c_str());
    }
  }
}

// The tree; false when an interface, device or camera port cannot be opened (said on stderr
// with the producer's reason, the rest of the tree is still printed).
bool print_tree(const tools::producer_library& p, TL_HANDLE tl, bool cameras) {
  // The functions are looked up by name in the loaded library, and the handles opened in this
  // function are closed in it; tl belongs to run, which closes it.
  void* library = p.handle;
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
  // These eight are needed to list anything, and without them run returns a failure.
  // IFGetDeviceInfo, IFOpenDevice, DevGetPort and DevClose are optional: lacking them costs the
  // vendor and model or the camera part.
  if (!num_if || !update_if || !if_id || !open_if || !close_if || !update_dev || !num_dev || !dev_id) return false;
  bool all_opened = true;
  bool8_t changed = 0;
  uint32_t count = 0;
  // GenTL serves counts and IDs from the list made by the last update, so the update goes first,
  // with a time-out of 1000 ms. If either call fails, count can stay 0 and the run ends as one
  // without a card.
  update_if(tl, &changed, 1000);
  num_if(tl, &count);
  std::fprintf(tools::out(), "System\n");
  print_features(library, tl, "    ");
  // A machine without a card (or one the emulator refused) has nothing to show: a failure.
  if (count == 0) {
    tools::say_failure("gentl_info", tools::no_card_hint());
    all_opened = false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    char id[256] = {};
    size_t size = sizeof id;
    if (if_id(tl, i, id, &size) != GC_ERR_SUCCESS) continue;
    // The display name where the producer gives one that differs from the ID.
    char display[256] = {};
    size_t dsize = sizeof display;
    INFO_DATATYPE dtype = 0;
    auto if_info = sym<PTLGetInterfaceInfo>(library, "TLGetInterfaceInfo");
    if (if_info && if_info(tl, id, INTERFACE_INFO_DISPLAYNAME, &dtype, display, &dsize) == GC_ERR_SUCCESS &&
        std::strcmp(display, id) != 0)
      std::fprintf(tools::out(), "  Interface %s: %s\n", id, display);
    else
      std::fprintf(tools::out(), "  Interface %s\n", id);
    IF_HANDLE iface = nullptr;
    GC_ERROR rc = open_if(tl, id, &iface);
    if (rc != GC_ERR_SUCCESS) {
      std::fprintf(tools::out(), "    <cannot open>\n");
      tools::say_failure("gentl_info", std::string("interface ") + id + " cannot be opened: " + error_text(p, rc));
      all_opened = false;
      // Nothing was opened, so the close at the end of the loop body is skipped along with the
      // devices.
      continue;
    }
    // The device list follows the same rule as the interface list: update first, then count and
    // IDs. devices starts at 0, so a count that fails lists none.
    update_dev(iface, &changed, 1000);
    print_features(library, iface, "      ");
    uint32_t devices = 0;
    num_dev(iface, &devices);
    for (uint32_t d = 0; d < devices; ++d) {
      char did[128] = {};
      size_t dsize = sizeof did;
      if (dev_id(iface, d, did, &dsize) != GC_ERR_SUCCESS) continue;
      // Starts empty, and the results of the queries are not checked: text the producer does not
      // supply stays empty and is not printed.
      char vendor[64] = {}, model[64] = {};
      size_t vs = sizeof vendor, ms = sizeof model;
      INFO_DATATYPE type = 0;
      if (dev_info) {
        dev_info(iface, did, DEVICE_INFO_VENDOR, &type, vendor, &vs);
        dev_info(iface, did, DEVICE_INFO_MODEL, &type, model, &ms);
      }
      // The camera's vendor and model where it tells them (a Camera Link camera without GenCP does not).
      if (vendor[0] != '\0' || model[0] != '\0')
        std::fprintf(tools::out(), "    Device %s: %s %s\n", did, vendor, model);
      else
        std::fprintf(tools::out(), "    Device %s\n", did);
      // The three functions are required together, so that a device is not opened without a way to
      // close it again.
      if (!cameras || !open_dev || !get_port || !close_dev) continue;
      DEV_HANDLE dev = nullptr;
      if ((rc = open_dev(iface, did, DEVICE_ACCESS_CONTROL, &dev)) != GC_ERR_SUCCESS) {
        std::fprintf(tools::out(), "      <cannot open>\n");
        tools::say_failure("gentl_info",
                           std::string("device ") + did + " of " + id + " cannot be opened: " + error_text(p, rc));
        all_opened = false;
        // Goes on with the next device; the failure is kept in all_opened for the exit status.
        continue;
      }
      std::fprintf(tools::out(), "      Device module\n");
      print_features(library, dev, "        ");
      PORT_HANDLE remote = nullptr;
      rc = get_port(dev, &remote);
      // Three outcomes: a port is listed; success without a port, or GC_ERR_NOT_AVAILABLE, is a
      // normal state that appears in the tree alone; another error is reported and makes the run
      // fail.
      if (rc == GC_ERR_SUCCESS && remote) {
        std::fprintf(tools::out(), "      Camera\n");
        print_features(library, remote, "        ");
      } else if (rc == GC_ERR_NOT_AVAILABLE || rc == GC_ERR_SUCCESS) {
        // A camera without a port (a Camera Link camera without GenCP): the reason in the tree.
        std::fprintf(tools::out(), "      <no camera port%s%s>\n", rc ? ": " : "",
                     rc ? p.last_error_words(rc).c_str() : "");
      } else {
        std::fprintf(tools::out(), "      <no camera port>\n");
        tools::say_failure("gentl_info", std::string("the camera port of ") + did + " of " + id +
                                             " cannot be opened: " + error_text(p, rc));
        all_opened = false;
      }
      // Comes after the camera's features because the port was obtained from this device and has
      // no close call of its own.
      close_dev(dev);
    }
    close_if(iface);
  }
  return all_opened;
}

// The stream is a parameter because --help is a requested answer and goes to the normal output,
// while a missing producer prints the same text as an error.
void usage(FILE* to) {
  std::fprintf(to,
               "usage: gentl_info [options] PRODUCER.cti\n"
               "Prints a GenTL producer's information, and on request its module tree or features.\n"
               "  --tree            the system, its interfaces and devices with their features\n"
               "  --camera          with --tree: each device opened, its own and its camera's features\n"
               "  --device N        device of the --set and --get options, counted over all interfaces (default 0)\n"
               "%s"
               "  --help            this text\n",
               tools::kFeatureOptionsHelp);
}

// Opens device `index` with its camera port and first stream and applies the requests; the exit
// status of that (0 when all were applied).
int apply_to_device(const tools::producer_library& p, TL_HANDLE tl, uint32_t index,
                    const std::vector<tools::feature_request>& requests) {
  // find_device hands back an interface that is already open, which the IFClose at the end
  // releases. On its failure this returns without closing anything.
  IF_HANDLE iface = nullptr;
  std::string dev_id, error;
  if (!tools::find_device(p, tl, index, iface, dev_id, error)) {
    tools::say_failure("gentl_info", error);
    return tools::kExitFailed;
  }
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  // Starts as failed, so the path where the device does not open needs no assignment.
  int status = tools::kExitFailed;
  GC_ERROR rc = p.IFOpenDevice(iface, dev_id.c_str(), DEVICE_ACCESS_CONTROL, &dev);
  if (rc != GC_ERR_SUCCESS) {
    tools::say_failure("gentl_info", "IFOpenDevice failed: " + p.error_text(rc));
  } else {
    // Neither the port nor the stream has to exist: their handles stay null when not obtained, and
    // the requests are still tried with the modules that are there.
    p.DevGetPort(dev, &remote);
    char sid[256] = {};
    size_t size = sizeof sid;
    if (p.DevGetDataStreamID(dev, 0, sid, &size) == GC_ERR_SUCCESS) p.DevOpenDataStream(dev, sid, &ds);
    // The braces matter: maps uses these handles and is destroyed at the end of this block, before
    // they are closed below.
    tools::producer_node_maps maps(p, tl, iface, dev, ds, remote);
    status = tools::apply_features(maps, requests, "gentl_info");
  }
  // Stream, device, interface: the reverse of the order they were opened in.
  if (ds) p.DSClose(ds);
  if (dev) p.DevClose(dev);
  p.IFClose(iface);
  return status;
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  bool tree = false, cameras = false;
  uint32_t device = 0;
  std::string path;
  std::vector<tools::feature_request> requests;
  // Feature options start out addressing the camera. It is declared outside the loop, unlike error
  // and v, to carry over from one argument to the next.
  tools::module current = tools::module::camera;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string error;
    uint64_t v = 0;
    if (a == "--help" || a == "-h") {
      usage(tools::out());
      return 0;
    } else if (a == "--tree") {
      tree = true;
    } else if (a == "--camera") {
      cameras = true;
    } else if (tools::take_feature_option(argc, argv, i, current, requests, error)) {
    } else if (a == "--device") {
      // A missing value and a bad one share this error; the text after the comma is added only
      // when there is a value to quote.
      if (i + 1 < argc && tools::parse_number(argv[i + 1], UINT32_MAX, v))
        device = static_cast<uint32_t>(v);
      else
        error = std::string("--device takes a number from 0 to 4294967295") +
                (i + 1 < argc ? std::string(", not \"") + argv[i + 1] + "\"" : "");
      ++i;
    } else if (path.empty() && a.rfind("-", 0) != 0) {
      path = a;
    } else {
      // A second plain argument lands here because path is already set: "a.cti b.cti" gives "one
      // producer only (a.cti, b.cti)".
      error = a.rfind("-", 0) == 0 ? "unknown option " + a : "one producer only (" + path + ", " + a + ")";
    }
    // The first bad argument ends the run before any producer is loaded.
    if (!error.empty()) {
      std::fprintf(tools::err(), "gentl_info: %s\n", error.c_str());
      return tools::kExitUsage;
    }
  }
  if (path.empty()) {
    std::fprintf(tools::err(), "gentl_info: no producer given\n");
    usage(tools::err());
    return tools::kExitUsage;
  }
  // Comes before the load, and report_library_problems after GCCloseLib, so the pair encloses the
  // producer's work.
  tools::quiet_libraries("gentl_info");
  tools::producer_library p;
  std::string error;
  if (!p.load(path, error)) {
    tools::say_failure("gentl_info", error);
    return !tools::os_file_exists(path) ? tools::kExitUsage : tools::kExitFailed;  // no such file: a bad argument
  }
  GC_ERROR rc = p.GCInitLib();
  if (rc != GC_ERR_SUCCESS) {
    tools::say_failure("gentl_info", "GCInitLib failed: " + error_text(p, rc));
    return tools::kExitFailed;
  }
  int status = 0;
  std::fprintf(tools::out(), "Producer %s\n", path.c_str());
  // These queries go to the library itself and need no open system, so the table is printed even
  // when TLOpen fails afterwards.
  for (const auto& c : info_commands) print_info(p, c);

  TL_HANDLE tl = nullptr;
  rc = p.TLOpen(&tl);
  if (rc == GC_ERR_SUCCESS) {
    std::fprintf(tools::out(), "System opened\n");
    // A producer whose own description is missing or broken is not usable.
    size_t url_size = 0;
    // Asks for the size alone, which is enough to learn whether the producer has a description to
    // point to. A failure sets the status, but the chosen listing still runs.
    if (p.GCGetPortURL && (rc = p.GCGetPortURL(tl, nullptr, &url_size)) != GC_ERR_SUCCESS) {
      tools::say_failure("gentl_info", "the system description cannot be read: " + error_text(p, rc));
      status = tools::kExitFailed;
    }
    // Feature requests win over --tree. status changes only for a non-zero result, so success here
    // does not wipe out a failure noted above.
    if (!requests.empty()) {
      if (const int applied = apply_to_device(p, tl, device, requests)) status = applied;
    } else if (tree) {
      // --camera has an effect in this branch alone.
      if (!print_tree(p, tl, cameras)) status = tools::kExitFailed;
    } else if (p.TLUpdateInterfaceList && p.TLGetNumInterfaces) {
      bool8_t changed = 0;
      uint32_t count = 0;
      if (p.TLUpdateInterfaceList(tl, &changed, 1000) == GC_ERR_SUCCESS &&
          p.TLGetNumInterfaces(tl, &count) == GC_ERR_SUCCESS)
        std::fprintf(tools::out(), "  interfaces %" PRIu32 "\n", count);
      // count is still 0 when either call failed, so that case is reported like a machine without
      // a card.
      if (count == 0) {
        tools::say_failure("gentl_info", tools::no_card_hint());
        status = tools::kExitFailed;
      }
    }
    // Reached from all the branches above, whatever their status. The result is printed but does
    // not change the exit code, and the same holds for GCCloseLib below.
    rc = p.TLClose(tl);
    std::fprintf(tools::out(), "System closed: %s\n", rc == GC_ERR_SUCCESS ? "ok" : error_text(p, rc).c_str());
  } else {
    tools::say_failure("gentl_info", "TLOpen failed: " + error_text(p, rc));
    status = tools::kExitFailed;
  }
  rc = p.GCCloseLib();
  if (rc != GC_ERR_SUCCESS) tools::say_failure("gentl_info", "GCCloseLib: " + error_text(p, rc));
  tools::report_library_problems("gentl_info");
  return status;
}

}  // namespace

// The arguments are converted and the output is prepared before run uses either; finish_output
// comes last, when everything is printed, and takes run's status to give the exit code.
int main(int argc, char** argv) {
  tools::os_utf8_arguments(argc, argv);
  tools::keep_writing_on_closed_output();
  return tools::finish_output("gentl_info", run(argc, argv));
}
