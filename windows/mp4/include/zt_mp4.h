/* zt_mp4: MP4 and QuickTime recording, side journal and repair of interrupted recordings.
 * Every function returns an unsigned library code (0 success, see MP4_E_*) unless said otherwise. */
#ifndef ZT_MP4_H
#define ZT_MP4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#ifdef ZT_MP4_BUILDING
#define ZT_MP4_API __declspec(dllexport)
#else
#define ZT_MP4_API __declspec(dllimport)
#endif
typedef wchar_t mp4_wchar; /* UTF-16 path unit */
#else
#define ZT_MP4_API __attribute__((visibility("default")))
#ifdef __cplusplus
typedef char16_t mp4_wchar; /* UTF-16 path unit */
#else
#include <uchar.h>
typedef char16_t mp4_wchar;
#endif
#endif

typedef void* mp4_handle;

/* Library codes. */
#define MP4_OK 0u
#define MP4_E_FAIL 1u
#define MP4_E_HANDLE 2u
#define MP4_E_INVALID_ARG 4u
#define MP4_E_VIDEO_CODEC 5u
#define MP4_E_SUBTITLE_CODEC 6u
#define MP4_E_ADTS 7u
#define MP4_E_NO_NAL 8u
#define MP4_E_NO_VIDEO_TRACK 9u
#define MP4_E_NOT_SUPPORTED 10u
#define MP4_E_PERM 11u
#define MP4_E_NOENT 12u
#define MP4_E_ACCESS 13u
#define MP4_E_BUSY 14u
#define MP4_E_MFILE 15u
#define MP4_E_NOSPC 16u
#define MP4_E_ROFS 17u
#define MP4_E_NOT_OPEN 19u

/* Create flags (low 8 bits). */
#define MP4_FLAG_VERSION1 0x01    /* 64-bit times in mvhd and the video/audio tkhd, elst, mdhd */
#define MP4_FLAG_LARGE 0x02       /* 64-bit mdat header and co64 chunk offsets */
#define MP4_FLAG_SAFE 0x08        /* moov kept current ahead of the data while recording */
#define MP4_FLAG_JOURNAL 0x10     /* ".info" journal beside the recording, for mp4_repair_file */
#define MP4_FLAG_FAST_HEADER 0x20 /* moov assembled in memory and written in one write */

/* I/O modes of mp4_create_file_adv. */
#define MP4_IO_FILE 0
#define MP4_IO_DIRECT 1 /* not supported */
#define MP4_IO_CALLBACKS 2

#define MP4_CODEC_H264 0
#define MP4_CODEC_H265 1
#define MP4_CODEC_PRORES 2

#define MP4_AUDIO_AAC 1  /* raw AAC frames, parameters in the record */
#define MP4_AUDIO_ADTS 2 /* ADTS stream, parameters from its first header */

#define MP4_CAPTION_608 1
#define MP4_CAPTION_708 2

typedef struct mp4_video_track_info {
  uint32_t time_scale; /* ticks per second of the time stamps; 0 means 1000 */
  uint32_t reserved;
  int64_t frame_duration; /* ticks; 0: the last observed interval */
  int32_t codec;          /* MP4_CODEC_* */
  uint16_t width, height;
  const uint8_t* sps; /* ProRes: the first 4 bytes of this slot hold the kind 0..5 */
  uint32_t sps_size;
  const uint8_t* pps;
  uint32_t pps_size;
  const uint8_t* vps; /* H.265 only */
  uint32_t vps_size;
} mp4_video_track_info;

typedef struct mp4_audio_track_info {
  uint32_t time_scale; /* 0 means 1000 */
  uint32_t reserved;
  int64_t frame_duration;
  int32_t codec; /* MP4_AUDIO_* */
  uint16_t sample_rate;
  uint16_t channels;
  int32_t object_type; /* 2 for AAC LC */
} mp4_audio_track_info;

typedef struct mp4_subtitle_track_info {
  int32_t codec;       /* MP4_CAPTION_* */
  uint32_t time_scale; /* 0 means 1000 */
} mp4_subtitle_track_info;

typedef struct mp4_time_code_track_info {
  uint32_t time_scale;
  uint32_t reserved;
  int64_t frame_duration;
  uint8_t frames; /* number of frames per second of time code */
  uint32_t flags;
} mp4_time_code_track_info;

typedef struct mp4_safe_param {
  int32_t strategy;   /* 0 fixed distance, 1 growing to max at threshold, 2 start then max; default 1 */
  uint32_t start;     /* bytes, default 10 MiB */
  uint32_t max;       /* bytes, default 100 MiB */
  uint32_t threshold; /* bytes, default 1 GiB */
} mp4_safe_param;

/* Caller storage for I/O mode 2. read and write return 1 on success. */
typedef struct mp4_io_callbacks {
  uint8_t (*open)(void** context, const mp4_wchar* path, uint32_t buffer_size, uint32_t buffer_count);
  void (*close)(void* context);
  int64_t (*tell)(void* context);
  void (*seek)(void* context, int64_t offset, int origin);
  void (*flush)(void* context);
  int32_t (*read)(void* context, void* buffer, uint32_t size);
  int32_t (*write)(void* context, const void* data, uint32_t size);
} mp4_io_callbacks;

ZT_MP4_API uint32_t mp4_create_file(const mp4_wchar* path, int32_t flags, mp4_handle* out);
ZT_MP4_API uint32_t mp4_create_file_ex(const char* path_utf8, int32_t flags, mp4_handle* out);
ZT_MP4_API uint32_t mp4_create_file_adv(const mp4_wchar* path, int32_t flags, uint32_t buffer_size,
                                        uint32_t buffer_count, uint32_t io_mode, const mp4_io_callbacks* callbacks,
                                        mp4_handle* out);
ZT_MP4_API uint32_t mp4_create_file_adv_ex(const char* path_utf8, int32_t flags, uint32_t buffer_size,
                                           uint32_t buffer_count, uint32_t io_mode, const mp4_io_callbacks* callbacks,
                                           mp4_handle* out);
ZT_MP4_API uint32_t mp4_close_file(mp4_handle h);

ZT_MP4_API uint32_t mp4_set_video_track(mp4_handle h, const mp4_video_track_info* info);
ZT_MP4_API uint32_t mp4_set_audio_track(mp4_handle h, const mp4_audio_track_info* info);
ZT_MP4_API uint32_t mp4_set_subtitle_track(mp4_handle h, const mp4_subtitle_track_info* info);
ZT_MP4_API uint32_t mp4_set_time_code_track(mp4_handle h, const mp4_time_code_track_info* info);
ZT_MP4_API uint32_t mp4_set_metadata(mp4_handle h, const char* key, const char* value);
/* data_type 1 text, 0 raw bytes, 21 32-bit integer; key_space defaults to "mdta". */
ZT_MP4_API uint32_t mp4_set_metadata_ex(mp4_handle h, const char* key, const char* value, uint32_t length,
                                        uint32_t data_type, const char* key_space);

ZT_MP4_API uint32_t mp4_write_video_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
/* Frames given in decoding order with both time stamps (a stream with B-frames): the presentation
 * time may differ from the decoding time, which must grow from frame to frame (else 4). The track
 * then gets composition offsets and is presented from its earliest picture on. */
ZT_MP4_API uint32_t mp4_write_video_frame_ex(mp4_handle h, const uint8_t* data, uint32_t size, int64_t pts,
                                             int64_t dts);
ZT_MP4_API uint32_t mp4_write_audio_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
ZT_MP4_API uint32_t mp4_write_subtitle_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
ZT_MP4_API uint32_t mp4_write_time_code(mp4_handle h, uint32_t value);

ZT_MP4_API uint32_t mp4_get_video_bitrate(mp4_handle h, double* kib_per_second);
ZT_MP4_API uint32_t mp4_get_audio_bitrate(mp4_handle h, double* kib_per_second);
/* -1 for a null or unknown handle. */
ZT_MP4_API int64_t mp4_get_duration_ms(mp4_handle h);
/* 0 for a null or unknown handle. */
ZT_MP4_API uint32_t mp4_get_moov_size(mp4_handle h);
ZT_MP4_API uint32_t mp4_get_safe_param(mp4_handle h, mp4_safe_param* out);
ZT_MP4_API uint32_t mp4_set_safe_param(mp4_handle h, const mp4_safe_param* params);
ZT_MP4_API uint32_t mp4_repair_set_flush_interval(mp4_handle h, uint32_t interval);
/* Hands what was written to the disk now: the recording's data synced, then the journal's collected
   packets (a live writer calls it by the clock, so a slow or paused input loses at most that much). */
ZT_MP4_API uint32_t mp4_flush(mp4_handle h);

ZT_MP4_API int64_t mp4_get_file_duration(const mp4_wchar* path);
ZT_MP4_API int64_t mp4_get_file_duration_ex(const char* path_utf8);
ZT_MP4_API uint32_t mp4_repair_file(const mp4_wchar* path, uint32_t delete_journal);
ZT_MP4_API uint32_t mp4_repair_file_ex(const char* path_utf8, uint32_t delete_journal);

/* Older, simpler interface. Files are created with flags 0x12 (64-bit mdat, journal). */
typedef struct zt_mp4_video_info {
  int32_t codec; /* 1 H.264, 2 H.265 */
  uint32_t time_scale;
  uint16_t width, height;
  const uint8_t* sps;
  uint32_t sps_size;
  const uint8_t* pps;
  uint32_t pps_size;
  const uint8_t* vps;
  uint32_t vps_size;
} zt_mp4_video_info;

typedef struct zt_mp4_audio_info {
  int32_t codec; /* 1 AAC, 2 ADTS */
  uint32_t time_scale;
  uint16_t sample_rate;
  uint16_t channels;
  int32_t profile; /* AAC profile; object type = profile + 1 */
} zt_mp4_audio_info;

typedef struct zt_mp4_subtitle_info {
  int32_t codec; /* 1 or 2 */
  uint32_t time_scale;
} zt_mp4_subtitle_info;

ZT_MP4_API mp4_handle zt_mp4_open(const char* path_utf8);
ZT_MP4_API mp4_handle zt_mp4_open_ex(const mp4_wchar* path);
ZT_MP4_API uint32_t zt_mp4_set_video(mp4_handle h, const zt_mp4_video_info* info);
ZT_MP4_API uint32_t zt_mp4_set_audio(mp4_handle h, const zt_mp4_audio_info* info);
ZT_MP4_API uint32_t zt_mp4_set_subtitle(mp4_handle h, const zt_mp4_subtitle_info* info);
ZT_MP4_API uint32_t zt_mp4_write_video(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
ZT_MP4_API uint32_t zt_mp4_write_audio(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
ZT_MP4_API uint32_t zt_mp4_write_subtitle(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp);
ZT_MP4_API uint32_t zt_mp4_close(mp4_handle h);
ZT_MP4_API uint32_t zt_mp4_repair(const char* path_utf8, uint32_t delete_journal);
ZT_MP4_API uint32_t zt_mp4_repair_ex(const mp4_wchar* path, uint32_t delete_journal);

#ifdef __cplusplus
}
#endif
#endif
