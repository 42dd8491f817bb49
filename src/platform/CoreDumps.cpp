#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vrk {

void KeepSecretsOutOfCoreDumps() {
    // The soft limit only: programs started from here (a browser for a page) may raise theirs.
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
    // Also stops a core handler that ignores the limit, and ptrace or /proc/<pid>/mem from
    // the user's other processes. Programs started from here are dumpable again.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace vrk
