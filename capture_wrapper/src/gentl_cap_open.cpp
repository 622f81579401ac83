// Capture objects, the card table and the module chain system -> card ->
// device -> remote port -> data stream.
#include <cstring>
#include <new>

#include "kcap_private.h"

namespace {

// Slots of m_h_if_array that may be used. Indexes are held below this before a slot is touched, so
// it must not exceed the length of that array.
constexpr unsigned kCards = 8;
constexpr size_t kIdSize = 128;

// Zero covers several cases: library not initialised, index past the table, card not open, query
// failed, or no device present. A caller cannot tell them apart from the result alone.
unsigned device_count_on(unsigned card) {
  if (!CGentlCap::m_api_is_init || card >= kCards || !CGentlCap::m_h_system) return 0;
  IF_HANDLE iface = CGentlCap::m_h_if_array[card];
  if (!iface) return 0;
  bool8_t changed = 0;
  // A GenTL producer counts devices from the list made by the last update, so the refresh has to
  // come before the count. The infinite timeout means this call can block.
  CStdLoadCti::m_IFUpdateDeviceList(iface, &changed, GENTL_INFINITE);
  uint32_t count = 0;
  GC_ERROR rc = CStdLoadCti::m_IFGetNumDevices(iface, &count);
  if (rc != GC_ERR_SUCCESS) {
    // With the exception switch on, fail throws here and the return below is not reached.
    kcap::fail(rc, "[KCAP]get_dev_num error");
    return 0;
  }
  return count;
}

// A count answer: 4 bytes, with a size query when the buffer is null.
bool write_count(char* buf, size_t* size, int32_t count) {
  if (!buf) {
    *size = sizeof(int32_t);
    return true;
  }
  // With *size 2 on entry, nothing is written, *size becomes 4 and the answer is false, so the
  // caller can retry with a larger buffer.
  if (*size < sizeof(int32_t)) {
    *size = sizeof(int32_t);
    return false;
  }
  // Copied bytewise because a caller's char buffer need not be aligned for an int32_t.
  std::memcpy(buf, &count, sizeof count);
  *size = sizeof(int32_t);
  return true;
}

GC_ERROR read_xml(void* module, char* buf, size_t* size) {
  if (!CStdLoadCti::m_zt_get_xml) return GC_ERR_NOT_IMPLEMENTED;
  return CStdLoadCti::m_zt_get_xml(module, 0, buf, size);
}

GC_ERROR read_text(void* module, const char* name, char* buf, size_t* size) {
  return CStdLoadCti::m_zt_genapi_get_string(module, name, buf, size);
}

// Outcome of a module-information query: a count answer may be false without an error.
bool info_result(GC_ERROR code, bool count_ok, const char* text) {
  // An error code decides the answer before count_ok is looked at: fail returns false or throws. A
  // false count_ok after success means only that the buffer was too small.
  if (code != GC_ERR_SUCCESS) return kcap::fail(code, text);
  return count_ok;
}

}  // namespace

CGentlCap::CGentlCap() { register_capture(this); }

// The order matters: acquisition stops, the handles close, the thread is joined, and only then are
// the buffer handles freed. The close goes to device level only, so the object's card stays open
// in the table unless it was closed earlier.
CGentlCap::~CGentlCap() {
  stop_gentl_capture();
  close_gentl_by_level(CAP_LEVEL_DEVICE);
  // Joining from the frame thread itself would throw out of a destructor and end the program,
  // which is why close_and_destroy refuses that case first.
  if (m_thread.joinable()) m_thread.join();
  delete[] m_buffer_handles;
  m_buffer_handles = nullptr;
  release_registration();
  unregister_capture(this);
}

// Refreshes the interface list, turns the index into an ID and opens that ID. An index below
// kCards but past the cards present, such as 5 with two cards, gets through the table check and is
// left to the ID query to refuse.
int CGentlCap::open_card(unsigned index) {
  if (!m_api_is_init || !m_h_system) return GC_ERR_NOT_INITIALIZED;
  // Indexes past the card table are refused before any slot is touched.
  if (index >= kCards) return GC_ERR_INVALID_INDEX;
  bool8_t changed = 0;
  CStdLoadCti::m_TLUpdateInterfaceList(m_h_system, &changed, GENTL_INFINITE);
  uint32_t count = 0;
  GC_ERROR rc = CStdLoadCti::m_TLGetNumInterfaces(m_h_system, &count);
  if (rc != GC_ERR_SUCCESS) return rc;
  if (count == 0) return GC_ERR_ERROR;
  char id[kIdSize] = {};
  size_t size = sizeof id;
  rc = CStdLoadCti::m_TLGetInterfaceID(m_h_system, index, id, &size);
  if (rc != GC_ERR_SUCCESS) return rc;
  IF_HANDLE iface = nullptr;
  rc = CStdLoadCti::m_TLOpenInterface(m_h_system, id, &iface);
  // Stored only on success, so a failed second open leaves the handle of a card that is already
  // open in its slot.
  if (rc == GC_ERR_SUCCESS) m_h_if_array[index] = iface;
  return rc;
}

// Accepts only a handle found in the table. The slot is cleared even when the library is not
// initialised, so closing the same handle twice returns false the second time.
bool CGentlCap::close_card(void* card) {
  int index = check_card(card);
  if (index < 0) return false;
  if (m_api_is_init) CStdLoadCti::m_IFClose(m_h_if_array[index]);
  m_h_if_array[index] = nullptr;
  return true;
}

// Compares addresses without reading through p, so an arbitrary pointer can be tested. Null is
// refused first, because it would otherwise match the first empty slot.
int CGentlCap::check_card(const void* p) {
  if (!p) return -1;
  for (unsigned i = 0; i < kCards; ++i)
    if (m_h_if_array[i] == p) return static_cast<int>(i);
  return -1;
}

// Opens card, device, remote port and stream 0 in turn. Any failure breaks out of the one-pass
// loop to the shared clean-up at the end. The level decides both whether an open card may be
// shared and how far the clean-up closes.
bool CGentlCap::connect_gentl_by_index(unsigned card, unsigned device, _cap_level level) {
  if (!m_api_is_init) return false;
  if (!m_h_system && !connect_system()) return false;
  GC_ERROR code = GC_ERR_SUCCESS;
  bool early = true;  // failures up to the remote port print the port message
  do {
    code = open_card(card);
    // For a second camera on card 0, open_card reports the card as in use while slot 0 holds its
    // handle, so a device-level connect goes on with that handle. A card-level connect fails
    // instead. The range test must precede the slot read.
    if (code == GC_ERR_RESOURCE_IN_USE && level == CAP_LEVEL_DEVICE && card < kCards && m_h_if_array[card])
      code = GC_ERR_SUCCESS;  // a card opened before is shared
    // m_card_index is not set yet, so a failed open does not mark this card for closing in the
    // clean-up.
    if (code != GC_ERR_SUCCESS) break;
    // From here a close at this level releases the card this call opened.
    m_card_index = static_cast<int32_t>(card);
    IF_HANDLE iface = m_h_if_array[card];
    bool8_t changed = 0;
    CStdLoadCti::m_IFUpdateDeviceList(iface, &changed, GENTL_INFINITE);
    uint32_t count = 0;
    code = CStdLoadCti::m_IFGetNumDevices(iface, &count);
    // The producer counts zero devices as a success; here it has to become an error, as there is
    // nothing to open.
    if (code == GC_ERR_SUCCESS && count == 0) code = GC_ERR_ERROR;
    if (code != GC_ERR_SUCCESS) break;
    char id[kIdSize] = {};
    size_t size = sizeof id;
    code = CStdLoadCti::m_IFGetDeviceID(iface, device, id, &size);
    if (code != GC_ERR_SUCCESS) break;
    code = CStdLoadCti::m_IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &m_h_device);
    if (code != GC_ERR_SUCCESS) {
      // A device held by someone else says nothing about the line configuration, so the hint is
      // skipped for that code.
      if (code != GC_ERR_RESOURCE_IN_USE) {
        char config[32] = {};
        size_t config_size = sizeof config;
        CStdLoadCti::m_zt_genapi_get_string(iface, "ZarEvarConfiguration", config, &config_size);
        // Ends the text even if the producer filled all 32 bytes. If the read failed, the zeroed
        // array prints as an empty string.
        config[sizeof config - 1] = '\0';
        kcap::say(
            "[KCAP ERROR]  Open device failed ,ZarEvarConfiguration is \"%s\", you need check the current lines "
            "and supported speed of the camera.",
            config);
      }
      // Cleared so that the clean-up does not close a device that was never opened.
      m_h_device = nullptr;
      break;
    }
    code = CStdLoadCti::m_DevGetPort(m_h_device, &m_h_remote);
    // A camera without a port (a Camera Link camera without GenCP) still streams; its features
    // are not there.
    if (code == GC_ERR_NOT_AVAILABLE) {
      std::string why;
      kcap::last_error(&why);
      kcap::say("[KCAP INFO]  no camera port: %s", why.c_str());
      // A successful connect can therefore leave m_h_remote null while the device and stream are
      // open.
      m_h_remote = nullptr;
      code = GC_ERR_SUCCESS;
    }
    if (code != GC_ERR_SUCCESS) break;
    early = false;
    count = 0;
    code = CStdLoadCti::m_DevGetNumDataStreams(m_h_device, &count);
    if (code == GC_ERR_SUCCESS && count == 0) code = GC_ERR_ERROR;
    if (code != GC_ERR_SUCCESS) break;
    std::memset(id, 0, sizeof id);
    size = sizeof id;
    code = CStdLoadCti::m_DevGetDataStreamID(m_h_device, 0, id, &size);
    if (code != GC_ERR_SUCCESS) break;
    code = CStdLoadCti::m_DevOpenDataStream(m_h_device, id, &m_h_stream);
    if (code != GC_ERR_SUCCESS) {
      m_h_stream = nullptr;
      kcap::say("[KCAP ERROR]  DevOpenDataStream:%d", code);
      break;
    }
    return true;
  } while (false);

  if (early) kcap::say("[KCAP ERROR]  DevGetPort:%d", code);
  // At device level this closes the stream and device but leaves the card to its other users;
  // deeper levels close the card as well.
  close_gentl_by_level(level);
  // A device-level close returns before it resets the index, so it is done here for every level.
  m_card_index = -1;
  // Called last because it may throw, and by then the handles have been closed.
  return kcap::fail(code, "[KCAP]:connect_gentl error");
}

// Closes children before parents and returns at the requested level. Handles are set to null as
// they go, so a repeated call skips the producer's close functions.
bool CGentlCap::close_gentl_by_level(_cap_level level) {
  if (!m_api_is_init) return false;
  // The frame thread works on the stream, so acquisition must stop before the stream handle is
  // closed.
  stop_gentl_capture();
  kcap::say("close ds");
  if (m_h_stream) CStdLoadCti::m_DSClose(m_h_stream);
  m_h_stream = nullptr;
  kcap::say("close dev");
  if (m_h_device) CStdLoadCti::m_DevClose(m_h_device);
  m_h_device = nullptr;
  m_h_remote = nullptr;  // released with its device
  if (level == CAP_LEVEL_DEVICE) return true;
  kcap::say("close if");
  if (m_card_index >= 0 && m_card_index < static_cast<int32_t>(kCards)) {
    // The slot may already be empty, because close_card can have released this card through its
    // handle.
    if (m_h_if_array[m_card_index]) CStdLoadCti::m_IFClose(m_h_if_array[m_card_index]);
    m_h_if_array[m_card_index] = nullptr;
  }
  m_card_index = -1;
  if (level == CAP_LEVEL_CARD) return true;
  kcap::say("close system");
  // The system handle is shared by all capture objects, so this deepest level affects more than
  // the object it is called on.
  if (m_h_system) CStdLoadCti::m_TLClose(m_h_system);
  m_h_system = nullptr;
  return true;
}

bool CGentlCap::close_camera() {
  if (!m_api_is_init) return false;
  return close_gentl_by_level(CAP_LEVEL_DEVICE);
}

unsigned CGentlCap::get_if_num() {
  if (!m_api_is_init || !m_h_system) return 0;
  bool8_t changed = 0;
  CStdLoadCti::m_TLUpdateInterfaceList(m_h_system, &changed, GENTL_INFINITE);
  uint32_t count = 0;
  GC_ERROR rc = CStdLoadCti::m_TLGetNumInterfaces(m_h_system, &count);
  if (rc != GC_ERR_SUCCESS) {
    kcap::fail(rc, "[KCAP]get_if_num error");
    return 0;
  }
  return count;
}

unsigned CGentlCap::get_dev_num(unsigned card) { return device_count_on(card); }

// Takes a card handle instead of an index. Unlike get_dev_num, it treats an open card with no
// devices as an error, so that case goes through fail and can throw.
unsigned CGentlCap::get_device_count(void* card) {
  GC_ERROR rc = GC_ERR_NOT_INITIALIZED;
  uint32_t count = 0;
  int index = check_card(card);
  if (m_api_is_init && m_h_system && index >= 0) {
    bool8_t changed = 0;
    CStdLoadCti::m_IFUpdateDeviceList(m_h_if_array[index], &changed, GENTL_INFINITE);
    rc = CStdLoadCti::m_IFGetNumDevices(m_h_if_array[index], &count);
    if (rc == GC_ERR_SUCCESS && count == 0) rc = GC_ERR_ERROR;
    if (rc != GC_ERR_SUCCESS) count = 0;
  }
  if (rc != GC_ERR_SUCCESS) kcap::fail(rc, "[KCAP]get device num error");
  return count;
}

// Passing a null buf for the card count asks for the size. The ID comes from the system module,
// while XML, vendor and model are read through the card's own handle.
bool CGentlCap::get_card_info(unsigned card, _cap_tl_info_ cmd, char* buf, size_t* size) {
  const char* text = "[KCAP]get_card_info error";
  if (!m_api_is_init || !m_h_system) return info_result(GC_ERR_NOT_INITIALIZED, false, text);
  if (!size || card >= kCards) return info_result(GC_ERR_INVALID_PARAMETER, false, text);
  IF_HANDLE iface = m_h_if_array[card];
  switch (cmd) {
    case CAP_INFO_ID: return info_result(CStdLoadCti::m_TLGetInterfaceID(m_h_system, card, buf, size), true, text);
    case CAP_INFO_XML: return info_result(read_xml(iface, buf, size), true, text);
    case CAP_INFO_VENDOR: return info_result(read_text(iface, "InterfaceVendorName", buf, size), true, text);
    case CAP_INFO_MODEL: return info_result(read_text(iface, "InterfaceModelName", buf, size), true, text);
    case CAP_INFO_NUM_CARDS: return write_count(buf, size, static_cast<int32_t>(get_if_num()));
    default: return info_result(GC_ERR_NOT_IMPLEMENTED, false, text);
  }
}

// The index matters only for CAP_INFO_ID. The other answers concern the card and device this
// object is connected to, and vendor and model are read from the card's interface features.
bool CGentlCap::get_device_info(unsigned index, _cap_tl_info_ cmd, char* buf, size_t* size) {
  const char* text = "[KCAP]get_device_info error";
  if (!m_api_is_init || !m_h_system) return info_result(GC_ERR_NOT_INITIALIZED, false, text);
  if (!size || m_card_index < 0 || m_card_index >= static_cast<int32_t>(kCards))
    return info_result(GC_ERR_INVALID_PARAMETER, false, text);
  IF_HANDLE iface = m_h_if_array[m_card_index];
  switch (cmd) {
    case CAP_INFO_ID: return info_result(CStdLoadCti::m_IFGetDeviceID(iface, index, buf, size), true, text);
    case CAP_INFO_XML: return info_result(read_xml(m_h_device, buf, size), true, text);
    case CAP_INFO_VENDOR: return info_result(read_text(iface, "InterfaceVendorName", buf, size), true, text);
    case CAP_INFO_MODEL: return info_result(read_text(iface, "InterfaceModelName", buf, size), true, text);
    case CAP_INFO_NUM_DEVICES:
      return write_count(buf, size, static_cast<int32_t>(get_dev_num(static_cast<unsigned>(m_card_index))));
    case CAP_INFO_REMOTE_XML: return info_result(read_xml(m_h_remote, buf, size), true, text);
    default: return info_result(GC_ERR_NOT_IMPLEMENTED, false, text);
  }
}

// Here too the index serves only the ID query; vendor and model come from the device that owns the
// stream.
bool CGentlCap::get_stream_info(unsigned index, _cap_tl_info_ cmd, char* buf, size_t* size) {
  const char* text = "[KCAP]get_stream_info error";
  if (!m_api_is_init || !m_h_system) return info_result(GC_ERR_NOT_INITIALIZED, false, text);
  if (!size) return info_result(GC_ERR_INVALID_PARAMETER, false, text);
  switch (cmd) {
    case CAP_INFO_ID: return info_result(CStdLoadCti::m_DevGetDataStreamID(m_h_device, index, buf, size), true, text);
    case CAP_INFO_XML: return info_result(read_xml(m_h_stream, buf, size), true, text);
    case CAP_INFO_VENDOR: return info_result(read_text(m_h_device, "DeviceVendorName", buf, size), true, text);
    case CAP_INFO_MODEL: return info_result(read_text(m_h_device, "DeviceModelName", buf, size), true, text);
    case CAP_INFO_NUM_STREAMS: return write_count(buf, size, static_cast<int32_t>(get_ds_num(0, 0)));
    default: return info_result(GC_ERR_NOT_IMPLEMENTED, false, text);
  }
}

// False means either a different serial number or one that could not be read. The comparison is
// exact, on at most 127 characters.
bool CGentlCap::match_serial_number(std::string& serial) {
  if (!m_api_is_init) return false;
  char text[128] = {};
  size_t size = sizeof text;
  if (CStdLoadCti::m_zt_genapi_get_string(m_h_remote, "DeviceSerialNumber", text, &size) != GC_ERR_SUCCESS)
    return false;
  text[sizeof text - 1] = '\0';
  return serial == text;
}

namespace {

// Connects a new object; the object is destroyed again on any failure.
template <typename Connect>
void* create_connected(Connect connect) {
  CGentlCap* cap = new (std::nothrow) CGentlCap();
  if (!cap) return nullptr;
  // With the exception switch on, a failed connect throws. The object is deleted before the
  // exception goes on, since the caller never received a pointer to free.
  try {
    if (connect(*cap)) return cap;
  } catch (...) {
    delete cap;
    throw;
  }
  delete cap;
  return nullptr;
}

// Closes and destroys an object; refused on its own frame thread, which
// cannot wait for itself.
bool close_and_destroy(void* capture, bool card_too) {
  // Checked before the cast, because the next step reads m_thread from the object.
  if (!CGentlCap::is_capture(capture)) return false;
  auto* cap = static_cast<CGentlCap*>(capture);
  if (std::this_thread::get_id() == cap->m_thread.get_id()) {
    kcap::say("[KCAP ERROR] a capture object cannot be closed from its own frame callback");
    return false;
  }
  // The result is kept in a local because the object no longer exists when it is returned.
  bool ok = card_too ? cap->close_card_gentl() : cap->close_device_gentl();
  delete cap;
  return ok;
}

}  // namespace

extern "C" {

KCAP_API void* kcap_create_card(unsigned index) {
  int rc = CGentlCap::open_card(index);
  if (index < kCards) kcap::say("[KCAP]kcap_create_card(%d,%p)", index, CGentlCap::m_h_if_array[index]);
  // A card that is already open gives an error code from open_card, so the answer is null although
  // its slot holds a handle.
  return (rc == GC_ERR_SUCCESS && index < kCards) ? CGentlCap::m_h_if_array[index] : nullptr;
}

KCAP_API bool kcap_close_card(void* card) {
  kcap::say("[KCAP]kcap_close_card(%p)", card);
  return CGentlCap::close_card(card);
}

KCAP_API void* kcap_create_by_card(int card_index) {
  kcap::say("[KCAP]kcap open with card(%d)", card_index);
  // Refused before the cast to unsigned, which would turn -1 into 4294967295.
  if (card_index < 0) return nullptr;
  return create_connected([&](CGentlCap& cap) { return cap.connect_gentl_by_card(static_cast<unsigned>(card_index)); });
}

// The card must already be open through this library, since its handle is looked up in the table
// to get the index. On success the caller owns the returned object.
KCAP_API void* kcap_create_by_camera(void* card, int device_index) {
  kcap::say("[KCAP]kcap open with camera(%d)", device_index);
  if (!card || device_index < 0) return nullptr;
  int index = CGentlCap::check_card(card);
  if (index < 0) return nullptr;
  return create_connected([&](CGentlCap& cap) {
    return cap.connect_gentl_by_device(static_cast<unsigned>(index), static_cast<unsigned>(device_index));
  });
}

KCAP_API bool kcap_close_by_card(void* capture) {
  kcap::say("[KCAP]kcap close with card(%p)", capture);
  return close_and_destroy(capture, true);
}

KCAP_API bool kcap_close_by_camera(void* capture) {
  kcap::say("[KCAP]kcap close with camera(%p)", capture);
  return close_and_destroy(capture, false);
}

KCAP_API unsigned kcap_get_card_num(void) { return CGentlCap::get_if_num(); }

// The handle is only tested for null; the count depends on card_index alone.
KCAP_API unsigned kcap_get_device_num(void* handle, unsigned card_index) {
  if (!handle) return 0;
  return device_count_on(card_index);
}

KCAP_API unsigned get_device_count(void* card) { return CGentlCap::get_device_count(card); }

}  // extern "C"
