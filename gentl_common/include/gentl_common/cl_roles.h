// The role words of a card in a set of Camera Link cards working together.
// A card's role byte (bits 16 to 23 of its version word) gives its role.
#pragma once

#include <cstdint>

namespace cl_role {
inline constexpr uint32_t common = 0;  // not in a set
inline constexpr uint32_t master = 0x10184;
inline constexpr uint32_t slave = 0x20184;
inline constexpr uint32_t multi = 0x30184;
inline constexpr uint32_t master_x = 0x40184;
}  // namespace cl_role

// The role of a role byte: 2 slave, 3 multi, 4 master_x, any other master.
constexpr uint32_t cl_role_of(uint32_t role_byte) {
  switch (role_byte) {
    case 2: return cl_role::slave;
    case 3: return cl_role::multi;
    case 4: return cl_role::master_x;
    default: return cl_role::master;
  }
}

// "COMMON", "MASTER", "SLAVE", "MULTI", "MASTERX"; "Unknown" for any other word.
constexpr const char* cl_role_name(uint32_t role) {
  switch (role) {
    case cl_role::common: return "COMMON";
    case cl_role::master: return "MASTER";
    case cl_role::slave: return "SLAVE";
    case cl_role::multi: return "MULTI";
    case cl_role::master_x: return "MASTERX";
    default: return "Unknown";
  }
}
