#pragma once

// The history's file writes, on threads of their own so that the window's thread does not
// wait for the disk. Jobs put their files in place one after another, in the order they were
// handed over; what they leave to flush is flushed in groups on a second thread, every file
// of the group and then the folder once, so that the flushes of several jobs share the file
// system's commits and the next job need not wait for them.
//
// Each job is told once, in order: when its files are flushed, or, with SetAhead(n), as soon
// as they are in place while at most n jobs told are not flushed yet (the next is told once
// the oldest of them is). A killed process keeps what is in place; a power cut may cost the
// jobs told but not flushed.

#include "common/Files.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrk {

// What a job put in place: the files left to flush, and the error to tell (empty: none).
struct TPlacedFiles {
    std::vector<TUnflushedFile> Files;
    std::string Error;
};

class TDurableWriter {
public:
    using TPlace = std::function<TPlacedFiles()>;
    // With the job's error, or the error of flushing it; empty when none.
    using TTell = std::function<void(const std::string& error)>;

    // folder: flushed after each group, for the names put in place. std::system_error when
    // the threads cannot be started.
    explicit TDurableWriter(std::filesystem::path folder);
    // Every job handed over is placed, flushed and told first.
    ~TDurableWriter();
    TDurableWriter(const TDurableWriter&) = delete;
    TDurableWriter& operator=(const TDurableWriter&) = delete;

    // An exception that escapes `place` is dropped; the job is told nothing went wrong only
    // when place says so.
    void Push(TPlace place, TTell tell);
    // How many jobs may be told before they are flushed; 0 (the start): none.
    void SetAhead(int jobs);
    // Returns once every job handed over is placed, flushed and told, and what WhenDone was
    // given has run. Not from a job.
    void Wait();
    // A flush that failed after its job had been told: what it said, once (empty: none).
    std::string TakeLateFailure();
    // Runs `done` once every job handed over so far is placed, flushed and told: on a writing
    // thread, or here at once when they are.
    void WhenDone(std::function<void()> done);

private:
    struct TJob {
        TPlace Place;
        TTell Tell;
    };
    struct TToTell {
        TTell Tell;
        std::string Error;
        bool Placed = false;
    };
    void PlaceJobs();
    void FlushJobs();
    // Tells what may be told, in order; from either thread.
    void TellReady();
    // Runs what waited for the jobs now done. Not under the lock.
    void RunReached();

    const std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable work_;   // a job to place, or the end
    std::condition_variable placed_; // files to flush, or the end
    std::condition_variable idle_;   // every job done
    std::deque<TJob> jobs_;
    // Of the jobs placed, in order: the files left to flush, and where the job is in toTell_.
    std::vector<std::pair<std::vector<TUnflushedFile>, std::uint64_t>> unflushed_;
    std::deque<TToTell> toTell_; // from job number told_ on
    std::uint64_t pushed_ = 0;
    std::uint64_t placedCount_ = 0;
    std::uint64_t flushed_ = 0;
    std::uint64_t told_ = 0;
    std::uint64_t toldDone_ = 0; // whose Tell has returned
    int ahead_ = 0;
    bool ending_ = false;
    bool placerEnded_ = false;
    std::string lateFailure_;
    // WhenDone's: the number of jobs each waits for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> whenDone_;
    int whenDoneRunning_ = 0;
    std::mutex tellMutex_; // one teller at a time, so that the order holds
    std::thread flusher_;  // last two: they start once the rest is there
    std::thread placer_;
};

} // namespace vrk
