// Factory and reference: text or zipped descriptions, from memory or files, into node maps.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "genapi/node_map_ref.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_loader.h"
#include "zip_reader.h"

namespace genapi {

namespace {
// Descriptions are files of a few megabytes; a folder, a device (/dev/zero) or a pipe is refused
// before reading, as is an absurd size.
constexpr std::uintmax_t kMaxFileSize = std::uintmax_t(512) << 20;

// Checks the kind of file, then its size, and only then opens and reads it. An empty file passes
// and gives an empty string.
std::string read_file(const gcstring& file_name) {
  std::error_code ec;
  // The error_code overload makes a failed lookup return here, so callers see a RuntimeException
  // and not a filesystem_error. Links are followed, so a link to a regular file is accepted.
  auto status = std::filesystem::status(std::string(file_name), ec);
  if (ec || !std::filesystem::exists(status)) GENAPI_THROW(RuntimeException, "Cannot open file '" + file_name + "'");
  if (!std::filesystem::is_regular_file(status))
    GENAPI_THROW(RuntimeException, "'" + file_name + "' is not a regular file");
  auto size = std::filesystem::file_size(std::string(file_name), ec);
  // The limit itself is allowed: exactly 512 MB passes, one byte more is refused.
  if (ec || size > kMaxFileSize)
    GENAPI_THROW(RuntimeException,
                 "File '" + file_name + "' is larger than " + std::to_string(kMaxFileSize >> 20) + " MB");
  std::ifstream in(file_name, std::ios::binary);
  if (!in) GENAPI_THROW(RuntimeException, "Cannot open file '" + file_name + "'");
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // The size was taken before the file was opened, so a file that shrank in between gives fewer
  // bytes and is refused, not returned with a tail of zeros.
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) != size)
    GENAPI_THROW(RuntimeException, "Cannot read file '" + file_name + "'");
  return text;
}

// Only ContentType_ZippedXml is unpacked; bytes of any other content type pass through unchanged.
std::string unpack(EContentType type, std::string bytes) {
  if (type == ContentType_ZippedXml) return detail::extract_first_xml_from_zip(bytes.data(), bytes.size());
  return bytes;
}
}  // namespace

CNodeMapFactory::CNodeMapFactory(EContentType content_type, const void* data, size_t size, ECacheUsage, bool) {
  if (!data && size) GENAPI_THROW(InvalidArgumentException, "No description data");
  // The bytes are copied, so the caller's buffer need not outlive this constructor.
  xml_ = unpack(content_type, std::string(static_cast<const char*>(data), size));
  // Kept apart from xml_, so an empty description still counts as loaded.
  loaded_ = true;
}

CNodeMapFactory::CNodeMapFactory(EContentType content_type, const gcstring& file_name, ECacheUsage, bool) {
  xml_ = unpack(content_type, read_file(file_name));
  loaded_ = true;
}

// Each call builds a separate map from the kept text. The caller owns the returned pointer and may
// hand it to CNodeMapRef::_Attach.
INodeMap* CNodeMapFactory::CreateNodeMap(const gcstring& device_name) const {
  if (!loaded_) GENAPI_THROW(LogicalErrorException, "The node map factory holds no description");
  return detail::build_node_map(xml_, device_name).release();
}

CNodeMapRef::CNodeMapRef(const gcstring& device_name) : device_name_(device_name) {}

// A reference takes one map at a time. On a throw the map already held stays, and the new one is
// deleted with the parameter.
void CNodeMapRef::attach(std::unique_ptr<INodeMap> map) {
  if (map_) GENAPI_THROW(LogicalErrorException, "Node map already created");
  map_ = std::move(map);
}

void CNodeMapRef::_LoadXMLFromFile(const gcstring& file_name) {
  // attach() checks this too; asking first avoids reading and parsing a file only to discard the
  // result.
  if (map_) GENAPI_THROW(LogicalErrorException, "Node map already created");
  attach(detail::build_node_map(read_file(file_name), device_name_));
}

void CNodeMapRef::_LoadXMLFromString(const gcstring& xml) {
  if (map_) GENAPI_THROW(LogicalErrorException, "Node map already created");
  attach(detail::build_node_map(xml, device_name_));
}

void CNodeMapRef::_LoadXMLFromZIPFile(const gcstring& zip_file_name) {
  if (map_) GENAPI_THROW(LogicalErrorException, "Node map already created");
  std::string bytes = read_file(zip_file_name);
  attach(detail::build_node_map(detail::extract_first_xml_from_zip(bytes.data(), bytes.size()), device_name_));
}

void CNodeMapRef::_LoadXMLFromZIPData(const void* data, size_t size) {
  if (map_) GENAPI_THROW(LogicalErrorException, "Node map already created");
  attach(detail::build_node_map(detail::extract_first_xml_from_zip(data, size), device_name_));
}

void CNodeMapRef::_Attach(INodeMap* node_map) {
  // Ownership is taken before any check, so when attach() throws because a map is already held,
  // node_map is deleted and the caller must not use it again.
  std::unique_ptr<INodeMap> owned(node_map);
  if (!owned) GENAPI_THROW(InvalidArgumentException, "No node map to attach");
  attach(std::move(owned));
}

// Leaves the reference empty but keeps device_name_, so another description can be loaded under
// the same name. Does nothing when no map is held.
void CNodeMapRef::_Destroy() { map_.reset(); }

// The forwarding methods below go through here, so without a map they throw an AccessException
// instead of dereferencing null.
INodeMap& CNodeMapRef::checked() const {
  if (!map_) GENAPI_THROW(AccessException, "Feature not present (reference not valid)");
  return *map_;
}

bool CNodeMapRef::_Connect(IPort* port, const gcstring& port_name) const { return checked().Connect(port, port_name); }
bool CNodeMapRef::_Connect(IPort* port) const { return checked().Connect(port); }
INode* CNodeMapRef::_GetNode(const gcstring& name) const { return checked().GetNode(name); }
void CNodeMapRef::_GetNodes(NodeList_t& nodes) const { checked().GetNodes(nodes); }
void CNodeMapRef::_InvalidateNodes() const { checked().InvalidateNodes(); }
void CNodeMapRef::_Poll(int64_t elapsed_time) const { checked().Poll(elapsed_time); }
// Works without a map, falling back to the name given at construction; an attached map reports its
// own name, which may differ.
gcstring CNodeMapRef::_GetDeviceName() const { return map_ ? map_->GetDeviceName() : device_name_; }

// ---- callbacks

CallbackHandleType Register(INode* node, NodeCallbackFunction callback, ECallbackType type) {
  if (!node) GENAPI_THROW(InvalidArgumentException, "Register: no node");
  return node->RegisterCallback(std::move(callback), type);
}

bool Deregister(CallbackHandleType handle) {
  if (!handle) return false;
  // The handle is the address of the callback's record, which names its node, so callers need not
  // pass the node. The record must still exist, as it is read before the node sees the handle.
  auto* rec = reinterpret_cast<detail::CallbackRecord*>(handle);
  return rec->node->DeregisterCallback(handle);
}

}  // namespace genapi
