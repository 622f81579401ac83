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
  // Filled by the card back end.
  std::string text1;  // card name of the channel information (at most 64 characters)
  std::string text2;  // card type in decimal
  std::string text3;  // serial number (at most 16 characters)
  std::string text4;  // firmware version "upper.lower"
  std::string display_name;
  uint32_t card_type = 0;
  const char* interface_xml = nullptr;  // written by the interface module
  uint8_t byte_field = 0;
  uint32_t role_word = 0;
  uint32_t role_count = 0;
  uint32_t device_word = 0;
};

inline constexpr int max_interface_records = 32;

// Initialises the back end; false leaves the producer uninitialised.
bool init_gentl_driver(const char* clear_file_path, const char* partial_file_path);
// Fills at most max_interface_records records; answers the number filled.
int init_interface_info(CTLSystem* system, interface_info* records);
