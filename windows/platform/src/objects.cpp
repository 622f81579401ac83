// Framework objects: driver, device, queue, requests, file objects, interrupt,
// DMA enablers, common buffers, timers; and the host side that drives them.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform_internal.hpp"

// Runs a driver's callbacks inside an ordinary process by keeping the framework's objects as C++
// objects behind its handles. load_driver calls the driver's entry, add_device lets it build a
// device, prepares the hardware and powers it up, and teardown takes these steps back. Requests
// enter through device_io_control, wait for their turn in dispatch and run on the caller's thread,
// while each interrupt and timer has its own thread. A device owns its children, and its interrupt
// and timer lists hold plain pointers to them, so the threads must stop before the children are
// destroyed.
struct UNICODE_STRING {
  int unused;
};
struct IRP {
  int unused;
};

namespace plat {

struct object {
  // Runs after the derived destructor, so the callback may use the context, which is still alive
  // here, but nothing of the derived type. A common buffer's memory, for example, is already freed
  // by then.
  virtual ~object() {
    if (cleanup) cleanup(this);
  }
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  object* parent = nullptr;
  std::unique_ptr<std::max_align_t[]> context;

  // Null attributes leave the object without callback, parent or context. The parent recorded here
  // is only a pointer; ownership comes from device::adopt.
  void set_attributes(const WDF_OBJECT_ATTRIBUTES* a) {
    if (a == nullptr) return;
    cleanup = a->EvtCleanupCallback;
    if (a->ParentObject) parent = a->ParentObject;
    if (a->ContextSize) {
      // Rounds up to whole max_align_t units so the context is aligned for any ordinary type. With
      // a 32-byte unit, 40 bytes become (40 + 31) / 32 = 2 units, or 64 bytes, all zeroed below.
      const std::size_t n = (a->ContextSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
      context.reset(new std::max_align_t[n]);
      std::memset(context.get(), 0, n * sizeof(std::max_align_t));
    }
  }
};

struct device;

struct driver : object {
  PFN_WDF_DRIVER_DEVICE_ADD device_add = nullptr;
};

}  // namespace plat

struct DRIVER_OBJECT {
  WDFDRIVER driver = nullptr;
};

struct DEVICE_OBJECT {
  plat::device* dev = nullptr;
};

// Carries settings from the host to the driver's device_add callback and on into WdfDeviceCreate,
// which copies them into the device. add_device allocates and frees it.
struct WDFDEVICE_INIT {
  plat::driver* drv = nullptr;
  std::shared_ptr<plat::hardware> hw;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  WDF_FILEOBJECT_CONFIG file{};
  WDF_DEVICE_IO_TYPE io_type = WdfDeviceIoBuffered;
  plat::device* created = nullptr;  // set by WdfDeviceCreate
};

namespace plat {

struct queue;
struct interrupt;
struct timer;

// mu guards in_flight and closing. Together they let close_file turn new requests away and wait
// for the running ones before the object is deleted.
struct file_object : object {
  device* dev = nullptr;
  sync::mutex mu;
  sync::condition_variable cv;
  int in_flight = 0;
  bool closing = false;
  // Atomic because a running handler polls it through WdfRequestIsCanceled without taking mu. Once
  // set it stays set for the life of the file object.
  std::atomic<bool> cancel{false};  // the handle is closing: its requests give up their waits
};

struct device : object {
  driver* drv = nullptr;
  std::shared_ptr<hardware> hw;
  WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
  WDF_FILEOBJECT_CONFIG file_cfg{};
  DEVICE_OBJECT pdo, fdo;
  queue* ioctl_queue = nullptr;
  sync::mutex children_mu;                        // common buffers come and go while the device runs
  std::vector<std::unique_ptr<object>> children;  // deleted with the device, in reverse order
  // Plain pointers to objects that children owns; teardown walks them to stop the threads while
  // the objects still exist.
  std::vector<interrupt*> interrupts;
  std::vector<timer*> timers;
  std::vector<GUID> interfaces;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
  bool hardware_prepared = false;
  bool in_d0 = false;
  sync::mutex files_mu;
  std::vector<file_object*> files;

  void adopt(std::unique_ptr<object> child) {
    std::lock_guard lk(children_mu);
    children.push_back(std::move(child));
  }
  // The child leaves the list, so a driver that creates and deletes objects
  // at every start keeps the list as long as what it holds.
  std::unique_ptr<object> disown(object* child) {
    std::lock_guard lk(children_mu);
    auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == children.end()) return nullptr;
    std::unique_ptr<object> owned = std::move(*it);
    children.erase(it);
    return owned;
  }
};

// A view of a device's resources, not a copy. add_device and teardown keep one on the stack for
// the length of a callback, so a driver must not hold on to the handle.
struct resource_list : object {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>* items = nullptr;
};

struct queue : object {
  device* dev = nullptr;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL handler = nullptr;
  bool sequential = true;
  sync::mutex mu;
  sync::condition_variable cv;
  // The ticket the next arrival takes and the ticket allowed to run now. They are equal when the
  // queue is idle; with serving 4 and next_ticket 7, request 4 is running and 5 and 6 wait.
  std::uint64_t next_ticket = 0, serving = 0;
};

// Lives on dispatch's stack, so the handle is dead once the handler has returned. Input is a
// private copy, while output points straight at the caller's buffer.
struct request : object {
  file_object* file = nullptr;
  std::vector<std::uint8_t> input;
  void* output = nullptr;
  std::size_t output_length = 0;
  bool completed = false;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;
};

struct interrupt : object {
  device* dev = nullptr;
  PFN_WDF_INTERRUPT_ISR isr = nullptr;
  PFN_WDF_INTERRUPT_DPC dpc = nullptr;
  // Recursive, so the routine may take it again through WdfInterruptAcquireLock. It is separate
  // from mu, which guards the flags below and is never held while driver code runs; otherwise
  // queuing a DPC from the routine would deadlock on mu.
  sync::recursive_mutex lock;  // the interrupt lock the ISR runs under
  sync::mutex mu;
  sync::condition_variable wake_cv;  // the interrupt's thread: the line, a queued DPC, the stop
  sync::condition_variable idle_cv;  // a disconnect: the routine and the DPC are done
  bool poked = false, dpc_queued = false, stopping = false, connected = false, running = false;
  std::thread thread;

  // Notified after the flag is set and the lock left: the woken thread finds it free.
  void poke() {
    {
      std::lock_guard lk(mu);
      poked = true;
    }
    wake_cv.notify_one();
  }
  // The interrupt's processor: the routine under the interrupt lock while the line is raised,
  // then the DPC it queued, as a DPC runs on the processor that queued it once the routine is
  // done. One thread for both: a completion costs one wake-up here, not two, and the DPC never
  // waits for the interrupt lock the routine still holds.
  void loop() {
    std::unique_lock lk(mu);
    for (;;) {
      wake_cv.wait(lk, [&] { return poked || dpc_queued || stopping; });
      // Stop wins over a DPC still queued. teardown disconnects a powered device first, and that
      // is where queued DPCs are waited for.
      if (stopping) return;
      const bool serve = poked && connected;
      // Cleared before the line is looked at, so a poke that arrives while the routine runs is
      // kept and causes another pass. A poke taken while disconnected is used up without calling
      // the routine, which is why power_up pokes again.
      poked = false;
      running = true;
      lk.unlock();
      if (serve) {
        // Calls the routine again while the card still holds the line, as a level-triggered line
        // demands. The limit of 64 keeps a line that never drops from holding the thread here for
        // good, and a routine that returns false ends the pass at once.
        for (int spins = 0; spins < 64 && dev->hw->interrupt_asserted(); ++spins) {
          std::lock_guard il(lock);
          if (!isr(this, 0)) break;
        }
      }
      lk.lock();
      if (dpc_queued) {
        // Cleared before the call, so a DPC that queues itself again sets the flag anew and gets
        // another pass.
        dpc_queued = false;
        lk.unlock();
        if (dpc) dpc(this, dev);
        lk.lock();
      }
      running = false;
      idle_cv.notify_all();
    }
  }
  // Disconnects the interrupt and waits until its routine and DPC are done
  // (before the device leaves D0 or unmaps its registers).
  void disconnect() {
    std::unique_lock lk(mu);
    connected = false;
    idle_cv.wait(lk, [&] { return !running && !dpc_queued; });
  }
  void start() {
    thread = std::thread([this] { loop(); });
  }
  // May be called more than once: teardown stops the thread and the destructor calls this again,
  // when joinable is already false.
  void stop() {
    {
      std::lock_guard lk(mu);
      stopping = true;
    }
    wake_cv.notify_all();
    if (thread.joinable()) thread.join();
  }
  ~interrupt() override { stop(); }
};

// The driver sees only the DMA_ADAPTER part. Since that is the first member, calculate_sg and
// build_sg can cast the pointer back and reach the card through owner and its device.
struct adapter_impl {
  DMA_ADAPTER adapter;  // first: the driver holds a PDMA_ADAPTER
  struct dma_enabler* owner;
};

struct dma_enabler : object {
  device* dev = nullptr;
  adapter_impl adapter{};
};

struct common_buffer : object {
  void* memory = nullptr;
  std::size_t length = 0;
  ~common_buffer() override {
    if (memory) {
      // Withdrawn before the memory is freed, so the card can never be granted a block that the
      // allocator has already given to someone else. The alignment passed below must match the one
      // used in WdfCommonBufferCreate.
      dma_unregister(memory);
      ::operator delete(memory, std::align_val_t(4096));
    }
  }
};

struct wait_lock : object {
  sync::mutex mu;
};

struct timer : object {
  PFN_WDF_TIMER fn = nullptr;
  sync::mutex mu;
  sync::condition_variable cv;
  // Empty while the timer is not armed. Setting or clearing it under mu, followed by a notify, is
  // all that WdfTimerStart and WdfTimerStop do to steer the thread.
  std::optional<std::chrono::steady_clock::time_point> due;
  bool stopping = false, running_cb = false;
  std::thread::id cb_thread;
  std::thread th;

  void loop() {
    std::unique_lock lk(mu);
    for (;;) {
      if (stopping) return;
      if (!due) {
        cv.wait(lk);
        continue;
      }
      if (cv.wait_until(lk, *due) == std::cv_status::no_timeout) continue;  // re-check due and stop
      // The wait may time out just as another thread takes mu to stop the timer or move it later,
      // so the due time is checked again before the callback is allowed to run.
      if (!due || std::chrono::steady_clock::now() < *due) continue;
      // Disarmed before the callback, which makes the timer fire once per start and lets the
      // callback arm it again with WdfTimerStart without losing the new time.
      due.reset();
      running_cb = true;
      cb_thread = std::this_thread::get_id();
      lk.unlock();
      fn(this);
      lk.lock();
      running_cb = false;
      // Wakes a WdfTimerStop that waits for the callback to end.
      cv.notify_all();
    }
  }
  // Lets a running callback finish but starts no further one, even if the timer is armed. Must not
  // be called from the callback, as the thread would be joining itself.
  void shutdown() {
    {
      std::lock_guard lk(mu);
      stopping = true;
      cv.notify_all();
    }
    if (th.joinable()) th.join();
  }
  ~timer() override { shutdown(); }
};

namespace {

// The scatter/gather elements of [va, va + length) in a layout.
std::vector<SCATTER_GATHER_ELEMENT> elements_of(const hardware& hw, std::uintptr_t va, std::size_t length) {
  std::vector<SCATTER_GATHER_ELEMENT> out;
  auto push = [&](std::uintptr_t at, std::size_t n) {
    SCATTER_GATHER_ELEMENT e{};
    e.Address.QuadPart = LONG64(at);
    e.Length = ULONG(n);
    out.push_back(e);
  };
  const std::uintptr_t end = va + length;
  switch (hw.dma_layout()) {
    case page_layout::contiguous:
      // Elements hold at most 4 GiB - 4 KiB, as the length field allows.
      for (std::uintptr_t at = va; at < end;) {
        // A length of 0xFFFFFFFF gives two elements, of 0xFFFFF000 and 0xFFF bytes.
        const std::size_t n = std::min<std::size_t>(end - at, 0xFFFFF000u);
        push(at, n);
        at += n;
      }
      break;
    case page_layout::per_page:
      for (std::uintptr_t at = va; at < end;) {
        // Each element ends at a page boundary or at the end of the buffer. For 0x1F00 with length
        // 0x300, the elements are 0x1F00 for 0x100 bytes and 0x2000 for 0x200.
        const std::uintptr_t next = std::min<std::uintptr_t>((at & ~std::uintptr_t(0xFFF)) + 0x1000, end);
        push(at, next - at);
        at = next;
      }
      break;
    case page_layout::seeded: {
      // Seeded from the card's seed and the page number of the start, so splitting the same buffer
      // again yields the same pieces.
      std::mt19937 rng(hw.dma_seed() ^ std::uint32_t(va >> 12));
      for (std::uintptr_t at = va; at < end;) {
        // One to sixteen pages, counted from the start of the page that holds at. With 3 pages and
        // at 0x1F00, next is 0x4000 and the element is 0x2100 bytes long, unless the buffer ends
        // sooner.
        const std::uintptr_t pages = 1 + rng() % 16;
        const std::uintptr_t next = std::min<std::uintptr_t>((at & ~std::uintptr_t(0xFFF)) + pages * 0x1000, end);
        push(at, next - at);
        at = next;
      }
      break;
    }
  }
  return out;
}

constexpr std::size_t kListHeader = offsetof(SCATTER_GATHER_LIST, Elements);

// Tells the driver how large a buffer build_sg will need for the same range: the list header plus
// one entry per element.
NTSTATUS calculate_sg(PDMA_ADAPTER adapter, PMDL, PVOID va, ULONG length, ULONG* list_size, ULONG* map_registers) {
  auto* impl = reinterpret_cast<adapter_impl*>(adapter);
  const auto els = elements_of(*impl->owner->dev->hw, reinterpret_cast<std::uintptr_t>(va), length);
  if (list_size) *list_size = ULONG(kListHeader + els.size() * sizeof(SCATTER_GATHER_ELEMENT));
  if (map_registers) *map_registers = ULONG(els.size());
  return STATUS_SUCCESS;
}

// Writes the list into the driver's own buffer and calls the routine before returning, on the same
// thread. The pages must be locked, because locking is what registers them as reachable by the
// card. On an error status the routine has not been called.
NTSTATUS build_sg(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL mdl, PVOID va, ULONG length,
                  PDRIVER_LIST_CONTROL routine, PVOID context, BOOLEAN, PVOID buffer, ULONG buffer_length) {
  auto* impl = reinterpret_cast<adapter_impl*>(adapter);
  if (mdl == nullptr || !(mdl->MdlFlags & MDL_PAGES_LOCKED)) return STATUS_INVALID_PARAMETER;
  const auto els = elements_of(*impl->owner->dev->hw, reinterpret_cast<std::uintptr_t>(va), length);
  if (buffer == nullptr || buffer_length < kListHeader + els.size() * sizeof(SCATTER_GATHER_ELEMENT))
    return STATUS_BUFFER_TOO_SMALL;
  auto* list = static_cast<SCATTER_GATHER_LIST*>(buffer);
  list->NumberOfElements = ULONG(els.size());
  list->Reserved = 0;
  std::memcpy(reinterpret_cast<std::uint8_t*>(buffer) + kListHeader, els.data(),
              els.size() * sizeof(SCATTER_GATHER_ELEMENT));
  routine(device, nullptr, list, context);
  return STATUS_SUCCESS;
}

// Nothing to release: the list lies in the buffer the driver supplied to build_sg.
void put_sg(PDMA_ADAPTER, PSCATTER_GATHER_LIST, BOOLEAN) {}

const DMA_OPERATIONS g_dma_ops{calculate_sg, build_sg, put_sg};

device* as_device(WDFOBJECT o) { return static_cast<device*>(o); }

}  // namespace

}  // namespace plat

using plat::as_device;

// ---- objects ---------------------------------------------------------------

PVOID WdfObjectGetContext(WDFOBJECT o) { return o ? o->context.get() : nullptr; }

void WdfObjectDelete(WDFOBJECT o) {
  if (o == nullptr) return;
  // Common buffers may be deleted by the driver at any time; other objects go with their device.
  if (auto* cb = dynamic_cast<plat::common_buffer*>(o)) static_cast<plat::device*>(cb->parent)->disown(cb);
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT drvobj, PUNICODE_STRING, WDF_OBJECT_ATTRIBUTES* attributes,
                         WDF_DRIVER_CONFIG* config, WDFDRIVER* out) {
  if (drvobj == nullptr || config == nullptr) return STATUS_INVALID_PARAMETER;
  auto* d = new plat::driver;
  d->set_attributes(attributes);
  d->device_add = config->EvtDriverDeviceAdd;
  // The host finds the driver here: add_device reads it for the callback, and load_driver or
  // unload_driver deletes it.
  drvobj->driver = d;
  if (out) *out = d;
  return STATUS_SUCCESS;
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type) { init->io_type = type; }
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* c) { init->pnp = *c; }
void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT, WDF_OBJECT_ATTRIBUTES*) {}
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* c, WDF_OBJECT_ATTRIBUTES*) {
  init->file = *c;
}

// Copies what add_device and the init calls gathered, and records the new device in created, so
// the host can tear it down even if the driver's callback fails afterwards.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* out) {
  if (init == nullptr || *init == nullptr || out == nullptr) return STATUS_INVALID_PARAMETER;
  auto* d = new plat::device;
  d->set_attributes(attributes);
  d->drv = (*init)->drv;
  d->hw = (*init)->hw;
  d->pnp = (*init)->pnp;
  d->file_cfg = (*init)->file;
  // Both device objects lead back to the same device, so IoGetDeviceProperty works with either.
  d->pdo.dev = d;
  d->fdo.dev = d;
  (*init)->created = d;
  *out = d;
  *init = nullptr;  // the framework owns it now
  return STATUS_SUCCESS;
}

void WdfDeviceSetAlignmentRequirement(WDFDEVICE, ULONG) {}

// Records the class only. open_file refuses a device that has none, and has_interface searches
// this list.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* klass, PUNICODE_STRING) {
  if (klass == nullptr) return STATUS_INVALID_PARAMETER;
  as_device(device)->interfaces.push_back(*klass);
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT WdfDeviceWdmGetPhysicalDevice(WDFDEVICE device) { return &as_device(device)->pdo; }
PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE device) { return &as_device(device)->fdo; }

// Builds the value first and copies it only if it fits whole.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                             ULONG* result_length) {
  if (pdo == nullptr || pdo->dev == nullptr) return STATUS_INVALID_PARAMETER;
  const plat::hardware& hw = *pdo->dev->hw;
  std::vector<std::uint8_t> value;
  auto put32 = [&](std::uint32_t v) {
    value.resize(4);
    std::memcpy(value.data(), &v, 4);
  };
  switch (property) {
    case DevicePropertyBusNumber: put32(hw.bus_number()); break;
    case DevicePropertyAddress: put32(hw.bus_address()); break;
    case DevicePropertyHardwareID: {
      std::u16string id = hw.hardware_id();
      // The first zero ends the text and the second ends the list. An id of 3 characters becomes 5
      // units, or 10 bytes.
      id.push_back(u'\0');
      id.push_back(u'\0');  // a list of texts ends with an empty one
      value.resize(id.size() * 2);
      std::memcpy(value.data(), id.data(), value.size());
      break;
    }
    default: return STATUS_INVALID_PARAMETER;
  }
  // Set before the size check, so a caller can pass a null buffer to learn the size and then call
  // again.
  if (result_length) *result_length = ULONG(value.size());
  if (buffer == nullptr || length < value.size()) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, value.data(), value.size());
  return STATUS_SUCCESS;
}

ULONG WdfCmResourceListGetCount(WDFCMRESLIST list) {
  auto* l = static_cast<plat::resource_list*>(list);
  return l && l->items ? ULONG(l->items->size()) : 0;
}

// Returns a pointer into the device's own list, or null for an index past its end, so a driver can
// walk it up to the count without copying.
PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index) {
  auto* l = static_cast<plat::resource_list*>(list);
  if (l == nullptr || l->items == nullptr || index >= l->items->size()) return nullptr;
  return &(*l->items)[index];
}

// ---- queues and requests ---------------------------------------------------

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, WDF_IO_QUEUE_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                          WDFQUEUE* out) {
  if (config == nullptr || config->EvtIoDeviceControl == nullptr) return STATUS_INVALID_PARAMETER;
  auto q = std::make_unique<plat::queue>();
  q->set_attributes(attributes);
  q->dev = as_device(device);
  q->handler = config->EvtIoDeviceControl;
  q->sequential = config->DispatchType == WdfIoQueueDispatchSequential;
  if (out) *out = q.get();
  as_device(device)->adopt(std::move(q));
  return STATUS_SUCCESS;
}

// Only device-control requests can be routed. Until a queue is set here, dispatch answers
// STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue, WDF_REQUEST_TYPE type) {
  if (type != WdfRequestTypeDeviceControl || queue == nullptr) return STATUS_INVALID_PARAMETER;
  as_device(device)->ioctl_queue = static_cast<plat::queue*>(queue);
  return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) { return static_cast<plat::queue*>(queue)->dev; }

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, SIZE_T minimum, PVOID* buffer, SIZE_T* length) {
  auto* r = static_cast<plat::request*>(request);
  if (buffer) *buffer = nullptr;
  // Empty input fails even when the minimum is 0, so success always comes with at least one byte.
  // On failure the buffer pointer is null and length is left untouched.
  if (r->input.empty() || r->input.size() < minimum) return STATUS_BUFFER_TOO_SMALL;
  if (buffer) *buffer = r->input.data();
  if (length) *length = r->input.size();
  return STATUS_SUCCESS;
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, SIZE_T minimum, PVOID* buffer, SIZE_T* length) {
  auto* r = static_cast<plat::request*>(request);
  if (buffer) *buffer = nullptr;
  if (r->output == nullptr || r->output_length == 0 || r->output_length < minimum) return STATUS_BUFFER_TOO_SMALL;
  if (buffer) *buffer = r->output;
  if (length) *length = r->output_length;
  return STATUS_SUCCESS;
}

// Only records the result. The caller gets it when the handler returns and dispatch reads these
// fields, so the first completion is the one that counts.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
  auto* r = static_cast<plat::request*>(request);
  if (r->completed) {  // a second completion is a driver fault the kernel would stop on
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "wdfplat: request completed twice\n");
    return;
  }
  r->completed = true;
  r->status = status;
  r->information = information;
}

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) { WdfRequestCompleteWithInformation(request, status, 0); }

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) { return static_cast<plat::request*>(request)->file; }
BOOLEAN WdfRequestIsCanceled(WDFREQUEST request) {
  plat::file_object* f = static_cast<plat::request*>(request)->file;
  // A request sent without a file object cannot be cancelled.
  return f != nullptr && f->cancel.load();
}
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file) { return static_cast<plat::file_object*>(file)->dev; }

// ---- interrupts ------------------------------------------------------------

NTSTATUS WdfInterruptCreate(WDFDEVICE device, WDF_INTERRUPT_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                            WDFINTERRUPT* out) {
  if (config == nullptr || config->EvtInterruptIsr == nullptr) return STATUS_INVALID_PARAMETER;
  auto i = std::make_unique<plat::interrupt>();
  i->set_attributes(attributes);
  i->dev = as_device(device);
  i->isr = config->EvtInterruptIsr;
  i->dpc = config->EvtInterruptDpc;
  plat::interrupt* raw = i.get();
  // The raw pointer stays good because teardown clears the notification before it destroys the
  // interrupt. A notification that comes before the thread runs is not lost: poked stays set until
  // the loop tests it. The routine is not called until power_up marks the interrupt connected.
  raw->dev->hw->set_interrupt_notify([raw] { raw->poke(); });
  raw->start();
  raw->dev->interrupts.push_back(raw);
  if (out) *out = raw;
  as_device(device)->adopt(std::move(i));
  return STATUS_SUCCESS;
}

BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt) {
  auto* i = static_cast<plat::interrupt*>(interrupt);
  bool was;
  {
    std::lock_guard lk(i->mu);
    was = i->dpc_queued;
    i->dpc_queued = true;
  }
  i->wake_cv.notify_one();  // no waiter when the routine queues it: it runs next on this thread
  // False tells the caller that a DPC was already queued, and the two requests are served by one
  // call.
  return !was;
}

// Keeps the interrupt routine out, since the loop holds the same lock around it. The DPC runs
// without the lock, so it must take it here for state it shares with the routine. The thread that
// acquires it must release it.
void WdfInterruptAcquireLock(WDFINTERRUPT interrupt) { static_cast<plat::interrupt*>(interrupt)->lock.lock(); }
void WdfInterruptReleaseLock(WDFINTERRUPT interrupt) { static_cast<plat::interrupt*>(interrupt)->lock.unlock(); }
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt) { return static_cast<plat::interrupt*>(interrupt)->dev; }

// ---- DMA -------------------------------------------------------------------

NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, WDF_DMA_ENABLER_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                             WDFDMAENABLER* out) {
  if (config == nullptr) return STATUS_INVALID_PARAMETER;
  auto e = std::make_unique<plat::dma_enabler>();
  e->set_attributes(attributes);
  e->dev = as_device(device);
  e->adapter.adapter = DMA_ADAPTER{1, sizeof(DMA_ADAPTER), &plat::g_dma_ops};
  e->adapter.owner = e.get();
  if (out) *out = e.get();
  as_device(device)->adopt(std::move(e));
  return STATUS_SUCCESS;
}

PDMA_ADAPTER WdfDmaEnablerWdmGetDmaAdapter(WDFDMAENABLER enabler, WDF_DMA_DIRECTION) {
  return &static_cast<plat::dma_enabler*>(enabler)->adapter.adapter;
}

NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, SIZE_T length, WDF_OBJECT_ATTRIBUTES* attributes,
                               WDFCOMMONBUFFER* out) {
  if (length == 0 || out == nullptr) return STATUS_INVALID_PARAMETER;
  auto* e = static_cast<plat::dma_enabler*>(enabler);
  auto cb = std::make_unique<plat::common_buffer>();
  cb->set_attributes(attributes);
  // Set after set_attributes so that it replaces any parent the driver named: WdfObjectDelete
  // takes this field to be the owning device.
  cb->parent = e->dev;
  // Page-aligned, so the buffer begins at a page boundary and shares no page with the memory
  // before it.
  cb->memory = ::operator new(length, std::align_val_t(4096), std::nothrow);
  if (cb->memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Cleared before registration, so the card can never read what the block held earlier.
  std::memset(cb->memory, 0, length);
  cb->length = length;
  plat::dma_register(cb->memory, length);
  *out = cb.get();
  e->dev->adopt(std::move(cb));
  return STATUS_SUCCESS;
}

PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer) {
  return static_cast<plat::common_buffer*>(buffer)->memory;
}

// The logical address equals the virtual one, as in elements_of, so the card and the driver use
// the same number for a byte.
PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer) {
  PHYSICAL_ADDRESS a{};
  a.QuadPart = LONG64(reinterpret_cast<std::uintptr_t>(static_cast<plat::common_buffer*>(buffer)->memory));
  return a;
}

// ---- wait locks ------------------------------------------------------------

NTSTATUS WdfWaitLockCreate(WDF_OBJECT_ATTRIBUTES* attributes, WDFWAITLOCK* out) {
  if (out == nullptr || attributes == nullptr || attributes->ParentObject == nullptr) return STATUS_INVALID_PARAMETER;
  // The parent must be the device itself, because the device is what owns and later deletes the
  // lock. The cast yields null for any other object type.
  auto* dev = dynamic_cast<plat::device*>(attributes->ParentObject);
  if (dev == nullptr) return STATUS_INVALID_PARAMETER;
  auto l = std::make_unique<plat::wait_lock>();
  l->set_attributes(attributes);
  *out = l.get();
  dev->adopt(std::move(l));
  return STATUS_SUCCESS;
}

void WdfWaitLockAcquire(WDFWAITLOCK lock, LONG64*) { static_cast<plat::wait_lock*>(lock)->mu.lock(); }
void WdfWaitLockRelease(WDFWAITLOCK lock) { static_cast<plat::wait_lock*>(lock)->mu.unlock(); }

// ---- timers ----------------------------------------------------------------

NTSTATUS WdfTimerCreate(WDF_TIMER_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes, WDFTIMER* out) {
  if (config == nullptr || config->EvtTimerFunc == nullptr || attributes == nullptr ||
      attributes->ParentObject == nullptr)
    return STATUS_INVALID_PARAMETER;
  auto* dev = dynamic_cast<plat::device*>(attributes->ParentObject);
  if (dev == nullptr) return STATUS_INVALID_PARAMETER;
  auto t = std::make_unique<plat::timer>();
  t->set_attributes(attributes);
  t->fn = config->EvtTimerFunc;
  plat::timer* raw = t.get();
  // Started last, after fn is set, because the loop reads fn without further checks. The timer is
  // still unarmed, so the thread just waits.
  raw->th = std::thread([raw] { raw->loop(); });
  dev->timers.push_back(raw);
  if (out) *out = raw;
  dev->adopt(std::move(t));
  return STATUS_SUCCESS;
}

BOOLEAN WdfTimerStart(WDFTIMER timer, LONG64 due_time) {
  auto* t = static_cast<plat::timer*>(timer);
  std::lock_guard lk(t->mu);
  const bool was = t->due.has_value();
  // A negative due time is relative, in units of 100 ns: -10000 becomes 1,000,000 ns, or 1 ms from
  // now. Zero or a positive value makes the timer due at once. Starting an armed timer replaces
  // its due time, and the return value tells that it was armed.
  const LONG64 rel = due_time < 0 ? -due_time : 0;
  t->due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(rel * 100);
  t->cv.notify_all();
  return was;
}

BOOLEAN WdfTimerStop(WDFTIMER timer, BOOLEAN wait) {
  auto* t = static_cast<plat::timer*>(timer);
  std::unique_lock lk(t->mu);
  const bool was = t->due.has_value();
  t->due.reset();
  t->cv.notify_all();
  // Waits for a callback already under way, since clearing due only prevents the next one. Called
  // from the callback itself, it must skip the wait, which would otherwise wait for its own
  // return.
  if (wait && std::this_thread::get_id() != t->cb_thread) t->cv.wait(lk, [&] { return !t->running_cb; });
  return was;
}

// ---- the host side ---------------------------------------------------------

namespace plat {

// On failure the driver object, if the entry got as far as creating one, is deleted along with its
// holder, and the caller gets null.
NTSTATUS load_driver(driver_entry_fn entry, PDRIVER_OBJECT* out) {
  auto* d = new DRIVER_OBJECT;
  UNICODE_STRING path{};
  const NTSTATUS s = entry(d, &path);
  if (!NT_SUCCESS(s)) {
    delete d->driver;
    delete d;
    *out = nullptr;
    return s;
  }
  *out = d;
  return s;
}

// Devices are not tracked by the driver object, so the host must remove them first; they keep a
// plain pointer to it.
void unload_driver(PDRIVER_OBJECT driver) {
  if (driver == nullptr) return;
  delete driver->driver;  // runs the driver object's clean-up callback
  delete driver;
}

namespace {

// Also used for devices that came up only partly: in_d0 and hardware_prepared tell which steps
// were reached and need undoing. Files close first, because their requests and close callback may
// still need a powered device.
void teardown(device* d) {
  {
    std::vector<file_object*> open;
    {
      std::lock_guard lk(d->files_mu);
      // Works on a copy, as close_file takes files_mu itself and removes the entry from the list.
      open = d->files;
    }
    for (file_object* f : open) close_file(f);
  }
  if (d->in_d0) {
    // Before the D0 exit callback, so no interrupt routine or DPC touches the card while the
    // driver shuts it down.
    for (interrupt* i : d->interrupts) i->disconnect();
    if (d->pnp.EvtDeviceD0Exit) d->pnp.EvtDeviceD0Exit(d, WdfPowerDeviceD3Final);
    d->in_d0 = false;
  }
  if (d->hardware_prepared) {
    resource_list translated;
    translated.items = &d->resources;
    if (d->pnp.EvtDeviceReleaseHardware) d->pnp.EvtDeviceReleaseHardware(d, &translated);
    d->hardware_prepared = false;
  }
  // All threads end before any child is destroyed, since a DPC or timer callback may use locks,
  // buffers and contexts that belong to other children.
  for (interrupt* i : d->interrupts) i->stop();
  for (timer* t : d->timers) t->shutdown();
  d->hw->set_interrupt_notify(nullptr);
  while (!d->children.empty()) d->children.pop_back();  // reverse order of creation
  delete d;
}

}  // namespace

NTSTATUS add_device(PDRIVER_OBJECT driver, std::shared_ptr<hardware> hw, WDFDEVICE* out) {
  *out = nullptr;
  auto* drv = static_cast<plat::driver*>(driver->driver);
  if (drv == nullptr || drv->device_add == nullptr || !hw) return STATUS_INVALID_PARAMETER;
  auto* init = new WDFDEVICE_INIT;
  init->drv = drv;
  init->hw = hw;
  // A second pointer, because WdfDeviceCreate sets the driver's copy to null; init is still needed
  // to read created and to free the block.
  PWDFDEVICE_INIT pinit = init;
  const NTSTATUS s = drv->device_add(drv, pinit);
  device* d = init->created;
  delete init;
  if (!NT_SUCCESS(s)) {
    // The driver may fail after it has created the device, and then its interrupt and timer
    // threads may already be running.
    if (d) teardown(d);
    return s;
  }
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  if (hw->bar0_length() != 0) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR mem{};
    mem.Type = CmResourceTypeMemory;
    mem.u.Memory.Start.QuadPart = LONG64(hw->bar0_physical());
    mem.u.Memory.Length = hw->bar0_length();
    d->resources.push_back(mem);
    // Must come before the prepare callback, where a driver maps its registers: MmMapIoSpace finds
    // the card only through this entry.
    register_bar(hw->bar0_physical(), hw);
  }
  CM_PARTIAL_RESOURCE_DESCRIPTOR irq{};
  irq.Type = CmResourceTypeInterrupt;
  d->resources.push_back(irq);
  resource_list raw, translated;
  // One list serves as both raw and translated, as addresses need no translation here.
  raw.items = translated.items = &d->resources;
  NTSTATUS st =
      d->pnp.EvtDevicePrepareHardware ? d->pnp.EvtDevicePrepareHardware(d, &raw, &translated) : STATUS_SUCCESS;
  if (!NT_SUCCESS(st)) {
    teardown(d);
    return st;
  }
  // Set only on success, so teardown calls the release callback just for hardware whose
  // preparation succeeded.
  d->hardware_prepared = true;
  st = power_up(d);
  if (!NT_SUCCESS(st)) {
    teardown(d);
    return st;
  }
  *out = d;
  return STATUS_SUCCESS;
}

// The device counts as powered down even if the exit callback fails; the status is only passed on.
// A second call does nothing.
NTSTATUS power_down(WDFDEVICE device) {
  auto* d = as_device(device);
  if (!d->in_d0) return STATUS_SUCCESS;
  for (interrupt* i : d->interrupts) i->disconnect();
  NTSTATUS s = d->pnp.EvtDeviceD0Exit ? d->pnp.EvtDeviceD0Exit(d, WdfPowerDeviceD3) : STATUS_SUCCESS;
  d->in_d0 = false;
  return s;
}

NTSTATUS power_up(WDFDEVICE device) {
  auto* d = as_device(device);
  if (d->in_d0) return STATUS_SUCCESS;
  NTSTATUS s = d->pnp.EvtDeviceD0Entry ? d->pnp.EvtDeviceD0Entry(d, WdfPowerDeviceD3) : STATUS_SUCCESS;
  // Interrupts stay disconnected and in_d0 stays false, so a teardown after this failure skips the
  // D0 exit callback.
  if (!NT_SUCCESS(s)) return s;
  d->in_d0 = true;
  for (interrupt* i : d->interrupts) {
    {
      std::lock_guard lk(i->mu);
      i->connected = true;
    }
    // The card may have raised its line before the interrupt was connected. Without this poke that
    // line would go unnoticed until the next notification.
    i->poke();
  }
  return STATUS_SUCCESS;
}

void remove_device(WDFDEVICE device) {
  if (device == nullptr) return;
  teardown(as_device(device));
}

bool has_interface(WDFDEVICE device, const GUID& klass) {
  for (const GUID& g : as_device(device)->interfaces)
    if (std::memcmp(&g, &klass, sizeof g) == 0) return true;
  return false;
}

WDFFILEOBJECT open_file(WDFDEVICE device) {
  auto* d = as_device(device);
  if (d->interfaces.empty()) return nullptr;
  auto* f = new file_object;
  f->dev = d;
  std::lock_guard lk(d->files_mu);
  d->files.push_back(f);
  return f;
}

namespace {

NTSTATUS dispatch(device* d, file_object* f, ULONG code, const void* input, std::size_t input_length, void* output,
                  std::size_t output_length, ULONG_PTR* information) {
  if (information) *information = 0;
  queue* q = d->ioctl_queue;
  if (q == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // On the stack, so the handler must complete the request before it returns. Keeping the handle
  // for later would leave it pointing at a dead object.
  request r;
  r.file = f;
  if (input && input_length)
    r.input.assign(static_cast<const std::uint8_t*>(input), static_cast<const std::uint8_t*>(input) + input_length);
  r.output = output_length ? output : nullptr;
  // The pointer and the length are both cleared unless both were given, so the handler never sees
  // a length without a buffer.
  r.output_length = output ? output_length : 0;
  // One request at a time, in arrival order.
  {
    std::unique_lock lk(q->mu);
    // Waiters sleep until serving reaches their number. A handler must not send another request to
    // its own queue: the inner one would wait for a ticket that cannot come up until the outer one
    // returns.
    const std::uint64_t ticket = q->next_ticket++;
    q->cv.wait(lk, [&] { return q->serving == ticket; });
  }
  q->handler(q, &r, r.output_length, r.input.size(), code);
  {
    std::lock_guard lk(q->mu);
    ++q->serving;
    // All waiters are woken because only one particular ticket may go on, and waking a single
    // thread could pick the wrong one.
    q->cv.notify_all();
  }
  if (!r.completed) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "wdfplat: request 0x%08X left without completion\n", code);
    return STATUS_UNSUCCESSFUL;
  }
  if (information) *information = r.information;
  return r.status;
}

}  // namespace

NTSTATUS device_io_control(WDFFILEOBJECT file, ULONG code, const void* input, std::size_t input_length, void* output,
                           std::size_t output_length, ULONG_PTR* information) {
  auto* f = static_cast<file_object*>(file);
  {
    std::lock_guard lk(f->mu);
    // Checked under the same lock as the count, so a request is either refused here or counted
    // before close_file looks, and the file object cannot vanish under it.
    if (f->closing) return STATUS_INVALID_HANDLE;
    ++f->in_flight;
  }
  const NTSTATUS s = dispatch(f->dev, f, code, input, input_length, output, output_length, information);
  {
    std::lock_guard lk(f->mu);
    --f->in_flight;
    // Notified with mu still held: close_file deletes the file object once it sees zero, so the
    // condition variable must not be touched after the lock is released.
    if (f->closing) f->cv.notify_all();  // only a close waits for the count
  }
  return s;
}

NTSTATUS device_io_control_no_file(WDFDEVICE device, ULONG code, const void* input, std::size_t input_length,
                                   void* output, std::size_t output_length, ULONG_PTR* information) {
  return dispatch(as_device(device), nullptr, code, input, input_length, output, output_length, information);
}

// Only raises the flag. It neither waits for running requests nor refuses new ones, and a handler
// notices it only by asking WdfRequestIsCanceled.
void cancel_file(WDFFILEOBJECT file) { static_cast<file_object*>(file)->cancel = true; }

void close_file(WDFFILEOBJECT file) {
  auto* f = static_cast<file_object*>(file);
  device* d = f->dev;
  {
    std::unique_lock lk(f->mu);
    if (f->closing) return;
    f->closing = true;
    // Raised before the wait, so handlers that poll for cancellation can return early instead of
    // holding up the close.
    f->cancel = true;
    // Must not be reached from a handler running on this same file, as its own request would keep
    // the count above zero. After the wait no request uses the file, so the close callback has it
    // to itself.
    f->cv.wait(lk, [&] { return f->in_flight == 0; });
  }
  if (d->file_cfg.EvtFileClose) d->file_cfg.EvtFileClose(f);
  {
    std::lock_guard lk(d->files_mu);
    d->files.erase(std::remove(d->files.begin(), d->files.end(), f), d->files.end());
  }
  delete f;
}

}  // namespace plat
