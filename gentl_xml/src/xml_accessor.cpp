/*
 * Carries GenApi's register access to one GenTL port: Read, Write and GetAccessMode become calls
 * on the producer library with the port handle. Producer failures cross over in two ways: the
 * access query logs them and reports NA, while a transfer logs them and throws a GenApi
 * AccessException, so a failed transfer cannot pass for a finished one.
 */
#include "gentl_xml/xml_accessor.h"

#include <string>

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using zentrova::app_logger;

xml_accessor::xml_accessor(const async_model::cti_ptr& cti, void* port, const std::string& name)
    : m_cti(cti), m_port(port), m_name(name) {}

// Asks in the order NI, NA, then read and write, and the first answer that settles the mode ends
// the queries. A query that fails gives NA, so a port that cannot tell its state is not used. For
// example NI 0, NA 0, read 1, write 0 gives RO.
genapi::EAccessMode xml_accessor::GetAccessMode() const {
  auto flag = [this](PORT_INFO_CMD cmd, bool& value) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint8_t byte = 0;
    size_t size = 1;
    if (m_cti->GCGetPortInfo(m_port, cmd, &type, &byte, &size) != GC_ERR_SUCCESS) {
      LOG_ERROR(app_logger(), "{} - get port access mode failed: {}", m_name, m_cti->GCGetLastError());
      return false;
    }
    value = byte != 0;
    return true;
  };
  bool ni = false, na = false, r = false, w = false;
  if (!flag(PORT_INFO_ACCESS_NI, ni)) return genapi::NA;
  if (ni) return genapi::NI;
  if (!flag(PORT_INFO_ACCESS_NA, na)) return genapi::NA;
  if (na) return genapi::NA;
  if (!flag(PORT_INFO_ACCESS_READ, r) || !flag(PORT_INFO_ACCESS_WRITE, w)) return genapi::NA;
  if (r && w) return genapi::RW;
  if (r) return genapi::RO;
  if (w) return genapi::WO;
  return genapi::NA;
}

void xml_accessor::Read(void* buffer, int64_t address, int64_t length) {
  size_t size = static_cast<size_t>(length);
  // Negative values are caught before the port call, since as unsigned numbers they would become
  // huge: a length of -1 turns into the largest size_t.
  if (length < 0 || address < 0 ||
      m_cti->GCReadPort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS) {
    const std::string text = m_cti->GCGetLastError();
    LOG_ERROR(app_logger(), "{} - read port at addr {:#08X} length {} failed: {}", m_name, address, length, text);
    GENAPI_THROW(AccessException, m_name + " - port read failed: " + text);
  }
  // What the producer did not deliver would be taken for a value.
  if (size != static_cast<size_t>(length)) {
    LOG_ERROR(app_logger(), "{} - read port at addr {:#08X} length {} failed: {} bytes delivered", m_name, address,
              length, size);
    GENAPI_THROW(AccessException, m_name + " - port read delivered " + std::to_string(size) + " of " +
                                      std::to_string(length) + " bytes");
  }
}

void xml_accessor::Write(const void* buffer, int64_t address, int64_t length) {
  // Goes in as the bytes offered and comes back as the bytes taken, which the check further down
  // compares with length.
  size_t size = static_cast<size_t>(length);
  if (length < 0 || address < 0 ||
      m_cti->GCWritePort(m_port, static_cast<uint64_t>(address), buffer, &size) != GC_ERR_SUCCESS) {
    const std::string text = m_cti->GCGetLastError();
    LOG_ERROR(app_logger(), "{} - write port at addr {:#08X} length {} failed: {}", m_name, address, length, text);
    GENAPI_THROW(AccessException, m_name + " - port write failed: " + text);
  }
  // A register the producer wrote in part holds neither the old value nor the new one.
  if (size != static_cast<size_t>(length)) {
    LOG_ERROR(app_logger(), "{} - write port at addr {:#08X} length {} failed: {} bytes taken", m_name, address, length,
              size);
    GENAPI_THROW(AccessException,
                 m_name + " - port write took " + std::to_string(size) + " of " + std::to_string(length) + " bytes");
  }
}

}  // namespace gentl_xml
