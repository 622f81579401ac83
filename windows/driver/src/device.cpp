// Driver object, device add, hardware resources, power and the close of a handle.
#include <cstdio>
#include <cstring>

#include "driver.hpp"

// Built from the braces in pcie_ioctl.h, so the driver registers its interface under the same
// value that programs search for.
const GUID GUID_DEVINTERFACE_PCIE_DMA = PCIE_DMA_INTERFACE_GUID_INIT;

namespace {

// Ends the tracing that DriverEntry began, when the framework deletes the driver object.
void pcie_dma_driver_cleanup(WDFOBJECT driver) { WPP_CLEANUP(driver); }

// Builds the log name from the bus position and takes both ids from the hardware ID text, without
// reading a card register. IoGetDeviceProperty needs PASSIVE_LEVEL, which the prepare callback
// provides.
NTSTATUS pcie_dma_identify(DEVICE_EXTENSION* x) {
  x->vendor_id = 0;
  x->device_id = 0;
  x->name[0] = '\0';
  PDEVICE_OBJECT pdo = WdfDeviceWdmGetPhysicalDevice(x->device);
  if (pdo == nullptr) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfDeviceWdmGetPhysicalDevice failed\n");
    return STATUS_NOT_FOUND;
  }
  ULONG bus = 0, address = 0, got = 0;
  NTSTATUS s = IoGetDeviceProperty(pdo, DevicePropertyBusNumber, sizeof bus, &bus, &got);
  if (NT_SUCCESS(s)) s = IoGetDeviceProperty(pdo, DevicePropertyAddress, sizeof address, &address, &got);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: IoGetDeviceProperty failed\n");
    return s;
  }
  // For a PCI device the address holds the device number in the upper 16 bits and the function in
  // the lower. Bus 3 with address 0x00020001 gives "03:02:1".
  std::snprintf(x->name, sizeof x->name, "%02x:%02x:%01x", unsigned(bus & 0xFF), unsigned(address >> 16),
                unsigned(address & 0xFFFF));

  WCHAR id[1024] = {};  // 2048 bytes
  // One WCHAR less than the array is offered, so the last element stays zero and the scans below
  // end inside the array.
  s = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof id - sizeof(WCHAR), id, &got);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: IoGetDeviceProperty failed\n");
    return s;
  }
  // The property is a list of strings, each ended by a NUL. The scan stops at the first NUL, so
  // only the first ID is searched. A partial match near the end fails on that NUL and does not
  // read past it.
  auto find = [&](const WCHAR* text, const char* marker) -> const WCHAR* {
    const std::size_t n = std::strlen(marker);
    for (const WCHAR* p = text; *p; ++p) {
      std::size_t i = 0;
      while (i < n && p[i] == WCHAR(marker[i])) ++i;
      if (i == n) return p;
    }
    return nullptr;
  };
  // Reads up to four digits and stops at the first character that is not hexadecimal: "1A2G" gives
  // 0x1A2, and text without a leading digit gives 0.
  auto hex = [](const WCHAR* p) {
    ULONG v = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      const WCHAR c = *p;
      int d = c >= u'0' && c <= u'9'   ? c - u'0'
              : c >= u'a' && c <= u'f' ? c - u'a' + 10
              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                       : -1;
      if (d < 0) break;
      v = v << 4 | ULONG(d);
    }
    return v;
  };
  const WCHAR* dev = find(id, "DEV_");
  if (dev == nullptr) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: bad DevicePropertyHardwareID, no device id in: %S\n",
               id);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  // The text is cut 8 characters after the marker, so the vendor is looked for before it.
  const std::size_t cut = std::size_t(dev - id) + 8;
  // Eight characters are the marker and its four digits. In "PCI\VEN_1234&DEV_5678&..." the marker
  // is at index 13, so the cut falls on the '&' at 21 and leaves the vendor part intact. The bound
  // matters when the marker lies close to the end of the array.
  if (cut < sizeof id / sizeof id[0]) id[cut] = 0;
  x->device_id = hex(dev + 4);
  const WCHAR* ven = find(id, "VEN_");
  if (ven == nullptr) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: bad DevicePropertyHardwareID, no vendor id in: %S\n",
               id);
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  x->vendor_id = hex(ven + 4);
  return STATUS_SUCCESS;
}

// Maps the first memory resource as the register window, then identifies the card. The translated
// list is used because MmMapIoSpace takes translated physical addresses.
NTSTATUS pcie_dma_prepare_hardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST translated) {
  DEVICE_EXTENSION* x = pcie_get_extension(device);
  const ULONG count = WdfCmResourceListGetCount(translated);
  bool found = false;
  for (ULONG i = 0; i < count && !found; ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, i);
    if (d == nullptr) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfResourceCmGetDescriptor failed\n");
      return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (d->Type != CmResourceTypeMemory) continue;
    // Kept because MmUnmapIoSpace must be given the same length as the mapping.
    x->bar0_length = d->u.Memory.Length;
    x->bar0 = static_cast<volatile ULONG*>(MmMapIoSpace(d->u.Memory.Start, d->u.Memory.Length, MmNonCached));
    if (x->bar0 == nullptr) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: unable to map BAR memory %08I64X, length %d",
                 d->u.Memory.Start.QuadPart, int(d->u.Memory.Length));
      x->bar0_length = 0;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    found = true;
  }
  if (!found) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: missing BAR0\n");
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: BAR0 address: %p\n", (void*)x->bar0);
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: BAR0 length: %u\n", x->bar0_length);
  const NTSTATUS s = pcie_dma_identify(x);
  if (!NT_SUCCESS(s)) return s;
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: found FPGA with name: %s\n", x->name);
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: vendor id: 0x%04X\n", x->vendor_id);
  DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: device id: 0x%04X\n", x->device_id);
  // bar0 points to ULONGs, so these offsets count 4-byte registers: channel 0 starts at byte 0x80
  // and channel 1 at byte 0xC0.
  for (ULONG c = 0; c < 2; ++c) x->dma[c].regs = x->bar0 + 0x20 + 0x10 * c;
  return STATUS_SUCCESS;
}

NTSTATUS pcie_dma_release_hardware(WDFDEVICE device, WDFCMRESLIST) {
  DEVICE_EXTENSION* x = pcie_get_extension(device);
  // The timer reads registers: it stops before the window goes away.
  if (x->timer) WdfTimerStop(x->timer, TRUE);
  // Pointers are cleared as they are released, so a repeated call does nothing and a later
  // d0_entry creates a new chip accessor.
  if (x->bar0) {
    MmUnmapIoSpace(const_cast<ULONG*>(x->bar0), x->bar0_length);
    x->bar0 = nullptr;
  }
  if (x->board_chip) {
    pcie_chip_free(x->board_chip);
    x->board_chip = nullptr;
  }
  return STATUS_SUCCESS;
}

NTSTATUS pcie_dma_d0_entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  DEVICE_EXTENSION* x = pcie_get_extension(device);
  // d0_exit leaves the accessor in place, so a return from low power reuses it. Failing to create
  // one is only logged, and the device still starts.
  if (x->board_chip == nullptr) {
    x->board_chip = pcie_chip_create(x);
    if (x->board_chip == nullptr)
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "pcie_dma: fpga:%s, no board chip accessor\n", x->name);
  }
  // The first sample at once, so a client that reads the fan state right
  // after the start does not see a temperature of 0; the timer goes on from there.
  pcie_fan_sample(x);
  WdfTimerStart(x->timer, WDF_REL_TIMEOUT_IN_MS(1000));
  pcie_rtdev_init(x);
  pcie_reset_user_events(x);
  return STATUS_SUCCESS;
}

// TRUE makes WdfTimerStop wait for a callback that is already running, so none is active after it
// returns. d0_entry starts the timer again.
NTSTATUS pcie_dma_d0_exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE) {
  // The timer must not read the card while it is powered down or unmapped.
  WdfTimerStop(pcie_get_extension(device)->timer, TRUE);
  return STATUS_SUCCESS;
}

void pcie_dma_file_close(WDFFILEOBJECT file) {
  DEVICE_EXTENSION* x = pcie_get_extension(WdfFileObjectGetDevice(file));
  for (pcie_dma_channel& c : x->dma) {
    // The exchange returns the previous owner and clears it only if it was this handle. Channels
    // held by other handles therefore keep running when this one closes.
    if (InterlockedCompareExchangePointer(&c.owner, nullptr, file) == file) {
      WdfWaitLockAcquire(x->dma_lock, nullptr);
      pcie_stop_channel(&c);
      WdfWaitLockRelease(x->dma_lock);
    }
  }
  pcie_rtdev_release(x, file);
  pcie_release_user_events(x, file);
}

// Settings on init come before WdfDeviceCreate, which consumes it. Later failures simply return:
// the framework then deletes the device together with the objects parented to it.
NTSTATUS pcie_dma_device_add(WDFDRIVER, PWDFDEVICE_INIT init) {
  // Applies to read and write requests only; a control request takes its buffer method from its
  // code.
  WdfDeviceInitSetIoType(init, WdfDeviceIoDirect);
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = pcie_dma_prepare_hardware;
  pnp.EvtDeviceReleaseHardware = pcie_dma_release_hardware;
  pnp.EvtDeviceD0Entry = pcie_dma_d0_entry;
  pnp.EvtDeviceD0Exit = pcie_dma_d0_exit;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  WDF_OBJECT_ATTRIBUTES request_attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&request_attributes);
  WdfDeviceInitSetRequestAttributes(init, &request_attributes);
  WDF_FILEOBJECT_CONFIG file_config;
  // Without a create callback the framework completes opens successfully by itself. Only the close
  // needs work, to give back what the handle held.
  WDF_FILEOBJECT_CONFIG_INIT(&file_config, nullptr, pcie_dma_file_close, nullptr);
  file_config.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
  WdfDeviceInitSetFileObjectConfig(init, &file_config, WDF_NO_OBJECT_ATTRIBUTES);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DEVICE_EXTENSION);
  WDFDEVICE device;
  NTSTATUS s = WdfDeviceCreate(&init, &attributes, &device);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: DeviceCreate failed\n");
    return s;
  }
  DEVICE_EXTENSION* x = pcie_get_extension(device);
  // Has to come before any field is set, since it would wipe handles stored earlier.
  std::memset(static_cast<void*>(x), 0, sizeof *x);
  x->device = device;
  for (ULONG c = 0; c < 2; ++c) {
    // A synchronization event resets itself after releasing one waiter, so one signal wakes one
    // wait.
    KeInitializeEvent(&x->dma[c].completion_event, SynchronizationEvent, FALSE);
    x->dma[c].user_event = nullptr;
    x->dma[c].device = device;
    x->dma[c].index = c;
  }

  WDF_IO_QUEUE_CONFIG queue_config;
  // Sequential dispatch delivers the next request only after the current one is completed or
  // leaves the queue, so a request held open delays those behind it.
  WDF_IO_QUEUE_CONFIG_INIT(&queue_config, WdfIoQueueDispatchSequential);
  queue_config.EvtIoDeviceControl = pcie_dma_ioctl;
  s = WdfIoQueueCreate(device, &queue_config, WDF_NO_OBJECT_ATTRIBUTES, &x->queue);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfIoQueueCreate failed\n");
    return s;
  }
  // The queue is not a default queue, so control requests reach it only through this routing.
  s = WdfDeviceConfigureRequestDispatching(device, x->queue, WdfRequestTypeDeviceControl);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: DeviceConfigureRequestDispatching failed\n");
    return s;
  }
  WDF_INTERRUPT_CONFIG interrupt_config;
  // The framework connects the interrupt during power-up, after prepare_hardware has mapped the
  // registers, so the ISR cannot run while this function is still building the device.
  WDF_INTERRUPT_CONFIG_INIT(&interrupt_config, pcie_dma_isr, pcie_dma_dpc);
  interrupt_config.AutomaticSerialization = TRUE;
  s = WdfInterruptCreate(device, &interrupt_config, WDF_NO_OBJECT_ATTRIBUTES, &x->interrupt);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfInterruptCreate failed\n");
    return s;
  }
  // The constant is a mask, alignment minus one: 3 means 4-byte aligned buffers.
  WdfDeviceSetAlignmentRequirement(device, FILE_LONG_ALIGNMENT);
  for (ULONG c = 0; c < 2; ++c) {
    WDF_DMA_ENABLER_CONFIG dma_config;
    WDF_DMA_ENABLER_CONFIG_INIT(&dma_config, WdfDmaProfileScatterGather64Duplex, 0xFFFFFFFFu);
    s = WdfDmaEnablerCreate(device, &dma_config, WDF_NO_OBJECT_ATTRIBUTES, &x->dma[c].enabler);
    if (!NT_SUCCESS(s)) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfDmaEnablerCreate failed\n");
      return s;
    }
    // A duplex enabler has an adapter for each direction. This one serves transfers from the card
    // into memory.
    x->dma[c].adapter = WdfDmaEnablerWdmGetDmaAdapter(x->dma[c].enabler, WdfDmaDirectionReadFromDevice);
  }
  // The framework enables the interface only once the device has started, so programs cannot open
  // it before the lock and timer below exist.
  s = WdfDeviceCreateDeviceInterface(device, &GUID_DEVINTERFACE_PCIE_DMA, nullptr);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: DeviceCreateDeviceInterface failed\n");
    return s;
  }
  WDF_OBJECT_ATTRIBUTES lock_attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&lock_attributes);
  lock_attributes.ParentObject = device;
  s = WdfWaitLockCreate(&lock_attributes, &x->dma_lock);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfWaitLockCreate failed\n");
    return s;
  }
  pcie_fan_init(x);
  WDF_TIMER_CONFIG timer_config;
  // This sets up a one-shot timer, so each further tick depends on the timer being started again.
  WDF_TIMER_CONFIG_INIT(&timer_config, pcie_fan_timer);
  WDF_OBJECT_ATTRIBUTES timer_attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&timer_attributes, TIMER_CONTEXT);
  timer_attributes.ParentObject = device;
  // The callback runs at PASSIVE_LEVEL and not in a DPC, so it may block.
  timer_attributes.ExecutionLevel = WdfExecutionLevelPassive;
  s = WdfTimerCreate(&timer_config, &timer_attributes, &x->timer);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfTimerCreate failed\n");
    return s;
  }
  // The callback receives only the timer handle and finds the device through this link, which must
  // be set before d0_entry starts the timer.
  pcie_get_timer_context(x->timer)->extension = x;
  return STATUS_SUCCESS;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  WPP_INIT_TRACING(driver, registry_path);
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, pcie_dma_device_add);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = pcie_dma_driver_cleanup;
  const NTSTATUS s = WdfDriverCreate(driver, registry_path, &attributes, &config, WDF_NO_HANDLE);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: WdfDriverCreate failed\n");
    // Without a driver object the cleanup callback does not run, so tracing is ended here.
    WPP_CLEANUP(driver);
  }
  return s;
}
