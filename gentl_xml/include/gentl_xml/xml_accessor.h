// The GenApi port of one GenTL module port: every register access GenApi makes
// becomes a GenTL port call through the producer binding.
#pragma once

#include <cstdint>
#include <string>

#include "genapi/genapi.h"
#include "sdk_helper/cti_cdtor.h"

namespace gentl_xml {

class xml_accessor : public genapi::IPort {
 public:
  xml_accessor(const async_model::cti_ptr& cti, void* port, const std::string& name);
  ~xml_accessor() override = default;

  // NI / NA / RO / WO / RW from the port's access flags; NA when a query fails (logged).
  genapi::EAccessMode GetAccessMode() const override;
  // A failed port call is logged, then thrown as genapi::AccessException, so
  // GenApi never takes a buffer the producer did not fill as the device's
  // value, nor a refused write as done.
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;

 private:
  async_model::cti_ptr m_cti;
  void* m_port;
  std::string m_name;
};

}  // namespace gentl_xml
