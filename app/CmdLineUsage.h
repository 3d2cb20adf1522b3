#pragma once
// The usage text "/?" shows: on the console in command-line mode, in a box
// in the window.
#include <string>

std::string strUsageText();
