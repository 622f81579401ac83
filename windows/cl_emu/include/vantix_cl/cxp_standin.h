/* A stand-in for the CoaXPress cards' own driver, which is not part of this
 * project: the CoaXPress cards of the PCIE_DMA_EMULATION scenario behind the
 * same control codes as the Camera Link driver, for the requests a firmware
 * tool makes (the 228-byte channel record, firmware reads and writes in the
 * 7 MiB firmware region with its sector erase, and the identification-word
 * write, which only clears bits). Flash lives in the scenario's store folder
 * (firmware.bin of the card's folder) when it names one, else in memory, with
 * the card's faults of its firmware area: a write that fails (31), a byte that
 * reads back flipped, a slow write, and a power loss, after which the card
 * answers no request (31). Results follow Win32 as in cl_emu.h. */
#ifndef VANTIX_CL_CXP_STANDIN_H
#define VANTIX_CL_CXP_STANDIN_H

#include "vantix_cl/cl_emu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCL_ERROR_INVALID_FUNCTION 1u
#define VCL_ERROR_INVALID_PARAMETER 87u

/* Opens the n-th CoaXPress card of the scenario, in node order. */
VCL_API vcl_handle vcl_cxp_open_interface(uint32_t n);
VCL_API int vcl_cxp_io_control(vcl_handle h, uint32_t code, const void* input, uint32_t input_length, void* output,
                               uint32_t output_length, uint32_t* returned);
VCL_API int vcl_cxp_close(vcl_handle h);
/* The node and store folder of the n-th CoaXPress card, as vcl_card_place. */
VCL_API int vcl_cxp_card_place(uint32_t n, uint32_t* node, char* store, uint32_t store_size);

#ifdef __cplusplus
}
#endif

#endif
