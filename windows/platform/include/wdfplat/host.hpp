// The layer's other side: what stands in for the PnP manager, the I/O manager
// and the card's bus. A host (the user-mode driver library or a test) loads the
// driver, adds a device on a piece of hardware, opens files on it and sends
// control requests; the hardware answers register accesses and raises its
// interrupt line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wdfplat/wdf.hpp"

namespace plat {

// How the DMA adapter cuts a buffer into scatter/gather elements. Bus addresses
// are host addresses; only the element boundaries differ.
enum class page_layout {
  contiguous,  // one element per buffer
  per_page,    // one element per 4 KiB page
  seeded,      // runs of 1 to 16 pages, chosen from a seed
};

// The card as the layer reaches it. Register calls may come from any thread.
struct hardware {
  virtual ~hardware();
  // Length of BAR0 in bytes; 0 when the card has no memory resource.
  virtual std::uint32_t bar0_length() const = 0;
  virtual std::uint64_t bar0_physical() const = 0;
  virtual std::uint32_t read32(std::uint32_t byte_offset) = 0;
  virtual void write32(std::uint32_t byte_offset, std::uint32_t value) = 0;
  // The interrupt line: asserted while the card wants service. The card calls
  // `notify` whenever the line may have become asserted.
  virtual bool interrupt_asserted() = 0;
  virtual void set_interrupt_notify(std::function<void()> notify) = 0;
  // PnP properties.
  virtual std::uint32_t bus_number() const = 0;
  virtual std::uint32_t bus_address() const = 0;  // device << 16 | function
  virtual std::u16string hardware_id() const = 0;
  virtual page_layout dma_layout() const { return page_layout::contiguous; }
  virtual std::uint32_t dma_seed() const { return 0; }
};

// Where DbgPrintEx texts go (default: standard error). Thread-safe.
using debug_sink = std::function<void(ULONG component, ULONG level, const std::string& text)>;
void set_debug_sink(debug_sink sink);

// Loads a driver: calls its entry with a new driver object. Returns its status.
using driver_entry_fn = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
NTSTATUS load_driver(driver_entry_fn entry, PDRIVER_OBJECT* out);
// Runs the driver object's clean-up and frees it (every device removed first).
void unload_driver(PDRIVER_OBJECT driver);

// Adds a device on `hw` and starts it (device add, prepare hardware, D0
// entry). On failure the device is torn down and the failing status returned.
NTSTATUS add_device(PDRIVER_OBJECT driver, std::shared_ptr<hardware> hw, WDFDEVICE* out);
// Leaves D0 (as before a sleep) and enters it again (as after the resume).
NTSTATUS power_down(WDFDEVICE device);
NTSTATUS power_up(WDFDEVICE device);
// Stops the device (D0 exit, release hardware) and deletes it; open files are
// closed first.
void remove_device(WDFDEVICE device);

// Opens a file object on the device (null when the device has no interface).
WDFFILEOBJECT open_file(WDFDEVICE device);
// A synchronous device-control request through the device's queue. The input
// is copied, the output is the caller's memory. Returns the completion status
// and the information value.
NTSTATUS device_io_control(WDFFILEOBJECT file, ULONG code, const void* input, std::size_t input_length, void* output,
                           std::size_t output_length, ULONG_PTR* information);
// The same without a file object (a request the framework cannot tie to a handle).
NTSTATUS device_io_control_no_file(WDFDEVICE device, ULONG code, const void* input, std::size_t input_length,
                                   void* output, std::size_t output_length, ULONG_PTR* information);
// Marks the file's requests cancelled (the I/O manager's clean-up of a closing
// handle): waits inside them give up. close_file does this first itself.
void cancel_file(WDFFILEOBJECT file);
// Closes the file: waits for the file's own requests, then runs the driver's
// close callback on the calling thread (beside other files' requests).
void close_file(WDFFILEOBJECT file);

// True when the device registered a device interface of `klass`.
bool has_interface(WDFDEVICE device, const GUID& klass);

// Host memory the card may reach by DMA: common buffers and locked pages.
bool dma_memory_ok(std::uint64_t address, std::uint64_t length);

// True when [address, address + length) is memory of this process that it may
// write (writable = true) or read.
bool process_memory_ok(const void* address, std::size_t length, bool writable);

// The layer's own event table (native lane): user-mode events whose handles a
// client passes to the driver. Handles are nonzero; 0 is no event.
std::uint64_t event_create(bool manual_reset, bool initial_state);
bool event_set(std::uint64_t handle);
// 0 when signalled within timeout_ms (0xFFFFFFFF: no limit), 258 after the
// time-out, 0xFFFFFFFF for a handle that is no user event.
std::uint32_t event_wait(std::uint64_t handle, std::uint32_t timeout_ms);
bool event_close(std::uint64_t handle);

}  // namespace plat
