// DMA channels, the interrupt routine with its DPC, and user events.
#include <cstring>

#include "driver.hpp"

namespace {

// Moves data from the card into locked user memory over two DMA channels and turns the card's
// interrupts into signalled events. A start claims a channel for one file object, locks and maps
// each user buffer, writes a descriptor list per buffer and links the lists in a circle before it
// enables the channel. The format stored by pcie_set_dma_format decides the size and layout of the
// lists built by later starts. The interrupt routine latches status bits, and the DPC turns them
// into the completion flag and events that pcie_wait_dma and clients wait on. dma_lock guards the
// buffer tables, while the interrupt lock guards the latched bits, channel status and event
// pointers.
constexpr ULONG kMaxDescriptorBytes = 0x800000;
constexpr ULONG kLastData = 0x50000000;
// Combined with a list's descriptor count, in the link descriptor and in the kQueue register
// alike: a list of 5 gives 0x80000005.
constexpr ULONG kLink = 0x80000000;
constexpr ULONG kRing = 0x20000000;
constexpr ULONG kGeometry1X2YE = 65;

// Channel register offsets from the channel's block.
enum : ULONG {
  // Offsets count 32-bit words, because regs is a ULONG pointer: kDoneIndex is 28 bytes into the
  // block.
  kEnable = 0,
  kStatus = 1,
  kAddrLo = 2,
  kAddrHi = 3,
  kQueue = 4,
  kDone = 5,
  kDoneQueue = 6,
  kDoneIndex = 7
};

// One 16-byte list entry. lo and hi are the halves of a bus address. tag is all ones on data
// entries except the last, which carries the buffer's index, and 0 on the link. length shares its
// word with the flag bits above.
struct descriptor {
  ULONG lo, hi, tag, length;
};

ULONG ch_rd(pcie_dma_channel* c, ULONG reg) { return READ_REGISTER_ULONG(c->regs + reg); }
void ch_wr(pcie_dma_channel* c, ULONG reg, ULONG v) { WRITE_REGISTER_ULONG(c->regs + reg, v); }

// Callback of BuildScatterGatherList; context is the record passed there. The list pointer is
// stored before the event is set, since pcie_map_user_buffer reads it as soon as its wait ends.
void sg_built(PDEVICE_OBJECT, IRP*, PSCATTER_GATHER_LIST list, PVOID context) {
  auto* r = static_cast<pcie_buffer_record*>(context);
  r->sg_list = list;
  KeSetEvent(&r->build_event, 0, FALSE);
}

// True when lines leave no gap between them and keep their order, so the buffer can be described
// by its memory runs alone. A line_length of 4096 with a stride of 4096 qualifies; 4000 with 4096
// needs one or more descriptors per line.
bool block_mode(const PCIE_DMA_FORMAT& f) { return f.tap_geometry != kGeometry1X2YE && f.line_length >= f.stride; }

// Undoes pcie_map_user_buffer from whatever point it reached: each resource is tested and then
// nulled, so a partly built, zeroed or already unmapped record is accepted. The scatter/gather
// list goes back to the adapter before its storage is freed and before the pages it describes are
// unlocked.
void pcie_unmap_user_buffer(pcie_dma_channel* c, pcie_buffer_record* r) {
  if (r->sg_list) {
    KIRQL old;
    // PutScatterGatherList has to be called at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    c->adapter->DmaOperations->PutScatterGatherList(c->adapter, r->sg_list, FALSE);
    KeLowerIrql(old);
    r->sg_list = nullptr;
  }
  if (r->sg_storage) {
    ExFreePoolWithTag(r->sg_storage, kPoolTag);
    r->sg_storage = nullptr;
  }
  if (r->list_buffer) {
    WdfObjectDelete(r->list_buffer);
    r->list_buffer = nullptr;
  }
  if (r->mdl) {
    // The flag is absent when MmProbeAndLockPages failed; then there are no pages to unlock and
    // the MDL is only freed.
    if (r->mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(r->mdl);
    IoFreeMdl(r->mdl);
    r->mdl = nullptr;
  }
}

// Fills a zeroed record in steps: lock the pages, map them into system space, obtain the
// scatter/gather list, then allocate a common buffer large enough for the descriptors. Every
// failure after the MDL exists goes through pcie_unmap_user_buffer, so the caller gets back either
// a complete record or one that holds nothing. It waits on an event, so it must be called below
// DISPATCH_LEVEL.
NTSTATUS pcie_map_user_buffer(pcie_dma_channel* c, pcie_buffer_record* r, PVOID address, ULONG length) {
  NTSTATUS s = STATUS_SUCCESS;
  r->mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
  if (r->mdl == nullptr) return STATUS_NO_MEMORY;
  try {
    // Only memory the calling process may write is taken.
    MmProbeAndLockPages(r->mdl, UserMode, IoWriteAccess);
  } catch (const plat::exception& e) {
    pcie_unmap_user_buffer(c, r);
    return e.code;
  }
  r->system_address = MmGetSystemAddressForMdlSafe(r->mdl, NormalPagePriority);
  // Null means the system had no address space left for the mapping; the pages are already locked
  // by now and must be unlocked again.
  if (r->system_address == nullptr) {
    pcie_unmap_user_buffer(c, r);
    return STATUS_NO_MEMORY;
  }
  ULONG list_size = 0, map_registers = 0;
  // The storage is sized and supplied here, so it belongs to the record and must outlive sg_list,
  // which is built inside it.
  s = c->adapter->DmaOperations->CalculateScatterGatherList(c->adapter, r->mdl, MmGetMdlVirtualAddress(r->mdl), length,
                                                            &list_size, &map_registers);
  if (NT_SUCCESS(s)) {
    r->sg_storage = ExAllocatePoolWithTag(NonPagedPoolNx, list_size, kPoolTag);
    if (r->sg_storage == nullptr) s = STATUS_NO_MEMORY;
  }
  if (NT_SUCCESS(s)) {
    KeInitializeEvent(&r->build_event, NotificationEvent, FALSE);
    KIRQL old;
    // BuildScatterGatherList also requires DISPATCH_LEVEL. The exception is caught inside the
    // raised section so that KeLowerIrql runs on every path before the cleanup.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    try {
      s = c->adapter->DmaOperations->BuildScatterGatherList(c->adapter, WdfDeviceWdmGetDeviceObject(c->device), r->mdl,
                                                            MmGetMdlVirtualAddress(r->mdl), length, sg_built, r, FALSE,
                                                            r->sg_storage, list_size);
    } catch (const plat::exception& e) {
      s = e.code;
    }
    KeLowerIrql(old);
    // The callback may run after the build call has returned, when map registers are short. Only
    // its event shows that sg_list is valid, and the wait is possible only now that the IRQL is
    // lowered again.
    if (NT_SUCCESS(s)) KeWaitForSingleObject(&r->build_event, Executive, KernelMode, FALSE, nullptr);
  }
  if (!NT_SUCCESS(s)) {
    pcie_unmap_user_buffer(c, r);
    return s;
  }
  r->sg_elements = r->sg_list->NumberOfElements;

  // The list's capacity follows the mode it will be built in.
  const PCIE_DMA_FORMAT& f = c->format;
  // Starts at 1 for the link descriptor that closes each list.
  ULONG64 capacity = 1;
  if (block_mode(f)) {
    // Rounds each element up to whole descriptors: 0x1000010 bytes need 3, two of 0x800000 and one
    // of 0x10.
    for (ULONG i = 0; i < r->sg_elements; ++i)
      capacity += (ULONG64(r->sg_list->Elements[i].Length) + kMaxDescriptorBytes - 1) / kMaxDescriptorBytes;
  } else {
    const ULONG l = f.line_length;
    // Upper bound on the pages one line can touch, as elements break at page boundaries. A line
    // under 4096 bytes crosses at most one boundary, hence 2. A line of 6000 bytes gives 1 + 1 + 1
    // = 3, reached when it starts on the last byte of a page: 1 + 4096 + 1903. With 1080 such
    // lines the capacity is 3241.
    const ULONG64 per_line = l < 4096 ? 2 : ULONG64(l / 4096) + 1 + (l % 4096 ? 1 : 0);
    capacity = ULONG64(f.lines) * per_line + 1;
  }
  // Compared in 64 bits, before the value is narrowed to ULONG. The limit of 0x1000000 entries of
  // 16 bytes is a 256 MiB list.
  if (capacity > 0x1000000) {  // a list the card could not take
    pcie_unmap_user_buffer(c, r);
    return STATUS_INVALID_PARAMETER;
  }
  r->descriptors_capacity = ULONG(capacity);
  s = WdfCommonBufferCreate(c->enabler, SIZE_T(capacity) * sizeof(descriptor), WDF_NO_OBJECT_ATTRIBUTES,
                            &r->list_buffer);
  if (!NT_SUCCESS(s)) {
    // Nulled so that the cleanup does not delete a buffer that was never created.
    r->list_buffer = nullptr;
    pcie_unmap_user_buffer(c, r);
    return s;
  }
  r->list_virtual = WdfCommonBufferGetAlignedVirtualAddress(r->list_buffer);
  // The card reads the list at this bus address, while the driver writes it through list_virtual.
  r->list_bus = WdfCommonBufferGetAlignedLogicalAddress(r->list_buffer);
  r->user_address = address;
  r->length = length;
  return STATUS_SUCCESS;
}

// Writes the data descriptors of one buffer; false when they do not fit the
// list or the format does not fit the buffer.
NTSTATUS pcie_build_descriptors(const PCIE_DMA_FORMAT& f, pcie_buffer_record* r, ULONG index) {
  auto* d = static_cast<descriptor*>(r->list_virtual);
  const ULONG room = r->descriptors_capacity - 1;  // the last slot is the link
  ULONG used = 0;
  auto put = [&](ULONG64 address, ULONG length) {
    // Bounds every write, so a list that would need more than its computed capacity fails instead
    // of reaching the link slot or running past the buffer.
    if (used >= room) return false;
    d[used++] = descriptor{ULONG(address), ULONG(address >> 32), 0xFFFFFFFFu, length};
    return true;
  };
  const SCATTER_GATHER_LIST* sg = r->sg_list;
  if (block_mode(f)) {
    for (ULONG i = 0; i < sg->NumberOfElements; ++i) {
      ULONG64 at = ULONG64(sg->Elements[i].Address.QuadPart);
      ULONG left = sg->Elements[i].Length;
      // Cuts an element into pieces of at most 0x800000 bytes, the same split the capacity was
      // counted with.
      while (left > 0) {
        const ULONG n = left < kMaxDescriptorBytes ? left : kMaxDescriptorBytes;
        if (!put(at, n)) return STATUS_INVALID_PARAMETER;
        at += n;
        left -= n;
      }
    }
  } else {
    const ULONG64 h = f.lines, l = f.line_length, stride = f.stride;
    // The product of two 32-bit values is formed in 64 bits and cannot wrap. Requiring it to equal
    // the buffer length, with no line longer than its stride, keeps every line inside the buffer.
    if (stride * h != r->length || l > stride) return STATUS_INVALID_PARAMETER;
    if (f.tap_geometry == kGeometry1X2YE && h < 2) return STATUS_INVALID_PARAMETER;
    // Offsets of the elements in the buffer, to cut a line where it crosses one.
    auto line = [&](ULONG64 row) {
      // off is a position in the buffer, while the elements hold bus addresses, so the loop walks
      // the elements and tracks where each begins. With elements of 4096 bytes, stride 2000 and
      // 200-byte lines, row 2 starts at 4000: 96 bytes come from the first element and 104 from
      // the start of the second.
      ULONG64 off = row * stride, left = l, element_start = 0;
      for (ULONG i = 0; i < sg->NumberOfElements && left > 0; ++i) {
        const ULONG64 element_end = element_start + sg->Elements[i].Length;
        if (off < element_end) {
          const ULONG64 n = (element_end - off) < left ? (element_end - off) : left;
          if (!put(ULONG64(sg->Elements[i].Address.QuadPart) + (off - element_start), ULONG(n))) return false;
          off += n;
          left -= n;
        }
        element_start = element_end;
      }
      // False when the elements ran out before the line was complete.
      return left == 0;
    };
    // Here lines are taken in pairs from the outer edges inwards, so transfer order differs from
    // memory order: with 4 lines it is 0, 3, 1, 2.
    if (f.tap_geometry == kGeometry1X2YE) {
      for (ULONG64 p = 0; p < h / 2; ++p)
        if (!line(p) || !line(h - 1 - p)) return STATUS_INVALID_PARAMETER;
    } else {
      for (ULONG64 row = 0; row < h; ++row)
        if (!line(row)) return STATUS_INVALID_PARAMETER;
    }
  }
  // Reached with nothing written when, for instance, the line length is 0; the next lines need a
  // last descriptor to mark.
  if (used == 0) return STATUS_INVALID_PARAMETER;
  d[used - 1].tag = index;
  // The flag shares the word with the byte count: a last piece of 0x1000 bytes becomes 0x50001000.
  d[used - 1].length += kLastData;
  // Counts the link as well, so the link sits at descriptors_used - 1.
  r->descriptors_used = used + 1;
  return STATUS_SUCCESS;
}

// Works on a half-filled table too, since the records after a failed one are still zeroed. The
// channel must no longer reach the buffers, because their pages are unlocked here.
void release_buffers(pcie_dma_channel* c) {
  if (c->buffers) {
    for (ULONG i = 0; i < c->buffer_count; ++i) pcie_unmap_user_buffer(c, &c->buffers[i]);
    ExFreePoolWithTag(c->buffers, kPoolTag);
    c->buffers = nullptr;
  }
  c->buffer_count = 0;
}

// Builds everything in memory first and touches the channel's registers only at the end, so a
// failure needs no hardware cleanup. A failure after the table is allocated releases the buffers
// and gives up the ownership claim.
NTSTATUS pcie_start_buffers(DEVICE_EXTENSION* x, pcie_dma_channel* c, const PCIE_DMA_START& start,
                            const std::uint8_t* addresses);

// The number comes from the client's record, so callers must handle the null returned for anything
// but 0 or 1.
pcie_dma_channel* channel_of(DEVICE_EXTENSION* x, ULONG channel) { return channel < 2 ? &x->dma[channel] : nullptr; }

// Takes the channel's client event out of the DPC's reach, then drops it.
PKEVENT take_user_event(DEVICE_EXTENSION* x, pcie_dma_channel* c) {
  WdfInterruptAcquireLock(x->interrupt);
  PKEVENT ev = c->user_event;
  c->user_event = nullptr;
  WdfInterruptReleaseLock(x->interrupt);
  return ev;
}

}  // namespace

// The input is a 24-byte header followed by one 8-byte user address per buffer; a count of 4 needs
// exactly 56 bytes. The DMA lock is held for the whole build, so pcie_add_buf cannot see a
// half-built table.
void pcie_start_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T input_length) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  if (!pcie_input(x, request, input_length, "pcie_dma", "send", "PCIE_DMA_START", 24, &in, &in_length)) return;
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  PCIE_DMA_START start;
  std::memcpy(&start, in, 24);
  pcie_dma_channel* c = channel_of(x, start.channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  // The compare-exchange lets one file object win the channel. A second start by the same owner is
  // refused as busy too, until a stop clears the claim.
  if (InterlockedCompareExchangePointer(&c->owner, file, nullptr) != nullptr)
    return complete(request, STATUS_DEVICE_BUSY);
  // The record's length in 64 bits, so a huge count cannot wrap onto a short input.
  if (start.count == 0 || ULONG64(in_length) != 24 + 8 * ULONG64(start.count))
    return complete(request, STATUS_INVALID_PARAMETER);  // the caller stays the owner

  WdfWaitLockAcquire(x->dma_lock, nullptr);
  const NTSTATUS s = pcie_start_buffers(x, c, start, static_cast<const std::uint8_t*>(in) + 24);
  WdfWaitLockRelease(x->dma_lock);
  complete(request, s);
}

namespace {

// The buffers of a start, after the ownership claim; the caller holds the DMA lock.
NTSTATUS pcie_start_buffers(DEVICE_EXTENSION* x, pcie_dma_channel* c, const PCIE_DMA_START& start,
                            const std::uint8_t* addresses) {
  NTSTATUS s = STATUS_SUCCESS;
  c->buffer_count = start.count;
  // Drops a completion left over from an earlier run, which would otherwise answer the first wait
  // of this one.
  InterlockedExchange(&c->completion_flag, 0);
  const SIZE_T table = SIZE_T(start.count) * sizeof(pcie_buffer_record);
  c->buffers = static_cast<pcie_buffer_record*>(ExAllocatePoolWithTag(NonPagedPoolNx, table, kPoolTag));
  if (c->buffers == nullptr) {
    c->buffer_count = 0;
    return STATUS_NO_MEMORY;  // the caller stays the owner
  }
  // The zeros matter: pcie_unmap_user_buffer reads a null field as nothing to release.
  std::memset(static_cast<void*>(c->buffers), 0, table);
  for (ULONG i = 0; i < start.count && NT_SUCCESS(s); ++i) {
    ULONG64 a;
    // Copied bytewise because the address array need not be aligned for 64-bit access.
    std::memcpy(&a, addresses + 8 * SIZE_T(i), 8);
    c->buffers[i].channel = c->index;
    s = pcie_map_user_buffer(c, &c->buffers[i], reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(a)),
                             start.buffer_size);
  }
  // The last record points back to the first; a single buffer points to itself.
  for (ULONG i = 0; i < start.count && NT_SUCCESS(s); ++i) c->buffers[i].next = &c->buffers[(i + 1) % start.count];
  for (ULONG i = 0; i < start.count && NT_SUCCESS(s); ++i) s = pcie_build_descriptors(c->format, &c->buffers[i], i);
  if (NT_SUCCESS(s)) {
    // Links need a pass of their own, since each holds the address and final descriptor count of
    // the following list. If that list has 3 descriptors, the length word is 0x80000003, or
    // 0xA0000003 for a ring start.
    for (ULONG i = 0; i < start.count; ++i) {
      pcie_buffer_record* r = &c->buffers[i];
      auto* link = static_cast<descriptor*>(r->list_virtual) + (r->descriptors_used - 1);
      const ULONG64 bus = ULONG64(r->next->list_bus.QuadPart);
      *link = descriptor{ULONG(bus), ULONG(bus >> 32), 0, r->next->descriptors_used | kLink | (start.ring ? kRing : 0)};
    }
    // Cleared before the channel is enabled, so a new completion cannot be wiped out.
    KeClearEvent(&c->completion_event);
    PVOID ev = nullptr;
    // UserMode makes the object manager check the client's handle for type and access. The
    // reference taken keeps the event alive even if the client closes its handle;
    // pcie_stop_channel drops it.
    s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(start.event_handle)),
                                  EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &ev, nullptr);
    if (NT_SUCCESS(s)) {
      KeClearEvent(static_cast<PKEVENT>(ev));
      WdfInterruptAcquireLock(x->interrupt);
      c->user_event = static_cast<PKEVENT>(ev);
      WdfInterruptReleaseLock(x->interrupt);
    } else {
      c->user_event = nullptr;
    }
  }
  if (!NT_SUCCESS(s)) {
    release_buffers(c);
    InterlockedExchangePointer(&c->owner, nullptr);
    return s;
  }
  ch_wr(c, kEnable, 1);
  // Only a ring start queues its first list here. Otherwise the channel is enabled with nothing
  // queued, and the client supplies buffers through pcie_add_buf.
  if (start.ring) {
    const ULONG64 bus = ULONG64(c->buffers[0].list_bus.QuadPart);
    ch_wr(c, kAddrLo, ULONG(bus));
    ch_wr(c, kAddrHi, ULONG(bus >> 32));
    ch_wr(c, kQueue, c->buffers[0].descriptors_used | kLink);
  }
  return STATUS_SUCCESS;
}

}  // namespace

// Disables the channel, waits for it to go idle, then releases buffers and client event. It
// sleeps, so it must run at PASSIVE_LEVEL, and it leaves the owner field to the caller. Cleanup is
// completed even when the idle wait fails; STATUS_IO_TIMEOUT only reports that.
NTSTATUS pcie_stop_channel(pcie_dma_channel* c) {
  DEVICE_EXTENSION* x = pcie_get_extension(c->device);
  NTSTATUS s = STATUS_SUCCESS;
  ch_wr(c, kEnable, 0);
  ULONG polls = 0;
  while (ch_rd(c, kStatus) & 1) {
    if (++polls > kStopPollLimit) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s dma:%u, channel does not go idle\n",
                 x->name, c->index);
      s = STATUS_IO_TIMEOUT;
      break;
    }
    LARGE_INTEGER ms{};
    // A negative value is relative, in units of 100 ns: 10000 units are 1 ms, so the loop gives up
    // after roughly a second or more.
    ms.QuadPart = -10000;
    KeDelayExecutionThread(KernelMode, FALSE, &ms);
  }
  // Dropping the queue also stops a channel that never went idle from
  // reaching the buffers: their pages are unlocked below.
  ch_wr(c, kStatus, 6);
  // A completion latched before the stop must not reach the next start's events.
  WdfInterruptAcquireLock(x->interrupt);
  x->latched_status &= ~(1u << c->index);
  WdfInterruptReleaseLock(x->interrupt);
  release_buffers(c);
  if (PKEVENT ev = take_user_event(x, c)) {
    // Signalled once more before the reference is dropped, so a client thread blocked on the event
    // wakes when its channel stops.
    KeSetEvent(ev, 8, FALSE);
    ObDereferenceObject(ev);
  }
  return s;
}

void pcie_stop_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s)) return complete(request, s);
  if (in_length < 4) return complete(request, STATUS_INVALID_PARAMETER);
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  ULONG channel;
  std::memcpy(&channel, in, 4);
  pcie_dma_channel* c = channel_of(x, channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  if (InterlockedCompareExchangePointer(&c->owner, nullptr, file) != file)
    return complete(request, STATUS_INVALID_DEVICE_STATE);
  WdfWaitLockAcquire(x->dma_lock, nullptr);
  s = pcie_stop_channel(c);
  WdfWaitLockRelease(x->dma_lock);
  complete(request, s);
}

// Waits for the channel's next completion and returns the 4-byte status the DPC saved. Completions
// are not counted: several that arrive between two waits answer only one.
void pcie_wait_dma(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  if (!pcie_input(x, request, input_length, "pcie_dma", "list", "fpga id", 8, &in, &in_length)) return;
  if (output_length == 0) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, ioctl list zero length output buffer\n",
               x->name);
    return complete(request, STATUS_INVALID_PARAMETER);
  }
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  PCIE_DMA_WAIT wait;
  std::memcpy(&wait, in, 8);
  pcie_dma_channel* c = channel_of(x, wait.channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  if (ReadPointerAcquire(&c->owner) != file) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s dma:%d, not used by current client\n",
               x->name, int(wait.channel));
    return complete(request, STATUS_INVALID_DEVICE_STATE);
  }
  NTSTATUS s = STATUS_SUCCESS;
  // Taking the flag atomically consumes the completion. One that arrives after the exchange sets
  // the flag again, so the next wait finds it even if the event has been cleared.
  if (InterlockedExchange(&c->completion_flag, 0) == 1) {
    // The latch answered: the event it also signalled must not answer the next wait again.
    KeClearEvent(&c->completion_event);
  } else {
    // Waited in slices, so that closing the handle ends a wait without limit.
    ULONG64 left_ms = wait.timeout_ms;
    const bool forever = wait.timeout_ms == 0xFFFFFFFFu;
    for (;;) {
      // A timeout of 120 ms is waited as 50, 50 and 20. A timeout of 0 makes a single pass with a
      // zero wait, which amounts to a poll.
      const ULONG64 slice = forever || left_ms > 50 ? 50 : left_ms;
      LARGE_INTEGER timeout{};
      timeout.QuadPart = -LONG64(slice) * 10000;
      s = KeWaitForSingleObject(&c->completion_event, Executive, KernelMode, FALSE, &timeout);
      if (s != STATUS_TIMEOUT) break;
      if (WdfRequestIsCanceled(request)) return complete(request, STATUS_CANCELLED);
      if (!forever) {
        left_ms -= slice;
        if (left_ms == 0) break;
      }
    }
    if (s == STATUS_TIMEOUT) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_WARNING_LEVEL, "pcie_dma: fpga:%s, ioctl timeout\n", x->name);
      return complete(request, STATUS_IO_TIMEOUT);  // a failure, not a success code
    }
    InterlockedExchange(&c->completion_flag, 0);
  }
  // pcie_complete_wait
  PVOID out = nullptr;
  SIZE_T out_length = 0;
  s = WdfRequestRetrieveOutputBuffer(request, 0, &out, &out_length);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               "pcie_dma: fpga:%s, ioctl list WdfRequestRetrieveOutputBuffer failed\n", x->name);
    return complete(request, s);
  }
  if (out_length < 4) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               "pcie_dma: fpga:%s, ioctl list input buffer too small to contain PCIE_DMA_FPGA_INFO\n", x->name);
    return complete(request, STATUS_INVALID_PARAMETER);
  }
  // The DPC writes the status under the same lock.
  WdfInterruptAcquireLock(x->interrupt);
  const ULONG status = c->status;
  WdfInterruptReleaseLock(x->interrupt);
  std::memcpy(out, &status, 4);
  WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 4);
}

namespace {

// The checks both buffer codes share; the input record's channel comes back.
bool buf_checks(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length, const char* who,
                const char* record, SIZE_T need, PVOID* in, PVOID* out) {
  if (output_length == 0) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s: fpga:%s, ioctl list zero length output buffer\n", who,
               x->name);
    complete(request, STATUS_INVALID_PARAMETER);
    return false;
  }
  SIZE_T in_length = 0, out_length = 0;
  if (!pcie_input(x, request, input_length, who, "send", record, 0, in, &in_length)) return false;
  const NTSTATUS s = WdfRequestRetrieveOutputBuffer(request, 0, out, &out_length);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               "%s: fpga:%s, ioctl list WdfRequestRetrieveOutputBuffer failed\n", who, x->name);
    complete(request, s);
    return false;
  }
  if (out_length < 12) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL,
               "%s: fpga:%s, ioctl list input buffer too small to contain %s\n", who, x->name, record);
    complete(request, STATUS_INVALID_PARAMETER);
    return false;
  }
  if (in_length < need) {  // a short record is refused rather than read past
    complete(request, STATUS_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

// Queues one already built list on the channel and reports two fields of the status word read
// back. The lock covers the index check and the register writes together, so a stop cannot free
// the table in between and two callers cannot mix their address halves.
void pcie_add_buf(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length) {
  PVOID in = nullptr, out = nullptr;
  if (!buf_checks(x, request, output_length, input_length, "pcie_add_buf", "PCIE_DMA_ADD_BUF", 8, &in, &out)) return;
  PCIE_DMA_BUF_REF ref;
  std::memcpy(&ref, in, 8);
  pcie_dma_channel* c = channel_of(x, ref.channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  WdfWaitLockAcquire(x->dma_lock, nullptr);
  if (c->buffers == nullptr || ref.index >= c->buffer_count) {
    WdfWaitLockRelease(x->dma_lock);
    return complete(request, STATUS_INVALID_PARAMETER);
  }
  const pcie_buffer_record* r = &c->buffers[ref.index];
  const ULONG64 bus = ULONG64(r->list_bus.QuadPart);
  ch_wr(c, kAddrLo, ULONG(bus));
  ch_wr(c, kAddrHi, ULONG(bus >> 32));
  ch_wr(c, kQueue, r->descriptors_used | kLink);
  const ULONG status = ch_rd(c, kStatus);
  WdfWaitLockRelease(x->dma_lock);
  // A status of 0x00300201 yields 2 from bits 8 to 19 and 3 from bits 20 upwards.
  const PCIE_DMA_ADD_BUF result{ref.index, (status >> 8) & 0xFFF, status >> 20};
  std::memcpy(out, &result, sizeof result);
  complete(request, STATUS_SUCCESS);
}

// Fetches the index of a finished buffer without waiting. When queue_count is 0 the index register
// is not read, index stays 0xFFFFFFFF, and the request ends with STATUS_UNSUCCESSFUL.
void pcie_get_buf(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length) {
  PVOID in = nullptr, out = nullptr;
  if (!buf_checks(x, request, output_length, input_length, "pcie_get_buf", "PCIE_DMA_GET_BUF", 4, &in, &out)) return;
  ULONG channel;
  std::memcpy(&channel, in, 4);
  pcie_dma_channel* c = channel_of(x, channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  const ULONG queue = ch_rd(c, kDoneQueue);
  PCIE_DMA_GET_BUF result{0xFFFFFFFFu, queue & 0xFFFF, queue >> 16};
  if (result.queue_count != 0) result.index = ch_rd(c, kDoneIndex);
  std::memcpy(out, &result, sizeof result);
  complete(request, result.queue_count == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
}

void pcie_set_dma_format(DEVICE_EXTENSION* x, WDFREQUEST request) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  const NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s)) return complete(request, s);
  PCIE_DMA_FORMAT f;
  if (in_length < sizeof f) return complete(request, STATUS_INVALID_PARAMETER);
  std::memcpy(&f, in, sizeof f);
  pcie_dma_channel* c = channel_of(x, f.channel);
  if (c == nullptr) return complete(request, STATUS_INVALID_PARAMETER);
  // Stored without checking its geometry; the line, stride and buffer sizes are tested against
  // each other when a start builds its lists.
  c->format = f;
  complete(request, STATUS_SUCCESS);
}

// ---- user events -----------------------------------------------------------

void pcie_add_user_event(DEVICE_EXTENSION* x, WDFREQUEST request) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s) || in_length < sizeof(PCIE_USER_EVENT)) return complete(request, STATUS_INVALID_PARAMETER);
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  PCIE_USER_EVENT ue;
  std::memcpy(&ue, in, sizeof ue);
  if (ue.index >= 32) return complete(request, STATUS_INVALID_PARAMETER);
  if (InterlockedCompareExchangePointer(&x->user_event_owners[ue.index], file, nullptr) != nullptr)
    return complete(request, STATUS_INVALID_PARAMETER);
  PVOID ev = nullptr;
  s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(ue.event_handle)),
                                EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &ev, nullptr);
  if (!NT_SUCCESS(s)) {
    // Without an event the claim is worthless, so the slot is freed for others.
    InterlockedExchangePointer(&x->user_event_owners[ue.index], nullptr);
    return complete(request, s);
  }
  const ULONG bit = 1u << ue.index;
  // The pointer and mask are in place before the card is written, so the DPC finds the event as
  // soon as the card reports this index.
  WdfInterruptAcquireLock(x->interrupt);
  x->user_events[ue.index] = static_cast<PKEVENT>(ev);
  x->user_event_mask |= bit;
  WdfInterruptReleaseLock(x->interrupt);
  pcie_wr(x, 0x701, 1);
  pcie_wr(x, 0x704, bit);
  complete(request, STATUS_SUCCESS);
}

namespace {

// Frees index i of its owner; the event leaves the DPC's reach before it is dropped.
void release_index(DEVICE_EXTENSION* x, ULONG i, WDFFILEOBJECT owner) {
  const ULONG bit = 1u << i;
  pcie_wr(x, 0x705, bit);
  WdfInterruptAcquireLock(x->interrupt);
  x->user_event_mask &= ~bit;
  PKEVENT ev = x->user_events[i];
  x->user_events[i] = nullptr;
  WdfInterruptReleaseLock(x->interrupt);
  if (ev) ObDereferenceObject(ev);
  InterlockedCompareExchangePointer(&x->user_event_owners[i], nullptr, owner);
}

}  // namespace

void pcie_remove_user_event(DEVICE_EXTENSION* x, WDFREQUEST request) {
  PVOID in = nullptr;
  SIZE_T in_length = 0;
  NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, &in, &in_length);
  if (!NT_SUCCESS(s) || in_length < 4) return complete(request, STATUS_INVALID_PARAMETER);
  WDFFILEOBJECT file = pcie_caller(x, request);
  if (file == nullptr) return;
  ULONG index;
  std::memcpy(&index, in, 4);
  if (index >= 32) return complete(request, STATUS_INVALID_PARAMETER);
  // Removing an index the caller does not hold changes nothing and still succeeds.
  if (ReadPointerAcquire(&x->user_event_owners[index]) == file) release_index(x, index, file);
  complete(request, STATUS_SUCCESS);
}

// Frees every slot held by one file object and leaves those of other clients in place.
void pcie_release_user_events(DEVICE_EXTENSION* x, WDFFILEOBJECT file) {
  for (ULONG i = 0; i < 32; ++i)
    if (ReadPointerAcquire(&x->user_event_owners[i]) == file) release_index(x, i, file);
}

// Empties all slots regardless of owner. The pointers are collected under the lock and
// dereferenced after it, which keeps object cleanup out of the locked section.
void pcie_reset_user_events(DEVICE_EXTENSION* x) {
  PKEVENT drop[32];
  WdfInterruptAcquireLock(x->interrupt);
  x->user_event_mask = 0;
  for (ULONG i = 0; i < 32; ++i) {
    drop[i] = x->user_events[i];
    x->user_events[i] = nullptr;
  }
  WdfInterruptReleaseLock(x->interrupt);
  for (ULONG i = 0; i < 32; ++i) {
    if (drop[i]) ObDereferenceObject(drop[i]);
    InterlockedExchangePointer(&x->user_event_owners[i], nullptr);
  }
  pcie_wr(x, 0x701, 0);
  pcie_wr(x, 0x702, 0xFFFFFF00u);
  pcie_wr(x, 0x703, 0);
}

// ---- interrupt -------------------------------------------------------------

BOOLEAN pcie_dma_isr(WDFINTERRUPT interrupt, ULONG) {
  DEVICE_EXTENSION* x = pcie_get_extension(WdfInterruptGetDevice(interrupt));
  const ULONG status = pcie_rd(x, 0x000);
  if (status == 0 || status == 0xFFFFFFFFu) return FALSE;  // not ours (or nothing answering)
  // Word 0x002 stays 0 until the DPC writes 1 as its last step.
  pcie_wr(x, 0x002, 0);
  pcie_wr(x, 0x000, status);
  // Bits are ORed in because a DPC already queued is not queued twice; one run may have to serve
  // several interrupts.
  x->latched_status |= status;
  WdfInterruptQueueDpcForIsr(interrupt);
  return TRUE;
}

// Takes the latched bits and clears them in one locked step, so bits latched later stay for the
// next run. Bit 31 stands for user events, and the bit at a channel's index for that channel:
// 0x80000002 means user events plus the channel with index 1.
void pcie_dma_dpc(WDFINTERRUPT interrupt, WDFOBJECT device) {
  DEVICE_EXTENSION* x = pcie_get_extension(device);
  WdfInterruptAcquireLock(interrupt);
  const ULONG latched = x->latched_status;
  x->latched_status = 0;
  WdfInterruptReleaseLock(interrupt);
  ULONG pending = 0;
  if (latched & 0x80000000u) {
    pending = pcie_rd(x, 0x704);
    pcie_wr(x, 0x706, pending);
    if (pending & 0xFF) pcie_wr(x, 0x705, pending & 0xFF);
  }
  WdfInterruptAcquireLock(interrupt);
  // Both channels' status is saved before any waiter is woken, so a wait that ends on this
  // completion returns its status and not the previous one.
  for (pcie_dma_channel& c : x->dma)
    if (latched >> c.index & 1) c.status = READ_REGISTER_ULONG(c.regs + kDone);
  WdfInterruptReleaseLock(interrupt);
  for (pcie_dma_channel& c : x->dma) {
    if (!(latched >> c.index & 1)) continue;
    // The flag is set before the event. In the other order a waiter could wake and reset the flag
    // first, and the late flag would then answer a second wait for the same completion.
    InterlockedExchange(&c.completion_flag, 1);
    KeSetEvent(&c.completion_event, 0, FALSE);
    WdfInterruptAcquireLock(interrupt);
    if (c.user_event) KeSetEvent(c.user_event, 8, FALSE);
    WdfInterruptReleaseLock(interrupt);
  }
  if (pending != 0) {
    WdfInterruptAcquireLock(interrupt);
    if (x->user_event_mask != 0)
      for (ULONG i = 0; i < 32; ++i)
        if ((pending >> i & 1) && x->user_events[i]) KeSetEvent(x->user_events[i], 8, FALSE);
    WdfInterruptReleaseLock(interrupt);
  }
  pcie_wr(x, 0x002, 1);
}
