#pragma once

// `vorkal post` without a window: the boards the window would list, the same send run,
// history, link index and ESI limits, driven with no widget on a QCoreApplication. Questions
// are answered with their default; errors go to the standard error.

#include "app/commands/vrkCommandJob.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vrk {

class TSettingProvider;
class THistoryProvider;
class TProgramFolders;
class TEsiLimits;
class TBatch;
class TBatchHost;

// The history's names of a job's text mails, by their item in the batch.
using TJobNames = std::map<std::size_t, std::string>;
// Lists a job's inputs in the batch, for the window's batch as for one without a window; what
// goes to no board (a text mail of a loss to NPCs) is reported at once.
TJobNames AddJobInputs(TBatch& batch, const TBatchHost& host, const std::vector<TJobInput>& inputs,
                       const std::function<void(const TKillResult&)>& report);
// What the batch's last run made of every item and board, reported in the order handled after
// the items that reached no board.
void ReportJobOutcomes(const TBatch& batch, const TBatchHost& host, const TJobNames& names,
                       const std::function<void(const TKillResult&)>& report);

class TCommandBatch {
public:
    // limits: ESI's, shared with the caller's other calls (null: the batch's own).
    TCommandBatch(const TProgramFolders& folders, TSettingProvider& settings,
                  THistoryProvider& history, std::shared_ptr<TEsiLimits> limits = nullptr);
    ~TCommandBatch();
    TCommandBatch(const TCommandBatch&) = delete;
    TCommandBatch& operator=(const TCommandBatch&) = delete;

    // The titles of the boards a post may go to, in stored order: those the window lists.
    const std::vector<std::string>& Titles() const;
    // Only the boards of these titles (compared without regard to case) take part; the titles
    // that name no board are returned, and then none is chosen.
    std::vector<std::string> Choose(const std::vector<std::string>& titles);
    // Posts every input to the chosen boards, board by board, as group send does; each result
    // is reported as it comes. Returns when the batch is over.
    void Run(const std::vector<TJobInput>& inputs,
             const std::function<void(const TKillResult&)>& report);

private:
    class THost;
    std::unique_ptr<THost> host_;
};

} // namespace vrk
