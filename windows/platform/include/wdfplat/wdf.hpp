// A small kernel-driver framework of our own, shaped like the parts of KMDF and
// the WDM kernel that the Camera Link card driver uses, so that the driver's
// code runs in user mode on the emulated card. Nothing here is a kernel: objects
// are C++ objects, "IRQL" is a thread, register access is routed to the card's
// emulated BAR0, bus addresses are host addresses.
//
// Threads: a queue runs one request at a time on the caller's thread; the
// interrupt routine runs under the interrupt lock on the interrupt's own thread,
// the DPC it queued on that thread after it; a timer callback on the timer's thread.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- basic types -----------------------------------------------------------

using NTSTATUS = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using ULONG64 = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using HANDLE = void*;
using KPRIORITY = LONG;
using KIRQL = UCHAR;
using ACCESS_MASK = ULONG;
using WCHAR = char16_t;
using PWCHAR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCSTR = const char*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

union PHYSICAL_ADDRESS {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONG64 QuadPart;
};
using LARGE_INTEGER = PHYSICAL_ADDRESS;

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2, Data3;
  std::uint8_t Data4[8];
};

// Status values (the values Windows gives them). Named in a namespace-free
// form as a driver writes them; the layer never includes <windows.h> beside this.
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_DEVICE_BUSY = NTSTATUS(0x80000011u);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = NTSTATUS(0xC0000001u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = NTSTATUS(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = NTSTATUS(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = NTSTATUS(0xC000000Du);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = NTSTATUS(0xC0000010u);
constexpr NTSTATUS STATUS_NO_MEMORY = NTSTATUS(0xC0000017u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = NTSTATUS(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = NTSTATUS(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = NTSTATUS(0xC0000024u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = NTSTATUS(0xC000009Au);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = NTSTATUS(0xC000009Cu);
constexpr NTSTATUS STATUS_IO_TIMEOUT = NTSTATUS(0xC00000B5u);
constexpr NTSTATUS STATUS_CANCELLED = NTSTATUS(0xC0000120u);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = NTSTATUS(0xC000000Eu);
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = NTSTATUS(0xC0000182u);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = NTSTATUS(0xC0000184u);
constexpr NTSTATUS STATUS_NOT_FOUND = NTSTATUS(0xC0000225u);

inline bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// The Win32 error a status becomes at the user-mode boundary.
ULONG RtlNtStatusToDosError(NTSTATUS status);

// ---- debug output ----------------------------------------------------------

constexpr ULONG DPFLTR_IHVDRIVER_ID = 77;
constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
constexpr ULONG DPFLTR_INFO_LEVEL = 3;

// Formats like printf (%S takes a wide text, %I64X a 64-bit number) and hands
// the text to the process's debug sink (see plat::set_debug_sink).
ULONG DbgPrintEx(ULONG component, ULONG level, PCSTR format, ...);

// WPP software tracing compiles to nothing here.
#define WPP_INIT_TRACING(driver, path) ((void)(driver), (void)(path))
#define WPP_CLEANUP(driver) ((void)(driver))
#define TraceEvents(...) ((void)0)

// ---- kernel events ---------------------------------------------------------

enum EVENT_TYPE {
  NotificationEvent,
  SynchronizationEvent
};
enum KWAIT_REASON {
  Executive
};
enum KPROCESSOR_MODE {
  KernelMode,
  UserMode
};

// A kernel event. Plain data, so a zero-filled context holds a valid "not yet
// initialised" event. An event the driver initialises is these fields alone:
// the layer keeps nothing for it, so a record initialised at every start and
// then freed leaves nothing behind. A referenced client event carries the id
// of its entry in the layer's event table instead.
struct KEVENT {
  std::uint64_t id;  // 0: the driver's own event
  std::uint32_t signaled;
  std::uint32_t synchronization;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
// STATUS_SUCCESS when signalled, STATUS_TIMEOUT after the relative time-out
// (negative 100 ns units, as the kernel takes it; null waits without limit).
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               LARGE_INTEGER* timeout);
// Sleeps the calling thread (interval in negative 100 ns units).
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, LARGE_INTEGER* interval);

// Object references of user-mode handles (events only).
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* ExEventObjectType;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
struct OBJECT_HANDLE_INFORMATION;
// A referenced event comes back as a PKEVENT the caller later dereferences.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, OBJECT_HANDLE_INFORMATION* info);
void ObDereferenceObject(PVOID object);

// Interlocked operations over plain fields.
LONG InterlockedExchange(volatile LONG* target, LONG value);
PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
void KeMemoryBarrier();
// An owner field read while another thread may exchange it.
PVOID ReadPointerAcquire(PVOID const volatile* source);

// IRQL changes: the layer has no levels; kept so the driver reads as written.
constexpr KIRQL DISPATCH_LEVEL = 2;
inline void KeRaiseIrql(KIRQL, KIRQL* old) { *old = 0; }
inline void KeLowerIrql(KIRQL) {}

// ---- registers -------------------------------------------------------------

ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

enum MEMORY_CACHING_TYPE {
  MmNonCached,
  MmCached
};
PVOID MmMapIoSpace(PHYSICAL_ADDRESS start, SIZE_T length, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID base, SIZE_T length);

// ---- memory descriptor lists -----------------------------------------------

constexpr std::uint16_t MDL_PAGES_LOCKED = 0x0002;
constexpr std::uint16_t MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
struct MDL {
  std::uint16_t MdlFlags;
  PVOID StartVa;
  ULONG ByteCount;
  PVOID MappedSystemVa;
};
using PMDL = MDL*;
enum LOCK_OPERATION {
  IoReadAccess,
  IoWriteAccess,
  IoModifyAccess
};
enum MM_PAGE_PRIORITY {
  LowPagePriority,
  NormalPagePriority = 16,
  HighPagePriority = 32
};

struct IRP;
PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN charge, IRP* irp);
void IoFreeMdl(PMDL mdl);
// Throws plat::exception(STATUS_ACCESS_VIOLATION) when the range is not memory
// the process may write (user mode) or read.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op);
void MmUnlockPages(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID base,
                                   ULONG bug_check, MM_PAGE_PRIORITY priority);
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return mdl->StartVa; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }

// Non-paged pool.
enum POOL_TYPE {
  NonPagedPool,
  NonPagedPoolNx
};
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);

// ---- DMA adapters and scatter/gather lists ---------------------------------

struct SCATTER_GATHER_ELEMENT {
  PHYSICAL_ADDRESS Address;
  ULONG Length;
  ULONG_PTR Reserved;
};
struct SCATTER_GATHER_LIST {
  ULONG NumberOfElements;
  ULONG_PTR Reserved;
  SCATTER_GATHER_ELEMENT Elements[1];
};
using PSCATTER_GATHER_LIST = SCATTER_GATHER_LIST*;

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
struct DMA_ADAPTER;
using PDMA_ADAPTER = DMA_ADAPTER*;
using PDRIVER_LIST_CONTROL = void (*)(PDEVICE_OBJECT device, IRP* irp, PSCATTER_GATHER_LIST list, PVOID context);

struct DMA_OPERATIONS {
  NTSTATUS(*CalculateScatterGatherList)
  (PDMA_ADAPTER adapter, PMDL mdl, PVOID va, ULONG length, ULONG* list_size, ULONG* map_registers);
  NTSTATUS(*BuildScatterGatherList)
  (PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL mdl, PVOID va, ULONG length, PDRIVER_LIST_CONTROL routine,
   PVOID context, BOOLEAN write_to_device, PVOID buffer, ULONG buffer_length);
  void (*PutScatterGatherList)(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN write_to_device);
};
struct DMA_ADAPTER {
  USHORT Version;
  USHORT Size;
  const DMA_OPERATIONS* DmaOperations;
};

// ---- PnP properties and resources -----------------------------------------

enum DEVICE_REGISTRY_PROPERTY {
  DevicePropertyHardwareID,
  DevicePropertyBusNumber,
  DevicePropertyAddress
};
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                             ULONG* result_length);

constexpr UCHAR CmResourceTypeMemory = 3;
constexpr UCHAR CmResourceTypeInterrupt = 2;
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  struct {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
  } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

// ---- framework objects -----------------------------------------------------

namespace plat {
struct object;
// What MmProbeAndLockPages and the DMA routines raise; the driver catches it
// where the kernel would take an exception.
struct exception {
  NTSTATUS code;
};
}  // namespace plat
using WDFOBJECT = plat::object*;
using WDFDRIVER = plat::object*;
using WDFDEVICE = plat::object*;
using WDFQUEUE = plat::object*;
using WDFREQUEST = plat::object*;
using WDFFILEOBJECT = plat::object*;
using WDFINTERRUPT = plat::object*;
using WDFDMAENABLER = plat::object*;
using WDFCOMMONBUFFER = plat::object*;
using WDFTIMER = plat::object*;
using WDFCMRESLIST = plat::object*;
using WDFWAITLOCK = plat::object*;
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;
struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
struct UNICODE_STRING;
using PUNICODE_STRING = UNICODE_STRING*;

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);
enum WDF_EXECUTION_LEVEL {
  WdfExecutionLevelInheritFromParent,
  WdfExecutionLevelPassive,
  WdfExecutionLevelDispatch
};

struct WDF_OBJECT_ATTRIBUTES {
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDFOBJECT ParentObject;
  SIZE_T ContextSize;
};
#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr
inline void WDF_OBJECT_ATTRIBUTES_INIT(WDF_OBJECT_ATTRIBUTES* a) { *a = WDF_OBJECT_ATTRIBUTES{}; }
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attr, type) \
  do {                                                      \
    WDF_OBJECT_ATTRIBUTES_INIT(attr);                       \
    (attr)->ContextSize = sizeof(type);                     \
  } while (0)
PVOID WdfObjectGetContext(WDFOBJECT object);
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor) \
  inline type* accessor(WDFOBJECT o) { return static_cast<type*>(WdfObjectGetContext(o)); }
void WdfObjectDelete(WDFOBJECT object);

// Driver.
using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT init);
struct WDF_DRIVER_CONFIG {
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
};
inline void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* c, PFN_WDF_DRIVER_DEVICE_ADD add) { *c = WDF_DRIVER_CONFIG{add}; }
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driver, PUNICODE_STRING path, WDF_OBJECT_ATTRIBUTES* attributes,
                         WDF_DRIVER_CONFIG* config, WDFDRIVER* out);

// Device initialisation.
enum WDF_DEVICE_IO_TYPE {
  WdfDeviceIoBuffered = 1,
  WdfDeviceIoDirect = 2
};
enum WDF_POWER_DEVICE_STATE {
  WdfPowerDeviceD0 = 1,
  WdfPowerDeviceD3 = 4,
  WdfPowerDeviceD3Final = 5
};
using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE, WDFCMRESLIST raw, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE, WDF_POWER_DEVICE_STATE previous);
using PFN_WDF_DEVICE_D0_EXIT = NTSTATUS (*)(WDFDEVICE, WDF_POWER_DEVICE_STATE target);
struct WDF_PNPPOWER_EVENT_CALLBACKS {
  PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
  PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
  PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
  PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
};
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(WDF_PNPPOWER_EVENT_CALLBACKS* c) { *c = {}; }
using PFN_WDF_FILE_CLOSE = void (*)(WDFFILEOBJECT file);
using PFN_WDF_DEVICE_FILE_CREATE = void (*)(WDFDEVICE, WDFREQUEST, WDFFILEOBJECT);
using PFN_WDF_FILE_CLEANUP = void (*)(WDFFILEOBJECT);
enum WDF_FILEOBJECT_CLASS {
  WdfFileObjectWdfCannotUseFsContexts = 2
};
struct WDF_FILEOBJECT_CONFIG {
  PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
  PFN_WDF_FILE_CLOSE EvtFileClose;
  PFN_WDF_FILE_CLEANUP EvtFileCleanup;
  WDF_FILEOBJECT_CLASS FileObjectClass;
};
inline void WDF_FILEOBJECT_CONFIG_INIT(WDF_FILEOBJECT_CONFIG* c, PFN_WDF_DEVICE_FILE_CREATE create,
                                       PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup) {
  *c = WDF_FILEOBJECT_CONFIG{create, close, cleanup, WdfFileObjectWdfCannotUseFsContexts};
}
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE type);
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, WDF_OBJECT_ATTRIBUTES* attributes);
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* config,
                                      WDF_OBJECT_ATTRIBUTES* attributes);
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, WDF_OBJECT_ATTRIBUTES* attributes, WDFDEVICE* out);
constexpr ULONG FILE_LONG_ALIGNMENT = 3;
void WdfDeviceSetAlignmentRequirement(WDFDEVICE device, ULONG requirement);
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interface_class, PUNICODE_STRING reference);
PDEVICE_OBJECT WdfDeviceWdmGetPhysicalDevice(WDFDEVICE device);
PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE device);

// Resource lists.
ULONG WdfCmResourceListGetCount(WDFCMRESLIST list);
PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST list, ULONG index);

// Queues and requests.
enum WDF_IO_QUEUE_DISPATCH_TYPE {
  WdfIoQueueDispatchSequential = 1,
  WdfIoQueueDispatchParallel = 2
};
enum WDF_REQUEST_TYPE {
  WdfRequestTypeDeviceControl = 14
};
enum WDF_TRI_STATE {
  WdfFalse,
  WdfTrue,
  WdfUseDefault
};
using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE queue, WDFREQUEST request, SIZE_T output_length,
                                                    SIZE_T input_length, ULONG code);
struct WDF_IO_QUEUE_CONFIG {
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
  WDF_TRI_STATE PowerManaged;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
};
inline void WDF_IO_QUEUE_CONFIG_INIT(WDF_IO_QUEUE_CONFIG* c, WDF_IO_QUEUE_DISPATCH_TYPE type) {
  *c = WDF_IO_QUEUE_CONFIG{type, WdfUseDefault, nullptr};
}
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, WDF_IO_QUEUE_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                          WDFQUEUE* out);
NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue, WDF_REQUEST_TYPE type);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, SIZE_T minimum, PVOID* buffer, SIZE_T* length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, SIZE_T minimum, PVOID* buffer, SIZE_T* length);
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
// True once the request's handle is being closed: a long wait gives up.
BOOLEAN WdfRequestIsCanceled(WDFREQUEST request);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT file);

// Interrupts.
using PFN_WDF_INTERRUPT_ISR = BOOLEAN (*)(WDFINTERRUPT interrupt, ULONG message_id);
using PFN_WDF_INTERRUPT_DPC = void (*)(WDFINTERRUPT interrupt, WDFOBJECT device);
struct WDF_INTERRUPT_CONFIG {
  PFN_WDF_INTERRUPT_ISR EvtInterruptIsr;
  PFN_WDF_INTERRUPT_DPC EvtInterruptDpc;
  BOOLEAN AutomaticSerialization;
};
inline void WDF_INTERRUPT_CONFIG_INIT(WDF_INTERRUPT_CONFIG* c, PFN_WDF_INTERRUPT_ISR isr, PFN_WDF_INTERRUPT_DPC dpc) {
  *c = WDF_INTERRUPT_CONFIG{isr, dpc, FALSE};
}
NTSTATUS WdfInterruptCreate(WDFDEVICE device, WDF_INTERRUPT_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                            WDFINTERRUPT* out);
BOOLEAN WdfInterruptQueueDpcForIsr(WDFINTERRUPT interrupt);
void WdfInterruptAcquireLock(WDFINTERRUPT interrupt);
void WdfInterruptReleaseLock(WDFINTERRUPT interrupt);
WDFDEVICE WdfInterruptGetDevice(WDFINTERRUPT interrupt);

// DMA enablers and common buffers.
enum WDF_DMA_PROFILE {
  WdfDmaProfileScatterGather64Duplex = 6
};
enum WDF_DMA_DIRECTION {
  WdfDmaDirectionReadFromDevice = 0,
  WdfDmaDirectionWriteToDevice = 1
};
struct WDF_DMA_ENABLER_CONFIG {
  WDF_DMA_PROFILE Profile;
  SIZE_T MaximumLength;
};
inline void WDF_DMA_ENABLER_CONFIG_INIT(WDF_DMA_ENABLER_CONFIG* c, WDF_DMA_PROFILE profile, SIZE_T max) {
  *c = WDF_DMA_ENABLER_CONFIG{profile, max};
}
NTSTATUS WdfDmaEnablerCreate(WDFDEVICE device, WDF_DMA_ENABLER_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes,
                             WDFDMAENABLER* out);
PDMA_ADAPTER WdfDmaEnablerWdmGetDmaAdapter(WDFDMAENABLER enabler, WDF_DMA_DIRECTION direction);
NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER enabler, SIZE_T length, WDF_OBJECT_ATTRIBUTES* attributes,
                               WDFCOMMONBUFFER* out);
PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER buffer);
PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER buffer);

// Wait locks (passive level).
NTSTATUS WdfWaitLockCreate(WDF_OBJECT_ATTRIBUTES* attributes, WDFWAITLOCK* out);
void WdfWaitLockAcquire(WDFWAITLOCK lock, LONG64* timeout);
void WdfWaitLockRelease(WDFWAITLOCK lock);

// Timers (passive-level callback on the timer's thread).
using PFN_WDF_TIMER = void (*)(WDFTIMER timer);
struct WDF_TIMER_CONFIG {
  PFN_WDF_TIMER EvtTimerFunc;
  ULONG Period;
  BOOLEAN AutomaticSerialization;
};
inline void WDF_TIMER_CONFIG_INIT(WDF_TIMER_CONFIG* c, PFN_WDF_TIMER fn) { *c = WDF_TIMER_CONFIG{fn, 0, TRUE}; }
NTSTATUS WdfTimerCreate(WDF_TIMER_CONFIG* config, WDF_OBJECT_ATTRIBUTES* attributes, WDFTIMER* out);
// Due time in negative 100 ns units (relative).
BOOLEAN WdfTimerStart(WDFTIMER timer, LONG64 due_time);
BOOLEAN WdfTimerStop(WDFTIMER timer, BOOLEAN wait);
inline LONG64 WDF_REL_TIMEOUT_IN_MS(ULONG64 ms) { return -LONG64(ms) * 10000; }

// Control code layout.
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG FILE_READ_ACCESS = 1;
constexpr ULONG CTL_CODE(ULONG device, ULONG function, ULONG method, ULONG access) {
  return (device << 16) | (access << 14) | (function << 2) | method;
}
