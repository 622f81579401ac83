// Test-only GenTL producer shared by the tests of the consumers (the capture
// library, the module tree, the event manager, ...); see README.md for its
// controls.
//
// One system with a configurable number of interfaces (cards), devices per
// interface with a remote device (camera) and one data stream each. The
// stream fills queued buffers with a counting pattern from a thread and
// signals new-buffer events; features are answered directly from small
// tables; port reads and writes go to a 4 KiB memory per module. Sizes,
// handles and queue states are checked as GenTL asks, so a consumer that
// breaks the rules gets an error here. fake_set / fake_get switch faults on
// and read counters; fake_fail, fake_set_text, fake_set_list and
// fake_post_event script failures, odd answers, list changes and events.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zt_gentl_api.h"

// C linkage keeps the name unmangled for a lookup by name at run time, and the attribute exports
// it even when the library is built with hidden visibility.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Bits 16 to 23 of these values hold the bits per pixel: 0x08, 0x10 and 0x18 make bytes_per_pixel
// answer 1, 2 and 3.
constexpr int64_t kMono8 = 0x01080001;
constexpr int64_t kMono16 = 0x01100007;
constexpr int64_t kRGB8 = 0x02180014;
// The address lies past the initial 4096 bytes of module memory. A read that GCReadPort does not
// treat as the error counter is therefore refused as an invalid address, unless fake_port_write
// has grown the memory that far.
constexpr uint64_t kErrorRegister = 0x103F;  // the stream's error counter (read-only)

// The mutex is not recursive. Helpers such as sw, count and err take no lock and rely on the
// caller holding it, and a thread that holds it must not enter another entry point.
std::mutex g_mutex;  // guards everything below

// Set by fake_set and read through sw. A few are used up by the code itself: error_register goes
// back to 0 when read, and fail_base_info counts down.
std::map<std::string, int64_t> g_switches;
// Mostly running totals, but some entries hold the last value seen, such as last_announce_size,
// event_size_seen and language.
std::map<std::string, int64_t> g_counters;
// One value for the whole process, not one per thread. Successful calls leave it alone, so it
// keeps describing the latest recorded failure.
GC_ERROR g_last_error = 0;
std::string g_last_text;  // text of the last injected failure

// An injected failure of one entry point: the next `times` calls (all when negative).
struct failure {
  GC_ERROR code = GC_ERR_ERROR;
  std::string text;
  // Counts down to 0 as failures are answered; at 0 the entry stays in the map but has no effect.
  // A negative number is not counted down.
  int64_t times = 0;
  int64_t skip = 0;  // calls that pass before the failures start
};
// Keyed by the plain function name, as FAKE_ENTER passes it from __func__.
std::map<std::string, failure> g_failures;
// Raw answers (any bytes, no terminator added) of the text queries, by key.
std::map<std::string, std::string> g_texts;

// Looks the name up without creating an entry. Unset and 0 can differ: without frame_gate the
// stream runs freely, while a gate of 0 lets no frame through.
int64_t sw(const std::string& name, int64_t fallback = 0) {
  auto it = g_switches.find(name);
  return it == g_switches.end() ? fallback : it->second;
}
void count(const std::string& name, int64_t by = 1) { g_counters[name] += by; }

// Records the code and drops any earlier text, so that GCGetLastError makes up a generic text and
// does not pair this code with an old message. Success passes through without touching the record.
GC_ERROR err(GC_ERROR code) {
  if (code != GC_ERR_SUCCESS) {
    g_last_error = code;
    g_last_text.clear();
  }
  return code;
}

// A failure with the text GCGetLastError answers for it.
GC_ERROR fail_text(GC_ERROR code, const char* text) {
  g_last_error = code;
  g_last_text = text;
  return code;
}

// Every entry point starts here: counts "calls.<name>" and answers an injected failure.
GC_ERROR enter(const char* fn) {
  // This lock ends with enter, and the entry point takes the mutex again afterwards. Another
  // thread may run in between, so nothing learned here about the modules would still hold there.
  std::lock_guard<std::mutex> lock(g_mutex);
  // Counted before the failure is looked up, so calls that are made to fail show in the counter
  // too.
  count(std::string("calls.") + fn);
  auto it = g_failures.find(fn);
  if (it == g_failures.end() || it->second.times == 0) return GC_ERR_SUCCESS;
  // With skip 2 and times 1, the first two calls pass and bring skip to 0, the third fails and
  // brings times to 0, and the fourth passes.
  if (it->second.skip > 0) {
    --it->second.skip;
    return GC_ERR_SUCCESS;
  }
  if (it->second.times > 0) --it->second.times;
  g_last_error = it->second.code;
  g_last_text = it->second.text;
  return it->second.code;
}
// Returns from the surrounding function, so a scripted failure happens before the entry point has
// changed or checked anything. Functions that do not use the macro are neither counted nor made to
// fail.
#define FAKE_ENTER()                                \
  do {                                              \
    if (GC_ERROR rc_ = enter(__func__)) return rc_; \
  } while (0)

using node_callback = void (*)(void*);

// A value with its kind. Integers, booleans and the current value of an enumeration are kept in i,
// floats in f and strings in s; a register keeps no value here, just the place of its bytes in the
// module memory.
struct feature {
  enum kind_t {
    integer,
    real,
    text,
    command,
    enumeration,
    reg,
    boolean
  } kind = integer;
  int64_t i = 0;
  double f = 0;
  std::string s;
  // Name and value of the choices. The current one is the entry whose value equals i, and there
  // may be none.
  std::vector<std::pair<std::string, int64_t>> entries;
  uint64_t address = 0;
  size_t length = 0;
  // Scripted features (fake_define): GenApi interface type (-1: not scripted),
  // access mode, visibility, limits, and the node-change registrations.
  int32_t gtype = -1;
  // As writable and readable test it: 2 allows writing, 3 allows reading and 4 allows both. It
  // counts for scripted features alone.
  int32_t access = 4;
  // The value 3 hides the feature from zt_get_nodes; reading or writing it by name still works.
  int32_t visibility = 0;
  // The minimum and maximum are reported by zt_get_integer_info but do not limit a write. The
  // increment does act on writes to scripted integers.
  int64_t imin = 0, imax = 0, iinc = 1;
  double fmin = 0, fmax = 0, finc = 0;
  // Lost when fake_define replaces the feature or when the tree is built anew.
  std::vector<node_callback> callbacks;
};

// A top-level category of a scripted feature tree and the node names under it
// (a name that is no feature is a sub-category entry).
struct category {
  std::string name;
  int32_t visibility = 0;
  std::vector<std::string> nodes;
};

// The part that system, interface, device, camera and stream have in common, so that feature and
// port calls work alike on each. The map keeps a feature at the same address while others are
// added, which matters because zt_node_register hands that address out.
struct module {
  std::map<std::string, feature> features;
  std::vector<uint8_t> memory = std::vector<uint8_t>(4096, 0);
  std::string xml;
  bool scripted = false;  // has a feature tree (fake_define)
  std::vector<category> categories;
  std::string info_first, info_second;  // zt_get_xml_info's texts
};

// The object's address is its BUFFER_HANDLE. It is queued, delivered or, with both flags false, in
// the consumer's hands, and only in that last state may it be queued or revoked.
struct buffer {
  uint8_t* base = nullptr;
  size_t size = 0;
  void* user = nullptr;
  // True when base was allocated by DSAllocAndAnnounceBuffer; it is then freed on revoke or close.
  // Otherwise the memory belongs to the consumer and is left alone.
  bool owned = false;
  bool queued = false;     // in the input pool
  bool delivered = false;  // in the output queue
  uint64_t frame_id = 0;
  uint64_t timestamp = 0;
  size_t filled = 0;
  size_t lines = 0;  // delivered lines of the image
  bool incomplete = false;
  size_t width = 0, height = 0;
  size_t x_padding = 0;
  int64_t pixel_format = 0;
  bool bad = false;  // its pixel format cannot be read (switch bad_frame_every)
};

struct device;

// Buffers go round in a circle: DSQueueBuffer puts one into input, the filler thread fills it and
// moves it to output, and EventGetData takes it from there to the consumer. The queues hold plain
// pointers into buffers, so a buffer must have left both before it is destroyed.
struct stream {
  module m;
  device* owner = nullptr;
  bool open = false;
  std::vector<std::unique_ptr<buffer>> buffers;
  std::deque<buffer*> input;
  std::deque<buffer*> output;
  bool acquiring = false;
  uint64_t to_acquire = 0;
  // Frames since the start, including those lost for want of a buffer; it is compared with
  // to_acquire and the frame gate.
  uint64_t produced = 0;
  // The next frame number. It returns to 0 when the stream is opened, not when acquisition starts,
  // so numbers go on across a stop and a new start.
  uint64_t next_frame = 0;
  uint64_t delivered = 0;  // buffers handed out since the start
  std::thread filler;
  std::condition_variable cv;       // output queue and event state
  std::condition_variable stop_cv;  // wakes the filler
  // The address of this flag is the event handle that GCRegisterEvent gives out, and
  // stream_of_event recognizes it by that address.
  bool event_registered = false;
  // Kills sent but not yet answered; one wait uses up one of them.
  int kills = 0;
  // Calls now inside the wait of EventGetData. EventKill looks at it to decide whether a kill has
  // a receiver.
  int waiters = 0;
};

// Stands behind two handles: its own address for the device, and the address of remote for the
// camera port. Both count as valid while the device is open.
struct device {
  module m;
  module remote;
  std::string id;
  bool open = false;
  stream ds;
};

// devs owns the known devices, while dev_list says which of them are reported now. A device taken
// off the list stays in devs, so a handle to it still leads to a live object.
struct iface {
  module m;
  std::string id;
  int64_t number = 0;
  bool open = false;
  std::vector<std::unique_ptr<device>> devs;  // devs[0] from the start, more by fake_set_list
  std::vector<std::string> dev_list;          // the device ids the interface reports
  bool dev_changed = false;                   // until the next IFUpdateDeviceList
};

// Root of the tree, and owner of everything below it. TLOpen builds a new one, so handles from an
// earlier opening do not carry over.
struct system_t {
  module m;
  bool open = false;
  std::vector<std::unique_ptr<iface>> ifaces;  // every interface ever listed
  std::vector<std::string> if_list;            // the interface ids the system reports
  bool if_changed = false;                     // until the next TLUpdateInterfaceList
};

// A module event registration (types 0, 2 to 5) and its scripted events.
struct scripted_event {
  // Written into the event data, from where EventGetDataInfo reads it back to find this record
  // again.
  uint64_t serial = 0;
  int32_t id_type = 0;
  std::string id;
  int32_t value_type = 0;
  std::string value;
  // When not 0, asking for the value fails with this code while the ID can still be read.
  GC_ERROR value_error = 0;
  size_t data_size = 0;
};
// One entry for a module and event type. Its address is the event handle, and it is kept and used
// again after the registration ends, so an old handle still finds an entry that can say it is not
// registered.
struct module_event {
  void* module = nullptr;
  EVENT_TYPE type = 0;
  bool registered = false;
  std::deque<scripted_event> queue;
  int kills = 0;
  std::condition_variable cv;
};
std::vector<std::unique_ptr<module_event>> g_events;
// Holds at most 1024 delivered events; beyond that the one with the lowest serial, the oldest,
// makes room.
std::map<uint64_t, scripted_event> g_delivered;  // by serial, for EventGetDataInfo
uint64_t g_next_serial = 1;

bool g_init = false;
std::unique_ptr<system_t> g_sys;

// --- module lookup -----------------------------------------------------

system_t* as_system(void* h) { return g_sys && g_sys->open && h == g_sys.get() ? g_sys.get() : nullptr; }

// The handle is compared with known addresses and not followed, so a stale or foreign pointer ends
// in null. An interface counts as present only while it and the system are open.
iface* as_iface(void* h) {
  if (!g_sys || !g_sys->open) return nullptr;
  for (auto& i : g_sys->ifaces)
    if (h == i.get() && i->open) return i.get();
  return nullptr;
}

device* as_device(void* h) {
  if (!g_sys) return nullptr;
  for (auto& i : g_sys->ifaces)
    for (auto& d : i->devs)
      if (i->open && h == d.get() && d->open) return d.get();
  return nullptr;
}

// The camera has no open flag of its own; its handle is good as long as its device is open.
device* remote_of(void* h) {
  if (!g_sys) return nullptr;
  for (auto& i : g_sys->ifaces)
    for (auto& d : i->devs)
      if (i->open && d->open && h == &d->remote) return d.get();
  return nullptr;
}

// The interface, the device and the stream must all be open, so closing a parent also ends the use
// of the stream handle.
stream* as_stream(void* h) {
  if (!g_sys) return nullptr;
  for (auto& i : g_sys->ifaces)
    for (auto& d : i->devs)
      if (i->open && d->open && h == &d->ds && d->ds.open) return &d->ds;
  return nullptr;
}

// Finds the stream while it is open, even when the event is no longer registered. EventGetData
// therefore checks the registration itself.
stream* stream_of_event(void* h) {
  if (!g_sys) return nullptr;
  for (auto& i : g_sys->ifaces)
    for (auto& d : i->devs)
      if (h == &d->ds.event_registered && d->ds.open) return &d->ds;
  return nullptr;
}

// Searches the interfaces ever created, including closed ones and those no longer reported, so an
// id that returns to the list gets its old object back.
iface* iface_by_id(const std::string& id) {
  if (!g_sys) return nullptr;
  for (auto& i : g_sys->ifaces)
    if (i->id == id) return i.get();
  return nullptr;
}

module_event* as_module_event(void* h) {
  for (auto& e : g_events)
    if (e.get() == h) return e.get();
  return nullptr;
}

// Answers ended registrations as well; callers have to look at registered.
module_event* module_event_of(void* module, EVENT_TYPE type) {
  for (auto& e : g_events)
    if (e->module == module && e->type == type) return e.get();
  return nullptr;
}

// Tries the five kinds of module in turn. Buffer and event handles match none of them and give
// null.
module* as_module(void* h) {
  if (auto* s = as_system(h)) return &s->m;
  if (auto* i = as_iface(h)) return &i->m;
  if (auto* d = as_device(h)) return &d->m;
  if (auto* d = remote_of(h)) return &d->remote;
  if (auto* s = as_stream(h)) return &s->m;
  return nullptr;
}

// The start of an entry point on one open module: the injected failure, the
// producer's lock (held to the end of the call), the handle checked.
#define FAKE_ENTER_CHECKED(as_kind, h)       \
  FAKE_ENTER();                              \
  std::lock_guard<std::mutex> lock(g_mutex); \
  if (!as_kind(h)) return err(GC_ERR_INVALID_HANDLE)
// The same, keeping the module as `var`.
#define FAKE_ENTER_MODULE(type, var, as_kind, h) \
  FAKE_ENTER();                                  \
  std::lock_guard<std::mutex> lock(g_mutex);     \
  type* var = as_kind(h);                        \
  if (!var) return err(GC_ERR_INVALID_HANDLE)

// --- info answers --------------------------------------------------------

template <typename T>
GC_ERROR put(INFO_DATATYPE code, const T& value, INFO_DATATYPE* type, void* out, size_t* size) {
  // This and the two text variants below answer in the GenTL manner: a null output pointer asks
  // for the size needed, and a second call with room enough gets the data.
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  // Set before the output is looked at, so a size query learns the type too.
  if (type) *type = code;
  if (!out) {
    *size = sizeof(T);
    return GC_ERR_SUCCESS;
  }
  // The size is left as the caller gave it, and the counter lets a test notice a consumer that
  // passed too little room.
  if (*size < sizeof(T)) {
    count("small_info_size");
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(out, &value, sizeof(T));
  *size = sizeof(T);
  return GC_ERR_SUCCESS;
}

// The size includes the terminating zero: CXP needs 4 bytes.
GC_ERROR put_text(const std::string& text, INFO_DATATYPE* type, void* out, size_t* size) {
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  if (type) *type = INFO_DATATYPE_STRING;
  if (!out) {
    *size = text.size() + 1;
    return GC_ERR_SUCCESS;
  }
  if (*size < text.size() + 1) {
    count("small_info_size");
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  *size = text.size() + 1;
  return GC_ERR_SUCCESS;
}

// --- features ------------------------------------------------------------

feature integer(int64_t v) {
  // The features made by these small functions keep gtype at -1. That marks them as unscripted, so
  // they can be read and written whatever access says, and integers are stored without rounding.
  feature f;
  f.kind = feature::integer;
  f.i = v;
  return f;
}
feature real(double v) {
  feature f;
  f.kind = feature::real;
  f.f = v;
  return f;
}
feature text(const std::string& v) {
  feature f;
  f.kind = feature::text;
  f.s = v;
  return f;
}
feature command() {
  feature f;
  f.kind = feature::command;
  return f;
}
feature enumeration(std::vector<std::pair<std::string, int64_t>> entries, int64_t value) {
  feature f;
  f.kind = feature::enumeration;
  f.entries = std::move(entries);
  f.i = value;
  return f;
}
// The address is an offset into the memory of the owning module, so the same bytes can also be
// reached by port reads and writes.
feature reg(uint64_t address, size_t length) {
  feature f;
  f.kind = feature::reg;
  f.address = address;
  f.length = length;
  return f;
}

// The name is pasted in without escaping, so it has to be free of XML special characters.
std::string xml_for(const std::string& name) {
  return "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"" + name +
         "\" VendorName=\"Test\"></RegisterDescription>";
}

// The switches for width, height and pixel format are read here, once per device. A test has to
// set them before TLOpen, or before fake_set_list adds the device. The card number c goes into the
// serial number: card 1 gives SN1001.
std::unique_ptr<device> make_device(const std::string& id, int64_t c) {
  auto dp = std::make_unique<device>();
  device& d = *dp;
  d.id = id;
  // The filler reaches the camera's features through this pointer. It stays right because the
  // device lives on the heap and is not moved when the owning pointer is.
  d.ds.owner = &d;
  d.m.features["DeviceVendorName"] = text("Test Vendor");
  d.m.features["DeviceModelName"] = text("Grabber Device");
  d.m.features["ZarEvarConfiguration"] = text("CXP6_X4");
  d.m.features["DeviceTriggerMode"] = enumeration({{"Off", 0}, {"Software", 1}, {"Hardware", 2}}, 0);
  d.m.features["CardioInMask"] = integer(0);
  d.m.features["CardioGlitchTime"] = integer(0);
  d.m.features["DeviceExposureTime"] = real(0);
  d.m.features["CardioOutMask"] = text("");
  d.m.features["CardioOutDelay"] = real(0);
  d.m.features["SoftioTriggerDelay"] = real(0);
  d.m.features["DeviceTriggerStart"] = command();
  d.m.features["TriggerSend"] = integer(7);
  d.m.features["TriggerAck"] = integer(6);
  d.m.xml = xml_for("Device");
  module& r = d.remote;
  r.features["DeviceVendorName"] = text("Test Camera Maker");
  r.features["DeviceModelName"] = text("TC-64");
  r.features["DeviceSerialNumber"] = text("SN" + std::to_string(1000 + c));
  r.features["Width"] = integer(sw("width", 64));
  r.features["Height"] = integer(sw("height", 48));
  r.features["OffsetX"] = integer(0);
  r.features["OffsetY"] = integer(0);
  r.features["PixelFormat"] =
      enumeration({{"Mono8", kMono8}, {"Mono16", kMono16}, {"RGB8", kRGB8}}, sw("pixel_format", kMono8));
  r.features["AcquisitionStart"] = command();
  r.features["AcquisitionStop"] = command();
  r.features["TriggerMode"] = enumeration({{"Off", 0}, {"On", 1}}, 0);
  r.features["TriggerSource"] = enumeration({{"Software", 0}, {"Trigger", 1}}, 0);
  r.features["ExposureMode"] = enumeration({{"Timed", 0}, {"TriggerWidth", 1}}, 0);
  r.features["BalanceRatio"] = integer(0);
  // Eight bytes at 0x200, well inside the 4096 bytes of the camera's memory.
  r.features["TestRegister"] = reg(0x200, 8);
  r.xml = xml_for("Camera");
  d.ds.m.features["StreamBufferHandlingMode"] = text("OldestFirst");
  d.ds.m.xml = xml_for("Stream");
  return dp;
}

// Starts with one device, named after the card: Card0 gets Card0_Device0. Further devices come
// from fake_set_list.
std::unique_ptr<iface> make_iface(const std::string& id, int64_t c) {
  auto i = std::make_unique<iface>();
  i->id = id;
  i->number = c;
  i->m.features["InterfaceVendorName"] = text("Test Vendor");
  i->m.features["InterfaceModelName"] = text("Test Card " + std::to_string(c));
  i->m.features["ZarEvarConfiguration"] = text("CXP6_X4");
  i->m.xml = xml_for("Interface");
  i->devs.push_back(make_device(id + "_Device0", c));
  i->dev_list.push_back(i->devs[0]->id);
  i->dev_changed = true;
  return i;
}

// Throws away the former tree and builds a fresh one with default features and zeroed memory. The
// stream threads of the old tree must have been stopped before, which closing the system does.
void build_tree() {
  g_sys = std::make_unique<system_t>();
  g_sys->m.features["TLPath"] = text("/fake/fake_producer.cti");
  g_sys->m.features["TLType"] = text("CXP");
  g_sys->m.xml = xml_for("System");
  // Two cards unless the switch says otherwise, named Card0 and Card1; 0 gives a system with an
  // empty list.
  int64_t cards = sw("num_interfaces", 2);
  for (int64_t c = 0; c < cards; ++c) {
    g_sys->ifaces.push_back(make_iface("Card" + std::to_string(c), c));
    g_sys->if_list.push_back(g_sys->ifaces.back()->id);
  }
  g_sys->if_changed = true;  // the first update finds the list
}

// A text query's answer: the raw bytes set for `key` (fake_set_text), else the
// text with its terminating zero; the reported type is "type.<key>" when set.
GC_ERROR put_info_text(const std::string& key, const std::string& fallback, INFO_DATATYPE* type, void* out,
                       size_t* size) {
  auto it = g_texts.find(key);
  // The default text gets its terminating zero here and counts it in the size, while bytes set by
  // a test are answered exactly as they are. That is how a test can have an unterminated or empty
  // answer.
  std::string bytes = it != g_texts.end() ? it->second : fallback + std::string(1, '\0');
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  // The override changes only the reported type; the bytes remain the same.
  if (type) *type = static_cast<INFO_DATATYPE>(sw("type." + key, INFO_DATATYPE_STRING));
  if (!out) {
    *size = bytes.size();
    return GC_ERR_SUCCESS;
  }
  if (*size < bytes.size()) {
    count("small_info_size");
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(out, bytes.data(), bytes.size());
  *size = bytes.size();
  return GC_ERR_SUCCESS;
}

// Raw bytes with a given type (event data information).
GC_ERROR put_raw(int32_t code, const std::string& bytes, INFO_DATATYPE* type, void* out, size_t* size) {
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  if (type) *type = static_cast<INFO_DATATYPE>(code);
  if (!out) {
    *size = bytes.size();
    return GC_ERR_SUCCESS;
  }
  // Other than in the text answers, a short buffer is not counted in small_info_size here.
  if (*size < bytes.size()) return err(GC_ERR_BUFFER_TOO_SMALL);
  std::memcpy(out, bytes.data(), bytes.size());
  *size = bytes.size();
  return GC_ERR_SUCCESS;
}

// From the PFNC value's bits-per-pixel field (Mono12 and Bayer 16-bit formats take two bytes).
size_t bytes_per_pixel(int64_t pf) { return std::max<size_t>(1, ((static_cast<uint64_t>(pf) >> 16) & 0xFF) / 8); }

// A line of the image: its pixels and the switch x_padding's bytes after them.
size_t line_of(const device& d) {
  // Reads the current features, so a changed Width shows from the next frame on. A width of 64 in
  // Mono16 with x_padding 4 gives 64 * 2 + 4 = 132 bytes.
  const auto& f = d.remote.features;
  return static_cast<size_t>(f.at("Width").i) * bytes_per_pixel(f.at("PixelFormat").i) +
         static_cast<size_t>(std::max<int64_t>(0, sw("x_padding")));
}

// The full image whatever delivered_lines says. The defaults, 64 by 48 in Mono8, give 3072 bytes.
size_t payload_of(const device& d) { return line_of(d) * static_cast<size_t>(d.remote.features.at("Height").i); }

// Answers null for a null name, an unknown name or one marked absent. The caller holds the lock
// and must not keep the pointer beyond it, since closing the library destroys the features.
feature* find(module* m, const char* name) {
  if (!name) return nullptr;
  // A module without this feature (fake_set_text("absent.<name>", ...)).
  if (g_texts.count(std::string("absent.") + name)) return nullptr;
  auto it = m->features.find(name);
  return it == m->features.end() ? nullptr : &it->second;
}

// Checks common to the zt_* calls; sets *m on success.
GC_ERROR zt_check(void* h, module** m) {
  // A closed system or a null handle answers not initialized; a handle that matches no open module
  // answers not available. The two cases stay apart for the consumer.
  if (!g_init || !g_sys || !g_sys->open || !h) return err(GC_ERR_NOT_INITIALIZED);
  *m = as_module(h);
  if (!*m) return err(GC_ERR_NOT_AVAILABLE);
  return GC_ERR_SUCCESS;
}

// The start of a feature call of the producer's own interface: the producer's
// lock (held to the end of the call), the module `m` checked, the feature `f` found.
#define ZT_MODULE_ENTRY(m, h)                \
  FAKE_ENTER();                              \
  std::lock_guard<std::mutex> lock(g_mutex); \
  module* m = nullptr;                       \
  if (GC_ERROR rc_ = zt_check(h, &m)) return rc_
// Declares the lock, the module and the feature as locals of the surrounding function, so it
// belongs at the top of the body, once, and not under an if.
#define ZT_FEATURE_ENTRY(m, f, h, name) \
  ZT_MODULE_ENTRY(m, h);                \
  feature* f = find(m, name);           \
  if (!f) return err(ZT_ERR_NOT_FOUND)

// A scripted feature's node-change registrations, called on the writing
// thread inside the producer's lock (as a node map calls its callbacks).
void notify_locked(feature* f) {
  // The callback gets the feature's address, the same value zt_node_register gave out as id. Since
  // the mutex is held, a callback must not call back into the producer on this thread.
  for (node_callback cb : f->callbacks) {
    count("notices");
    cb(f);
  }
}

// Unscripted features pass whatever their access field says.
bool writable(const feature* f) { return f->gtype < 0 || f->access == 2 || f->access == 4; }
bool readable(const feature* f) { return f->gtype < 0 || f->access == 3 || f->access == 4; }

// The single path for writing integers, booleans and enumerations by number. Registrations are
// called after the value is stored, so they are not called for a refused write.
GC_ERROR set_integer_locked(module* m, const char* name, int64_t value) {
  feature* f = find(m, name);
  if (!f) return err(ZT_ERR_NOT_FOUND);
  // Counted before the access check: a write refused as not writable counts, one to an unknown
  // name does not.
  count("set_integer");
  if (!writable(f)) return err(ZT_ERR_NOT_WRITABLE);
  // With an increment of 4, a value of 10 leaves a remainder of 2 and is stored as 10 + 4 - 2 =
  // 12. Unscripted integers are stored as given.
  if (f->kind == feature::integer) {
    // Raised to the next multiple of an increment above 1.
    if (f->gtype >= 0 && f->iinc > 1 && value % f->iinc != 0) value = value + f->iinc - value % f->iinc;
    f->i = value;
    notify_locked(f);
    return GC_ERR_SUCCESS;
  }
  if (f->kind == feature::boolean) {
    // Any value other than 0 is stored as 1.
    f->i = value != 0;
    notify_locked(f);
    return GC_ERR_SUCCESS;
  }
  if (f->kind == feature::enumeration) {
    // Only a number that belongs to an entry is taken; otherwise the current choice stays.
    for (auto& e : f->entries)
      if (e.second == value) {
        f->i = value;
        notify_locked(f);
        return GC_ERR_SUCCESS;
      }
    return err(GC_ERR_INVALID_VALUE);
  }
  return err(ZT_ERR_NOT_INTEGER);
}

// Converts the text according to the feature's kind. For scripted integers and for booleans it
// goes on through set_integer_locked, so such a write raises both the set_string and the
// set_integer counter.
GC_ERROR set_string_locked(module* m, const char* name, const char* value) {
  feature* f = find(m, name);
  if (!f) return err(ZT_ERR_NOT_FOUND);
  if (!value) return err(GC_ERR_INVALID_PARAMETER);
  count("set_string");
  if (!writable(f)) return err(ZT_ERR_NOT_WRITABLE);
  switch (f->kind) {
    case feature::text:
      f->s = value;
      notify_locked(f);
      return GC_ERR_SUCCESS;
    case feature::integer:
      try {
        // Scripted integers take this way to get the rounding and the notifications. Text without
        // a leading number, or a number out of range, makes stoll throw and ends in the handler
        // below.
        if (f->gtype >= 0) return set_integer_locked(m, name, std::stoll(value));
        // An unscripted integer is stored directly, without the set_integer counter.
        f->i = std::stoll(value);
      } catch (...) {
        return err(ZT_ERR_EXCEPTION);
      }
      return GC_ERR_SUCCESS;
    case feature::boolean: {
      // Three spellings of each word are accepted; anything else has to be a number.
      const std::string t = value;
      if (t == "true" || t == "True" || t == "TRUE") return set_integer_locked(m, name, 1);
      if (t == "false" || t == "False" || t == "FALSE") return set_integer_locked(m, name, 0);
      try {
        return set_integer_locked(m, name, std::stoll(t));
      } catch (...) {
        return err(ZT_ERR_EXCEPTION);
      }
    }
    case feature::real: try { f->f = std::stod(value);
      } catch (...) {
        return err(ZT_ERR_EXCEPTION);
      }
      notify_locked(f);
      return GC_ERR_SUCCESS;
    case feature::enumeration:
      // Matches the entry's name exactly, including case; a number given as text is not looked up
      // among the values.
      for (auto& e : f->entries)
        if (e.first == value) {
          f->i = e.second;
          notify_locked(f);
          return GC_ERR_SUCCESS;
        }
      return err(f->gtype >= 0 ? GC_ERROR(ZT_ERR_NOT_FOUND_BY_GENAPI) : GC_ERROR(GC_ERR_INVALID_VALUE));
    default: return err(ZT_ERR_NOT_STRING);
  }
}

// The text form that zt_genapi_get_string answers. A float gets six decimals, so 0.5 reads
// 0.500000. An enumeration without a current entry, a command and a register give an empty text.
std::string as_text(const feature& f) {
  switch (f.kind) {
    case feature::text: return f.s;
    case feature::integer: return std::to_string(f.i);
    case feature::boolean: return f.i ? "1" : "0";
    case feature::real: return std::to_string(f.f);
    case feature::enumeration:
      for (auto& e : f.entries)
        if (e.second == f.i) return e.first;
      return {};
    default: return {};
  }
}

// --- stream --------------------------------------------------------------

void fill_pattern(buffer& b, uint64_t frame, size_t payload) {
  // Writes no more than the buffer holds. Byte k is the low byte of frame + k: frame 3 starts 3,
  // 4, 5 and byte 253 wraps to 0, so a consumer can check both the frame number and the position.
  size_t n = std::min(b.size, payload);
  for (size_t k = 0; k < n; ++k) b.base[k] = static_cast<uint8_t>((frame + k) & 0xFF);
  b.filled = n;
  // Lets a test see that a consumer announced buffers smaller than the frame.
  if (n < payload) count("short_buffer_fills");
}

// Body of the stream's thread. It holds the producer's lock except while it waits, so a round
// handles one frame as a whole: pass the gate, take the oldest input buffer, fill it, append it to
// output and wake the waiting consumers. It ends once acquiring is false.
void filler_main(stream* s) {
  std::unique_lock<std::mutex> lock(g_mutex);
  auto start = std::chrono::steady_clock::now();
  while (s->acquiring) {
    // Read again in each round, so a test can change the pace of a running stream.
    auto interval = std::chrono::microseconds(sw("frame_interval_us", 1000));
    // Waiting releases the lock, which lets the entry points run. A stop wakes it early, and the
    // check that follows keeps it from producing one more frame.
    s->stop_cv.wait_for(lock, interval);
    if (!s->acquiring) break;
    // After the requested number the thread idles until it is stopped; acquiring stays true.
    if (s->produced >= s->to_acquire) continue;
    int64_t gate = sw("frame_gate", -1);
    // A gate of 5 lets the frames through for which produced is 0 to 4, five in all. Raising the
    // switch later lets more follow.
    if (gate >= 0 && s->produced >= static_cast<uint64_t>(gate)) continue;
    // A gated run counts exact frames: its camera waits for a buffer instead of losing the frame,
    // else a consumer slow to queue on a busy machine would see fewer frames than the gate lets by.
    if (gate >= 0 && s->input.empty()) continue;
    // The number is used up even when no buffer is waiting, so a lost frame shows as a gap in the
    // frame numbers. It also counts in produced, and so towards the requested number.
    uint64_t frame = s->next_frame++;
    ++s->produced;
    if (s->input.empty()) {
      count("underruns");
      continue;
    }
    buffer* b = s->input.front();
    s->input.pop_front();
    // From here until delivered is set, the buffer has neither flag, but the lock is held
    // throughout, so no caller can queue or revoke it in between.
    b->queued = false;
    const auto& f = s->owner->remote.features;
    // delivered_lines (N > 0): every frame ends after N lines of its image, cut short.
    const auto height = static_cast<size_t>(f.at("Height").i);
    // With a height of 48, a switch of 10 delivers 10 lines and marks the frame incomplete; a
    // switch of 100 is limited to 48 and changes nothing.
    const int64_t cut = sw("delivered_lines");
    b->lines = cut > 0 ? std::min(height, static_cast<size_t>(cut)) : height;
    fill_pattern(*b, frame, line_of(*s->owner) * b->lines);
    // Incomplete for either of two reasons: the image was cut short, or the buffer was too small
    // for the lines it should hold.
    b->incomplete = b->lines < height || b->filled < line_of(*s->owner) * b->lines;
    b->frame_id = frame;
    b->timestamp = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    // The geometry is copied into the buffer, so that later feature changes do not alter what is
    // reported about this frame.
    b->width = static_cast<size_t>(f.at("Width").i);
    b->height = static_cast<size_t>(f.at("Height").i);
    b->pixel_format = f.at("PixelFormat").i;
    b->x_padding = static_cast<size_t>(std::max<int64_t>(0, sw("x_padding")));
    const int64_t bad_every = sw("bad_frame_every");
    // With a switch of 3, delivered counts of 2, 5 and 8 match, which are the third, sixth and
    // ninth buffers. Lost frames do not count here.
    b->bad = bad_every > 0 && s->delivered % static_cast<uint64_t>(bad_every) == static_cast<uint64_t>(bad_every - 1);
    if (b->bad) count("bad_frames");
    ++s->delivered;
    b->delivered = true;
    s->output.push_back(b);
    count("frames_filled");
    s->cv.notify_all();
  }
}

// Must be called with the lock held, and returns with it held, but releases it in between. Callers
// must not rely on state they read before the call.
void stop_stream_locked(stream& s, std::unique_lock<std::mutex>& lock) {
  if (!s.acquiring) return;
  // Cleared before the lock is released, so a second stop arriving meanwhile returns at once and
  // does not join the same thread.
  s.acquiring = false;
  s.stop_cv.notify_all();
  std::thread t = std::move(s.filler);
  // The filler needs this mutex to wake up and see that it should end; joining it with the lock
  // held would wait forever.
  lock.unlock();
  if (t.joinable()) t.join();
  lock.lock();
}

// The filler is stopped first because it writes into the buffers freed below. Afterwards the
// stream has no buffers and no registration, and can be opened again.
void close_stream_locked(stream& s, std::unique_lock<std::mutex>& lock) {
  if (!s.open) return;
  stop_stream_locked(s, lock);
  // Threads waiting in EventGetData wake, find the event unregistered and return GC_ERR_ABORT.
  s.event_registered = false;
  s.cv.notify_all();
  // Buffers the consumer did not revoke itself, so that a test can spot the omission.
  count("revoked_at_close", static_cast<int64_t>(s.buffers.size()));
  for (auto& b : s.buffers)
    if (b->owned) delete[] b->base;
  s.buffers.clear();
  s.input.clear();
  s.output.clear();
  s.open = false;
}

void close_device_locked(device& d, std::unique_lock<std::mutex>& lock) {
  close_stream_locked(d.ds, lock);
  d.open = false;
}

// Closes the devices first, since their streams may have threads still running.
void close_iface_locked(iface& i, std::unique_lock<std::mutex>& lock) {
  for (auto& d : i.devs)
    if (d->open) close_device_locked(*d, lock);
  i.open = false;
}

// Marks everything closed but keeps the tree in memory, so the state can still be queried by
// fake_stream_state. GCCloseLib destroys it, or the next TLOpen replaces it.
void close_system_locked(std::unique_lock<std::mutex>& lock) {
  if (!g_sys) return;
  for (auto& i : g_sys->ifaces) close_iface_locked(*i, lock);
  g_sys->open = false;
}

buffer* buffer_of(stream* s, void* h) {
  for (auto& b : s->buffers)
    if (b.get() == h) return b.get();
  return nullptr;
}

// Takes over base when owned is true, also on failure, so the caller has nothing to free.
GC_ERROR announce_locked(stream* s, uint8_t* base, size_t size, void* user, bool owned, BUFFER_HANDLE* out) {
  int64_t fail_at = sw("fail_announce_at", -1);
  // With the switch at 2, two buffers are accepted and the third announcement fails, for as long
  // as two are announced.
  if (fail_at >= 0 && static_cast<int64_t>(s->buffers.size()) == fail_at) {
    if (owned) delete[] base;
    return err(GC_ERR_RESOURCE_EXHAUSTED);
  }
  auto b = std::make_unique<buffer>();
  b->base = base;
  b->size = size;
  b->user = user;
  b->owned = owned;
  *out = b.get();
  s->buffers.push_back(std::move(b));
  count("announced");
  return GC_ERR_SUCCESS;
}

}  // namespace

// --- control of the tests --------------------------------------------------

FAKE_EXPORT void fake_set(const char* name, int64_t value) {
  // Takes effect when the code next reads the switch. Those that shape the tree are read while it
  // is built, so they have to be set before TLOpen.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_switches[name] = value;
}

// Reads the counters, not the switches that fake_set writes; a counter not yet used reads 0.
FAKE_EXPORT int64_t fake_get(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_counters.find(name);
  return it == g_counters.end() ? 0 : it->second;
}

FAKE_EXPORT void fake_reset(void) {
  // Clears what tests have scripted and counted. The tree, its open handles, the event
  // registrations and the last error stay as they are.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_switches.clear();
  g_counters.clear();
  g_failures.clear();
  g_texts.clear();
}

// A module's scripted feature tree from JSON (see README.md): the texts of
// zt_get_xml_info, the top-level categories and the features; features of the
// same name are replaced.  0, or -1 for an unknown module or bad JSON.
FAKE_EXPORT int32_t fake_define(void* h, const char* json) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The module has to be open, because closed ones are not found by their handle.
  module* m = g_sys ? as_module(h) : nullptr;
  if (!m || !json) return -1;
  // An unknown type name, a missing key or a value of the wrong type throws as broken JSON does.
  // Features read before the faulty one are already in place when -1 is returned.
  try {
    const nlohmann::json doc = nlohmann::json::parse(json);
    if (doc.contains("info")) {
      m->info_first = doc["info"].at(0).get<std::string>();
      m->info_second = doc["info"].at(1).get<std::string>();
    }
    // Gives, for a type name, how the value is stored and which type number is reported.
    // Categories and ports have no value of their own and share the storage kind of registers.
    static const std::map<std::string, std::pair<feature::kind_t, int32_t>> kinds = {
        {"integer", {feature::integer, 2}}, {"bool", {feature::boolean, 3}},     {"command", {feature::command, 4}},
        {"float", {feature::real, 5}},      {"string", {feature::text, 6}},      {"register", {feature::reg, 7}},
        {"category", {feature::reg, 8}},    {"enum", {feature::enumeration, 9}}, {"port", {feature::reg, 10}}};
    // The reference below may bind to this object, so it has to outlive the loop.
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& features = doc.contains("features") ? doc["features"] : none;
    for (const auto& [name, d] : features.items()) {
      feature f;
      const auto kind = kinds.at(d.at("type").get<std::string>());
      f.kind = kind.first;
      f.gtype = kind.second;
      f.access = d.value("access", 4);
      f.visibility = d.value("visibility", 0);
      if (f.kind == feature::real) {
        f.f = d.value("value", 0.0);
        f.fmin = d.value("min", 0.0);
        f.fmax = d.value("max", 0.0);
        f.finc = d.value("inc", 0.0);
      } else if (f.kind == feature::text) {
        f.s = d.value("value", std::string());
      } else if (f.kind == feature::enumeration) {
        int64_t v = 0;
        // Entries get the numbers 0, 1, 2 and so on from their place in the list.
        if (d.contains("entries"))
          for (const auto& e : d["entries"]) f.entries.emplace_back(e.get<std::string>(), v++);
        f.i = -1;  // no current entry unless "value" names one
        for (const auto& e : f.entries)
          if (d.contains("value") && e.first == d["value"].get<std::string>()) f.i = e.second;
      } else if (f.kind == feature::boolean) {
        f.i = d.value("value", false) ? 1 : 0;
      } else {
        // Commands, registers, categories and ports come through here as well as integers.
        f.i = d.value("value", int64_t{0});
        f.imin = d.value("min", int64_t{0});
        f.imax = d.value("max", int64_t{0});
        f.iinc = d.value("inc", int64_t{1});
      }
      // Replaces the whole feature, including its registrations. The object in the map stays at
      // its address, so an id handed out earlier still names this feature.
      m->features[name] = std::move(f);
    }
    if (doc.contains("categories")) {
      // The categories are replaced as a set, whereas features not named in the JSON stay.
      m->categories.clear();
      for (const auto& c : doc["categories"])
        m->categories.push_back(
            {c.at("name").get<std::string>(), c.value("visibility", 0), c.value("nodes", std::vector<std::string>{})});
    }
    m->scripted = true;
  } catch (...) {
    return -1;
  }
  return 0;
}

// Calls the registrations of a module's feature from a producer thread of its
// own (inside the producer's lock, as a node map would); answers how many.
FAKE_EXPORT int32_t fake_notify(void* h, const char* name) {
  int32_t called = 0;
  // The new thread takes the mutex itself, so the caller must not hold it. The join makes sure the
  // callbacks have returned before the count is read.
  std::thread producer([&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    module* m = g_sys ? as_module(h) : nullptr;
    feature* f = m && name ? find(m, name) : nullptr;
    if (!f) return;
    called = static_cast<int32_t>(f->callbacks.size());
    notify_locked(f);
  });
  producer.join();
  return called;
}

// The next `times` calls of `call` (all when negative; 0 clears) fail with
// `code`, and GCGetLastError then answers `text`.
FAKE_EXPORT void fake_fail(const char* call, int32_t code, const char* text, int64_t times) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces an earlier entry for the same call; a times of 0 switches it off.
  g_failures[call] = failure{code, text ? text : "", times, 0};
}

// As fake_fail, after `skip` calls of `call` that pass.
FAKE_EXPORT void fake_fail_after(const char* call, int64_t skip, int32_t code, const char* text, int64_t times) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failures[call] = failure{code, text ? text : "", times, skip};
}

// Copies `size` bytes to the port memory of `module` at `address`, growing it
// (up to 64 MiB); -1 for an unknown module or a range beyond that.
FAKE_EXPORT int32_t fake_port_write(void* h, uint64_t address, const void* bytes, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  module* m = g_sys ? as_module(h) : nullptr;
  const uint64_t limit = uint64_t{64} << 20;
  // Comparing size with limit - address avoids the sum address + size, which could overflow.
  if (!m || (size && !bytes) || address > limit || size > limit - address) return -1;
  // The memory grows and does not shrink, with the gap filled by zeros. Writing 4 bytes at 0x2000
  // makes it 8196 bytes long, and GCReadPort and GCWritePort then accept that range too.
  if (m->memory.size() < address + size) m->memory.resize(address + size, 0);
  if (size) std::memcpy(m->memory.data() + address, bytes, size);
  return 0;
}

// Raw bytes answered for a text query (no terminator added); null bytes forget the key.
FAKE_EXPORT void fake_set_text(const char* key, const void* bytes, size_t size) {
  // A non-null pointer with size 0 stores an empty answer, which is not the same as forgetting the
  // key.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!bytes)
    g_texts.erase(key);
  else
    g_texts[key] = std::string(static_cast<const char*>(bytes), size);
}

// Replaces a list while the system is open: what = "interfaces", or an
// interface id for its devices; ids separated by '\n' ("" = empty list).
// Unknown ids get new modules. The next Update...List reports the change;
// the Get...Num/ID calls answer the new list at once. -1 when not open.
FAKE_EXPORT int32_t fake_set_list(const char* what, const char* ids) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_sys || !g_sys->open || !what || !ids) return -1;
  std::vector<std::string> list;
  std::string all = ids;
  // Splits at the line breaks: A, break, B gives two ids, and a break at the very end adds none.
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    list.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  if (std::string(what) == "interfaces") {
    // A new interface takes the count of known ones as its number, so with Card0 and Card1 present
    // it becomes number 2. Known ids keep their object, with its features and open state.
    for (const auto& id : list)
      if (!iface_by_id(id)) g_sys->ifaces.push_back(make_iface(id, static_cast<int64_t>(g_sys->ifaces.size())));
    // An interface missing from the new list is no longer reported and cannot be opened, but one
    // already open goes on working.
    g_sys->if_list = list;
    g_sys->if_changed = true;
    return 0;
  }
  iface* i = iface_by_id(what);
  if (!i) return -1;
  for (const auto& id : list) {
    bool known = false;
    for (auto& d : i->devs) known = known || d->id == id;
    if (!known) i->devs.push_back(make_device(id, i->number));
  }
  i->dev_list = list;
  i->dev_changed = true;
  return 0;
}

// Queues one event on the module's registration of `type` (0, 2 to 5). The
// event data is `data_size` bytes (its first 8 carry a serial number);
// EventGetDataInfo answers `id` as ID and numeric ID and `value` as value, with
// the given types, or `value_error` for the value when it is not 0.
// -1 when the module has no registration of that type.
FAKE_EXPORT int32_t fake_post_event(void* module, int32_t type, int32_t id_type, const void* id, size_t id_size,
                                    int32_t value_type, const void* value, size_t value_size, int32_t value_error,
                                    size_t data_size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  module_event* e = module_event_of(module, type);
  if (!e || !e->registered) return -1;
  scripted_event ev;
  // Serial numbers start at 1 and are not reused, not even after fake_reset, so one cannot match
  // an event from an earlier test.
  ev.serial = g_next_serial++;
  ev.id_type = id_type;
  // Copied with its length, so zero bytes inside survive and no terminator is added.
  if (id) ev.id.assign(static_cast<const char*>(id), id_size);
  ev.value_type = value_type;
  if (value) ev.value.assign(static_cast<const char*>(value), value_size);
  ev.value_error = value_error;
  ev.data_size = data_size;
  e->queue.push_back(std::move(ev));
  e->cv.notify_all();
  return 0;
}

// Counters of the first stream, for the leak checks of the tests.
FAKE_EXPORT int64_t fake_stream_state(const char* what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_sys || g_sys->ifaces.empty()) return -1;
  // The first device of the first interface. It can be asked after closing as well, because the
  // tree stays until the library is closed.
  stream& s = g_sys->ifaces[0]->devs[0]->ds;
  std::string w = what;
  if (w == "announced") return static_cast<int64_t>(s.buffers.size());
  if (w == "input") return static_cast<int64_t>(s.input.size());
  if (w == "output") return static_cast<int64_t>(s.output.size());
  if (w == "acquiring") return s.acquiring;
  if (w == "registered") return s.event_registered;
  if (w == "open") return s.open;
  if (w == "device_open") return g_sys->ifaces[0]->devs[0]->open;
  if (w == "iface_open") return g_sys->ifaces[0]->open;
  if (w == "system_open") return g_sys->open;
  return -1;
}

// --- module events ---------------------------------------------------------

GC_ERROR register_module_event(void* h, EVENT_TYPE type, EVENT_HANDLE* out) {
  // Called with the lock held. New-buffer events do not come here, as they belong to the stream.
  if (!out || !as_module(h)) return err(GC_ERR_INVALID_HANDLE);
  if (type != EVENT_ERROR && (type < EVENT_FEATURE_INVALIDATE || type > EVENT_MODULE))
    return err(GC_ERR_NOT_IMPLEMENTED);
  // A switch named refuse_event. followed by the type number refuses that type alone.
  if (sw("refuse_event." + std::to_string(type))) return err(GC_ERR_NOT_AVAILABLE);
  module_event* e = module_event_of(h, type);
  if (e && e->registered) return err(GC_ERR_RESOURCE_IN_USE);
  // A module that registers the same type again gets its former entry, and with it the same handle
  // value.
  if (!e) {
    g_events.push_back(std::make_unique<module_event>());
    e = g_events.back().get();
    e->module = h;
    e->type = type;
  }
  e->registered = true;
  // Kills and events left from an earlier registration must not reach the new one.
  e->kills = 0;
  e->queue.clear();
  *out = e;
  count("module_events_registered");
  return GC_ERR_SUCCESS;
}

GC_ERROR module_event_data(module_event& e, void* out, size_t* size, uint64_t timeout,
                           std::unique_lock<std::mutex>& lock) {
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  // An event, a kill or the end of the registration finishes the wait. The condition is tested
  // first, so a call with something pending returns without waiting.
  auto ready = [&] { return !e.queue.empty() || e.kills > 0 || !e.registered; };
  // Goes up for the wait and down after it, so a test can see through fake_get that a thread has
  // arrived before it posts an event or a kill.
  count("event_waiters");
  bool got = true;
  if (timeout == GENTL_INFINITE)
    e.cv.wait(lock, ready);
  else
    got = e.cv.wait_for(lock, std::chrono::milliseconds(timeout), ready);
  count("event_waiters", -1);
  if (!got) return err(GC_ERR_TIMEOUT);
  // A kill goes before queued events; they stay in the queue for the next call.
  if (e.kills > 0) {
    --e.kills;
    return err(GC_ERR_ABORT);
  }
  if (!e.registered) return err(GC_ERR_ABORT);
  scripted_event& ev = e.queue.front();
  // The event stays at the front and the size needed is reported, so the caller can repeat the
  // call with more room and loses nothing.
  if (!out || *size < ev.data_size) {
    *size = ev.data_size;
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memset(out, 0, ev.data_size);
  // Event data shorter than 8 bytes carries just part of the serial number, which is too little
  // for EventGetDataInfo.
  std::memcpy(out, &ev.serial, std::min(sizeof ev.serial, ev.data_size));
  *size = ev.data_size;
  // The map is ordered by serial number, so its first element is the oldest.
  if (g_delivered.size() >= 1024) g_delivered.erase(g_delivered.begin());
  // Kept after leaving the queue, because the consumer asks for ID and value later, with the data
  // it was given.
  g_delivered[ev.serial] = ev;
  e.queue.pop_front();
  count("module_events_delivered");
  return GC_ERR_SUCCESS;
}

// --- GenTL -----------------------------------------------------------------

extern "C" {

GC_ERROR GCInitLib(void) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  count("init_calls");
  // Switches for a producer loaded by another process (the grab tool tests).
  if (const char* gate = std::getenv("KCAP_FAKE_FRAME_GATE")) g_switches["frame_gate"] = std::atoll(gate);
  // The variables are read at each initialization and override the switches of the same meaning.
  // The pixel format may be given in hexadecimal with 0x, since base 0 lets strtoll tell from the
  // prefix.
  if (const char* lines = std::getenv("KCAP_FAKE_DELIVERED_LINES")) g_switches["delivered_lines"] = std::atoll(lines);
  if (const char* pf = std::getenv("KCAP_FAKE_PIXEL_FORMAT")) g_switches["pixel_format"] = std::strtoll(pf, nullptr, 0);
  if (sw("fail_init")) return err(GC_ERR_IO);
  // A second initialization without a close in between is an error, not a nested use.
  if (g_init) return err(GC_ERR_RESOURCE_IN_USE);
  g_init = true;
  return GC_ERR_SUCCESS;
}

GC_ERROR GCCloseLib(void) {
  FAKE_ENTER();
  // A lock that can be released is needed, because closing the streams lets go of it while their
  // threads are joined.
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!g_init) return err(GC_ERR_NOT_INITIALIZED);
  close_system_locked(lock);
  // Destroys the tree after its threads have ended. The handles into it are compared and not
  // followed, so using one later is answered with an error.
  g_sys.reset();
  g_init = false;
  // Registrations end with the library; their waits end (entries stay: handles remain valid).
  for (auto& e : g_events) {
    e->registered = false;
    e->cv.notify_all();
  }
  count("close_calls");
  return GC_ERR_SUCCESS;
}

GC_ERROR GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Answers before GCInitLib too, since nothing here depends on the tree.
  switch (cmd) {
    case TL_INFO_ID: return put_text("FakeProducer", type, out, size);
    case TL_INFO_VENDOR: return put_text("Test", type, out, size);
    case TL_INFO_TLTYPE: return put_text("CXP", type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR GCGetLastError(GC_ERROR* code, char* text, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Errors of this function itself are returned without err, so that the recorded failure stays
  // available for a repeated call.
  if (!code || !size) return GC_ERR_INVALID_PARAMETER;
  *code = g_last_error;
  // Without a text of its own, a failure gets one made from its number.
  std::string t = g_last_text.empty() ? "fake producer error " + std::to_string(g_last_error) : g_last_text;
  // The switch last_error_size0 makes the size query answer 0, to test a consumer that allocates
  // what it is told.
  if (!text) {
    *size = sw("last_error_size0") ? 0 : t.size() + 1;
    return GC_ERR_SUCCESS;
  }
  if (*size < t.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
  std::memcpy(text, t.c_str(), t.size() + 1);
  *size = t.size() + 1;
  return GC_ERR_SUCCESS;
}

GC_ERROR GCReadPort(PORT_HANDLE h, uint64_t address, void* out, size_t* size) {
  FAKE_ENTER_MODULE(module, m, as_module, h);
  if (!out || !size) return err(GC_ERR_INVALID_PARAMETER);
  // The stream's error register counts the errors since its last read.
  if (address == kErrorRegister && *size == sizeof(uint32_t) && as_stream(h)) {
    const auto errors = static_cast<uint32_t>(sw("error_register"));
    // Reading clears the counter: after fake_set of 3, the first read gives 3 and the next 0.
    g_switches["error_register"] = 0;
    count("error_register_reads");
    std::memcpy(out, &errors, sizeof errors);
    return GC_ERR_SUCCESS;
  }
  // Written without adding address and size, which could overflow. An empty read right at the end
  // of the memory is accepted.
  if (address > m->memory.size() || *size > m->memory.size() - address) return err(GC_ERR_INVALID_ADDRESS);
  // A producer that delivers fewer bytes than asked and still answers success.
  const auto shorter = static_cast<size_t>(std::max<int64_t>(0, sw("port.short_read")));
  *size -= std::min(shorter, *size);
  // Copies the shortened size: 8 bytes asked with port.short_read at 3 gives 5, and the caller
  // learns this from size.
  std::memcpy(out, m->memory.data() + address, *size);
  return GC_ERR_SUCCESS;
}

GC_ERROR GCWritePort(PORT_HANDLE h, uint64_t address, const void* in, size_t* size) {
  FAKE_ENTER_MODULE(module, m, as_module, h);
  if (!in || !size) return err(GC_ERR_INVALID_PARAMETER);
  // A write does not enlarge the memory; that is left to fake_port_write.
  if (address > m->memory.size() || *size > m->memory.size() - address) return err(GC_ERR_INVALID_ADDRESS);
  // A producer that takes fewer bytes than given and still answers success.
  const auto shorter = static_cast<size_t>(std::max<int64_t>(0, sw("port.short_write")));
  *size -= std::min(shorter, *size);
  std::memcpy(m->memory.data() + address, in, *size);
  return GC_ERR_SUCCESS;
}

// Port descriptions: unset (no "port_url" text), every port answers -1003 as before.
GC_ERROR GCGetPortURL(PORT_HANDLE h, char* out, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returned without err, so the last error stays as it was. With the text set, the handle is
  // checked and its raw bytes are answered.
  if (!g_texts.count("port_url")) return GC_ERR_NOT_IMPLEMENTED;
  if (!as_module(h)) return err(GC_ERR_INVALID_HANDLE);
  return put_info_text("port_url", "", nullptr, out, size);
}
// PORT_INFO_PORTNAME ("port_name" text, default "Device") and the access flags
// (switches port.ni, port.na, port.read, port.write) once the switch "port_info" is set.
GC_ERROR GCGetPortInfo(PORT_HANDLE h, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!sw("port_info")) return GC_ERR_NOT_IMPLEMENTED;
  if (!as_module(h)) return err(GC_ERR_INVALID_HANDLE);
  // The access flags are single bytes of 0 or 1; the fallback applies while the switch is unset.
  auto flag = [&](const char* name, int64_t fallback) {
    return put_raw(INFO_DATATYPE_BOOL8, std::string(1, sw(name, fallback) ? '\1' : '\0'), type, out, size);
  };
  switch (cmd) {
    case PORT_INFO_PORTNAME: return put_info_text("port_name", "Device", type, out, size);
    case PORT_INFO_ACCESS_NI: return flag("port.ni", 0);
    case PORT_INFO_ACCESS_NA: return flag("port.na", 0);
    case PORT_INFO_ACCESS_READ: return flag("port.read", 1);
    case PORT_INFO_ACCESS_WRITE: return flag("port.write", 1);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}
// Counted and open to scripted failures like the other calls, but otherwise not implemented.
GC_ERROR GCGetNumPortURLs(PORT_HANDLE, uint32_t*) {
  FAKE_ENTER();
  return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR GCGetPortURLInfo(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  FAKE_ENTER();
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE type, EVENT_HANDLE* out) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_init) return err(GC_ERR_NOT_INITIALIZED);
  // The stream itself keeps the state of new-buffer events, whereas other types get an entry in
  // g_events. This split returns in the other event functions.
  if (type != EVENT_NEW_BUFFER) return register_module_event(h, type, out);
  stream* s = as_stream(h);
  if (!s || !out) return err(GC_ERR_INVALID_HANDLE);
  if (s->event_registered) return err(GC_ERR_RESOURCE_IN_USE);
  s->event_registered = true;
  // A kill left over from before must not end the first wait of the new registration.
  s->kills = 0;
  *out = &s->event_registered;
  count("events_registered");
  return GC_ERR_SUCCESS;
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE type) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_init) return err(GC_ERR_NOT_INITIALIZED);
  if (type != EVENT_NEW_BUFFER) {
    module_event* e = module_event_of(h, type);
    if (!e || !e->registered) return err(GC_ERR_INVALID_ID);
    // The entry stays in g_events, so a thread still waiting on it wakes, sees the flag and
    // returns GC_ERR_ABORT.
    e->registered = false;
    e->cv.notify_all();
    count("module_events_unregistered");
    // The types in unregistration order as decimal digits (4 = remote device, ...), the last 15.
    g_counters["unregister_order"] = g_counters["unregister_order"] % 100000000000000 * 10 + type;  // last 15
    return GC_ERR_SUCCESS;
  }
  stream* s = as_stream(h);
  if (!s) return err(GC_ERR_INVALID_HANDLE);
  if (!s->event_registered) return err(GC_ERR_INVALID_ID);
  // Wakes threads in EventGetData, which then return GC_ERR_ABORT. Buffers already in output stay
  // there.
  s->event_registered = false;
  s->cv.notify_all();
  return GC_ERR_SUCCESS;
}

GC_ERROR EventGetData(EVENT_HANDLE h, void* out, size_t* size, uint64_t timeout) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  // Module events have their own queue and wait; what follows serves new-buffer events.
  if (module_event* e = as_module_event(h)) return module_event_data(*e, out, size, timeout, lock);
  stream* s = stream_of_event(h);
  if (!s || !s->event_registered) return err(GC_ERR_INVALID_HANDLE);
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  // Lets a test read back the size the consumer passed in.
  g_counters["event_size_seen"] = static_cast<int64_t>(*size);
  if (out && *size < sizeof(EVENT_NEW_BUFFER_DATA)) {
    count("small_info_size");
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  // "event_wait_hold": the caller is held before it counts as a waiter, so a kill sent
  // meanwhile finds none (counter "event_waits_held").
  if (sw("event_wait_hold")) {
    count("event_waits_held");
    // The lock is released in each round, since otherwise fake_set could not clear the switch and
    // other calls would stand still.
    while (sw("event_wait_hold")) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
  }
  auto ready = [&] { return !s->output.empty() || s->kills > 0 || !s->event_registered; };
  // Raised while the lock is held, and the wait releases the lock in one step with going to sleep.
  // A kill therefore either finds no waiter or finds one that will notice it.
  ++s->waiters;
  bool got = true;
  if (timeout == GENTL_INFINITE)
    s->cv.wait(lock, ready);
  else
    got = s->cv.wait_for(lock, std::chrono::milliseconds(timeout), ready);
  --s->waiters;
  if (!got) return err(GC_ERR_TIMEOUT);
  // A kill is answered before waiting frames, which stay in output. One kill ends one wait: with
  // two threads waiting, the second finds kills back at 0 and waits on.
  if (s->kills > 0) {
    --s->kills;
    return err(GC_ERR_ABORT);
  }
  if (!s->event_registered) return err(GC_ERR_ABORT);
  // The oldest frame goes first. With delivered cleared the buffer belongs to the consumer, who
  // may read, queue or revoke it.
  buffer* b = s->output.front();
  s->output.pop_front();
  b->delivered = false;
  EVENT_NEW_BUFFER_DATA data{b, b->user};
  if (out) std::memcpy(out, &data, sizeof data);
  *size = sizeof data;
  count("events_delivered");
  return GC_ERR_SUCCESS;
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE h, const void* in, size_t in_size, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                          void* out, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Tells a new-buffer event, which has no such information, from a handle that is unknown.
  if (!as_module_event(h)) return err(stream_of_event(h) ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_HANDLE);
  if (!in || in_size < sizeof(uint64_t)) return err(GC_ERR_INVALID_PARAMETER);
  // The first 8 bytes identify the event. They are copied out because the caller's data need not
  // be aligned.
  uint64_t serial = 0;
  std::memcpy(&serial, in, sizeof serial);
  // Also fails for an event pushed out by more than 1024 later ones.
  auto it = g_delivered.find(serial);
  if (it == g_delivered.end()) return err(GC_ERR_INVALID_PARAMETER);
  const scripted_event& ev = it->second;
  switch (cmd) {
    // Both queries give the same bytes; a test chooses their type and content in fake_post_event.
    case EVENT_DATA_ID:
    case EVENT_DATA_NUMID: return put_raw(ev.id_type, ev.id, type, out, size);
    case EVENT_DATA_VALUE:
      if (ev.value_error) return err(ev.value_error);
      return put_raw(ev.value_type, ev.value, type, out, size);
    default: return err(GC_ERR_INVALID_PARAMETER);
  }
}

GC_ERROR EventGetInfo(EVENT_HANDLE h, EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  module_event* e = as_module_event(h);
  if (!e) return err(stream_of_event(h) ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_INVALID_HANDLE);
  switch (cmd) {
    case EVENT_EVENT_TYPE: return put<int32_t>(INFO_DATATYPE_INT32, e->type, type, out, size);
    case EVENT_NUM_IN_QUEUE: return put<uint64_t>(INFO_DATATYPE_UINT64, e->queue.size(), type, out, size);
    case EVENT_SIZE_MAX:
      // The switch changes the size reported here, not the size of the events posted.
      return put<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(sw("event_size_max", 1024)), type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR EventFlush(EVENT_HANDLE h) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (module_event* e = as_module_event(h)) {
    e->queue.clear();
    return GC_ERR_SUCCESS;
  }
  stream* s = stream_of_event(h);
  if (!s) return err(GC_ERR_INVALID_HANDLE);
  // The buffers do not return to the input queue; the consumer has to queue them again before they
  // are filled.
  for (buffer* b : s->output) b->delivered = false;
  s->output.clear();
  return GC_ERR_SUCCESS;
}

// Ends one wait; without a waiter nothing is remembered.
GC_ERROR EventKill(EVENT_HANDLE h) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  // A module event remembers the kill: the next wait ends at once.
  if (module_event* e = as_module_event(h)) {
    ++e->kills;
    e->cv.notify_all();
    return GC_ERR_SUCCESS;
  }
  stream* s = stream_of_event(h);
  if (!s) return err(GC_ERR_INVALID_HANDLE);
  // Differs from module events, where a kill without a waiter is kept. A test of a consumer's
  // shutdown can rely on either behaviour.
  if (s->waiters > 0) {
    ++s->kills;
    s->cv.notify_all();
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR TLOpen(TL_HANDLE* out) {
  FAKE_ENTER();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_init) return err(GC_ERR_NOT_INITIALIZED);
  if (!out) return err(GC_ERR_INVALID_PARAMETER);
  if (g_sys && g_sys->open) return err(GC_ERR_RESOURCE_IN_USE);
  // Built anew at each opening, so features changed earlier are back at their defaults and the
  // switches are read again.
  build_tree();
  g_sys->open = true;
  *out = g_sys.get();
  count("tl_open");
  return GC_ERR_SUCCESS;
}

GC_ERROR TLClose(TL_HANDLE h) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!as_system(h)) return err(GC_ERR_INVALID_HANDLE);
  // Closes the interfaces, devices and streams below it first, so a consumer that left them open
  // does not leave a filler running.
  close_system_locked(lock);
  count("tl_close");
  return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInfo(TL_HANDLE h, TL_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER_CHECKED(as_system, h);
  switch (cmd) {
    case TL_INFO_ID: return put_info_text("tl_id", "FakeProducer", type, out, size);
    case TL_INFO_TLTYPE: return put_info_text("tl_type", "CXP", type, out, size);
    case TL_INFO_DISPLAYNAME: return put_info_text("tl_display", "Fake Producer", type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE h, uint32_t* n) {
  FAKE_ENTER_MODULE(system_t, s, as_system, h);
  if (!n) return err(GC_ERR_INVALID_PARAMETER);
  *n = static_cast<uint32_t>(s->if_list.size());
  return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInterfaceID(TL_HANDLE h, uint32_t index, char* id, size_t* size) {
  FAKE_ENTER_MODULE(system_t, s, as_system, h);
  if (index >= s->if_list.size()) return err(GC_ERR_INVALID_INDEX);
  // A text set under if_id. and the index replaces the id in this answer alone; TLOpenInterface
  // still expects the real one.
  return put_info_text("if_id." + std::to_string(index), s->if_list[index], nullptr, id, size);
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  FAKE_ENTER();
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR TLOpenInterface(TL_HANDLE h, const char* id, IF_HANDLE* out) {
  FAKE_ENTER_MODULE(system_t, s, as_system, h);
  if (!id || !out) return err(GC_ERR_INVALID_PARAMETER);
  for (auto& i : s->ifaces) {
    if (i->id != id) continue;
    // Known but not reported now: handled like an unknown id.
    if (std::find(s->if_list.begin(), s->if_list.end(), i->id) == s->if_list.end()) break;
    if (i->open) return err(GC_ERR_RESOURCE_IN_USE);
    i->open = true;
    i->dev_changed = true;  // a fresh handle's first update finds the list
    *out = i.get();
    count("if_open");
    return GC_ERR_SUCCESS;
  }
  return err(GC_ERR_INVALID_ID);
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE h, bool8_t* changed, uint64_t) {
  FAKE_ENTER_CHECKED(as_system, h);
  // The change is reported once and then cleared, so a second update without a new change answers
  // 0.
  if (changed) *changed = g_sys->if_changed ? 1 : 0;
  g_sys->if_changed = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR IFClose(IF_HANDLE h) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  iface* i = as_iface(h);
  if (!i) return err(GC_ERR_INVALID_HANDLE);
  // Also closes the interface's devices and their streams.
  close_iface_locked(*i, lock);
  count("if_close");
  return GC_ERR_SUCCESS;
}

GC_ERROR IFGetInfo(IF_HANDLE h, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER_MODULE(iface, i, as_iface, h);
  switch (cmd) {
    // The id comes straight from the interface, while the display name can be replaced through
    // fake_set_text.
    case INTERFACE_INFO_ID: return put_text(i->id, type, out, size);
    case INTERFACE_INFO_DISPLAYNAME:
      return put_info_text("if_display." + i->id, "Test Card " + std::to_string(i->number), type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR IFGetNumDevices(IF_HANDLE h, uint32_t* n) {
  FAKE_ENTER_CHECKED(as_iface, h);
  if (!n) return err(GC_ERR_INVALID_PARAMETER);
  *n = sw("no_devices") ? 0 : static_cast<uint32_t>(as_iface(h)->dev_list.size());
  return GC_ERR_SUCCESS;
}

GC_ERROR IFGetDeviceID(IF_HANDLE h, uint32_t index, char* id, size_t* size) {
  FAKE_ENTER_MODULE(iface, i, as_iface, h);
  if (index >= i->dev_list.size()) return err(GC_ERR_INVALID_INDEX);
  return put_info_text("dev_id." + std::to_string(index), i->dev_list[index], nullptr, id, size);
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE h, bool8_t* changed, uint64_t) {
  FAKE_ENTER_MODULE(iface, i, as_iface, h);
  if (changed) *changed = i->dev_changed ? 1 : 0;
  i->dev_changed = false;
  return GC_ERR_SUCCESS;
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE, const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  FAKE_ENTER();
  return GC_ERR_NOT_IMPLEMENTED;
}

GC_ERROR IFOpenDevice(IF_HANDLE h, const char* id, DEVICE_ACCESS_FLAGS, DEV_HANDLE* out) {
  FAKE_ENTER_MODULE(iface, i, as_iface, h);
  if (!id || !out) return err(GC_ERR_INVALID_PARAMETER);
  device* d = nullptr;
  for (auto& c : i->devs)
    if (c->id == id) d = c.get();
  // The device must be known and also be in the list reported now.
  if (!d || std::find(i->dev_list.begin(), i->dev_list.end(), d->id) == i->dev_list.end())
    return err(GC_ERR_INVALID_ID);
  if (d->open) return err(GC_ERR_RESOURCE_IN_USE);
  // Fails before the device is marked open, so a later attempt can succeed once the switch is
  // cleared.
  if (sw("fail_open_device")) return err(GC_ERR_IO);
  d->open = true;
  *out = d;
  count("dev_open");
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetPort(DEV_HANDLE h, PORT_HANDLE* out) {
  // The camera handle given out needs no closing of its own; it ends with the device.
  FAKE_ENTER_MODULE(device, d, as_device, h);
  if (!out) return err(GC_ERR_INVALID_PARAMETER);
  *out = &d->remote;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE h, uint32_t* n) {
  FAKE_ENTER_CHECKED(as_device, h);
  if (!n) return err(GC_ERR_INVALID_PARAMETER);
  *n = static_cast<uint32_t>(sw("num_streams", 1));
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE h, uint32_t index, char* id, size_t* size) {
  FAKE_ENTER_CHECKED(as_device, h);
  // The switch num_streams changes the number and the ids reported. DevOpenDataStream still
  // accepts Stream0 alone.
  if (index >= static_cast<uint64_t>(sw("num_streams", 1))) return err(GC_ERR_INVALID_INDEX);
  return put_info_text("stream_id." + std::to_string(index), "Stream" + std::to_string(index), nullptr, id, size);
}

GC_ERROR DevOpenDataStream(DEV_HANDLE h, const char* id, DS_HANDLE* out) {
  FAKE_ENTER_MODULE(device, d, as_device, h);
  if (!id || !out) return err(GC_ERR_INVALID_PARAMETER);
  if (std::strcmp(id, "Stream0") != 0) return err(GC_ERR_INVALID_ID);
  if (d->ds.open) return err(GC_ERR_RESOURCE_IN_USE);
  d->ds.open = true;
  // Frame numbers start at 0 for each opening of the stream.
  d->ds.next_frame = 0;
  *out = &d->ds;
  return GC_ERR_SUCCESS;
}

GC_ERROR DevGetInfo(DEV_HANDLE h, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER_MODULE(device, d, as_device, h);
  switch (cmd) {
    case DEVICE_INFO_ID: return put_text(d->id, type, out, size);
    case DEVICE_INFO_MODEL: return put_info_text("dev_model." + d->id, "TC-64", type, out, size);
    case DEVICE_INFO_DISPLAYNAME: return put_info_text("dev_display." + d->id, "Grabber " + d->id, type, out, size);
    case DEVICE_INFO_ACCESS_STATUS: {
      int32_t status = static_cast<int32_t>(sw("access_status", DEVICE_ACCESS_STATUS_OPEN_READWRITE));
      // Both the status and its reported type can be switched, to test a consumer against an
      // unexpected answer; the data stays a 32-bit integer.
      return put<int32_t>(static_cast<INFO_DATATYPE>(sw("type.access_status", INFO_DATATYPE_INT32)), status, type, out,
                          size);
    }
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR DevClose(DEV_HANDLE h) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  device* d = as_device(h);
  if (!d) return err(GC_ERR_INVALID_HANDLE);
  close_device_locked(*d, lock);
  count("dev_close");
  return GC_ERR_SUCCESS;
}

GC_ERROR DSAnnounceBuffer(DS_HANDLE h, void* base, size_t size, void* user, BUFFER_HANDLE* out) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  if (!base || size == 0 || !out) return err(GC_ERR_INVALID_PARAMETER);
  g_counters["last_announce_size"] = static_cast<int64_t>(size);
  // The memory is used in place and not copied, so the consumer has to keep it until the buffer is
  // revoked or the stream is closed.
  return announce_locked(s, static_cast<uint8_t*>(base), size, user, false, out);
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE h, size_t size, void* user, BUFFER_HANDLE* out) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  if (size == 0 || !out) return err(GC_ERR_INVALID_PARAMETER);
  g_counters["last_alloc_size"] = static_cast<int64_t>(size);
  // The parentheses zero the memory. Ownership goes to announce_locked, which also frees it when
  // the announcement fails.
  return announce_locked(s, new uint8_t[size](), size, user, true, out);
}

GC_ERROR DSFlushQueue(DS_HANDLE h, ACQ_QUEUE_TYPE op) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  switch (op) {
    // Afterwards the buffers are with the consumer but still announced; the filler has none until
    // they are queued again.
    case ACQ_QUEUE_ALL_DISCARD:
      for (buffer* b : s->input) b->queued = false;
      for (buffer* b : s->output) b->delivered = false;
      s->input.clear();
      s->output.clear();
      return GC_ERR_SUCCESS;
    case ACQ_QUEUE_OUTPUT_DISCARD:
      for (buffer* b : s->output) b->delivered = false;
      s->output.clear();
      return GC_ERR_SUCCESS;
    // Takes each announced buffer, also those the consumer holds, in the order of announcement.
    // Both queues are emptied first, so that no buffer ends up in input twice.
    case ACQ_QUEUE_ALL_TO_INPUT:
      s->output.clear();
      s->input.clear();
      for (auto& b : s->buffers) {
        b->delivered = false;
        b->queued = true;
        s->input.push_back(b.get());
      }
      return GC_ERR_SUCCESS;
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR DSStartAcquisition(DS_HANDLE h, ACQ_START_FLAGS, uint64_t n) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  count("ds_start_calls");
  if (sw("fail_start")) return err(GC_ERR_IO);
  if (s->acquiring) return err(GC_ERR_RESOURCE_IN_USE);
  // At least one buffer has to be announced; it need not be queued yet.
  if (s->buffers.empty()) return err(GC_ERR_RESOURCE_EXHAUSTED);
  // The state is complete before the thread starts. The new thread first waits for the mutex,
  // which this call holds until it returns, so it sees the values set here.
  s->acquiring = true;
  s->to_acquire = n;
  s->produced = 0;
  s->delivered = 0;
  s->filler = std::thread(filler_main, s);
  return GC_ERR_SUCCESS;
}

GC_ERROR DSStopAcquisition(DS_HANDLE h, ACQ_STOP_FLAGS) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  stream* s = as_stream(h);
  if (!s) return err(GC_ERR_INVALID_HANDLE);
  count("ds_stop_calls");
  // Stopping a stream that is not running is an error here, so a consumer that stops twice is
  // noticed.
  if (!s->acquiring) return err(GC_ERR_RESOURCE_IN_USE);
  stop_stream_locked(*s, lock);
  return GC_ERR_SUCCESS;
}

GC_ERROR DSGetInfo(DS_HANDLE h, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  switch (cmd) {
    case STREAM_INFO_ID: return put_info_text("ds_name", "Stream0", type, out, size);
    case STREAM_INFO_NUM_ANNOUNCED: return put<size_t>(INFO_DATATYPE_SIZET, s->buffers.size(), type, out, size);
    case STREAM_INFO_NUM_QUEUED: return put<size_t>(INFO_DATATYPE_SIZET, s->input.size(), type, out, size);
    case STREAM_INFO_NUM_AWAIT_DELIVERY: return put<size_t>(INFO_DATATYPE_SIZET, s->output.size(), type, out, size);
    case STREAM_INFO_PAYLOAD_SIZE: {
      if (sw("fail_payload")) return err(GC_ERR_IO);
      // Calculated from the camera's current features: 3072 bytes by default. A height of 0 makes
      // it 0, which is answered as an error.
      size_t payload = payload_of(*s->owner);
      if (payload == 0) return err(GC_ERR_INVALID_VALUE);
      return put<size_t>(INFO_DATATYPE_SIZET, payload, type, out, size);
    }
    case STREAM_INFO_IS_GRABBING: return put<bool8_t>(INFO_DATATYPE_BOOL8, s->acquiring ? 1 : 0, type, out, size);
    case STREAM_INFO_DEFINES_PAYLOADSIZE: return put<bool8_t>(INFO_DATATYPE_BOOL8, 1, type, out, size);
    case STREAM_INFO_BUF_ANNOUNCE_MIN: return put<size_t>(INFO_DATATYPE_SIZET, 1, type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

GC_ERROR DSGetBufferID(DS_HANDLE h, uint32_t index, BUFFER_HANDLE* out) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  if (!out) return err(GC_ERR_INVALID_PARAMETER);
  // Counts in the order of announcement; revoking a buffer moves the later ones down by one.
  if (index >= s->buffers.size()) return err(GC_ERR_INVALID_INDEX);
  *out = s->buffers[index].get();
  return GC_ERR_SUCCESS;
}

GC_ERROR DSClose(DS_HANDLE h) {
  FAKE_ENTER();
  std::unique_lock<std::mutex> lock(g_mutex);
  stream* s = as_stream(h);
  if (!s) return err(GC_ERR_INVALID_HANDLE);
  close_stream_locked(*s, lock);
  return GC_ERR_SUCCESS;
}

GC_ERROR DSRevokeBuffer(DS_HANDLE h, BUFFER_HANDLE hb, void** base, void** user) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  buffer* b = buffer_of(s, hb);
  if (!b) return err(GC_ERR_INVALID_HANDLE);
  // A buffer still in a queue is refused, because the queue would keep a pointer to a destroyed
  // object.
  if (b->queued || b->delivered) return err(GC_ERR_BUSY);
  // For memory the producer allocated the answer is null, since it is freed just below and must
  // not be used by the caller.
  if (base) *base = b->owned ? nullptr : b->base;
  if (user) *user = b->user;
  if (b->owned) delete[] b->base;
  s->buffers.erase(std::find_if(s->buffers.begin(), s->buffers.end(), [&](auto& p) { return p.get() == b; }));
  count("revoked");
  return GC_ERR_SUCCESS;
}

GC_ERROR DSQueueBuffer(DS_HANDLE h, BUFFER_HANDLE hb) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  buffer* b = buffer_of(s, hb);
  if (!b) return err(GC_ERR_INVALID_HANDLE);
  // Refuses a buffer that is already waiting in either queue, so that one buffer cannot be filled
  // twice at once.
  if (b->queued || b->delivered) return err(GC_ERR_INVALID_PARAMETER);
  count("queue_calls");
  int64_t fail_at = sw("fail_queue_at", -1);
  // With the switch at 2, the first two calls pass and later ones fail. The count runs on from the
  // last fake_reset and does not restart with the stream.
  if (fail_at >= 0 && g_counters["queue_calls"] > fail_at) return err(GC_ERR_IO);
  b->queued = true;
  s->input.push_back(b);
  return GC_ERR_SUCCESS;
}

GC_ERROR DSGetBufferInfo(DS_HANDLE h, BUFFER_HANDLE hb, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, void* out,
                         size_t* size) {
  FAKE_ENTER_MODULE(stream, s, as_stream, h);
  // The answers come from the buffer and describe its last filled frame, whatever the camera's
  // features say now.
  buffer* b = buffer_of(s, hb);
  if (!b) return err(GC_ERR_INVALID_HANDLE);
  switch (cmd) {
    case BUFFER_INFO_BASE:
      // Counts down: a switch of 2 makes the next two queries fail and the third succeed.
      if (g_switches["fail_base_info"] > 0) {
        --g_switches["fail_base_info"];
        count("base_info_failed");
        return err(GC_ERR_IO);
      }
      return put<void*>(INFO_DATATYPE_PTR, b->base, type, out, size);
    case BUFFER_INFO_SIZE: return put<size_t>(INFO_DATATYPE_SIZET, b->size, type, out, size);
    case BUFFER_INFO_USER_PTR: return put<void*>(INFO_DATATYPE_PTR, b->user, type, out, size);
    case BUFFER_INFO_TIMESTAMP: return put<uint64_t>(INFO_DATATYPE_UINT64, b->timestamp, type, out, size);
    case BUFFER_INFO_TLTYPE: return put_text("CXP", type, out, size);
    case BUFFER_INFO_SIZE_FILLED: return put<size_t>(INFO_DATATYPE_SIZET, b->filled, type, out, size);
    case BUFFER_INFO_IS_INCOMPLETE: return put<bool8_t>(INFO_DATATYPE_BOOL8, b->incomplete, type, out, size);
    case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: return put<size_t>(INFO_DATATYPE_SIZET, b->lines, type, out, size);
    case BUFFER_INFO_WIDTH: return put<size_t>(INFO_DATATYPE_SIZET, b->width, type, out, size);
    case BUFFER_INFO_HEIGHT: return put<size_t>(INFO_DATATYPE_SIZET, b->height, type, out, size);
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET: return put<size_t>(INFO_DATATYPE_SIZET, 0, type, out, size);
    case BUFFER_INFO_FRAMEID: return put<uint64_t>(INFO_DATATYPE_UINT64, b->frame_id, type, out, size);
    case BUFFER_INFO_PIXELFORMAT:
      if (b->bad) return fail_text(GC_ERR_NO_DATA, "the frame's format was lost");
      return put<uint64_t>(INFO_DATATYPE_UINT64, static_cast<uint64_t>(b->pixel_format), type, out, size);
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: {
      const int64_t ns = sw("pixelformat_namespace", PIXELFORMAT_NAMESPACE_PFNC_32BIT);
      // A negative switch stands for a producer that does not know this query.
      if (ns < 0) return err(GC_ERR_NOT_IMPLEMENTED);
      return put<uint64_t>(INFO_DATATYPE_UINT64, static_cast<uint64_t>(ns), type, out, size);
    }
    case BUFFER_INFO_XPADDING:
      if (sw("fail_x_padding")) return fail_text(GC_ERR_NO_DATA, "no x-padding for this buffer");
      return put<size_t>(INFO_DATATYPE_SIZET, b->x_padding, type, out, size);
    case BUFFER_INFO_TIMESTAMP_NS:
      if (sw("no_timestamp_ns")) return err(GC_ERR_NOT_IMPLEMENTED);
      // The stored time is in microseconds since the start of acquisition, hence the factor 1000.
      return put<uint64_t>(INFO_DATATYPE_UINT64, b->timestamp * 1000, type, out, size);
    default: return err(GC_ERR_NOT_IMPLEMENTED);
  }
}

// The consumer's logger hand-over; accepted and counted.
__attribute__((visibility("default"))) int32_t LinkLogger(void*, void*) {
  // A test can read the number of calls under calls.LinkLogger.
  FAKE_ENTER();
  return GC_ERR_SUCCESS;
}
__attribute__((visibility("default"))) int32_t UnlinkLogger(void*, void*) {
  FAKE_ENTER();
  return GC_ERR_SUCCESS;
}

// --- zt_* extension ----------------------------------------------------------

__attribute__((visibility("default"))) GC_ERROR zt_genapi_call_command(void* h, const char* name) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!writable(f)) return err(ZT_ERR_NOT_WRITABLE);
  if (f->kind != feature::command) return err(ZT_ERR_NOT_COMMAND);
  // The count is the whole effect besides the notifications: AcquisitionStart, for example, raises
  // cmd_AcquisitionStart and does not start the stream.
  count(std::string("cmd_") + name);
  notify_locked(f);
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_set_string(void* h, const char* name, const char* value) {
  // The name is looked up inside set_string_locked, so the module check is enough here.
  ZT_MODULE_ENTRY(m, h);
  return set_string_locked(m, name, value);
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_get_string(void* h, const char* name, char* value,
                                                                     size_t* size) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  if (!readable(f)) return err(ZT_ERR_NOT_READABLE);
  std::string t = as_text(*f);
  // Unlike the GenTL info calls, a size query with a null value answers GC_ERR_BUFFER_TOO_SMALL,
  // with the needed size filled in. The same happens when the room is short.
  if (!value || *size < t.size() + 1) {
    *size = t.size() + 1;
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(value, t.c_str(), t.size() + 1);
  *size = t.size() + 1;
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_set_integer(void* h, const char* name, int64_t value) {
  ZT_MODULE_ENTRY(m, h);
  return set_integer_locked(m, name, value);
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_get_integer(void* h, const char* name, int64_t* value) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!value) return err(GC_ERR_INVALID_PARAMETER);
  if (!readable(f)) return err(ZT_ERR_NOT_READABLE);
  // An enumeration answers the number of its current entry, a boolean 0 or 1.
  if (f->kind != feature::integer && f->kind != feature::enumeration && f->kind != feature::boolean)
    return err(ZT_ERR_NOT_INTEGER);
  *value = f->i;
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_set_float(void* h, const char* name, double value) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!writable(f)) return err(ZT_ERR_NOT_WRITABLE);
  // An integer feature is not converted; it answers that it is no float.
  if (f->kind != feature::real) return err(ZT_ERR_NOT_FLOAT);
  f->f = value;
  notify_locked(f);
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_get_float(void* h, const char* name, double* value) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!value) return err(GC_ERR_INVALID_PARAMETER);
  if (f->kind != feature::real) return err(ZT_ERR_NOT_FLOAT);
  *value = f->f;
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_set_register(void* h, const char* name, void* buffer,
                                                                       size_t* size) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (f->kind != feature::reg) return err(GC_ERR_INVALID_PARAMETER);
  // A write has to match the register's length exactly, while the read below accepts a larger
  // buffer and reports the length used.
  if (!buffer || !size || *size != f->length) return err(GC_ERR_INVALID_PARAMETER);
  std::memcpy(m->memory.data() + f->address, buffer, f->length);
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_genapi_get_register(void* h, const char* name, void* buffer,
                                                                       size_t* size) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (f->kind != feature::reg) return err(GC_ERR_INVALID_PARAMETER);
  if (!buffer || !size || *size < f->length) return err(GC_ERR_INVALID_PARAMETER);
  std::memcpy(buffer, m->memory.data() + f->address, f->length);
  *size = f->length;
  return GC_ERR_SUCCESS;
}

#ifndef FAKE_NO_LOAD_CFG
// Left out when FAKE_NO_LOAD_CFG is defined, which gives a producer without this function for
// testing a consumer's handling of that.
__attribute__((visibility("default"))) GC_ERROR zt_genapi_load_cfg(void* h, const char* path) {
  ZT_MODULE_ENTRY(m, h);
  // A null path becomes an empty one, which cannot be opened and so takes the same error as a
  // missing file.
  std::ifstream in(path ? path : "");
  if (!in) return err(GC_ERR_ACCESS_DENIED);
  try {
    nlohmann::json doc = nlohmann::json::parse(in);
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      GC_ERROR rc = GC_ERR_SUCCESS;
      // Integers and strings are accepted; floats, booleans and nested values are refused.
      if (it->is_number_integer())
        rc = set_integer_locked(m, it.key().c_str(), it->get<int64_t>());
      else if (it->is_string())
        rc = set_string_locked(m, it.key().c_str(), it->get<std::string>().c_str());
      else
        rc = ZT_ERR_EXCEPTION;
      // Stops at the first entry refused, and the more exact code is replaced by this one. Entries
      // applied before it keep their new values.
      if (rc != GC_ERR_SUCCESS) return err(ZT_ERR_EXCEPTION);
    }
  } catch (...) {
    return err(ZT_ERR_EXCEPTION);
  }
  return GC_ERR_SUCCESS;
}
#endif

#ifndef FAKE_NO_XML
// Takes the lock directly without the common start, so it has no call counter and cannot be made
// to fail by fake_fail. FAKE_NO_XML leaves it out.
__attribute__((visibility("default"))) GC_ERROR zt_get_xml(void* h, int32_t, char* buffer, size_t* size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!size) return err(GC_ERR_INVALID_PARAMETER);
  module* m = nullptr;
  if (GC_ERROR rc = zt_check(h, &m)) return rc;
  // The size is that of the text alone, without a terminating zero, and none is written.
  if (!buffer) {
    *size = m->xml.size();
    return GC_ERR_SUCCESS;
  }
  if (*size < m->xml.size()) {
    *size = m->xml.size();
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  std::memcpy(buffer, m->xml.data(), m->xml.size());
  *size = m->xml.size();
  return GC_ERR_SUCCESS;
}
#endif

__attribute__((visibility("default"))) GC_ERROR zt_get_node_info(void* h, const char* name, void* info) {
  ZT_FEATURE_ENTRY(m, f, h, name);
  if (!info) return err(GC_ERR_INVALID_PARAMETER);
  // The caller must provide room for 12 32-bit integers, 48 bytes, since no size is passed. The
  // feature's integer value fills the ninth and tenth of them.
  int32_t record[12] = {};
  record[0] = f->gtype >= 0 ? f->gtype : static_cast<int32_t>(f->kind) + 2;
  record[1] = f->gtype >= 0 ? f->access : 4;
  std::memcpy(&record[8], &f->i, sizeof f->i);
  std::memcpy(info, record, sizeof record);
  return GC_ERR_SUCCESS;
}

// --- the scripted feature tree (fake_define) -------------------------------

// A module with a feature tree; -1014 (no node map) otherwise.
#define ZT_TREE_ENTRY(m, h) \
  ZT_MODULE_ENTRY(m, h);    \
  if (!m->scripted) return err(GC_ERR_INVALID_ID)

__attribute__((visibility("default"))) GC_ERROR zt_get_xml_info(void* h, const char** info) {
  ZT_MODULE_ENTRY(m, h);
  if (!info) return err(GC_ERR_INVALID_PARAMETER);
  // The caller needs room for two pointers. They lead to the module's own strings and hold until
  // fake_define sets new texts or the tree is destroyed.
  info[0] = m->info_first.c_str();
  info[1] = m->info_second.c_str();
  return GC_ERR_SUCCESS;
}

}  // extern "C"
// A list answer: the number always, the records when the capacity allows.
template <class Fill>
GC_ERROR put_list(size_t n, uint32_t* count, bool have_array, Fill&& fill) {
  // The count is the capacity on the way in and the number of records on the way out. Without an
  // array only the number is answered.
  if (!have_array) {
    *count = static_cast<uint32_t>(n);
    return GC_ERR_SUCCESS;
  }
  // Nothing is written to the array when it is too small; the caller learns the number needed and
  // can ask again.
  if (*count < n) {
    *count = static_cast<uint32_t>(n);
    return err(GC_ERR_BUFFER_TOO_SMALL);
  }
  fill();
  *count = static_cast<uint32_t>(n);
  return GC_ERR_SUCCESS;
}
extern "C" {

#pragma pack(push, 1)
// Both records are packed and written straight into the consumer's array, so its layout has to
// match byte for byte. The names point to the module's strings and are not copies.
struct feature_record {
  const char* name;
  int32_t type;
  int32_t access;
};
// Packing makes this 13 bytes with 8-byte pointers; with normal alignment it would be 16, and from
// the second record on a reader would be off.
struct node_record {
  const char* name;
  int32_t type;
  uint8_t flag;
};
#pragma pack(pop)

// The count is read and written as 32 bits, as the producers do.
__attribute__((visibility("default"))) GC_ERROR zt_get_features(void* h, feature_record* array, uint32_t* count) {
  ZT_MODULE_ENTRY(m, h);
  if (!count) return err(GC_ERR_INVALID_PARAMETER);
  if (!m->scripted) return err(GC_ERR_INVALID_ID);
  // Collected first, so that the number reported leaves out the hidden categories with visibility
  // 3.
  std::vector<const category*> shown;
  for (const auto& c : m->categories)
    if (c.visibility != 3) shown.push_back(&c);
  return put_list(shown.size(), count, array != nullptr, [&] {
    // Type 8 is the number fake_define gives to categories, and 3 is the access value for reading
    // alone.
    for (size_t k = 0; k < shown.size(); ++k) array[k] = {shown[k]->name.c_str(), 8, 3};
  });
}

__attribute__((visibility("default"))) GC_ERROR zt_get_nodes(void* h, const char* name, node_record* array,
                                                             uint32_t* count) {
  ZT_MODULE_ENTRY(m, h);
  if (!name || !count) return err(GC_ERR_INVALID_PARAMETER);
  if (!m->scripted) return err(GC_ERR_INVALID_ID);
  const category* c = nullptr;
  for (const auto& k : m->categories)
    if (k.name == name) c = &k;
  if (!c) return err(ZT_ERR_NOT_FOUND);
  std::vector<node_record> shown;
  for (const auto& n : c->nodes) {
    auto f = m->features.find(n);
    // A name that is no feature but names a category becomes a category record; a name that is
    // neither is left out without an error.
    if (f == m->features.end()) {
      for (const auto& k : m->categories)
        if (k.name == n) shown.push_back({k.name.c_str(), 8, 0});
      continue;
    }
    // The name points to the key in the feature map, which stays in place while other features are
    // added.
    if (f->second.visibility != 3) shown.push_back({f->first.c_str(), f->second.gtype, 0});
  }
  return put_list(shown.size(), count, array != nullptr, [&] {
    for (size_t k = 0; k < shown.size(); ++k) array[k] = shown[k];
  });
}

__attribute__((visibility("default"))) GC_ERROR zt_get_access(void* h, const char* name, int32_t* access) {
  ZT_MODULE_ENTRY(m, h);
  if (!name || !access) return err(GC_ERR_INVALID_PARAMETER);
  feature* f = find(m, name);
  // An unknown name answers the general error here, not ZT_ERR_NOT_FOUND as the value calls do.
  if (!f) return err(GC_ERR_ERROR);
  *access = f->gtype >= 0 ? f->access : 4;
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_get_integer_info(void* h, const char* name, int64_t* value,
                                                                    int64_t* mn, int64_t* mx, int64_t* inc) {
  ZT_MODULE_ENTRY(m, h);
  // Cleared before the checks, so the limits read 0 also when the call fails. Each of the three
  // pointers may be null.
  for (int64_t* p : {mn, mx, inc})
    if (p) *p = 0;
  if (!name || !value) return err(GC_ERR_ERROR);
  feature* f = find(m, name);
  if (!f) return err(ZT_ERR_NOT_FOUND);
  if (!readable(f)) return err(ZT_ERR_NOT_READABLE);
  *value = f->i;
  if (f->kind == feature::integer) {
    if (mn) *mn = f->imin;
    if (mx) *mx = f->imax;
    if (inc) *inc = f->iinc;
  } else if (f->kind == feature::enumeration) {
    // An enumeration reports its current number as both limits, with an increment of 0. A boolean
    // leaves the limits at 0.
    if (mn) *mn = f->i;
    if (mx) *mx = f->i;
  } else if (f->kind != feature::boolean) {
    return err(ZT_ERR_NOT_INTEGER);
  }
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_get_float_info(void* h, const char* name, double* value, double* mn,
                                                                  double* mx, double* inc) {
  ZT_MODULE_ENTRY(m, h);
  // As with integers, the limits are optional and are cleared before a check can fail.
  for (double* p : {mn, mx, inc})
    if (p) *p = 0;
  if (!name || !value) return err(GC_ERR_ERROR);
  feature* f = find(m, name);
  if (!f) return err(ZT_ERR_NOT_FOUND);
  if (!readable(f)) return err(ZT_ERR_NOT_READABLE);
  if (f->kind != feature::real) return err(ZT_ERR_NOT_FLOAT);
  *value = f->f;
  if (mn) *mn = f->fmin;
  if (mx) *mx = f->fmax;
  if (inc) *inc = f->finc;
  return GC_ERR_SUCCESS;
}

__attribute__((visibility("default"))) GC_ERROR zt_get_enum_info(void* h, const char* name, std::string* current,
                                                                 std::vector<std::string>* entries) {
  ZT_MODULE_ENTRY(m, h);
  // The call passes C++ strings and vectors, so the consumer and this library must be built with
  // compatible standard libraries.
  if (!name || !current || !entries) return err(GC_ERR_ERROR);
  feature* f = find(m, name);
  if (!f) return err(ZT_ERR_NOT_FOUND);
  if (!readable(f)) return err(ZT_ERR_NOT_READABLE);
  if (f->kind != feature::enumeration) return err(ZT_ERR_NOT_ENUM);
  // Replaces what the caller's list held.
  entries->clear();
  bool found = false;
  for (const auto& e : f->entries) {
    entries->push_back(e.first);
    if (e.second == f->i) {
      *current = e.first;
      found = true;
    }
  }
  // An enumeration without entries answers an empty list and an empty current name.
  if (f->entries.empty()) current->clear();
  // Entries without a current one answer an error, but the list has been filled by then and can
  // still be used.
  return found || f->entries.empty() ? GC_ERR_SUCCESS : err(ZT_ERR_NOT_ENUM);
}

// Every call adds a registration; there is no call that removes one.
__attribute__((visibility("default"))) GC_ERROR zt_node_register(void* h, const char* name, node_callback cb,
                                                                 uint64_t* id) {
  ZT_MODULE_ENTRY(m, h);
  if (!name || !cb || !id) return err(GC_ERR_INVALID_PARAMETER);
  feature* f = find(m, name);
  if (!f) return err(GC_ERR_ERROR);
  // Registering the same callback twice makes it run twice for a change.
  f->callbacks.push_back(cb);
  *id = reinterpret_cast<uint64_t>(f);
  count("registrations");
  return GC_ERR_SUCCESS;
}

// This one and the next exist so that the names can be found; they take no lock and are not
// counted.
__attribute__((visibility("default"))) GC_ERROR zt_get_enum_array(void) { return GC_ERR_NOT_IMPLEMENTED; }
__attribute__((visibility("default"))) GC_ERROR zt_get_node_state(void) { return GC_ERR_NOT_IMPLEMENTED; }

__attribute__((visibility("default"))) GC_ERROR zt_set_language(int32_t language) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Values other than 0 and 1 are recorded as 4096, and the call succeeds for those too.
  g_counters["language"] = language == 0 || language == 1 ? language : 4096;
  count("language_calls");
  return GC_ERR_SUCCESS;
}

}  // extern "C"
