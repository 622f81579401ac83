// Optional: the GenApi and GenICam namespace names, for code written against the usual spellings
// (GenApi::CNodeMapRef, GenICam::GenericException). Include only where no other GenApi is visible.
#pragma once

#include "genapi/genapi.h"

namespace GenApi = genapi;
namespace GenICam = genapi;
