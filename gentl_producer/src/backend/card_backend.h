// What the producer framework asks of a card family: the card enumeration
// and the interface records, an interface's card port, a device's link (camera
// connection, card registers, DMA channel, the family's registers of the
// device ports) and the stream set-up on that link. Each producer names one
// back end in its entry file (producer_backend()). This header and the
// "Back-end seam" section of gentl_producer/README.md are all a back end's
// author reads: a back end compiles with this folder's include path and its
// own libraries', never the framework's (zt_add_backend).
//
// Every decision that differs between card families is a hook here, and no
// hook has a default (the lost-frame hooks aside): a back end answers each,
// or says "not supported" (backend_error::not_supported, GC_ERR_NOT_IMPLEMENTED),
// and the framework gives the exports' GenTL code with words (to_gentl,
// answer_text).
//
// Threads and locks, for every call below. The framework calls a back end on
// a consumer's thread, inside an export, holding the locks that export takes
// (gentl_state.h); the public non-virtual calls take the locks they need
// themselves (card_backend::probe_device the device lock). A back end's
// virtual calls (its hooks) take no producer lock and call no export: a link
// reaches its device's features through the feature_port the framework gives
// it, a stream step through ds_device_ops, and the framework serves those
// under the locks their register reads need. A feature written that way may
// come back, on the same thread, to the link's own write_port for its
// register. The one call off a consumer's thread: device_link::lost_before_taken
// and last_frame run on the delivery thread of an acquiring stream, holding
// no producer lock, beside every other call of the link. A back end's own
// locks (register and camera access) are held across no call into the
// framework.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <card_lock/card_lock.hpp>
#include <gentl_common/gentl_codes.h>
#include <gentl_common/handle_kind.h>

#include "card_scan.h"
#include "dma_channel.h"
#include "zt_gentl_api.h"

namespace ztlog {
class logger;
}

// The texts of a card's identity as its interface port reports them.
struct card_texts {
  std::string product_name;  // card name of the channel information (at most 64 characters)
  std::string type;          // card type in decimal
  std::string serial;        // serial number (at most 16 characters)
  std::string firmware;      // firmware version "upper.lower"
  uint8_t flag_byte = 0;     // the channel information's first flag byte (CardByteField)
};

// Per-card interface record. The back end fills it at TLOpen; the framework
// reads it and hands `family` back unread (card_settings, link_address).
struct interface_info {
  std::string id;  // interface ID
  uint32_t card_index = 0;
  uint32_t node = 0;  // N of the card's /dev/pcie_dma<N>
  uint32_t link_count = 0;
  std::string vendor;
  std::string model;
  card_texts texts;
  std::string display_name;
  uint32_t card_type = 0;
  uint32_t family = 0;                  // the back end's own code of the card's family
  const char* interface_xml = nullptr;  // the interface module's description (a configuration file)
  // The interface's factory "Default" user set: JSON {category: {feature: value}}.
  const char* interface_factory_set = nullptr;
  // The link mode each device of the card opens with: 1 its camera is reached
  // over the family's camera protocol, 0 it is not until the mode is set to 1.
  uint32_t device_link_mode = 1;
  uint32_t role_word = 0;
  uint32_t role_count = 0;
  uint32_t device_word = 0;
};

// Every card the card library can open (its node indexes 0 to 127) has a record: no card the
// machine has is left out of the interface list.
inline constexpr int max_interface_records = 128;

// What went wrong behind the seam, one value per cause. A back end's int
// answer is 0, a GenTL code, a code of the family's link library passed on, or
// one of these (code()). The framework turns every such answer into the GenTL
// code of to_gentl() with the words of answer_text() in GCGetLastError, the
// same from every export that meets it. A hook declared int answers such an
// answer; one declared GC_ERROR answers 0 or a GenTL code only. A back end
// without what a hook asks answers not_supported: never a success that did
// nothing.
enum class backend_error : int {
  no_card = -901,             // no card or connection behind the call
  refused = -902,             // the card refused, or an access wider than a register
  queue_refused = -903,       // the driver did not take a buffer
  start_failed = -904,        // the DMA engine did not start
  camera_no_answer = -905,    // a camera register read failed
  camera_text_failed = -906,  // a camera text read failed part-way
  camera_crc_error = -907,    // the camera's answers kept failing their CRC check
  camera_bad_url = -908,      // the camera's description location does not parse
  not_supported = -909,       // the family has no such thing
};

constexpr int code(backend_error e) { return static_cast<int>(e); }

// The one map of a back end's int answer to the GenTL code the exports
// answer: 0 and GenTL codes pass unchanged, a cause becomes the code of its
// kind, and a link library's own code is an I/O failure.
inline GC_ERROR to_gentl(int answer) {
  if (answer == 0 || is_gentl_code(answer)) return answer;
  switch (static_cast<backend_error>(answer)) {
    case backend_error::not_supported: return GC_ERR_NOT_IMPLEMENTED;
    case backend_error::camera_bad_url: return GC_ERR_INVALID_ADDRESS;
    case backend_error::refused: return GC_ERR_INVALID_PARAMETER;
    case backend_error::no_card:
    case backend_error::queue_refused:
    case backend_error::start_failed:
    case backend_error::camera_no_answer:
    case backend_error::camera_text_failed:
    case backend_error::camera_crc_error: break;
  }
  return GC_ERR_IO;
}

// A back end's int answer in words with its own value ("the camera did not
// answer a register read (-905)"), for the log and GCGetLastError: the words
// keep the cause that to_gentl() folds.
inline std::string answer_text(int answer) {
  const char* words = nullptr;
  switch (static_cast<backend_error>(answer)) {
    case backend_error::no_card: words = "no card or connection"; break;
    case backend_error::refused: words = "the card refused the access"; break;
    case backend_error::queue_refused: words = "the driver did not take the buffer"; break;
    case backend_error::start_failed: words = "the DMA engine did not start"; break;
    case backend_error::camera_no_answer: words = "the camera did not answer a register read"; break;
    case backend_error::camera_text_failed: words = "a camera text read failed part-way"; break;
    case backend_error::camera_crc_error: words = "the camera's answers failed their CRC check"; break;
    case backend_error::camera_bad_url: words = "the camera's description location does not parse"; break;
    case backend_error::not_supported: words = "not supported by this card family"; break;
  }
  if (!words && is_gentl_code(answer)) return std::to_string(answer);
  if (!words) words = "the card library failed";
  return std::string(words) + " (" + std::to_string(answer) + ")";
}

// Names a producer reports for itself and the files of its system module.
struct producer_names {
  const char* tl_id;         // TL_INFO_ID and TL_INFO_MODEL
  const char* display_name;  // TL_INFO_DISPLAYNAME
  const char* tl_type;       // transport layer type of every module
  const char* system_xml;    // the system module's description
};

// Geometry of a stream's frames as the back end computed it, with the stream
// property words that lock the announced buffers to it.
struct stream_geometry {
  enum prop {
    p_mode,
    p_frame_height,
    p_buffer_height,
    p_width,
    p_format,
    p_tap
  };
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t offset_x = 0;
  uint64_t offset_y = 0;
  uint64_t output_format = 0;
  uint32_t standard_format = 1;
  uint64_t payload = 0;
  uint32_t stride = 0;
  uint32_t stride2 = 0;
  uint32_t align = 4;
  uint32_t isp_mode = 0;
  uint32_t isp_width = 0;
  uint32_t output_height = 0;
  uint32_t tap = 0;
  uint32_t props[6] = {};
};

// How the card filled a buffer, in the terms of the buffer information.
struct frame_fill {
  uint64_t bytes = 0;       // written into the buffer (lines x line step)
  uint64_t lines = 0;       // image lines written
  uint64_t data_size = 0;   // what the frame would fill at the buffer's line step, dropped lines included
  bool incomplete = false;  // the buffer does not hold the camera's whole frame in the whole image
  bool larger = false;      // the camera sent more than the buffer's image takes: the rest is lost
};

// Device information record: one per card and link in a global table (slot
// = link + 4 x card) and one in every device.
struct device_info_slot {
  uint32_t version_status = 0;
  int32_t scan_type = 1;
  int32_t line_scan_lines = 1000;
  int32_t line_scan_flag = 0;
  int32_t line_scan_buffer_lines = 1000;
  int32_t frames_per_buffer = 1;
  int32_t buffer_height = 0;
  int32_t line_scan_enable = 0;
  int64_t trigger_delay_mode = 0;
  int32_t reg_fffd0040 = 100;  // word of register 0x3e0000fffd0040
  int32_t buffer_unit_count = 0;
  int32_t buffer_line_length = 0;
  int32_t buffer_line_count = 0;
  int32_t access_status = 0;
  uint32_t bootstrap[7] = {};
  char vendor[32] = {};
  char model[32] = {};
  char version[32] = {};
  char serial[16] = {};
  char id[16] = {};
  char user_name[16] = {};
};

// Where the camera's description is: its URL as the camera gives it and the
// address and size it names.
struct remote_url_record {
  uint64_t url_address = 0;
  char url[4096] = {};
  uint64_t url_length = 0;
  uint64_t xml_address = 0;
  uint64_t xml_size = 0;
};

// What the framework keeps of its device's camera for the camera's port: a
// link's camera calls take it as it stands and give it back, changed where
// they read the camera.
struct camera_description {
  remote_url_record url;
  std::string failure;  // why the description cannot be used, in words (empty: no words)
  char model[32] = {};  // the device information's camera model
};

// The words of its stream's geometry the framework keeps for the stream's
// port: compute_geometry takes them as they stand and gives them back.
struct stream_words {
  uint32_t width = 0;
  uint32_t buffer_height = 0;
  uint32_t output_format = 0;
};

// Which port of its device a register access is on.
struct port_access {
  int32_t kind = 0;          // gentl::kind_device, kind_remote_port or kind_stream
  bool stream_open = false;  // the device's first stream is open
};

// What a stream's steps (compute_geometry, set_stream_param, prepare_start,
// configure_stream) ask of the device that opened the stream: feature reads
// on one of the device's node maps (its own, the camera's or the stream's),
// the device's stream settings, the card pixel-format set-up, the camera
// connection's stream settings and the stream slot release. The device module
// provides an implementation; tests provide their own.
// The device setting words a stream reads.
struct ds_device_settings {
  int32_t line_scan_enable = 0;
  int32_t line_scan_buffer_lines = 1000;
  int32_t frames_per_buffer = 1;
  int64_t trigger_delay_mode = 0;
};

class ds_device_ops {
 public:
  virtual ~ds_device_ops() = default;
  // 0 on success. kind_device: the device's own node map, kind_remote_port: the
  // camera's, kind_stream: the stream module's.
  virtual GC_ERROR genapi_get_integer(gentl::handle_kind kind, const char* name, int64_t* value) = 0;
  virtual GC_ERROR genapi_get_string(gentl::handle_kind kind, const char* name, std::string& text) = 0;
  virtual GC_ERROR genapi_call_command(gentl::handle_kind kind, const char* name) = 0;
  virtual ds_device_settings stream_settings() = 0;
  virtual void set_buffer_height(int32_t lines) = 0;
  // Programs the card's pixel-format registers (device_link::set_card_pixel_format).
  virtual bool set_card_pixel_format(uint64_t pfnc) = 0;
  // The device's handle (DSGetParentDev).
  virtual void* device_handle() = 0;
  // The stream with this index closed.
  virtual void zero_handle_by_index(int32_t index) = 0;
  // Takes the card's DMA channel for an acquisition into `held`: refused (with its words recorded)
  // while another program acquires on it or no lock can be had.
  virtual GC_ERROR claim_dma_channel(uint32_t channel, cardlock::lock& held) = 0;
};

// What a back end's start step may ask of the stream it starts. A back end
// calls it only inside set_stream_param and prepare_start, on their thread and
// under their locks.
class stream_host {
 public:
  virtual bool calc_payloadsize() = 0;
  virtual GC_ERROR DSStartSetParam() = 0;
  // GC_ERR_BUSY when the stream properties changed since buffers were announced.
  virtual GC_ERROR dma_lock_check() = 0;
  virtual void take_snapshot() = 0;
  virtual const stream_geometry& geometry() const = 0;

 protected:
  ~stream_host() = default;
};

// What an interface opens its card with: its family goes in, the card's
// section of the configuration comes out.
struct card_settings {
  uint32_t family = 0;                   // in: the card's family
  uint32_t link_mode = 0;                // out: how the card's links divide among devices
  int32_t link_codes[4] = {1, 1, 1, 1};  // out: link configuration code per link
};

// Where a device sits on its card and how its links are to run: what the
// interface hands a device link to open.
struct link_address {
  uint32_t card = 0;          // card index of the enumeration
  uint32_t link = 0;          // the device's first link: its DMA channel and run-time device
  uint32_t link_mask = 0;     // the device's links
  uint32_t link_count = 0;    // links of the card
  uint32_t family = 0;        // the card's family: card_family() of its card type
  uint32_t speed = 0;         // 0 the camera's default, 1 automatic, else a bit-rate code
  uint32_t connections = 0;   // connections wanted (0: the camera's default)
  uint8_t high_speed_up = 0;  // fibre family: high-speed upconnection
  uint8_t fec = 0;            // fibre family: forward error correction
};

// The card of an opened interface: its registers and user-set place.
class card_port {
 public:
  virtual ~card_port() = default;
  // Opens card `card` and applies its configuration section (TLOpenInterface).
  virtual int open(int card, card_settings& settings) = 0;
  // When the interface closes (IFClose; TLClose and GCCloseLib close what is
  // still open) or its open fails.
  virtual void close() = 0;
  // 32-bit word registers at byte addresses: the interface port's addresses up
  // to 0xFFFFFFFF, as interface_read and interface_write.
  virtual int read(uint32_t address, void* buffer, size_t* size) = 0;
  virtual int write(uint32_t address, const void* buffer, size_t* size) = 0;

  bool open_userset = false;
  std::string userset_path;  // "/" and the card's serial number
  std::string serial;
};

// The features of the device a link belongs to, by the node map that holds
// them (kind: gentl::kind_device the device's own, kind_remote_port the
// camera's, kind_stream the stream's); GC_ERR_ERROR while that map does not
// exist. The framework serves them under the locks their registers need.
class feature_port {
 public:
  virtual GC_ERROR get_integer(int32_t kind, const char* name, int64_t* value) = 0;
  virtual GC_ERROR set_integer(int32_t kind, const char* name, int64_t value) = 0;

 protected:
  ~feature_port() = default;
};

// The interface whose port a family's interface registers are read and
// written on (card_backend::interface_read and interface_write): the framework
// implements it over its interface module. A back end reads the interface's
// state and asks for its changes through it, and keeps none of it.
class interface_host {
 public:
  // The device the interface's device selector names, 0 to 3 (a selector past
  // the four links is set back to 0 first).
  virtual uint32_t selected_device() = 0;
  // The link configuration code of device `index` (0 to 3).
  virtual int32_t device_link_config(uint32_t index) const = 0;
  // The link mode of device `index` (0 to 3): the mode it runs, or opens with.
  virtual uint32_t device_link_mode(uint32_t index) const = 0;
  // Sets the link mode of device `index` (0 to 3): a closed device opens with
  // it; an open device switched to 1 (GenCP) brings its camera's port up now
  // (device_link::prepare_camera_port) and keeps its mode when that fails
  // (GC_ERR_IO, with words in the last error). The device list is read again.
  virtual GC_ERROR set_device_link_mode(uint32_t index, uint32_t mode) = 0;
  // The interface's card.
  virtual card_port& interface_card() = 0;
  // The interface's record, as the back end filled it.
  virtual const interface_info& interface_record() const = 0;

 protected:
  ~interface_host() = default;
};

// What a device's modules are described with, chosen by its back end.
struct device_descriptions {
  const char* device_xml = nullptr;   // the device module's description (a configuration file)
  const char* stream_xml = nullptr;   // the stream module's description
  const char* factory_set = nullptr;  // the device's "Default" user set (JSON text)
};

// Features of no node map (GC_ERR_ERROR for each): a link's until it is given
// its device's.
feature_port& no_features();

// One device's connection: camera, card registers of its channel, DMA
// channel, and what differs between card families on its ports and streams.
// The framework makes one per device module (IFOpenDevice), gives it the
// device's features and drops it with the device.
class device_link {
 public:
  virtual ~device_link() = default;
  void use_features(feature_port& features) { m_features = &features; }

  // Connection: the camera at `address`, brought up for use (IFOpenDevice).
  // The link keeps what it agreed with the camera (its link configuration).
  virtual int open(const link_address& address) = 0;
  // Why the last open failed, in words for the last error (empty: the words
  // of the open's answer). Right after a failed open.
  virtual std::string open_failure() const = 0;
  // When the device closes (DevClose; IFClose, TLClose and GCCloseLib close
  // what is still open) or its open fails.
  virtual int close() = 0;
  // As close, and when the device's stream stops or closes (DSStopAcquisition,
  // DSClose). The delivery thread may still run then: the channel is
  // cancelled and the thread joined after stop.
  virtual int stop() = 0;
  // DevGetInfo and IFGetDeviceInfo on an open device and a read of the device
  // port's RemoteDeviceOnline.
  virtual bool online() = 0;
  // Card registers of the device's channel: at most 4 bytes per access. The
  // device port's addresses up to 0xFFFFFFFF, as read_port and write_port; a
  // back end also reads them itself, lost_before_taken on the delivery thread too.
  virtual int read_register(uint32_t address, void* buffer, uint64_t* size) = 0;
  virtual int write_register(uint32_t address, const void* data, uint64_t* size) = 0;
  dma_channel& dma() { return m_dma; }

  // --- device module ---
  // `link_mode` below is the device's link mode (interface_info::device_link_mode).
  // The module descriptions of the device and its stream and the device's
  // factory user set ("Default": JSON {category: {feature: value}} of the
  // device's own features). After a successful open, as the device opens.
  virtual device_descriptions descriptions() const = 0;
  // Brings the camera up while the device opens (IFOpenDevice); false keeps
  // it closed.
  virtual bool connect_camera(uint32_t link_mode, camera_description& camera) = 0;
  // The camera's port, in DevGetPort: with link mode 0 the port is not
  // handed out and no_camera_port() gives the words (DevGetPort answers
  // GC_ERR_NOT_AVAILABLE). Else prepare_camera_port before the port is
  // handed out (an error is the port's answer; also when an open device's
  // link mode is set to 1), init_remote_url for the camera's description
  // (a back end's int answer), then the camera's node map; camera_port_ready
  // after it exists (the camera's identification into the device's
  // information); release_camera_port when any of that failed.
  virtual std::string no_camera_port() const = 0;
  virtual GC_ERROR prepare_camera_port(uint32_t link_mode, camera_description& camera) = 0;
  virtual int init_remote_url(camera_description& camera) = 0;
  virtual GC_ERROR camera_port_ready(device_info_slot& info) = 0;
  virtual void release_camera_port() = 0;
  // The camera's description is kept beside the configuration (a copy of
  // what it served) when its node map is built.
  virtual bool keeps_camera_xml_copy() const = 0;
  // The camera's Width and Height give the device's buffer geometry (DevGetPort
  // and reads of the device port's IspOutWidth and IspOutHeight).
  virtual bool camera_gives_geometry() const = 0;
  // A camera register write of [address, address + size) that would change
  // the geometry the card fills its buffers with: refused with GC_ERR_BUSY
  // and words. Asked only while one of the device's streams acquires.
  virtual bool sets_image_geometry(uint64_t address, size_t size) = 0;
  // GCGetPortInfo on the device, camera or stream port.
  virtual const char* port_tl_type(int32_t kind) const = 0;
  // The family's registers of the device ports; false: not one of them,
  // else `rc` is the answer (a back end's int answer). GCReadPort and
  // GCWritePort on the device, camera or stream port, from a consumer or from
  // one of the device's node maps.
  virtual bool read_port(const port_access& at, uint64_t address, void* buffer, size_t* size, int& rc) = 0;
  virtual bool write_port(const port_access& at, uint64_t address, const void* buffer, size_t* size, int& rc) = 0;

  // --- data stream ---
  // Every call of this part comes from a stream call (DevOpenDataStream,
  // DSAnnounceBuffer and DSAllocAndAnnounceBuffer, DSGetInfo,
  // DSStartAcquisition).
  // Programs the card's pixel-format registers for `pfnc`; false when the
  // card refused. Asked by a back end's own stream steps through
  // ds_device_ops::set_card_pixel_format, which the framework serves with it.
  virtual bool set_card_pixel_format(uint32_t pfnc) = 0;
  // Payload computation: fills the geometry and the stream's words. When
  // the stream opens, at its first announce, for its payload information and
  // from the back end's own start steps (stream_host::calc_payloadsize).
  virtual bool compute_geometry(ds_device_ops& device, stream_words& words, stream_geometry& g) = 0;
  // At the stream's first announce and from the back end's own start steps.
  virtual int set_stream_param(ds_device_ops& device, stream_host& stream) = 0;
  // DSStartAcquisition, in this order: prepare_start (everything before the
  // buffer check; an error stops the start), configure_stream (programs the
  // card's stream for the geometry), start_dma, log_started.
  virtual GC_ERROR prepare_start(ds_device_ops& device, stream_host& stream) = 0;
  virtual int configure_stream(ds_device_ops& device, const stream_geometry& g) = 0;
  // Why the last configure_stream failed, in words for the last error (empty:
  // the words of its answer). Right after a failed configure_stream.
  virtual std::string start_failure() const = 0;
  virtual int start_dma() = 0;
  virtual void log_started(const stream_geometry& g) = 0;
  // The lost-frame hooks answer GC_ERR_SUCCESS with their value set,
  // GC_ERR_NOT_AVAILABLE when the family's card does not keep that value, or
  // another GenTL code when the card did not answer; none has a default.
  // The card's lost-frame count of the running acquisition. When the stream
  // stops, after the engine stopped, and for DSGetInfo's underrun count (not
  // available: that answer, with words).
  virtual GC_ERROR lost_frames(uint32_t& lost) = 0;
  // The frames the card lost before the frame of the buffer the engine handed
  // out last (its count when it filled that buffer; not available: frame IDs
  // count the delivered buffers). The delivery thread, once per delivered
  // buffer, right after the take.
  virtual GC_ERROR lost_before_taken(uint32_t& lost) = 0;
  // How the card filled the buffer it delivered last (not available: the
  // payload counts as written, whole). The delivery thread, as
  // lost_before_taken.
  virtual GC_ERROR last_frame(frame_fill& fill) = 0;

 protected:
  explicit device_link(int32_t driver_queue_limit) : m_dma(driver_queue_limit) {}
  // The device's features; a link never given them finds no node map.
  feature_port& features() { return *m_features; }
  dma_channel m_dma;

 private:
  feature_port* m_features = &no_features();
};

// A card family.
class card_backend {
 public:
  explicit card_backend(const producer_names& names) : m_names(names) {}
  virtual ~card_backend() = default;
  const producer_names& names() const { return m_names; }
  // Enumerates the cards (GCInitLib); false leaves the producer uninitialised.
  virtual bool init_driver() = 0;
  // Hands the producer's logger to the family's link library (null: stop
  // logging there): GCInitLib before it takes a lock, GCCloseLib with null.
  virtual void use_logger(ztlog::logger* logger) = 0;
  // Fills at most max_interface_records records; answers the number filled
  // (TLOpen).
  virtual int fill_interfaces(interface_info* records) = 0;
  // TLOpenInterface.
  virtual std::unique_ptr<card_port> new_card_port() = 0;
  // IFOpenDevice.
  virtual std::unique_ptr<device_link> new_device_link() = 0;
  // Devices of an interface by its link mode: the link masks and the count.
  // Whenever the interface counts its devices: as it opens, IFUpdateDeviceList
  // and IFOpenDevice, a read of the interface port's DeviceCount.
  virtual int32_t device_layout(const interface_info* record, uint32_t& link_mode, uint32_t link_mask[4]) = 0;
  // Reads the identification of the camera at `address` for the device list,
  // for each device a device-list update finds new (IFUpdateDeviceList,
  // IFOpenDevice's first update, a write of the interface's
  // DeviceUpdateListReg). Takes the device lock (the information slots are
  // its) around probe.
  GC_ERROR probe_device(const link_address& address);
  // The family's registers of the interface port; false: not one of them,
  // else `rc` is the answer (a back end's int answer). GCReadPort and
  // GCWritePort on the interface port, from a consumer or from the
  // interface's node map.
  virtual bool interface_read(interface_host& iface, uint64_t address, void* buffer, size_t* size, int& rc) = 0;
  virtual bool interface_write(interface_host& iface, uint64_t address, const void* buffer, size_t* size, int& rc) = 0;

 protected:
  // probe_device's step: `slot` is the link's information slot, null when the
  // link has none.
  virtual void probe(const link_address& address, device_info_slot* slot) = 0;

 private:
  producer_names m_names;
};

// An interface record's card fields from the card's channel information and
// its 216-byte flash information block, with the card's family, interface
// description and device link mode by its card type.
void fill_card_record(interface_info& record, const pdd_channel_info_t& channel, const uint8_t* flash_block,
                      uint32_t index);
// The stride and output format of `pixels` pixels of `bits` bits per line, the
// line aligned to g.align bytes (the device's Bayer conversion triples it).
void compute_line_layout(stream_geometry& g, uint64_t pfnc, uint32_t bits, uint64_t pixels, bool bayer);
// compute_line_layout with the device's IspBayerEnable; answers IspBayerEnable.
int64_t set_line_layout(ds_device_ops& device, stream_geometry& g, uint64_t pfnc, uint32_t bits, uint64_t pixels);

// The back end of this producer, defined by its entry file.
card_backend& producer_backend();

// --- What the framework serves every back end ---------------------------------
// Defined by the framework: a back end reaches the producer's logger, its
// settings and its configuration folder only through these.

// The producer's logger, null while the producer is not initialised: a back
// end writes its own records there with the logging library's macros
// (LOG_INFO(producer_logger(), ...)); its link library gets the link logger
// through card_backend::use_logger.
ztlog::logger* producer_logger();

// The producer's settings (the user's configuration file over the factory
// values), held for the reader's life: no save or reload changes them
// meanwhile. Pointers are JSON pointers; a key made of a card serial or a
// camera text becomes one token with settings_token. An absent member answers
// false; one of another type answers false too and is reported once (the
// member and the type expected): the caller keeps its factory value.
class settings_reader {
 public:
  virtual ~settings_reader() = default;
  virtual bool read(const std::string& pointer, int& out) = 0;
  virtual bool read(const std::string& pointer, bool& out) = 0;
  // An array of integers: its first `count` members (fewer when it is
  // shorter) into out[0], out[1], ...; members after them are not looked at.
  // `out` is left as it is unless the answer is true.
  virtual bool read(const std::string& pointer, int* out, size_t count) = 0;
  // An object stands at the pointer (another type is reported as above).
  virtual bool has_object(const std::string& pointer) = 0;
  // The text at the pointer; false, with no report, when absent or no text.
  virtual bool read_text(const std::string& pointer, std::string& out) = 0;
};
// Takes the settings (blocks while another thread holds them). Keep the reader
// only around the reads: no framework call may run while it is held.
std::unique_ptr<settings_reader> read_settings();
// A key as one token of a settings pointer: '~' and '/' inside it stay part of the key.
std::string settings_token(const std::string& key);

// The producer's configuration folder: the module descriptions, and a back
// end's own files below it.
std::string config_folder();
// A file of the configuration folder, `name` relative to it or an absolute
// path as it stands: with a null buffer *size becomes the file's size;
// GC_ERR_BUFFER_TOO_SMALL (with the size) when the buffer is shorter,
// GC_ERR_NOT_AVAILABLE when no regular file is there, GC_ERR_IO when it does
// not read whole.
GC_ERROR read_config_file(const std::string& name, void* buffer, uint64_t* size);
// The path read_config_file reads for `name`.
std::string config_file_path(const std::string& name);
