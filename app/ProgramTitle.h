#pragma once
// The production tool's window title and version text, which the usage text
// and the profiles' titles carry too.
constexpr const char* VIVADE_TITLE_TEXT = "Korvane 8574PD VIVade Ver 1, 0, 5, 4 (1.0.1.4) (1.0.0.10)";
