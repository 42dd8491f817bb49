#pragma once

// Asks a killboard's post page whether the board is there, posting nothing: one GET on a thread
// of its own, its result handed back on the thread that asked.

#include "platform/HttpTransfer.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vrk {

class TBoardProbe : public QObject {
    Q_OBJECT
public:
    explicit TBoardProbe(QObject* parent = nullptr);
    // Gives the probe up and waits for its thread (about a second at most).
    ~TBoardProbe() override;

    // Makes the request (a GET) and runs done with its result on this object's thread. A probe
    // still running is given up first, and its result never arrives.
    void Start(THttpRequest request, std::function<void(const THttpResult&)> done);
    // The result of the probe running now never arrives.
    void Cancel();

private:
    void Join();

    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // Which probe's result is still wanted; a result of an older one is dropped.
    int generation_ = 0;
};

} // namespace vrk
