#pragma once
// The mount table of a mount namespace that no process is in: one kept
// alive only by a bind mount of its nsfs file (unshare --mount=FILE, a
// container runtime's saved namespace). /proc reaches a namespace through
// its processes alone, so the table is read from inside: a child process
// enters the namespace (setns) and reads its own mountinfo. Needs the right
// to enter namespaces (root).
#include <optional>
#include <string>

namespace krv::host {

// The mountinfo text of the namespace whose nsfs file is `nsFile` (a path
// this process can open); none when it cannot be entered or read.
std::optional<std::string> mountInfoOfNamespace(const std::string& nsFile);

}  // namespace krv::host
