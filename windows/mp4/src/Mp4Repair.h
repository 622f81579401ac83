// Rebuilds the moov box of an interrupted recording from its ".info" journal.
//
// The repair keeps every byte of the recording: the new moov is appended after the last one and the
// mdat box is sized to cover everything before it, so samples the journal does not describe (written
// after its last sync) stay in the file. A repair that cannot finish takes off only what it appended.
//
// The repair writes nothing until the whole journal has been read and checked against the recording:
// the mdat box must be where the journal says, with the header form its flags say; every sample must
// lie inside that mdat box; the H.264/H.265 samples it checks must hold whole NAL units; and a
// recording that already ends in a readable moov is only rewritten when the journal keeps every
// sample of that moov in place and adds more (a moov the file ends inside: at least as many samples
// per track as it announces). So a reader never finds fewer frames after a repair than before.
// Anything else leaves both files as they are and answers an error.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "moov.h"
#include "moov_reader.h"

namespace zt_mp4 {

class CMp4Repair {
 public:
  CMp4Repair() = default;
  ~CMp4Repair();
  CMp4Repair(const CMp4Repair&) = delete;
  CMp4Repair& operator=(const CMp4Repair&) = delete;
  // Rebuilds the moov after every byte of the recording; never shortens it. MP4_E_BUSY while the
  // recording's writer still holds its journal.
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
  // True when a sample of this size starts at the data position and ends inside the mdat box.
  bool FitsInRecording(uint32_t size);
  void ReleaseBuffers();

  // Where the journal's samples may lie, and the recording's own moov if one follows the mdat box;
  // false (with the reason logged) when the journal does not describe this recording.
  bool CheckLayout(uint8_t flags, uint32_t mdat);
  // False when the rebuilt tables would lose or move a sample of the recording's own moov, or add none.
  bool ExtendsExistingMoov();
  bool WholeNalUnits(const SamplePlace& s);

  std::unique_ptr<CMp4MoovAtom> moov_;
  std::unique_ptr<CAppendFileWriter> recording_;
  std::unique_ptr<CFastFileReader> journal_;
  bool video_seen_ = false;
  bool audio_seen_ = false;
  int video_codec_ = -1;
  int64_t data_pos_ = 0;
  int64_t total_ = 0;
  int64_t length_ = 0;
  // End of the bytes the mdat box holds: the recording's end for a box still open.
  int64_t limit_ = 0;
  // Samples of the recording's own moov when one follows the mdat box and reads.
  std::optional<std::vector<TrackPlaces>> existing_;
  bool existing_cut_ = false;  // the file ends inside that moov
  int64_t samples_ = 0;
  int64_t empty_captions_ = 0;
  int64_t metadata_bytes_ = 0;
  std::optional<SamplePlace> first_video_, last_video_;
  intptr_t lock_ = -1;
  CReadBufferPool pool_;
  std::vector<RefBuffer*> taken_;
};

}  // namespace zt_mp4
