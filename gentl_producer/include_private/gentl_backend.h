// Seam between the producer framework and the card back end of one build.
// The back end fills one interface_info per card and owns the card handles.
#pragma once

#include <cstdint>
#include <string>

class CTLSystem;

// Per-card interface record. The back end owns its full content; the
// framework reads the fields below.
struct interface_info {
  std::string id;            // interface ID
  uint32_t card_index = 0;
  CTLSystem* system = nullptr;
  uint32_t link_count = 0;
  std::string vendor;
  std::string model;
};

inline constexpr int max_interface_records = 32;

// Initialises the back end; false leaves the producer uninitialised.
bool init_gentl_driver(const char* clear_file_path, const char* partial_file_path);
// Fills at most max_interface_records records; answers the number filled.
int init_interface_info(CTLSystem* system, interface_info* records);
