#pragma once
// What a results-table cell shows: its colours by colour mode and text, the
// colour mode of a drive's link cells, the capacity text.
#include <cstdint>
#include <string>

#include "ui/Colors.h"

struct CellColors {
    krv::ui::ColorRef crBack;
    krv::ui::ColorRef crText;
};

// Green for CELL_MODE_GREEN or the pass text, red for CELL_MODE_RED or the
// fail text (either in any case), else the mode's own colours.
CellColors stCellColors(uint8_t ucMode, const std::string& strText);
// Blue for a SuperSpeed link, a TBT3 or USB 3 tunnel; purple for a PCIe
// tunnel; orange otherwise.
uint8_t ucRowColorMode(const std::string& strUSBSpeed, uint8_t ucU4Mode);
// "<n> GB" above 1024 MiB, else "<n> MB"; empty for an unknown capacity.
std::string strCapacityText(uint64_t ullCapacity);
