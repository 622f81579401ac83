// Image-stream settings of one DMA channel: card stream registers and the buffer format record.
#pragma once
#include <cstdint>

#include "linkstack/pcie_api.hpp"

// Holds the image-stream settings of one DMA channel and offers them through a class and through
// free functions working on an untyped handle. The handle carries no type, so callers must pass
// the right object themselves. The defaults describe a 4096 by 3072 image whose line and stride
// sizes equal its width.
struct _cxp_ds_argv {
  uint32_t ds_stream0_id = 0;
  uint32_t ds_stream1_id = 255;
  uint32_t ds_line_scan_ysize = 3072;
  uint32_t xsize = 4096;
  uint32_t ysize = 3072;
  uint32_t ddr_line_size = 4096;
  uint32_t dma_line_size = 4096;
  uint32_t dma_stride_size = 4096;
  uint32_t tap_format = 0;
};

class cxp_data_stream {
 public:
  cxp_data_stream(pcie_dma_device* dev, uint32_t channel, uint32_t rtdev);
  virtual ~cxp_data_stream() = default;

  int set_cxp_ds_argv(const _cxp_ds_argv& argv);
  // Returns a copy, so editing the result leaves the stream's own settings unchanged.
  _cxp_ds_argv get_cxp_ds_argv() const { return m_argv; }
  void start_cxp_data_stream(pio_buf_fmt& fmt);

 private:
  pdd_rtd_t m_rtd;
  _cxp_ds_argv m_argv;
};

int create_cxp_data_stream(void** out, pcie_dma_device* dev, uint32_t channel, uint32_t rtdev);
int destroy_cxp_data_stream(void* stream);
int set_cxp_ds_argv(void* stream, _cxp_ds_argv argv);
int get_cxp_ds_argv(void* stream, _cxp_ds_argv* argv);
void start_cxp_data_stream(void* stream, pio_buf_fmt& fmt);
