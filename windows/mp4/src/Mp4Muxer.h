// One open recording: output stream, boxes, journal and safe-mode state.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "journal.h"
#include "moov.h"

namespace zt_mp4 {

// Copying a record copies the pointer, not the bytes, and the struct never frees them: data must
// stay valid for as long as the record is in use.
struct FrameRecord {
  const uint8_t* data;
  uint32_t size;
  int64_t pts;
  int64_t dts;
};

// QuickTime style is chosen by a ".mov" extension, in any case.
bool IsQuickTimePath(const std::u16string& path);

class CMp4Muxer {
 public:
  CMp4Muxer() = default;
  ~CMp4Muxer();
  // Deleting the copies also leaves the class without a move, so an instance stays where it was
  // built and is passed by pointer or reference.
  CMp4Muxer(const CMp4Muxer&) = delete;
  CMp4Muxer& operator=(const CMp4Muxer&) = delete;

  uint32_t Create(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count, int32_t flags,
                  uint32_t io_mode, const mp4_io_callbacks* callbacks);
  uint32_t Close();

  uint32_t SetVideoTrack(const mp4_video_track_info& info);
  uint32_t SetAudioTrack(const mp4_audio_track_info& info);
  uint32_t SetSubtitleTrack(const mp4_subtitle_track_info& info);
  uint32_t SetTimeCodeTrack(const mp4_time_code_track_info& info);
  uint32_t SetMetadata(const char* key, const char* value, uint32_t length, uint32_t data_type, const char* key_space);

  // CMp4Repair refuses a journal with a video or audio sample that has zero bytes or comes before
  // its track.
  uint32_t WriteVideoFrame(const FrameRecord& frame);
  uint32_t WriteAudioFrame(const FrameRecord& frame);
  uint32_t WriteSubtitleFrame(const FrameRecord& frame);
  uint32_t WriteTimeCode(uint32_t value);

  int64_t GetDurationMS();
  // Zero means either no samples yet or no moov_.
  int64_t VideoSamples() const { return moov_ ? moov_->video.sample_count() : 0; }
  int64_t LastVideoDts() const { return moov_ ? moov_->video.last_decoding_time() : 0; }
  double VideoBitrate();
  double AudioBitrate();
  uint32_t MoovSize();
  // Returns a copy; changing it leaves the muxer's settings as they were.
  mp4_safe_param GetSafeParam() const { return safe_param_; }
  uint32_t SetSafeParam(const mp4_safe_param* params);
  uint32_t SetFlushInterval(uint32_t interval);
  // The data synced, then the journal's collected packets written.
  uint32_t Flush();

  bool CheckSafeWrite(uint32_t n);
  int64_t CalcNextMoovPosition(int64_t pos) const;
  int64_t final_size() const { return final_size_; }

 private:
  uint32_t CheckFile();
  uint32_t FailCreate(uint32_t rc);
  uint32_t CheckRoom(uint32_t size, const char* what);
  void SetUpVideo(const std::string& vps, const std::string& sps, const std::string& pps);
  bool GetVideoCodecData();
  void SetUpAudio(int object_type, uint32_t sample_rate, int channels);
  void WriteMoovAt(int64_t position, bool update_order);
  void WriteMdatSize(int64_t end);
  uint32_t WriteCaption(const FrameRecord& frame, uint32_t& written);

  // Declared first, so destroyed last: the stream outlives the journal, the boxes and the buffers
  // below.
  std::unique_ptr<IBaseIO> out_;
  bool safe_ = false;
  int64_t next_moov_ = -1;
  // Filled by position, so reordering the fields of mp4_safe_param would shift these defaults.
  mp4_safe_param safe_param_{1, 10485760u, 104857600u, 1073741824u};
  // CMp4Repair takes no offsets from the samples' records but adds up their sizes, so record order
  // must match file order. With mdat at 32 and an 8-byte header, samples of 100 and 50 bytes land
  // at 40 and 140.
  CJournal journal_;
  // CMp4Repair looks for the journal at the recording's path plus ".info".
  std::u16string journal_path_, path_;
  int64_t final_size_ = 0;
  int64_t data_pos_ = 0;
  int64_t mdat_offset_ = 0;
  bool large_ = false;

  mp4_video_track_info video_{};
  std::string vps_, sps_, pps_;
  bool video_record_ = false;
  bool video_known_ = true;
  mp4_audio_track_info audio_{};
  bool audio_record_ = false;
  bool audio_set_up_ = false;
  mp4_subtitle_track_info caption_{};

  bool fast_header_ = false;
  bool quicktime_ = false;
  std::unique_ptr<CMp4MoovAtom> moov_;
  CBufferIO fast_buffer_;
  std::unique_ptr<IVideoNalParser> nal_;
  CVideoFrameParser parser_;
  CMLock lock_;
};

}  // namespace zt_mp4
