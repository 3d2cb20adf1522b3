#pragma once
// One served USB device on one usbredir connection, as the "USB host" side
// of the protocol: the peer (a virtual machine's usb-redir device) sees a
// device connect when the bench device is on the bus, and a disconnect when
// it leaves; a new appearance of it on the bus (a reset, a re-plug) is a
// disconnect followed by a connect with its descriptors as they are then.
// Standard and mass-storage class control requests are answered here; the
// bulk pipes go to the Bulk-Only or UAS transport of the current alternate
// setting. The socket is non-blocking; whatever cannot be written at once
// waits for the next writable().
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/krvbench/serve/BotTransport.h"
#include "tools/krvbench/serve/BulkPipe.h"
#include "tools/krvbench/serve/UasTransport.h"
#include "tools/krvbench/serve/UsbDescriptors.h"

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;

namespace krv::serve {

// The device as it is on the bus now.
struct Presence {
    ServedDevice device;
    uint64_t generation = 0;
    bool operator==(const Presence&) const = default;
};

class RedirDevice : public BulkReplies {
public:
    // Runs a command on the appearance `generation` of the device.
    using Executor = std::function<bool(uint64_t generation, ScsiCommand& command)>;

    explicit RedirDevice(Executor execute);
    ~RedirDevice() override;
    RedirDevice(const RedirDevice&) = delete;
    RedirDevice& operator=(const RedirDevice&) = delete;

    // Takes a new connection; one already there is dropped.
    void attach(int fd);
    int fd() const { return fd_; }
    bool wantsWrite() const;
    // Leaving waits for the host to take a command's status: the caller
    // looks again (update) after a while even when nothing else happens.
    bool leaveHeld() const { return leaveHeld_.has_value(); }
    // The socket has data, or room: false once the connection is gone.
    bool readable();
    bool writable();
    // Where the device is now (none: off the bus).
    void update(std::optional<Presence> presence);
    // Tells the peer the device is gone, sends what it can and closes.
    void detach();
    // The appearance the peer has been told of; 0: none.
    uint64_t shownGeneration() const { return shown_; }

    void complete(const BulkPacket& packet, PacketStatus status, const uint8_t* data, uint32_t length) override;

private:
    struct Callbacks;
    friend struct Callbacks;

    void sync();
    void connectDevice();
    void disconnectDevice();
    void sendInterfaces();
    void newTransports();
    void control(uint64_t id, const usb_redir_control_packet_header& header, const uint8_t* data, int length);
    void bulk(uint64_t id, const usb_redir_bulk_packet_header& header, uint8_t* data, int length);
    void flushWrites();
    // Closes a connection that failed; true while there is one.
    bool alive();
    void closeConnection();

    Executor execute_;
    int fd_ = -1;
    bool eof_ = false;
    usbredirparser* parser_ = nullptr;
    bool hello_ = false;
    bool awaitingAck_ = false;
    std::optional<Presence> wanted_;
    std::optional<ServedDevice> device_;   // what the peer was shown
    uint64_t shown_ = 0;
    uint8_t configuration_ = 0;
    uint8_t alt_ = 0;
    // When a device that must leave first owed the host its last answer.
    std::optional<std::chrono::steady_clock::time_point> leaveHeld_;
    std::unique_ptr<BotTransport> bot_;
    std::unique_ptr<UasTransport> uas_;
};

}  // namespace krv::serve
