#pragma once

// Work over many items cut into parts that run on threads of their own.

#include <cstddef>
#include <functional>

namespace vrk {

// How many parts of at least minPerPart items `count` items make: at least one, at most eight
// and at most as many as there are processors.
size_t PartCount(size_t count, size_t minPerPart);

// Runs work(part, begin, end) for `parts` even parts of [0, count), each but the first on a
// thread of its own and the first on this thread; a part no thread could be started for runs
// here too. Returns when all are done; an error a part threw is thrown then.
void RunParts(size_t count, size_t parts,
              const std::function<void(size_t part, size_t begin, size_t end)>& work);

// Runs work on a detached thread of its own, which nobody joins. A thread whose work has ended
// waits a few seconds for the next before it ends, so that sixteen posts, or a batch of
// mails, do not each pay the system for a new thread; work never waits for other work.
// Throws std::system_error when no thread is free and none can be started.
void RunDetached(std::function<void()> work);
// False: the threads that wait for work end, and none waits from then on until this is true
// again, so that every work needs a thread started for it.
void KeepIdleThreads(bool keep);

} // namespace vrk
