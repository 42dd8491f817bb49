#include "kbconfig/vrkBoardProbe.h"

#include <QMetaObject>
#include <exception>

namespace vrk {

TBoardProbe::TBoardProbe(QObject* parent) : QObject(parent) {}

TBoardProbe::~TBoardProbe() {
    Cancel();
    Join();
}

void TBoardProbe::Cancel() {
    ++generation_;
    if (cancelled_)
        *cancelled_ = true;
}

void TBoardProbe::Join() {
    if (thread_.joinable())
        thread_.join();
}

void TBoardProbe::Start(THttpRequest request, std::function<void(const THttpResult&)> done) {
    Cancel();
    Join();
    const int generation = generation_;
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, request = std::move(request), done = std::move(done), generation,
                           cancelled = cancelled_] {
        THttpHooks hooks;
        hooks.Cancelled = [cancelled] { return cancelled->load(); };
        THttpResult result;
        try {
            result = PerformHttp(request, hooks);
        } catch (const std::exception& e) {
            result.Error = e.what();
        }
        EndHttpThread();
        // This object outlives the thread (its destructor joins), so the call finds it.
        QMetaObject::invokeMethod(
            this,
            [this, generation, done, result = std::move(result)] {
                if (generation == generation_)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

} // namespace vrk
