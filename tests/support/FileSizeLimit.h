#pragma once

// Limits the size of the files this process may write, as a full disk would: a write past the
// limit fails with EFBIG instead of raising SIGXFSZ. Works for root too, whom permission bits
// and read-only folders would not stop. Sockets and pipes are not affected.

#include <csignal>
#include <sys/resource.h>

namespace vrk::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The disk has room again.
    void Lift() {
        if (lifted_)
            return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
    bool lifted_ = false;
};

} // namespace vrk::test
