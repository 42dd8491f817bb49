#pragma once

// The kill feed's benchmark of bench_gui; prints its figure with PASS or MISS.

namespace vrk::bench {

void FeedBacklog();

} // namespace vrk::bench
