// Clips cut into frames, and a writer that feeds them to a recording interleaved by time.
#pragma once
#include "mp4_test_support.h"
#include "zt_mp4.h"

namespace mp4test {

struct Clip {
  std::vector<Bytes> video;
  std::vector<Bytes> audio;
  int codec = MP4_CODEC_H264;
};

inline const Clip& GetClip(const std::string& video, const std::string& audio = "aac") {
  static std::map<std::string, Clip> cache;
  const std::string key = video + "+" + audio;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Clip c;
  c.video = Frames(Fixture(video));
  if (!audio.empty()) c.audio = Frames(Fixture(audio));
  c.codec = video == "h265" ? MP4_CODEC_H265 : MP4_CODEC_H264;
  return cache[key] = std::move(c);
}

// Video at 25 frames/s in milliseconds, audio in 48 kHz ticks of 1024-sample frames.
inline void SetTracks(mp4_handle h, const Clip& c, bool audio = true) {
  mp4_video_track_info v{};
  v.time_scale = 1000;
  v.frame_duration = 40;
  v.codec = c.codec;
  ASSERT_EQ(mp4_set_video_track(h, &v), MP4_OK);
  if (audio && !c.audio.empty()) {
    mp4_audio_track_info a{};
    a.codec = MP4_AUDIO_ADTS;
    a.time_scale = 48000;
    a.frame_duration = 1024;
    ASSERT_EQ(mp4_set_audio_track(h, &a), MP4_OK);
  }
}

// Writes the frames interleaved by time; returns the first failing code.
inline uint32_t WriteClip(mp4_handle h, const Clip& c, size_t video_frames, size_t audio_frames, int64_t base_ms = 0) {
  size_t v = 0, a = 0;
  while (v < video_frames || a < audio_frames) {
    const double vt = v < video_frames ? v * 0.04 : 1e18;
    const double at = a < audio_frames ? a * 1024.0 / 48000 : 1e18;
    uint32_t rc;
    if (vt <= at) {
      const Bytes& f = c.video[v % c.video.size()];
      rc = mp4_write_video_frame(h, f.data(), static_cast<uint32_t>(f.size()), base_ms + static_cast<int64_t>(v) * 40);
      ++v;
    } else {
      const Bytes& f = c.audio[a % c.audio.size()];
      rc = mp4_write_audio_frame(h, f.data(), static_cast<uint32_t>(f.size()), static_cast<int64_t>(a) * 1024);
      ++a;
    }
    if (rc != MP4_OK) return rc;
  }
  return MP4_OK;
}

}  // namespace mp4test
