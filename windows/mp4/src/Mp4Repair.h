// Rebuilds the moov box of an interrupted recording from its ".info" journal.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "moov.h"

namespace zt_mp4 {

class CMp4Repair {
 public:
  uint32_t Repair(const std::u16string& path, bool delete_journal);

 private:
  // Each returns normally or throws IoError; kNoMoreData is the journal's normal end.
  void ReadNextPacket();
  void ReadMetadata();
  void ReadVideoTrack();
  void ReadAudioTrack();
  void ReadVideoFrame();
  void ReadAudioFrame();
  void ReadSubtitleTrack();
  void ReadSubtitleData();
  void ReadTimeCodeTrack();
  void ReadTimeCode();
  // Reads a length-prefixed field into a pool buffer (kept until the packet ends).
  RefBuffer* ReadField(uint32_t max);
  [[noreturn]] void Corrupt(const char* what);
  bool FitsInRecording(uint32_t size);
  void ReleaseBuffers();

  std::unique_ptr<CMp4MoovAtom> moov_;
  std::unique_ptr<CAppendFileWriter> recording_;
  std::unique_ptr<CFastFileReader> journal_;
  bool video_seen_ = false;
  bool audio_seen_ = false;
  int64_t data_pos_ = 0;
  int64_t total_ = 0;
  int64_t length_ = 0;
  CReadBufferPool pool_;
  std::vector<RefBuffer*> taken_;
};

}  // namespace zt_mp4
