/* Capture library: a flat function interface over a GenTL producer for simple
 * capture programs (libsnapcor-cxp_imp.so, libsnapcor-cl_imp.so).
 *
 * Results are true on success unless a function says otherwise. Module
 * levels: 0 card, 1 device (grabber side), 2 remote device (camera), 3 data
 * stream. Handles are opaque. Records are plain x86-64 layouts; their offsets
 * are part of the interface.
 */
#ifndef KCAP_API_H
#define KCAP_API_H

#include <stddef.h>
#include <stdint.h>

#include "zt_gentl_api.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(KCAP_BUILDING_LIBRARY)
#define KCAP_API __attribute__((visibility("default")))
#else
#define KCAP_API
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

typedef struct _cap_cti_info_ {
  char tl_path[1024];
  uint64_t tl_path_size;
  char tl_type[128];
  uint64_t tl_type_size;
} _cap_cti_info_;

typedef struct _cxp_std_features_ {
  char vendor[128];
  char model[128];
  char serial[128];
  int64_t width;
  int64_t height;
  int64_t pixel_format;
  char pixel_format_name[128];
  int64_t offset_x;
  int64_t offset_y;
} _cxp_std_features_;

typedef struct _cxp_ds_info_ {
  uint64_t num_announced;
  uint64_t num_queued;
  uint64_t payload_size;
  uint8_t is_grabbing;
  uint8_t defines_payload_size;
  uint64_t buf_announce_min;
} _cxp_ds_info_;

typedef struct _cxp_buf_info_ {
  uint64_t x_offset;
  uint64_t y_offset;
  uint64_t width;
  uint64_t height;
  uint64_t pixel_format;
  void* base;
  void* user_pointer;
  uint64_t size;
  uint64_t timestamp;
  uint64_t frame_id;
  char tl_type[32];
} _cxp_buf_info_;

/* What the producer wrote into one buffer (kcap_get_buf_fill): a frame that ended before the
 * buffer's image was whole, or that did not fit the buffer, is incomplete, and only its first
 * delivered_height lines (size_filled bytes) are the camera's; the rest of the buffer is not. */
typedef struct _cxp_buf_fill_ {
  uint64_t size_filled;
  uint64_t delivered_height;
  uint8_t is_incomplete;
  uint8_t reserved[7];
} _cxp_buf_fill_;

/* Only the first field is read: the frame thread's fetch timeout (ms). */
typedef struct _cxp_callback_param_ {
  uint64_t timeout_ms;
} _cxp_callback_param_;

/* keep_camera_commands: 1 leaves "AcquisitionStart"/"AcquisitionStop" of the
 * camera to the caller; 0 (default) lets the library send them. */
typedef struct _cap_start_stream_param_ {
  uint32_t keep_camera_commands;
  uint32_t reserved;
} _cap_start_stream_param_;

/* Caller-owned buffer descriptions; the library reads base and length only. */
typedef struct _sim_cuda_data_ {
  void* base;
  uint64_t length;
  uint64_t caller;
} _sim_cuda_data_;

#pragma pack(push, 1)
typedef struct _sim_user_data_ {
  uint8_t head[2];
  void* base;
  uint64_t length;
  uint8_t caller[130];
} _sim_user_data_;
#pragma pack(pop)

/* The producer's feature-description record (zt_gentl_api.h), passed through unchanged. */
typedef zt_node_info kcap_node_info;
#ifdef __cplusplus
}
namespace GenTL {
namespace zt_genapi {
typedef ::zt_node_info _zt_node_info_;
}  // namespace zt_genapi
}  // namespace GenTL
extern "C" {
#endif

/* Frame callback: user pointer, buffer handle, buffer base, and the bytes the producer filled
 * (the payload size when the producer does not tell it). A callback that shows or keeps images asks
 * kcap_get_buf_fill for the buffer: an incomplete frame holds fewer lines than its height. */
typedef void (*kcap_frame_callback)(void* user, void* buffer, void* base, uint64_t size);

/* Library-wide */
KCAP_API bool kcap_init(void);
KCAP_API bool kcap_init_ex(int mode);
KCAP_API void kcap_done(void);
KCAP_API bool kcap_done_ex(int unused);
KCAP_API void kcap_set_language(int language);
KCAP_API void kcap_enable_seh_exception(bool enable);
KCAP_API bool kcap_init_log(const char* path, unsigned level);
KCAP_API int kcap_uninit_log(void);
KCAP_API int kcap_get_last_error(void* handle);
KCAP_API int kcap_get_last_error_info(char* text, size_t* size);
KCAP_API bool kcap_get_cti_info(_cap_cti_info_* info);

/* Cards and capture objects */
KCAP_API void* kcap_create_card(unsigned index);
KCAP_API bool kcap_close_card(void* card);
KCAP_API void* kcap_create_by_card(int card_index);
KCAP_API bool kcap_close_by_card(void* capture);
KCAP_API void* kcap_create_by_camera(void* card, int device_index);
KCAP_API bool kcap_close_by_camera(void* capture);
KCAP_API unsigned kcap_get_card_num(void);
KCAP_API unsigned kcap_get_device_num(void* handle, unsigned card_index);
KCAP_API unsigned get_device_count(void* card);

/* Features, registers, ports */
KCAP_API bool kcap_set_string(void* target, int level, const char* name, const char* value);
KCAP_API bool kcap_get_string(void* target, int level, const char* name, char* value, size_t* size);
KCAP_API bool kcap_set_integer(void* target, int level, const char* name, int64_t value);
KCAP_API bool kcap_get_integer(void* target, int level, const char* name, int64_t* value);
KCAP_API bool kcap_set_float(void* target, int level, const char* name, double value);
KCAP_API bool kcap_get_float(void* target, int level, const char* name, double* value);
KCAP_API bool kcap_set_command(void* target, int level, const char* name);
KCAP_API bool kcap_set_register(void* target, int level, const char* name, void* buffer, size_t* size);
KCAP_API bool kcap_get_register(void* target, int level, const char* name, void* buffer, size_t* size);
KCAP_API bool kcap_set_param_by_file(void* target, int level, const char* file);
KCAP_API bool kcap_read_port(void* target, int level, uint64_t address, void* buffer, size_t* size);
KCAP_API bool kcap_write_port(void* target, int level, uint64_t address, const void* buffer, size_t* size);
KCAP_API bool kcap_get_xml(void* capture, int level, char* buffer, size_t* size);
KCAP_API bool kcap_get_node_info(void* capture, int level, const char* name, kcap_node_info* info);
KCAP_API bool kcap_get_port(void* capture, int which, void** handle);
KCAP_API bool kcap_get_camera_info(void* capture, _cxp_std_features_* features);

/* Acquisition */
KCAP_API bool kcap_set_callback_param(void* capture, _cxp_callback_param_* param);
KCAP_API bool kcap_set_start_param(void* capture, _cap_start_stream_param_* param);
KCAP_API bool kcap_start_capture(void* capture, kcap_frame_callback callback, void* user, unsigned buffer_count,
                                 uint64_t capture_count, bool user_requeue);
KCAP_API bool kcap_stop_capture(void* capture);
KCAP_API bool kcap_start(void* capture, unsigned buffer_count);
KCAP_API bool kcap_stop(void* capture);
KCAP_API bool kcap_get_buf(void* capture, uint64_t timeout, void** buffer, void** base, size_t* size);
KCAP_API bool kcap_back_buffer(void* capture, void* buffer);
/* *length: on entry the destination's capacity in bytes, on return the bytes
 * copied (or, when the capacity is short, the size needed). */
KCAP_API bool kcap_copy_one_buffer(void* capture, uint64_t timeout, void* destination, size_t* length);
KCAP_API bool kcap_get_data_stream_info(void* capture, _cxp_ds_info_* info, bool unused);
KCAP_API bool kcap_get_buf_info(void* capture, void* buffer, _cxp_buf_info_* info, bool skip_offsets);
/* False, with the record zeroed, when the producer does not answer one of the three. */
KCAP_API bool kcap_get_buf_fill(void* capture, void* buffer, _cxp_buf_fill_* fill);

/* Buffer registration */
KCAP_API bool kcap_register_vi_buffer(void* capture, char* base, size_t total_length, int count);
KCAP_API bool kcap_unregister_vi_buffer(void* capture);
KCAP_API bool kcap_get_vi_one_buffer(void* capture, uint64_t timeout, void** buffer, unsigned* index);
KCAP_API bool kcap_register_cuda_buffer(void* capture, _sim_cuda_data_* array, int count);
KCAP_API bool kcap_unregister_cuda_buffer(void* capture);
KCAP_API bool kcap_register_user_buffer(void* capture, _sim_user_data_* array, int count);
KCAP_API bool kcap_unregister_user_buffer(void* capture);
KCAP_API bool kcap_create_buffer(size_t size, void** out);
KCAP_API bool kcap_destroy_buffer(void* p);
KCAP_API bool kcap_user_malloc(void);
KCAP_API void kcap_user_free(void);

#ifdef __cplusplus
/* Empty trace hook. */
KCAP_API void print_srt_time(std::string text, int value);
}
#endif

#endif /* KCAP_API_H */
