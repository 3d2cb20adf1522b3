#include <csignal>
#include <ostream>

#include "platform/bench/Bench.h"
#include "tools/krvbench/Commands.h"
#include "tools/krvbench/serve/RedirServer.h"

namespace krv::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

}  // namespace

// Owns the bench and serves its USB devices to a virtual machine until
// SIGTERM or SIGINT; then the devices leave the machine and the bench saves.
int runServe(const Args& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 2 || args[0].rfind("--", 0) == 0 || args[1].rfind("--", 0) == 0)
        return usageError(err, "serve: expected DIR SOCKET_DIR");
    bench::BenchError error;
    std::unique_ptr<bench::Bench> bench = bench::Bench::open(args[0], error);
    if (!bench) {
        err << "krvbench: " << error.message << "\n";
        return exitcode::kFailed;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    serve::RedirServer server(*bench);
    std::string why;
    if (!server.listen(args[1], why)) {
        err << "krvbench: serve: " << why << "\n";
        return exitcode::kFailed;
    }
    out << "READY" << std::endl;
    while (!stopRequested)
        server.runOnce(static_cast<int>(serve::RedirServer::kRefreshPeriod.count()));
    server.shutdown();
    bench.reset();
    return exitcode::kOk;
}

}  // namespace krv::tool
