#include "batch/vrkStandaloneBatch.h"

#include "posting/vrkSendThread.h"

namespace vrk {

TStandaloneBatch::TStandaloneBatch(TBatchHost& host, TSettingProvider& settings,
                                   THistoryProvider& history, std::filesystem::path unknownFolder,
                                   std::shared_ptr<TEsiLimits> limits)
    : dispatcher_(std::make_unique<TUiDispatcher>()), links_(history) {
    run_ = std::make_unique<TSendRun>(host, settings, history, std::move(unknownFolder),
                                      dispatcher_->Dispatcher(), dispatcher_->Poster());
    batch_ = std::make_unique<TBatch>(
        host, *run_, settings, history, links_,
        [post = dispatcher_->Poster()](std::function<void()> call) { post(std::move(call)); },
        std::move(limits));
    run_->PlaceLink = [this](const TKillLink& link, const std::string& name) {
        return links_.Take(link, name);
    };
    run_->OnEnded = [this] { batch_->ThreadEnded(); };
}

TStandaloneBatch::~TStandaloneBatch() {
    // As the window closes: the workers' calls are dropped, their transfers give up, and what
    // the boards took before reaches the history.
    dispatcher_.reset();
    AbortSendThreads();
    batch_->Close();
    run_->Close();
    batch_.reset();
    run_.reset();
}

} // namespace vrk
