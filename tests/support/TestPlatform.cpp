/*
 * Builds the services a TestPlatform hands to Platform, and installs the test platform as the
 * current one for as long as it lives. TempDir makes a fresh folder with mkdtemp and deletes it,
 * with its contents, when it goes.
 */
#include "tests/support/TestPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/linux/LinuxProcesses.h"

namespace krv::test {

namespace {
PlatformServices makeServices(std::unique_ptr<KernelIo> kernelIo = nullptr)
{
    PlatformServices s;
    s.kernelIo = std::move(kernelIo);
    s.clock = std::make_unique<VirtualClock>();
    s.debugOutput = std::make_unique<CaptureDebugOutput>();
    s.processes = std::make_unique<LinuxProcesses>();
    s.volumes = std::make_unique<LetterTable>();
    return s;
}
}  // namespace

TestPlatform::TestPlatform() : TestPlatform(nullptr) {}

// The casts hold because makeServices built exactly these types. previous_ is read before
// setCurrent so that the destructor can put it back.
TestPlatform::TestPlatform(std::unique_ptr<KernelIo> kernelIo)
    : Platform("test", makeServices(std::move(kernelIo))),
      clock_(static_cast<VirtualClock*>(&clock())),
      capture_(static_cast<CaptureDebugOutput*>(&debugOutput())),
      letters_(static_cast<LetterTable*>(&volumes())),
      previous_(Platform::currentOrNull())
{
    Platform::setCurrent(this);
}

TestPlatform::~TestPlatform() { Platform::setCurrent(previous_); }

TempDir::TempDir()
{
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "krvtest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace krv::test
