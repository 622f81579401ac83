// The GenApi-shaped engine: everything a caller needs.
#pragma once

#include "genapi/event_adapter.h"
#include "genapi/exceptions.h"
#include "genapi/interfaces.h"
#include "genapi/node_map_ref.h"
#include "genapi/persistence.h"
#include "genapi/pointer.h"
#include "genapi/types.h"
