#include "history/RecordReader.h"

#include "common/Files.h"
#include "common/ProfileIni.h"
#include "common/Text.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace vrk {
namespace {

constexpr size_t kChunk = 64;
// With the listing thread, which reads too once the listing is done, eight threads in all.
constexpr size_t kThreads = 7;

// The order ListFiles gives names: without regard to case, then by the bytes.
bool Before(const TRecord& a, const TRecord& b) {
    const int c = a.SortKey.compare(b.SortKey);
    return c != 0 ? c < 0 : a.Name < b.Name;
}

} // namespace

std::optional<THistoryData> ParseRecord(std::string_view text, std::filesystem::path mailFile,
                                        std::vector<std::string_view>& lines) {
    lines.clear();
    ForEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    if (lines.empty())
        return std::nullopt;
    const auto headerLines = ParseProfileInteger(Trim(lines[0]));
    if (!headerLines || *headerLines < 2 ||
        static_cast<std::int64_t>(lines.size()) < std::int64_t{*headerLines} + 1)
        return std::nullopt;
    THistoryData entry;
    entry.MailFile = std::move(mailFile);
    entry.Name = lines[1];
    entry.IsLoss = SameText(lines[2], HistoryKindWords[1]);
    for (size_t i = static_cast<size_t>(*headerLines) + 1; i < lines.size(); ++i) {
        entry.Boards += lines[i];
        entry.Boards += "\r\n";
    }
    return entry;
}

TRecordReader::TRecordReader(const std::filesystem::path& folder,
                             std::function<bool(TRecord&)> keep)
    : prefix_(folder.empty() || folder.native().ends_with('/') ? folder.native()
                                                               : folder.native() + '/'),
      keep_(std::move(keep)) {
    done_.reserve(kThreads + 1);
}

TRecordReader::~TRecordReader() {
    {
        const std::lock_guard lock(mutex_);
        listed_ = true;
        chunks_.clear();
    }
    changed_.notify_all();
}

void TRecordReader::Add(std::string_view datName) {
    filling_.emplace_back(datName);
    ++count_;
    if (filling_.size() == kChunk)
        Hand();
}

void TRecordReader::Hand() {
    {
        const std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(filling_));
    }
    filling_ = {};
    changed_.notify_one();
    if (workers_.size() >= std::min<size_t>(kThreads, std::thread::hardware_concurrency()))
        return;
    try {
        workers_.emplace_back([this] {
            std::vector<TRecord> records;
            Work(records, true);
            Settle(records);
            const std::lock_guard lock(mutex_);
            done_.push_back(std::move(records)); // reserved: no allocation
        });
    } catch (const std::system_error&) {
        // No more threads: those there are, and the listing thread, read the rest.
    }
}

void TRecordReader::Finish(const std::function<void(TRecord&)>& each) {
    if (!filling_.empty())
        Hand();
    {
        const std::lock_guard lock(mutex_);
        listed_ = true;
    }
    changed_.notify_all();
    std::vector<TRecord> records;
    Work(records, false);
    Settle(records);
    workers_.clear(); // joins them
    if (failure_)
        std::rethrow_exception(failure_);
    done_.push_back(std::move(records));
    // Each thread's records are in order already; a merge of so few runs looks at every head.
    std::vector<size_t> next(done_.size());
    for (;;) {
        TRecord* first = nullptr;
        size_t from = 0;
        for (size_t run = 0; run < done_.size(); ++run)
            if (next[run] < done_[run].size() &&
                (!first || Before(done_[run][next[run]], *first))) {
                first = &done_[run][next[run]];
                from = run;
            }
        if (!first)
            return;
        ++next[from];
        each(*first);
    }
}

void TRecordReader::Settle(std::vector<TRecord>& records) {
    try {
        std::erase_if(records, [this](TRecord& record) { return !keep_(record); });
        std::sort(records.begin(), records.end(), Before);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
}

// Reads chunks until none is left; with `wait`, until the listing is done and none is left.
void TRecordReader::Work(std::vector<TRecord>& records, bool wait) {
    std::vector<std::string_view> lines;
    try {
        for (;;) {
            TChunk chunk;
            {
                std::unique_lock lock(mutex_);
                if (wait)
                    changed_.wait(lock, [this] { return listed_ || !chunks_.empty(); });
                if (chunks_.empty() || failure_)
                    return;
                chunk = std::move(chunks_.front());
                chunks_.pop_front();
            }
            for (std::string& name : chunk) {
                // Paths made from text: a path joined to a path splits and copies every part
                // of the folder again, for each of thousands of files.
                std::string file = prefix_ + name;
                const std::optional<std::string> text = ReadWholeFile(file);
                TRecord& record = records.emplace_back();
                record.SortKey = AsciiLowerCase(name);
                record.Name = std::move(name);
                if (text) {
                    file.replace(file.size() - 4, 4, ".mail"); // the extension, in any case
                    record.Entry = ParseRecord(*text, std::move(file), lines);
                }
            }
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
}

} // namespace vrk
