/*
 * Implements Dialog by forwarding to three members: ControlMap holds the widgets by id, TimerSet
 * calls onTimer() by id, and GuiCalls carries calls to the GUI thread. Control accessors go
 * through onGui(), which runs its function directly on the GUI thread and otherwise waits for it
 * there, answering a fixed fallback when the call does not complete. Shutdown, from markShutdown()
 * or the destructor, stops both the calls and the timers.
 */
#include "ui/Dialog.h"

#include <QAbstractButton>

namespace krv::ui {

Dialog::Dialog(QWidget* parent)
    : QDialog(parent), timers_([this](int id) { onTimer(id); })
{
}

// Runs before the members are destroyed, so calls are cancelled and timers closed while those
// objects still exist.
Dialog::~Dialog() { markShutdown(); }

template <class R, class F>
R Dialog::onGui(F f, R cancelled)
{
    if (calls_.onGuiThread())
        return f();
    R result = cancelled;
    // Any outcome other than Done, such as cancellation after shutdown, yields the fallback, so
    // controlText() answers an empty string and checkState() answers unchecked.
    if (calls_.call([&] { result = f(); }) != CallResult::Done)
        return cancelled;
    return result;
}

bool Dialog::addControl(int id, QWidget* control)
{
    if (!controls_.add(id, control))
        return false;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // A later add under the same id takes the id over; this button then
        // stays quiet.
        connect(button, &QAbstractButton::clicked, this, [this, id, button] {
            // Both checks are needed: the id may since have been taken by another control, and a
            // click during shutdown must not reach onCommand().
            if (controls_.get(id) == button && !calls_.shuttingDown())
                onCommand(id);
        });
    }
    return true;
}

QWidget* Dialog::control(int id) const { return controls_.get(id); }

bool Dialog::setControlText(int id, const std::string& text)
{
    return onGui([&] { return controls_.setText(id, text); }, false);
}

std::string Dialog::controlText(int id)
{
    return onGui([&] { return controls_.text(id); }, std::string());
}

bool Dialog::enableControl(int id, bool on)
{
    return onGui([&] { return controls_.enable(id, on); }, false);
}

bool Dialog::isControlEnabled(int id)
{
    return onGui([&] { return controls_.isEnabled(id); }, false);
}

bool Dialog::showControl(int id, bool on)
{
    return onGui([&] { return controls_.show(id, on); }, false);
}

bool Dialog::isControlShown(int id)
{
    return onGui([&] { return controls_.isShown(id); }, false);
}

bool Dialog::setCheck(int id, int state)
{
    return onGui([&] { return controls_.setCheck(id, state); }, false);
}

int Dialog::checkState(int id)
{
    return onGui([&] { return controls_.checkState(id); }, check::kUnchecked);
}

bool Dialog::setTimer(int id, uint32_t periodMs) { return timers_.arm(id, periodMs); }

bool Dialog::killTimer(int id) { return timers_.kill(id); }

bool Dialog::isTimerArmed(int id) const { return timers_.isArmed(id); }

int Dialog::timerPeriod(int id) const { return timers_.period(id); }

void Dialog::setTimeScale(double scale) { timers_.setScale(scale); }

CallResult Dialog::sendCommand(int id, const StopSource* stop)
{
    return calls_.call([this, id] { onCommand(id); }, stop);
}

CallResult Dialog::runOnGui(std::function<void()> fn, const StopSource* stop)
{
    return calls_.call(std::move(fn), stop);
}

bool Dialog::postToGui(std::function<void()> fn) { return calls_.post(std::move(fn)); }

void Dialog::markShutdown()
{
    calls_.markShutdown();
    timers_.close();
}

bool Dialog::isShuttingDown() const { return calls_.shuttingDown(); }

void Dialog::onCommand(int) {}

void Dialog::onTimer(int) {}

}  // namespace krv::ui
