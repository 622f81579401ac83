// vantix_cl_emu: the driver, loaded once per process, with one device per
// emulated Camera Link card, and the Win32-shaped handle interface over it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "vantix_cl/cl_emu.h"
#include "vantix_cl/pcie_ioctl.h"
#include "vantix_cl/cl_emu_test.hpp"
#include "emu/driver.hpp"
#include "emu/pattern_source.hpp"
#include "wdfplat/host.hpp"
#include "plat/sync.hpp"

#include "win32_front.hpp"

// The driver's entry, as the loader calls it.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

namespace {

// Entries each log holds at most: when the 100001st arrives, the first is dropped.
constexpr std::size_t kLogLimit = 100000;

// The card's BAR0 as the driver layer reaches it.
class bar0_hardware : public plat::hardware {
 public:
  explicit bar0_hardware(std::shared_ptr<emu::bar0::front_end> fe) : fe_(std::move(fe)) {}
  std::uint32_t bar0_length() const override { return fe_->settings().length; }
  std::uint64_t bar0_physical() const override { return fe_->physical_base(); }
  std::uint32_t read32(std::uint32_t offset) override { return fe_->read32(offset); }
  void write32(std::uint32_t offset, std::uint32_t value) override;
  bool interrupt_asserted() override { return fe_->interrupt_asserted(); }
  void set_interrupt_notify(std::function<void()> notify) override { fe_->set_interrupt_notify(std::move(notify)); }
  std::uint32_t bus_number() const override { return fe_->settings().bus; }
  // Device in the upper 16 bits, function in the lower: device 3, function 1 gives 0x30001.
  std::uint32_t bus_address() const override { return fe_->settings().device << 16 | fe_->settings().function; }
  std::u16string hardware_id() const override {
    const std::string& s = fe_->settings().hardware_id;
    // Widens byte by byte, which is right for ASCII identifiers only.
    return std::u16string(s.begin(), s.end());
  }
  plat::page_layout dma_layout() const override {
    const std::string& l = fe_->settings().dma_layout;
    // Any name other than the two tested here gives contiguous pages.
    return l == "per_page" ? plat::page_layout::per_page
           : l == "seeded" ? plat::page_layout::seeded
                           : plat::page_layout::contiguous;
  }
  std::uint32_t dma_seed() const override { return fe_->settings().dma_seed; }

 private:
  std::shared_ptr<emu::bar0::front_end> fe_;
};

// One card of the scenario. It stays listed when its device did not start, so that cards() can
// report start_status; present() leaves it out.
struct card_instance {
  std::shared_ptr<emu::bar0::front_end> fe;
  std::shared_ptr<bar0_hardware> hw;
  WDFDEVICE device = nullptr;
  NTSTATUS start_status = STATUS_SUCCESS;
};

// One open handle. instance is the card's position in present() at the time of opening. users,
// guarded by mu, counts the requests now running on the handle; vcl_close waits on cv until it is
// 0.
struct handle_entry {
  std::uint32_t instance;
  WDFFILEOBJECT file;
  plat::sync::mutex mu;
  plat::sync::condition_variable cv;
  int users = 0;
};

// Everything the process shares. mu guards the driver, cards and handles, log_mu the logs and the
// wishes. Where both are held, mu was taken first: the debug sink takes log_mu while ensure_loaded
// runs under mu. Taking mu under log_mu could therefore deadlock.
struct state {
  plat::sync::mutex mu;  // everything below
  PDRIVER_OBJECT driver = nullptr;
  std::string scenario;
  std::vector<std::unique_ptr<card_instance>> cards;
  std::map<std::uintptr_t, std::shared_ptr<handle_entry>> handles;
  // Counts up by 4 and is not set back by reset(), so the number of a closed handle does not come
  // to mean a newer one.
  std::uintptr_t next_handle = 0x1000;

  // The test logs below are kept only once a test asks for them (clears or
  // reads one, or makes a wish it reads in them): a user's program on the
  // emulated card, or a test that reads none, keeps nothing.
  std::atomic<bool> logs_kept{false};

  plat::sync::mutex log_mu;
  std::deque<std::string> debug;
  std::deque<vcl::test::request_record> requests;
  std::deque<vcl::test::register_write> writes;
  bool log_writes = false;
  std::deque<vcl::test::dma_record> dma;
  std::optional<std::uint32_t> refuse_after[4];  // by dma_kind: requests of that kind still served
  std::optional<std::uint32_t> report_index;
};

state& st() {
  // Not destroyed at exit, so driver threads or static destructors that run late still find it.
  static auto* s = new state;  // lives as long as the process
  return *s;
}

// Relaxed order is enough: the flag only decides whether to record, and the logs themselves are
// guarded by log_mu.
bool keeping_logs(const state& s) { return s.logs_kept.load(std::memory_order_relaxed); }

// The test functions that clear or read a log, or make a wish seen in one, start here.
state& logs_asked() {
  state& s = st();
  s.logs_kept.store(true, std::memory_order_relaxed);
  return s;
}

template <class T>
void push_bounded(std::deque<T>& d, T v) {
  // Callers hold log_mu. Dropping one entry is enough, since a log grows by one at a time.
  if (d.size() >= kLogLimit) d.pop_front();
  d.push_back(std::move(v));
}

// Byte offsets are logged as word numbers: offset 0x10 is word 4. The lock ends before the card
// gets the write, because a debug text printed as a consequence would need log_mu too.
void bar0_hardware::write32(std::uint32_t offset, std::uint32_t value) {
  state& s = st();
  {
    std::lock_guard lk(s.log_mu);
    if (s.log_writes) push_bounded(s.writes, vcl::test::register_write{fe_->card_index(), offset / 4, value});
  }
  fe_->write32(offset, value);
}

std::optional<vcl::test::dma_kind> dma_kind_of(std::uint32_t code) {
  using vcl::test::dma_kind;
  switch (code) {
    case IOCTL_PCIE_DMA_START: return dma_kind::start;
    case IOCTL_PCIE_DMA_ADD_BUF: return dma_kind::add;
    case IOCTL_PCIE_DMA_GET_BUF: return dma_kind::get;
    case IOCTL_PCIE_DMA_STOP: return dma_kind::stop;
    default: return std::nullopt;
  }
}

// What a DMA request asks for, as far as its input can be read.
vcl::test::dma_record dma_request(vcl::test::dma_kind kind, std::uint32_t instance, const void* input,
                                  std::uint32_t length) {
  // Fields the input is too short for stay 0, so a malformed request can still be logged.
  vcl::test::dma_record r{};
  r.kind = kind;
  r.instance = instance;
  const auto* in = static_cast<const std::uint8_t*>(input);
  auto word = [&](std::uint32_t at) {
    std::uint32_t v = 0;
    if (in && length >= at + 4) std::memcpy(&v, in + at, 4);
    return v;
  };
  r.channel = word(0);
  if (kind == vcl::test::dma_kind::start) {
    r.buffer_size = word(4);
    r.count = word(8);
    // The addresses start at byte 24 with 8 bytes each. A count of 3 with 40 bytes of input gives
    // two addresses, as the third would need 48; count still says 3. The 64-bit index keeps the
    // product from wrapping for a large count.
    for (std::uint64_t i = 0; i < r.count && in && 24 + 8 * (i + 1) <= length; ++i) {
      std::uint64_t a = 0;
      std::memcpy(&a, in + 24 + 8 * i, 8);
      r.addresses.push_back(a);
    }
  } else if (kind == vcl::test::dma_kind::add) {
    r.index = word(4);
  }
  return r;
}

// True when the test asked to refuse this request (counted per kind).
bool refused_by_test(state& s, vcl::test::dma_kind kind) {
  std::lock_guard lk(s.log_mu);
  auto& wish = s.refuse_after[static_cast<std::size_t>(kind)];
  if (!wish) return false;
  // With a skip of 2, two requests take the wish to 1 and 0 and are served, the third removes it
  // and is refused, and the fourth is served again.
  if (*wish > 0) {
    --*wish;
    return false;
  }
  wish.reset();
  return true;
}

// One value per thread, as in Win32, so clients on different threads do not overwrite each other's
// error.
thread_local std::uint32_t t_last_error = 0;

void set_last_error(std::uint32_t e) {
#ifdef _WIN32
  vcl::win32::set_last_error(e);
#endif
  t_last_error = e;
}

// Loads the driver and the devices of the scenario once; again only after a
// reset or when the scenario changed while no handle is open.
void ensure_loaded(state& s) {
  // Callers hold s.mu.
  const std::string scenario = emu::scenario_in_use();
  if (s.driver && s.scenario == scenario) return;
  // Open handles refer to the present devices, so a changed scenario waits until the last handle
  // is closed.
  if (s.driver && !s.handles.empty()) return;
  if (s.driver == nullptr) {
    // Set before the driver is loaded, so that texts from DriverEntry are caught. It may run while
    // s.mu is held and therefore takes log_mu only.
    plat::set_debug_sink([](ULONG, ULONG level, const std::string& text) {
      state& st2 = st();
      if (keeping_logs(st2)) {
        std::lock_guard lk(st2.log_mu);
        push_bounded(st2.debug, text);
      }
      // Lower levels are more severe: errors and warnings go to stderr, and only when the variable
      // is set.
      if (level <= DPFLTR_WARNING_LEVEL && std::getenv("VANTIX_CL_DEBUG")) std::fputs(text.c_str(), stderr);
    });
    if (!NT_SUCCESS(plat::load_driver(DriverEntry, &s.driver))) return;
  }
  // On a change of scenario the driver stays loaded and only its devices go. They are removed
  // while their card entries still exist.
  for (auto& c : s.cards)
    if (c->device) plat::remove_device(c->device);
  s.cards.clear();
  // Noted before the cards are made, so a card that fails is not tried again on each call, but
  // only after a reset or a change of scenario.
  s.scenario = scenario;
  if (scenario.empty()) return;
  for (auto& card : emu::bar0::camera_link_cards(scenario)) {
    auto inst = std::make_unique<card_instance>();
    try {
      inst->fe = std::make_shared<emu::bar0::front_end>(
          card, [](std::uint64_t a, std::uint64_t n) { return plat::dma_memory_ok(a, n); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vantix_cl_emu: %s\n", e.what());
      // A card whose front end cannot be built is missing from cards() too; the others still load.
      continue;
    }
    inst->hw = std::make_shared<bar0_hardware>(inst->fe);
    inst->start_status = plat::add_device(s.driver, inst->hw, &inst->device);
    s.cards.push_back(std::move(inst));
  }
}

// Started cards with the driver's interface, in node order.
std::vector<card_instance*> present(state& s) {
  // The n of the interface is a position in this list and not a node: with nodes 0, 1 and 2, where
  // 1 did not start, n = 1 is node 2. Callers hold s.mu.
  static const GUID guid = PCIE_DMA_INTERFACE_GUID_INIT;
  std::vector<card_instance*> out;
  for (auto& c : s.cards)
    if (c->device && plat::has_interface(c->device, guid)) out.push_back(c.get());
  return out;
}

// The card's front end is set for the lines the driver was told to place: it cuts the
// camera's lines to that length, as the grabber set up for that width does.
void card_takes_format(state& s, std::uint32_t instance, const void* input) {
  // The caller has checked that the input holds a whole record. It is copied out, as the client's
  // memory need not be aligned for it.
  PCIE_DMA_FORMAT f;
  std::memcpy(&f, input, sizeof f);
  std::lock_guard lk(s.mu);
  auto cards = present(s);
  if (instance < cards.size()) cards[instance]->fe->set_line_format(f.channel, f.line_length, f.lines);
}

std::shared_ptr<handle_entry> take(vcl_handle h) {
  state& s = st();
  // The count goes up while s.mu is still held. vcl_close removes the handle under the same lock,
  // so a request either is counted before the close waits or no longer finds the handle. Each
  // entry returned needs one give_back.
  std::lock_guard lk(s.mu);
  auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == s.handles.end()) return nullptr;
  std::lock_guard ek(it->second->mu);
  ++it->second->users;
  return it->second;
}

void give_back(handle_entry& e) {
  std::lock_guard lk(e.mu);
  --e.users;
  e.cv.notify_all();
}

}  // namespace

// The CoaXPress stand-in (cxp_standin.cpp) reports through the same last error.
namespace vcl::detail {
// The leading :: reaches the function above; without it this one would call itself.
void set_last_error(std::uint32_t e) { ::set_last_error(e); }
}  // namespace vcl::detail

extern "C" {

int vcl_card_place(uint32_t n, uint32_t* node, char* store, uint32_t store_size) {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  auto cards = present(s);
  if (n >= cards.size() || !node || !store) return 0;
  *node = cards[n]->fe->card_index();
  const std::string folder = emu::card_store(s.scenario, *node);
  // The terminating zero needs room as well: a folder of 10 bytes needs a store_size of 11.
  if (folder.size() >= store_size) return 0;
  std::memcpy(store, folder.c_str(), folder.size() + 1);
  return 1;
}

uint32_t vcl_interface_count(void) {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  return std::uint32_t(present(s).size());
}

vcl_handle vcl_open_interface(uint32_t n) {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  auto cards = present(s);
  if (n >= cards.size()) {
    set_last_error(VCL_ERROR_NO_MORE_ITEMS);
    return VCL_INVALID_HANDLE;
  }
  // Asked before the driver is involved, so a refused open leaves no file object behind.
  if (cards[n]->fe->open_fails()) {
    set_last_error(VCL_ERROR_ACCESS_DENIED);
    return VCL_INVALID_HANDLE;
  }
  WDFFILEOBJECT f = plat::open_file(cards[n]->device);
  if (f == nullptr) {
    set_last_error(VCL_ERROR_FILE_NOT_FOUND);
    return VCL_INVALID_HANDLE;
  }
  auto e = std::make_shared<handle_entry>();
  e->instance = n;
  e->file = f;
  const std::uintptr_t id = s.next_handle;
  s.next_handle += 4;
  s.handles.emplace(id, e);
  set_last_error(0);
  return reinterpret_cast<vcl_handle>(id);
}

int vcl_device_io_control(vcl_handle h, uint32_t code, const void* input, uint32_t input_length, void* output,
                          uint32_t output_length, uint32_t* returned) {
  auto e = take(h);
  if (!e) {
    set_last_error(VCL_ERROR_INVALID_HANDLE);
    return 0;
  }
  // A pointer is checked only when its length is not 0, so null with length 0 passes. This way out
  // must give the entry back too, or vcl_close would wait for ever.
  if ((input_length && !plat::process_memory_ok(input, input_length, false)) ||
      (output_length && !plat::process_memory_ok(output, output_length, true)) ||
      (returned && !plat::process_memory_ok(returned, sizeof *returned, true))) {
    give_back(*e);
    set_last_error(VCL_ERROR_NOACCESS);
    return 0;
  }
  state& s = st();
  const auto dma = dma_kind_of(code);
  std::optional<vcl::test::dma_record> served;
  // Read before the wish is looked at, so that a refused request is logged with its fields too.
  if (dma) served = dma_request(*dma, e->instance, input, input_length);
  ULONG_PTR info = 0;
  // Keeps this value when the test refuses the request, and is turned into error 31 below.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (dma && refused_by_test(s, *dma))
    served->injected = true;  // never reaches the driver
  else
    status = plat::device_io_control(e->file, code, input, input_length, output, output_length, &info);
  // Given back before the logging, so a waiting vcl_close can go on. The shared pointer keeps the
  // entry alive for the uses of e->instance below.
  give_back(*e);
  if (code == IOCTL_PCIE_DMA_FORMAT && NT_SUCCESS(status) && input_length >= sizeof(PCIE_DMA_FORMAT))
    card_takes_format(s, e->instance, input);
  {
    // Logged once the driver has answered, so the logs are in order of completion: a get that
    // waits comes after requests that were finished meanwhile.
    std::lock_guard lk(s.log_mu);
    const bool keep = keeping_logs(s);
    if (keep)
      push_bounded(s.requests, vcl::test::request_record{e->instance, code, input_length, output_length, status, info});
    if (served) {
      served->ok = NT_SUCCESS(status);
      if (*dma == vcl::test::dma_kind::get && served->ok && output_length >= sizeof(PCIE_DMA_GET_BUF)) {
        PCIE_DMA_GET_BUF answer;
        std::memcpy(&answer, output, sizeof answer);
        // Only a successful get with room for the whole answer uses up the wish; otherwise it
        // stays for a later one. The client and the DMA log both see the replaced index, while the
        // pending count stays the driver's.
        if (s.report_index) {
          answer.index = *s.report_index;
          std::memcpy(output, &answer, sizeof answer);
          s.report_index.reset();
          served->injected = true;
        }
        served->index = answer.index;
        served->pending = answer.queue_count;
      }
      if (keep) push_bounded(s.dma, std::move(*served));
    }
  }
  // Written for failed requests too; a refused one gives 0.
  if (returned) *returned = std::uint32_t(info);
  if (!NT_SUCCESS(status)) {
    set_last_error(RtlNtStatusToDosError(status));
    return 0;
  }
  set_last_error(0);
  return 1;
}

int vcl_close(vcl_handle h) {
  state& s = st();
  std::shared_ptr<handle_entry> e;
  {
    std::lock_guard lk(s.mu);
    auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == s.handles.end()) {
      set_last_error(VCL_ERROR_INVALID_HANDLE);
      return 0;
    }
    e = it->second;
    // Removed first, so that new requests and a second close fail with an invalid handle, and only
    // this thread gets to close the file. Cancelling, waiting for users to reach 0 and closing
    // follow in that order.
    s.handles.erase(it);
  }
  plat::cancel_file(e->file);  // a wait without limit on this handle gives up
  {
    std::unique_lock lk(e->mu);
    e->cv.wait(lk, [&] { return e->users == 0; });  // the handle's own requests first
  }
  plat::close_file(e->file);
  set_last_error(0);
  return 1;
}

uint32_t vcl_get_last_error(void) { return t_last_error; }

uint64_t vcl_event_create(int manual_reset, int initial_state) {
#ifdef _WIN32
  return vcl::win32::create_event(manual_reset != 0, initial_state != 0);
#else
  return plat::event_create(manual_reset != 0, initial_state != 0);
#endif
}

int vcl_event_set(uint64_t event) {
#ifdef _WIN32
  return vcl::win32::set_event(event);
#else
  return plat::event_set(event) ? 1 : 0;
#endif
}

uint32_t vcl_event_wait(uint64_t event, uint32_t timeout_ms) {
#ifdef _WIN32
  return vcl::win32::wait_event(event, timeout_ms);
#else
  return plat::event_wait(event, timeout_ms);
#endif
}

int vcl_event_close(uint64_t event) {
#ifdef _WIN32
  return vcl::win32::close_event(event);
#else
  return plat::event_close(event) ? 1 : 0;
#endif
}

int vcl_camera_feed(uint32_t n, uint32_t channel, int on, uint32_t* frame_bytes) {
  emu::bar0::front_end* fe = vcl::test::card(n);
  // Set first, so that every failure below, and a camera that is switched off, leaves 0.
  if (frame_bytes) *frame_bytes = 0;
  if (fe == nullptr || channel >= emu::bar0::front_end::dma_channel_count) return 0;
  fe->set_camera_feed(channel, on != 0);
  // Null when the feed is not a pattern source; the size then stays 0, but the call still
  // succeeds.
  auto feed = std::dynamic_pointer_cast<emu::pattern_source>(fe->camera_feed(channel));
  if (frame_bytes && feed) *frame_bytes = static_cast<uint32_t>(feed->frame_bytes());
  return 1;
}

void vcl_unload(void) { vcl::test::reset(); }

}  // extern "C"

namespace vcl::test {

std::vector<card_state> cards() {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  std::vector<card_state> out;
  // Lists cards that did not start as well, so a position here can differ from the n of the
  // interface.
  for (auto& c : s.cards) out.push_back(card_state{c->fe->card_index(), c->device != nullptr, c->start_status});
  return out;
}

std::vector<std::string> debug_texts() {
  // If this is the first test function to ask for logs, the result is empty, as nothing was kept
  // until now. A test therefore calls clear_logs before the actions it wants to see.
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  return {s.debug.begin(), s.debug.end()};
}

std::vector<request_record> requests() {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  return {s.requests.begin(), s.requests.end()};
}

std::vector<register_write> register_writes() {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  return {s.writes.begin(), s.writes.end()};
}

void log_register_writes(bool on) {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  // Switching off keeps the writes logged so far.
  s.log_writes = on;
}

// Leaves the wishes and the register write switch as they are; the wishes go with reset().
void clear_logs() {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  s.debug.clear();
  s.requests.clear();
  s.writes.clear();
  s.dma.clear();
}

std::vector<dma_record> dma_log() {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  return {s.dma.begin(), s.dma.end()};
}

void refuse_dma(dma_kind kind, std::uint32_t skip) {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  s.refuse_after[static_cast<std::size_t>(kind)] = skip;
}

void report_index(std::uint32_t index) {
  state& s = logs_asked();
  std::lock_guard lk(s.log_mu);
  s.report_index = index;
}

bool drop_link(std::uint32_t instance, std::uint32_t link, bool dropped) {
  auto* fe = card(instance);
  return fe != nullptr && fe->set_link_dropped(link, dropped);
}

emu::bar0::front_end* card(std::uint32_t instance) {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  auto p = present(s);
  // The pointer belongs to the card list and ends with reset() or the loading of another scenario.
  return instance < p.size() ? p[instance]->fe.get() : nullptr;
}

void camera_feed(std::uint32_t instance, std::uint32_t channel, bool on) {
  if (auto* fe = card(instance)) fe->set_camera_feed(channel, on);
}

std::int32_t io_control_no_file(std::uint32_t instance, std::uint32_t code, const void* input, std::size_t input_length,
                                void* output, std::size_t output_length, std::uint64_t* information) {
  WDFDEVICE dev = device(instance);
  if (dev == nullptr) return STATUS_NO_SUCH_DEVICE;
  ULONG_PTR info = 0;
  const NTSTATUS s = plat::device_io_control_no_file(dev, code, input, input_length, output, output_length, &info);
  // Filled in for a failed request too, but left untouched when there is no such device.
  if (information) *information = info;
  return s;
}

WDFDEVICE device(std::uint32_t instance) {
  state& s = st();
  std::lock_guard lk(s.mu);
  ensure_loaded(s);
  auto p = present(s);
  return instance < p.size() ? p[instance]->device : nullptr;
}

bool power_cycle(std::uint32_t instance) {
  state& s = st();
  std::lock_guard lk(s.mu);
  // Loads nothing itself, so it returns false until another call has loaded the cards.
  auto p = present(s);
  if (instance >= p.size()) return false;
  // Power comes back only if the power-down succeeded. s.mu is held throughout, so opening and
  // closing handles wait meanwhile.
  return NT_SUCCESS(plat::power_down(p[instance]->device)) && NT_SUCCESS(plat::power_up(p[instance]->device));
}

void reset() {
  state& s = st();
  {
    // A scope of its own, so that log_mu is free again before the driver is torn down, which may
    // print.
    std::lock_guard lk(s.log_mu);
    for (auto& wish : s.refuse_after) wish.reset();
    s.report_index.reset();
  }
  std::lock_guard lk(s.mu);
  // Does not wait for running requests as vcl_close does, so none may be under way. Files go
  // before their devices, and the devices before the cards and the driver.
  for (auto& [id, e] : s.handles) plat::close_file(e->file);
  s.handles.clear();
  for (auto& c : s.cards)
    if (c->device) plat::remove_device(c->device);
  s.cards.clear();
  s.scenario.clear();
  if (s.driver) {
    plat::unload_driver(s.driver);
    // The null pointer is what makes ensure_loaded load the driver again at the next call.
    s.driver = nullptr;
  }
}

}  // namespace vcl::test
