#pragma once
// The virtual machine's side of a usbredir connection, as QEMU's usb-redir
// device speaks it: it connects to a served device's socket, acknowledges
// disconnects, and sends control, configuration and bulk packets, each
// answered by id. The server's ports answer on their own threads; every
// wait turns the server's refresh (the inbox, the bench's time) on the
// test's thread and reads the guest's socket until the answer is there.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <usbredirparser.h>

#include "tools/krvbench/serve/RedirServer.h"

namespace krv::test {

struct Completion {
    uint8_t status = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
};

class RedirGuest {
public:
    RedirGuest(serve::RedirServer& server, const std::string& socketPath);
    ~RedirGuest();
    RedirGuest(const RedirGuest&) = delete;
    RedirGuest& operator=(const RedirGuest&) = delete;

    // Turns the server and the guest until `done` (false after a long while).
    bool pumpUntil(const std::function<bool()>& done);
    void pump(int rounds = 5);

    // The device as last connected; how many connects and disconnects came.
    std::optional<usb_redir_device_connect_header> device;
    int connects = 0;
    int disconnects = 0;
    std::optional<usb_redir_ep_info_header> endpoints;
    std::optional<usb_redir_interface_info_header> interfaces;

    Completion control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                       const std::vector<uint8_t>& out = {});
    std::vector<uint8_t> descriptor(uint8_t type, uint8_t index = 0, uint16_t language = 0, uint16_t length = 4096);
    uint8_t setConfiguration(uint8_t configuration);
    uint8_t setAltSetting(uint8_t alt);
    uint8_t allocStreams(uint32_t endpoints, uint32_t streams);
    // Sends a bulk packet and returns its id; its completion comes later.
    uint64_t sendBulk(uint8_t endpoint, uint32_t stream, const std::vector<uint8_t>& out, uint32_t inLength = 0);
    void cancel(uint64_t id);
    // Waits for the completion of `id`.
    std::optional<Completion> await(uint64_t id);
    bool done(uint64_t id) const { return completions_.count(id) != 0; }
    Completion bulkOut(uint8_t endpoint, const std::vector<uint8_t>& data, uint32_t stream = 0);
    Completion bulkIn(uint8_t endpoint, uint32_t length, uint32_t stream = 0);
    // Sends raw bytes past the parser: a peer that writes garbage.
    void sendRaw(const std::vector<uint8_t>& bytes);

private:
    struct Callbacks;
    serve::RedirServer& server_;
    int fd_ = -1;
    usbredirparser* parser_ = nullptr;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Completion> completions_;
};

// A Bulk-Only command block wrapper.
std::vector<uint8_t> commandBlock(uint32_t tag, uint32_t length, bool in, const std::vector<uint8_t>& cdb);
// A UAS Command IU.
std::vector<uint8_t> commandIu(uint16_t tag, const std::vector<uint8_t>& cdb);

}  // namespace krv::test
