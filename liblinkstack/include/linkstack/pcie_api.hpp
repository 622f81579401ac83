// The card access functions of the DMA library that the link library uses.
#pragma once
#include <busmaster/pcie_dma.h>
