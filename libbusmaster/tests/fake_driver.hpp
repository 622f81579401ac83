// A scripted driver behind libbusmaster's seam: records every request with the
// record as it arrived, and answers as the test says.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "busmaster/pcie_dma.h"
#include "driver_seam.hpp"

// Replaces the driver operations under the library with four lambdas that count or record what
// arrives. The lambdas capture nothing, so they reach the test's object through current(), which
// the constructor sets before it installs the table and the destructor clears. One fake can
// therefore be live at a time, and it must exist before a handle is opened and outlive that
// handle's destroy. A request is stored first and answered second, so tests can script results and
// still see what the library sent.
struct fake_driver {
  struct call {
    unsigned long request;
    std::vector<std::uint8_t> record;
  };
  std::vector<call> calls;
  std::vector<std::string> opened;
  int closes = 0;
  int writes = 0;
  ssize_t write_result = 0;
  bool open_fails = false;
  // Answers a request: 0, or an errno value (the request then fails).
  std::function<int(unsigned long, void*)> answer = [](unsigned long, void*) { return 0; };

  static fake_driver*& current() {
    static fake_driver* f = nullptr;
    return f;
  }

  fake_driver() {
    current() = this;
    static const busmaster::seam::driver_ops ops{[](const char* path, int) -> int {
                                                   auto* f = current();
                                                   f->opened.emplace_back(path);
                                                   if (f->open_fails) {
                                                     errno = ENOENT;
                                                     return -1;
                                                   }
                                                   // The path is already in the list here, so the first
                                                   // open yields 101 and the second 102.
                                                   return 100 + int(f->opened.size());
                                                 },
                                                 [](int, const void*, std::size_t, off_t) -> ssize_t {
                                                   ++current()->writes;
                                                   return current()->write_result;
                                                 },
                                                 [](int, unsigned long req, void* arg) -> int {
                                                   // Bits 16 to 29 of a Linux ioctl number hold the
                                                   // record size: 0x40085003 gives 0x4008, masked to 8
                                                   // bytes.
                                                   const std::size_t size = (req >> 16) & 0x3FFF;
                                                   call c{req, {}};
                                                   if (arg != nullptr && size > 0) {
                                                     c.record.resize(size);
                                                     std::memcpy(c.record.data(), arg, size);
                                                   }
                                                   // Stored before the answer runs, because the answer
                                                   // may write its results into the same memory.
                                                   current()->calls.push_back(std::move(c));
                                                   const int err = current()->answer(req, arg);
                                                   if (err != 0) {
                                                     errno = err;
                                                     return -1;
                                                   }
                                                   return 0;
                                                 },
                                                 [](int) -> int {
                                                   ++current()->closes;
                                                   return 0;
                                                 }};
    busmaster::seam::set_driver_ops(&ops);
  }
  ~fake_driver() {
    busmaster::seam::set_driver_ops(nullptr);
    current() = nullptr;
  }

  template <class T>
  T record(std::size_t i = 0) const {
    // Zeroed first, so a record shorter than T leaves the remaining bytes 0; an index with no call
    // throws from at().
    T t{};
    std::memcpy(&t, calls.at(i).record.data(), std::min(sizeof t, calls.at(i).record.size()));
    return t;
  }
};

// Opens card `index` on the fake driver.
inline pdd_hdl open_fake(std::uint32_t index = 0) {
  // Stays null if the create fails, as its result is not looked at here.
  pdd_hdl h = nullptr;
  pcie_dma_create_with_index(&h, index, false);
  return h;
}
