#include "device/UsbPortText.h"

#include <memory>

#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/UsbTree.h"

std::string strUsbPortText(const std::string& strHubName, uint32_t ulHubPort)
{
    // A text for a message: asking leaves the thread's last error as it was.
    const uint32_t dwError = krv::lastError();
    krv::UsbPortName name{strHubName, ulHubPort};
    std::unique_ptr<krv::UsbHub> hub = krv::Platform::current().usbTree().openHub(strHubName);
    if (!hub || !hub->systemName(ulHubPort, name))
        name = krv::UsbPortName{strHubName, ulHubPort};
    krv::setLastError(dwError);
    return "hub " + name.hub + " port " + std::to_string(name.port);
}
