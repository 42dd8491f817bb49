/*
 * Exercises the history store on real files in temporary folders. The tests put record and mail
 * files into PostData, open a THistoryProvider over them, change it, and then compare both the
 * entries in memory and the bytes on disk, often through a second provider that knows only the
 * files. Where writes are handed over with a callback, a test must wait, reload or let the store
 * go before it reads the files, and a mutex guards what the callbacks collect. The filter tests
 * depend on call order, since entries added or merged stay shown until the filter rule is applied
 * again.
 */
#include "common/Files.h"
#include "history/vrkHistory.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

using namespace vrk;

namespace {

using Titles = std::vector<std::string>;

// Builds a record byte for byte as the store writes it, so it serves both as input and as expected
// output. The leading 2 is the number of header lines after it, name and kind; then comes one
// title a line and a closing blank line. Dat("n", "kill", {"A"}) gives
// "2\r\nn\r\nkill\r\nA\r\n\r\n".
std::string Dat(const std::string& name, const std::string& kind, const Titles& titles) {
    std::string d = "2\r\n" + name + "\r\n" + kind + "\r\n";
    for (const auto& t : titles)
        d += t + "\r\n";
    return d + "\r\n";
}

// GoogleTest makes a new fixture for each test, so each starts with its own folder. Tests that
// loop over a table make another TempFolder per case, because files left by one case would change
// the entries and the numbering of the next.
class HistoryTest : public ::testing::Test {
protected:
    // The mail text carries the base name, so a test can tell from the content alone which pair a
    // file belongs to. Without the mail file the record is not an entry.
    void WritePair(const std::string& base, const std::string& dat, bool withMail = true) {
        folder.Write("PostData/" + base + ".dat", dat);
        if (withMail)
            folder.Write("PostData/" + base + ".mail", "mail " + base + "\r\n");
    }
    // Goes through Count and Get, so with the filter on it gives the entries shown, not the whole
    // history.
    std::vector<std::string> ShownNames(const THistoryProvider& h) const {
        std::vector<std::string> names;
        for (int i = 0; i < h.Count(); ++i)
            names.push_back(h.Get(i).Name);
        return names;
    }

    test::TempFolder folder;
};

// The counter starts at the larger of the stored value and the highest number that has both files.
// For the first case 7.dat lacks its mail, so the counter is 2 and not 7. In the last but one,
// "05" reads as 5 while "x1" and "1e3" are entries without a number.
TEST_F(HistoryTest, NumberingFollowsTheHighestPairFoundOrTheStoredCounter) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, bool>> pairs; // base name, with its .mail
        int stored;
        int entries;
        int counter;
    } cases[] = {
        {"a record without mail is no entry and not counted",
         {{"1", true}, {"2", true}, {"7", false}},
         0,
         2,
         2},
        {"the stored counter is above the files", {{"1", true}, {"12", true}}, 40, 2, 40},
        {"gaps", {{"3", true}, {"9", true}}, 4, 2, 9},
        {"names that are no numbers", {{"x1", true}, {"1e3", true}, {"05", true}}, 0, 3, 5},
        {"empty folder", {}, 6, 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder f;
        for (const auto& [base, withMail] : c.pairs) {
            f.Write("PostData/" + base + ".dat", Dat("n" + base, "kill", {"A"}));
            if (withMail)
                f.Write("PostData/" + base + ".mail", "x\r\n");
        }
        THistoryProvider h(f.Path(), c.stored);
        EXPECT_EQ(h.Count(), c.entries);
        EXPECT_EQ(h.Counter(), c.counter);

        // The next number comes from the counter, not from gaps: with pairs 3 and 9 the new files
        // are 10.mail and 10.dat. In the empty folder case nothing was written before, so PostData
        // itself is made here.
        h.Add("text", "new entry", false, {});
        const std::string next = std::to_string(c.counter + 1);
        EXPECT_EQ(h.Counter(), c.counter + 1);
        EXPECT_TRUE(f.Exists("PostData/" + next + ".mail"));
        EXPECT_TRUE(f.Exists("PostData/" + next + ".dat"));
        EXPECT_EQ(h.Get(h.Count() - 1).MailFile, f / "PostData" / (next + ".mail"));
    }
}

// The count on the first line says how many header lines to pass before the titles begin. With 3,
// the lines "n", "loose" and "extra" are header and the boards start at "A". A count below 2
// leaves no room for name and kind, and one larger than the lines present makes the record no
// entry. Boards keeps the remaining lines as text, each ended with CR LF, the closing blank line
// included.
TEST_F(HistoryTest, ReadsRecords) {
    const struct {
        const char* what;
        std::string dat;
        bool entry;
        std::string name;
        bool isLoss;
        std::string boards;
    } cases[] = {
        {"written form", Dat("Victim (2007.01.02 03:04)", "loose", {"A", "B"}), true,
         "Victim (2007.01.02 03:04)", true, "A\r\nB\r\n\r\n"},
        {"no titles", Dat("n", "kill", {}), true, "n", false, "\r\n"},
        {"kind in capitals", "2\r\nn\r\nLOOSE\r\nA\r\n", true, "n", true, "A\r\n"},
        {"other kind words are kills", "2\r\nn\r\nKill\r\n", true, "n", false, ""},
        {"unknown kind word", "2\r\nn\r\nlost\r\nA\r\n", true, "n", false, "A\r\n"},
        {"larger count skips header lines", "3\r\nn\r\nloose\r\nextra\r\nA\r\nB\r\n\r\n", true, "n",
         true, "A\r\nB\r\n\r\n"},
        {"lone LF and CR end lines", "2\nn\rkill\nA\rB", true, "n", false, "A\r\nB\r\n"},
        {"count of 1", "1\r\nn\r\nkill\r\nA\r\n", false, "", false, ""},
        {"count that is no number", "two\r\nn\r\nkill\r\n", false, "", false, ""},
        {"fewer lines than the count asks for", "4\r\nn\r\nkill\r\nx\r\n", false, "", false, ""},
        {"count at the top of the range", "2147483647\r\nn\r\nkill\r\n", false, "", false, ""},
        {"cut after the name", "2\r\nn\r\n", false, "", false, ""},
        {"empty file", "", false, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder f;
        f.Write("PostData/5.dat", c.dat);
        f.Write("PostData/5.mail", "text\r\n");
        THistoryProvider h(f.Path(), 0);
        // Checked before the entry count on purpose: even a pair whose record cannot be read holds
        // its number, so a later entry does not take the same file names.
        EXPECT_EQ(h.Counter(), 5) << "a pair counts whatever it holds";
        ASSERT_EQ(h.Count(), c.entry ? 1 : 0);
        if (!c.entry)
            continue;
        const THistoryData d = h.Get(0);
        EXPECT_EQ(d.MailFile, f / "PostData" / "5.mail");
        EXPECT_EQ(d.Name, c.name);
        EXPECT_EQ(d.IsLoss, c.isLoss);
        EXPECT_EQ(d.Boards, c.boards);
    }
}

// Names sort as text, so "10" comes before "2", and "a" before "B" although a byte comparison
// would put the capital first. The extension is matched without regard to case too, which is why
// a.DAT is listed.
TEST_F(HistoryTest, ListsByFileNameWithoutRegardToCase) {
    for (int i = 1; i <= 10; ++i)
        WritePair(std::to_string(i), Dat("n" + std::to_string(i), "kill", {}));
    folder.Write("PostData/B.dat", Dat("upper", "kill", {}));
    folder.Write("PostData/B.mail", "");
    folder.Write("PostData/a.DAT", Dat("lower", "kill", {}));
    folder.Write("PostData/a.mail", "");
    folder.Write("PostData/notes.txt", "2\r\nnot an entry\r\nkill\r\n");
    // Left behind by a write that a crash cut short.
    folder.Write("PostData/11.dat.tmp-Ab12Cd", "2\r\ncut\r\nki");
    // The mail text is there, so only the record decides: the temporary one stops inside its kind
    // line, and 11 must not turn into an entry.
    folder.Write("PostData/11.mail", "");
    THistoryProvider h(folder.Path(), 0);
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"n1", "n10", "n2", "n3", "n4", "n5", "n6",
                                                       "n7", "n8", "n9", "lower", "upper"}));
}

TEST_F(HistoryTest, AddWritesBothFilesWithCrLf) {
    WritePair("1", Dat("old", "kill", {"A"}));
    THistoryProvider h(folder.Path(), 0);

    // The text mixes LF, CR and CR LF, has an empty line and no line end after "last"; each line
    // must come out ended with CR LF. The titles of a new entry stay in the order given, unlike
    // those of a merge, which are sorted.
    h.Add("line 1\nline 2\rline 3\r\n\nlast", "Victim (date)", true, {"Zeta", "alpha"});
    // An empty text has no lines, so its file is empty rather than holding a single line end.
    h.Add("", "Empty", false, {});

    EXPECT_EQ(folder.Read("PostData/2.mail"), "line 1\r\nline 2\r\nline 3\r\n\r\nlast\r\n");
    EXPECT_EQ(folder.Read("PostData/2.dat"),
              "2\r\nVictim (date)\r\nloose\r\nZeta\r\nalpha\r\n\r\n");
    EXPECT_EQ(folder.Read("PostData/3.mail"), "");
    EXPECT_EQ(folder.Read("PostData/3.dat"), "2\r\nEmpty\r\nkill\r\n\r\n");
    EXPECT_EQ(h.Counter(), 3);
    EXPECT_EQ(h.IndexOf("victim (DATE)"), 1);
    // In memory a freshly added entry has its titles without the closing blank line; read back
    // from the file, the same entry has one more "\r\n" at the end. Comparisons of Boards depend
    // on which of the two it is.
    EXPECT_EQ(h.Get(1).Boards, "Zeta\r\nalpha\r\n");

    // What was written reads back as the same entries.
    THistoryProvider again(folder.Path(), 0);
    EXPECT_EQ(ShownNames(again), (std::vector<std::string>{"old", "Victim (date)", "Empty"}));
    EXPECT_TRUE(again.Get(1).IsLoss);
    EXPECT_EQ(again.Counter(), 3);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder / "PostData"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(),
                      [](const std::string& n) { return n.find(".tmp") != std::string::npos; }),
        0);
}

TEST_F(HistoryTest, AddCreatesTheMissingFolder) {
    THistoryProvider h(folder.Path(), 0);
    h.Add("text", "first", false, {"A"});
    EXPECT_EQ(folder.Read("PostData/1.mail"), "text\r\n");
    EXPECT_EQ(h.Count(), 1);
}

// Writes handed to the store's thread: the entry changes at once, the files follow in the
// order handed over, each is told when written, and the store reads the folder, or goes,
// only once they are all on the disk.
TEST_F(HistoryTest, WritesHandedOverKeepTheirOrderAndAreDoneBeforeTheStoreReadsOrGoes) {
    // Declared outside the block of the store, because callbacks still run while the store is
    // being destroyed and use both the mutex and the list.
    std::mutex mutex;
    std::vector<std::string> told;
    auto written = [&](const std::string& what) {
        // The label is copied into the callback. It arrives as a reference to a temporary string
        // that is gone by the time the write is done.
        return [&, what](const std::string& error) {
            const std::lock_guard lock(mutex);
            told.push_back(what + (error.empty() ? "" : ": " + error));
        };
    };
    {
        THistoryProvider h(folder.Path(), 0);
        h.Add("first\n", "One", false, {"A"}, written("add one"));
        EXPECT_EQ(h.IndexOf("one"), 0) << "in memory at once";
        EXPECT_EQ(h.Counter(), 1);
        h.Add("second\n", "Two", true, {"A"}, written("add two"));
        h.Update(0, {"B"}, written("merge into one"));
        // Differs from "One" only in case, so it merges into entry 0: title C is added, the text
        // "again" is dropped and 1.mail keeps its first content.
        h.Add("again", "ONE", false, {"C"}, written("one again"));
        EXPECT_EQ(h.Get(0).Boards, "A\r\nB\r\nC\r\n");

        // Four writes may still be waiting here. Had Reload read the folder before they were done,
        // entries or titles would be missing; the extra "\r\n" in Boards below shows that the text
        // now comes from the file.
        h.Reload();
        EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"One", "Two"}));
        EXPECT_EQ(h.Get(0).Boards, "A\r\nB\r\nC\r\n\r\n");

        // Nothing waits for this write, so the end of the block tests that the store finishes it
        // before it goes.
        h.Add("third\n", "Three", false, {}, written("add three"));
    }
    // Read without the lock, which is sound only because the store is gone and calls no more
    // callbacks.
    EXPECT_EQ(told, (std::vector<std::string>{"add one", "add two", "merge into one", "one again",
                                              "add three"}));
    EXPECT_EQ(folder.Read("PostData/1.mail"), "first\r\n");
    EXPECT_EQ(folder.Read("PostData/1.dat"), Dat("One", "kill", {"A", "B", "C"}));
    EXPECT_EQ(folder.Read("PostData/2.dat"), Dat("Two", "loose", {"A"}));
    EXPECT_EQ(folder.Read("PostData/3.mail"), "third\r\n") << "written before the store went";
}

// Writes told ahead of their flushes, as a batch hands them over: each is told in order, and
// only once both its files are in place whole, the merge of an entry stored before included;
// the store's end leaves every pair whole and nothing staged.
TEST_F(HistoryTest, WritesToldAheadOfTheirFlushesAreInPlaceWhenTold) {
    // Takes number 1, so the pilots added below get the files from 2 on and the last entry gets
    // 14.
    WritePair("1", Dat("Stored", "kill", {"A"}));
    std::mutex mutex;
    std::vector<std::string> told;
    std::vector<std::string> wrong;
    {
        THistoryProvider h(folder.Path(), 0);
        h.SetWriteAhead(3);
        auto written = [&](const std::string& name, const std::string& base, const std::string& dat,
                           const std::string& mail) {
            // Expected contents are held by value, since the arguments end with the statement that
            // hands the write over. The callback reads both files at the very moment it is told,
            // so a pair not yet in place is caught even if it would be complete a little later.
            return [&, name, base, dat, mail](const std::string& error) {
                const std::lock_guard lock(mutex);
                told.push_back(name);
                if (!error.empty() || folder.Read("PostData/" + base + ".dat") != dat ||
                    folder.Read("PostData/" + base + ".mail") != mail)
                    wrong.push_back(name + " " + error);
            };
        };
        std::vector<std::string> order;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "Pilot " + std::to_string(i);
            const std::string base = std::to_string(i + 2);
            h.Add("mail " + name + "\n", name, false, {"A"},
                  written(name, base, Dat(name, "kill", {"A"}), "mail " + name + "\r\n"));
            order.push_back(name);
            if (i == 5) {
                // Put in the middle of the new entries, so that a rewrite of an existing record
                // has to keep its place among them: it must be told after "Pilot 5" and before
                // "Pilot 6".
                h.Update(0, {"B"},
                         written("Stored", "1", Dat("Stored", "kill", {"A", "B"}), "mail 1\r\n"));
                order.push_back("Stored");
            }
        }
        // Left empty until the callback runs, so a callback that is never called fails the
        // comparison below. When it runs, 13 writes must have been told: twelve pilots and one
        // merge.
        std::optional<size_t> toldWhenDone;
        h.WhenWritesDone([&] {
            const std::lock_guard lock(mutex);
            toldWhenDone = told.size();
        });
        h.WaitForWrites();
        EXPECT_EQ(toldWhenDone, order.size()) << "once every write handed over was told";
        EXPECT_EQ(h.TakeLateWriteFailure(), "");
        EXPECT_EQ(told, order);
        EXPECT_EQ(wrong, std::vector<std::string>{});
        h.Add("last\n", "Last", false, {"A"},
              written("Last", "14", Dat("Last", "kill", {"A"}), "last\r\n"));
    }
    EXPECT_EQ(told.back(), "Last") << "told before the store went";
    const THistoryProvider again(folder.Path(), 0);
    EXPECT_EQ(again.Count(), 14);
    for (const auto& e : std::filesystem::directory_iterator(folder / "PostData"))
        EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

// Titles are compared without regard to case, sorted and written once, empty ones left out. Where
// two forms of a title meet, the added one replaces the stored one: stored "A", "A", "" with added
// "", "a", "A" gives just "a".
TEST_F(HistoryTest, SendingAgainMergesTitles) {
    const struct {
        const char* what;
        Titles stored;
        Titles added;
        std::string file;
    } cases[] = {
        {"union in order without regard to case",
         {"b", "D"},
         {"C", "a"},
         "2\r\nName\r\nkill\r\na\r\nb\r\nC\r\nD\r\n\r\n"},
        {"the new form of a title wins",
         {"Board", "x"},
         {"BOARD"},
         "2\r\nName\r\nkill\r\nBOARD\r\nx\r\n\r\n"},
        {"repeats and empty titles go",
         {"A", "A", ""},
         {"", "a", "A"},
         "2\r\nName\r\nkill\r\na\r\n\r\n"},
        {"nothing new", {"A"}, {}, "2\r\nName\r\nkill\r\nA\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder f;
        f.Write("PostData/4.dat", Dat("Name", "kill", c.stored));
        f.Write("PostData/4.mail", "the mail\r\n");
        THistoryProvider h(f.Path(), 0);

        // The name matches in another case, so this is a merge and only the titles count. The
        // other text, the capitals of the name and the loss flag are all ignored, as the checks
        // below show.
        h.Add("another text", "NAME", true, c.added);

        EXPECT_EQ(h.Count(), 1);
        EXPECT_EQ(h.Counter(), 4) << "no new pair";
        EXPECT_FALSE(f.Exists("PostData/5.dat"));
        EXPECT_EQ(f.Read("PostData/4.dat"), c.file);
        EXPECT_EQ(f.Read("PostData/4.mail"), "the mail\r\n");
        const THistoryData d = h.Get(0);
        EXPECT_EQ(d.Name, "Name");
        EXPECT_FALSE(d.IsLoss);
        // After a merge Boards lacks the closing blank line that the file has, hence the "\r\n"
        // added before comparing with what follows the header.
        EXPECT_EQ(d.Boards + "\r\n", c.file.substr(std::string("2\r\nName\r\nkill\r\n").size()));
    }
}

// An entry is shown while at least one listed killboard is missing from its titles. The second
// list names killboards that take no losses, so they are not asked of a loss: "loss AB" is
// complete for A, B and C with C in that list, while "kill AB" still lacks C.
TEST_F(HistoryTest, FilterShowsWhatSomeKillboardLacks) {
    WritePair("1", Dat("loss AB", "loose", {"A", "B"}));
    WritePair("2", Dat("kill AB", "kill", {"a", "b"}));
    WritePair("3", Dat("kill A", "kill", {"A"}));
    WritePair("4", Dat("loss A", "loose", {"A"}));
    THistoryProvider h(folder.Path(), 0);
    // The result tells whether the shown entries changed. With the filter off they cannot,
    // whatever the lists say.
    EXPECT_FALSE(h.SetBoardLists({"A", "B", "C"}, {"c"}));
    EXPECT_EQ(h.Count(), 4) << "the lists alone do not filter";

    h.SetFilter(true);
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"kill AB", "kill A", "loss A"}));

    EXPECT_TRUE(h.SetBoardLists({"A", "B"}, {})) << "the shown entries changed";
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"kill A", "loss A"}));
    // Only the case of a name differs, so no entry changes sides.
    EXPECT_FALSE(h.SetBoardLists({"a", "B"}, {}));

    // One title crosses off one listed killboard.
    h.SetBoardLists({"A", "A"}, {});
    // With "A" listed twice, the single title A of each entry covers one of them and the other
    // stays lacking, so all four are shown.
    EXPECT_EQ(h.Count(), 4);

    // With no killboards listed nothing can be lacking, and the filter hides everything.
    h.SetBoardLists({}, {});
    EXPECT_EQ(h.Count(), 0);

    h.SetFilter(false);
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"loss AB", "kill AB", "kill A", "loss A"}));
}

TEST_F(HistoryTest, ALargeHistoryIsReadWholeAndInNameOrder) {
    // Enough pairs for the files to be read on several threads and merged; some names differ
    // only in case, so the merge must keep the listing's order exactly.
    std::set<std::string> valid;
    for (int i = 1; i <= 1100; ++i) {
        // Every thirteenth pair gets a name made of letters: 26 gives "aB1" and 39 gives "Ab1",
        // equal but for case. These need a file system that tells case apart.
        const std::string base =
            i % 13 == 0 ? (i % 2 ? "Ab" : "aB") + std::to_string(i / 26) : std::to_string(i);
        const bool withMail = i % 100 != 0;
        // Two kinds of gaps are spread through the files: each hundredth has no mail, and each
        // seventy-seventh has a record that cannot be read. Neither may shift the entries around
        // it.
        WritePair(base, i % 77 == 0 ? "x\r\n" : Dat("n" + base, "kill", {"A"}), withMail);
        if (withMail && i % 77 != 0)
            valid.insert(base);
    }
    // The expected order is taken from ListFiles rather than worked out here, so names that differ
    // only in case are held to the same order as the listing.
    std::vector<std::string> expected;
    for (const auto& file : ListFiles(folder / "PostData", ".dat"))
        if (valid.contains(file.stem().string()))
            expected.push_back("n" + file.stem().string());
    THistoryProvider h(folder.Path(), 0);
    EXPECT_EQ(ShownNames(h), expected);
    EXPECT_EQ(h.Counter(), 1099) << "1100 has no mail file";
    EXPECT_EQ(h.Get(0).MailFile, folder / "PostData" / "1.mail");
}

TEST_F(HistoryTest, ALargeHistoryIsFilteredInItsOrder) {
    // Enough entries for the filter to run in parts; entry i lists the boards of the bits of
    // i % 8 (A, B, C), and C takes no losses.
    const Titles boards = {"A", "B", "C"};
    std::vector<std::string> expected;
    for (int i = 1; i <= 5000; ++i) {
        const bool loss = i % 3 == 0;
        Titles listed;
        // Bit b of i % 8 puts title b on the entry; << binds tighter than &, so no brackets are
        // needed. For i = 5 the bits are 101, giving A and C.
        for (int b = 0; b < 3; ++b)
            if (i % 8 & 1 << b)
                listed.push_back(boards[b]);
        const std::string base = std::to_string(100000 + i); // listed in number order
        WritePair(base, Dat(base, loss ? "loose" : "kill", listed));
        // The bits an entry must have to be complete. Entry 3 is a loss with 011 and is hidden, as
        // C is not asked of it; entry 11 is a kill with the same bits, lacks C and is shown.
        const int needed = loss ? 0b011 : 0b111;
        if ((i % 8 & needed) != needed)
            expected.push_back(base);
    }
    THistoryProvider h(folder.Path(), 0);
    h.SetBoardLists(boards, {"C"});
    h.SetFilter(true);
    EXPECT_EQ(ShownNames(h), expected);
}

TEST_F(HistoryTest, LoadedInTheBackgroundAsInTheForeground) {
    for (int i = 1; i <= 300; ++i)
        WritePair(std::to_string(i), Dat("n" + std::to_string(i), "kill", {"A"}));
    const THistoryProvider here(folder.Path(), 0);
    // Takes only the folder, no stored counter, so the counter first follows the files alone. The
    // stored value is brought in afterwards through RaiseCounter, which never lowers it.
    auto loading = THistoryProvider::LoadInBackground(folder.Path());
    const std::unique_ptr<THistoryProvider> there = loading.get();
    EXPECT_EQ(ShownNames(*there), ShownNames(here));
    EXPECT_EQ(there->Counter(), 300);
    there->RaiseCounter(12);
    EXPECT_EQ(there->Counter(), 300) << "the files are above the stored counter";
    there->RaiseCounter(400);
    EXPECT_EQ(there->Counter(), 400);
}

TEST_F(HistoryTest, ANewEntryShowsUntilTheFilterRunsAgain) {
    WritePair("1", Dat("done", "kill", {"A"}));
    THistoryProvider h(folder.Path(), 0);
    h.SetBoardLists({"A"}, {});
    h.SetFilter(true);
    ASSERT_EQ(h.Count(), 0);

    // The entry already has the one listed killboard and would be hidden by the rule, yet it is
    // shown, so that what was just added does not vanish at once.
    h.Add("text", "new", false, {"A"});
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"new"}));
    h.SetFilter(true);
    EXPECT_EQ(h.Count(), 1) << "the same choice changes nothing";

    // Turning the filter off and on is a real change and applies the rule, unlike setting the same
    // choice again.
    h.SetFilter(false);
    h.SetFilter(true);
    EXPECT_EQ(h.Count(), 0);

    // The same lists again apply the rule to what was added or merged since.
    h.Add("text", "newer", false, {"A"});
    ASSERT_EQ(h.Count(), 1);
    EXPECT_TRUE(h.SetBoardLists({"A"}, {}));
    EXPECT_EQ(h.Count(), 0);
    h.SetBoardLists({"A", "B"}, {});
    ASSERT_EQ(h.Count(), 3);
    // The merge makes "new" complete, but it stays listed until the lists are set again. That call
    // returns true although the lists are the same, because the shown entries did change.
    h.Update(h.IndexOf("new"), {"B"});
    EXPECT_TRUE(h.SetBoardLists({"A", "B"}, {}));
    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"done", "newer"}));
    EXPECT_FALSE(h.SetBoardLists({"A", "B"}, {})) << "nothing changed since";
}

TEST_F(HistoryTest, MoveToBackupTakesPairsAwayAndReloads) {
    WritePair("1", Dat("moved", "kill", {}));
    WritePair("2", Dat("kept lacking", "kill", {"A"}));
    WritePair("3", Dat("kept complete", "kill", {"A", "B"}));
    THistoryProvider h(folder.Path(), 0);
    h.SetBoardLists({"A", "B"}, {});
    h.SetFilter(true);
    ASSERT_EQ(ShownNames(h), (std::vector<std::string>{"moved", "kept lacking"}));

    const auto backup = folder / "Backup" / "2024-01-01";
    // A pair of that number already backed up stays where it is rather than being lost.
    folder.Write("Backup/2024-01-01/2.mail", "older");
    // Pair 1 moves. Pair 2 meets an older 2.mail at the target, so both its files stay in
    // PostData, and no error is thrown for it.
    h.MoveToBackup({0, 1}, backup);
    EXPECT_EQ(folder.Read("Backup/2024-01-01/1.mail"), "mail 1\r\n");
    EXPECT_TRUE(folder.Exists("Backup/2024-01-01/1.dat"));
    EXPECT_EQ(folder.Read("Backup/2024-01-01/2.mail"), "older");
    EXPECT_TRUE(folder.Exists("PostData/2.mail"));
    EXPECT_FALSE(folder.Exists("Backup/2024-01-01/2.dat")) << "a pair moves whole or not at all";
    // The pair that could not move is still an entry.
    h.MoveToBackup({}, backup);

    EXPECT_EQ(ShownNames(h), (std::vector<std::string>{"kept lacking"}));
    EXPECT_EQ(h.IndexOf("moved"), -1);
    // The target would lie below a regular file, so its folder cannot be made. The call throws,
    // and the checks after it show the entries as they were.
    EXPECT_THROW(h.MoveToBackup({0}, folder / "PostData" / "2.mail" / "x"), std::runtime_error);
    // IndexOf counts in the whole history: "kept complete" is at 1 although the filter hides it
    // and only one entry is shown.
    EXPECT_EQ(h.IndexOf("KEPT COMPLETE"), 1);
    EXPECT_EQ(h.Counter(), 3);
    h.Add("text", "moved", false, {});
    EXPECT_EQ(h.Counter(), 4) << "a moved name is a new entry with a new number";
}

TEST_F(HistoryTest, AFailedWriteIsReportedAndTheEntryStaysInMemory) {
    // A file where the folder should be: nothing can be written below it.
    folder.Write("PostData", "not a folder");
    THistoryProvider h(folder.Path(), 7);

    // The number is used up and the entry kept even though nothing reached the disk: the counter
    // goes from 7 to 8.
    EXPECT_THROW(h.Add("text", "lost", true, {"A"}), EHistoryWriteError);

    EXPECT_EQ(h.Counter(), 8);
    EXPECT_EQ(h.IndexOf("lost"), 0);
    ASSERT_EQ(h.Count(), 1);
    EXPECT_EQ(h.Get(0).Boards, "A\r\n");
}

// A read-only program folder: the failure names that, not the PostData folder it could not
// make ("No such file or directory" of the files that were to go in it).
TEST_F(HistoryTest, AReadOnlyFolderIsNamedAsTheCause) {
    // What the function returns becomes the status: 0 for a message that names the folder and the
    // cause, 1 for another message, 2 if Add did not fail. An empty status means no read-only
    // folder could be made, and the test is skipped.
    const auto status = test::RunWithReadOnlyFolder(folder.Path(), [&] {
        THistoryProvider h(folder.Path(), 0);
        try {
            h.Add("text", "lost", false, {"A"});
        } catch (const EHistoryWriteError& e) {
            const std::string what = e.what();
            const bool named = what.find("Cannot create \"" + (folder / "PostData").string() +
                                         "\"") != std::string::npos &&
                               (what.find("Read-only file system") != std::string::npos ||
                                what.find("Permission denied") != std::string::npos);
            const bool misleading = what.find("No such file") != std::string::npos;
            return named && !misleading ? 0 : 1;
        }
        return 2;
    });
    if (!status)
        GTEST_SKIP() << "no read-only folder can be made here (root without mount namespaces)";
    EXPECT_EQ(*status, 0) << "1: the cause is not named, 2: nothing failed";
}

TEST_F(HistoryTest, AFailedUpdateIsReportedAndTheMergeStaysInMemory) {
    WritePair("1", Dat("n", "kill", {"A"}));
    THistoryProvider h(folder.Path(), 0);
    // The folder is swapped for a file only after loading, so that the entry exists in memory and
    // just its rewrite fails.
    std::filesystem::rename(folder / "PostData", folder / "elsewhere");
    folder.Write("PostData", "not a folder");

    try {
        h.Update(0, {"B"});
        FAIL() << "no error";
    } catch (const EHistoryWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("1.dat"), std::string::npos) << e.what();
    }

    EXPECT_EQ(h.Get(0).Boards, "A\r\nB\r\n");
    EXPECT_THROW(h.Update(1, {"B"}), std::out_of_range);
    EXPECT_THROW(h.Get(1), std::out_of_range);
    EXPECT_THROW(h.Get(-1), std::out_of_range);
}

// A kill link's entry is found by the kill, not by its name: a second entry of a name is made
// on request, and an entry takes another name, kind and text, with or without its titles, on
// disk and for the name look-up.
TEST_F(HistoryTest, AppendAndRewriteKeepOneEntryPerKill) {
    WritePair("1", Dat("kill 77", "kill", {"B", "A"}));
    THistoryProvider h(folder.Path(), 0);
    // Add would merge this into the first entry because the name is the same; Append makes a
    // second one. The name look-up then still finds the earlier of the two.
    h.Append("wrong link\n", "kill 77", false, {"C"});
    ASSERT_EQ(h.Count(), 2);
    EXPECT_EQ(h.IndexOf("kill 77"), 0);
    EXPECT_EQ(folder.Read("PostData/2.dat"), Dat("kill 77", "kill", {"C"}));

    int shownChanges = 0;
    h.SetOnShownChange([&] { ++shownChanges; });
    // The last flag keeps the stored titles and merges the new ones in by the usual rule: B, A
    // with D, a gives a, B, D. The entry keeps its file number while name, kind and text are
    // replaced.
    h.Rewrite(0, "right link\n", "victim (2026.01.02 03:04:05)", true, true, {"D", "a"});
    EXPECT_EQ(folder.Read("PostData/1.dat"),
              Dat("victim (2026.01.02 03:04:05)", "loose", {"a", "B", "D"}));
    EXPECT_EQ(folder.Read("PostData/1.mail"), "right link\r\n");
    EXPECT_EQ(h.IndexOf("VICTIM (2026.01.02 03:04:05)"), 0);
    EXPECT_EQ(h.IndexOf("kill 77"), 1) << "the other entry of that name is found now";
    EXPECT_GE(shownChanges, 1) << "the list shows the new name";

    // With that flag off the new titles replace the old ones, so C is gone and only E is left.
    h.Rewrite(1, "right link\n", "kill 77", false, false, {"E"});
    EXPECT_EQ(folder.Read("PostData/2.dat"), Dat("kill 77", "kill", {"E"}));
    EXPECT_EQ(folder.Read("PostData/2.mail"), "right link\r\n");

    THistoryProvider again(folder.Path(), 0);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Get(0).Name, "victim (2026.01.02 03:04:05)");
    EXPECT_TRUE(again.Get(0).IsLoss);
    EXPECT_EQ(again.Counter(), 2);
}

} // namespace
