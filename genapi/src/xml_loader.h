// XML description -> node graph.
#pragma once

#include <memory>
#include <string>

#include "node_map_impl.h"

namespace genapi::detail {

// Builds a complete node map or throws (naming the node and the problem); never a partial one.
std::unique_ptr<NodeMapImpl> build_node_map(std::string xml, const std::string& device_name);

}  // namespace genapi::detail
