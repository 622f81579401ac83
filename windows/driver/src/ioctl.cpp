// The device-control dispatch: one handler per control code.
#include "driver.hpp"

// The file object identifies who owns a serial slot. On null the request has already been
// completed, so the caller must return without touching it.
WDFFILEOBJECT pcie_caller(DEVICE_EXTENSION* x, WDFREQUEST request) {
  WDFFILEOBJECT file = WdfRequestGetFileObject(request);
  if (file == nullptr) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, WdfRequestGetFileObject failed\n", x->name);
    WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
  }
  return file;
}

// On false the request is already completed and the handler must just return. On true it is still
// open, and *in holds at least size bytes. The three strings only shape the debug messages.
bool pcie_input(DEVICE_EXTENSION* x, WDFREQUEST request, SIZE_T input_length, const char* who, const char* verb,
                const char* record, SIZE_T size, PVOID* in, SIZE_T* in_length) {
  if (input_length == 0) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s: fpga:%s, ioctl %s zero length input buffer\n", who,
               x->name, verb);
    complete(request, STATUS_INVALID_PARAMETER);
    return false;
  }
  const NTSTATUS s = WdfRequestRetrieveInputBuffer(request, 0, in, in_length);
  if (!NT_SUCCESS(s)) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s: fpga:%s, ioctl %s WdfRequestRetrieveInputBuffer failed\n",
               who, x->name, verb);
    complete(request, s);
    return false;
  }
  // Only a minimum: a longer buffer passes, and *in_length tells the handler how much there is.
  if (*in_length < size) {
    DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "%s: fpga:%s, ioctl %s input buffer too small to contain %s\n",
               who, x->name, verb, record);
    complete(request, STATUS_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Hands the request over to one handler, which becomes responsible for completing it. Each case
// returns at once, because the request may no longer exist after the handler ran.
void pcie_dma_ioctl(WDFQUEUE queue, WDFREQUEST request, SIZE_T output_length, SIZE_T input_length, ULONG code) {
  DEVICE_EXTENSION* x = pcie_get_extension(WdfIoQueueGetDevice(queue));
  switch (code) {
    case IOCTL_PCIE_GET_CHANNEL_INFO: pcie_query_channel_info(x, request, output_length, input_length); return;
    case IOCTL_PCIE_GET_DEVICE_INFO: pcie_query_device_info(x, request, output_length, input_length); return;
    case IOCTL_PCIE_GET_LINK_INFO: pcie_query_link_info(x, request, output_length, input_length); return;
    case IOCTL_PCIE_DMA_START: pcie_start_dma(x, request, input_length); return;
    case IOCTL_PCIE_DMA_STOP: pcie_stop_dma(x, request, input_length); return;
    case IOCTL_PCIE_DMA_WAIT: pcie_wait_dma(x, request, output_length, input_length); return;
    // Both directions share one handler; the last argument is true for a write.
    case IOCTL_PCIE_PIO_MCB_WRITE: pcie_pio(x, request, output_length, input_length, true); return;
    case IOCTL_PCIE_PIO_MCB_READ: pcie_pio(x, request, output_length, input_length, false); return;
    case IOCTL_PCIE_DMA_ADD_BUF: pcie_add_buf(x, request, output_length, input_length); return;
    case IOCTL_PCIE_DMA_GET_BUF: pcie_get_buf(x, request, output_length, input_length); return;
    case IOCTL_PCIE_DMA_FORMAT: pcie_set_dma_format(x, request); return;
    case IOCTL_PCIE_MCB_XFER: pcie_mcb_burst(x, request, output_length, input_length); return;
    // The fan handlers get the fan state and not the device: they touch no register, and
    // pcie_fan_sample applies what they store.
    case IOCTL_PCIE_FAN_MANUAL: pcie_set_fan_manual(request, &x->fan); return;
    case IOCTL_PCIE_FAN_AUTO: pcie_set_fan_auto(request, &x->fan); return;
    case IOCTL_PCIE_GET_FAN_STATE: pcie_query_fan_state(request, &x->fan); return;
    case IOCTL_PCIE_ADD_USER_EVENT: pcie_add_user_event(x, request); return;
    case IOCTL_PCIE_REMOVE_USER_EVENT: pcie_remove_user_event(x, request); return;
    case IOCTL_PCIE_RTDEV_CREATE: pcie_claim_channel(x, request, output_length, input_length); return;
    case IOCTL_PCIE_RTDEV_DESTROY: pcie_release_channel(x, request); return;
    case IOCTL_PCIE_FLASH_WRITE:
      // The request's offset counts from the region's base, and a range that ends past the
      // region's size is refused by the handler. The same two functions serve both regions, so
      // these arguments alone decide which part of the flash a control code reaches.
      pcie_flash_region_write(x, request, PCIE_INFO_REGION_BASE, PCIE_INFO_REGION_SIZE);
      return;
    case IOCTL_PCIE_FLASH_READ:
      pcie_flash_region_read(x, request, PCIE_INFO_REGION_BASE, PCIE_INFO_REGION_SIZE);
      return;
    // With base 0 the request's offset is the flash address itself.
    case IOCTL_PCIE_FIRMWARE_WRITE: pcie_flash_region_write(x, request, 0, PCIE_FIRMWARE_REGION_SIZE); return;
    case IOCTL_PCIE_FIRMWARE_READ: pcie_flash_region_read(x, request, 0, PCIE_FIRMWARE_REGION_SIZE); return;
    default:
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, "pcie_dma: fpga:%s, invalid ioctl request type\n", x->name);
      // An unknown code must be completed too, or its caller would wait for ever.
      WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
  }
}
