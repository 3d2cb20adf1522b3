/*
 * Serves each USB-attached bench device on a listening unix socket of its own, with a PortLoop
 * thread per socket, and tells every loop where its device is on the bus. listen() must run first:
 * it fills ports_, calls refresh() once so each loop has its first presence queued, starts the
 * loops and then publishes ports.txt. After that, runOnce() sleeps until the refresh period is due
 * and then refreshes. shutdown() asks every loop to stop before it joins any of them, then removes
 * the sockets and ports.txt.
 */
#include "tools/krvbench/serve/RedirServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchTopology.h"

namespace krv::serve {

namespace {

// Any speed other than Super or High is reported as "full".
const char* speedName(UsbDeviceSpeed speed)
{
    switch (speed) {
    case UsbDeviceSpeed::Super: return "super";
    case UsbDeviceSpeed::High: return "high";
    default: return "full";
    }
}

int listenOn(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path (108
    // bytes on Linux) is refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    ::unlink(path.c_str());   // a socket left by a server that did not end cleanly
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// For example, a High-speed link always gets Bot. A Super link whose settings leave
// storageDriverGiven false gets Uas, even if storageDriver holds Bot.
Transport transportFor(const bench::PortSettings& port, UsbDeviceSpeed speed)
{
    if (speed != UsbDeviceSpeed::Super)
        return Transport::Bot;
    const bool botNamed = port.storageDriverGiven && port.storageDriver == bench::StorageDriver::Bot;
    return botNamed ? Transport::Bot : Transport::Uas;
}

RedirServer::RedirServer(bench::Bench& bench) : bench_(bench) {}

RedirServer::~RedirServer()
{
    shutdown();
}

bool RedirServer::listen(const std::string& socketDir, std::string& error)
{
    socketDir_ = socketDir;
    const bench::BenchSettings settings = bench_.settings();
    bench::Topology topology;
    std::string why;
    if (!bench::buildTopology(settings, topology, why)) {
        error = why;
        return false;
    }
    // Bench ports are numbered from 1: device 3 becomes name "3" and socket port-3.sock, and it
    // reads settings.ports[2] and topology.ports[2]. The USB disk always gets Bot, whatever its
    // speed.
    for (const bench::DeviceView& view : bench_.devices().views()) {
        if (view.attachment != bench::Attachment::Usb)
            continue;   // the system disk, and bridges on a PCIe tunnel
        ServedPort port;
        port.device = view.device;
        const bool usbDisk = view.device == bench::kUsbDisk;
        port.name = usbDisk ? "usbdisk" : std::to_string(view.device);
        port.speed = speedName(view.usb.speed);
        port.transport = usbDisk ? Transport::Bot
                                 : transportFor(settings.ports[static_cast<size_t>(view.device - 1)], view.usb.speed);
        // When the topology has no entry for the device, location stays empty and ports.txt prints
        // "location=" with nothing after it.
        if (usbDisk && topology.usbDisk)
            port.location = bench::formatUsbLocation(*topology.usbDisk);
        else if (!usbDisk && static_cast<size_t>(view.device) <= topology.ports.size())
            port.location = bench::formatUsbLocation(topology.ports[static_cast<size_t>(view.device - 1)]);
        port.socketPath = socketDir + "/port-" + port.name + ".sock";
        port.listenFd = listenOn(port.socketPath, error);
        // The failing port is not kept, but ports pushed before it stay in ports_.
        if (port.listenFd < 0)
            return false;
        const int device = port.device;
        bench::BenchDevices& devices = bench_.devices();
        port.loop = std::make_unique<PortLoop>(
            port.listenFd, [&devices, device](uint64_t generation, ScsiCommand& command, const StopSource& stop) {
                return devices.executeHost(bench::DeviceTarget{device, bench::Unit::Disk, generation}, command, &stop);
            });
        ports_.push_back(std::move(port));
    }
    // Called before any loop starts, so each loop already has the device's current presence posted
    // when its thread begins.
    refresh();
    for (ServedPort& port : ports_)
        port.loop->start();
    return writePortsFile(error);
}

// Writes one line per port, such as "port=3 socket=DIR/port-3.sock speed=super transport=uas
// location=0-8.2". The lines go to a .tmp file that is then renamed over ports.txt, so a reader
// sees either the old file or the whole new one.
bool RedirServer::writePortsFile(std::string& error) const
{
    const std::string path = socketDir_ + "/ports.txt";
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const ServedPort& p : ports_)
            out << "port=" << p.name << " socket=" << p.socketPath << " speed=" << p.speed
                << " transport=" << (p.transport == Transport::Uas ? "uas" : "bot") << " location=" << p.location
                << "\n";
        // Flushing before the check makes a failed write show up here, before the rename can
        // publish a partial file.
        out.flush();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The device counts as present only when it is both connected and its USB status is Connected.
// Otherwise the port's presence is none, meaning off the bus.
void RedirServer::refresh()
{
    lastRefresh_ = std::chrono::steady_clock::now();
    bench_.processInbox();
    bench::BenchDevices& devices = bench_.devices();
    devices.poll();
    const std::vector<bench::DeviceView> views = devices.views();
    for (ServedPort& port : ports_) {
        std::optional<Presence> presence;
        for (const bench::DeviceView& view : views)
            if (view.device == port.device && view.connected && view.usbStatus == bench::UsbPortStatus::Connected)
                presence = Presence{ServedDevice{view.usb, port.transport}, view.generation};
        // Presence compares both the descriptors and the generation, so a re-appearance with the
        // same descriptors is still posted to the loop.
        if (presence != port.presence) {
            port.presence = presence;
            port.loop->post(presence);
        }
    }
}

// Example: with a 20 ms period, a last refresh 5 ms ago and timeoutMs 100, the call waits 16 ms
// (15, plus 1 to cover the truncation to milliseconds) and then refreshes. With timeoutMs 0 it
// never waits and refreshes only if the period is already due.
void RedirServer::runOnce(int timeoutMs)
{
    const auto due = lastRefresh_ + kRefreshPeriod;
    const auto now = std::chrono::steady_clock::now();
    if (timeoutMs > 0 && now < due) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(wait, timeoutMs)));
    }
    if (std::chrono::steady_clock::now() - lastRefresh_ >= kRefreshPeriod)
        refresh();
}

void RedirServer::shutdown()
{
    // Every port is asked first, so a held command on one does not keep
    // the others waiting for their turn to end.
    for (ServedPort& port : ports_)
        port.loop->requestStop();
    // Each loop is joined before its listening socket is closed and unlinked. Because ports_ ends
    // empty, a second call, such as the one from the destructor, does nothing.
    for (ServedPort& port : ports_) {
        port.loop->join();
        if (port.listenFd >= 0) {
            ::close(port.listenFd);
            ::unlink(port.socketPath.c_str());
        }
        port.listenFd = -1;
    }
    if (!ports_.empty())
        ::unlink((socketDir_ + "/ports.txt").c_str());
    ports_.clear();
}

}  // namespace krv::serve
