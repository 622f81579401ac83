// The acquisition's card side over a device's link context: the card access
// layer's DMA requests, the context's completion event and its link status.
#pragma once

#include "cl_producer/acquisition.hpp"
#include "cl_producer/backend.hpp"

namespace clwin {

class link_dma : public acq_dma {
 public:
  explicit link_dma(cl_link_ctx& ctx) : ctx_(ctx) {}
  bool ready() override;
  int start(const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size) override;
  int stop() override;
  int add(std::uint32_t index) override;
  int get(std::uint32_t* index, std::uint32_t* pending) override;
  bool wait_completion() override;
  void signal_completion() override;
  int link_status() override;
  bool frame_counts(std::uint64_t* lost, std::uint64_t* last_bytes) override;

 private:
  cl_link_ctx& ctx_;
};

// Nanoseconds of the performance counter (the stamps' clock).
std::uint64_t counter_now_ns();

}  // namespace clwin
