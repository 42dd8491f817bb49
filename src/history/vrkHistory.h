#pragma once

// The posted kill mails, kept in PostData/ of the user's program folder as numbered pairs of files:
//   N.mail  the kill mail text, every line ended by CR LF: windows-1251, or UTF-8 after a
//           byte-order mark for a mail that windows-1251 cannot hold (common/MailText.h;
//           ReadKillmailFile reads both);
//   N.dat   "2", the entry's name, "loose" or "kill", then the titles of the killboards that
//           took the mail and one empty line, every line ended by CR LF.
// Both files are written beside their target and renamed over it, so a crash or a full disk
// never leaves a cut .dat that still reads as an entry; a pair cut between its two renames is
// completed at the next start. The files of a send may be written on threads of the store's
// own (history/DurableWriter.h), in the order they were handed over.

#include "common/ProgramFolder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vrk {

class TDurableWriter;
struct TPlacedFiles;
enum class TFlush;

// A file of the history that could not be written. what() is a message for the user.
class EHistoryWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct THistoryData {
    std::filesystem::path MailFile;
    std::string Name;
    bool IsLoss = false;
    // Titles of the killboards that took the mail, each followed by CR LF.
    std::string Boards;
};

// Indexed by IsLoss.
inline constexpr std::array<std::string_view, 2> HistoryKindWords{"kill", "loose"};

class THistoryProvider {
public:
    // counter: the number of the last entry made, as stored in the settings. Completes a pair
    // whose write was cut short, removes what other cut writes left, and reads the folder.
    THistoryProvider(const TProgramFolders& folders, int counter);
    // The writes handed over are done first.
    ~THistoryProvider();
    THistoryProvider(const THistoryProvider&) = delete;
    THistoryProvider& operator=(const THistoryProvider&) = delete;

    // The same on a thread of its own, with no stored counter yet, so that the caller can go
    // on meanwhile (the program's start builds its window while a large history is read).
    // Give it the stored counter with RaiseCounter once the settings are read.
    // std::system_error when no thread can be started.
    static std::future<std::unique_ptr<THistoryProvider>>
    LoadInBackground(const TProgramFolders& folders);
    // A store of the folder that has read nothing yet, for a window that is shown while its
    // history is read; it takes the reading with Adopt.
    struct TUnread {};
    THistoryProvider(const TProgramFolders& folders, TUnread);
    // Takes the entries and the counter of `read`, a reading of the same folder, while this
    // store keeps its filter, board lists and change callback; the shown entries change. For
    // a store that has not been added to since it was made unread.
    void Adopt(THistoryProvider&& read);
    // The number of the last entry made as stored in the settings, for a store made before
    // they were read: Counter becomes the larger of the two.
    void RaiseCounter(int stored) { counter_ = std::max(counter_, stored); }

    // Forgets every entry and reads PostData/ again, in file name order without regard to case.
    void Reload();

    // The shown entries.
    int Count() const { return static_cast<int>(visible_.size()); }
    // The entry shown at position 0 to Count() - 1; std::out_of_range otherwise.
    const THistoryData& Get(int position) const;
    // Called after every change of which entries are shown or of how many there are (a new
    // entry, a reload, the filter), so that a list of them can follow.
    void SetOnShownChange(std::function<void()> onChange) { onShownChange_ = std::move(onChange); }
    // The index (among all entries, not the shown ones) of the first entry of that name,
    // compared without regard to case; -1 when none.
    int IndexOf(std::string_view name) const;

    // Called on one of the store's writing threads once the files of an Add or Update handed
    // to it are written: with an empty text, or with what EHistoryWriteError would have said.
    // Written is flushed, or, with SetWriteAhead, put in place (see there).
    using TWritten = std::function<void(const std::string& error)>;
    // mails > 0: the writes handed over are told once their files are in place, where a
    // killed program finds them whole, while at most `mails` told are not flushed yet; a
    // write past them is told once the oldest is flushed. The flushes are made in groups
    // meanwhile. 0 (the start): told once flushed. std::system_error when the writing
    // threads cannot be started.
    void SetWriteAhead(int mails);
    // A flush that failed after its write had been told (with SetWriteAhead): its error
    // once, after WaitForWrites; empty when none.
    std::string TakeLateWriteFailure();
    // Runs `done` once every write handed over so far is flushed and told: on a writing
    // thread, or here at once when there is none.
    void WhenWritesDone(std::function<void()> done);

    // Stores a new entry, which is shown at the end whatever the filter, or merges the titles
    // into the entry of that name. A file that cannot be written throws EHistoryWriteError;
    // the entry stays in memory all the same and Counter keeps its new value, and the next
    // Update of the entry writes the mail text that is missing. When the file numbers are used
    // up (Counter at 2147483647) nothing is added and EHistoryWriteError says so.
    // With `written`, the entry changes here at once and its files are written on the store's
    // own thread after those handed over before; `written` tells how that went instead of the
    // error. std::system_error when that thread cannot be started: nothing has changed then.
    void Add(std::string_view text, std::string_view name, bool isLoss,
             const std::vector<std::string>& titles, TWritten written = {});
    // The same as a new entry whatever entries of that name there are: a kill link finds its
    // entry by the kill, not by a name that two kills may share.
    void Append(std::string_view text, std::string_view name, bool isLoss,
                const std::vector<std::string>& titles, TWritten written = {});
    // Entry `index` takes this mail text, name and kind (a kill link looked up at last, or the
    // right link of a kill stored under a mistyped one), then merges the titles as Update does;
    // keepTitles false drops the titles it had first. Errors and `written` as for Add.
    void Rewrite(int index, std::string_view text, std::string_view name, bool isLoss,
                 bool keepTitles, const std::vector<std::string>& titles, TWritten written = {});
    // Merges titles into entry `index` (sorted without regard to case, each title once in the
    // form met first, empty ones dropped) and rewrites its .dat. Throws EHistoryWriteError
    // when the file cannot be written (the merge stays in memory), std::out_of_range for a bad
    // index. `written` as for Add.
    void Update(int index, const std::vector<std::string>& titles, TWritten written = {});
    // Returns once every write handed to the store's thread is done.
    void WaitForWrites();

    // Moves the pairs of the shown entries at these positions into `folder` (made when
    // missing), then reads PostData/ again. A pair whose name is taken in the folder stays
    // where it is, whole. std::runtime_error when the folder cannot be made.
    void MoveToBackup(const std::vector<int>& positions, const std::filesystem::path& folder);

    // The titles of all listed killboards, and of those that take no loss mails.
    // True when that changed which entries are shown.
    bool SetBoardLists(const std::vector<std::string>& all,
                       const std::vector<std::string>& lossless);
    // True: show only the entries that some listed killboard still lacks.
    void SetFilter(bool onlyNotSent);
    bool OnlyNotSent() const { return onlyNotSent_; }

    // The number of the last entry file made or found.
    int Counter() const { return counter_; }
    const std::filesystem::path& PostDataFolder() const { return postDataFolder_; }
    const std::vector<THistoryData>& Entries() const { return entries_; }
    // Changes whenever the entries are read anew (a reload, a backup); in between, entries are
    // only added at the end. What others keep of the entries can tell so what to read again.
    std::uint64_t Loads() const { return loads_; }

private:
    // Reload; with `staged`, the names of the files cut writes left behind are added to it.
    void Load(std::vector<std::string>* staged);
    void AppendEntry(THistoryData entry);
    // name: a copy of entry.Name, made beforehand.
    void AppendEntry(THistoryData entry, std::string name);
    void ShownChanged() const;
    // Merges titles into the entry's list.
    void MergeTitles(THistoryData& entry, const std::vector<std::string>& titles);
    void ApplyFilter();
    void ShowAll();
    void RecoverCutWrites(const std::vector<std::string>& staged);
    void StartWriter();
    // The entry's record, with the mail text of a new entry, here or handed to the threads.
    void WriteFiles(size_t index, std::optional<std::string> newText, TWritten written);
    // On this thread, or the placing thread while writes are handed to it: the record, and
    // the mail text if it is still unwritten, put in place; the error says when a file is not.
    TPlacedFiles PlacePair(const std::filesystem::path& mailFile, const std::string& record,
                           std::optional<std::string> newText, TFlush flush);
    static std::string RecordText(const THistoryData& entry);

    std::filesystem::path postDataFolder_;
    std::vector<THistoryData> entries_;
    bool onlyNotSent_ = false;
    std::vector<int> visible_;
    // visible_ is the filter rule's result for the entries and lists as they are now.
    bool filterCurrent_ = false;
    std::vector<std::string> allBoards_;
    std::vector<std::string> losslessBoards_;
    int counter_ = 0;
    std::vector<std::string> names_;
    // Folded names to the first entry of each, for names_[0, namesIndexed_).
    mutable std::unordered_map<std::string, int> nameIndex_;
    mutable size_t namesIndexed_ = 0;
    // Mail texts whose .mail file could not be written yet; WritePair's.
    std::map<std::filesystem::path, std::string> unwrittenMails_;
    std::function<void()> onShownChange_;
    std::uint64_t loads_ = 0;
    // Made at the first write handed over; last, so that it ends first.
    std::unique_ptr<TDurableWriter> writes_;
};

} // namespace vrk
