/*
 * Records video, audio, caption and time code samples into one MP4 or QuickTime file. Create
 * writes the file type box and opens mdat, the track setters describe the tracks, the write calls
 * append sample bytes to mdat, and Close fills in the mdat size and writes moov. For each sample
 * the order is room check, safe-mode check, bytes, moov entry, data_pos_, journal entry, so an
 * entry describes bytes that were already written. data_pos_ is the file offset of the next sample
 * and is shared by the tracks. Once the output stream has failed, CheckFile refuses further
 * samples, and Close only cleans up.
 */
#include "Mp4Muxer.h"

#include <chrono>
#include <cstring>

#include "log.h"
#include "os_file.h"
#include "text/text.hpp"

namespace zt_mp4 {

namespace {
// Largest value a 32-bit size or offset field can hold.
constexpr int64_t kMax32 = 0xFFFFFFFFll;

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string Bytes(const uint8_t* p, uint32_t n) {
  // A null pointer or zero length gives an empty string, which SetVideoTrack takes as "not
  // supplied".
  return p && n ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
}  // namespace

bool IsQuickTimePath(const std::u16string& path) { return txt::has_extension_ci(path, u".mov"); }

// Writes neither mdat size nor moov and does not delete the journal file, so a muxer dropped
// without Close leaves a recording for the repair.
CMp4Muxer::~CMp4Muxer() { journal_.Close(); }

uint32_t CMp4Muxer::CheckFile() {
  if (!out_) {
    MP4_LOG_ERROR("file not open!");
    return MP4_E_NOT_OPEN;
  }
  // A failed stream stays failed, so later calls keep returning the code of its error.
  // MapIoFailure guarantees that the code is not 0.
  if (!out_->Healthy()) return MapIoFailure(out_->last_error());
  return MP4_OK;
}

uint32_t CMp4Muxer::FailCreate(uint32_t rc) {
  // Undoes a partly finished Create: the output is closed and the journal removed, but the
  // recording file itself is not deleted.
  if (out_) out_->Close();
  out_.reset();
  moov_.reset();
  if (journal_.is_open()) {
    journal_.Close();
    journal_.Unlock();
    os::RemoveFile(journal_path_);
  }
  return rc;
}

uint32_t CMp4Muxer::Create(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count, int32_t flags,
                           uint32_t io_mode, const mp4_io_callbacks* callbacks) {
  // Only the low 8 bits count: 0x112 behaves like 0x12.
  const auto f = static_cast<uint8_t>(flags);
  final_size_ = 0;
  MP4_LOG_INFO("mp4 flag is {}", f);
  safe_ = f & MP4_FLAG_SAFE;
  if (safe_) MP4_LOG_INFO("safe mode open");
  fast_header_ = f & MP4_FLAG_FAST_HEADER;
  MP4_LOG_INFO(fast_header_ ? "fast header write enabled" : "fast header write disabled");
  large_ = f & MP4_FLAG_LARGE;

  // The output is checked before anything is created on disk.
  if (io_mode == MP4_IO_DIRECT) {
    MP4_LOG_ERROR("windows platform do not support direct io");
    return MP4_E_NOT_SUPPORTED;
  }
  // Direct mode was refused above, so past this test only file and callback mode remain, which is
  // why the later else branch can assume callbacks.
  if (io_mode > MP4_IO_CALLBACKS) {
    MP4_LOG_ERROR("unsupported io mode {}", io_mode);
    return MP4_E_INVALID_ARG;
  }
  if (io_mode == MP4_IO_CALLBACKS && !callbacks) {
    MP4_LOG_ERROR("error: pFunc should not be null when use external io mode");
    return MP4_E_INVALID_ARG;
  }

  // The journal is opened ahead of the output on purpose: CFileWriter truncates an existing file,
  // so a refusal by the journal must come before that. Paths of up to 1018 units pass the length
  // test.
  if (f & MP4_FLAG_JOURNAL) {
    if (path.size() + 6 > 1024) return MP4_E_INVALID_ARG;
    journal_path_ = path + u".info";
    // On failure Open leaves nothing behind, and never touches another writer's journal.
    if (const uint32_t rc = journal_.Open(journal_path_, f); rc != MP4_OK) return rc;
  }
  path_ = path;

  if (io_mode == MP4_IO_FILE) {
    auto w = std::make_unique<CFileWriter>();
    const uint32_t rc = w->Init(path, buffer_size, buffer_count);
    if (rc != MP4_OK) {
      MP4_LOG_ERROR("init CFileWriter writer failed");
      return FailCreate(rc);
    }
    out_ = std::move(w);
  } else {
    auto w = std::make_unique<ExternalWriter>(callbacks);
    if (w->Init(path, buffer_size, buffer_count) != MP4_OK) {
      MP4_LOG_ERROR("init external writer failed");
      return FailCreate(MP4_E_INVALID_ARG);
    }
    out_ = std::move(w);
  }

  moov_ = std::make_unique<CMp4MoovAtom>();
  if (large_) moov_->SetLargeOffsets(true);
  if (f & MP4_FLAG_VERSION1) moov_->SetVersion1(true);
  quicktime_ = IsQuickTimePath(path);
  moov_->SetQuickTime(quicktime_);
  try {
    IBaseIO& io = *out_;
    if (quicktime_) {
      // 20 is the whole box: size, type, brand, version and one compatible brand of 4 bytes each.
      io.W32(20);
      io.WType("ftyp");
      io.WType("qt  ");
      io.W32(0x20050300);
      io.WType("qt  ");
    } else {
      // 28 is seven 4-byte fields, with three compatible brands. The empty free box adds 8 bytes,
      // so mdat starts at 36 in an MP4 file and at 20 in a QuickTime file.
      io.W32(28);
      io.WType("ftyp");
      io.WType("isom");
      io.W32(512);
      io.WType("isom");
      io.WType("iso2");
      io.WType("mp41");
      io.W32(8);
      io.WType("free");
    }
    mdat_offset_ = io.Tell();
    if (large_) {
      // A size field of 1 announces that the real 64-bit size follows the type. The second 1 is a
      // placeholder that WriteMdatSize replaces later.
      io.W32(1);
      io.WType("mdat");
      io.W64(1);
    } else {
      // 8 is the size of an empty box, header only, and stays until WriteMdatSize replaces it.
      io.W32(8);
      io.WType("mdat");
    }
    // First sample offset: 36 + 16 = 52 for an MP4 file with the large header, 36 + 8 = 44 without
    // it.
    data_pos_ = io.Tell();
  } catch (const IoError& e) {
    return FailCreate(MapIoFailure(e.code()));
  }
  if (journal_.is_open()) {
    // The recording's data reaches the disk before the journal entries that describe it.
    journal_.set_before_flush([this] { out_->Sync(); });
    const uint32_t rc = journal_.WriteMdatOffset(static_cast<uint32_t>(mdat_offset_));
    if (rc != MP4_OK) {
      // FailCreate removes the journal only while it is open; this path removes it whether or not
      // the failed write left it open.
      journal_.Unlock();
      os::RemoveFile(journal_path_);
      return FailCreate(rc);
    }
  }
  return MP4_OK;
}

// ---- tracks ----

void CMp4Muxer::SetUpVideo(const std::string& vps, const std::string& sps, const std::string& pps) {
  int prores_kind = 0;
  // For ProRes the sps slot carries the kind as a number in its first 4 bytes. The bytes are
  // copied out and the pointer is not followed.
  if (video_.codec == MP4_CODEC_PRORES) std::memcpy(&prores_kind, &video_.sps, sizeof prores_kind);
  moov_->SetUpVideo(video_.codec, video_.time_scale, video_.frame_duration, video_.width, video_.height, vps, sps, pps,
                    prores_kind);
  // The journal gets the same parameters as moov, so that a repair can rebuild the track.
  journal_.VideoTrack(video_.time_scale, video_.frame_duration, static_cast<uint8_t>(video_.codec), video_.width,
                      video_.height, vps, sps, pps, static_cast<uint8_t>(prores_kind));
}

uint32_t CMp4Muxer::SetVideoTrack(const mp4_video_track_info& info) {
  if (const uint32_t rc = CheckFile()) return rc;
  CMAutoLock lock(lock_);
  if (video_record_) {
    MP4_LOG_ERROR("video track already set");
    return MP4_E_INVALID_ARG;
  }
  // The parser is held in a local until the parameters have passed, so a refused call changes
  // nothing and may be repeated with corrected values.
  std::unique_ptr<IVideoNalParser> nal;
  if (info.codec == MP4_CODEC_H264) {
    nal = std::make_unique<CH264Nal>();
  } else if (info.codec == MP4_CODEC_H265) {
    nal = std::make_unique<CHevcNal>();
  } else if (info.codec != MP4_CODEC_PRORES) {
    MP4_LOG_ERROR("invalid codec type {}", info.codec);
    return MP4_E_VIDEO_CODEC;
  }
  const std::string sps = Bytes(info.sps, info.sps_size), pps = Bytes(info.pps, info.pps_size),
                    vps = Bytes(info.vps, info.vps_size);
  // Missing parameter sets are no error. H.265 with SPS and PPS but no VPS gives known = false,
  // and the track is set up later from the stream; ProRes needs no sets and stays true.
  bool known = true;
  if (info.codec == MP4_CODEC_H264) {
    known = !sps.empty() && !pps.empty();
    // Parameter sets that could not be written at close are refused now, not found out then.
    if (known && !CMp4AvccAtom::Valid(U8(sps), sps.size(), U8(pps), pps.size())) {
      MP4_LOG_ERROR("invalid h264 parameter sets: sps({}) pps({})", sps.size(), pps.size());
      return MP4_E_INVALID_ARG;
    }
  } else if (info.codec == MP4_CODEC_H265) {
    known = !vps.empty() && !sps.empty() && !pps.empty();
    if (known && !CMp4HvccAtom::Valid(U8(vps), vps.size(), U8(sps), sps.size(), U8(pps), pps.size())) {
      MP4_LOG_ERROR("invalid hevc parameter sets: vps({}) sps({}) pps({})", vps.size(), sps.size(), pps.size());
      return MP4_E_INVALID_ARG;
    }
  } else {
    int kind = 0;
    std::memcpy(&kind, &info.sps, sizeof kind);
    if (!ProResEntryType(kind)) {
      MP4_LOG_ERROR("invalid prores format {}", kind);
      return MP4_E_INVALID_ARG;
    }
  }
  nal_ = std::move(nal);
  video_ = info;
  // The caller's pointers are good only during this call, so they are cleared once the sets have
  // been copied. For ProRes the slot holds the kind instead, and is put back for SetUpVideo to
  // read.
  video_.sps = video_.pps = video_.vps = nullptr;
  if (info.codec == MP4_CODEC_PRORES) std::memcpy(&video_.sps, &info.sps, sizeof info.sps);
  video_record_ = true;
  video_known_ = known;
  if (known) {
    SetUpVideo(vps, sps, pps);
  } else {
    MP4_LOG_INFO("no codec data in video track info, try to find it in stream");
  }
  return MP4_OK;
}

bool CMp4Muxer::GetVideoCodecData() {
  // Looks only at the units of the frame split last, so Split must have run and the needed sets
  // must all come in the same frame; nothing is collected across frames. If a type occurs twice,
  // the last one is used.
  const NalUnit* vps = nullptr;
  const NalUnit* sps = nullptr;
  const NalUnit* pps = nullptr;
  const bool hevc = video_.codec == MP4_CODEC_H265;
  for (const NalUnit& u : parser_.units()) {
    const int type = nal_->NalType(u);
    if (hevc) {
      // H.265 unit types 32, 33 and 34 are VPS, SPS and PPS; in H.264, types 7 and 8 are SPS and
      // PPS.
      if (type == 32) vps = &u;
      if (type == 33) sps = &u;
      if (type == 34) pps = &u;
    } else {
      if (type == 7) sps = &u;
      if (type == 8) pps = &u;
    }
  }
  if (!sps || !pps || (hevc && !vps)) return false;
  if (hevc ? !CMp4HvccAtom::Valid(vps->data, vps->size, sps->data, sps->size, pps->data, pps->size)
           : !CMp4AvccAtom::Valid(sps->data, sps->size, pps->data, pps->size)) {
    MP4_LOG_WARN("invalid video codec data in stream");
    // The video track stays unknown, so this frame is dropped and the next one is searched again.
    return false;
  }
  video_known_ = true;
  MP4_LOG_INFO("found video codec data in stream, set video track info");
  auto str = [](const NalUnit* u) { return u ? std::string(reinterpret_cast<const char*>(u->data), u->size) : ""; };
  SetUpVideo(str(vps), str(sps), str(pps));
  return true;
}

void CMp4Muxer::SetUpAudio(int object_type, uint32_t sample_rate, int channels) {
  moov_->SetUpAudio(audio_.time_scale, audio_.frame_duration, object_type, sample_rate, channels);
  // Separate from audio_record_, which says that a track was requested. Between the two, an ADTS
  // track waits for its first frame.
  audio_set_up_ = true;
  journal_.AudioTrack(audio_.time_scale, audio_.frame_duration, static_cast<uint8_t>(audio_.codec),
                      static_cast<uint16_t>(sample_rate), static_cast<uint16_t>(channels),
                      static_cast<uint8_t>(object_type));
}

uint32_t CMp4Muxer::SetAudioTrack(const mp4_audio_track_info& info) {
  if (const uint32_t rc = CheckFile()) return rc;
  CMAutoLock lock(lock_);
  if (audio_record_) {
    MP4_LOG_ERROR("audio track already set");
    return MP4_E_INVALID_ARG;
  }
  if (info.codec == MP4_AUDIO_AAC) {
    if (info.channels == 0 || info.sample_rate == 0) {
      MP4_LOG_ERROR("invalid audio channel({}) or sample rate({})", info.channels, info.sample_rate);
      return MP4_E_INVALID_ARG;
    }
  } else if (info.codec == MP4_AUDIO_ADTS) {
    MP4_LOG_INFO("audio codec is adts, wait audio stream to get meta data");
  } else {
    MP4_LOG_ERROR("unsupported audio codec {}", info.codec);
    return MP4_E_INVALID_ARG;
  }
  audio_ = info;
  audio_record_ = true;
  // Raw AAC has its parameters in the record and is set up now; for ADTS, WriteAudioFrame does it
  // from the first header.
  if (info.codec == MP4_AUDIO_AAC) SetUpAudio(info.object_type, info.sample_rate, info.channels);
  return MP4_OK;
}

uint32_t CMp4Muxer::SetSubtitleTrack(const mp4_subtitle_track_info& info) {
  if (const uint32_t rc = CheckFile()) return rc;
  CMAutoLock lock(lock_);
  // The codec is not checked here: an unknown value is accepted, and WriteCaption answers it with
  // MP4_E_SUBTITLE_CODEC.
  if (moov_->caption.set_up()) {
    MP4_LOG_ERROR("subtitle track already set");
    return MP4_E_INVALID_ARG;
  }
  caption_ = info;
  moov_->SetUpCaption(info.time_scale, info.codec);
  return journal_.CaptionTrack(info.time_scale, static_cast<uint8_t>(info.codec));
}

uint32_t CMp4Muxer::SetTimeCodeTrack(const mp4_time_code_track_info& info) {
  if (const uint32_t rc = CheckFile()) return rc;
  CMAutoLock lock(lock_);
  if (moov_->time_code.set_up()) {
    MP4_LOG_ERROR("time code track already set");
    return MP4_E_INVALID_ARG;
  }
  moov_->SetUpTimeCode(info.time_scale, info.frame_duration, info.frames, info.flags);
  return journal_.TimeCodeTrack(info.time_scale, info.frame_duration, info.frames, info.flags);
}

uint32_t CMp4Muxer::SetMetadata(const char* key, const char* value, uint32_t length, uint32_t data_type,
                                const char* key_space) {
  if (const uint32_t rc = CheckFile()) return rc;
  if (!key || !value) {
    MP4_LOG_ERROR("invalid meta data");
    return MP4_E_INVALID_ARG;
  }
  // Raw bytes and integers may contain zero bytes, so their length cannot be measured and must be
  // given. The length argument is not used for text.
  if ((data_type == 0 || data_type == 21) && length == 0) {
    MP4_LOG_ERROR("invalid meta({}) data length 0", key);
    return MP4_E_INVALID_ARG;
  }
  CMAutoLock lock(lock_);
  const auto* bytes = reinterpret_cast<const uint8_t*>(value);
  const bool raw = data_type == 0 || data_type == 21;
  moov_->AddMetadata(key, bytes, raw ? length : std::strlen(value), data_type, key_space ? key_space : "");
  // For text the journal length includes the terminating zero: "abc" counts 3 bytes in moov and 4
  // here.
  const uint32_t v = data_type == 1 ? static_cast<uint32_t>(std::strlen(value) + 1) : (length ? length : 4);
  return journal_.Metadata(static_cast<uint8_t>(data_type), key, bytes, v, key_space);
}

// ---- samples ----

uint32_t CMp4Muxer::CheckRoom(uint32_t size, const char* what) {
  // Without 64-bit offsets every chunk offset and the mdat size must stay below 4 GiB.
  if (!large_ && data_pos_ + size > kMax32) {
    // The last byte may end exactly at the limit: at data_pos_ 4294967000 a sample of 295 bytes is
    // accepted and one of 296 refused. Callers ask before writing anything, so after a refusal the
    // recording is unchanged and can still be closed.
    MP4_LOG_ERROR("{} sample of {} bytes at {} would pass 4 GiB without 64-bit offsets (create flag 0x02), refused",
                  what, size, data_pos_);
    return MP4_E_NOSPC;
  }
  return MP4_OK;
}

uint32_t CMp4Muxer::WriteVideoFrame(const FrameRecord& frame) {
  if (const uint32_t rc = CheckFile()) return rc;
  if (!frame.data || frame.size == 0) {
    MP4_LOG_WARN("write video frame with empty data");
    return MP4_OK;
  }
  CMAutoLock lock(lock_);
  const bool prores = video_record_ && video_.codec == MP4_CODEC_PRORES;
  uint32_t sample_size = frame.size;
  // ProRes frames are stored as they come, each as a key frame; the other codecs are first split
  // into NAL units.
  if (!prores) {
    if (!parser_.Split(frame.data, frame.size)) {
      MP4_LOG_ERROR("Parse video frame fail !");
      return MP4_E_NO_NAL;
    }
    if (!nal_) {
      MP4_LOG_ERROR("invalid video track!");
      return MP4_E_NO_VIDEO_TRACK;
    }
    sample_size = 0;
    // Every unit is stored behind a 4-byte length: units of 10 and 500 bytes make a sample of 14 +
    // 504 = 518 bytes.
    for (const NalUnit& u : parser_.units()) sample_size += static_cast<uint32_t>(u.size) + 4;
  }
  try {
    // Frames before the first usable parameter sets cannot be described by a track, so they are
    // dropped. The caller gets success and can simply go on feeding the stream.
    if (!video_known_ && !GetVideoCodecData()) {
      MP4_LOG_WARN("no codec data, drop frame");
      return MP4_OK;
    }
    if (const uint32_t rc = CheckRoom(sample_size, "video")) return rc;
    // Has to run before the first byte: it may move the moov copy out of the way, and it returns
    // the stream to the current position.
    CheckSafeWrite(sample_size);
    bool key = prores;
    if (prores) {
      out_->Write(frame.data, frame.size);
    } else {
      for (const NalUnit& u : parser_.units()) {
        out_->W32(static_cast<uint32_t>(u.size));
        out_->Put(u.data, static_cast<size_t>(u.size));
        // One key unit is enough to make the whole frame a key frame.
        key = key || nal_->IsKeyFrame(u);
      }
    }
    // data_pos_ still holds the start of this sample and is advanced afterwards. If a write above
    // throws, neither moov nor journal has heard of the sample.
    moov_->AddSample(moov_->video, static_cast<uint64_t>(data_pos_), sample_size, frame.pts, frame.dts, key);
    data_pos_ += sample_size;
    return journal_.VideoSample(frame.pts, frame.dts, key, sample_size);
  } catch (const IoError& e) {
    return MapIoFailure(e.code());
  } catch (const std::exception&) {
    MP4_LOG_ERROR("exception when write file");
    return MP4_E_FAIL;
  }
}

uint32_t CMp4Muxer::WriteAudioFrame(const FrameRecord& frame) {
  if (const uint32_t rc = CheckFile()) return rc;
  if (!frame.data || frame.size == 0) {
    MP4_LOG_WARN("write audio frame with empty data");
    return MP4_OK;
  }
  CMAutoLock lock(lock_);
  if (!audio_record_) {
    MP4_LOG_ERROR("invalid audio track!");
    return MP4_E_INVALID_ARG;
  }
  AdtsHeader adts{};
  // Tried on each frame, also on a track declared as raw AAC, so an ADTS header found there is
  // stripped as well.
  const bool has_adts = ParseAdtsHeader(frame.data, frame.size, adts);
  try {
    if (!audio_set_up_) {
      if (!has_adts || adts.sample_rate == 0) {
        MP4_LOG_ERROR("invalid ADTS stream, please check it.");
        return MP4_E_ADTS;
      }
      MP4_LOG_INFO("ADTS stream, get and set audio track");
      SetUpAudio(adts.object_type, adts.sample_rate, adts.channels);
    }
    // The stored sample is the bare AAC frame: 200 bytes with a 7-byte header become 193.
    const uint32_t skip = has_adts ? adts.header_size : 0;
    const uint32_t size = frame.size - skip;
    if (const uint32_t rc = CheckRoom(size, "audio")) return rc;
    CheckSafeWrite(size);
    out_->Write(frame.data + skip, size);
    moov_->AddSample(moov_->audio, static_cast<uint64_t>(data_pos_), size, frame.pts, frame.pts, false);
    data_pos_ += size;
    return journal_.AudioSample(frame.pts, size);
  } catch (const IoError& e) {
    return MapIoFailure(e.code());
  } catch (const std::exception&) {
    MP4_LOG_ERROR("write buffer exception, buffer size {}", frame.size);
    return MP4_E_FAIL;
  }
}

uint32_t CMp4Muxer::WriteCaption(const FrameRecord& frame, uint32_t& written) {
  const uint8_t* d = frame.data;
  const uint32_t n = frame.size;
  written = 0;
  if (caption_.codec == MP4_CAPTION_608) {
    // At least 6 bytes are needed, a 3-byte head and one triplet. A malformed packet writes
    // nothing yet returns success, so the caller continues with a size of 0.
    if (n <= 5 || d[0] != 0x61 || d[1] != 2) {
      MP4_LOG_ERROR("subtitle 608 frame format error");
      return MP4_OK;
    }
    for (uint32_t i = 0; i < (n - 3) / 3; ++i) {
      const uint8_t* t = d + 3 + 3 * i;
      // The low two bits of a triplet select the field: 0 goes to cdat, 1 to cdt2. Each box takes
      // 4 + 4 + 2 = 10 bytes, so a 9-byte packet with two accepted triplets writes 20.
      const int field = t[0] & 3;
      if (field > 1) continue;  // DTVCC data has no place in a 608 track
      out_->W32(10);
      out_->WType(field == 0 ? "cdat" : "cdt2");
      out_->Put(t + 1, 2);
      written += 10;
    }
    return MP4_OK;
  }
  if (caption_.codec == MP4_CAPTION_708) {
    // d[2] is the payload length. The n < 3 test comes first because n - 3 is unsigned and would
    // wrap for a shorter packet.
    if (n < 3 || d[0] != 0x61 || d[1] != 1 || n - 3 < d[2]) {
      MP4_LOG_ERROR("subtitle 708 frame format error");
      return MP4_OK;
    }
    out_->W32(d[2] + 8u);
    out_->WType("ccdp");
    out_->Put(d + 3, d[2]);
    // Payload plus the 8-byte box header: d[2] = 20 gives 28.
    written = d[2] + 8u;
    return MP4_OK;
  }
  MP4_LOG_ERROR("unknown subtitle codec type {}", caption_.codec);
  return MP4_E_SUBTITLE_CODEC;
}

uint32_t CMp4Muxer::WriteSubtitleFrame(const FrameRecord& frame) {
  if (const uint32_t rc = CheckFile()) return rc;
  if (!frame.data || frame.size == 0) {
    MP4_LOG_WARN("write subtitle frame with empty data");
    return MP4_OK;
  }
  CMAutoLock lock(lock_);
  // At most ten bytes per three packet bytes (608), or the packet plus five (708).
  const uint32_t bound = frame.size / 3 * 10 + 8;
  try {
    // The exact size is known only after writing, but both checks must precede the first byte, so
    // they use the upper bound. The sample itself is recorded with the real size.
    if (const uint32_t rc = CheckRoom(bound, "subtitle")) return rc;
    CheckSafeWrite(bound);
    uint32_t written = 0;
    if (const uint32_t rc = WriteCaption(frame, written)) return rc;
    moov_->AddSample(moov_->caption, static_cast<uint64_t>(data_pos_), written, frame.pts, frame.pts, false);
    data_pos_ += written;
    return journal_.CaptionSample(frame.pts, written);
  } catch (const IoError& e) {
    return MapIoFailure(e.code());
  } catch (const std::exception&) {
    MP4_LOG_ERROR("exception when write file");
    return MP4_E_FAIL;
  }
}

uint32_t CMp4Muxer::WriteTimeCode(uint32_t value) {
  if (const uint32_t rc = CheckFile()) return rc;
  CMAutoLock lock(lock_);
  CMp4TrakAtom& t = moov_->time_code;
  if (!t.set_up()) {
    MP4_LOG_ERROR("no time code track set");
    return MP4_E_INVALID_ARG;
  }
  try {
    if (const uint32_t rc = CheckRoom(4, "time code")) return rc;
    CheckSafeWrite(4);
    out_->W32(value);
    t.AddTimeCodeSample(static_cast<uint64_t>(data_pos_), moov_->NewChunk(t));
    data_pos_ += 4;
    return journal_.TimeCodeSample(value);
  } catch (const IoError& e) {
    return MapIoFailure(e.code());
  }
}

// ---- safe mode ----

uint32_t CMp4Muxer::SetSafeParam(const mp4_safe_param* params) {
  if (!params) {
    MP4_LOG_ERROR("params is NULL when set safe param");
    return MP4_E_INVALID_ARG;
  }
  if (params->strategy < 0 || params->strategy > 2) {
    MP4_LOG_ERROR("unsupported strategy {}", params->strategy);
    return MP4_E_INVALID_ARG;
  }
  CMAutoLock lock(lock_);
  // Takes effect the next time a place is chosen; a moov position already in next_moov_ is not
  // moved.
  safe_param_ = *params;
  return MP4_OK;
}

int64_t CMp4Muxer::CalcNextMoovPosition(int64_t pos) const {
  const int64_t start = safe_param_.start, max = safe_param_.max, threshold = safe_param_.threshold;
  switch (safe_param_.strategy) {
    case 0: return pos + start;
    case 1:
      // The distance grows in a straight line from start to max, reached exactly at the threshold.
      // With the defaults, pos = 512 MiB gives 512 + 10 + 90 * 512 / 1024 = 567 MiB. A zero
      // threshold skips the division and uses max.
      if (threshold > 0 && pos <= threshold) {
        const auto grow = static_cast<int64_t>(static_cast<uint32_t>(safe_param_.max - safe_param_.start));
        return pos + start + grow * pos / threshold;
      }
      return pos + max;
    case 2: return pos < threshold ? pos + start : pos + max;
    default: MP4_LOG_ERROR("unsupported strategy {}", safe_param_.strategy); return -1;
  }
}

void CMp4Muxer::WriteMdatSize(int64_t end) {
  if (large_) {
    // Size field 1 stays; the 64-bit size follows the type.
    out_->Seek(mdat_offset_ + 8, SEEK_SET);
    out_->W64(static_cast<uint64_t>(end - mdat_offset_));
  } else {
    out_->Seek(mdat_offset_, SEEK_SET);
    out_->W32(static_cast<uint32_t>(end - mdat_offset_));
  }
}

void CMp4Muxer::WriteMoovAt(int64_t position, bool update_order) {
  if (fast_header_) {
    // The box is built in memory and reaches the output as one write. The estimate plus 1024 only
    // avoids regrowth, as the buffer can still grow.
    fast_buffer_.prepare(out_.get(), moov_->GetSize() + 1024);
    moov_->Write(fast_buffer_, update_order);
    // Read before Flush, which resets the buffer's size to 0.
    const size_t size = fast_buffer_.size();
    out_->Seek(position, SEEK_SET);
    fast_buffer_.Flush();
    fast_buffer_.Close();
    MP4_LOG_INFO("moov flush finished, size:{}", size);
  } else {
    out_->Seek(position, SEEK_SET);
    moov_->Write(*out_, update_order);
  }
}

uint32_t CMp4Muxer::Flush() {
  CMAutoLock lock(lock_);
  if (const uint32_t rc = CheckFile(); rc != MP4_OK) return rc;
  // The journal syncs the data before it describes it; without one the data alone.
  if (journal_.is_open()) {
    if (const uint32_t rc = journal_.Flush(); rc != MP4_OK) return rc;
  } else {
    out_->Sync();
  }
  // With a journal, the sync runs inside its callback, so the output's own state is checked once
  // more before reporting success.
  return CheckFile();
}

bool CMp4Muxer::CheckSafeWrite(uint32_t n) {
  if (!safe_) return true;
  CMAutoLock lock(lock_);
  const int64_t pos = out_->Tell();
  // The place of the current moov copy or, before there is one, the place where the first would
  // have to make way.
  const int64_t limit = next_moov_ < 0 ? int64_t{safe_param_.start} : next_moov_;
  // Leaves the box alone while this sample and another of the same size fit before it. With the
  // limit at 10485760 and n = 100000, nothing moves up to pos 10285760.
  if (limit >= pos + 2 * int64_t{n}) return true;
  int64_t p = CalcNextMoovPosition(pos);
  if (p < 0) return false;
  // The box always lands after the sample that is about to be written, and within 32-bit mdat reach.
  p = std::max(p, pos + int64_t{n});
  // CheckRoom has already shown that the sample ends within 32-bit reach, so this cap cannot pull
  // the box back onto it.
  if (!large_) p = std::min(p, mdat_offset_ + kMax32);
  next_moov_ = p;
  MP4_LOG_INFO("update moov header to {}", p);
  // The new box is written and flushed before the mdat size is extended to it, so the size does
  // not lead to a box that is not there yet. Afterwards the previous copy lies inside mdat and
  // later samples may overwrite it.
  WriteMoovAt(p, true);
  out_->Flush();
  WriteMdatSize(p);
  out_->Flush();
  // The sample that follows must land at its recorded offset; without this seek it would be
  // written right behind the mdat size field.
  out_->Seek(pos, SEEK_SET);
  return true;
}

// ---- close and queries ----

uint32_t CMp4Muxer::Close() {
  if (!out_) return MP4_E_NOT_OPEN;
  // A stream that has already failed skips the header writes below but still goes through the
  // whole cleanup, and its error is returned.
  uint32_t result = CheckFile();
  CMAutoLock lock(lock_);
  // What the journal still holds goes out now: should the close fail, a later repair needs it.
  journal_.Flush();
  journal_.Close();
  auto t0 = std::chrono::steady_clock::now();
  if (result == MP4_OK) {
    try {
      if (safe_) {
        // The planned place is kept even if the data ends short of it, and mdat then covers the
        // gap. With the default start, a short recording therefore has its moov at 10 MiB.
        int64_t p = next_moov_ < 0 ? int64_t{safe_param_.start} : next_moov_;
        // Data that ran past the chosen place keeps its bytes: the box goes after it.
        p = std::max(p, data_pos_);
        // Taking the larger of the two keeps the 32-bit cap from placing the box on top of
        // samples.
        if (!large_) p = std::min(p, std::max(data_pos_, mdat_offset_ + kMax32));
        MP4_LOG_INFO("mdat end update to {}", p);
        WriteMdatSize(p);
        WriteMoovAt(p, true);
        MP4_LOG_INFO("Muxer - Close - moov write takes {} ms", MsSince(t0));
      } else {
        // Without safe mode the samples end at the current position and moov follows them
        // directly, so nothing is left unused between them.
        const int64_t end = out_->Tell();
        WriteMdatSize(end);
        out_->Seek(end, SEEK_SET);
        MP4_LOG_INFO("Muxer - Close - mdat finish takes {} ms", MsSince(t0));
        t0 = std::chrono::steady_clock::now();
        WriteMoovAt(end, false);
        MP4_LOG_INFO("Muxer - Close - moov write takes {} ms", MsSince(t0));
      }
    } catch (const IoError& e) {
      result = MapIoFailure(e.code());
    } catch (const std::exception&) {
      result = MP4_E_FAIL;
    }
  }
  // Back to "no copy placed", so that a later Create on this object does not start from the old
  // position.
  next_moov_ = -1;
  t0 = std::chrono::steady_clock::now();
  try {
    if (out_->Healthy()) {
      // The position just behind moov. The flush that follows brings out buffered write errors
      // while they can still change the result.
      final_size_ = out_->Tell();
      out_->Flush();
    }
  } catch (const IoError& e) {
    if (result == MP4_OK) result = MapIoFailure(e.code());
  }
  // Closing can fail too, since it writes the remaining buffer. Only the first error is reported,
  // and any error keeps the journal file for a repair.
  if (!out_->Close() && result == MP4_OK) result = MapIoFailure(out_->last_error());
  MP4_LOG_INFO("Muxer - Close - uninit takes {} ms", MsSince(t0));
  // The recording is closed: a repair may take it from here.
  journal_.Unlock();
  // The journal goes only once the recording is complete on disk.
  if (result == MP4_OK && !journal_path_.empty()) {
    t0 = std::chrono::steady_clock::now();
    os::RemoveFile(journal_path_);
    MP4_LOG_INFO("Muxer - Close - remove info file takes {} ms", MsSince(t0));
  }
  // With out_ gone, a second Close returns MP4_E_NOT_OPEN, and the queries below answer with zero.
  out_.reset();
  moov_.reset();
  return result;
}

int64_t CMp4Muxer::GetDurationMS() {
  CMAutoLock lock(lock_);
  if (!out_) {
    MP4_LOG_ERROR("no open file, can't get duration");
    return 0;
  }
  return moov_->DurationMs();
}

double CMp4Muxer::VideoBitrate() {
  CMAutoLock lock(lock_);
  return moov_ ? moov_->video.Bitrate() : 0.0;
}

double CMp4Muxer::AudioBitrate() {
  CMAutoLock lock(lock_);
  return moov_ ? moov_->audio.Bitrate() : 0.0;
}

uint32_t CMp4Muxer::MoovSize() {
  CMAutoLock lock(lock_);
  if (!moov_) return 0;
  try {
    return moov_->GetSize();
  } catch (const std::exception&) {
    // A failed size computation is reported like a muxer without an open recording, as 0.
    return 0;
  }
}

uint32_t CMp4Muxer::SetFlushInterval(uint32_t interval) {
  CMAutoLock lock(lock_);
  // 10 is the smallest accepted interval; a refused value leaves the current one in force.
  if (interval < 10) {
    MP4_LOG_ERROR("info file flush interval({}) too small", interval);
    return MP4_E_INVALID_ARG;
  }
  MP4_LOG_INFO("change info file flush interval from {} to {}", journal_.flush_interval(), interval);
  journal_.set_flush_interval(interval);
  return MP4_OK;
}

}  // namespace zt_mp4
