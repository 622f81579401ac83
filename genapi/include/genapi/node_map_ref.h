// Building node maps: CNodeMapFactory turns a description (XML text or zipped XML, in memory or in a
// file) into a node map; CNodeMapRef holds one, shared between its copies, and forwards to it.
#pragma once

#include <cstddef>
#include <memory>

#include "genapi/interfaces.h"

namespace genapi {

class CNodeMapFactory {
 public:
  CNodeMapFactory() = default;
  // The description as bytes (XML text or a zip archive holding it).
  CNodeMapFactory(EContentType content_type, const void* data, size_t size,
                  ECacheUsage cache_usage = CacheUsage_Automatic, bool suppress_strings = false);
  // The description in a file.
  CNodeMapFactory(EContentType content_type, const gcstring& file_name, ECacheUsage cache_usage = CacheUsage_Automatic,
                  bool suppress_strings = false);

  bool IsEmpty() const { return !loaded_; }
  // Parses the description and builds a new node map owned by the caller (delete it, or hand it
  // to CNodeMapRef::_Attach). Throws with the node and the problem when the description is bad.
  INodeMap* CreateNodeMap(const gcstring& device_name = "Device") const;

  // Kept for callers written against a caching factory: this engine keeps no process-wide cache.
  static void ClearCache() {}

 private:
  bool loaded_ = false;
  std::string xml_;
};

class CNodeMapRef {
 public:
  explicit CNodeMapRef(const gcstring& device_name = "Device");
  CNodeMapRef(const CNodeMapRef&) = default;
  CNodeMapRef& operator=(const CNodeMapRef&) = default;
  ~CNodeMapRef() = default;

  // Loaders: each throws LogicalErrorException when the reference already holds a node map.
  void _LoadXMLFromFile(const gcstring& file_name);
  void _LoadXMLFromString(const gcstring& xml);
  void _LoadXMLFromZIPFile(const gcstring& zip_file_name);
  void _LoadXMLFromZIPData(const void* data, size_t size);
  // Takes ownership of a node map built by CNodeMapFactory.
  void _Attach(INodeMap* node_map);
  void _Destroy();
  bool _IsInitialized() const { return static_cast<bool>(map_); }

  bool _Connect(IPort* port, const gcstring& port_name) const;
  bool _Connect(IPort* port) const;
  INode* _GetNode(const gcstring& name) const;
  void _GetNodes(NodeList_t& nodes) const;
  void _InvalidateNodes() const;
  void _Poll(int64_t elapsed_time) const;
  gcstring _GetDeviceName() const;
  // The node map; null while nothing is loaded.
  INodeMap* _Ptr() const { return map_.get(); }
  operator INodeMap*() const { return map_.get(); }  // NOLINT: GenApi-style implicit access

 private:
  INodeMap& checked() const;
  void attach(std::unique_ptr<INodeMap> map);

  gcstring device_name_;
  std::shared_ptr<INodeMap> map_;
};

}  // namespace genapi
