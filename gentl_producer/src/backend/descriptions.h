// The module descriptions of this project's card families (configuration
// files) and the devices' factory user sets, by card family (card_family() of
// gentl_common/card_types.h): what the CoaXPress and Camera Link back ends
// answer for interface_info::interface_xml and device_link::descriptions.
#pragma once

#include <cstdint>

#include "card_backend.h"

const char* interface_description(uint32_t family);
const char* interface_factory_set(uint32_t family);
device_descriptions device_descriptions_of(uint32_t family);
