/*
 * Tests how a Dialog hands work to the GUI thread: a send from a worker blocks until the handler
 * has run there, a send on the GUI thread runs at once, and posts wait for the event loop and run
 * in order. They also check what releases a blocked caller with Cancelled: markShutdown, the
 * caller's own StopSource, or destroying the dialog. Dropped work never runs. CommandDialog
 * records each command id and the thread that ran it, and `hook` lets a test act from inside a
 * handler. waitForBlockedCallers keeps the GUI thread busy by not running the loop, so a send
 * stays pending for as long as a test needs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QThread>

#include "platform/StopSource.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Dialog.h"

namespace krv::ui {
namespace {

// Two command ids that the tests tell apart in `order`.
constexpr int kStart = 1022;
constexpr int kOk = 1;

class CommandDialog : public Dialog {
public:
    // Atomic because worker threads read it (for example right after sendCommand returns), while
    // `order` and `ranOn` are touched only by the handler on the GUI thread.
    std::atomic<int> handled{0};
    std::vector<int> order;          // GUI thread only
    QThread* ranOn = nullptr;        // GUI thread only
    // Called inside onCommand before `handled` is bumped, so a hook that blocks also holds back
    // the count that tests wait on.
    std::function<void(int)> hook;

protected:
    // `handled` is incremented last, so a test that waits for `handled` to reach a value sees
    // `order`, `ranOn` and the hook's effects already in place.
    void onCommand(int id) override
    {
        order.push_back(id);
        ranOn = QThread::currentThread();
        if (hook)
            hook(id);
        handled.fetch_add(1);
    }
};

// Waits, without running the event loop, until `n` callers are blocked in a
// synchronous call to the dialog.
bool waitForBlockedCallers(Dialog& dialog, int n)
{
    // Polls every millisecond for at most about 30 seconds. It returns false if the count never
    // settles at exactly `n`.
    for (int i = 0; i < 30'000 && dialog.guiCalls().waitingCallers() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return dialog.guiCalls().waitingCallers() == n;
}

TEST(Commands, AWorkersSendRunsTheHandlerOnTheGuiThreadBeforeItReturns)
{
    CommandDialog dialog;
    std::atomic<bool> returned{false};
    CallResult result = CallResult::Cancelled;
    int handledWhenReturned = -1;
    std::thread worker([&] {
        // Blocks this worker until the main thread's runEventsUntil lets the GUI thread run the
        // handler.
        result = dialog.sendCommand(kStart);
        // Read straight after the send returns: a value of 1 proves the handler finished before
        // sendCommand came back.
        handledWhenReturned = dialog.handled.load();
        returned = true;
    });
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(result, CallResult::Done);
    EXPECT_EQ(handledWhenReturned, 1);
    EXPECT_EQ(dialog.order, std::vector<int>{kStart});
    EXPECT_EQ(dialog.ranOn, QThread::currentThread());
}

TEST(Commands, OnTheGuiThreadASendRunsAtOnceAndAPostWaitsForTheLoopInOrder)
{
    CommandDialog dialog;
    // Called on the GUI thread itself, so the handler runs inline with no event loop involved.
    EXPECT_EQ(dialog.sendCommand(5), CallResult::Done);
    EXPECT_EQ(dialog.order, std::vector<int>{5});

    EXPECT_TRUE(dialog.postToGui([&] { dialog.order.push_back(6); }));
    EXPECT_TRUE(dialog.postToGui([&] { dialog.order.push_back(7); }));
    // Both posts are still queued here; they run only once the loop below turns.
    EXPECT_EQ(dialog.order.size(), 1u);
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return dialog.order.size() == 3; }));
    EXPECT_EQ(dialog.order, (std::vector<int>{5, 6, 7}));
}

// Shutdown arrives while the worker's send waits for a GUI thread that is
// busy elsewhere (here: not running its loop, as in the exit path's join).
TEST(Commands, ShutdownReleasesAWaitingSendAndTheHandlerNeverRuns)
{
    CommandDialog dialog;
    CallResult result = CallResult::Done;
    std::thread worker([&] { result = dialog.sendCommand(kStart); });
    // The main thread is the GUI thread and does not process events here, so the worker stays
    // blocked inside its send.
    ASSERT_TRUE(waitForBlockedCallers(dialog, 1));
    dialog.markShutdown();
    worker.join();
    EXPECT_EQ(result, CallResult::Cancelled);

    // Flushing the queue after shutdown shows the send's queued request was discarded rather than
    // run late.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog.handled.load(), 0);
}

TEST(Commands, AfterShutdownEverySendPostAndCallIsCancelledAtOnce)
{
    CommandDialog dialog;
    dialog.markShutdown();
    EXPECT_TRUE(dialog.isShuttingDown());
    EXPECT_EQ(dialog.sendCommand(kStart), CallResult::Cancelled);
    EXPECT_EQ(dialog.runOnGui([] {}), CallResult::Cancelled);
    EXPECT_FALSE(dialog.postToGui([] {}));
    CallResult fromWorker = CallResult::Done;
    // A worker's send after shutdown also returns without blocking, so join cannot hang.
    std::thread worker([&] { fromWorker = dialog.sendCommand(kStart); });
    worker.join();
    EXPECT_EQ(fromWorker, CallResult::Cancelled);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog.handled.load(), 0);
}

TEST(Commands, PostsQueuedBeforeShutdownAreDropped)
{
    CommandDialog dialog;
    // Queued while the dialog is live; markShutdown must drop it before the flush below.
    dialog.postToGui([&] { dialog.handled.fetch_add(1); });
    dialog.markShutdown();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dialog.handled.load(), 0);
}

TEST(Commands, AStopRequestReleasesOnlyItsOwnCaller)
{
    CommandDialog dialog;
    StopSource stop;
    CallResult stopped = CallResult::Done;
    CallResult other = CallResult::Cancelled;
    // Only this caller passes a StopSource; the other send has none and waits for the GUI thread.
    std::thread stoppable([&] { stopped = dialog.sendCommand(kStart, &stop); });
    std::thread plain([&] { other = dialog.sendCommand(kOk); });
    // Both sends must be pending before the stop, so that the stop is shown to pick out its own
    // caller.
    ASSERT_TRUE(waitForBlockedCallers(dialog, 2));
    stop.requestStop();
    stoppable.join();
    EXPECT_EQ(stopped, CallResult::Cancelled);

    // Running the loop lets the surviving send through. `order` holding only kOk shows the stopped
    // command never ran.
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return dialog.handled.load() == 1; }));
    plain.join();
    EXPECT_EQ(other, CallResult::Done);
    EXPECT_EQ(dialog.order, std::vector<int>{kOk});
}

// The OK path: a worker sends OK, whose handler marks shutdown on the GUI
// thread. The send was already running, so it completes rather than being
// cancelled, and a second worker's pending send is released.
TEST(Commands, TheOkPathMarkingShutdownCompletesItsOwnSend)
{
    CommandDialog dialog;
    CallResult okResult = CallResult::Cancelled;
    CallResult otherResult = CallResult::Done;
    std::unique_ptr<std::thread> other;
    // Runs on the GUI thread inside the kOk handler. The count of 2 includes the kOk sender, which
    // is still blocked while its own handler runs.
    dialog.hook = [&](int id) {
        if (id != kOk)
            return;
        other = std::make_unique<std::thread>([&] { otherResult = dialog.sendCommand(kStart); });
        ASSERT_TRUE(waitForBlockedCallers(dialog, 2));
        dialog.markShutdown();
        // This join can finish without the event loop only because markShutdown releases the
        // second send.
        other->join();  // never joins its own sender, only the released one
    };
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        okResult = dialog.sendCommand(kOk);
        returned = true;
    });
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return returned.load(); }));
    sender.join();
    EXPECT_EQ(okResult, CallResult::Done);
    EXPECT_EQ(otherResult, CallResult::Cancelled);
    EXPECT_EQ(dialog.order, std::vector<int>{kOk});
}

TEST(Commands, DestroyingTheDialogReleasesAWaitingCaller)
{
    // Held in a unique_ptr so it can be destroyed while the worker waits; the worker keeps a raw
    // pointer, `target`.
    auto dialog = std::make_unique<CommandDialog>();
    CallResult result = CallResult::Done;
    Dialog* target = dialog.get();
    std::thread worker([&] { result = target->runOnGui([] {}); });
    ASSERT_TRUE(waitForBlockedCallers(*dialog, 1));
    // Destroying the dialog is the only thing here that can release the worker, since the loop
    // never runs.
    dialog.reset();
    worker.join();
    EXPECT_EQ(result, CallResult::Cancelled);
}

TEST(Commands, AnExceptionOnTheGuiThreadReachesTheCaller)
{
    Dialog dialog;
    std::atomic<bool> returned{false};
    std::string caught;
    std::thread worker([&] {
        try {
            // Thrown on the GUI thread and rethrown in this worker by runOnGui.
            dialog.runOnGui([] { throw std::runtime_error("row 3 is gone"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        returned = true;
    });
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(caught, "row 3 is gone");
}

}  // namespace
}  // namespace krv::ui
