// Fuzzes the description loader (plain or zipped) and then every value a loaded map offers, over a
// register space that reads as zeros. Only GenApi exceptions are expected; anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "genapi/genapi.h"

namespace {

class ZeroPort : public genapi::IPort {
 public:
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buffer, int64_t, int64_t length) override { std::memset(buffer, 0, static_cast<size_t>(length)); }
  void Write(const void*, int64_t, int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  genapi::CNodeMapRef map;
  try {
    if (size >= 2 && data[0] == 'P' && data[1] == 'K')
      map._LoadXMLFromZIPData(data, size);
    else
      map._LoadXMLFromString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const genapi::GenericException&) {
    return 0;
  }
  ZeroPort port;
  genapi::NodeList_t nodes;
  map._GetNodes(nodes);
  for (auto* n : nodes)
    if (n->GetPrincipalInterfaceType() == genapi::intfIPort) map._Connect(&port, n->GetName());
  for (auto* n : nodes) {
    try {
      (void)n->GetAccessMode();
      if (auto* v = dynamic_cast<genapi::IValue*>(n); v && genapi::IsReadable(n)) {
        std::string text = v->ToString();
        if (genapi::IsWritable(n)) v->FromString(text);
      }
      n->InvalidateNode();
    } catch (const genapi::GenericException&) {
    }
  }
  return 0;
}
