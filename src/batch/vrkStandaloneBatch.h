#pragma once

// A send run and a batch wired together as the window wires them, for a host that has no
// window (the command line): the threads' calls come back to the thread that made this, the
// batch hears of each post's end, and kill links find their history entries.

#include "batch/vrkBatch.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkSendRun.h"
#include "batch/vrkUiDispatcher.h"

#include <filesystem>
#include <memory>

namespace vrk {

class TStandaloneBatch {
public:
    // unknownFolder: where answer pages nobody recognised are kept. limits: ESI's limits, the
    // program's (null: the batch's own).
    TStandaloneBatch(TBatchHost& host, TSettingProvider& settings, THistoryProvider& history,
                     std::filesystem::path unknownFolder,
                     std::shared_ptr<TEsiLimits> limits = nullptr);
    // Boards that took a mail whose last answer never came keep it in the history.
    ~TStandaloneBatch();
    TStandaloneBatch(const TStandaloneBatch&) = delete;
    TStandaloneBatch& operator=(const TStandaloneBatch&) = delete;

    TBatch& Batch() { return *batch_; }
    TSendRun& SendRun() { return *run_; }

private:
    // Declared first, gone last: workers still running lose their way back with it.
    std::unique_ptr<TUiDispatcher> dispatcher_;
    TLinkIndex links_;
    std::unique_ptr<TSendRun> run_;
    std::unique_ptr<TBatch> batch_;
};

} // namespace vrk
