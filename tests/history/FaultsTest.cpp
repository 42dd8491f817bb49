// The history on a full disk and beside damaged files: what was stored before stays whole, the
// error says what was not stored, and an entry that could not be written is stored whole once
// the disk has room again.

#include "history/vrkHistory.h"

#include "common/Text.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vrk;
using vrk::test::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

class HistoryFaults : public ::testing::Test {
protected:
    void SetUp() override {
        folder.Write("PostData/1.mail", kEarlierMail);
        folder.Write("PostData/1.dat", kEarlierDat);
    }
    void ExpectEarlierWhole() const {
        EXPECT_EQ(folder.Read("PostData/1.mail"), kEarlierMail);
        EXPECT_EQ(folder.Read("PostData/1.dat"), kEarlierDat);
    }
    // Every name in PostData, temporary files of a failed write included.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder / "PostData"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static constexpr const char* kEarlierMail = "earlier mail\r\n";
    static constexpr const char* kEarlierDat = "2\r\nearlier\r\nkill\r\nA\r\n\r\n";
    test::TempFolder folder;
};

TEST_F(HistoryFaults, FullDiskKeepsWhatWasStoredAndStoresTheEntryOnceThereIsRoom) {
    // 0: nothing fits; 8: the mail text fits, its record does not.
    for (const rlim_t room : {rlim_t{0}, rlim_t{8}}) {
        SCOPED_TRACE(room);
        fs::remove(folder / "PostData/2.mail");
        fs::remove(folder / "PostData/2.dat");
        THistoryProvider h(folder.Path(), 0);
        {
            const FileSizeLimit full(room);
            try {
                h.Add("new\r\n", "new", false, {"A"});
                ADD_FAILURE() << "no error";
            } catch (const EHistoryWriteError& e) {
                const std::string text = e.what();
                EXPECT_TRUE(StartsWith(text, "The killmail cannot be stored in the history."))
                    << text;
                EXPECT_NE(text.find("PostData/2."), std::string::npos) << text;
            }
            // A merge into an entry that is stored whole does not cut its record either.
            EXPECT_THROW(h.Update(0, {"B"}), EHistoryWriteError);
        }
        ExpectEarlierWhole();
        EXPECT_EQ(Files(), room == 0 ? (std::vector<std::string>{"1.dat", "1.mail"})
                                     : (std::vector<std::string>{"1.dat", "1.mail", "2.mail"}));
        ASSERT_EQ(h.Count(), 2) << "the entry stays in memory";
        EXPECT_EQ(h.Get(1).Name, "new");

        // Room again: the next record of the entry brings its mail text along.
        h.Update(h.IndexOf("new"), {"C"});
        const THistoryProvider again(folder.Path(), 0);
        ASSERT_EQ(again.Count(), 2);
        EXPECT_EQ(again.Get(1).Name, "new");
        EXPECT_EQ(again.Get(1).Boards, "A\r\nC\r\n\r\n");
        EXPECT_EQ(folder.Read("PostData/2.mail"), "new\r\n");
    }
}

// The same written on the store's thread: the error comes back to the one who handed the
// write over, and a later write of the entry still brings the mail text along.
TEST_F(HistoryFaults, AWriteHandedOverTellsItsFailureAndTheNextBringsTheMailText) {
    std::mutex mutex;
    std::vector<std::string> errors;
    const auto written = [&](const std::string& error) {
        const std::lock_guard lock(mutex);
        errors.push_back(error);
    };
    THistoryProvider h(folder.Path(), 0);
    {
        const FileSizeLimit full(0);
        h.Add("new\r\n", "new", false, {"A"}, written);
        h.WaitForWrites();
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(StartsWith(errors[0], "The killmail cannot be stored in the history."))
        << errors[0];
    EXPECT_NE(errors[0].find("PostData/2."), std::string::npos) << errors[0];
    ExpectEarlierWhole();
    EXPECT_EQ(Files(), (std::vector<std::string>{"1.dat", "1.mail"}));

    h.Update(h.IndexOf("new"), {"C"}, written);
    h.WaitForWrites();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "");
    const THistoryProvider again(folder.Path(), 0);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.Get(1).Boards, "A\r\nC\r\n\r\n");
    EXPECT_EQ(folder.Read("PostData/2.mail"), "new\r\n");
}

// A mail file whose record never made it to the disk is not an entry, but it is the user's
// text: a later entry is numbered past it instead of over it.
TEST_F(HistoryFaults, NewEntryNeverOverwritesAFileLeftBehind) {
    folder.Write("PostData/2.mail", "left behind\r\n");
    folder.Write("PostData/3.dat", "2\r\nrecord without mail\r\nkill\r\n\r\n");
    THistoryProvider h(folder.Path(), 1);
    EXPECT_EQ(h.Count(), 1);
    h.Add("new\r\n", "new", false, {});
    EXPECT_EQ(folder.Read("PostData/2.mail"), "left behind\r\n");
    EXPECT_EQ(folder.Read("PostData/3.dat"), "2\r\nrecord without mail\r\nkill\r\n\r\n");
    EXPECT_EQ(h.Counter(), 4);
    EXPECT_EQ(folder.Read("PostData/4.mail"), "new\r\n");
}

// Files that cannot be read where records should be: the rest of the history loads.
TEST_F(HistoryFaults, DamagedRecordsAreSkipped) {
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"a folder named like a record",
         [&] {
             fs::create_directories(folder / "PostData/2.dat");
             folder.Write("PostData/2.mail", "mail\r\n");
         }},
        {"a record that links to itself",
         [&] {
             fs::create_symlink("3.dat", folder / "PostData/3.dat");
             folder.Write("PostData/3.mail", "mail\r\n");
         }},
        {"a record cut in the middle of its name",
         [&] {
             folder.Write("PostData/4.dat", "2\r\ncut na");
             folder.Write("PostData/4.mail", "mail\r\n");
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        damage();
        const THistoryProvider h(folder.Path(), 0);
        ASSERT_EQ(h.Count(), 1);
        EXPECT_EQ(h.Get(0).Name, "earlier");
    }
}

// The numbering has nowhere to go past 2147483647: nothing is added and the user is told, the
// history stays as it was.
TEST_F(HistoryFaults, NoEntryPastTheLastFileNumber) {
    const struct {
        const char* What;
        int Stored;
        std::vector<std::string> Files;
    } cases[] = {
        {"the stored counter", INT_MAX, {}},
        {"a pair with the last number", 0, {"2147483647.mail", "2147483647.dat"}},
        {"the numbers left are taken by files", INT_MAX - 2, {"2147483646.mail", "2147483647.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::TempFolder f;
        f.Write("PostData/1.mail", kEarlierMail);
        f.Write("PostData/1.dat", kEarlierDat);
        for (const auto& name : c.Files)
            f.Write("PostData/" + name, kEarlierDat);
        THistoryProvider h(f.Path(), c.Stored);
        const int entries = h.Count();
        try {
            h.Add("new\r\n", "new", false, {"A"});
            ADD_FAILURE() << "no error";
        } catch (const EHistoryWriteError& e) {
            EXPECT_NE(std::string(e.what()).find("2147483647"), std::string::npos) << e.what();
        }
        EXPECT_EQ(h.Count(), entries);
        EXPECT_EQ(h.IndexOf("new"), -1);
        EXPECT_EQ(h.Counter(), INT_MAX);
        EXPECT_EQ(std::distance(fs::directory_iterator(f / "PostData"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(2 + c.Files.size()));
    }
}

// What a program ended during a write leaves beside the history: a pair whose record was not
// renamed yet is completed, every other temporary file goes, the user's files stay.
TEST_F(HistoryFaults, StartCompletesAPairCutBetweenItsTwoRenames) {
    const std::string record = "2\r\ncut off\r\nloose\r\nA\r\nB\r\n\r\n";
    folder.Write("PostData/2.mail", "cut off\r\n");
    folder.Write("PostData/2.dat.tmp-Ab12Cd", record);
    // A merge into the earlier entry, cut before its rename: the old record stays.
    folder.Write("PostData/1.dat.tmp-Xy34Zw", "2\r\nearlier\r\nkill\r\nA\r\nC\r\n\r\n");
    // A record cut while it was written by an older program, beside its mail text.
    folder.Write("PostData/3.mail", "older\r\n");
    folder.Write("PostData/3.dat.tmp-Qq11Rr", "2\r\nolder\r\nki");
    // A mail text whose pair never got as far as a rename.
    folder.Write("PostData/4.mail.tmp-Mm22Nn", "never put in place\r\n");
    folder.Write("PostData/4.dat.tmp-Mm33Nn", "2\r\nnever\r\nkill\r\n\r\n");
    folder.Write("PostData/notes.tmp-1", "mine");

    THistoryProvider h(folder.Path(), 0);
    ASSERT_EQ(h.Count(), 2);
    EXPECT_EQ(h.Get(0).Name, "earlier");
    EXPECT_EQ(h.Get(0).Boards, "A\r\n\r\n");
    EXPECT_EQ(h.Get(1).Name, "cut off");
    EXPECT_TRUE(h.Get(1).IsLoss);
    EXPECT_EQ(h.Get(1).Boards, "A\r\nB\r\n\r\n");
    ExpectEarlierWhole();
    EXPECT_EQ(folder.Read("PostData/2.dat"), record);
    EXPECT_EQ(Files(), (std::vector<std::string>{"1.dat", "1.mail", "2.dat", "2.mail", "3.mail",
                                                 "notes.tmp-1"}));
}

// A program killed at any moment of its history writes: at the next start every mail text in
// the folder belongs to a whole entry, and every entry a write finished for is there. Both
// ways of writing: here, each Add returning once its files are flushed, and handed over with
// the writes told ahead of their flushes, the next Add made once the last was told (as a
// batch posts the next mail).
TEST_F(HistoryFaults, KilledWhileAddingLosesNoEntry) {
    for (const int ahead : {-1, 4}) {
        SCOPED_TRACE(ahead < 0 ? "written here" : "told ahead of the flushes");
        std::mt19937 random(12345);
        int started = 0;
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(round);
            int finished[2] = {-1, -1};
            ASSERT_EQ(::pipe(finished), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(finished[0]);
                THistoryProvider h(folder.Path(), 0);
                if (ahead >= 0)
                    h.SetWriteAhead(ahead);
                std::mutex mutex;
                std::condition_variable told;
                int last = -1;
                for (int n = started;; ++n) {
                    const std::string name = "n" + std::to_string(n);
                    const std::string mail = "mail " + std::to_string(n) + "\r\n";
                    // Each name whose write was told is reported, so the parent knows it was
                    // stored.
                    auto report = [&, n](const std::string& error) {
                        if (!error.empty() || ::write(finished[1], &n, sizeof n) != sizeof n)
                            ::_exit(1);
                        const std::lock_guard lock(mutex);
                        last = n;
                        told.notify_one();
                    };
                    if (ahead < 0) {
                        h.Add(mail, name, false, {"A"});
                        report("");
                        continue;
                    }
                    h.Add(mail, name, false, {"A"}, report);
                    std::unique_lock lock(mutex);
                    told.wait(lock, [&] { return last == n; });
                }
            }
            ::close(finished[1]);
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 30000)(random)));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            int last = started - 1;
            for (int n = 0; ::read(finished[0], &n, sizeof n) == sizeof n;)
                last = n;
            ::close(finished[0]);

            const THistoryProvider h(folder.Path(), 0);
            for (const auto& e : fs::directory_iterator(folder / "PostData")) {
                if (e.path().extension() != ".mail")
                    continue;
                bool found = false;
                for (const auto& entry : h.Entries())
                    found |= entry.MailFile == e.path();
                EXPECT_TRUE(found) << e.path() << " has no entry";
            }
            for (int n = started; n <= last; ++n) {
                const int index = h.IndexOf("n" + std::to_string(n));
                ASSERT_GE(index, 0) << "n" << n;
                EXPECT_EQ(folder.Read(h.Entries()[static_cast<size_t>(index)].MailFile),
                          "mail " + std::to_string(n) + "\r\n");
            }
            EXPECT_FALSE(std::any_of(fs::directory_iterator(folder / "PostData"),
                                     fs::directory_iterator(), [](const auto& e) {
                                         return e.path().string().find(".tmp-") !=
                                                std::string::npos;
                                     }));
            started = last + 2; // the cut Add may or may not have been stored
        }
    }
}

// Files of the history follow the user's umask, as the folders the program makes do.
TEST_F(HistoryFaults, FilesFollowTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        test::TempFolder f;
        THistoryProvider h(f.Path(), 0);
        h.Add("mail\r\n", "name", false, {"A"});
        h.Update(0, {"B"});
        ::umask(old);
        for (const char* name : {"PostData/1.mail", "PostData/1.dat"}) {
            struct stat st {};
            ASSERT_EQ(::stat((f / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
        }
    }
}

} // namespace
