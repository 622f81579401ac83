// The ".info" side journal: the recording's set-up and one short packet per sample, so that an
// interrupted recording can be rebuilt by the repair.
//
// Packets collect in memory and reach the file only in a sync, which first syncs the recording to the
// disk: the journal never describes bytes the recording has not handed to the disk, so not after a
// power loss either. A sync runs after every set-up packet (header, tracks, metadata), every
// flush-interval video samples, before the collected samples would span a second of media (one
// sample step early, so at two frames a second every frame goes out), and when the collected packets
// pass kMaxPending.
//
// The journal is locked (os::LockFile) from before its creation until the writer lets go of the
// recording, so that a repair can tell a live recording from an interrupted one; a journal that
// cannot be locked is not written.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BaseIO.h"

namespace zt_mp4 {

enum JournalPacket : uint8_t {
  kPacketMetadata = 1,
  kPacketVideoTrack = 2,
  kPacketAudioTrack = 3,
  kPacketVideoSample = 4,
  kPacketAudioSample = 5,
  kPacketCaptionTrack = 6,
  kPacketCaptionSample = 7,
  kPacketTimeCodeTrack = 8,
  kPacketTimeCodeSample = 9,
};

class CJournal {
 public:
  ~CJournal();
  // Takes the journal's lock, creates (or truncates) it and writes the flags byte; MP4_E_BUSY when
  // another writer holds the lock of an existing journal of that name, an error when the lock cannot
  // be had at all.
  uint32_t Open(const std::u16string& path, uint8_t flags);
  // Lets another program repair the recording; the writer is done with it.
  void Unlock();
  uint32_t WriteMdatOffset(uint32_t offset);
  bool is_open() const { return writer_ != nullptr; }
  // Writes the collected packets out (after the recording's flush).
  uint32_t Flush();
  // Closes without writing what is still collected, as a writer that died would.
  void Close();

  uint32_t Metadata(uint8_t data_type, const std::string& key, const uint8_t* value, uint32_t value_length,
                    const char* key_space);
  uint32_t VideoTrack(uint32_t time_scale, int64_t frame_duration, uint8_t codec, uint16_t w, uint16_t h,
                      const std::string& vps, const std::string& sps, const std::string& pps, uint8_t prores_kind);
  uint32_t AudioTrack(uint32_t time_scale, int64_t frame_duration, uint8_t codec, uint16_t rate, uint16_t channels,
                      uint8_t object_type);
  uint32_t VideoSample(int64_t pts, int64_t dts, bool key, uint32_t size);
  uint32_t AudioSample(int64_t ts, uint32_t size);
  uint32_t CaptionTrack(uint32_t time_scale, uint8_t codec);
  uint32_t CaptionSample(int64_t ts, uint32_t size);
  uint32_t TimeCodeTrack(uint32_t time_scale, int64_t frame_duration, uint8_t frames, uint32_t flags);
  uint32_t TimeCodeSample(uint32_t value);

  static constexpr size_t kMaxPending = 64 * 1024;
  // At most this much media time (seconds) of samples waits in memory.
  static constexpr double kMaxPendingSeconds = 1.0;

  uint32_t flush_interval() const { return flush_interval_; }
  void set_flush_interval(uint32_t v) { flush_interval_ = v; }
  uint64_t video_packets() const { return video_packets_; }
  // Runs at the start of every sync: the recording's data must reach the system before the packets
  // that describe it.
  void set_before_flush(std::function<void()> f) { before_flush_ = std::move(f); }

 private:
  enum class Sync {
    kNo,
    kNow
  };
  template <typename F>
  uint32_t Packet(Sync sync, F&& body);
  void WritePending();
  // Media time of one track's samples (seconds), for the time-based sync.
  struct Track {
    bool seen = false;
    double last = 0, step = 0;  // step: the last interval between two samples
    void At(double t);
    void Reset() { *this = Track(); }
  };
  void SampleAt(int64_t ts, uint32_t time_scale, Track& track);
  bool Late() const;
  std::unique_ptr<IBaseIO> writer_;
  CBufferIO pending_;
  std::function<void()> before_flush_;
  uint32_t flush_interval_ = 900;
  uint64_t video_packets_ = 0;
  uint64_t flushed_at_ = 0;
  uint32_t video_scale_ = 1000, audio_scale_ = 1000;
  bool started_ = false;  // a sample time was seen
  double latest_ = 0, synced_ = 0;
  Track video_, audio_;
  intptr_t lock_ = -1;
};

}  // namespace zt_mp4
