#include "Mp4Repair.h"

#include <algorithm>
#include <cstring>

#include "journal.h"
#include "log.h"
#include "os_file.h"
#include "utf.h"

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
  if (data_pos_ + size <= limit_) return true;
  MP4_LOG_WARN("frame size {} too larger, position:{}, file len:{}", size, data_pos_, limit_);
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
  // Metadata has no bytes in the recording; its memory is held to the recording's size all the same.
  metadata_bytes_ += static_cast<int64_t>(key->bytes.size() + value->bytes.size() + space->bytes.size()) + 16;
  if (metadata_bytes_ > std::max<int64_t>(length_, kMaxMetadata)) Corrupt("more metadata than the recording holds");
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
  video_codec_ = codec;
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
  if (size == 0) Corrupt("video sample of zero bytes");
  if (!FitsInRecording(size)) throw IoError(kNoMoreData);
  moov_->AddSample(moov_->video, static_cast<uint64_t>(data_pos_), size, pts, dts, key);
  last_video_ = SamplePlace{static_cast<uint64_t>(data_pos_), size};
  if (!first_video_) first_video_ = last_video_;
  ++samples_;
  data_pos_ += size;
  total_ += size;
}

void CMp4Repair::ReadAudioFrame() {
  const auto ts = static_cast<int64_t>(journal_->R64());
  const uint32_t size = journal_->R32();
  if (!moov_->audio.set_up()) Corrupt("audio sample before its track");
  if (size == 0) Corrupt("audio sample of zero bytes");
  if (!FitsInRecording(size)) throw IoError(kNoMoreData);
  moov_->AddSample(moov_->audio, static_cast<uint64_t>(data_pos_), size, ts, ts, false);
  ++samples_;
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
  // The muxer keeps malformed caption packets as empty samples; they cost memory but no file bytes.
  if (size == 0 && ++empty_captions_ > length_) Corrupt("more empty caption samples than the recording has bytes");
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
    default: MP4_LOG_ERROR("unknown packet type {}", type); throw IoError(EINVAL);
  }
  ReleaseBuffers();
}

bool CMp4Repair::CheckLayout(uint8_t flags, uint32_t mdat) {
  const int64_t header = (flags & MP4_FLAG_LARGE) ? 16 : 8;
  if (!(flags & MP4_FLAG_JOURNAL)) {
    MP4_LOG_ERROR("journal flags {:#x} lack the journal flag 0x10: not a journal", flags);
    return false;
  }
  if (length_ < int64_t{mdat} + header) {
    MP4_LOG_ERROR("recording of {} bytes ends before its mdat header at {}, nothing to repair", length_, mdat);
    return false;
  }
  auto not_here = [&] {
    MP4_LOG_ERROR("the journal's mdat offset {} is not where this recording's mdat box starts", mdat);
    return false;
  };
  // ftyp first, then boxes that end exactly where the journal puts the mdat box.
  char type[4];
  int64_t at = 0;
  while (at < mdat) {
    if (mdat - at < 8) return not_here();
    recording_->Seek(at, SEEK_SET);
    uint64_t size = recording_->R32();
    recording_->Read(type, 4);
    if (size == 1 && mdat - at >= 16) size = recording_->R64();
    if ((at == 0 && std::memcmp(type, "ftyp", 4) != 0) || std::memcmp(type, "mdat", 4) == 0 ||
        std::memcmp(type, "moov", 4) == 0 || size < 8 || size > static_cast<uint64_t>(mdat - at))
      return not_here();
    at += static_cast<int64_t>(size);
  }
  if (at == 0) return not_here();
  recording_->Seek(mdat, SEEK_SET);
  const uint32_t size32 = recording_->R32();
  recording_->Read(type, 4);
  if (std::memcmp(type, "mdat", 4) != 0) return not_here();
  if ((size32 == 1) != (header == 16)) {
    MP4_LOG_ERROR("the journal's flags {:#x} say a {}-bit mdat header, the recording's is {}-bit", flags,
                  header == 16 ? 64 : 32, header == 16 ? 32 : 64);
    return false;
  }
  uint64_t size = header == 16 ? recording_->R64() : size32;
  // Size 0 runs to the end of the file; 1 in the 64-bit field is the muxer's mark of a box still open.
  if (size == 0) size = static_cast<uint64_t>(length_ - mdat);
  if (header == 16 && size == 1) size = 16;
  if (size < static_cast<uint64_t>(header)) {
    MP4_LOG_ERROR("the recording's mdat box at {} has the size {}", mdat, size);
    return false;
  }
  const int64_t end = size < static_cast<uint64_t>(length_) ? mdat + static_cast<int64_t>(size) : length_;
  // An mdat box still open (the size of its header alone) holds the rest of the file; a finished one its size.
  limit_ = end == mdat + header ? length_ : std::min(end, length_);
  if (end + 8 > length_) return true;
  recording_->Seek(end, SEEK_SET);
  uint64_t moov_size = recording_->R32();
  recording_->Read(type, 4);
  if (std::memcmp(type, "moov", 4) != 0) return true;
  // The recording's own moov follows: the journal's samples must lie before it, and replacing it must
  // lose nothing a reader finds in it (ExtendsExistingMoov). A moov the file ends inside (a close that
  // died half-way, or a finished recording that lost its last bytes) still shows a reader its whole
  // traks and the sample counts of the cut one.
  limit_ = end;
  if (moov_size == 1 && end + 16 <= length_) moov_size = recording_->R64();
  if (moov_size < 8) return true;
  // The box's bytes, or those the file holds of it.
  std::vector<uint8_t> box(static_cast<size_t>(std::min<uint64_t>(moov_size, static_cast<uint64_t>(length_ - end))));
  recording_->Seek(end, SEEK_SET);
  for (size_t done = 0; done < box.size();) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(box.size() - done, size_t{1} << 30));
    recording_->Read(box.data() + done, n);
    done += n;
  }
  std::vector<TrackPlaces> places;
  if (moov_size > static_cast<uint64_t>(length_ - end)) {
    ReadCutMoovSamples(box.data(), box.size(), static_cast<uint64_t>(length_), places);
    existing_ = std::move(places);
    existing_cut_ = true;
    return true;
  }
  if (ReadMoovSamples(box.data(), box.size(), static_cast<uint64_t>(length_), places)) existing_ = std::move(places);
  return true;
}

bool CMp4Repair::WholeNalUnits(const SamplePlace& s) {
  if (video_codec_ != MP4_CODEC_H264 && video_codec_ != MP4_CODEC_H265) return true;
  uint64_t p = 0;
  while (p < s.size) {
    if (s.size - p < 5) return false;
    recording_->Seek(static_cast<int64_t>(s.offset + p), SEEK_SET);
    const uint32_t n = recording_->R32();
    const uint8_t first = recording_->R8();
    if (n == 0 || n > s.size - p - 4 || (first & 0x80)) return false;
    p += 4 + uint64_t{n};
  }
  return true;
}

bool CMp4Repair::ExtendsExistingMoov() {
  CBufferIO rebuilt_box;
  rebuilt_box.bind(nullptr);
  moov_->Write(rebuilt_box);
  std::vector<TrackPlaces> rebuilt;
  if (!ReadMoovSamples(rebuilt_box.data(), rebuilt_box.size(), static_cast<uint64_t>(length_), rebuilt)) {
    MP4_LOG_ERROR("the rebuilt moov does not read back");
    return false;
  }
  auto find = [](const std::vector<TrackPlaces>& v, uint32_t id) {
    const auto it = std::find_if(v.begin(), v.end(), [&](const TrackPlaces& t) { return t.id == id; });
    return it == v.end() ? nullptr : &*it;
  };
  for (const TrackPlaces& e : *existing_) {
    const TrackPlaces* r = find(rebuilt, e.id);
    const bool kept = r && r->handler == e.handler &&
                      (e.cut ? r->samples.size() >= e.announced
                             : r->samples.size() >= e.samples.size() &&
                                   std::equal(e.samples.begin(), e.samples.end(), r->samples.begin()));
    if (!kept) {
      MP4_LOG_ERROR(
          "the recording {} a moov box whose samples the journal does not keep (track {}: {} samples there, {} in the "
          "journal; a stale or foreign journal, or one behind the moov); nothing changed",
          existing_cut_ ? "ends inside" : "already ends in", e.id, e.cut ? e.announced : e.samples.size(),
          r ? r->samples.size() : 0);
      return false;
    }
  }
  // Only samples with bytes count as gained: empty caption samples alone are no reason to rewrite.
  size_t added = 0;
  for (const TrackPlaces& r : rebuilt) {
    const TrackPlaces* e = find(*existing_, r.id);
    const size_t before = e ? e->samples.size() : 0;
    for (size_t i = before; i < r.samples.size(); ++i) {
      if (r.samples[i].size) ++added;
      if (r.id == moov_->video.id() && !WholeNalUnits(r.samples[i])) {
        MP4_LOG_ERROR("video sample {} of the journal at {} does not hold whole NAL units; nothing changed", i + 1,
                      r.samples[i].offset);
        return false;
      }
    }
  }
  // A cut moov is worth replacing by a whole one with the same samples; a whole one is not.
  if (added == 0 && !existing_cut_) {
    MP4_LOG_ERROR("nothing to repair: the file already ends in a moov box with every sample of its journal");
    return false;
  }
  return true;
}

uint32_t CMp4Repair::Repair(const std::u16string& path, bool delete_journal) {
  if (path.size() + 6 > 1024) return MP4_E_INVALID_ARG;
  const std::u16string journal_path = path + u".info";
  try {
    // A folder, pipe or device is no recording or journal; a FIFO would block the open for ever.
    for (const auto* p : {&path, &journal_path}) {
      if (os::FileExists(*p) && !os::IsRegularFile(*p)) {
        const std::string name = txt::utf16_to_utf8_lossy(*p);  // for the log
        MP4_LOG_ERROR("{} is not a regular file (a folder, pipe or device); nothing changed", name);
        return MP4_E_INVALID_ARG;
      }
    }
    recording_ = std::make_unique<CAppendFileWriter>();
    if (const uint32_t rc = recording_->Init(path, 4096, 32)) return rc;
    // The writer holds the journal's lock while it records; taking it keeps a second repair out too.
    int err = 0;
    switch (os::LockFile(journal_path, lock_, err)) {
      case os::LockResult::kTaken: break;
      case os::LockResult::kBusy:
        lock_ = -1;
        MP4_LOG_INFO("the recording is still being written by another program; nothing changed");  // callers word it
        return MP4_E_BUSY;
      case os::LockResult::kMissing: {
        lock_ = -1;
        const std::string name = txt::utf16_to_utf8_lossy(journal_path);  // for the log
        MP4_LOG_INFO("no journal {}", name);                              // the code says it; callers word it
        return MP4_E_NOENT;
      }
      case os::LockResult::kFailed: {
        // Without the lock a live recording cannot be told from an interrupted one: refused.
        lock_ = -1;
        const std::string name = txt::utf16_to_utf8_lossy(journal_path);  // for the log
        MP4_LOG_ERROR(
            "cannot lock the journal {} ({}): whether its recording is still being written cannot be told; "
            "nothing changed",
            name, os::ErrorText(err));
        return MapIoFailure(err);
      }
    }
    journal_ = std::make_unique<CFastFileReader>(kJournalWindow);
    if (const uint32_t rc = journal_->Init(journal_path)) {
      if (rc == MP4_E_NOENT) {
        const std::string name = txt::utf16_to_utf8_lossy(journal_path);  // for the log
        MP4_LOG_INFO("no journal {}", name);                              // the code says it; callers word it
      }
      return rc;
    }

    // Its length first: what cannot seek (a FIFO, a device) is no recording, and reading it could wait for ever.
    try {
      recording_->Seek(0, SEEK_END);
      length_ = recording_->Tell();
      recording_->Seek(0, SEEK_SET);
    } catch (const IoError& e) {
      MP4_LOG_ERROR("the recording is not a file that can be repaired (seek failed)");
      return MapIoFailure(e.code());
    }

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
    if (!CheckLayout(flags, mdat)) return MP4_E_FAIL;
    const int64_t header = large ? 16 : 8;
    data_pos_ = mdat + header;

    // The whole journal is read before anything is written: a journal that turns out corrupt, stale
    // or foreign leaves the recording as it was.
    try {
      for (;;) ReadNextPacket();
    } catch (const IoError& e) {
      ReleaseBuffers();
      if (e.code() != kNoMoreData) {
        MP4_LOG_ERROR("journal refused at its byte {}; nothing changed", journal_->Tell());
        return MapIoFailure(e.code());
      }
    }
    if (!video_seen_ && !audio_seen_) {
      MP4_LOG_ERROR("no enough info to repair mp4, repair failed");
      return MP4_E_FAIL;
    }
    if (samples_ == 0) {
      MP4_LOG_ERROR("no video or audio sample of the journal lies in the recording; nothing to repair");
      return MP4_E_FAIL;
    }
    // The recording's bytes where the journal puts its first and last video samples must be what the
    // muxer wrote there: a journal of another recording with the same layout fails here.
    for (const auto& s : {first_video_, last_video_}) {
      if (s && !WholeNalUnits(*s)) {
        MP4_LOG_ERROR(
            "the journal's video sample at {} ({} bytes) does not hold whole NAL units: "
            "not this recording's journal; nothing changed",
            s->offset, s->size);
        return MP4_E_FAIL;
      }
    }
    if (existing_ && !ExtendsExistingMoov()) return MP4_E_FAIL;

    // Every byte of the recording stays: the mdat box grows to the end of the file and the new moov
    // follows it, so data the journal does not describe is still there for a later repair.
    const int64_t mdat_size = length_ - mdat;
    if (!large && mdat_size > int64_t{0xFFFFFFFF}) {
      MP4_LOG_ERROR("the recording's {} bytes after its 32-bit mdat header do not fit that header; nothing changed",
                    mdat_size);
      return MP4_E_FAIL;
    }
    uint8_t old_header[16] = {};
    recording_->Seek(mdat, SEEK_SET);
    recording_->Read(old_header, static_cast<uint32_t>(header));
    try {
      recording_->Seek(length_, SEEK_SET);
      moov_->Write(*recording_);
      // On the disk before the mdat size points a reader at it.
      recording_->Sync();
      // The mdat size last: until it is written, the file reads as it did before.
      if (large) {
        recording_->Seek(mdat + 8, SEEK_SET);
        recording_->W64(static_cast<uint64_t>(mdat_size));
      } else {
        recording_->Seek(mdat, SEEK_SET);
        recording_->W32(static_cast<uint32_t>(mdat_size));
      }
      recording_->Flush();
    } catch (const IoError& e) {
      // Only what this repair appended goes: the recording is as it was.
      recording_->Close();
      if (!os::Truncate(path, length_)) MP4_LOG_WARN("could not take the unfinished moov off the recording's end");
      if (auto fix = std::make_unique<CAppendFileWriter>(); fix->Init(path, 4096, 1) == MP4_OK) {
        try {
          fix->Seek(mdat, SEEK_SET);
          fix->Write(old_header, static_cast<uint32_t>(header));
          fix->Flush();
        } catch (const IoError&) {
        }
        fix->Close();
      }
      MP4_LOG_ERROR("could not write the rebuilt moov ({}); nothing changed", os::ErrorText(e.code()));
      return MapIoFailure(e.code());
    }
    moov_.reset();
    journal_->Close();
    if (!recording_->Close()) {
      const uint32_t rc = MapIoError(recording_->last_error());
      return rc ? rc : MP4_E_FAIL;
    }
    if (delete_journal) {
      MP4_LOG_INFO("delete repair file");
      os::UnlockFile(lock_);
      lock_ = -1;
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

CMp4Repair::~CMp4Repair() {
  if (lock_ != -1) os::UnlockFile(lock_);
}

}  // namespace zt_mp4
