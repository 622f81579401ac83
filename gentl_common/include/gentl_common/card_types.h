// Card-type codes (the type word of a card's channel information) and the card
// families the producers group them into.
#pragma once

#include <cstdint>

namespace card_type {
inline constexpr uint32_t arden = 384;
inline constexpr uint32_t birch = 385;
inline constexpr uint32_t cedar = 386;
inline constexpr uint32_t dogwood = 387;
inline constexpr uint32_t elmira = 388;  // CoaXPress over fibre
inline constexpr uint32_t firth = 389;   // CoaXPress over fibre
inline constexpr uint32_t gorse = 390;
inline constexpr uint32_t hazel = 391;
inline constexpr uint32_t ilex = 392;
inline constexpr uint32_t juniper = 400;  // the Camera Link card
}  // namespace card_type

// A card that carries CoaXPress over fibre.
constexpr bool is_fibre_card(uint32_t type) { return type == card_type::elmira || type == card_type::firth; }

// The model name of a card type, for cards whose flash holds no information block.
constexpr const char* card_model_name(uint32_t type) {
  switch (type) {
    case card_type::arden: return "Arden";
    case card_type::birch: return "Birch";
    case card_type::cedar: return "Cedar";
    case card_type::dogwood: return "Dogwood";
    case card_type::elmira: return "Elmira";
    case card_type::firth: return "Firth";
    case card_type::gorse: return "Gorse";
    case card_type::hazel: return "Hazel";
    case card_type::ilex: return "Ilex";
    case card_type::juniper: return "Juniper";
    default: return "Kapok";
  }
}

// Card family codes: the low byte is the family, the byte above it a variant.
inline constexpr uint32_t first_card_family = 1;    // the first CoaXPress family
inline constexpr uint32_t second_card_family = 2;   // the second CoaXPress family
inline constexpr uint32_t fibre_card_family = 3;    // CoaXPress over fibre
inline constexpr uint32_t camera_link_family = 16;  // the low byte of every Camera Link family
inline constexpr uint32_t camera_link_family_v2 = 0x210;
inline constexpr uint32_t camera_link_family_v3 = 0x310;

constexpr bool is_camera_link_family(uint32_t family) {
  return family == camera_link_family || family == camera_link_family_v2 || family == camera_link_family_v3;
}

// A card type's family. A type the table does not know belongs to `unknown_family`: the Linux
// producers count it in the first family, the Windows Camera Link producer in the second.
constexpr uint32_t card_family(uint32_t type, uint32_t unknown_family) {
  switch (type) {
    case card_type::arden:
    case card_type::birch:
    case 393: return first_card_family;  // a first-family type without a model name
    case card_type::cedar:
    case card_type::dogwood: return second_card_family;
    case card_type::elmira:
    case card_type::firth: return fibre_card_family;
    case card_type::gorse: return 4;
    case card_type::hazel:
    case card_type::ilex: return 5;
    case card_type::juniper: return camera_link_family;
    default: return unknown_family;
  }
}
