/*
 * Collects small binary packets in memory and moves them to the file in batches. Each packet
 * method hands Packet a lambda that writes its fields to pending_; Packet then decides whether
 * WritePending must run. Sample packets also feed SampleAt, whose times Late compares with the
 * last sync. Open has to succeed first, because without a writer Packet drops the call and still
 * answers MP4_OK. Close ends the writing but keeps the lock, which lasts until Unlock, another
 * Open or the destructor.
 */
#include "journal.h"

#include <algorithm>
#include <cstring>

#include "log.h"
#include "os_file.h"
#include "utf.h"

namespace zt_mp4 {

CJournal::~CJournal() {
  Close();
  Unlock();
}

uint32_t CJournal::Open(const std::u16string& path, uint8_t flags) {
  Unlock();
  const std::string name = txt::utf16_to_utf8_lossy(path);  // for the log
  // The lock comes first, on the file as it is: a live recording's journal is never truncated
  // under its writer, and a recording nobody could tell from a dead one is not started.
  int err = 0;
  // Remembers whether locking brought the file into being, so that a failed Init removes only a
  // journal that did not exist before.
  bool created = false;
  switch (os::LockFile(path, lock_, err, true, &created)) {
    case os::LockResult::kTaken: break;
    case os::LockResult::kBusy:
      lock_ = -1;
      // The code says it; callers word it.
      MP4_LOG_INFO("{} belongs to a recording still being written by another program", name);
      return MP4_E_BUSY;
    default:
      lock_ = -1;
      MP4_LOG_ERROR(
          "cannot lock the journal {} ({}): a repair could not tell this recording from an interrupted one; "
          "not recording",
          name, os::ErrorText(err));
      return MapIoFailure(err);
  }
  auto w = std::make_unique<CFileWriter>();
  const uint32_t rc = w->Init(path, 4096, 4);
  if (rc != MP4_OK) {
    Unlock();
    if (created) os::RemoveFile(path);
    return rc;
  }
  writer_ = std::move(w);
  pending_.bind(writer_.get());
  video_packets_ = flushed_at_ = 0;
  started_ = false;
  latest_ = synced_ = 0;
  video_.Reset();
  audio_.Reset();
  // Sync::kNo leaves the flags byte in memory at the usual intervals; the next packet that syncs,
  // such as the mdat offset, takes it to the file.
  const uint32_t written = Packet(Sync::kNo, [&](IBaseIO& io) { io.W8(flags); });
  if (written != MP4_OK) {
    // Truncated by this writer already: nobody else's journal is lost.
    Close();
    Unlock();
    os::RemoveFile(path);
  }
  return written;
}

void CJournal::Unlock() {
  if (lock_ != -1) os::UnlockFile(lock_);
  lock_ = -1;
}

void CJournal::Track::At(double t) {
  // A time that does not advance keeps the previous step. The cap matters after a gap: a jump of 5
  // seconds gives a step of 1, which makes Late true for every sample until a shorter interval
  // replaces it.
  if (seen && t > last) step = std::min(t - last, kMaxPendingSeconds);
  seen = true;
  last = t;
}

void CJournal::SampleAt(int64_t ts, uint32_t time_scale, Track& track) {
  // Seconds make tracks with different time scales comparable.
  const double t = static_cast<double>(ts) / time_scale;
  // The first sample starts the second that samples may wait in memory.
  if (!started_) synced_ = latest_ = t;
  started_ = true;
  // Tracks interleave, so a sample may be older than the one before it; the maximum keeps latest_
  // from going back.
  latest_ = std::max(latest_, t);
  track.At(t);
}

bool CJournal::Late() const {
  // Synced while the next sample still keeps the collected ones within the second: at any rate,
  // what waits in memory spans less than a second of media.
  return started_ && latest_ - synced_ + std::max(video_.step, audio_.step) >= kMaxPendingSeconds;
}

// Unlike the packets below, this one has no leading type byte, so only its position identifies it:
// it must directly follow the flags byte.
uint32_t CJournal::WriteMdatOffset(uint32_t offset) {
  return Packet(Sync::kNow, [&](IBaseIO& io) { io.W32(offset); });
}

// The empty body adds nothing; the call exists for the sync alone.
uint32_t CJournal::Flush() {
  return Packet(Sync::kNow, [](IBaseIO&) {});
}

void CJournal::Close() {
  pending_.Close();
  if (writer_) writer_->Close();
  writer_.reset();
}

// The order carries the journal's guarantee: the callback deals with the recording's data first,
// and only then do the packets describing it leave memory. If a step throws, synced_ keeps its old
// value.
void CJournal::WritePending() {
  if (before_flush_) before_flush_();
  pending_.Flush();
  writer_->Flush();
  synced_ = latest_;
}

template <typename F>
uint32_t CJournal::Packet(Sync sync, F&& body) {
  // After a failure closed the journal, only the failing call reports the error; later ones pass
  // through here as MP4_OK.
  if (!writer_) return MP4_OK;
  try {
    body(pending_);
    // The interval counts video samples only; other syncs leave its rhythm alone.
    const bool due = video_packets_ - flushed_at_ >= flush_interval_;
    const bool late = Late();
    if (sync == Sync::kNow || due || late || pending_.size() >= kMaxPending) WritePending();
    if (due) flushed_at_ = video_packets_;
    return MP4_OK;
  } catch (const IoError& e) {
    Close();
    return MapIoFailure(e.code());
  }
}

uint32_t CJournal::Metadata(uint8_t data_type, const std::string& key, const uint8_t* value, uint32_t value_length,
                            const char* key_space) {
  return Packet(Sync::kNow, [&](IBaseIO& io) {
    io.W8(kPacketMetadata);
    io.W8(data_type);
    // The stored length includes the terminating zero, so a 5-character key is written as 6
    // followed by 6 bytes. A null key_space becomes a length of 0 with no bytes after it.
    io.W32(static_cast<uint32_t>(key.size() + 1));
    io.Put(key.c_str(), key.size() + 1);
    io.W32(value_length);
    io.Put(value, value_length);
    const uint32_t n = key_space ? static_cast<uint32_t>(std::strlen(key_space) + 1) : 0;
    io.W32(n);
    if (n) io.Put(key_space, n);
  });
}

uint32_t CJournal::VideoTrack(uint32_t time_scale, int64_t frame_duration, uint8_t codec, uint16_t w, uint16_t h,
                              const std::string& vps, const std::string& sps, const std::string& pps,
                              uint8_t prores_kind) {
  // SampleAt divides by this scale, so zero must not reach it.
  video_scale_ = time_scale ? time_scale : 1000;
  return Packet(Sync::kNow, [&](IBaseIO& io) {
    io.W8(kPacketVideoTrack);
    io.W32(time_scale);
    io.W64(static_cast<uint64_t>(frame_duration));
    io.W8(codec);
    io.W16(w);
    io.W16(h);
    auto unit = [&](const std::string& u) {
      io.W32(static_cast<uint32_t>(u.size()));
      io.Put(u.data(), u.size());
    };
    // The codec byte written above decides the layout of the rest: two length-prefixed units for
    // 0, three for 1, a single byte for anything else. A reader has to branch the same way.
    if (codec == 0) {
      unit(sps);
      unit(pps);
    } else if (codec == 1) {
      unit(vps);
      unit(sps);
      unit(pps);
    } else {
      io.W8(prores_kind);
    }
  });
}

uint32_t CJournal::AudioTrack(uint32_t time_scale, int64_t frame_duration, uint8_t codec, uint16_t rate,
                              uint16_t channels, uint8_t object_type) {
  audio_scale_ = time_scale ? time_scale : 1000;
  return Packet(Sync::kNow, [&](IBaseIO& io) {
    io.W8(kPacketAudioTrack);
    io.W32(time_scale);
    io.W64(static_cast<uint64_t>(frame_duration));
    io.W8(codec);
    io.W16(rate);
    io.W16(channels);
    io.W8(object_type);
  });
}

uint32_t CJournal::VideoSample(int64_t pts, int64_t dts, bool key, uint32_t size) {
  return Packet(Sync::kNo, [&](IBaseIO& io) {
    io.W8(kPacketVideoSample);
    io.W64(static_cast<uint64_t>(pts));
    io.W64(static_cast<uint64_t>(dts));
    io.W8(key ? 1 : 0);
    io.W32(size);
    ++video_packets_;
    // Decoding time drives the sync clock, since presentation times can jump back and forth when
    // frames are reordered.
    SampleAt(dts, video_scale_, video_);
  });
}

uint32_t CJournal::AudioSample(int64_t ts, uint32_t size) {
  return Packet(Sync::kNo, [&](IBaseIO& io) {
    io.W8(kPacketAudioSample);
    io.W64(static_cast<uint64_t>(ts));
    io.W32(size);
    SampleAt(ts, audio_scale_, audio_);
  });
}

uint32_t CJournal::CaptionTrack(uint32_t time_scale, uint8_t codec) {
  return Packet(Sync::kNow, [&](IBaseIO& io) {
    io.W8(kPacketCaptionTrack);
    io.W32(time_scale ? time_scale : 1000);
    io.W8(codec);
  });
}

// Captions do not call SampleAt, so they never advance the media time; they leave memory with a
// sync that another packet or the size limit causes.
uint32_t CJournal::CaptionSample(int64_t ts, uint32_t size) {
  return Packet(Sync::kNo, [&](IBaseIO& io) {
    io.W8(kPacketCaptionSample);
    io.W64(static_cast<uint64_t>(ts));
    io.W32(size);
  });
}

uint32_t CJournal::TimeCodeTrack(uint32_t time_scale, int64_t frame_duration, uint8_t frames, uint32_t flags) {
  return Packet(Sync::kNow, [&](IBaseIO& io) {
    io.W8(kPacketTimeCodeTrack);
    io.W32(time_scale);
    io.W64(static_cast<uint64_t>(frame_duration));
    io.W8(frames);
    io.W32(flags);
  });
}

// Carries no time of its own and, like a caption, waits for the next sync.
uint32_t CJournal::TimeCodeSample(uint32_t value) {
  return Packet(Sync::kNo, [&](IBaseIO& io) {
    io.W8(kPacketTimeCodeSample);
    io.W32(value);
  });
}

}  // namespace zt_mp4
