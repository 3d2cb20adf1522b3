#pragma once
// The SCSI pass-through service on the bench: drives are opened by number
// and commands go to the bench's devices. It counts the handles it hands
// out, as a host would see a program open its drives.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/ScsiPassThrough.h"
#include "platform/bench/BenchDevices.h"

namespace krv::bench {

class BenchScsi : public ScsiPassThrough {
public:
    explicit BenchScsi(std::shared_ptr<BenchDevices> devices) : devices_(std::move(devices)) {}
    std::unique_ptr<ScsiDevice> open(DriveKind kind, int number) override;
    // The drives opened so far (handles handed out), of every kind and number.
    uint64_t opens() const { return opens_.load(); }

private:
    std::shared_ptr<BenchDevices> devices_;
    std::atomic<uint64_t> opens_{0};
};

}  // namespace krv::bench
