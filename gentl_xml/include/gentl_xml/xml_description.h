// Reading a module's GenApi description through its GenTL port: the port URL,
// the description's bytes and the node map built from them.  No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "genapi/genapi.h"
#include "sdk_helper/cti_cdtor.h"

namespace gentl_xml {

// Descriptions longer than this are refused before any buffer is allocated.
inline constexpr std::uint64_t max_description_size = std::uint64_t{64} << 20;

struct port_url {
  std::string file;     // file name without the kind
  bool zipped = false;  // "zip" (else "xml")
  std::uint64_t address = 0;
  std::uint64_t length = 0;
};

// The URL text of a GCGetPortURL answer: up to the first zero, cut at the
// first byte outside 32..126 (logged as a warning).  Empty when the answer is
// not a non-empty zero-terminated text.
std::string url_text(const unsigned char* bytes, std::size_t size);
// A "local:" URL (first letter in either case); nullopt for any other.
std::optional<port_url> parse_port_url(const std::string& url);
// Hexadecimal digits as an unsigned 64-bit number; more than 64 significant bits give 0.
std::uint64_t parse_hex64(std::string_view digits);

// The per-user folder for copies of zipped descriptions: created 0700, and
// used only when it is a real directory owned by this user with no access
// for others.  Empty (and logged) when it cannot be had.  `base` overrides
// the location for tests.
std::string private_folder(const std::string& base = {});
// Writes `data` as "<module>.zip" in the private folder through a temporary
// file and a rename (a planted link is replaced, never followed).  The path,
// or empty after a logged failure.
std::string save_private_copy(const std::string& module_name, const void* data, std::size_t size,
                              const std::string& base = {});

// Loads the description of `port` into `map` (which must be empty) and
// connects `accessor` under the port's name.  `url` gets the URL read.
// False after a logged failure.
bool load_description(const zentrova::cti& cti, void* port, const std::string& name, genapi::CNodeMapRef& map,
                      genapi::IPort& accessor, std::string& url);

}  // namespace gentl_xml
