// CoaXPress device link: the camera connection through liblinkstack, the
// camera (remote) and card (local) register ports, the device's camera port
// and the stream set-up from the camera's features.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <linkstack/cxp_data_stream.hpp>
#include <linkstack/cxp_discovery.hpp>
#include <linkstack/cxp_driver.hpp>
#include <ztlog/log.hpp>

#include <gentl_common/card_types.h>
#include <gentl_common/handle_kind.h>
#include <gentl_common/module_registers.h>
#include <gentl_common/pixel_formats.h>
#include <gentl_common/port_answer.h>

#include "cxp/cxp_backend.h"

namespace cxp {

namespace {
// 64 MiB, the limit init_remote_url applies to the size a camera announces for its description.
constexpr uint64_t max_camera_xml_size = 64ull << 20;
// The link library's answer to a read whose replies failed their CRC check three times.
constexpr int link_crc_failed = -3;
}  // namespace

cxp_device_link::~cxp_device_link() = default;

void cxp_device_link::attach_card(pdd_hdl device, uint32_t channel, uint32_t rtdev) {
  // m_link.device is not touched, so without a connected camera the remote_ methods keep refusing
  // while the card registers and the DMA engine work. The handle comes from the caller.
  m_link.dev = device;
  m_link.channel = channel;
  m_link.rtdev = rtdev;
  m_dma.attach(device, channel);
}

// --- camera connection -----------------------------------------------------------

int cxp_device_link::connect(const link_address& address, int mode) {
  const uint32_t card = address.card;
  if (static_cast<int>(card) >= cards().count) return code(backend_error::no_card);
  // Card numbers are positions in the enumeration tables; the link library is given the node index
  // and the serial number looked up from them.
  m_serial = card_serial(static_cast<int>(card));
  cxp_connection_record conn;
  conn.link = address.link;
  conn.link_count = address.link_count;
  conn.link_mask = address.link_mask;
  conn.card_family = address.family;
  conn.probe_flag = address.high_speed_up;
  conn.aux_flag = address.fec;
  cxp_dma_record dma;
  dma.speed_mode = address.speed;
  dma.connections = address.connections;
  const int r = cxp_connect_camera(&m_link, cards().node_index[card], m_serial, conn, dma, mode);
  // The connection writes the agreed configuration into the dma record. It is taken over only on
  // success, because write_port compares against it to decide whether a reconnect is needed.
  if (r == 0) m_link_config = dma.link_config;
  m_family = address.family;
  // Another camera may keep its geometry registers elsewhere, so sets_image_geometry has to read
  // the addresses again.
  m_geometry_regs_read = false;
  // Done after a failure too, so that the DMA object always refers to the same card and channel as
  // m_link.
  m_dma.attach(m_link.dev, m_link.channel);
  return r;
}

int cxp_device_link::close() {
  // Waits for a camera transaction in progress, so the connection is not taken down under it.
  std::lock_guard<std::mutex> g(m_remote_lock);
  const int r = cxp_disconnect_camera(&m_link);
  // The disconnect may change m_link, and the DMA object keeps its own reference to card and
  // channel, so it is attached anew.
  m_dma.attach(m_link.dev, m_link.channel);
  return r;
}

int cxp_device_link::reconnect(uint32_t code) {
  std::lock_guard<std::mutex> g(m_remote_lock);
  return cxp_reconnect_camera(&m_link, code);
}

// write_port comes here when a new ConnectionConfig value differs from the agreed one.
int cxp_device_link::reconnect_or_default(uint32_t code) {
  std::lock_guard<std::mutex> g(m_remote_lock);
  return cxp_reconnect_camera_or_default(&m_link, code);
}

bool cxp_device_link::online() {
  std::lock_guard<std::mutex> g(m_remote_lock);
  return cxp_camera_online(&m_link);
}

uint32_t cxp_device_link::version_status() {
  std::lock_guard<std::mutex> g(m_remote_lock);
  return cxp_camera_revision(&m_link);
}

// --- camera registers ---------------------------------------------------------------

// One camera access of `length` bytes through a word buffer.
int cxp_device_link::camera_access(uint64_t address, void* data, uint64_t length, bool swap, bool read) {
  // The length is rounded up to whole words plus one spare: 5 bytes give 3 words. The link library
  // thus works on aligned memory whatever the caller's pointer is, and the unused tail of a write
  // is zero. The caller's buffer is filled only after a successful read. This method takes no
  // lock; its callers hold m_remote_lock.
  std::vector<uint32_t> words((length + 3) / 4 + 1, 0);
  if (!read) std::memcpy(words.data(), data, length);
  const int r = read ? cxp_remote_device_read(m_link.device, static_cast<uint32_t>(address), words.data(),
                                              static_cast<uint32_t>(length), swap ? 1 : 0)
                     : cxp_remote_device_write(m_link.device, static_cast<uint32_t>(address), words.data(),
                                               static_cast<uint32_t>(length), swap ? 1 : 0);
  if (r == 0 && read) std::memcpy(data, words.data(), length);
  return r;
}

int cxp_device_link::read_words_locked(uint64_t address, uint32_t* words, uint64_t size) {
  // Only whole words are read: a size of 10 reads 8 bytes. The words stay in the camera's byte
  // order. On a failure the words read before it are already in the caller's array.
  for (uint64_t n = 0; n + 4 <= size; n += 4) {
    uint32_t w = 0;
    if (camera_access(address + n, &w, 4, false, true) != 0) return code(backend_error::camera_no_answer);
    std::memcpy(reinterpret_cast<uint8_t*>(words) + n, &w, 4);
  }
  return 0;
}

int cxp_device_link::remote_read_words(uint64_t address, uint32_t* words, uint64_t* size) {
  if (!m_link.device || !words || !size) return code(backend_error::camera_no_answer);
  // The lock is taken here and not in read_words_locked, because the mutex is not recursive and
  // the inner method expects it to be held.
  std::lock_guard<std::mutex> g(m_remote_lock);
  return read_words_locked(address, words, *size);
}

int cxp_device_link::remote_read(uint64_t address, void* buffer, uint64_t* size, int mode, int raw, int payload) {
  // Three ways to read: mode 1 collects a text up to its terminator, requests up to 100 bytes go
  // out as one access, and longer ones go in chunks of payload bytes with fallbacks for cameras
  // that refuse a chunk. *size can come back smaller than requested from the text read and from a
  // description that ends early.
  if (!m_link.dev || !m_link.device || !buffer || !size) return code(backend_error::camera_no_answer);
  std::lock_guard<std::mutex> g(m_remote_lock);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t requested = *size;
  if (mode == 1) {
    LOG_INFO(producer_logger(), "start read camera configs!");
    // The search for the terminator may run past the requested size, but no more than the
    // requested bytes are copied out.
    const uint64_t limit = requested <= 128 ? 128 : 4096;
    std::vector<uint8_t> text;
    bool ended = false;
    for (uint64_t n = 0; n < limit && !ended; n += 4) {
      uint8_t w[4] = {};
      // One failed word fails the whole text, and the caller's buffer is left as it was.
      if (camera_access(address + n, w, 4, false, true) != 0) return code(backend_error::camera_text_failed);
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
  // The swap applies only to requests of up to 100 bytes; the chunked path below returns the bytes
  // as the camera holds them, whatever raw says.
  const bool swap = raw == 0;
  if (requested <= 100) {
    // Less than a word is fetched as a whole word, swapped if asked for, and then cut to the
    // requested bytes.
    if (requested < 4) {
      uint8_t w[4] = {};
      if (camera_access(address, w, 4, swap, true) != 0) return code(backend_error::camera_no_answer);
      std::memcpy(out, w, requested);
      return 0;
    }
    const int r = camera_access(address, out, requested, swap, true);
    if (r != 0) {
      // Requests under four bytes were answered above, so the buffer holds at least the four bytes
      // copied here.
      uint32_t first = 0;
      std::memcpy(&first, out, 4);
      LOG_ERROR(producer_logger(), "read addr({:X}) error({}):{:X}", address, r, first);
      return code(backend_error::camera_no_answer);
    }
    return 0;
  }
  // payload is the chunk size and matters only from here on; zero would keep the loop below from
  // ever advancing.
  if (payload <= 0) return code(backend_error::camera_no_answer);
  const uint64_t chunk = static_cast<uint64_t>(payload);
  uint64_t done = 0;
  while (done < requested) {
    // The last chunk takes what is left: 250 bytes with a payload of 100 are read as 100, 100 and
    // 50.
    const uint64_t length = std::min(chunk, requested - done);
    int r = camera_access(address + done, out + done, length, false, true);
    // Some lengths are not whole words. A remainder of 50 bytes is read as 52 into a buffer of its
    // own, since the two extra bytes could lie beyond the caller's buffer.
    if (r != 0 && length % 4 != 0) {
      // A remainder read again as whole words.
      const uint64_t rounded = (length + 3) / 4 * 4;
      std::vector<uint8_t> tmp(rounded);
      r = camera_access(address + done, tmp.data(), rounded, false, true);
      if (r == 0) std::memcpy(out + done, tmp.data(), length);
    }
    // Must come before the word-by-word fallback: read_port reacts to this answer by repeating the
    // whole read with a smaller payload.
    if (r == link_crc_failed) return code(backend_error::camera_crc_error);
    if (r != 0) {
      // Word by word. A chunk read whole this way is kept; one that stops
      // early is complete only when it is the last chunk and the description
      // file's end ("ion>") lies before the failing word, the camera having
      // announced more bytes than it holds. Anything else is a failed read,
      // never a cut file reported as success.
      std::vector<uint8_t> tmp((length + 3) / 4 * 4);
      // Counts the bytes read before the first failing word, so it is a multiple of four. For a
      // chunk of 50 bytes the buffer holds 52, and all 13 words must arrive before the chunk
      // counts as whole.
      uint64_t got = 0;
      for (; got < tmp.size(); got += 4)
        if (camera_access(address + done + got, tmp.data() + got, 4, false, true) != 0) break;
      if (got >= length) {
        std::memcpy(out + done, tmp.data(), length);
        done += length;
        continue;
      }
      // Example: with 200 bytes done, a last chunk of 56 that fails after 24 bytes and "ion>" at
      // offset 12, 16 more bytes are copied and *size becomes 216. The search stays within the
      // bytes that were really read.
      if (done + length == requested && got > 4) {
        for (uint64_t k = 0; k + 4 <= got; ++k) {
          if (std::memcmp(tmp.data() + k, "ion>", 4) == 0) {
            std::memcpy(out + done, tmp.data(), k + 4);
            *size = done + k + 4;
            return 0;
          }
        }
      }
      return r;
    }
    done += length;
  }
  return 0;
}

int cxp_device_link::remote_write(uint64_t address, const void* data, uint64_t* size, int raw, uint64_t chunk) {
  if (!m_link.dev) return GC_ERR_INVALID_HANDLE;
  if (!m_link.device) return GC_ERR_IO;
  if (!data || !size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(m_remote_lock);
  // A chunk of 0 asks for the default of 100 bytes; write_port uses it.
  if (chunk == 0) chunk = 100;
  const bool swap = raw == 0;
  auto* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  // Less than one chunk goes out as a single access.
  if (*size < chunk) return camera_access(address, bytes, *size, swap, false);
  // 250 bytes with a chunk of 100 make two whole writes and a rest of 50 at address + 200. The
  // first error ends the transfer, and the chunks written before it stay in the camera.
  const uint64_t whole = *size / chunk;
  for (uint64_t i = 0; i < whole; ++i) {
    const int r = camera_access(address + i * chunk, bytes + i * chunk, chunk, swap, false);
    if (r != 0) {
      LOG_ERROR(producer_logger(), "write device addr=0x{:X},res={}, error size={}", address, r, (whole + 1) * chunk);
      return r;
    }
  }
  const uint64_t rest = *size % chunk;
  if (rest == 0) return 0;
  return camera_access(address + whole * chunk, bytes + whole * chunk, rest, swap, false);
}

// --- card registers ---------------------------------------------------------------

int cxp_device_link::write_register(uint32_t address, const void* data, uint64_t* size) {
  if (!m_link.dev || !data || !size) return code(backend_error::no_card);
  if (*size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_reg_lock);
  // A write of fewer than four bytes still replaces the whole register, the missing bytes being
  // zero.
  uint32_t word = 0;
  std::memcpy(&word, data, *size);
  card_mcb_write(rtd(), address, word);
  return 0;
}

int cxp_device_link::read_register(uint32_t address, void* buffer, uint64_t* size) {
  if (!m_link.dev || !buffer || !size) return code(backend_error::no_card);
  // Unlike the interface's card port, which cuts a longer request to one word, this one refuses
  // it. *size is never changed, and callers such as program_pixel_format reuse the same variable
  // for the next access.
  if (*size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_reg_lock);
  const uint32_t word = card_mcb_read(rtd(), address);
  std::memcpy(buffer, &word, *size);
  return 0;
}

int cxp_device_link::stop() {
  if (!m_link.dev) return code(backend_error::no_card);
  // Forgets the rate, so that the next start_dma falls back to its default.
  m_link.frame_rate = 0;
  return m_dma.stop() ? 0 : code(backend_error::refused);
}

// --- device module ---------------------------------------------------------------------

bool cxp_device_link::connect_camera(uint32_t link_mode, camera_description& camera) {
  LOG_INFO(producer_logger(), "Start Check Port...");
  // Link mode 0 has no camera protocol, so it counts as connected without any camera access.
  return link_mode == 0 || init_remote_url(camera) == 0;
}

GC_ERROR cxp_device_link::read_remote_features(device_info_slot& s, int mode) {
  // Reads the revision, the five identification texts and, unless mode is 1, the first seven
  // bootstrap words. A text that cannot be read leaves its field as it was, and the answer is
  // success all the same.
  s.version_status = version_status();
  // Each text is read into a larger buffer and stored cut to its field,
  // always terminated.
  auto read_text = [&](uint64_t address, char* field, size_t width) {
    char buffer[128] = {};
    // The request is the width of the field, which must not exceed the 128 bytes of the buffer. In
    // a field of 32 bytes at most 31 characters are stored and the last byte stays zero.
    uint64_t n = width;
    if (remote_read(address, buffer, &n, 0, 1, 128) != 0) return;
    std::memset(field, 0, width);
    std::memcpy(field, buffer, std::min<uint64_t>(n, width - 1));
  };
  read_text(cxp_bootstrap::DeviceVendorName, s.vendor, sizeof s.vendor);
  read_text(cxp_bootstrap::DeviceModelName, s.model, sizeof s.model);
  read_text(cxp_bootstrap::DeviceVersion, s.version, sizeof s.version);
  read_text(cxp_bootstrap::DeviceSerialNumber, s.serial, sizeof s.serial);
  read_text(cxp_bootstrap::DeviceUserID, s.user_name, sizeof s.user_name);
  if (mode == 1) return GC_ERR_SUCCESS;
  // The words at addresses 0 to 24, in the camera's byte order. A failed read is passed over.
  for (int i = 0; i < 7; ++i) {
    uint64_t n = 4;
    remote_read(4u * static_cast<uint32_t>(i), &s.bootstrap[i], &n, 0, 1, 128);
  }
  return GC_ERR_SUCCESS;
}

int cxp_device_link::init_remote_url(camera_description& camera) {
  // Finds the camera's description in three steps: the word at 0x18 gives the address of a text,
  // the text is split at its semicolons, and the second and third parts are the address and size
  // in hexadecimal. "Local:cam.zip;10000;2A40" means address 0x10000 and 10816 bytes.
  remote_url_record& url = camera.url;
  uint32_t address = 0;
  uint64_t n = 4;
  // raw 0 has the word swapped on the way, because it is used as a number here. The text below is
  // read with raw 1.
  int r = remote_read(0x18, &address, &n, 0, 0, 128);
  if (r != 0) {
    LOG_ERROR(producer_logger(), "read urlAddress error: {}", answer_text(r));
    return r;
  }
  url.url_address = address;
  LOG_INFO(producer_logger(), "read urlAddress: {0:X}", address);
  std::memset(url.url, 0, sizeof url.url);
  n = 128;
  r = remote_read(url.url_address, url.url, &n, 1, 1, 128);
  if (r != 0) {
    LOG_ERROR(producer_logger(), "read url error: {}", answer_text(r));
    return r;
  }
  // remote_read adds no terminator to a text that fills the whole request, and the string built
  // below needs one.
  url.url[sizeof url.url - 1] = '\0';
  LOG_INFO(producer_logger(), "read url: {}", url.url);
  const std::string text(url.url);
  // The stored length includes the terminator.
  url.url_length = text.size() + 1;
  const size_t first = text.find(';');
  if (first == std::string::npos) {
    LOG_ERROR(producer_logger(), "sep url error: {}", 0);
    return code(backend_error::camera_bad_url);
  }
  const std::string rest = text.substr(first + 1);
  const size_t second = rest.find(';');
  if (second == std::string::npos) {
    LOG_ERROR(producer_logger(), "sep sub_str error: {}", 0);
    return code(backend_error::camera_bad_url);
  }
  // Base 16 accepts digits with or without a 0x prefix. A part without any hexadecimal digit gives
  // 0, which the check below refuses for the size.
  url.xml_address = std::strtoull(rest.substr(0, second).c_str(), nullptr, 16);
  url.xml_size = std::strtoull(rest.substr(second + 1).c_str(), nullptr, 16);
  // The length comes from the camera: an empty or implausibly large
  // description is refused before anything is allocated for it.
  if (url.xml_size == 0 || url.xml_size > max_camera_xml_size || url.xml_address > 0xFFFFFFFFull ||
      url.xml_address + url.xml_size > 0x100000000ull) {
    LOG_ERROR(producer_logger(), "camera xml size error: address 0x{:X} size {}", url.xml_address, url.xml_size);
    return code(backend_error::camera_bad_url);
  }
  LOG_INFO(producer_logger(), "Init Camera Addr(0x{:X}) Size({})", url.xml_address, url.xml_size);
  return 0;
}

void cxp_device_link::apply_camera_pixel_format() {
  int64_t value = 0;
  // A camera whose PixelFormat cannot be read leaves the card's format registers untouched.
  if (features().get_integer(gentl::kind_remote_port, "PixelFormat", &value) != GC_ERR_SUCCESS) return;
  set_card_pixel_format(static_cast<uint32_t>(cxp_to_pfnc(static_cast<uint64_t>(value))));
}

GC_ERROR cxp_device_link::camera_port_ready(device_info_slot& info) {
  // The card gets the camera's current format first; its outcome does not affect the answer, which
  // comes from reading the identification.
  apply_camera_pixel_format();
  return read_remote_features(info, 0);
}

bool cxp_device_link::read_time_register(uint64_t address, void* buffer, size_t* size, int& rc) {
  const bool time = address == card_reg::DeviceExposureTime || address == card_reg::DeviceFramePeriod ||
                    address == card_reg::CardioGlitchTime || address == card_reg::SoftioTriggerDelay ||
                    address == card_reg::HardioTriggerDelay || address == card_reg::CardioOutDelay;
  // False means the address is not one of this method's and rc was not set; true means rc holds
  // the answer, even if it is an error.
  if (!time && address != card_reg::CardioInMaskReg) return false;
  uint32_t v = 0;
  uint64_t n = sizeof v;
  rc = read_register(static_cast<uint32_t>(address), &v, &n);
  if (rc != 0) return true;
  if (time) {
    // A tick is 8 ns, so 125 ticks make a microsecond: a register value of 2500 is shown as 20.0.
    const float f = static_cast<float>(v / 125.0);
    rc = put_register(&f, sizeof f, buffer, size);
    return true;
  }
  // The input mask: 255 for none, else the number of its selection bit; no
  // bit the feature knows gives the raw word, never an empty answer.
  uint32_t shown = v;
  // The lowest set bit wins: 0x14 gives 2. 0x3000 has no bit among the lowest twelve and is shown
  // as 12288, as are values above 0xFFFF in their raw form.
  if (v == 0) {
    shown = 255;
  } else if (v <= 0xFFFF) {
    for (uint32_t bit = 0; bit < 12; ++bit)
      if (v & (1u << bit)) {
        shown = bit;
        break;
      }
  }
  rc = put_u32(shown, buffer, size);
  return true;
}

bool cxp_device_link::write_time_register(uint64_t address, const void* buffer, size_t* size, int& rc) {
  // The same four bytes are taken both as an integer and as a float, because the registers below
  // differ in what they expect; each case uses the reading that fits it.
  uint32_t v = 0;
  std::memcpy(&v, buffer, std::min<size_t>(*size, sizeof v));
  float f = 0;
  std::memcpy(&f, &v, sizeof f);
  // The reverse of read_time_register: 20.0 microseconds become 2500 ticks. Fractions of a tick
  // are dropped, so 0.012 becomes 1.
  const uint32_t ticks = static_cast<uint32_t>(static_cast<int64_t>(f * 125.0));
  auto card_write = [&](uint64_t reg, uint32_t value) {
    uint64_t n = 4;
    return write_register(static_cast<uint32_t>(reg), &value, &n);
  };
  switch (address) {
    case card_reg::DevicePulseClearReg: rc = card_write(address, v); return true;
    case card_reg::DeviceExposureTime:
    case card_reg::DeviceFramePeriod:
    case card_reg::SoftioTriggerDelay:
    case card_reg::HardioTriggerDelay:
    case card_reg::CardioOutDelay: rc = card_write(address, ticks); return true;
    // One glitch time serves the whole run of registers from CardioGlitchTime to
    // CardioGlitchTimeLast; each gets the same number of ticks.
    case card_reg::CardioGlitchTime:
      rc = 0;
      for (uint32_t reg = card_reg::CardioGlitchTime; reg <= card_reg::CardioGlitchTimeLast; ++reg)
        rc = card_write(reg, ticks);
      return true;
    // Mirrors the read side: 255 clears the mask and a small number selects its bit, so 3 writes
    // 8. Values above 99 other than 255 go to the card as they are.
    case card_reg::CardioInMaskReg:
      rc = card_write(address, v == 255 ? 0 : v <= 99 ? (1u << (v % 32)) : v);
      return true;
    // The address is claimed, so that the caller gets this error as the answer to the write.
    case device_reg::CardioReserved: rc = code(backend_error::not_supported); return true;
    default: return false;
  }
}

bool cxp_device_link::sets_image_geometry(uint64_t address, size_t size) {
  // The camera names the addresses of Width, Height, PixelFormat,
  // DeviceTapGeometry and Image1StreamID in its bootstrap.
  if (!m_geometry_regs_read) {
    // Each of these addresses holds the address of a register, not its value. They are read at the
    // first call after a connect and then kept, which spares five camera reads on every later
    // write.
    static constexpr uint64_t pointers[] = {0x3000, 0x3004, 0x3014, 0x3018, 0x301C};
    for (size_t i = 0; i < std::size(pointers); ++i) {
      uint32_t word = 0;
      uint64_t n = sizeof word;
      if (remote_read(pointers[i], &word, &n, 0, 1, 100) == 0)
        m_geometry_regs[i] = __builtin_bswap32(word);  // camera words are big-endian
    }
    m_geometry_regs_read = true;
  }
  // True if the written bytes overlap one of the four-byte registers. With a register at 0x100, a
  // write of 4 bytes at 0x102 touches it and one at 0x104 does not. The 64-bit sum keeps a
  // register at the top of the address range from wrapping, and 0 stands for an address that is
  // not known.
  for (const uint32_t reg : m_geometry_regs)
    if (reg != 0 && address < uint64_t{reg} + 4 && reg < address + size) return true;
  return false;
}

bool cxp_device_link::read_port(const port_access& at, uint64_t address, void* buffer, size_t* size, int& rc) {
  // On cards of the first family the device port has its own registers here; for other families
  // and kinds a false result leaves the address to the caller.
  if (at.kind == gentl::kind_device && m_family == first_card_family)
    return read_time_register(address, buffer, size, rc);
  if (at.kind != gentl::kind_remote_port) return false;
  // remote_read may change the size, so it works on a copy. Each retry starts from the full
  // request, and *size is updated only on success.
  uint64_t n = *size;
  int r = remote_read(address, buffer, &n, 0, 1, 100);
  if (*size > 99) {
    // Shorter packets are tried only after a CRC error: first 100 bytes, then 64, then 16. Any
    // other answer, good or bad, ends the attempts.
    for (int payload : {64, 16}) {
      if (r != code(backend_error::camera_crc_error)) break;
      n = *size;
      r = remote_read(address, buffer, &n, 0, 1, payload);
    }
  }
  if (r == code(backend_error::camera_crc_error)) LOG_ERROR(producer_logger(), "Camera Xml Crc Error!");
  if (r == 0) *size = static_cast<size_t>(n);
  rc = r;
  return true;
}

bool cxp_device_link::write_port(const port_access& at, uint64_t address, const void* buffer, size_t* size, int& rc) {
  // Tested before the family, so it works on every card. The caller's value is not used: a one is
  // written to the register that m_link.rtdev selects.
  if (at.kind == gentl::kind_device && address == card_reg::LinkReset) {
    const uint32_t one = 1;
    uint64_t n = 4;
    write_register(card_reg::LinkReset + m_link.rtdev, &one, &n);
    rc = GC_ERR_SUCCESS;
    return true;
  }
  if (at.kind == gentl::kind_device && m_family == first_card_family)
    return write_time_register(address, buffer, size, rc);
  if (at.kind != gentl::kind_remote_port) return false;
  // The connection configuration is not written like other registers but goes through a reconnect.
  // If the value is the one already agreed, nothing is sent and the write succeeds.
  if (address == cxp_bootstrap::ConnectionConfig && *size >= 4) {
    uint32_t word = 0;
    std::memcpy(&word, buffer, 4);
    // The caller's bytes are in the camera's big-endian order: 00 00 00 05 is the value 5.
    const uint32_t value = __builtin_bswap32(word);
    if (value != m_link_config) {
      const int r = reconnect_or_default(value);
      if (r != 0) {
        rc = r;
        return true;
      }
    }
    // Reached only when the reconnect succeeded or was not needed, so after a failure the old
    // value stays and the same write tries again.
    m_link_config = value;
    rc = GC_ERR_SUCCESS;
    return true;
  }
  uint64_t n = *size;
  // raw 1 sends the caller's bytes unswapped, and chunk 0 selects the default chunk size.
  const int r = remote_write(address, buffer, &n, 1, 0);
  if (r != 0) LOG_INFO(producer_logger(), "remote_port_write {:#X} failed res {}", address, r);
  if (address == 0x10000) LOG_DEBUG(producer_logger(), "Write iAddress({:#x}), len({}), res({})\n", address, *size, r);
  rc = r;
  return true;
}

// --- data stream -----------------------------------------------------------------------

bool cxp_device_link::set_card_pixel_format(uint32_t code) {
  // Two writes whose order matters: the flag telling whether the format is a standard one has to
  // be in the card before the apply register is set, and if the flag fails nothing is applied.
  const uint32_t standard = is_standard_pixel_format(code) ? 1 : 0;
  uint64_t n = 4;
  if (write_register(card_reg::StandardFormat, &standard, &n) != 0) return false;
  const uint32_t one = 1;
  n = 4;
  return write_register(card_reg::PixelFormatApply, &one, &n) == 0;
}

void cxp_device_link::apply_trigger_delay_mode(int64_t mode) {
  // Without a connected camera, as after attach_card, the mode is dropped silently.
  if (m_link.device) cxp_trigger_delay_mode(m_link.device, static_cast<uint32_t>(mode));
}

void cxp_device_link::discovery_stream_ids(uint32_t* id1, uint32_t* id2) {
  // Both values keep what the caller put in them when there is no camera or its discovery
  // arguments cannot be read.
  _cxp_discovery_argv argv{};
  if (m_link.device && get_discovery_argv(m_link.device, &argv) == 0) {
    *id1 = argv.image1_stream_id;
    *id2 = argv.image2_stream_id;
  }
}

bool cxp_device_link::compute_geometry(ds_device_ops& dev, stream_words& words, stream_geometry& g) {
  using P = stream_geometry;
  // Collects the camera's frame size, format and tap geometry and the device's ISP settings,
  // programs the card's pixel format, has compute_layout work out the buffer, and then writes the
  // layout to the card. The order counts: the layout needs the card's word on the format, and the
  // card needs the finished layout.
  int64_t width = 0, height = 0, format = 0, value = 0;
  const GC_ERROR sw = dev.genapi_get_integer(gentl::kind_remote_port, "Width", &width);
  LOG_INFO(producer_logger(), "start Width is {}, status: {}", width, sw);
  const GC_ERROR sh = dev.genapi_get_integer(gentl::kind_remote_port, "Height", &height);
  LOG_INFO(producer_logger(), "start Height is {}, status: {}", height, sh);
  // The offsets are optional: if the camera does not offer them, the geometry keeps the values it
  // had. Width, Height and PixelFormat are required below.
  if (dev.genapi_get_integer(gentl::kind_remote_port, "OffsetX", &value) == 0)
    g.offset_x = static_cast<uint64_t>(value);
  if (dev.genapi_get_integer(gentl::kind_remote_port, "OffsetY", &value) == 0)
    g.offset_y = static_cast<uint64_t>(value);
  const GC_ERROR sf = dev.genapi_get_integer(gentl::kind_remote_port, "PixelFormat", &format);
  LOG_INFO(producer_logger(), "start PixelFormat is 0x{:X}, status: {}", format, sf);
  // Width and height must fit in 32 bits, because they are narrowed to 32-bit words further on.
  if (sw != 0 || sh != 0 || sf != 0 || width < 0 || height < 0 || width > 0xFFFFFFFF || height > 0xFFFFFFFF) {
    LOG_ERROR(producer_logger(), "clac Geometry error");
    return false;
  }
  int64_t isp_switch = 0;
  const bool isp_read = dev.genapi_get_integer(gentl::kind_device, "IspSwitch", &isp_switch) == 0;
  const bool isp_on = isp_read && isp_switch == 2;
  std::string geometry;
  const GC_ERROR sg = dev.genapi_get_string(gentl::kind_remote_port, "DeviceTapGeometry", geometry);
  // 0 stays for a geometry that cannot be read or is neither of the two named below, and is
  // handled as the plain single-tap case.
  uint32_t tap = 0;
  if (sg != 0) {
    LOG_ERROR(producer_logger(), "read DeviceTapGeometry failed: {}", sg);
  } else if (geometry == "Geometry_1X_1Y2") {
    tap = 4;
  } else if (geometry == "Geometry_1X_2YE") {
    tap = 65;
  }
  // The ISP cannot be combined with either of the two-tap geometries.
  if (tap != 0 && isp_on) return false;
  g.tap = tap;
  g.props[P::p_tap] = tap;
  g.isp_mode = isp_read ? static_cast<uint32_t>(isp_switch) : 0;
  if (g.isp_mode == 2) {
    int64_t w = 0, h = 0;
    // The ISP's output size is taken only when both numbers can be read, so width and height
    // always belong together.
    if (dev.genapi_get_integer(gentl::kind_device, "IspOutWidth", &w) == 0 &&
        dev.genapi_get_integer(gentl::kind_device, "IspOutHeight", &h) == 0) {
      g.isp_width = static_cast<uint32_t>(w);
      g.output_height = static_cast<uint32_t>(h);
    }
  }
  g.width = static_cast<uint64_t>(width);
  g.height = static_cast<uint64_t>(height);
  uint64_t pfnc = cxp_to_pfnc(static_cast<uint64_t>(format));
  if (!check_standard_fmt(pfnc)) {
    LOG_ERROR(producer_logger(), "Unsupport format: {:#08X}", pfnc);
    pfnc = 0;
  }
  LOG_INFO(producer_logger(), "Check PFNC: ");
  // Has to run before compute_layout: it sets g.standard_format, which decides the bits per pixel
  // there.
  if (!program_pixel_format(dev, pfnc, g)) return false;
  layout_inputs in;
  in.pfnc = pfnc;
  in.settings = dev.stream_settings();
  if (in.settings.line_scan_enable != 1 && in.settings.frames_per_buffer > 1) {
    // Starts from the frame height. compute_layout raises any smaller value to it.
    in.area_buffer_height = static_cast<int64_t>(g.height);
    dev.genapi_get_integer(gentl::kind_device, "AreaScanBufferHeight", &in.area_buffer_height);
  }
  int64_t bayer = 0;
  in.bayer = dev.genapi_get_integer(gentl::kind_device, "IspBayerEnable", &bayer) == 0 && bayer == 1;
  const bool computed = compute_layout(in, g);
  // In multi-frame mode the height may have been raised, so the device is told the one really
  // used.
  if (in.settings.line_scan_enable != 1 && in.settings.frames_per_buffer > 1)
    dev.set_buffer_height(static_cast<int32_t>(g.props[P::p_buffer_height]));
  // The layout goes to the card and into the words even when no payload came out; only the result
  // tells the caller.
  program_layout(g);
  words.width = static_cast<uint32_t>(g.width);
  words.buffer_height = g.props[P::p_buffer_height];
  LOG_INFO(producer_logger(),
           "start m_payloadSize={}, IspBayerEnable={}, m_isp_mode={}, strideByte={}, m_output_height={}, m_height={}",
           g.payload, bayer, g.isp_mode, g.stride, g.output_height, g.height);
  words.output_format = static_cast<uint32_t>(g.output_format);
  return computed;
}

bool cxp_device_link::program_pixel_format(ds_device_ops& dev, uint64_t pfnc, stream_geometry& g) {
  // The outcome is checked only after the flag has been read back, so the geometry learns the
  // card's answer even if setting the format failed.
  const bool set_ok = dev.set_card_pixel_format(pfnc);
  // The card tells whether it unpacks the format.
  uint32_t flag = 0;
  uint64_t size4 = 4;
  if (read_register(card_reg::StandardFormat, &flag, &size4) != 0) return false;
  // A word other than 0 or 1 is no answer to the question, and the geometry keeps its earlier
  // flag.
  if (flag == 0 || flag == 1) g.standard_format = flag;
  if (!set_ok) return false;
  const uint32_t zero = 0;
  return write_register(card_reg::FormatClear, &zero, &size4) == 0;
}

bool compute_layout(const layout_inputs& in, stream_geometry& g) {
  using P = stream_geometry;
  // Picks the lines per buffer from the mode: the configured line count in line-scan mode, the
  // frame height for one frame per buffer, else the height given for several frames. The payload
  // is the stride times these lines. For several frames, 4320 lines with a stride of 2048 give
  // 8847360 bytes.
  const ds_device_settings& s = in.settings;
  g.props[P::p_width] = static_cast<uint32_t>(g.width);
  g.props[P::p_buffer_height] = static_cast<uint32_t>(g.height);
  g.props[P::p_mode] = static_cast<uint32_t>(s.line_scan_enable);
  if (g.props[P::p_mode] == 1) {
    g.props[P::p_buffer_height] = static_cast<uint32_t>(s.line_scan_buffer_lines);
    LOG_INFO(producer_logger(), "LineMode: height={}", g.props[P::p_buffer_height]);
  } else if (s.frames_per_buffer <= 1) {
    LOG_INFO(producer_logger(), "AreaMode: height={}", g.props[P::p_buffer_height]);
  } else {
    int64_t h = in.area_buffer_height;
    // A buffer must hold at least one whole frame, so a smaller height is raised to the frame's.
    if (h < static_cast<int64_t>(g.height)) {
      LOG_WARNING(producer_logger(), "AreaScanBufferHeight({}) is smaller than height({})", h, g.height);
      h = static_cast<int64_t>(g.height);
    }
    g.props[P::p_buffer_height] = static_cast<uint32_t>(h);
    LOG_INFO(producer_logger(), "MultiFrameMode: height={}", h);
  }
  // In line-scan mode each line counts as a frame of its own.
  g.props[P::p_frame_height] = g.props[P::p_mode] == 1 ? 1 : static_cast<uint32_t>(g.height);
  const uint32_t bits = ds_bits_per_pixel(in.pfnc, g.standard_format == 1);
  // With the ISP on, the lines leaving it have its output width, not the camera's.
  const uint64_t pixels = g.isp_mode == 2 ? g.isp_width : g.width;
  compute_line_layout(g, in.pfnc, bits, pixels, in.bayer);
  // The ISP's output height replaces the buffer height except in line-scan mode, where the
  // configured line count still holds.
  const uint64_t lines = (g.props[P::p_mode] != 1 && g.isp_mode == 2) ? g.output_height : g.props[P::p_buffer_height];
  // Multiplied in 64 bits, since a large buffer would overflow a 32-bit product.
  g.payload = uint64_t{g.stride} * lines;
  g.props[P::p_format] = static_cast<uint32_t>(g.output_format);
  return g.payload != 0;
}

void cxp_device_link::program_layout(const stream_geometry& g) {
  using P = stream_geometry;
  uint64_t size4 = 4;
  write_register(card_reg::LineScanMode, &g.props[P::p_mode], &size4);
  write_register(card_reg::BufferHeight, &g.props[P::p_buffer_height], &size4);
}

void cxp_device_link::read_stream_ids(ds_device_ops& dev, uint32_t tap, uint32_t& id1, uint32_t& id2, bool for_start) {
  // Tries Image1StreamID, then the name Img1StreamId, then the discovery arguments. The second ID
  // is looked up only with a two-tap geometry. If it is missing, set_stream_param gets the first
  // ID plus one, while a start keeps the default the caller set; for_start makes that difference.
  int64_t v = 0;
  if (dev.genapi_get_integer(gentl::kind_remote_port, "Image1StreamID", &v) == 0) {
    id1 = static_cast<uint32_t>(v);
    if (for_start)
      LOG_INFO(producer_logger(), "Set Image1StreamID By GenApi: {:#X}", id1);
    else
      LOG_INFO(producer_logger(), "Set Image1StreamID By GenApi: 0x{:04X}", id1);
    if (tap != 0) {
      if (dev.genapi_get_integer(gentl::kind_remote_port, "Image2StreamID", &v) == 0) {
        id2 = static_cast<uint32_t>(v);
        if (for_start)
          LOG_INFO(producer_logger(), "Set Image2StreamID By GenApi: {:x}", id2);
        else
          LOG_INFO(producer_logger(), "Set Image2StreamID By GenApi: 0x{:04X}", id2);
      } else if (!for_start) {
        id2 = id1 + 1;
        LOG_INFO(producer_logger(), "Get Image2StreamID Failed, Set {}", id2);
      }
    }
  } else if (dev.genapi_get_integer(gentl::kind_remote_port, "Img1StreamId", &v) == 0) {
    id1 = static_cast<uint32_t>(v);
    if (for_start)
      LOG_INFO(producer_logger(), "Set Img1StreamId By GenApi: {:#X}", id1);
    else
      LOG_INFO(producer_logger(), "Set Img1StreamId By GenApi: 0x{:04X}", id1);
    if (tap != 0) {
      if (dev.genapi_get_integer(gentl::kind_remote_port, "Img2StreamId", &v) == 0) {
        id2 = static_cast<uint32_t>(v);
        if (for_start)
          LOG_INFO(producer_logger(), "Set Img2StreamId By GenApi: {:#X}", id2);
        else
          LOG_INFO(producer_logger(), "Set Img2StreamId By GenApi: 0x{:04X}", id2);
      } else if (!for_start) {
        id2 = id1 + 1;
        LOG_INFO(producer_logger(), "Get Img2StreamId Failed, Set {}", id2);
      }
    }
  } else {
    LOG_INFO(producer_logger(), "Get Image1StreamID Failed, Set 0");
    // The caller's defaults stand if the connection has no discovery arguments either.
    discovery_stream_ids(&id1, &id2);
  }
}

namespace {

// The link library's stream set-up for one geometry.
int config_data_stream(const cxp_backend_link& link, std::mutex& reg_lock, const _cxp_ds_argv& argv) {
  if (!link.dev) return code(backend_error::no_card);
  // The link library's list of stream objects is not thread-safe.
  static std::mutex list_lock;
  // Static and so shared by all devices of the process. It is always taken before the register
  // lock; taking them the other way round elsewhere could deadlock.
  std::lock_guard<std::mutex> l(list_lock);
  void* stream = nullptr;
  const int rc = create_cxp_data_stream(&stream, link.dev, link.channel, link.rtdev);
  if (rc != 0) return rc;
  set_cxp_ds_argv(stream, argv);
  {
    // Held for the start step only, to keep it apart from register accesses made through this
    // device.
    std::lock_guard<std::mutex> r(reg_lock);
    pio_buf_fmt fmt{};
    start_cxp_data_stream(stream, fmt);
  }
  // The stream object serves just for this set-up and is released at once; each configuration
  // creates a new one.
  destroy_cxp_data_stream(stream);
  return 0;
}

}  // namespace

int cxp_device_link::set_stream_param(ds_device_ops& dev, stream_host& stream) {
  // Sets the stream up ahead of a start. calc_payloadsize must succeed before the arguments are
  // filled, because width, frame height and stride come from the geometry it computes.
  const ds_device_settings s = dev.stream_settings();
  apply_trigger_delay_mode(s.trigger_delay_mode);
  LOG_INFO(producer_logger(), "delay_unit: {} (0:standard, 1:2ns)", s.trigger_delay_mode);
  uint32_t id1 = 0, id2 = 1;
  read_stream_ids(dev, stream.geometry().tap, id1, id2, false);
  LOG_INFO(producer_logger(), "Last stream1_id = {}, stream2_id = {}", id1, id2);
  if (!stream.calc_payloadsize()) return GC_ERR_NOT_AVAILABLE;
  const stream_geometry& g = stream.geometry();
  _cxp_ds_argv argv;
  argv.ds_stream0_id = id1;
  argv.ds_stream1_id = id2;
  argv.ds_line_scan_ysize = 0;
  argv.xsize = static_cast<uint32_t>(g.width);
  // Here ysize is the height of one frame and the line-scan size stays 0; configure_stream passes
  // the lines of the whole buffer instead.
  argv.ysize = g.props[stream_geometry::p_frame_height];
  argv.ddr_line_size = 0;
  argv.dma_line_size = g.stride;
  argv.dma_stride_size = g.stride;
  argv.tap_format = g.tap;
  const int rc = config_data_stream(m_link, m_reg_lock, argv);
  if (rc != 0) {
    LOG_ERROR(producer_logger(), "dma_set_param: {}", answer_text(rc));
    return rc;
  }
  return GC_ERR_SUCCESS;
}

GC_ERROR cxp_device_link::prepare_start(ds_device_ops& dev, stream_host& stream) {
  // The snapshot is taken only when the parameters were set and the DMA is not locked. A busy lock
  // ends the start here, while any other failure of DSStartSetParam just skips the snapshot.
  if (stream.DSStartSetParam() == GC_ERR_SUCCESS) {
    if (stream.dma_lock_check() == GC_ERR_BUSY) return GC_ERR_BUSY;
    stream.take_snapshot();
  }
  apply_trigger_delay_mode(dev.stream_settings().trigger_delay_mode);
  // The IDs are kept in members because configure_stream uses them later in the same start. 255
  // stays as the second ID when none is found.
  m_start_id1 = 0;
  m_start_id2 = 255;
  read_stream_ids(dev, stream.geometry().tap, m_start_id1, m_start_id2, true);
  if (!stream.calc_payloadsize()) return GC_ERR_NOT_AVAILABLE;
  return GC_ERR_SUCCESS;
}

int cxp_device_link::configure_stream(ds_device_ops&, const stream_geometry& g) {
  LOG_DEBUG(producer_logger(), "stream1_id = {}, stream2_id = {}", m_start_id1, m_start_id2);
  _cxp_ds_argv argv;
  argv.ds_stream0_id = m_start_id1;
  argv.ds_stream1_id = m_start_id2;
  argv.ds_line_scan_ysize = g.props[stream_geometry::p_frame_height];
  argv.xsize = static_cast<uint32_t>(g.width);
  // The payload is stride times lines, so this division gives the lines of the whole buffer:
  // 8847360 / 2048 is 4320. The stride must not be zero, which holds for any geometry
  // compute_layout accepted.
  argv.ysize = static_cast<uint32_t>(g.payload / g.stride);
  argv.ddr_line_size = 0;
  argv.dma_line_size = g.stride;
  argv.dma_stride_size = g.stride;
  argv.tap_format = g.tap;
  const int result = config_data_stream(m_link, m_reg_lock, argv);
  if (result != 0) LOG_ERROR(producer_logger(), "dma_set_param: {}", answer_text(result));
  return result;
}

int cxp_device_link::start_dma() {
  if (!m_link.dev) return code(backend_error::no_card);
  if (!m_dma.start()) {
    LOG_ERROR(producer_logger(), "start DMA engine failed!");
    // Stopped again, so that a failed start does not leave the engine partly running.
    m_dma.stop();
    return code(backend_error::start_failed);
  }
  // stop() resets the rate to 0, so a start without a newly set rate uses 60.
  if (m_link.frame_rate == 0) m_link.frame_rate = 60;
  // The registers are accessed directly below: read_register and write_register take this same
  // lock, and it is not recursive.
  std::lock_guard<std::mutex> l(m_reg_lock);
  const pdd_rtd_t r = rtd();
  // Only trigger mode 1 gets start values, and only where a register is still zero, so values
  // already set are kept. The exposure of 125000 ticks is 1000 microseconds at 125 ticks each.
  // This comes after the DMA start, so the engine is already running when the trigger is set off.
  if (card_mcb_read(r, card_reg::DeviceTriggerModeReg) == 1) {
    if (card_mcb_read(r, card_reg::DeviceFramePeriod) == 0)
      card_mcb_write(r, card_reg::DeviceFramePeriod, 1000000u / m_link.frame_rate);
    if (card_mcb_read(r, card_reg::DeviceExposureTime) == 0) card_mcb_write(r, card_reg::DeviceExposureTime, 125000u);
    if (card_mcb_read(r, card_reg::DevicePulseNumber) == 0) card_mcb_write(r, card_reg::DeviceTriggerStartReg, 1u);
  }
  return 0;
}

void cxp_device_link::log_started(const stream_geometry& g) {
  // The tap codes are the ones compute_geometry assigns; any other value is logged as the plain
  // geometry.
  if (g.tap == 4)
    LOG_INFO(producer_logger(), "set Geometry_1X_1Y2");
  else if (g.tap == 65)
    LOG_INFO(producer_logger(), "Set Geometry_1X_2YE");
  else
    LOG_INFO(producer_logger(), "Set Geometry_1X_1Y");
}

GC_ERROR cxp_device_link::lost_count(uint32_t address, uint32_t& lost) {
  uint32_t word = 0;
  uint64_t size4 = 4;
  if (read_register(address, &word, &size4) != 0) return GC_ERR_IO;
  // Only the low 24 bits are the count: 0x05000012 means 18 lost frames. If the read fails, lost
  // keeps the caller's value.
  lost = word & 0xFFFFFF;
  return GC_ERR_SUCCESS;
}

GC_ERROR cxp_device_link::lost_frames(uint32_t& lost) { return lost_count(card_reg::FrameAbandon, lost); }

// The card keeps the lost count of each filled buffer: read at delivery, the running counter
// would count the frames lost after this one too.
GC_ERROR cxp_device_link::lost_before_taken(uint32_t& lost) { return lost_count(card_reg::FrameLostBefore, lost); }

}  // namespace cxp
