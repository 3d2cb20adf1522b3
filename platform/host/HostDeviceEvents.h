#pragma once
// Device notices on a Linux host: a thread reads the kernel's uevents
// (NETLINK_KOBJECT_UEVENT, group 1) and queues an arrival or removal for
// every USB device or hub, disk or CD-ROM behind USB, and partition that
// comes or goes, named by the device paths the device-setup service gives.
// A removal's name is the one given at arrival (or at start for what was
// there already): by then the device's sysfs folder is gone.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/DeviceEventQueue.h"
#include "platform/host/HostUevent.h"

namespace krv {

// The device path of the interface of class `interfaceClass` that the
// device at sysfs folder `sysPath` offers; "" when it offers none.
using HostInterfaceNamer = std::function<std::string(const Guid& interfaceClass, const std::string& sysPath)>;

// Told when the kernel's notices begin to reach the queue (`listening(true,
// socket)`, before the devices present are looked at; the socket they come
// in on, still the queue's) and when they stop reaching it (`listening(false,
// -1)`: the socket failed or the queue ends), and at every notice or lost
// notice in between (`changed`, before the notice is read off the socket):
// what keeps a snapshot of the machine drops it there.
struct HostChangeHooks {
    std::function<void(bool heard, int socket)> listening;
    std::function<void()> changed;
};

class HostDeviceEvents : public DeviceEventQueue {
public:
    // Listens to the kernel. Without the socket (no rights, no netlink) the
    // queue still works and never fills: the program's own scans carry on.
    HostDeviceEvents(std::string sysRoot, HostInterfaceNamer namer, std::function<uint64_t()> nowMs,
                     HostChangeHooks hooks = {});
    // Listens on `socket` (taken over): datagrams carrying uevents. With
    // `kernelOnly` a datagram counts only when the kernel sent it.
    HostDeviceEvents(int socket, bool kernelOnly, std::string sysRoot, HostInterfaceNamer namer,
                     std::function<uint64_t()> nowMs, HostChangeHooks hooks = {});
    ~HostDeviceEvents() override;

    bool listening() const { return thread_.joinable(); }

private:
    struct Known {
        Guid interfaceClass;
        std::string devicePath;
    };

    void start(int socket);
    void run();
    void rememberPresent();
    void remember(const std::string& folder);
    void handle(const HostUevent& event);

    std::string sysRoot_;
    HostInterfaceNamer namer_;
    std::function<uint64_t()> nowMs_;
    HostChangeHooks hooks_;
    bool kernelOnly_ = true;
    int socket_ = -1;
    int stopFd_ = -1;
    std::mutex knownMutex_;
    std::map<std::string, Known> known_;   // by devpath
    std::thread thread_;
};

}  // namespace krv
