#pragma once
// Two bridges sharing one USB serial, as factory-fresh ones do: of one chip
// (one product ID) or of two. The host's names, the disk matching and a run
// must keep each bridge with its own drive in every case.
namespace krv::test {

struct SharedSerialChips {
    const char* name;
    const char* chips[2];  // the chips of ports 1 and 2
};

inline constexpr SharedSerialChips kSharedSerialChips[] = {
    {"one chip", {"KRV8574", "KRV8574"}},
    {"two chips", {"KRV8571", "KRV8572"}},
    {"two chips, the higher first", {"KRV8574", "KRV8573"}},
};

}  // namespace krv::test
