/* vantix_cl_emu: the Camera Link card driver running in user mode on the
 * emulated cards of the scenario named by PCIE_DMA_EMULATION, behind a
 * Win32-shaped interface (open the n-th device interface instance,
 * DeviceIoControl, CloseHandle). One driver instance per card per process,
 * shared by every client of the process.
 *
 * Results follow Win32: functions return nonzero for success; on failure the
 * thread's last error (vcl_get_last_error) holds the Win32 error code that the
 * driver's status maps to (RtlNtStatusToDosError). */
#ifndef VANTIX_CL_CL_EMU_H
#define VANTIX_CL_CL_EMU_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VCL_BUILDING_DLL)
#define VCL_API __declspec(dllexport)
#elif defined(_WIN32) && defined(VCL_USING_DLL)
#define VCL_API __declspec(dllimport)
#else
#define VCL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* vcl_handle;
#define VCL_INVALID_HANDLE ((vcl_handle)(intptr_t)-1)

/* Win32 error codes the interface reports. */
#define VCL_ERROR_FILE_NOT_FOUND 2u
#define VCL_ERROR_ACCESS_DENIED 5u
#define VCL_ERROR_INVALID_HANDLE 6u
#define VCL_ERROR_NO_MORE_ITEMS 259u
#define VCL_ERROR_NOACCESS 998u

/* Number of present device interface instances (started cards). */
VCL_API uint32_t vcl_interface_count(void);

/* Opens the n-th present instance; VCL_INVALID_HANDLE on failure
 * (VCL_ERROR_NO_MORE_ITEMS past the last one, VCL_ERROR_ACCESS_DENIED when the
 * scenario's open fault refuses). */
VCL_API vcl_handle vcl_open_interface(uint32_t n);

/* A synchronous control request: the input is copied, the output is written in
 * the caller's memory; *returned gets the driver's information value. */
VCL_API int vcl_device_io_control(vcl_handle h, uint32_t code, const void* input, uint32_t input_length, void* output,
                                  uint32_t output_length, uint32_t* returned);

/* Closes the handle: runs the driver's close for it after its own requests. */
VCL_API int vcl_close(vcl_handle h);

VCL_API uint32_t vcl_get_last_error(void);

/* Events a client hands to the driver (PCIE_DMA_START, PCIE_USER_EVENT). In
 * the Windows build these are Win32 events (CreateEventW works the same); the
 * native build keeps them in the driver layer's event table. */
VCL_API uint64_t vcl_event_create(int manual_reset, int initial_state);
VCL_API int vcl_event_set(uint64_t event);
/* 0 when signalled, 258 (WAIT_TIMEOUT) after timeout_ms, 0xFFFFFFFF on a bad handle. */
VCL_API uint32_t vcl_event_wait(uint64_t event, uint32_t timeout_ms);
VCL_API int vcl_event_close(uint64_t event);

/* Emulation only (no driver request does this). The camera of DMA channel
 * `channel` of the n-th instance's card sends its frames straight into the
 * channel (on nonzero; the card's Camera Link link set-up is not emulated on
 * this road), or the channel takes the card's frames again (on zero). Nonzero
 * when the instance and the channel exist; *frame_bytes (when not null) gets
 * the size of one of the camera's frames, 0 when it stopped. */
VCL_API int vcl_camera_feed(uint32_t n, uint32_t channel, int on, uint32_t* frame_bytes);

/* Emulation only: the node (the card's index in the scenario) of the n-th
 * present instance's card and the card's store folder (UTF-8, empty when the
 * scenario keeps no store), by which programs name the card for the card lock
 * of the system. Nonzero when the instance exists and the folder fits. */
VCL_API int vcl_card_place(uint32_t n, uint32_t* node, char* store, uint32_t store_size);

/* Closes every handle still open, removes the devices and unloads the driver;
 * the next call loads the scenario named by PCIE_DMA_EMULATION again. */
VCL_API void vcl_unload(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
