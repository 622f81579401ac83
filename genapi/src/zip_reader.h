// Takes the first ".xml" entry out of a zip archive (stored or deflated).
#pragma once

#include <cstddef>
#include <string>

namespace genapi::detail {

// Throws RuntimeException naming the problem: not a zip archive, no XML inside, damaged entry.
std::string extract_first_xml_from_zip(const void* data, size_t size);

}  // namespace genapi::detail
