#pragma once

// The send benchmarks of bench_gui; each prints its figures with PASS or MISS.

namespace vrk::bench {

void ParallelSend();
void ThousandBoards();
void GroupSend();
void LinkBatch();

} // namespace vrk::bench
