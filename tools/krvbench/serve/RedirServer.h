#pragma once
// The bench's USB devices served over usbredir: a listening unix socket per
// bench port on a USB link (port-P.sock) and for the USB disk
// (port-usbdisk.sock), each taking one connection at a time and served on a
// thread of its own (PortLoop), so one port's held command never delays
// another's. The server owns nothing of the bench but its use: refresh(),
// on the caller's thread, applies the inbox, lets the bench's time pass and
// tells each port where its device is.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bench/Bench.h"
#include "tools/krvbench/serve/PortLoop.h"
#include "tools/krvbench/serve/RedirDevice.h"

namespace krv::serve {

struct ServedPort {
    int device = 0;             // a bench port, or bench::kUsbDisk
    std::string name;           // "3", "usbdisk"
    std::string socketPath;
    std::string speed;          // full, high, super
    Transport transport = Transport::Bot;
    std::string location;       // on the bench's USB tree, e.g. 0-8.2
    int listenFd = -1;
    std::unique_ptr<PortLoop> loop;
    std::optional<Presence> presence;   // as last posted to the loop
};

class RedirServer {
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{20};

    explicit RedirServer(bench::Bench& bench);
    ~RedirServer();
    RedirServer(const RedirServer&) = delete;
    RedirServer& operator=(const RedirServer&) = delete;

    // Listens on every socket, starts serving every port and then writes
    // SOCKET_DIR/ports.txt.
    bool listen(const std::string& socketDir, std::string& error);
    // Waits up to `timeoutMs` (a signal cuts it short); the bench is
    // refreshed when its period has passed.
    void runOnce(int timeoutMs);
    void refresh();
    // Every port's thread ends (a command the bench holds is given up), its
    // device leaves its peer; the sockets close. No thread is left.
    void shutdown();
    const std::vector<ServedPort>& ports() const { return ports_; }

private:
    bool writePortsFile(std::string& error) const;

    bench::Bench& bench_;
    std::string socketDir_;
    std::vector<ServedPort> ports_;
    std::chrono::steady_clock::time_point lastRefresh_{};
};

// How the device on `port` is offered: UAS on a SuperSpeed link unless the
// port's settings name Bulk-Only (UAS over USB 2 would need the READ and
// WRITE READY IUs; Bulk-Only is what a USB 2 link gets).
Transport transportFor(const bench::PortSettings& port, UsbDeviceSpeed speed);

}  // namespace krv::serve
