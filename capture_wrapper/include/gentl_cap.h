// C++ side of the capture library: the producer loaders, the exception type
// and the capture object behind the kcap_* functions.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "kcap_api.h"
#include "zt_gentl_api.h"

// The producer's zt_* extension entry points.
typedef GC_ERROR (*Pzt_genapi_call_command)(void* module, const char* name);
typedef GC_ERROR (*Pzt_genapi_set_string)(void* module, const char* name, const char* value);
typedef GC_ERROR (*Pzt_genapi_get_string)(void* module, const char* name, char* value, size_t* size);
typedef GC_ERROR (*Pzt_genapi_set_integer)(void* module, const char* name, int64_t value);
// The result comes back through value; the return is the GenTL status, so value is meaningful only
// after a success code.
typedef GC_ERROR (*Pzt_genapi_get_integer)(void* module, const char* name, int64_t* value);
typedef GC_ERROR (*Pzt_genapi_set_float)(void* module, const char* name, double value);
typedef GC_ERROR (*Pzt_genapi_get_float)(void* module, const char* name, double* value);
typedef GC_ERROR (*Pzt_genapi_set_register)(void* module, const char* name, void* buffer, size_t* size);
typedef GC_ERROR (*Pzt_genapi_get_register)(void* module, const char* name, void* buffer, size_t* size);
// The entry table binds this export to a member with another name: "zt_genapi_load_cfg" is looked
// up, but callers use m_zt_genapi_load_ini.
typedef GC_ERROR (*Pzt_genapi_load_cfg)(void* module, const char* path);
typedef GC_ERROR (*Pzt_get_xml)(void* module, int32_t url_index, char* buffer, size_t* size);
// kcap_node_info is an alias of the producer's zt_node_info, so the caller's record can be handed
// straight through without conversion.
typedef GC_ERROR (*Pzt_get_node_info)(void* module, const char* name, kcap_node_info* info);
typedef GC_ERROR (*Pzt_get_enum_array)(void);  // bound, never called
typedef GC_ERROR (*Pzt_get_node_state)(void);  // bound, never called
// This entry and the two log entries below are optional in the table, so test the bound pointer
// for null before a call.
typedef GC_ERROR (*Pzt_set_language)(int32_t language);
typedef GC_ERROR (*Pzt_init_log)(const char* path, int32_t level);
typedef GC_ERROR (*Pzt_uninit_log)(void);

// Entry points in binding order: X(member, exported name, pointer type, required, bound by CStdLoadCtiEx).
#define KCAP_ENTRY_POINTS(X)                                                                     \
  X(GCGetInfo, "GCGetInfo", PGCGetInfo, true, true)                                              \
  X(GCGetLastError, "GCGetLastError", PGCGetLastError, true, true)                               \
  X(GCInitLib, "GCInitLib", PGCInitLib, true, true)                                              \
  X(GCCloseLib, "GCCloseLib", PGCCloseLib, true, true)                                           \
  X(GCReadPort, "GCReadPort", PGCReadPort, true, true)                                           \
  X(GCWritePort, "GCWritePort", PGCWritePort, true, true)                                        \
  X(GCGetPortURL, "GCGetPortURL", PGCGetPortURL, true, true)                                     \
  X(GCGetPortInfo, "GCGetPortInfo", PGCGetPortInfo, true, true)                                  \
  X(GCRegisterEvent, "GCRegisterEvent", PGCRegisterEvent, true, true)                            \
  X(GCUnregisterEvent, "GCUnregisterEvent", PGCUnregisterEvent, true, true)                      \
  X(EventGetData, "EventGetData", PEventGetData, true, true)                                     \
  X(EventGetDataInfo, "EventGetDataInfo", PEventGetDataInfo, true, true)                         \
  X(EventGetInfo, "EventGetInfo", PEventGetInfo, true, true)                                     \
  X(EventFlush, "EventFlush", PEventFlush, true, true)                                           \
  X(EventKill, "EventKill", PEventKill, true, true)                                              \
  X(TLOpen, "TLOpen", PTLOpen, true, true)                                                       \
  X(TLClose, "TLClose", PTLClose, true, true)                                                    \
  X(TLGetInfo, "TLGetInfo", PTLGetInfo, true, true)                                              \
  X(TLGetNumInterfaces, "TLGetNumInterfaces", PTLGetNumInterfaces, true, true)                   \
  X(TLGetInterfaceID, "TLGetInterfaceID", PTLGetInterfaceID, true, true)                         \
  X(TLGetInterfaceInfo, "TLGetInterfaceInfo", PTLGetInterfaceInfo, true, true)                   \
  X(TLOpenInterface, "TLOpenInterface", PTLOpenInterface, true, true)                            \
  X(TLUpdateInterfaceList, "TLUpdateInterfaceList", PTLUpdateInterfaceList, true, true)          \
  X(IFClose, "IFClose", PIFClose, true, true)                                                    \
  X(IFGetInfo, "IFGetInfo", PIFGetInfo, true, true)                                              \
  X(IFGetNumDevices, "IFGetNumDevices", PIFGetNumDevices, true, true)                            \
  X(IFGetDeviceID, "IFGetDeviceID", PIFGetDeviceID, true, true)                                  \
  X(IFUpdateDeviceList, "IFUpdateDeviceList", PIFUpdateDeviceList, true, true)                   \
  X(IFGetDeviceInfo, "IFGetDeviceInfo", PIFGetDeviceInfo, true, true)                            \
  X(IFOpenDevice, "IFOpenDevice", PIFOpenDevice, true, true)                                     \
  X(DevGetPort, "DevGetPort", PDevGetPort, true, true)                                           \
  X(DevGetNumDataStreams, "DevGetNumDataStreams", PDevGetNumDataStreams, true, true)             \
  X(DevGetDataStreamID, "DevGetDataStreamID", PDevGetDataStreamID, true, true)                   \
  X(DevOpenDataStream, "DevOpenDataStream", PDevOpenDataStream, true, true)                      \
  X(DevGetInfo, "DevGetInfo", PDevGetInfo, true, true)                                           \
  X(DevClose, "DevClose", PDevClose, true, true)                                                 \
  X(DSAnnounceBuffer, "DSAnnounceBuffer", PDSAnnounceBuffer, true, true)                         \
  X(DSAllocAndAnnounceBuffer, "DSAllocAndAnnounceBuffer", PDSAllocAndAnnounceBuffer, true, true) \
  X(DSFlushQueue, "DSFlushQueue", PDSFlushQueue, true, true)                                     \
  X(DSStartAcquisition, "DSStartAcquisition", PDSStartAcquisition, true, true)                   \
  X(DSStopAcquisition, "DSStopAcquisition", PDSStopAcquisition, true, true)                      \
  X(DSGetInfo, "DSGetInfo", PDSGetInfo, true, true)                                              \
  X(DSGetBufferID, "DSGetBufferID", PDSGetBufferID, true, true)                                  \
  X(DSClose, "DSClose", PDSClose, true, true)                                                    \
  X(DSRevokeBuffer, "DSRevokeBuffer", PDSRevokeBuffer, true, true)                               \
  X(DSQueueBuffer, "DSQueueBuffer", PDSQueueBuffer, true, true)                                  \
  X(DSGetBufferInfo, "DSGetBufferInfo", PDSGetBufferInfo, true, true)                            \
  X(GCGetNumPortURLs, "GCGetNumPortURLs", PGCGetNumPortURLs, true, true)                         \
  X(GCGetPortURLInfo, "GCGetPortURLInfo", PGCGetPortURLInfo, true, true)                         \
  X(zt_genapi_call_command, "zt_genapi_call_command", Pzt_genapi_call_command, true, true)       \
  X(zt_genapi_set_string, "zt_genapi_set_string", Pzt_genapi_set_string, true, true)             \
  X(zt_genapi_get_string, "zt_genapi_get_string", Pzt_genapi_get_string, true, true)             \
  X(zt_genapi_set_integer, "zt_genapi_set_integer", Pzt_genapi_set_integer, true, true)          \
  X(zt_genapi_get_integer, "zt_genapi_get_integer", Pzt_genapi_get_integer, true, true)          \
  X(zt_genapi_set_float, "zt_genapi_set_float", Pzt_genapi_set_float, true, true)                \
  X(zt_genapi_get_float, "zt_genapi_get_float", Pzt_genapi_get_float, true, true)                \
  X(zt_genapi_set_register, "zt_genapi_set_register", Pzt_genapi_set_register, false, false)     \
  X(zt_genapi_get_register, "zt_genapi_get_register", Pzt_genapi_get_register, false, false)     \
  X(zt_genapi_load_ini, "zt_genapi_load_cfg", Pzt_genapi_load_cfg, true, true)                   \
  X(zt_get_xml, "zt_get_xml", Pzt_get_xml, false, true)                                          \
  X(zt_get_node_info, "zt_get_node_info", Pzt_get_node_info, false, true)                        \
  X(zt_get_enum_array, "zt_get_enum_array", Pzt_get_enum_array, false, true)                     \
  X(zt_get_node_state, "zt_get_node_state", Pzt_get_node_state, false, true)                     \
  X(zt_set_language, "zt_set_language", Pzt_set_language, false, false)                          \
  X(zt_init_log, "zt_init_log", Pzt_init_log, false, false)                                      \
  X(zt_uninit_log, "zt_uninit_log", Pzt_uninit_log, false, false)

// GenTL error with the producer's code; what() is "GenTL error <code><text>".
class KCAP_API kcap_gentl_error : public std::runtime_error {
 public:
  kcap_gentl_error(int32_t code, const std::string& text);
  // As the first virtual function without an inline body, the destructor decides where the vtable
  // and type information are emitted. That gives one shared copy, which lets a catch in another
  // module match the type.
  ~kcap_gentl_error() override;
  int32_t code() const { return m_code; }

 private:
  // Kept as a number beside the text so that handlers can branch on the producer's code without
  // parsing what().
  int32_t m_code;
};

// The loader the library uses: one producer per process, pointers class-wide.
class KCAP_API CStdLoadCti {
 public:
  CStdLoadCti();
  virtual ~CStdLoadCti();
  // A copy would hold the same module handle twice, and both objects would then take themselves
  // for its owner.
  CStdLoadCti(const CStdLoadCti&) = delete;
  CStdLoadCti& operator=(const CStdLoadCti&) = delete;

  // Loads and binds; true at once when a producer is held already. A failed
  // load leaves nothing held and nothing bound.
  bool load_sdk(const char* path);
  // The entry points are static, so an unload through one object takes them away from every user
  // in the process. Close streams, devices, cards and the system first, since closing them needs
  // those same pointers.
  void unload_sdk();
  bool is_loaded() const { return m_handle != nullptr; }

// One static pointer per table row; required and ex are ignored here. The row for GCInitLib, for
// example, becomes static PGCInitLib m_GCInitLib. A new row also needs its static definition,
// which the same table can generate.
#define KCAP_DECLARE_STATIC(member, name, type, required, ex) static type m_##member;
  KCAP_ENTRY_POINTS(KCAP_DECLARE_STATIC)
#undef KCAP_DECLARE_STATIC

 private:
  // Static like the pointers it resets, so it acts on the whole class and not on one loader
  // object.
  static void clear_pointers();
  // Belongs to the object while the pointers belong to the class: is_loaded() on a second loader
  // reports that loader's own handle, not whether the shared pointers are bound. CGentlCap
  // therefore keeps a single static loader.
  void* m_handle = nullptr;
};

// Per-instance loader (every bound name required, no unload).
class KCAP_API CStdLoadCtiEx {
 public:
  CStdLoadCtiEx();
  virtual ~CStdLoadCtiEx();
  // Not copyable, because the handle and the pointers taken from it must stay with one owner.
  CStdLoadCtiEx(const CStdLoadCtiEx&) = delete;
  CStdLoadCtiEx& operator=(const CStdLoadCtiEx&) = delete;

  // Fills this object's own members, so two instances can hold different producers at once without
  // touching the class-wide pointers of CStdLoadCti.
  bool load_sdk(const char* path);
  bool is_loaded() const { return m_handle != nullptr; }

  void* m_handle = nullptr;
// A row whose ex flag is false still gets a member, but of type nullptr_t: m_zt_set_language
// exists here and any attempt to call it fails to compile. nullptr_t has the size of a void
// pointer, so such rows still take a slot in the object. The other rows keep their real type and
// start as null.
#define KCAP_DECLARE_MEMBER_IF_EX(member, name, type, required, ex) \
  std::conditional_t<ex, type, std::nullptr_t> m_##member = nullptr;
  KCAP_ENTRY_POINTS(KCAP_DECLARE_MEMBER_IF_EX)
#undef KCAP_DECLARE_MEMBER_IF_EX

 private:
  void clear();
};

// Scoped lock over a mutex pointer with a released flag.
class KCAP_API CCapAutoLock {
 public:
  // A null mutex is accepted and makes the whole object a no-op, so callers can lock conditionally
  // without a second code path. The mutex is recursive, so a thread already holding it can build
  // another guard in a nested call without blocking itself.
  explicit CCapAutoLock(std::recursive_mutex* m) : m_mutex(m) {
    if (m_mutex) m_mutex->lock();
  }
  // Skips the unlock after release(); a second unlock would take away a lock level that belongs to
  // an outer guard, or unlock a mutex the thread no longer holds.
  virtual ~CCapAutoLock() {
    if (m_mutex && !m_released) m_mutex->unlock();
  }
  // Ends the lock before the scope does. The flag makes repeated calls harmless: the first
  // unlocks, later ones and the destructor do nothing. There is no way to lock again through the
  // same guard.
  void release() {
    if (m_mutex && !m_released) m_mutex->unlock();
    m_released = true;
  }
  CCapAutoLock(const CCapAutoLock&) = delete;
  CCapAutoLock& operator=(const CCapAutoLock&) = delete;

 private:
  // Borrowed, not owned: the mutex must outlive the guard.
  std::recursive_mutex* m_mutex;
  bool m_released = false;
};

// How deep a connect or close reaches along the module chain. These numbers are not the module
// levels taken by module_at and the kcap_* functions: a card is 1 here but 0 there, and a device
// is 2 here but 1 there. Do not pass one for the other.
enum _cap_level {
  CAP_LEVEL_SYSTEM = 0,
  CAP_LEVEL_CARD = 1,
  CAP_LEVEL_DEVICE = 2
};

// Selects what the get_*_info functions return. The values are explicit and have gaps, so add new
// entries with their own number instead of relying on the enum's counting.
enum _cap_tl_info_ {
  CAP_INFO_ID = 0,
  CAP_INFO_XML = 2,
  CAP_INFO_VENDOR = 3,
  CAP_INFO_MODEL = 4,
  CAP_INFO_NUM_CARDS = 1101,
  CAP_INFO_NUM_DEVICES = 1201,
  CAP_INFO_REMOTE_XML = 1301,
  CAP_INFO_NUM_STREAMS = 1401
};

// A plain alias of int64_t, so the compiler accepts any integer where a _typedef_camera_ is
// expected.
typedef int64_t _typedef_camera_;

// Trigger and output settings read by call_trigger.
struct _device_io_control {
  // The reserved blocks hold the named fields at fixed offsets: 8 + 8 + 80 puts output_mask at 96,
  // its 224 bytes end at 320, and trigger_delay plus 8 reserved bytes puts output_delay at 336.
  // The record is 344 bytes; resizing a block moves every field after it.
  uint8_t reserved0[8];
  double exposure_time;  // 8
  uint8_t reserved1[80];
  char output_mask[224];  // 96
  double trigger_delay;   // 320
  uint8_t reserved2[8];
  double output_delay;  // 336
};

// Opaque to this interface: 48 bytes with no named field, where the size is the part callers
// depend on.
struct _card_features_ {
  uint8_t reserved[48];
};

// One fetched frame: the producer's buffer handle and the user pointer that goes with it. Both
// start as null, so an untouched record is recognisable as holding no frame.
struct kcap_new_buffer {
  BUFFER_HANDLE buffer = nullptr;
  void* user_pointer = nullptr;
};

// One capture object per camera path. The loader, the system handle and the card handles are
// static and shared by all objects, while the device, remote port, stream, event, buffers and
// frame thread belong to the object. The usual order is init_sdk, connect_system,
// connect_gentl_by_index, optional buffer registration, then a start, and the reverse to close.
// Frames arrive either through the callback on the frame thread or by polling kcap_get_buf, with
// back_buffer returning each one.
class KCAP_API CGentlCap {
 public:
  CGentlCap();
  virtual ~CGentlCap();
  // Copying would duplicate producer handles and buffer ownership; the thread and mutex members
  // cannot be copied in any case.
  CGentlCap(const CGentlCap&) = delete;
  CGentlCap& operator=(const CGentlCap&) = delete;

  // Library-wide
  static bool init_sdk(const char* path);
  static bool init_sdk_ex(int mode);
  // The argument has a default and is ignored by name, so uninit_sdk() and uninit_sdk(0) are the
  // same call.
  static void uninit_sdk(int unused = 0);
  static void set_language();
  static bool connect_system();
  static bool close_system();
  static int init_log(const char* path, unsigned level);
  static int uninit_log();
  static int get_last_error();
  // The producer the build loads by default (resolved as the README says).
  static std::string default_producer_path();
  // Every file of the default producer's name, in the order kcap_init tries them; it skips those
  // it cannot load and says which.
  static std::vector<std::string> default_producer_candidates();
  // True for an object made by this library and not yet destroyed.
  static bool is_capture(const void* p);

  // Cards and the module chain
  static int open_card(unsigned index);
  static bool close_card(void* card);
  static int check_card(const void* p);
  static unsigned get_if_num();
  static unsigned get_device_count(void* card);
  static bool get_card_info(unsigned card, _cap_tl_info_ cmd, char* buf, size_t* size);
  bool connect_gentl_by_index(unsigned card, unsigned device, _cap_level level);
  // Stands for card 0, device 0 at system level; it does not ask for a device. Use one of the two
  // wrappers below to reach a camera.
  bool connect_gentl() { return connect_gentl_by_index(0, 0, CAP_LEVEL_SYSTEM); }
  // Picks the card's first device: card 2 becomes connect_gentl_by_index(2, 0, CAP_LEVEL_DEVICE).
  bool connect_gentl_by_card(unsigned card) { return connect_gentl_by_index(card, 0, CAP_LEVEL_DEVICE); }
  bool connect_gentl_by_device(unsigned card, unsigned device) {
    return connect_gentl_by_index(card, device, CAP_LEVEL_DEVICE);
  }
  bool close_gentl_by_level(_cap_level level);
  // The three wrappers differ only in the level they pass. A close at system level concerns state
  // that other capture objects share, so prefer the device level when just one camera is to go.
  bool close_gentl() { return close_gentl_by_level(CAP_LEVEL_SYSTEM); }
  bool close_card_gentl() { return close_gentl_by_level(CAP_LEVEL_CARD); }
  bool close_device_gentl() { return close_gentl_by_level(CAP_LEVEL_DEVICE); }
  bool close_camera();
  unsigned get_dev_num(unsigned card);
  // Answers 1 for every card and device without asking the producer, so the result does not prove
  // that the device exists.
  unsigned get_ds_num(unsigned, unsigned) { return 1; }
  bool get_device_info(unsigned index, _cap_tl_info_ cmd, char* buf, size_t* size);
  bool get_stream_info(unsigned index, _cap_tl_info_ cmd, char* buf, size_t* size);
  bool match_serial_number(std::string& serial);

  // Acquisition
  bool set_start_param(_cap_start_stream_param_* param);
  bool kcap_set_callback_param(_cxp_callback_param_* param);
  bool start_gentl_capture(kcap_frame_callback callback, void* user, unsigned count, uint64_t cap_count,
                           bool user_requeue, bool with_thread);
  // Starts nothing and reports failure. A call that leaves out the arguments still compiles and
  // lands here, so check the result.
  bool start_gentl_capture() { return false; }
  bool kcap_start(unsigned count);
  bool kcap_stop();
  bool stop_gentl_capture();
  void clear_data();
  bool kcap_get_buf(uint64_t timeout, void** buffer, void** base, size_t* size);
  bool kcap_copy_one_buffer(uint64_t timeout, void* destination, size_t* length);
  // In GenTL a delivered buffer is not filled again until it is queued, so a polling caller that
  // keeps buffers without handing them back runs the stream dry.
  bool back_buffer(void* buffer);
  bool get_buffer(void* buffer, void** base, size_t* size);
  bool get_buf_pixformat(void* buffer, uint64_t* format);
  int check_buffer_index(void* buffer);
  bool capture_wait(uint64_t unused);
  bool create_get_thread(void* user);
  // Passes the object itself as the user value, for callers with no context of their own.
  bool create_get_thread() { return create_get_thread(this); }
  void play_get_threader(void* user);
  bool register_vi_buffer(char* base, size_t total, int count);
  bool unregister_vi_buffer();
  bool get_vi_one_buffer(uint64_t timeout, void** buffer, void* array, unsigned* index);
  // The array describes memory the caller owns. It must stay valid until the registration is
  // released, because the producer writes frames into it.
  bool register_cuda_buffer(_sim_cuda_data_* array, int count);
  bool unregister_cuda_buffer();
  // The record is packed: 2 + 8 + 8 + 130 gives 148 bytes with base at offset 2, so element 1
  // starts at byte 148. Both sides must step through the array with exactly this type.
  bool register_user_buffer(_sim_user_data_* array, int count);
  bool unregister_user_buffer();
  bool kcap_get_data_stream_info(_cxp_ds_info_* info, bool unused);
  bool kcap_get_buf_info(void* buffer, _cxp_buf_info_* info, bool skip_offsets);
  bool kcap_get_buf_fill(void* buffer, _cxp_buf_fill_* fill);
  bool is_running();
  // True while the frame thread of this object runs its loop.
  bool thread_active() const { return m_thread_active.load(); }

  // Features
  bool set_features_by_file(void* module, const char* file, bool print);
  bool kcap_get_xml(void* module, char* buffer, size_t* size);
  bool kcap_get_node_info(void* module, const char* name, kcap_node_info* info);
  bool kcap_get_port(unsigned which, void** handle);
  // Discards its argument; calling it does not change what get_last_error returns.
  void set_last_error(int) {}
  // Module of this object at a level (0 card, 1 device, 2 remote, 3 stream); null when there is none.
  void* module_at(int level) const;

  // Camera and trigger convenience
  bool read_remote_features(_cxp_std_features_* f);
  void write_remote_features(_cxp_std_features_* f);
  void print_remote_camera_info(_cxp_std_features_* f);
  void print_remote_camera_info_ex();
  bool set_camera_params(_typedef_camera_ camera);
  bool set_card_params(_card_features_* features);
  bool set_features_by_command(CGentlCap* camera);
  GC_ERROR call_trigger();
  bool call_trigger(_device_io_control* c);
  bool set_camera_white_balance(long value);
  void print_device_trigger();
  void wait_for_user_input();
  // Does no work and reports success, so true says nothing about the camera.
  bool init_remote_address() { return true; }
  bool get_pixformat_by_cmd(uint64_t* format, std::string& name);
  static uint32_t bl_endian_uint32(uint32_t value);

  // Process-wide state
  static CStdLoadCti m_gentl_api;
  static bool m_api_is_init;
  static TL_HANDLE m_h_system;
  // Eight slots shared by the process, so a card index must be below 8 before it is used here.
  static IF_HANDLE m_h_if_array[8];
  static int m_sdk_mode;

  // These three handles are the object's own part of the chain, null until opened. The remote port
  // is obtained from the device and the stream is opened on it, so the stream has to close before
  // the device.
  DEV_HANDLE m_h_device = nullptr;
  PORT_HANDLE m_h_remote = nullptr;
  DS_HANDLE m_h_stream = nullptr;
  _cxp_std_features_ m_std_features{};
  // -1 means no card is chosen; test for it before using the value as an index into m_h_if_array.
  int32_t m_card_index = -1;
  kcap_frame_callback m_callback = nullptr;
  uint64_t m_cap_count = 0;
  CStdLoadCtiEx m_loader_a;
  CStdLoadCtiEx m_loader_b;
  // Must be joined or detached before the object is destroyed: destroying a std::thread that is
  // still joinable ends the process through std::terminate.
  std::thread m_thread;
  EVENT_HANDLE m_event = nullptr;
  kcap_new_buffer m_new_buffer;
  // The array and m_buffer_handle_count belong together; change both in one step, since the
  // pointer alone does not tell its length.
  BUFFER_HANDLE* m_buffer_handles = nullptr;
  int32_t m_buffer_handle_count = 0;
  uint64_t m_payload_size = 0;
  bool m_user_requeue = false;
  // Starts as an endless wait. With that value a fetch returns only for a frame or when the event
  // is killed, so stopping needs more than a flag.
  uint64_t m_timeout = GENTL_INFINITE;
  bool m_running = false;
  // Recursive, so a method that holds it can call another public method of the same object that
  // locks again.
  std::recursive_mutex m_mutex;
  // The argument for PlayThreaderWork. It is a member and not a local because the new thread may
  // read it after the function that started it has returned.
  std::pair<CGentlCap*, void*> m_thread_arg{nullptr, nullptr};
  // Zero in the first field means the library sends the camera its start and stop commands.
  _cap_start_stream_param_ m_start_param{0, 0};
  int32_t m_buf_kind = 0;
  // An untyped pointer, because the registered array may hold different record types. Read it
  // together with m_buf_kind, which tells them apart, and m_buf_count, its length.
  void* m_buf_array = nullptr;
  int32_t m_buf_count = 0;

 private:
  bool start_failed(GC_ERROR code);
  // Takes the result by reference and reports success separately; who names the caller.
  bool fetch(uint64_t timeout, kcap_new_buffer& got, const char* who);
  bool check_registration(GC_ERROR& code);
  bool requeue_quietly(void* buffer);
  // Lets a stop tell whether it was called from the frame callback. A thread that joins itself
  // fails with a deadlock error, so that case needs another path.
  bool on_frame_thread() const;
  bool has_leftovers() const;
  void release_registration();
  // Atomic because the frame thread and its observers touch it at the same time, unlike the plain
  // flags beside it.
  std::atomic<bool> m_thread_active{false};
  bool m_threaded = false;  // the running acquisition has a frame thread
  // The producer's acquisition was started (and the camera commanded) by this object: only then
  // is there anything to stop. A start another program's acquisition refused stops nothing of it.
  bool m_stream_started = false;
};

// Thread entry: runs play_get_threader on the pair's object; -1 without one.
KCAP_API int PlayThreaderWork(std::pair<CGentlCap*, void*>* arg);

extern "C" {
// C linkage leaves the names unmangled, so programs link to these variables by the exact spelling
// here; changing a letter breaks them.
KCAP_API extern bool g_enable_seh;
KCAP_API extern int g_gentl_lanugage;
}
