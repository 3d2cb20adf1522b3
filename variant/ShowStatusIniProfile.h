#pragma once
// The settings file of KRV857xShowStatus.
#include "app/settings/IniProfile.h"

// Version 1007, 101 counted lines, the device options and the USB4 link
// options as keys, no forced fields.
const IniProfile& IniProfileVariant();
