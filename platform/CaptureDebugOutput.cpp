/*
 * Keeps what the system traces, in memory and under one mutex, for tests to read back. The lines
 * that were shown go to both the output list and the journal, while journal-only lines go to the
 * journal alone; the priority list grows with the journal, so the two stay index-aligned. Tests
 * can arm a one-shot throw or a one-shot action on a needle, and write() consumes it.
 */
#include "platform/CaptureDebugOutput.h"

namespace krv {

void CaptureDebugOutput::write(std::string_view text, LogPriority priority)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
        journal_.emplace_back(text);
        priorities_.push_back(priority);
        // The line is already stored when this throws. Clearing the needle first means only the
        // first matching line fails. If a line matches both needles, the throw wins and the action
        // stays armed for a later line.
        if (!failOn_.empty() && text.find(failOn_) != std::string_view::npos) {
            failOn_.clear();
            throw std::runtime_error("the debug output failed");
        }
        if (!actOn_.empty() && text.find(actOn_) != std::string_view::npos) {
            actOn_.clear();
            // Swapping leaves action_ empty, so the action runs at most once even if it writes a
            // line holding the same needle.
            action.swap(action_);
        }
    }
    // Outside the lock: the action may well write lines of its own.
    if (action)
        action();
}

// Nothing goes into lines_ here, so lines(), joined() and contains() never see these lines.
void CaptureDebugOutput::writeJournalOnly(std::string_view text, LogPriority priority)
{
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.emplace_back(text);
    priorities_.push_back(priority);
}

std::vector<std::string> CaptureDebugOutput::journalLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

std::vector<LogPriority> CaptureDebugOutput::journalPriorities() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return priorities_;
}

void CaptureDebugOutput::onceOn(std::string needle, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    actOn_ = std::move(needle);
    action_ = std::move(action);
}

void CaptureDebugOutput::failOnce(std::string needle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failOn_ = std::move(needle);
}

std::vector<std::string> CaptureDebugOutput::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Lines are concatenated with no separator between them.
std::string CaptureDebugOutput::joined() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& l : lines_)
        all += l;
    return all;
}

// An armed failOnce or onceOn survives the clear.
void CaptureDebugOutput::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    journal_.clear();
    priorities_.clear();
}

bool CaptureDebugOutput::contains(std::string_view needle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos)
            return true;
    return false;
}

}  // namespace krv
