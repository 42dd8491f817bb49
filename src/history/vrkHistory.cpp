#include "history/vrkHistory.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/Parallel.h"
#include "common/ProgramFolder.h"
#include "common/Text.h"
#include "history/DurableWriter.h"
#include "history/RecordReader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace vrk {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// The number in a file name such as "12.dat"; -1 when the base name is not all digits.
int FileNumber(std::string_view base) {
    unsigned n = 0;
    const char* end = base.data() + base.size();
    const auto [stop, ec] = std::from_chars(base.data(), end, n);
    if (base.empty() || ec != std::errc() || stop != end ||
        n > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return -1;
    return static_cast<int>(n);
}

// Names looked up without a copy.
struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// Killboard titles as keys, compared without regard to ASCII case, looked up without a copy.
struct TFoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
        size_t h = 14695981039346656037ull;
        for (const char c : s)
            h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
        return h;
    }
};
struct TFoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};

template <typename Lines> std::string BoardsText(const Lines& titles) {
    std::string boards;
    for (const auto& t : titles) {
        boards += t;
        boards += kLineBreak;
    }
    return boards;
}

constexpr std::string_view kNotStored = "The killmail cannot be stored in the history. ";

std::filesystem::path DatPath(const std::filesystem::path& mailFile) {
    return std::filesystem::path(mailFile).replace_extension(".dat");
}

} // namespace

THistoryProvider::THistoryProvider(const TProgramFolders& folders, int counter)
    : postDataFolder_(folders.PostDataFolder()), counter_(counter) {
    // The first listing finds what cut writes left; only then is the folder put right and
    // read again, so that an ordinary start lists the folder once.
    std::vector<std::string> staged;
    Load(&staged);
    if (!staged.empty()) {
        RecoverCutWrites(staged);
        Load(nullptr);
    }
}

THistoryProvider::THistoryProvider(const TProgramFolders& folders, TUnread)
    : postDataFolder_(folders.PostDataFolder()) {}

void THistoryProvider::Adopt(THistoryProvider&& read) {
    // unwrittenMails_ is the writing thread's while it has writes.
    WaitForWrites();
    ++loads_;
    entries_ = std::move(read.entries_);
    names_ = std::move(read.names_);
    nameIndex_.clear();
    namesIndexed_ = 0;
    unwrittenMails_ = std::move(read.unwrittenMails_);
    counter_ = std::max(counter_, read.counter_);
    filterCurrent_ = false;
    if (onlyNotSent_)
        ApplyFilter();
    else
        ShowAll();
    ShownChanged();
}

THistoryProvider::~THistoryProvider() = default;

std::future<std::unique_ptr<THistoryProvider>>
THistoryProvider::LoadInBackground(const TProgramFolders& folders) {
    return std::async(std::launch::async,
                      [folders] { return std::make_unique<THistoryProvider>(folders, 0); });
}

// A pair's record is written in full before its mail text is put in place, and put in place
// after it; a process ended between the two leaves the mail text with its whole record still
// beside under the temporary name, which completes the pair. Every other temporary file is
// what a cut write left and goes.
void THistoryProvider::RecoverCutWrites(const std::vector<std::string>& staged) {
    struct TFound {
        std::string Name;
        std::filesystem::file_time_type Time;
    };
    std::map<std::string, TFound> records; // newest staged record per .dat name
    std::error_code ec;
    for (const std::string& name : staged) {
        const std::string_view target = StagedTarget(name);
        if (!SameText(std::filesystem::path(target).extension().native(), ".dat"))
            continue;
        std::error_code timeError;
        const auto time = std::filesystem::last_write_time(postDataFolder_ / name, timeError);
        const auto [it, added] = records.try_emplace(std::string(target), TFound{name, time});
        if (!added && time > it->second.Time)
            it->second = TFound{name, time};
    }
    bool renamed = false;
    for (const auto& [target, found] : records) {
        const std::filesystem::path dat = postDataFolder_ / target;
        const std::filesystem::path mail = std::filesystem::path(dat).replace_extension(".mail");
        if (!std::filesystem::exists(mail, ec) || std::filesystem::exists(dat, ec))
            continue;
        // A record ends with its empty line; one without it was cut while it was written (by
        // a program that put the mail text in place first).
        const std::filesystem::path file = postDataFolder_ / found.Name;
        const auto record = ReadWholeFile(file);
        if (record && record->ends_with("\r\n\r\n"))
            renamed |= ::rename(file.c_str(), dat.c_str()) == 0;
    }
    if (renamed)
        SyncFolder(postDataFolder_);
    RemoveStagedFiles(postDataFolder_);
}

void THistoryProvider::Reload() {
    Load(nullptr);
}

void THistoryProvider::Load(std::vector<std::string>* staged) {
    // What is read has every write handed over on the disk.
    WaitForWrites();
    ++loads_;
    filterCurrent_ = false;
    visible_.clear();
    entries_.clear();
    names_.clear();
    nameIndex_.clear();
    namesIndexed_ = 0;
    unwrittenMails_.clear();
    // One listing of the folder, not a look-up of the mail file for every pair; the records
    // are read meanwhile.
    std::unordered_set<std::string, TNameHash, std::equal_to<>> mailBases;
    // Only a pair is an entry; the reading threads see every mail name by the time they ask.
    TRecordReader reader(postDataFolder_, [&mailBases](TRecord& record) {
        const std::string_view base =
            std::string_view(record.Name).substr(0, record.Name.size() - 4);
        if (!mailBases.contains(base))
            return false;
        record.Number = FileNumber(base);
        if (record.Entry)
            record.EntryName = record.Entry->Name;
        return true;
    });
    ForEachFile(postDataFolder_, {".dat", ".mail"}, [&](std::string_view name, size_t which) {
        if (which == 0)
            reader.Add(name);
        else if (which == 1 && name.ends_with(".mail")) // "N.dat" pairs with "N.mail" exactly
            mailBases.emplace(name.substr(0, name.size() - 5));
        else if (which == 2 && staged && !StagedTarget(name).empty())
            staged->emplace_back(name);
    });
    entries_.reserve(reader.Count());
    names_.reserve(reader.Count());
    visible_.reserve(reader.Count());
    reader.Finish([this](TRecord& record) {
        // A pair counts for the numbering whatever it holds, so that no later entry is
        // written over it.
        counter_ = std::max(counter_, record.Number);
        if (record.Entry)
            AppendEntry(std::move(*record.Entry), std::move(record.EntryName));
    });
    if (onlyNotSent_)
        ApplyFilter();
    ShownChanged();
}

const THistoryData& THistoryProvider::Get(int position) const {
    if (position < 0 || position >= Count())
        throw std::out_of_range("history position out of range");
    return entries_[static_cast<size_t>(visible_[static_cast<size_t>(position)])];
}

int THistoryProvider::IndexOf(std::string_view name) const {
    // A batch looks up every mail's name: a map of the folded names, filled as far as asked,
    // rather than a walk through every name each time.
    for (; namesIndexed_ < names_.size(); ++namesIndexed_)
        nameIndex_.try_emplace(AsciiLowerCase(names_[namesIndexed_]),
                               static_cast<int>(namesIndexed_));
    const auto found = nameIndex_.find(AsciiLowerCase(name));
    return found == nameIndex_.end() ? -1 : found->second;
}

void THistoryProvider::Add(std::string_view text, std::string_view name, bool isLoss,
                           const std::vector<std::string>& titles, TWritten written) {
    if (const int index = IndexOf(name); index >= 0) {
        Update(index, titles, std::move(written));
        return;
    }
    Append(text, name, isLoss, titles, std::move(written));
}

void THistoryProvider::Append(std::string_view text, std::string_view name, bool isLoss,
                              const std::vector<std::string>& titles, TWritten written) {
    if (written)
        StartWriter();
    // A mail whose record never reached the disk, or a record whose mail went missing, is no
    // entry, but its file is still the user's: the new pair is numbered past it.
    std::filesystem::path base;
    std::error_code ec;
    do {
        if (counter_ == std::numeric_limits<int>::max())
            throw EHistoryWriteError(
                "The killmail cannot be stored in the history: PostData has used every file "
                "number up to " +
                std::to_string(counter_) + ".");
        ++counter_;
        base = postDataFolder_ / std::to_string(counter_);
    } while (std::filesystem::exists(std::filesystem::path(base) += ".mail", ec) ||
             std::filesystem::exists(std::filesystem::path(base) += ".dat", ec));
    THistoryData entry;
    entry.MailFile = base;
    entry.MailFile += ".mail";
    entry.Name = std::string(name);
    entry.IsLoss = isLoss;
    entry.Boards = BoardsText(titles);
    AppendEntry(std::move(entry));
    ShownChanged();
    WriteFiles(entries_.size() - 1, JoinLines(SplitLines(text)), std::move(written));
}

void THistoryProvider::Update(int index, const std::vector<std::string>& titles, TWritten written) {
    THistoryData& entry = entries_.at(static_cast<size_t>(index));
    if (written)
        StartWriter();
    MergeTitles(entry, titles);
    WriteFiles(static_cast<size_t>(index), std::nullopt, std::move(written));
}

void THistoryProvider::Rewrite(int index, std::string_view text, std::string_view name, bool isLoss,
                               bool keepTitles, const std::vector<std::string>& titles,
                               TWritten written) {
    THistoryData& entry = entries_.at(static_cast<size_t>(index));
    if (written)
        StartWriter();
    if (entry.Name != name) {
        entry.Name = std::string(name);
        names_[static_cast<size_t>(index)] = entry.Name;
        // The name may have been the first of its kind, or hide an earlier one.
        nameIndex_.clear();
        namesIndexed_ = 0;
    }
    entry.IsLoss = isLoss;
    if (!keepTitles)
        entry.Boards.clear();
    MergeTitles(entry, titles);
    ShownChanged();
    WriteFiles(static_cast<size_t>(index), JoinLines(SplitLines(text)), std::move(written));
}

void THistoryProvider::MergeTitles(THistoryData& entry, const std::vector<std::string>& titles) {
    std::vector<std::string_view> merged;
    for (const auto& t : titles)
        ForEachLine(t, [&](std::string_view line) { merged.push_back(line); });
    ForEachLine(entry.Boards, [&](std::string_view line) { merged.push_back(line); });
    std::erase_if(merged, [](std::string_view t) { return t.empty(); });
    // Stable, so that of titles equal but for case the one met first (a new one) stays.
    std::stable_sort(merged.begin(), merged.end(),
                     [](std::string_view a, std::string_view b) { return CompareText(a, b) < 0; });
    merged.erase(std::unique(merged.begin(), merged.end(),
                             [](std::string_view a, std::string_view b) { return SameText(a, b); }),
                 merged.end());
    entry.Boards = BoardsText(merged);
    filterCurrent_ = false;
}

void THistoryProvider::WaitForWrites() {
    if (writes_)
        writes_->Wait();
}

void THistoryProvider::MoveToBackup(const std::vector<int>& positions,
                                    const std::filesystem::path& folder) {
    WaitForWrites();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("Cannot create \"" + TextFromPath(folder) + "\": " + ec.message());
    for (const int position : positions) {
        const THistoryData entry = Get(position);
        const std::filesystem::path dat = DatPath(entry.MailFile);
        const std::filesystem::path mailTarget = folder / entry.MailFile.filename();
        const std::filesystem::path datTarget = folder / dat.filename();
        // A pair moves whole or not at all: half a pair is no entry on either side.
        std::error_code e;
        if (std::filesystem::exists(mailTarget, e) || std::filesystem::exists(datTarget, e))
            continue;
        std::filesystem::rename(entry.MailFile, mailTarget, e);
        if (!e)
            std::filesystem::rename(dat, datTarget, e);
        if (e)
            std::filesystem::rename(mailTarget, entry.MailFile, e);
    }
    Reload();
}

bool THistoryProvider::SetBoardLists(const std::vector<std::string>& all,
                                     const std::vector<std::string>& lossless) {
    const bool same = all == allBoards_ && lossless == losslessBoards_;
    allBoards_ = all;
    losslessBoards_ = lossless;
    // The same lists over the same entries give the same result: the window rebuilds its
    // killboard list often, and the rule costs a look-up per title of every entry.
    if (!onlyNotSent_ || (same && filterCurrent_))
        return false;
    const std::vector<int> shown = visible_;
    ApplyFilter();
    if (visible_ == shown)
        return false;
    ShownChanged();
    return true;
}

void THistoryProvider::SetFilter(bool onlyNotSent) {
    if (onlyNotSent == onlyNotSent_)
        return;
    onlyNotSent_ = onlyNotSent;
    if (onlyNotSent_)
        ApplyFilter();
    else
        ShowAll();
    ShownChanged();
}

void THistoryProvider::ShownChanged() const {
    if (onShownChange_)
        onShownChange_();
}

void THistoryProvider::AppendEntry(THistoryData entry) {
    std::string name = entry.Name;
    AppendEntry(std::move(entry), std::move(name));
}

void THistoryProvider::AppendEntry(THistoryData entry, std::string name) {
    filterCurrent_ = false;
    visible_.push_back(static_cast<int>(entries_.size()));
    names_.push_back(std::move(name));
    entries_.push_back(std::move(entry));
}

void THistoryProvider::ShowAll() {
    filterCurrent_ = false;
    visible_.resize(entries_.size());
    for (size_t i = 0; i < visible_.size(); ++i)
        visible_[i] = static_cast<int>(i);
}

// An entry is shown when a listed killboard is left after crossing off, one title for one
// title, those that take no losses (for a loss) and those that took it. Titles are counted
// per case-folded name, so each entry costs one lookup per title it lists.
void THistoryProvider::ApplyFilter() {
    std::unordered_map<std::string, size_t, TFoldedHash, TFoldedEqual> slots;
    std::vector<int> killCounts;
    for (const auto& title : allBoards_) {
        const auto [it, added] = slots.try_emplace(title, killCounts.size());
        if (added)
            killCounts.push_back(0);
        ++killCounts[it->second];
    }
    const int killTotal = static_cast<int>(allBoards_.size());
    std::vector<int> lossCounts = killCounts;
    int lossTotal = killTotal;
    for (const auto& title : losslessBoards_) {
        const auto it = slots.find(std::string_view(title));
        if (it != slots.end() && lossCounts[it->second] > 0) {
            --lossCounts[it->second];
            --lossTotal;
        }
    }

    // Entries are judged on their own, so a large history is judged on several threads; the
    // slots and the counts above are only read there.
    const size_t parts = PartCount(entries_.size(), 1024);
    std::vector<std::vector<int>> shown(parts);
    RunParts(entries_.size(), parts, [&](size_t part, size_t begin, size_t end) {
        std::vector<int> counts;
        for (size_t i = begin; i < end; ++i) {
            const THistoryData& entry = entries_[i];
            counts = entry.IsLoss ? lossCounts : killCounts;
            int left = entry.IsLoss ? lossTotal : killTotal;
            ForEachLine(entry.Boards, [&](std::string_view line) {
                if (left == 0)
                    return;
                const auto it = slots.find(line);
                if (it != slots.end() && counts[it->second] > 0) {
                    --counts[it->second];
                    --left;
                }
            });
            if (left > 0)
                shown[part].push_back(static_cast<int>(i));
        }
    });
    visible_.clear();
    for (const std::vector<int>& part : shown)
        visible_.insert(visible_.end(), part.begin(), part.end());
    filterCurrent_ = true;
}

void THistoryProvider::StartWriter() {
    if (!writes_)
        writes_ = std::make_unique<TDurableWriter>(postDataFolder_);
}

void THistoryProvider::SetWriteAhead(int mails) {
    if (mails > 0)
        StartWriter();
    if (writes_)
        writes_->SetAhead(mails);
}

std::string THistoryProvider::TakeLateWriteFailure() {
    return writes_ ? writes_->TakeLateFailure() : std::string();
}

void THistoryProvider::WhenWritesDone(std::function<void()> done) {
    if (writes_)
        writes_->WhenDone(std::move(done));
    else
        done();
}

void THistoryProvider::WriteFiles(size_t index, std::optional<std::string> newText,
                                  TWritten written) {
    const THistoryData& entry = entries_[index];
    if (!written) {
        // After the writes handed over, which own PlacePair until they are done.
        WaitForWrites();
        TPlacedFiles placed =
            PlacePair(entry.MailFile, RecordText(entry), std::move(newText), TFlush::BeforeCommit);
        // The new names last only once the folder is flushed. A folder that cannot be flushed
        // still holds both files; that is no reason to tell the user the mail was not stored.
        SyncFolder(postDataFolder_);
        if (!placed.Error.empty())
            throw EHistoryWriteError(placed.Error);
        return;
    }
    writes_->Push(
        [this, mailFile = entry.MailFile, record = RecordText(entry),
         newText = std::move(newText)]() mutable {
            return PlacePair(mailFile, record, std::move(newText), TFlush::Later);
        },
        std::move(written));
}

TPlacedFiles THistoryProvider::PlacePair(const std::filesystem::path& mailFile,
                                         const std::string& record,
                                         std::optional<std::string> newText, TFlush flush) {
    TPlacedFiles placed;
    const auto fail = [&placed](const std::string& error) {
        placed.Error = std::string(kNotStored) + error;
        return std::move(placed);
    };
    if (newText) {
        // A fresh program folder has no PostData yet; without it no send would ever be kept.
        std::error_code ec;
        std::filesystem::create_directories(postDataFolder_, ec);
        unwrittenMails_.insert_or_assign(mailFile, std::move(*newText));
        // Its own reason (a read-only folder), where the files' would only say it is missing.
        if (ec)
            return fail("Cannot create \"" + TextFromPath(postDataFolder_) + "\": " + ec.message());
    }
    // A file that replaces one on the disk is flushed before it is put in place, whatever
    // `flush` says: a power cut must never trade a stored record for one not yet written.
    const auto flushFor = [flush](const std::filesystem::path& target) {
        std::error_code ec;
        return std::filesystem::exists(target, ec) ? TFlush::BeforeCommit : flush;
    };
    const auto keep = [&placed](TStagedFile& file) {
        if (auto unflushed = file.TakeUnflushed())
            placed.Files.push_back(std::move(*unflushed));
    };
    // Both files are written beside their names before either is put in place, and the
    // mail text (one that a full disk kept out before) goes first: a process ended between
    // the two renames leaves the mail text with its whole record beside it, which
    // RecoverCutWrites puts in place.
    const auto mail = unwrittenMails_.find(mailFile);
    const std::filesystem::path dat = DatPath(mailFile);
    std::string error;
    TStagedFile recordFile;
    TStagedFile text;
    const bool recordWritten =
        recordFile.Write(dat, record, TFileAccess::Shared, &error, flushFor(dat));
    const bool textWritten = mail == unwrittenMails_.end() ||
                             text.Write(mailFile, mail->second, TFileAccess::Shared,
                                        recordWritten ? &error : nullptr, flushFor(mailFile));
    // A mail text that was written is put in place even without its record: the next
    // record of the entry completes the pair.
    if (textWritten && mail != unwrittenMails_.end()) {
        if (!text.Commit(&error))
            return fail(error);
        keep(text);
        unwrittenMails_.erase(mail);
    }
    if (recordWritten && textWritten) {
        if (!recordFile.Commit(&error))
            return fail(error);
        keep(recordFile);
    }
    if (!recordWritten || !textWritten)
        return fail(error);
    return placed;
}

std::string THistoryProvider::RecordText(const THistoryData& entry) {
    std::string record = "2";
    record += kLineBreak;
    record += entry.Name;
    record += kLineBreak;
    record += HistoryKindWords[entry.IsLoss ? 1 : 0];
    record += kLineBreak;
    record += entry.Boards;
    record += kLineBreak;
    return record;
}

} // namespace vrk
