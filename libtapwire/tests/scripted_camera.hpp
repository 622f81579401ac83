// A GenCP camera scripted on the fake UART: parses the host's commands, checks
// their checksums and answers from a sparse memory, with knobs for the faults
// the acknowledge filter must survive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "fake_bus.hpp"

namespace fake {

struct gencp_cmd {
  std::uint16_t flags, cmd, req_id;
  std::uint64_t address;
  std::uint32_t length;  // read length, or data bytes of a write
  std::vector<std::uint8_t> data;
};

class scripted_camera {
 public:
  explicit scripted_camera(unsigned port = 0);

  std::map<std::uint64_t, std::uint8_t> mem;
  std::vector<gencp_cmd> received;
  unsigned checksum_errors = 0;

  bool written_length = true;                   // write acks carry the written length
  std::deque<std::vector<std::uint8_t>> stray;  // bytes sent before the next acks, one entry per ack
  unsigned drop = 0;                            // commands answered with nothing
  std::deque<std::uint16_t> status;             // statuses of the next acks (0 = success)
  std::uint16_t pending_ms = 0;                 // send one pending ack before the next answer
  bool pending_then_silence = false;
  int req_id_offset = 0;                                   // added to the echoed request id
  std::function<std::uint16_t(std::size_t index)> ack_id;  // override the ack id of command `index`

  void put32(std::uint64_t a, std::uint32_t v);
  void put64(std::uint64_t a, std::uint64_t v);
  void put_bytes(std::uint64_t a, const std::vector<std::uint8_t>& b);

 private:
  void on_bytes(uart_port& u);
  void answer(uart_port& u, const gencp_cmd& c);
  std::size_t consumed_ = 0;
};

std::vector<std::uint8_t> gencp_ack(std::uint16_t status, std::uint16_t id, std::uint16_t req_id,
                                    const std::vector<std::uint8_t>& scd);

}  // namespace fake
