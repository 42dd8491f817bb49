#pragma once

// Asks a killboard's post page whether the board is there, posting nothing: one GET on a thread
// of its own, its result handed back on the thread that asked.

#include "platform/HttpTransfer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vrk {

class TBoardProbe {
public:
    // Hands a call from the probe's thread to the thread that asked; it may drop the call when
    // nobody is left to take it.
    using TPost = std::function<void(std::function<void()> Call)>;

    explicit TBoardProbe(TPost post);
    // Gives the probe up and waits for its thread (about a second at most).
    ~TBoardProbe();
    TBoardProbe(const TBoardProbe&) = delete;
    TBoardProbe& operator=(const TBoardProbe&) = delete;

    // Makes the request (a GET) and runs done with its result through post. A probe still
    // running is given up first, and its result never arrives.
    void Start(THttpRequest request, std::function<void(const THttpResult&)> done);
    // The result of the probe running now never arrives.
    void Cancel();

private:
    // Touched on the asking thread only, also by the calls that post brings back.
    struct TWanted {
        int Generation = 0;
        bool Alive = true;
    };

    void Join();

    const TPost post_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    const std::shared_ptr<TWanted> wanted_ = std::make_shared<TWanted>();
};

} // namespace vrk
