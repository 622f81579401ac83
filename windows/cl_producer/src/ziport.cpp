// GenApi's port on a module: the producer's port read and write without the port lock.
#include <stdexcept>

#include "cl_producer/core.hpp"
#include "cl_producer/node_map.hpp"

namespace clwin {

// Carries register bytes between GenApi and the module behind handle_, turning the C return codes
// of _GCReadPort and _GCWritePort into std::invalid_argument. A null handle, a non-zero code and a
// size that differs from the requested length all throw. port_level_name stands apart and turns a
// handle kind into words.
void CZtIport::Read(void* buffer, int64_t address, int64_t length) {
  if (!handle_) throw std::invalid_argument("Read port is closed");
  size_t size = static_cast<size_t>(length);
  if (_GCReadPort(handle_, static_cast<uint64_t>(address), buffer, &size, false) != 0)
    throw std::invalid_argument("CPort::Read() error");
  // The call gets size by address, so it can come back changed: with 8 bytes asked and 4 reported,
  // this throws although the code was 0.
  if (size != static_cast<size_t>(length)) throw std::invalid_argument("Read size error");
}

void CZtIport::Write(const void* buffer, int64_t address, int64_t length) {
  if (!handle_) throw std::invalid_argument("Write port is closed");
  size_t size = static_cast<size_t>(length);
  if (_GCWritePort(handle_, static_cast<uint64_t>(address), buffer, &size, false) != 0)
    throw std::invalid_argument("CPort::Write() error");
  if (size != static_cast<size_t>(length)) throw std::invalid_argument("Write size error");
}

std::string port_level_name(int level) {
  switch (level) {
    case gentl::kind_system: return "System";
    case gentl::kind_interface: return "Interface";
    case gentl::kind_device: return "Device";
    case gentl::kind_remote_port: return "Remote Device";
    case gentl::kind_stream: return "Data Stream";
    case 5: return "Buffer";
    default: return "Null";
  }
}

}  // namespace clwin
