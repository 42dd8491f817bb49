/*
 * Each job passes through two threads: PlaceJobs takes it from jobs_, runs it and appends its
 * files to unflushed_, and FlushJobs takes all of unflushed_ at once. A job's number is its place
 * in the order of Push, and the counters under mutex_ say how far each stage has come. Both
 * threads then call TellReady and RunReached, because either stage can be the one a job was still
 * waiting for. Disk work and callbacks run with mutex_ released.
 */
#include "history/DurableWriter.h"

#include <algorithm>
#include <utility>

namespace vrk {

TDurableWriter::TDurableWriter(std::filesystem::path folder)
    : folder_(std::move(folder)), flusher_([this] { FlushJobs(); }),
      placer_([this] { PlaceJobs(); }) {}

TDurableWriter::~TDurableWriter() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_.notify_one();
    // The placer empties jobs_ before it ends, and only then is the flusher told that no more
    // files will come. The other order could let the flusher leave while files were still being
    // placed.
    placer_.join();
    {
        const std::lock_guard lock(mutex_);
        placerEnded_ = true;
    }
    placed_.notify_one();
    flusher_.join();
}

void TDurableWriter::Push(TPlace place, TTell tell) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(place), {}});
        // Queued under the same lock as the job, so both queues keep one order and a job's number
        // finds its entry here. The callback lives in this entry; the TJob's own Tell stays empty.
        toTell_.push_back({std::move(tell), {}, false});
        ++pushed_;
    }
    // Outside the lock: the thread woken need not wait for it.
    work_.notify_one();
}

void TDurableWriter::SetAhead(int jobs) {
    const std::lock_guard lock(mutex_);
    // A negative count is raised to 0 because TellReady casts it to an unsigned type, where it
    // would become huge.
    ahead_ = std::max(jobs, 0);
}

void TDurableWriter::Wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] {
        return toldDone_ == pushed_ && flushed_ == pushed_ && whenDone_.empty() &&
               whenDoneRunning_ == 0;
    });
}

std::string TDurableWriter::TakeLateFailure() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lateFailure_, {});
}

void TDurableWriter::WhenDone(std::function<void()> done) {
    {
        const std::lock_guard lock(mutex_);
        if (toldDone_ < pushed_ || flushed_ < pushed_) {
            // The current pushed_ is the mark to reach, so jobs pushed later do not delay this
            // callback.
            whenDone_.emplace_back(pushed_, std::move(done));
            return;
        }
    }
    done();
}

void TDurableWriter::RunReached() {
    std::vector<std::function<void()>> reached;
    {
        const std::lock_guard lock(mutex_);
        // Telling can run ahead of flushing or lag behind it, so the lower count decides: 5 told
        // and 3 flushed means 3 done.
        const std::uint64_t done = std::min(toldDone_, flushed_);
        for (auto it = whenDone_.begin(); it != whenDone_.end();) {
            if (it->first <= done) {
                reached.push_back(std::move(it->second));
                it = whenDone_.erase(it);
                // Keeps Wait from returning while a callback has left whenDone_ but has not
                // finished.
                ++whenDoneRunning_;
            } else {
                ++it;
            }
        }
    }
    for (const auto& done : reached) {
        try {
            done();
        } catch (...) {
        }
    }
    if (reached.empty())
        return;
    const std::lock_guard lock(mutex_);
    whenDoneRunning_ -= static_cast<int>(reached.size());
    idle_.notify_all();
}

void TDurableWriter::PlaceJobs() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        // The end is taken only with the queue empty, so jobs handed over before the destructor
        // still run.
        if (jobs_.empty())
            return;
        TJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        TPlacedFiles placed;
        try {
            placed = job.Place();
        } catch (...) {
        }
        // Destroys the callable and what it holds before the lock is taken again and the job is
        // told.
        job = {};
        lock.lock();
        const std::uint64_t number = placedCount_++;
        // The front of toTell_ is job told_, so job 7 with told_ at 5 is at index 2. A job is not
        // told before it is placed, so the difference is not negative.
        TToTell& entry = toTell_[static_cast<size_t>(number - told_)];
        entry.Placed = true;
        entry.Error = std::move(placed.Error);
        // Added even when the job left no files, since flushed_ counts jobs by these entries.
        unflushed_.emplace_back(std::move(placed.Files), number);
        lock.unlock();
        placed_.notify_one();
        TellReady();
        RunReached();
        lock.lock();
    }
}

void TDurableWriter::FlushJobs() {
    std::unique_lock lock(mutex_);
    for (;;) {
        placed_.wait(lock, [this] { return !unflushed_.empty() || placerEnded_; });
        if (unflushed_.empty())
            return;
        // Every job placed meanwhile is one group: one flush of the folder for all their names.
        auto group = std::move(unflushed_);
        unflushed_.clear();
        lock.unlock();
        std::vector<std::string> errors(group.size());
        // Flush is called before errors[i] is looked at, so a failure does not stop the remaining
        // files from being flushed; the job keeps its first error.
        for (size_t i = 0; i < group.size(); ++i)
            for (TUnflushedFile& file : group[i].first)
                if (std::string error; !file.Flush(&error) && errors[i].empty())
                    errors[i] = "The killmail cannot be stored in the history. " + error;
        // The names last only once the folder is flushed. A folder that cannot be flushed
        // still holds the files; that is no reason to tell the user the mail was not stored.
        SyncFolder(folder_);
        lock.lock();
        for (size_t i = 0; i < group.size(); ++i) {
            if (errors[i].empty())
                continue;
            const std::uint64_t number = group[i].second;
            // From told_ on, the entry is still queued and can carry the error, unless placing
            // already left one. Below told_ the callback has been taken, so the error goes to
            // lateFailure_, replacing an earlier one not yet fetched.
            if (number >= told_) {
                std::string& error = toTell_[static_cast<size_t>(number - told_)].Error;
                if (error.empty())
                    error = std::move(errors[i]);
            } else {
                lateFailure_ = std::move(errors[i]);
            }
        }
        // Raised under the same lock that stored the errors, so a teller that sees the new count
        // sees them too.
        flushed_ += group.size();
        lock.unlock();
        TellReady();
        RunReached();
        lock.lock();
        // When the whole group was told ahead, TellReady finds nothing to tell and wakes nobody,
        // so Wait is woken here.
        if (toldDone_ == pushed_ && flushed_ == pushed_)
            idle_.notify_all();
    }
}

void TDurableWriter::TellReady() {
    const std::lock_guard telling(tellMutex_);
    for (;;) {
        TTell tell;
        std::string error;
        {
            const std::lock_guard lock(mutex_);
            // With 3 flushed and ahead_ at 2, jobs 0 to 4 may be told and job 5 waits. A front job
            // not yet placed holds back those behind it.
            if (toTell_.empty() || !toTell_.front().Placed ||
                !(told_ < flushed_ || told_ < flushed_ + static_cast<std::uint64_t>(ahead_)))
                break;
            tell = std::move(toTell_.front().Tell);
            error = std::move(toTell_.front().Error);
            toTell_.pop_front();
            ++told_;
        }
        if (tell) {
            try {
                tell(error);
            } catch (...) {
            }
        }
        const std::lock_guard lock(mutex_);
        // Counted after the callback returns, unlike told_, so that Wait does not come back while
        // one is running.
        ++toldDone_;
        if (toldDone_ == pushed_ && flushed_ == pushed_)
            idle_.notify_all();
    }
}

} // namespace vrk
