#pragma once

// Reads and parses the .dat records of a history folder on several threads while the folder
// is still being listed: listing a folder of thousands of pairs takes about half as long as
// opening them, so the two overlap.

#include "history/vrkHistory.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vrk {

// The entry a record file's text holds; nothing when it reads as no record. `lines` is room
// for the split text, kept between calls.
std::optional<THistoryData> ParseRecord(std::string_view text, std::filesystem::path mailFile,
                                        std::vector<std::string_view>& lines);

// A record file as read: its name, the name folded for sorting, and its entry when it could
// be read and reads as one.
struct TRecord {
    std::string Name;
    std::string SortKey; // AsciiLowerCase(Name)
    std::optional<THistoryData> Entry;
    // The caller's, for its keep step.
    int Number = -1;
    std::string EntryName;
};

class TRecordReader {
public:
    // keep runs on the reading threads for every record once the listing is done, so it may
    // read what the listing thread built meanwhile; a record it refuses is dropped.
    TRecordReader(const std::filesystem::path& folder, std::function<bool(TRecord&)> keep);
    ~TRecordReader();
    TRecordReader(const TRecordReader&) = delete;
    TRecordReader& operator=(const TRecordReader&) = delete;

    // On the listing thread: a .dat file's name. Names come in chunks; a reading thread
    // starts for each full chunk until there are enough.
    void Add(std::string_view datName);
    // The names added.
    size_t Count() const { return count_; }

    // Reads what is left, on this thread too, and waits for the others, then calls `each` for
    // every record in the order ListFiles gives names. An error a reading thread met is
    // thrown here.
    void Finish(const std::function<void(TRecord&)>& each);

private:
    using TChunk = std::vector<std::string>;

    void Hand();
    void Work(std::vector<TRecord>& records, bool wait);
    // What is kept of a thread's records, in order.
    void Settle(std::vector<TRecord>& records);

    const std::string prefix_; // the folder with a "/" after it
    const std::function<bool(TRecord&)> keep_;
    TChunk filling_;
    size_t count_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TChunk> chunks_;
    bool listed_ = false;
    std::exception_ptr failure_;
    std::vector<std::vector<TRecord>> done_; // each reading thread's records, at its end
    std::vector<std::jthread> workers_;      // last: joined before the rest goes
};

} // namespace vrk
