/*
 * Keeps the process-wide current platform in one atomic pointer, and gives each device service a
 * backend left null a default that sees nothing attached. Clock, debug output, processes, volumes,
 * scsi and file media stay as the backend gave them; the accessors of the first five dereference
 * without a check. setCurrent publishes with release order and readers load with acquire, so a
 * thread that sees the pointer also sees the finished services.
 */
#include "platform/Platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/DeviceEventQueue.h"
#include "platform/NoDevices.h"
#include "platform/NoKernelIo.h"

namespace krv {

namespace {
std::atomic<Platform*> g_current{nullptr};
}

Platform::Platform(std::string backendName, PlatformServices services)
    : backendName_(std::move(backendName)), services_(std::move(services))
{
    if (!services_.usbTree)
        services_.usbTree = std::make_unique<NoUsbTree>();
    if (!services_.deviceSetup)
        services_.deviceSetup = std::make_unique<NoDeviceSetup>();
    if (!services_.blockDevices)
        services_.blockDevices = std::make_unique<NoBlockDevices>();
    if (!services_.deviceEvents)
        services_.deviceEvents = std::make_unique<DeviceEventQueue>();
    if (!services_.consolePrograms)
        services_.consolePrograms = std::make_unique<NoConsolePrograms>();
    if (!services_.systemInfo)
        services_.systemInfo = std::make_unique<NoSystemInfo>();
    if (!services_.kernelIo)
        services_.kernelIo = std::make_unique<NoKernelIo>();
}

Platform::~Platform()
{
    Platform* self = this;
    // Clears the pointer only while it still names this platform, so destroying one that was never
    // installed, or was replaced, leaves the installed one in place.
    g_current.compare_exchange_strong(self, nullptr);
}

Platform& Platform::current()
{
    Platform* p = g_current.load(std::memory_order_acquire);
    // With no platform installed, the process stops here rather than returning a null reference.
    if (!p) {
        std::fputs("internal error: no platform installed\n", stderr);
        std::abort();
    }
    return *p;
}

Platform* Platform::currentOrNull() { return g_current.load(std::memory_order_acquire); }

void Platform::setCurrent(Platform* platform) { g_current.store(platform, std::memory_order_release); }

}  // namespace krv
