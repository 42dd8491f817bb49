#include "common/Parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vrk {

size_t PartCount(size_t count, size_t minPerPart) {
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(count / std::max<size_t>(minPerPart, 1), 1,
                              std::min<size_t>(processors, 8));
}

void RunParts(size_t count, size_t parts,
              const std::function<void(size_t part, size_t begin, size_t end)>& work) {
    parts = std::max<size_t>(parts, 1);
    const size_t step = (count + parts - 1) / parts;
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&](size_t part) {
        try {
            const size_t begin = std::min(part * step, count);
            work(part, begin, std::min(begin + step, count));
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        size_t part = 1;
        for (; part < parts; ++part) {
            try {
                threads.emplace_back(run, part);
            } catch (const std::system_error&) {
                break;
            }
        }
        run(0);
        for (; part < parts; ++part)
            run(part);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vrk
