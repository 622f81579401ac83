// The exported C interface: handle table, library lock, path conversion and the exception wall.
#include <cstring>
#include <mutex>
#include <set>

#include "Mp4Muxer.h"
#include "Mp4Repair.h"
#include "log.h"
#include "utf.h"
#include "zt_mp4.h"

using namespace zt_mp4;

namespace {

// Counted in UTF-16 units. Create accepts up to 1023 of them, FromUtf8 up to 1022.
constexpr size_t kMaxPath = 1024;

// Recursive because WithMuxer holds it while Lookup takes it again. One lock serves all muxers, so
// a long operation on one handle holds up calls on the others.
std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex m;
  return m;
}

// The live muxers. A handle is the muxer's own address, entered by Create and removed by
// mp4_close_file; touch the set only under LibraryLock.
std::set<CMp4Muxer*>& Handles() {
  static std::set<CMp4Muxer*> handles;
  return handles;
}

// Every export runs behind this wall: no exception reaches the caller.
template <typename R, typename F>
R Guard(const char* fn, R on_error, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    // Formatting or writing the message may throw as well, so the logging has a wall of its own
    // and on_error is still returned.
    try {
      MP4_LOG_ERROR("[{}] unexpected exception: {}", fn, e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      MP4_LOG_ERROR("[{}] unexpected exception", fn);
    } catch (...) {
    }
  }
  return on_error;
}

CMp4Muxer* Lookup(const char* fn, mp4_handle h) {
  if (!h) {
    MP4_LOG_ERROR("[{}] null handle", fn);
    return nullptr;
  }
  // Taken here although callers already hold it. The pointer returned stays valid only as long as
  // the caller keeps its own lock, because another thread could close the handle afterwards.
  std::lock_guard lock(LibraryLock());
  auto* m = static_cast<CMp4Muxer*>(h);
  // The address is looked up before anything dereferences it, so an unknown handle is compared and
  // logged but not followed.
  if (!Handles().count(m)) {
    MP4_LOG_ERROR("[{}] invalid handle {}", fn, h);
    return nullptr;
  }
  return m;
}

// Runs a muxer operation under the library lock; 2 for a null or unknown handle.
template <typename F>
uint32_t WithMuxer(const char* fn, mp4_handle h, F&& op) {
  // The lock lies inside the guard: when op throws, unwinding releases it before the exception is
  // logged.
  return Guard<uint32_t>(fn, MP4_E_FAIL, [&]() -> uint32_t {
    std::lock_guard lock(LibraryLock());
    CMp4Muxer* m = Lookup(fn, h);
    return m ? op(*m) : MP4_E_HANDLE;
  });
}

// A null path becomes an empty string, which Create and Repair refuse as an invalid argument and
// FileDuration answers with 0.
std::u16string FromWide(const mp4_wchar* p) {
  std::u16string s;
  if (p)
    for (; *p; ++p) s.push_back(static_cast<char16_t>(*p));
  return s;
}

// UTF-8 path to UTF-16, refusing what cannot be converted or does not fit the 1024-unit path buffer.
uint32_t FromUtf8(const char* fn, const char* path, std::u16string& out) {
  if (!path) return MP4_E_INVALID_ARG;
  if (!Utf8ToUtf16(path, out)) {
    MP4_LOG_ERROR("[{}] wcstombs failed: the path is not valid UTF-8 and cannot be converted to UTF-16", fn);
    return MP4_E_FAIL;
  }
  if (out.size() >= kMaxPath - 1) {
    MP4_LOG_ERROR("[{}] file path reach the max path size 1024", fn);
    return MP4_E_FAIL;
  }
  return MP4_OK;
}

uint32_t Create(const std::u16string& path, int32_t flags, uint32_t buffer_size, uint32_t buffer_count,
                uint32_t io_mode, const mp4_io_callbacks* callbacks, mp4_handle* out) {
  if (!out || path.empty()) return MP4_E_INVALID_ARG;
  if (path.size() >= kMaxPath) {
    MP4_LOG_ERROR("file path reach the max path size 1024");
    return MP4_E_INVALID_ARG;
  }
  std::lock_guard lock(LibraryLock());
  AnnounceOnce();
  auto muxer = std::make_unique<CMp4Muxer>();
  const uint32_t rc = muxer->Create(path, buffer_size, buffer_count, flags, io_mode, callbacks);
  // On failure the unique_ptr destroys the muxer and the caller's *out is left as it was.
  if (rc != MP4_OK) return rc;
  *out = muxer.get();
  // Ownership passes from the unique_ptr to the handle table; mp4_close_file deletes the muxer.
  Handles().insert(muxer.release());
  return MP4_OK;
}

}  // namespace

extern "C" {

uint32_t mp4_create_file(const mp4_wchar* path, int32_t flags, mp4_handle* out) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL,
                         [&] { return Create(FromWide(path), flags, 4096, 32, MP4_IO_FILE, nullptr, out); });
}

uint32_t mp4_create_file_ex(const char* path_utf8, int32_t flags, mp4_handle* out) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL, [&] {
    std::u16string path;
    // Any nonzero code ends the call here, so this form relies on MP4_OK being 0.
    if (const uint32_t rc = FromUtf8(__func__, path_utf8, path)) return rc;
    return Create(path, flags, 4096, 32, MP4_IO_FILE, nullptr, out);
  });
}

uint32_t mp4_create_file_adv(const mp4_wchar* path, int32_t flags, uint32_t buffer_size, uint32_t buffer_count,
                             uint32_t io_mode, const mp4_io_callbacks* callbacks, mp4_handle* out) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL, [&] {
    return Create(FromWide(path), flags, buffer_size, buffer_count, io_mode, callbacks, out);
  });
}

uint32_t mp4_create_file_adv_ex(const char* path_utf8, int32_t flags, uint32_t buffer_size, uint32_t buffer_count,
                                uint32_t io_mode, const mp4_io_callbacks* callbacks, mp4_handle* out) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL, [&] {
    std::u16string path;
    if (const uint32_t rc = FromUtf8(__func__, path_utf8, path)) return rc;
    return Create(path, flags, buffer_size, buffer_count, io_mode, callbacks, out);
  });
}

uint32_t mp4_close_file(mp4_handle h) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) {
    // The result is kept first because the muxer is gone two lines later. The handle is used up
    // even when Close reports an error, so a caller must not try again with it.
    const uint32_t rc = m.Close();
    Handles().erase(&m);
    delete &m;
    return rc;
  });
}

uint32_t mp4_set_video_track(mp4_handle h, const mp4_video_track_info* info) {
  // The handle is checked before info, so a bad handle together with a null info gives
  // MP4_E_HANDLE. The setters of the older interface test info first.
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return info ? m.SetVideoTrack(*info) : MP4_E_INVALID_ARG; });
}

uint32_t mp4_set_audio_track(mp4_handle h, const mp4_audio_track_info* info) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return info ? m.SetAudioTrack(*info) : MP4_E_INVALID_ARG; });
}

uint32_t mp4_set_subtitle_track(mp4_handle h, const mp4_subtitle_track_info* info) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return info ? m.SetSubtitleTrack(*info) : MP4_E_INVALID_ARG; });
}

uint32_t mp4_set_time_code_track(mp4_handle h, const mp4_time_code_track_info* info) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return info ? m.SetTimeCodeTrack(*info) : MP4_E_INVALID_ARG; });
}

uint32_t mp4_set_metadata(mp4_handle h, const char* key, const char* value) {
  // Passes length 0, data type 1 and no key space, the three values that mp4_set_metadata_ex
  // leaves to its caller.
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.SetMetadata(key, value, 0, 1, nullptr); });
}

uint32_t mp4_set_metadata_ex(mp4_handle h, const char* key, const char* value, uint32_t length, uint32_t data_type,
                             const char* key_space) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.SetMetadata(key, value, length, data_type, key_space); });
}

uint32_t mp4_write_video_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  // One timestamp serves as both presentation and decoding time, so frames shown in another order
  // than they are decoded need mp4_write_video_frame_ex.
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.WriteVideoFrame({data, size, timestamp, timestamp}); });
}

uint32_t mp4_write_video_frame_ex(mp4_handle h, const uint8_t* data, uint32_t size, int64_t pts, int64_t dts) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) {
    // Decoding times must rise strictly: after 3000, another 3000 is refused and 3001 passes. The
    // first frame has no predecessor and may start at any value. The presentation time is not
    // compared here.
    if (m.VideoSamples() > 0 && dts <= m.LastVideoDts()) {
      MP4_LOG_ERROR("[{}] decoding time {} does not follow the previous frame's {}", __func__, dts, m.LastVideoDts());
      return MP4_E_INVALID_ARG;
    }
    return m.WriteVideoFrame({data, size, pts, dts});
  });
}

uint32_t mp4_write_audio_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.WriteAudioFrame({data, size, timestamp, timestamp}); });
}

uint32_t mp4_write_subtitle_frame(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.WriteSubtitleFrame({data, size, timestamp, timestamp}); });
}

uint32_t mp4_write_time_code(mp4_handle h, uint32_t value) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.WriteTimeCode(value); });
}

uint32_t mp4_get_video_bitrate(mp4_handle h, double* out) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) {
    // Tested once the handle has proved good; on either error nothing is written through out.
    if (!out) return MP4_E_INVALID_ARG;
    *out = m.VideoBitrate();
    return MP4_OK;
  });
}

uint32_t mp4_get_audio_bitrate(mp4_handle h, double* out) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) {
    if (!out) return MP4_E_INVALID_ARG;
    *out = m.AudioBitrate();
    return MP4_OK;
  });
}

int64_t mp4_get_duration_ms(mp4_handle h) {
  // The return value is a duration, so WithMuxer's error codes could be taken for milliseconds. A
  // bad handle or an exception gives -1 instead.
  return Guard<int64_t>(__func__, -1, [&]() -> int64_t {
    std::lock_guard lock(LibraryLock());
    CMp4Muxer* m = Lookup(__func__, h);
    return m ? m->GetDurationMS() : -1;
  });
}

uint32_t mp4_get_moov_size(mp4_handle h) {
  // Here 0 takes the place of an error code, for a bad handle as well as for an exception.
  return Guard<uint32_t>(__func__, 0, [&]() -> uint32_t {
    std::lock_guard lock(LibraryLock());
    CMp4Muxer* m = Lookup(__func__, h);
    return m ? m->MoovSize() : 0;
  });
}

uint32_t mp4_get_safe_param(mp4_handle h, mp4_safe_param* out) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) {
    if (!out) return MP4_E_INVALID_ARG;
    *out = m.GetSafeParam();
    return MP4_OK;
  });
}

uint32_t mp4_set_safe_param(mp4_handle h, const mp4_safe_param* params) {
  // params goes on as a pointer, null included; unlike the track setters, this call does not test
  // it.
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.SetSafeParam(params); });
}

uint32_t mp4_repair_set_flush_interval(mp4_handle h, uint32_t interval) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.SetFlushInterval(interval); });
}

uint32_t mp4_flush(mp4_handle h) {
  return WithMuxer(__func__, h, [&](CMp4Muxer& m) { return m.Flush(); });
}

}  // extern "C"

namespace {

// Duration of a finished file from its mvhd; 0 when it cannot be found.
int64_t FileDuration(const std::u16string& path) {
  CFileReader f;
  if (path.empty() || f.Init(path, 4096, 1) != MP4_OK) return 0;
  try {
    // Walks the boxes from the start of the file. The loop has no end test: it leaves through a
    // return, or through the IoError of a failed read, caught below.
    for (;;) {
      uint64_t size = f.R32();
      char type[4];
      f.Read(type, 4);
      uint64_t header = 8;
      // Size 1 says that the real size follows the type as 64 bits, which makes the header 16
      // bytes long.
      if (size == 1) {
        size = f.R64();
        header = 16;
      }
      // A size below the header would wrap the unsigned subtraction below. Size 0, a box reaching
      // to the end of the file, has nothing after it to look at.
      if (size == 0 || size < header) return 0;
      const uint64_t payload = size - header;
      // Going on without a seek steps into the moov, so the next header read is that of its first
      // child. Other boxes are skipped whole: one of 1000 bytes with an 8-byte header is a seek of
      // 992.
      if (std::memcmp(type, "moov", 4) == 0) continue;
      if (std::memcmp(type, "mvhd", 4) == 0) {
        const uint8_t version = f.R8();
        // The three flag bytes; in both versions two time fields follow that are read just to get
        // past them.
        f.R8();
        f.R16();
        uint32_t scale = 0;
        uint64_t duration = 0;
        if (version == 1) {
          f.R64();
          f.R64();
          scale = f.R32();
          duration = f.R64();
        } else if (version == 0) {
          f.R32();
          f.R32();
          scale = f.R32();
          duration = f.R32();
        } else {
          return 0;
        }
        if (scale == 0) return 0;
        // Worked out in double so that duration * 1000 cannot overflow. A duration of 450000 at
        // scale 90000 gives 5000 ms; fractions are cut off.
        return static_cast<int64_t>(static_cast<double>(duration) * 1000.0 / scale);
      }
      // Seek takes a signed distance, and a larger payload would turn negative and send the walk
      // backwards.
      if (payload > static_cast<uint64_t>(INT64_MAX)) return 0;
      f.Seek(static_cast<int64_t>(payload), SEEK_CUR);
    }
  } catch (const IoError&) {
    // Other exceptions pass on to the Guard of the export, which answers 0 too.
    return 0;
  }
}

uint32_t Repair(const std::u16string& path, uint32_t delete_journal) {
  if (path.empty()) return MP4_E_INVALID_ARG;
  CMp4Repair repair;
  // Just the low byte of delete_journal counts: 1 asks for deletion, 0x100 does not. The repair
  // uses an object of its own and does not take the library lock.
  return repair.Repair(path, (delete_journal & 0xFF) != 0);
}

}  // namespace

extern "C" {

int64_t mp4_get_file_duration(const mp4_wchar* path) {
  return Guard<int64_t>(__func__, 0, [&] { return FileDuration(FromWide(path)); });
}

int64_t mp4_get_file_duration_ex(const char* path_utf8) {
  return Guard<int64_t>(__func__, 0, [&]() -> int64_t {
    std::u16string path;
    // Zero is this call's failure value, so the reason a path was refused reaches the log at most.
    if (FromUtf8(__func__, path_utf8, path) != MP4_OK) return 0;
    return FileDuration(path);
  });
}

uint32_t mp4_repair_file(const mp4_wchar* path, uint32_t delete_journal) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL, [&] { return Repair(FromWide(path), delete_journal); });
}

uint32_t mp4_repair_file_ex(const char* path_utf8, uint32_t delete_journal) {
  return Guard<uint32_t>(__func__, MP4_E_FAIL, [&] {
    std::u16string path;
    if (const uint32_t rc = FromUtf8(__func__, path_utf8, path)) return rc;
    return Repair(path, delete_journal);
  });
}

// ---- older interface ----

mp4_handle zt_mp4_open(const char* path_utf8) {
  mp4_handle h = nullptr;
  // This interface reports failure as a null handle and drops the error code. Files opened through
  // it get the large and journal flags without a choice.
  return mp4_create_file_ex(path_utf8, MP4_FLAG_LARGE | MP4_FLAG_JOURNAL, &h) == MP4_OK ? h : nullptr;
}

mp4_handle zt_mp4_open_ex(const mp4_wchar* path) {
  mp4_handle h = nullptr;
  return mp4_create_file(path, MP4_FLAG_LARGE | MP4_FLAG_JOURNAL, &h) == MP4_OK ? h : nullptr;
}

uint32_t zt_mp4_set_video(mp4_handle h, const zt_mp4_video_info* info) {
  if (!info) return MP4_E_INVALID_ARG;
  if (info->codec != 1 && info->codec != 2) return MP4_E_NOT_SUPPORTED;
  // Zeroed first, so fields this older structure does not supply reach the muxer as 0 or null.
  mp4_video_track_info v{};
  v.codec = info->codec == 1 ? MP4_CODEC_H264 : MP4_CODEC_H265;
  v.time_scale = info->time_scale;
  v.width = info->width;
  v.height = info->height;
  v.sps = info->sps;
  v.sps_size = info->sps_size;
  v.pps = info->pps;
  v.pps_size = info->pps_size;
  v.vps = info->vps;
  v.vps_size = info->vps_size;
  return mp4_set_video_track(h, &v);
}

uint32_t zt_mp4_set_audio(mp4_handle h, const zt_mp4_audio_info* info) {
  if (!info) return MP4_E_INVALID_ARG;
  if (info->codec != 1 && info->codec != 2) return MP4_E_NOT_SUPPORTED;
  mp4_audio_track_info a{};
  a.codec = info->codec;
  a.time_scale = info->time_scale;
  // Codec 2 leaves sample rate, channels and object type at 0.
  if (info->codec == 1) {
    a.sample_rate = info->sample_rate;
    a.channels = info->channels;
    // The profile counts from one lower than the object type: profile 1 becomes object type 2,
    // AAC-LC.
    a.object_type = info->profile + 1;
  }
  return mp4_set_audio_track(h, &a);
}

uint32_t zt_mp4_set_subtitle(mp4_handle h, const zt_mp4_subtitle_info* info) {
  if (!info) return MP4_E_INVALID_ARG;
  if (info->codec != 1 && info->codec != 2) return MP4_E_NOT_SUPPORTED;
  // Filled by position, so it depends on the codec being declared before the time scale.
  const mp4_subtitle_track_info s{info->codec, info->time_scale};
  return mp4_set_subtitle_track(h, &s);
}

uint32_t zt_mp4_write_video(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  return mp4_write_video_frame(h, data, size, timestamp);
}

uint32_t zt_mp4_write_audio(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  return mp4_write_audio_frame(h, data, size, timestamp);
}

uint32_t zt_mp4_write_subtitle(mp4_handle h, const uint8_t* data, uint32_t size, int64_t timestamp) {
  return mp4_write_subtitle_frame(h, data, size, timestamp);
}

// Both interfaces share one handle table, so a handle opened by either can be closed here.
uint32_t zt_mp4_close(mp4_handle h) { return mp4_close_file(h); }

uint32_t zt_mp4_repair(const char* path_utf8, uint32_t delete_journal) {
  return mp4_repair_file_ex(path_utf8, delete_journal);
}

uint32_t zt_mp4_repair_ex(const mp4_wchar* path, uint32_t delete_journal) {
  return mp4_repair_file(path, delete_journal);
}

}  // extern "C"
