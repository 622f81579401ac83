// CoaXPress back end: card contexts of the interfaces, camera connection of
// the devices, and the camera (remote) and card (local) register ports.
#include <algorithm>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "cxp/zt_cxp_impl.h"
#include "gentl_base.h"
#include "tl_config.h"
#include "zt_log.h"

// Opens cards for interfaces, connects cameras for devices and carries register traffic to both.
// The tables returned here are one shared static; card numbers index them and are translated to
// node indexes before a card is opened. Apart from zt_create_dma, the camera calls hold
// remote_lock for their whole run, and register transfers among them end in camera_access. Card
// register calls hold reg_lock and move one 32-bit word. As a device's two locks are separate, a
// long camera read does not hold up its card registers.
cxp_card_tables& cxp_cards() {
  static cxp_card_tables tables;
  return tables;
}

// An invalid card number gives 0, which is also a valid node index, so callers must check the
// range themselves, as zt_create_card_info does.
uint32_t card_node_index(int card) {
  const cxp_card_tables& t = cxp_cards();
  return card >= 0 && card < t.count ? t.node_index[card] : 0;
}

std::string card_serial(int card) {
  const cxp_card_tables& t = cxp_cards();
  if (card < 0 || card >= t.count) return {};
  return std::string(t.channel[card].serial, strnlen(t.channel[card].serial, sizeof t.channel[card].serial));
}

namespace {

// Base document for zt_create_card_info: the card's own section is merged over it, so that section
// need only name what differs.
constexpr const char* card_defaults = R"({"PocxpDefault": 2, "CXP_Mode": 0, "CXP_Mode_Enhanced": 0,
  "ZarEvarConfiguration": [1, 1, 1, 1], "OpenUserSet": true, "UserSetDefault": 0})";

}  // namespace

// On success the context holds an open card handle, to be released with destroy_card_dma. The
// error returns leave the context untouched, and a handle whose channel information cannot be read
// is closed here.
int zt_create_card_info(backend_if_t* ctx, int card, int32_t settings[7]) {
  if (!ctx) return GC_ERR_INVALID_HANDLE;
  if (card < 0 || card >= cxp_cards().count) return GC_ERR_INVALID_INDEX;
  pdd_hdl hdl = nullptr;
  if (!pcie_dma_create_with_index(&hdl, cxp_cards().node_index[card], true) || !hdl) return GC_ERR_INVALID_INDEX;
  pdd_channel_info_t channel{};
  if (!pcie_get_channel_info(hdl, &channel)) {
    pcie_dma_destroy(hdl);
    return GC_ERR_INVALID_INDEX;
  }
  ctx->rtd = pdd_rtd_t{hdl, 0, 0};
  ctx->serial = card_serial(card);
  auto cfg = tlbase::config::lock();
  try {
    nlohmann::json merged = nlohmann::json::parse(card_defaults);
    // Read without creating the member.
    const jsondoc::val root = cfg->root();
    const std::string section = root[ctx->serial].to_string();
    if (!section.empty()) {
      // Only an object is a card section; anything else leaves the defaults.
      const nlohmann::json patch = nlohmann::json::parse(section);
      // Merge patch rules apply: members the section does not name keep their defaults, a null
      // removes a member, and an array replaces the default array as a whole.
      if (patch.is_object()) merged.merge_patch(patch);
    }
    // Only 0 and 1 write the register; the default of 2 leaves it as the card has it.
    const int poc = merged.value("PocxpDefault", 2);
    if (poc == 0)
      card_mcb_write(ctx->rtd, 0x300, 170);
    else if (poc == 1)
      card_mcb_write(ctx->rtd, 0x300, 0);
    // The caller must have filled settings[6] beforehand, as it picks which of the two mode
    // members is used.
    settings[1] = settings[6] == 1 ? merged.value("CXP_Mode", 0) : merged.value("CXP_Mode_Enhanced", 0);
    const auto& codes = merged.at("ZarEvarConfiguration");
    // A configured array may be shorter than four, since it replaced the default one: [3, 2] gives
    // 3, 2, 1, 1.
    for (size_t i = 0; i < 4; ++i) settings[2 + i] = codes.is_array() && i < codes.size() ? codes[i].get<int32_t>() : 1;
    ctx->open_userset = merged.value("OpenUserSet", true);
    if (ctx->open_userset) ctx->userset_path = "/" + ctx->serial;
  } catch (const std::exception& e) {
    // A parse or type error ends the settings at that point: values not yet reached stay as they
    // were, and the call still returns 0 with the card open.
    ZT_LOG_ERROR("{}", e.what());
  }
  return 0;
}

void destroy_card_dma(pdd_hdl* handle) {
  if (handle && *handle) {
    pcie_dma_destroy(*handle);
    *handle = nullptr;
  }
}

int interface_card_read(backend_if_t* ctx, uint32_t address, void* buffer, size_t* size) {
  if (!ctx || !ctx->rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  const uint32_t word = card_mcb_read(ctx->rtd, address);
  // Larger requests are cut to one word and the count is reported back: a request for 16 bytes
  // returns 4.
  const size_t n = std::min<size_t>(*size, sizeof word);
  std::memcpy(buffer, &word, n);
  *size = n;
  return GC_ERR_SUCCESS;
}

int interface_card_write(backend_if_t* ctx, uint32_t address, const void* buffer, size_t* size) {
  if (!ctx || !ctx->rtd.dev || !buffer || !size) return GC_ERR_INVALID_PARAMETER;
  if (*size > 4) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  // Starts at zero because the whole word is written: a shorter write clears the remaining bytes
  // of the register instead of keeping them.
  uint32_t word = 0;
  std::memcpy(&word, buffer, *size);
  card_mcb_write(ctx->rtd, address, word);
  return GC_ERR_SUCCESS;
}

// --- camera connection -----------------------------------------------------------

int zt_create_dma(backend_dev_t* ctx, uint32_t card, cxp_connection_record& conn, cxp_dma_record& dma, int mode) {
  if (!ctx || static_cast<int>(card) >= cxp_cards().count) return -1;
  ctx->serial = card_serial(static_cast<int>(card));
  // The connection layer gets the node index, not the card number, because the two differ once
  // enumeration has skipped a node.
  return cxp_connect_camera(&ctx->link, cxp_cards().node_index[card], ctx->serial, conn, dma, mode);
}

int zt_destroy_dma(backend_dev_t* ctx) {
  if (!ctx) return -1;
  // Waits for a running camera transfer to finish, so the connection is not taken down in the
  // middle of it.
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  return cxp_disconnect_camera(&ctx->link);
}

int zt_reconnect_remote(backend_dev_t* ctx, uint32_t code) {
  if (!ctx) return -1;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  return cxp_reconnect_camera(&ctx->link, code);
}

int reconnect_remote_or_default(backend_dev_t* ctx, uint32_t code) {
  if (!ctx) return -1;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  return cxp_reconnect_camera_or_default(&ctx->link, code);
}

bool zt_remote_online(backend_dev_t* ctx) {
  if (!ctx) return false;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  // Shares the lock with the register transfers, so this answer can be delayed by a long read in
  // progress.
  return cxp_camera_online(&ctx->link);
}

uint32_t get_cxp_version_status(backend_dev_t* ctx) {
  if (!ctx) return 0;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  return cxp_camera_revision(&ctx->link);
}

// --- camera registers ---------------------------------------------------------------

namespace {

// One camera access of `length` bytes through a word buffer.
int camera_access(backend_dev_t* ctx, uint64_t address, void* data, uint64_t length, bool swap, bool read) {
  // Rounded up to whole words plus one spare: 5 bytes give 3 words. The zero fill pads a partial
  // last word on writes, and the spare keeps the buffer non-empty for length 0.
  std::vector<uint32_t> words((length + 3) / 4 + 1, 0);
  if (!read) std::memcpy(words.data(), data, length);
  const int r = read ? cxp_remote_device_read(ctx->link.device, static_cast<uint32_t>(address), words.data(),
                                              static_cast<uint32_t>(length), swap ? 1 : 0)
                     : cxp_remote_device_write(ctx->link.device, static_cast<uint32_t>(address), words.data(),
                                               static_cast<uint32_t>(length), swap ? 1 : 0);
  // Copied only on success, so a failed read leaves the caller's bytes alone. The chunked read
  // relies on this when it retries into the same place.
  if (r == 0 && read) std::memcpy(data, words.data(), length);
  return r;
}

int read_words_locked(backend_dev_t* ctx, uint64_t address, uint32_t* words, uint64_t size) {
  // Whole words only: a size of 10 reads two words and leaves the last 2 bytes untouched. A
  // failure returns at once, with the words read so far already stored.
  for (uint64_t n = 0; n + 4 <= size; n += 4) {
    uint32_t w = 0;
    if (camera_access(ctx, address + n, &w, 4, false, true) != 0) return -1;
    std::memcpy(reinterpret_cast<uint8_t*>(words) + n, &w, 4);
  }
  return 0;
}

}  // namespace

int remote_read_words(backend_dev_t* ctx, uint64_t address, uint32_t* words, uint64_t* size) {
  if (!ctx || !ctx->link.device || !words || !size) return -1;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  return read_words_locked(ctx, address, words, *size);
}

int remote_port_read(backend_dev_t* ctx, uint64_t address, void* buffer, uint64_t* size, int mode, int raw,
                     int payload) {
  if (!ctx || !ctx->link.dev || !ctx->link.device || !buffer || !size) return -1;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t requested = *size;
  if (mode == 1) {
    ZT_LOG_INFO("start read camera configs!");
    // The text is fetched a word at a time until a zero byte, and this bounds the search when none
    // comes: at most 32 words for small requests, 1024 for larger ones.
    const uint64_t limit = requested <= 128 ? 128 : 4096;
    std::vector<uint8_t> text;
    bool ended = false;
    for (uint64_t n = 0; n < limit && !ended; n += 4) {
      uint8_t w[4] = {};
      if (camera_access(ctx, address + n, w, 4, false, true) != 0) return -2;
      for (int k = 0; k < 4; ++k) {
        if (w[k] == 0) {
          ended = true;
          break;
        }
        text.push_back(w[k]);
      }
    }
    // Never more than the caller asked for: a longer text is cut to the
    // requested size (without terminator), a shorter one is zero-padded.
    const uint64_t length = ended ? std::min<uint64_t>(text.size(), requested) : requested;
    std::memset(out, 0, requested);
    std::memcpy(out, text.data(), std::min<uint64_t>(text.size(), length));
    *size = length;
    return 0;
  }
  const bool swap = raw == 0;
  if (requested <= 100) {
    // The camera is read in whole words, so a request for 1 to 3 bytes goes through a local word
    // and only the wanted bytes are copied.
    if (requested < 4) {
      uint8_t w[4] = {};
      if (camera_access(ctx, address, w, 4, swap, true) != 0) return -1;
      std::memcpy(out, w, requested);
      return 0;
    }
    const int r = camera_access(ctx, address, out, requested, swap, true);
    if (r != 0) {
      uint32_t first = 0;
      std::memcpy(&first, out, 4);
      ZT_LOG_ERROR("read addr({:X}) error({}):{:X}", address, r, first);
      return -1;
    }
    return 0;
  }
  // Longer reads are split into pieces of this size; zero would never advance the loop below.
  if (payload <= 0) return -1;
  const uint64_t chunk = static_cast<uint64_t>(payload);
  uint64_t done = 0;
  while (done < requested) {
    // The last piece is whatever remains: 250 bytes with a payload of 100 are read as 100, 100 and
    // 50.
    const uint64_t length = std::min(chunk, requested - done);
    int r = camera_access(ctx, address + done, out + done, length, false, true);
    if (r != 0 && length % 4 != 0) {
      // A remainder read again as whole words.
      const uint64_t rounded = (length + 3) / 4 * 4;
      std::vector<uint8_t> tmp(rounded);
      r = camera_access(ctx, address + done, tmp.data(), rounded, false, true);
      if (r == 0) std::memcpy(out + done, tmp.data(), length);
    }
    // This code is passed on at once, without the word-by-word attempt that other errors get.
    if (r == -3) return -3;
    if (r != 0) {
      // Word by word. A chunk read whole this way is kept; one that stops
      // early is complete only when it is the last chunk and the description
      // file's end ("ion>") lies before the failing word, the camera having
      // announced more bytes than it holds. Anything else is a failed read,
      // never a cut file reported as success.
      std::vector<uint8_t> tmp((length + 3) / 4 * 4);
      // Counts the bytes read before the first failing word. It advances in fours, so for a
      // 50-byte piece a full pass ends at 52, hence the >= test below.
      uint64_t got = 0;
      for (; got < tmp.size(); got += 4)
        if (camera_access(ctx, address + done + got, tmp.data() + got, 4, false, true) != 0) break;
      if (got >= length) {
        std::memcpy(out + done, tmp.data(), length);
        done += length;
        continue;
      }
      // Here got is below length, so a match always lies inside the caller's buffer. If 200 bytes
      // are done and the marker starts at offset 36 of this piece, 40 more are copied and the size
      // becomes 240.
      if (done + length == requested && got > 4) {
        for (uint64_t k = 0; k + 4 <= got; ++k) {
          if (std::memcmp(tmp.data() + k, "ion>", 4) == 0) {
            std::memcpy(out + done, tmp.data(), k + 4);
            *size = done + k + 4;
            return 0;
          }
        }
      }
      // Returns the error of the block read, not that of the failing word. Earlier pieces are
      // already in the buffer, but the size is not adjusted.
      return r;
    }
    done += length;
  }
  return 0;
}

int remote_port_write(backend_dev_t* ctx, uint64_t address, const void* data, uint64_t* size, int raw,
                      uint64_t chunk) {
  if (!ctx || !ctx->link.dev) return GC_ERR_INVALID_HANDLE;
  if (!ctx->link.device) return GC_ERR_IO;
  if (!data || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(ctx->remote_lock);
  // A chunk of 0 selects 100 bytes, which also keeps the divisions below valid.
  if (chunk == 0) chunk = 100;
  const bool swap = raw == 0;
  // The cast only fits camera_access's shared parameter; on a write it copies from this memory and
  // never stores to it.
  auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  if (*size < chunk) return camera_access(ctx, address, bytes, *size, swap, false);
  // With 250 bytes and a chunk of 100, two full pieces go out and the 50 left follow at offset
  // 200. An error stops the sequence, leaving earlier pieces written in the camera.
  const uint64_t whole = *size / chunk;
  for (uint64_t i = 0; i < whole; ++i) {
    const int r = camera_access(ctx, address + i * chunk, bytes + i * chunk, chunk, swap, false);
    if (r != 0) {
      ZT_LOG_ERROR("write device addr=0x{:X},res={}, error size={}", address, r, (whole + 1) * chunk);
      return r;
    }
  }
  const uint64_t rest = *size % chunk;
  if (rest == 0) return 0;
  return camera_access(ctx, address + whole * chunk, bytes + whole * chunk, rest, swap, false);
}

// --- card registers ---------------------------------------------------------------

int local_port_write(backend_dev_t* ctx, uint32_t address, const void* data, uint64_t* size) {
  if (!ctx || !ctx->link.dev || !data || !size) return -1;
  // One register holds 4 bytes, so a longer access is refused before anything is written.
  if (*size > 4) return -2;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  uint32_t word = 0;
  std::memcpy(&word, data, *size);
  card_mcb_write(pdd_rtd_t{ctx->link.dev, ctx->link.channel, ctx->link.rtdev}, address, word);
  return 0;
}

int local_port_read(backend_dev_t* ctx, uint32_t address, void* buffer, uint64_t* size) {
  if (!ctx || !ctx->link.dev || !buffer || !size) return -1;
  if (*size > 4) return -2;
  std::lock_guard<std::mutex> g(ctx->reg_lock);
  const uint32_t word = card_mcb_read(pdd_rtd_t{ctx->link.dev, ctx->link.channel, ctx->link.rtdev}, address);
  // Copies just the requested bytes of the word; the size is left unchanged, as anything over 4
  // was refused above.
  std::memcpy(buffer, &word, *size);
  return 0;
}

int dma_stop(backend_dev_t* ctx) {
  if (!ctx || !ctx->link.dev) return -1;
  // Cleared even if the stop then fails, so the next dma_start uses its default unless a new rate
  // is set in between.
  ctx->link.frame_rate = 0;
  return pcie_dma_stop(ctx->link.dev, ctx->link.channel) ? 0 : -2;
}
