#include "Mp4Repair.h"

#include <cstring>

#include "journal.h"
#include "log.h"
#include "os_file.h"

namespace zt_mp4 {

namespace {
constexpr size_t kJournalWindow = 25165824;
constexpr uint32_t kMaxParameterSet = 0xFFFF;
constexpr uint32_t kMaxMetadata = 16 * 1024 * 1024;
}  // namespace

void CMp4Repair::Corrupt(const char* what) {
  MP4_LOG_ERROR("corrupt journal: {}", what);
  throw IoError(EINVAL);
}

RefBuffer* CMp4Repair::ReadField(uint32_t max) {
  const uint32_t n = journal_->R32();
  if (n > max) Corrupt("field length out of range");
  RefBuffer* b = pool_.get(n + 1);
  taken_.push_back(b);
  b->bytes.resize(n);
  if (n) journal_->Read(b->bytes.data(), n);
  return b;
}

void CMp4Repair::ReleaseBuffers() {
  for (RefBuffer* b : taken_) pool_.release(b);
  taken_.clear();
}

bool CMp4Repair::FitsInRecording(uint32_t size) {
  if (data_pos_ + size <= length_) return true;
  MP4_LOG_WARN("frame size {} too larger, position:{}, file len:{}", size, data_pos_, length_);
  std::printf("[line %d] Read EOF !\n", __LINE__);
  return false;
}

void CMp4Repair::ReadMetadata() {
  const uint8_t data_type = journal_->R8();
  RefBuffer* key = ReadField(kMaxMetadata);
  RefBuffer* value = ReadField(kMaxMetadata);
  RefBuffer* space = ReadField(kMaxMetadata);
  auto text = [](const RefBuffer* b) {
    const auto* p = reinterpret_cast<const char*>(b->bytes.data());
    return std::string(p, strnlen(p, b->bytes.size()));
  };
  const std::string k = text(key);
  if (k.empty()) Corrupt("metadata without key");
  moov_->AddMetadata(k, value->bytes.data(), value->bytes.size(), data_type, text(space));
}

void CMp4Repair::ReadVideoTrack() {
  if (video_seen_) Corrupt("second video track");
  const uint32_t time_scale = journal_->R32();
  const auto frame_duration = static_cast<int64_t>(journal_->R64());
  const uint8_t codec = journal_->R8();
  const uint16_t w = journal_->R16();
  const uint16_t h = journal_->R16();
  auto str = [](const RefBuffer* b) { return std::string(b->bytes.begin(), b->bytes.end()); };
  auto u8 = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  std::string vps, sps, pps;
  int kind = 0;
  if (codec == MP4_CODEC_H264) {
    sps = str(ReadField(kMaxParameterSet));
    pps = str(ReadField(kMaxParameterSet));
    if (!CMp4AvccAtom::Valid(u8(sps), sps.size(), u8(pps), pps.size())) Corrupt("invalid h264 parameter sets");
  } else if (codec == MP4_CODEC_H265) {
    vps = str(ReadField(kMaxParameterSet));
    sps = str(ReadField(kMaxParameterSet));
    pps = str(ReadField(kMaxParameterSet));
    if (!CMp4HvccAtom::Valid(u8(vps), vps.size(), u8(sps), sps.size(), u8(pps), pps.size()))
      Corrupt("invalid hevc parameter sets");
  } else if (codec == MP4_CODEC_PRORES) {
    kind = journal_->R8();
    if (!ProResEntryType(kind)) Corrupt("invalid prores kind");
  } else {
    Corrupt("unknown video codec");
  }
  video_seen_ = true;
  moov_->SetUpVideo(codec, time_scale, frame_duration, w, h, vps, sps, pps, kind);
}

void CMp4Repair::ReadAudioTrack() {
  if (audio_seen_) Corrupt("second audio track");
  const uint32_t time_scale = journal_->R32();
  const auto frame_duration = static_cast<int64_t>(journal_->R64());
  journal_->R8();  // codec: both forms are stored as raw AAC
  const uint16_t rate = journal_->R16();
  const uint16_t channels = journal_->R16();
  const uint8_t object_type = journal_->R8();
  audio_seen_ = true;
  moov_->SetUpAudio(time_scale, frame_duration, object_type, rate, channels);
}

void CMp4Repair::ReadVideoFrame() {
  const auto pts = static_cast<int64_t>(journal_->R64());
  const auto dts = static_cast<int64_t>(journal_->R64());
  const bool key = journal_->R8() != 0;
  const uint32_t size = journal_->R32();
  if (!moov_->video.set_up()) Corrupt("video sample before its track");
  if (!FitsInRecording(size)) throw IoError(kNoMoreData);
  moov_->AddSample(moov_->video, static_cast<uint64_t>(data_pos_), size, pts, dts, key);
  data_pos_ += size;
  total_ += size;
}

void CMp4Repair::ReadAudioFrame() {
  const auto ts = static_cast<int64_t>(journal_->R64());
  const uint32_t size = journal_->R32();
  if (!moov_->audio.set_up()) Corrupt("audio sample before its track");
  if (!FitsInRecording(size)) throw IoError(kNoMoreData);
  moov_->AddSample(moov_->audio, static_cast<uint64_t>(data_pos_), size, ts, ts, false);
  data_pos_ += size;
  total_ += size;
}

void CMp4Repair::ReadSubtitleTrack() {
  if (moov_->caption.set_up()) Corrupt("second subtitle track");
  const uint32_t time_scale = journal_->R32();
  const uint8_t codec = journal_->R8();
  moov_->SetUpCaption(time_scale ? time_scale : 1000, codec);
}

void CMp4Repair::ReadSubtitleData() {
  const auto ts = static_cast<int64_t>(journal_->R64());
  const uint32_t size = journal_->R32();
  if (!moov_->caption.set_up()) Corrupt("subtitle sample before its track");
  if (!FitsInRecording(size)) throw IoError(kNoMoreData);
  moov_->AddSample(moov_->caption, static_cast<uint64_t>(data_pos_), size, ts, ts, false);
  data_pos_ += size;
  total_ += size;
}

void CMp4Repair::ReadTimeCodeTrack() {
  if (moov_->time_code.set_up()) Corrupt("second time code track");
  const uint32_t time_scale = journal_->R32();
  const auto frame_duration = static_cast<int64_t>(journal_->R64());
  const uint8_t frames = journal_->R8();
  const uint32_t flags = journal_->R32();
  moov_->SetUpTimeCode(time_scale, frame_duration, frames, flags);
}

void CMp4Repair::ReadTimeCode() {
  journal_->R32();
  if (!moov_->time_code.set_up()) Corrupt("time code sample before its track");
  if (!FitsInRecording(4)) throw IoError(kNoMoreData);
  CMp4TrakAtom& t = moov_->time_code;
  t.AddTimeCodeSample(static_cast<uint64_t>(data_pos_), moov_->NewChunk(t));
  data_pos_ += 4;
  total_ += 4;
}

void CMp4Repair::ReadNextPacket() {
  const uint8_t type = journal_->R8();
  switch (type) {
    case kPacketMetadata: ReadMetadata(); break;
    case kPacketVideoTrack: ReadVideoTrack(); break;
    case kPacketAudioTrack: ReadAudioTrack(); break;
    case kPacketVideoSample: ReadVideoFrame(); break;
    case kPacketAudioSample: ReadAudioFrame(); break;
    case kPacketCaptionTrack: ReadSubtitleTrack(); break;
    case kPacketCaptionSample: ReadSubtitleData(); break;
    case kPacketTimeCodeTrack: ReadTimeCodeTrack(); break;
    case kPacketTimeCodeSample: ReadTimeCode(); break;
    default:
      MP4_LOG_ERROR("unknown packet type {}", type);
      std::printf("[line %d] Read EOF !\n", __LINE__);
      throw IoError(EINVAL);
  }
  ReleaseBuffers();
}

uint32_t CMp4Repair::Repair(const std::u16string& path, bool delete_journal) {
  if (path.size() + 6 > 1024) return MP4_E_INVALID_ARG;
  const std::u16string journal_path = path + u".info";
  try {
    recording_ = std::make_unique<CAppendFileWriter>();
    if (const uint32_t rc = recording_->Init(path, 4096, 32)) return rc;
    journal_ = std::make_unique<CFastFileReader>(kJournalWindow);
    if (const uint32_t rc = journal_->Init(journal_path)) return rc;

    // The style is the recording's own: its ftyp brand says QuickTime or MP4.
    moov_ = std::make_unique<CMp4MoovAtom>();
    char head[12] = {};
    bool quicktime = false;
    try {
      recording_->Read(head, sizeof head);
      quicktime = std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "qt  ", 4) == 0;
    } catch (const IoError&) {
    }
    moov_->SetQuickTime(quicktime);

    uint8_t flags = 0;
    uint32_t mdat = 0;
    try {
      flags = journal_->R8();
      mdat = journal_->R32();
    } catch (const IoError&) {
      MP4_LOG_ERROR("no enough info to repair mp4, repair failed");
      return MP4_E_FAIL;
    }
    const bool large = flags & MP4_FLAG_LARGE;
    moov_->SetLargeOffsets(large);
    moov_->SetVersion1(flags & MP4_FLAG_VERSION1);
    recording_->Seek(0, SEEK_END);
    length_ = recording_->Tell();
    const int64_t header = large ? 16 : 8;
    if (length_ < int64_t{mdat} + header) {
      // Nothing of the media survived; both files stay as they are for whoever looks at them.
      MP4_LOG_ERROR("recording of {} bytes ends before its mdat header at {}, nothing to repair", length_, mdat);
      return MP4_E_FAIL;
    }
    video_seen_ = audio_seen_ = false;
    total_ = 0;
    data_pos_ = mdat + header;

    uint32_t result = MP4_OK;
    try {
      for (;;) ReadNextPacket();
    } catch (const IoError& e) {
      result = e.code() == kNoMoreData ? MP4_OK : MapIoFailure(e.code());
    }
    ReleaseBuffers();
    if (!video_seen_ && !audio_seen_) {
      MP4_LOG_ERROR("no enough info to repair mp4, repair failed");
      return MP4_E_FAIL;
    }

    if (large) {
      recording_->Seek(mdat + 8, SEEK_SET);
      recording_->W64(static_cast<uint64_t>(total_ + 16));
    } else {
      recording_->Seek(mdat, SEEK_SET);
      recording_->W32(static_cast<uint32_t>(total_ + 8));
    }
    recording_->Seek(mdat + header + total_, SEEK_SET);
    moov_->Write(*recording_);
    const int64_t end = recording_->Tell();
    if (length_ >= end + 8) {
      // Should the cut fail, the rest of the old file reads as free space.
      recording_->W32(static_cast<uint32_t>(length_ - end));
      recording_->WType("free");
    }
    moov_.reset();
    journal_->Close();
    recording_->Flush();
    if (!recording_->Close()) {
      const uint32_t rc = MapIoError(recording_->last_error());
      return rc ? rc : MP4_E_FAIL;
    }
    if (result != MP4_OK) return result;
    if (!os::Truncate(path, end)) MP4_LOG_WARN("could not cut the recording at {}", end);
    if (delete_journal) {
      MP4_LOG_INFO("delete repair file");
      os::RemoveFile(journal_path);
    }
    return MP4_OK;
  } catch (const IoError& e) {
    return MapIoFailure(e.code());
  } catch (const std::exception& e) {
    MP4_LOG_ERROR("repair failed: {}", e.what());
    return MP4_E_FAIL;
  }
}

}  // namespace zt_mp4
