// The device module (one Camera Link link): its ports, the camera connection,
// the Camera Link set-up, its streams and its link events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <card_lock/card_lock.hpp>

#include "cl_features/zt_ext.hpp"
#include "cl_producer/acquisition_link.hpp"
#include "cl_producer/backend.hpp"
#include "cl_producer/data_stream.hpp"
#include "cl_producer/link_events.hpp"
#include "cl_producer/listeners.hpp"
#include "cl_producer/node_map.hpp"
#include "cl_producer/shared.hpp"
#include "genapi/genapi.h"
#include "zt_gentl_api.h"

namespace clwin {

class CGentlInterface;

struct device_slot {
  std::string id;
  std::string serial;
  std::int32_t index = 0;
  CGentlInterface* owner = nullptr;
  std::int32_t card_kind = 1;
  // The device's copied words, in order: link word, (unused), word B, word D,
  // line word, word E, (unused), word F.
  std::int32_t params[8] = {1, 2, 1000, 0, 1, 0, 2, 100};
  std::int32_t per_device = 0;
  // Link protocol: 0 none, 1 GenCP, 2 Camera Link protocol.
  std::int32_t protocol = 1;
  std::int32_t card_type = 0;
  std::uint32_t frame_size = 0;
};

struct device_open_params {
  std::int32_t link_config;
  std::int32_t baud;
};

// The device's information record (its own, and one per slot for devices not open).
struct device_info_record {
  std::uint32_t word_a = 0, link = 1, word_b = 1000, word_c = 0, word_d = 1000, line = 1, frame_size = 0, word_c2 = 0,
                word_e = 0, word_f = 100, count = 0, word_g = 0, word_h = 0;
  std::int32_t access_status = 0;
  char vendor[32] = {}, model[32] = {}, version[32] = {}, serial[16] = {}, id[64] = {}, user_name[64] = {};
};

// The Camera Link set-up the device port stores and acquisition start programs.
struct cl_setup_record {
  std::uint32_t clock_auto = CL_DEFAULT_CLOCK_AUTO, clock_mhz = CL_DEFAULT_CLOCK_MHZ;
  _cl_ds_ctrl_config tap = CL_DEFAULT_TAP_SETUP;
  std::uint32_t s1 = 0, s0 = 0;
  std::uint32_t area_code = CL_DEFAULT_AREA_TAP_GEOMETRY, line_code = CL_DEFAULT_LINE_TAP_GEOMETRY;
  std::uint32_t pixel_format = CL_DEFAULT_PIXEL_FORMAT, bit_depth = CL_DEFAULT_BIT_DEPTH;
  std::uint32_t output_mode = 0, output_format = cl_output_format(0, CL_DEFAULT_PIXEL_FORMAT);
};

// The camera's description location and the texts it is cached under.
struct camera_url_record {
  std::string url;
  std::uint32_t zip = 0;
  std::uint64_t address = 0, size = 0;
  std::string cached_path;
  char manufacturer[65] = {}, model[65] = {}, version[65] = {};
  std::string file_name;
  bool preload = false;
  std::uint64_t sbrm = 0;  // the camera's baud register block (supported mask; current baud at + 4)
};

// A device open in this process. Copies of the producer loaded under other names share nothing
// but the process, and the card serves one DMA owner per link: each open holds a named object of
// the process for its card and link, so a second copy is refused at open, not at start. Across
// processes it holds the card lock of the system (card_lock/) for its link: alone for exclusive
// access, beside other holders otherwise.
class device_claim {
 public:
  device_claim() = default;
  ~device_claim() { release(); }
  device_claim(device_claim&& o) noexcept
      : handle_(o.handle_), link_(std::move(o.link_)), card_(std::move(o.card_)), device_(std::move(o.device_)) {
    o.handle_ = nullptr;
  }
  device_claim& operator=(device_claim&& o) noexcept;
  device_claim(const device_claim&) = delete;
  device_claim& operator=(const device_claim&) = delete;
  // False when another copy of the producer holds the device (or the object cannot be made).
  bool take(int card_index, int link);
  // False, with the refusal in `why` (naming `device` and the card), when another process stands
  // in the way of this access (or no lock can be had).
  bool take_link(const cardlock::card& card, int link, bool exclusive, const std::string& device, std::string& why);
  // The card's DMA channel for an acquisition, taken by the device whose link this claim holds;
  // not held, with the refusal in `why`, while another program acquires on it.
  cardlock::lock take_dma_channel(std::uint32_t channel, std::string& why) const;
  void release();

 private:
  void* handle_ = nullptr;
  cardlock::lock link_;
  cardlock::card card_;  // the card as the locks name it, once a link is held
  std::string device_;   // the device's name in refusals
};

class CGentlDevice : public stream_host {
 public:
  // A stream of the device and, once opened, the stream itself, owned here.
  struct stream_slot {
    std::string id;
    std::int32_t number = 0;
    std::unique_ptr<CGentlDataStream> stream;
  };
  CGentlDevice();
  ~CGentlDevice() override;
  CGentlDevice(const CGentlDevice&) = delete;
  CGentlDevice& operator=(const CGentlDevice&) = delete;

  bool open(const char* id, device_slot* slot, int card_index, const std::int32_t* slot_index,
            const device_open_params& params);
  GC_ERROR load_userset(bool read_ini, int value);
  // Keeps the device's claim until it is closed.
  void hold(device_claim claim) { claim_ = std::move(claim); }
  GC_ERROR close();
  bool is_open() const { return !id_.empty(); }
  GC_ERROR DevGetInfo(DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR DevGetPort(PORT_HANDLE* out);
  GC_ERROR DevGetNumDataStreams(uint32_t* count);
  GC_ERROR DevGetDataStreamID(uint32_t index, char* id, size_t* size);
  GC_ERROR DevOpenDataStream(const char* id, DS_HANDLE* out);
  GC_ERROR DevGetParentIF(IF_HANDLE* out);
  GC_ERROR port_read(gentl::handle_kind level, uint64_t address, void* buffer, size_t* size);
  GC_ERROR port_write(gentl::handle_kind level, uint64_t address, const void* buffer, size_t* size);
  GC_ERROR get_num_port_urls(gentl::handle_kind level, uint32_t* count);
  GC_ERROR get_port_url_info(gentl::handle_kind level, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                             void* buffer, size_t* size);
  GC_ERROR get_port_info(gentl::handle_kind level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR register_event(gentl::handle_kind kind, std::int32_t type, int, int);
  GC_ERROR unregister_event(gentl::handle_kind kind, std::int32_t type);
  int get_card_kind() const;
  // Reads a module file of the producer folder's xml\cl\ (or a full path). GC_ERR_INVALID_PARAMETER null
  // size, -1 unreadable, GC_ERR_BUFFER_TOO_SMALL short; a null buffer gives the size.
  GC_ERROR load_xml_file(const char* name, void* buffer, std::size_t* size, bool full_path);
  // Programs the link clock and the tap geometry from the set-up record (acquisition start).
  GC_ERROR apply_cl_setup();
  GC_ERROR get_xml(gentl::handle_kind level, void* buffer, size_t* size);

  std::vector<stream_slot>& streams() { return streams_; }
  // Takes a closed stream out of the table (DSClose frees it); empty when not listed.
  std::unique_ptr<CGentlDataStream> release_stream(const CGentlDataStream* stream);
  CGentlInterface* parent() const { return parent_; }
  void* remote_port() const { return reinterpret_cast<void*>(remote_port_); }
  CDevLinkSubject& link_events() { return subject_; }
  // The three link-event record rings (4001, 4003, 4004).
  CEventVector* event_ring(std::int32_t type);
  cl_link_ctx& link() { return ctx_; }
  // What link events watch: the camera answers on the serial channel.
  bool camera_online() { return events_.camera_online(); }
  void set_camera_online(bool on) { events_.set_camera_online(on); }
  device_link_events& link_watches() { return events_; }
  cl_setup_record& setup() { return setup_; }
  module_features* features(gentl::handle_kind level) {
    return level >= gentl::kind_device && level <= gentl::kind_stream ? &features_[level - gentl::kind_device]
                                                                      : nullptr;
  }
  const device_info_record& info() const { return info_; }

  // stream_host
  bool card_ready() override;
  void record_buffer_size(std::uint64_t size) override;
  GC_ERROR get_integer(gentl::handle_kind level, const char* name, std::int64_t* value) override;
  GC_ERROR get_string(gentl::handle_kind level, const char* name, char* text, std::size_t size) override;
  // The stream's node map goes; the stream itself stays listed until DSClose takes it.
  void stream_closed(std::int32_t index) override;
  void leave_open_set(void* stream) override;
  acq_dma* dma() override { return &dma_; }
  GC_ERROR set_integer(gentl::handle_kind level, const char* name, std::int64_t value) override;
  GC_ERROR call_command(gentl::handle_kind level, const char* name) override;
  void health(card_health& out) override;
  std::string status_label() override;
  GC_ERROR claim_dma_channel(cardlock::lock& held) override;

 private:
  // The device as its link events see it.
  class event_bridge : public link_event_device {
   public:
    explicit event_bridge(CGentlDevice& d) : d_(d) {}
    void* handle() override { return &d_; }
    std::string serial() override { return d_.info_.serial; }
    int link_status() override;
    std::uint64_t now_ns() override;
    int put_lost_record(const lost_camera_record& record, unsigned timeout_ms) override;
    void notify_lost() override;
    bool online_queue_exists() override { return d_.rings_[0] != nullptr; }
    void recycle_online_records() override;
    void log(unsigned level, const char* file, int line, const char* text) override;

   private:
    CGentlDevice& d_;
  };

  module_node_map alloc_node_map(gentl::handle_kind level, void* port_handle);
  GC_ERROR build_map(gentl::handle_kind level);
  GC_ERROR init_connection_url_name();
  GC_ERROR init_remote_url();
  std::string port_url(gentl::handle_kind level, int* status);
  GC_ERROR device_port_read(uint64_t address, void* buffer, size_t* size);
  GC_ERROR device_port_write(uint64_t address, const void* buffer, size_t* size);
  GC_ERROR setup_read(uint64_t address, void* buffer, size_t* size, bool* handled);
  GC_ERROR setup_write(uint64_t address, const void* buffer, size_t* size, bool* handled);
  GC_ERROR remote_port_read(uint64_t address, void* buffer, size_t* size);
  GC_ERROR remote_port_write(uint64_t address, const void* buffer, size_t* size);
  GC_ERROR stream_port_read(uint64_t address, void* buffer, size_t* size);
  GC_ERROR encoder_reset(uint64_t address, const void* buffer, size_t* size);
  void round_width();
  void free_streams();
  void close_serial();

  cl_link_ctx ctx_;
  device_info_record info_;
  CDevLinkSubject subject_;
  std::unique_ptr<CEventVector> rings_[3];
  std::uint8_t slots_4001_[4][81] = {}, slots_4003_[4][84] = {}, slots_4004_[4][121] = {};
  std::unique_ptr<CRingAutoMem> stream_ids_;
  std::vector<stream_slot> streams_;
  bool tables_made_ = false;
  std::uintptr_t remote_port_ = 0;
  camera_url_record camera_;
  device_slot* slot_ = nullptr;
  int card_index_ = 0;
  CGentlInterface* parent_ = nullptr;
  module_node_map maps_[3];
  module_features features_[3];
  std::string device_zip_, stream_zip_;
  stream_entry stream_entries_[32];
  std::uint64_t open_time_ = 0;
  std::int32_t link_status_[5] = {0, 0, 1, 0, 0};
  int userset_flag_ = 0;
  cl_setup_record setup_;
  std::int32_t default_baud_ = 0;
  std::int32_t protocol_ = 0;
  std::string id_;
  link_dma dma_{ctx_};
  event_bridge event_host_{*this};
  device_link_events events_{event_host_};
  device_claim claim_;
};

// The process-wide device lock and the producer-wide device information table.
std::recursive_mutex& device_lock();

// Information of a device that is not open, by slot (card index x 4 + table position).
GC_ERROR get_device_info_of(int slot, const std::string& id, const interface_info* record, DEVICE_INFO_CMD cmd,
                            INFO_DATATYPE* type, void* buffer, size_t* size);

}  // namespace clwin
