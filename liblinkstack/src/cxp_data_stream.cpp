/*
 * Holds the image geometry and stream ids of a data stream and, on start, writes them to the card
 * and into the caller's DMA format. The exported functions take an untyped handle and look it up
 * in a mutex-guarded list before using it. Arguments must be set before the start, which reads
 * just the stored copy.
 */
#include "linkstack/cxp_data_stream.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "linkstack/cxp_driver.hpp"
#include "ls_log.hpp"

namespace {
std::mutex g_streams_mutex;

std::vector<cxp_data_stream*>& stream_list() {
  static std::vector<cxp_data_stream*> list;
  return list;
}

// Compares addresses without dereferencing p, so a null, foreign or already destroyed handle
// yields nullptr.
cxp_data_stream* known(void* p) {
  std::lock_guard lock(g_streams_mutex);
  auto& list = stream_list();
  auto it = std::find(list.begin(), list.end(), static_cast<cxp_data_stream*>(p));
  return it == list.end() ? nullptr : *it;
}
}  // namespace

cxp_data_stream::cxp_data_stream(pcie_dma_device* dev, uint32_t channel, uint32_t rtdev) : m_rtd{dev, channel, rtdev} {}

int cxp_data_stream::set_cxp_ds_argv(const _cxp_ds_argv& argv) {
  m_argv = argv;
  // A second stream id is kept for tap format 0x41 alone; other formats get 255 in its place.
  if (m_argv.tap_format != 0x41) m_argv.ds_stream1_id = 255;
  return 0;
}

void cxp_data_stream::start_cxp_data_stream(pio_buf_fmt& fmt) {
  card_mcb_write(m_rtd, 0x2008, m_rtd.rtdev);
  // The size uses the line length in card memory, not the DMA line: 1080 lines of 2048 bytes give
  // 2211840.
  const uint32_t frame_bytes = m_argv.ysize * m_argv.ddr_line_size;
  card_mcb_write(m_rtd, 0x2050, frame_bytes);
  LS_INFO("CXP DS Setting - ds_frame_size_byte {}", frame_bytes);
  card_mcb_write(m_rtd, 0x2015, m_argv.ds_line_scan_ysize);
  LS_INFO("CXP DS Setting - ds_line_scan_ysize {}", m_argv.ds_line_scan_ysize);
  card_mcb_write(m_rtd, 0x2010, m_argv.ds_stream0_id);
  card_mcb_write(m_rtd, 0x2014, m_argv.ds_stream1_id);
  LS_INFO("CXP DS Setting - ds_stream0_id {}", m_argv.ds_stream0_id);
  LS_INFO("CXP DS Setting - ds_stream1_id {}", m_argv.ds_stream1_id);
  // The format is filled as five consecutive 32-bit words, so pio_buf_fmt has to begin with width,
  // height, line size, stride and layout in this order.
  auto* words = reinterpret_cast<uint32_t*>(&fmt);
  words[0] = m_argv.xsize;
  words[1] = m_argv.ysize;
  words[2] = m_argv.dma_line_size;
  words[3] = m_argv.dma_stride_size;
  // Format 4 selects layout 9 and 0x41 selects layout 10. Format 0 keeps layout 0 silently; an
  // unsupported one keeps it too, but logs an error.
  uint32_t layout = 0;
  if (m_argv.tap_format == 4)
    layout = 9;
  else if (m_argv.tap_format == 0x41)
    layout = 10;
  else if (m_argv.tap_format != 0)
    LS_ERROR("tap_format %d is not supported", m_argv.tap_format);
  words[4] = layout;
  LS_INFO("CXP DS Setting - xsize           {}", m_argv.xsize);
  LS_INFO("CXP DS Setting - ysize           {}", m_argv.ysize);
  LS_INFO("CXP DS Setting - ddr_line_size   {}", m_argv.ddr_line_size);
  LS_INFO("CXP DS Setting - dma_line_size   {}", m_argv.dma_line_size);
  LS_INFO("CXP DS Setting - dma_stride_size {}", m_argv.dma_stride_size);
  LS_INFO("CXP DS Setting - tap_format  {:X}", m_argv.tap_format);
}

int create_cxp_data_stream(void** out, pcie_dma_device* dev, uint32_t channel, uint32_t rtdev) {
  if (!out) return -1;
  auto* s = new (std::nothrow) cxp_data_stream(dev, channel, rtdev);
  *out = s;
  // On failed allocation the caller's pointer has already been set to null.
  if (!s) return -11;
  std::lock_guard lock(g_streams_mutex);
  stream_list().push_back(s);
  return 0;
}

int destroy_cxp_data_stream(void* stream) {
  cxp_data_stream* s = nullptr;
  {
    std::lock_guard lock(g_streams_mutex);
    auto& list = stream_list();
    auto it = std::find(list.begin(), list.end(), static_cast<cxp_data_stream*>(stream));
    // An unknown handle counts as destroyed, so repeating the call returns 0 again.
    if (it == list.end()) return 0;
    s = *it;
    list.erase(it);
  }
  delete s;
  return 0;
}

int set_cxp_ds_argv(void* stream, _cxp_ds_argv argv) {
  cxp_data_stream* s = known(stream);
  if (!s) return -1;
  return s->set_cxp_ds_argv(argv);
}

int get_cxp_ds_argv(void* stream, _cxp_ds_argv* argv) {
  cxp_data_stream* s = known(stream);
  if (!s || !argv) return -1;
  *argv = s->get_cxp_ds_argv();
  return 0;
}

void start_cxp_data_stream(void* stream, pio_buf_fmt& fmt) {
  if (cxp_data_stream* s = known(stream)) s->start_cxp_data_stream(fmt);
}
