/*
 * Turns kernel uevents into arrival and removal notices on the device-event queue. Construction
 * binds or takes over a netlink socket, reports that listening began, records the devices already
 * present, then starts a thread. The thread polls the socket together with an eventfd that the
 * destructor signals to stop it. Each "add" event whose interface class resolves is stored in
 * `known_` by devpath and posted. Each "remove" event for a stored devpath posts the stored class
 * and name and drops the entry. The map is guarded by `knownMutex_` because the constructor and
 * the thread both write it.
 */
#include "platform/host/HostDeviceEvents.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/host/Sysfs.h"

namespace krv {

namespace {

constexpr size_t kMaxUevent = 8192;  // the kernel's UEVENT_BUFFER_SIZE is 2048

int openKernelSocket()
{
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events, before udev
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

HostDeviceEvents::HostDeviceEvents(std::string sysRoot, HostInterfaceNamer namer, std::function<uint64_t()> nowMs,
                                   HostChangeHooks hooks)
    : sysRoot_(std::move(sysRoot)), namer_(std::move(namer)), nowMs_(std::move(nowMs)), hooks_(std::move(hooks))
{
    // If the socket cannot be created or bound, start receives -1 and nothing listens.
    start(openKernelSocket());
}

HostDeviceEvents::HostDeviceEvents(int socket, bool kernelOnly, std::string sysRoot, HostInterfaceNamer namer,
                                   std::function<uint64_t()> nowMs, HostChangeHooks hooks)
    : sysRoot_(std::move(sysRoot)), namer_(std::move(namer)), nowMs_(std::move(nowMs)), hooks_(std::move(hooks)),
      kernelOnly_(kernelOnly)
{
    start(socket);
}

void HostDeviceEvents::start(int socket)
{
    socket_ = socket;
    // Without a socket no eventfd or thread is created, so `listening()` stays false and nothing
    // is ever posted.
    if (socket_ < 0)
        return;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // When the eventfd fails, the socket is kept without a thread and is closed only by the
    // destructor.
    if (stopFd_ < 0)
        return;
    // Listening first, then looking: a device that arrives in between is
    // both remembered and announced, never missed.
    if (hooks_.listening)
        hooks_.listening(true, socket_);
    rememberPresent();
    thread_ = std::thread([this] { run(); });
}

HostDeviceEvents::~HostDeviceEvents()
{
    // The thread's stop path returns without calling the hook, so the destructor reports the end
    // itself. If the thread had already ended on a socket error, the hook hears false a second
    // time here.
    if (thread_.joinable() && hooks_.listening)
        hooks_.listening(false, -1);   // before the socket closes
    if (thread_.joinable()) {
        uint64_t one = 1;
        // Adding 1 to the eventfd counter makes it readable and wakes the poll; the write is
        // retried only when a signal interrupts it.
        while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (stopFd_ >= 0)
        ::close(stopFd_);
    if (socket_ >= 0)
        ::close(socket_);
}

void HostDeviceEvents::run()
{
    std::vector<char> buffer(kMaxUevent);
    auto deaf = [this] {
        if (hooks_.listening)
            hooks_.listening(false, -1);
    };
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return deaf();
        }
        // Stop is checked before the socket, so a notice still waiting after destruction began is
        // not handled.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                return deaf();
            continue;
        }
        // Before the notice leaves the socket: until then a look-up sees it
        // waiting there (HostMachine::followChanges), after it the change.
        if (hooks_.changed)
            hooks_.changed();
        sockaddr_nl sender{};
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        // Non-blocking, so a readiness that has gone by the time of the read cannot hang the
        // thread and leave the stop eventfd unseen.
        ssize_t n = ::recvmsg(socket_, &message, MSG_DONTWAIT);
        // ENOBUFS: the kernel dropped events while we were slow; the
        // program's next scan sees the devices as they are (read anew, as
        // told above).
        if (n <= 0 && (fds[0].revents & POLLHUP))
            return deaf();   // shut down and drained: it would poll as ready for ever
        if (n <= 0)
            continue;
        // Netlink marks kernel datagrams with sender port id 0. A datagram from any other port, or
        // one without a full netlink address, is skipped.
        if (kernelOnly_ && (message.msg_namelen != sizeof sender || sender.nl_pid != 0))
            continue;
        if (std::optional<HostUevent> event = parseUevent(buffer.data(), static_cast<size_t>(n)))
            handle(*event);
    }
}

void HostDeviceEvents::remember(const std::string& folder)
{
    std::optional<std::string> resolved = host::sysfs::resolve(folder);
    std::optional<std::string> root = host::sysfs::resolve(sysRoot_);
    // Folders outside the resolved sysfs root are ignored. Appending "/" keeps a root "/sys" from
    // matching "/sys2/...".
    if (!resolved || !root || !resolved->starts_with(*root + "/"))
        return;
    HostUevent event;
    event.action = "add";
    // The devpath keeps its leading slash: with root "/sys" and folder "/sys/devices/x/usb1" it is
    // "/devices/x/usb1", the same form uevents carry, so later removals find the entry.
    event.devpath = resolved->substr(root->size());
    std::string uevent = host::sysfs::read(*resolved + "/uevent", false).value_or("");
    size_t at = uevent.find("DEVTYPE=");
    // DEVTYPE counts only at the start of a line. In "MAJOR=8\nDEVTYPE=disk\n" the value runs from
    // 8 characters past the match to the newline, giving "disk"; without a trailing newline it
    // runs to the end of the text.
    if (at != std::string::npos && (at == 0 || uevent[at - 1] == '\n'))
        event.devtype = uevent.substr(at + 8, uevent.find('\n', at) - at - 8);
    event.subsystem = host::sysfs::linkName(*resolved + "/subsystem").value_or("");
    std::optional<Guid> interfaceClass = interfaceClassOf(event, sysRoot_);
    if (!interfaceClass)
        return;
    std::lock_guard<std::mutex> lock(knownMutex_);
    // An entry already stored for the devpath is replaced.
    known_[event.devpath] = Known{*interfaceClass, namer_ ? namer_(*interfaceClass, *resolved) : std::string{}};
}

void HostDeviceEvents::rememberPresent()
{
    // Names with a colon are USB interfaces rather than devices, so only devices and hubs are
    // recorded.
    for (const std::string& name : host::sysfs::list(sysRoot_ + "/bus/usb/devices"))
        if (name.find(':') == std::string::npos)
            remember(sysRoot_ + "/bus/usb/devices/" + name);
    for (const std::string& name : host::sysfs::list(sysRoot_ + "/class/block"))
        remember(sysRoot_ + "/class/block/" + name);
}

void HostDeviceEvents::handle(const HostUevent& event)
{
    DeviceEvent notice;
    // Without a clock the notice's time is 0.
    notice.atMs = nowMs_ ? nowMs_() : 0;
    // A repeated "add" for a devpath replaces the stored entry and posts a second arrival; an
    // empty name from the namer is stored and posted as it is.
    if (event.action == "add") {
        std::optional<Guid> interfaceClass = interfaceClassOf(event, sysRoot_);
        if (!interfaceClass)
            return;
        Known known{*interfaceClass, namer_ ? namer_(*interfaceClass, sysRoot_ + event.devpath) : std::string{}};
        {
            std::lock_guard<std::mutex> lock(knownMutex_);
            known_[event.devpath] = known;
        }
        notice.kind = DeviceEventKind::Arrival;
        notice.interfaceClass = known.interfaceClass;
        notice.devicePath = known.devicePath;
    } else if (event.action == "remove") {
        std::lock_guard<std::mutex> lock(knownMutex_);
        auto it = known_.find(event.devpath);
        if (it == known_.end())
            return;
        notice.kind = DeviceEventKind::RemoveComplete;
        notice.interfaceClass = it->second.interfaceClass;
        notice.devicePath = it->second.devicePath;
        known_.erase(it);
    } else {
        // Any other action is ignored.
        return;
    }
    post(notice);
}

}  // namespace krv
