/*
 * Maps a cell's colour mode and text to back and text colours. It also picks a drive row's colour
 * mode from its USB speed text and USB4 mode, and formats a capacity as MB or GB text.
 */
#include "app/ResultCells.h"

#include <algorithm>
#include <cctype>

#include "app/GUIText.h"
#include "app/Sprintf127.h"
#include "app/run/RunView.h"
#include "device/DevList.h"

namespace {

constexpr krv::ui::ColorRef kWhite = krv::ui::rgb(255, 255, 255);
constexpr krv::ui::ColorRef kBlack = krv::ui::rgb(0, 0, 0);

bool bEqualsIgnoringCase(const std::string& a, const std::string& b)
{
    // The four-iterator std::equal is false when the lengths differ. Otherwise letters compare
    // after toupper, one byte at a time.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

CellColors stCellColors(uint8_t ucMode, const std::string& strText)
{
    const CellColors green{krv::ui::rgb(0, 200, 0), kWhite};
    const CellColors red{krv::ui::rgb(255, 0, 0), kWhite};
    // Green is tested first: a CELL_MODE_RED cell whose text matches the pass text still shows
    // green, and a green-mode cell with the fail text stays green.
    if (ucMode == CELL_MODE_GREEN || bEqualsIgnoringCase(strText, g_GUIText.m_strPass))
        return green;
    if (ucMode == CELL_MODE_RED || bEqualsIgnoringCase(strText, g_GUIText.m_strFail))
        return red;
    switch (ucMode) {
    case CELL_MODE_BLUE: return {krv::ui::rgb(0, 0, 255), kWhite};
    case CELL_MODE_ORANGE: return {krv::ui::rgb(255, 165, 0), kWhite};
    case CELL_MODE_PURPLE: return {krv::ui::rgb(180, 0, 180), kWhite};
    default: return {kWhite, kBlack};
    }
}

uint8_t ucRowColorMode(const std::string& strUSBSpeed, uint8_t ucU4Mode)
{
    uint8_t ucMode = CELL_MODE_ORANGE;
    if (strUSBSpeed.find("SUPER") != std::string::npos || strUSBSpeed.find("PLUS") != std::string::npos)
        ucMode = CELL_MODE_BLUE;
    // The U4 mode overrides the speed text. Mode 2 gives purple even with "SUPER" in the speed,
    // and modes 1 and 3 give blue even with a slow link.
    if (ucU4Mode == 1 || ucU4Mode == 3)
        ucMode = CELL_MODE_BLUE;
    else if (ucU4Mode == 2)
        ucMode = CELL_MODE_PURPLE;
    return ucMode;
}

std::string strCapacityText(uint64_t ullCapacity)
{
    if (ullCapacity == DEV_CAPACITY_UNKNOWN)
        return {};
    // MiB as a 32-bit number, as the table has always shown it.
    const uint32_t dwMiB = static_cast<uint32_t>(ullCapacity >> 20);
    // Example: 2048 MiB gives "2 GB", 1536 MiB gives "1 GB" (integer division), and exactly 1024
    // MiB gives "1024 MB".
    return dwMiB > 1024 ? vSprintf127("%u GB", dwMiB / 1024) : vSprintf127("%u MB", dwMiB);
}
