// A module's GenApi side: the port GenApi reads and writes the module's
// registers through, and the node map built from the module's own description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "genapi/genapi.h"
#include "gentl_common/handle_kind.h"
#include "zt_gentl_api.h"

namespace clwin {

// GenApi's access to a module's registers: the producer's own port read and
// write, without the port lock (the caller already holds its locks).
class CZtIport : public genapi::IPort {
 public:
  CZtIport(void* module_handle, gentl::handle_kind port_level) : handle_(module_handle), level_(port_level) {}
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;
  genapi::EAccessMode GetAccessMode() const override { return handle_ ? genapi::RW : genapi::NA; }
  void* handle() const { return handle_; }
  gentl::handle_kind level() const { return level_; }

 private:
  void* handle_;
  gentl::handle_kind level_;
};
std::string port_level_name(int level);

// Reads a module description file of the producer folder's xml\cl\ (or xml\cxp\).
int read_module_file(const char* name, bool cxp, void* buffer, std::size_t* size, bool log_errors);

// The node map of a module built from its own port's first URL.
struct module_node_map {
  std::shared_ptr<CZtIport> port;
  std::shared_ptr<genapi::CNodeMapRef> map;
  std::string file_name;
};

// Builds a module's node map from its port's first URL ("local:" only);
// an empty result on any failure. `trace` writes the system's trace lines.
module_node_map build_node_map(void* module, gentl::handle_kind level, const char* port_name, bool trace);
// Reads a module's description through its URL (zt_get_xml).
int read_module_xml(void* module, gentl::handle_kind level, uint32_t url_index, void* buffer, size_t* size);

}  // namespace clwin
