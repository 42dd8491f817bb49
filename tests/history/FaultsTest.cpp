// The history on a full disk and beside damaged files: what was stored before stays whole, the
// error says what was not stored, and an entry that could not be written is stored whole once
// the disk has room again.

#include "history/vrkHistory.h"

#include "common/Text.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

} // namespace
