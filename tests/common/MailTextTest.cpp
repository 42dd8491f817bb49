#include "common/MailText.h"
#include "common/Codepage.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

using namespace vrk;

TEST(MailText, HeldAsWindows1251UnlessItCannotHoldTheText) {
    const std::string mark(kUtf8Mark);
    struct Case {
        std::string name;
        std::string utf8;
        std::string held;
        std::string cp1251; // what the parser and windows-1251 boards get
    };
    const std::vector<Case> cases = {
        {"empty", "", "", ""},
        {"ascii", "Victim: X\r\n", "Victim: X\r\n", "Victim: X\r\n"},
        {"cyrillic", "Жертва: Ёж", Utf8ToCp1251("Жертва: Ёж"), Utf8ToCp1251("Жертва: Ёж")},
        {"umlauts", "Zerstörte Gegenstände", mark + "Zerstörte Gegenstände",
         "Zerst?rte Gegenst?nde"},
        {"sharp s beside cyrillic", "Groß Ж", mark + "Groß Ж", "Gro? " + Utf8ToCp1251("Ж")},
        // Its windows-1251 bytes would read as the mark.
        {"looks like the mark", "п»ї2007", mark + "п»ї2007", Utf8ToCp1251("п»ї2007")},
        {"a mark of its own", mark + "x", mark + mark + "x", "?x"},
    };
    for (const auto& c : cases) {
        const std::string held = MailFromUtf8(c.utf8);
        EXPECT_EQ(held, c.held) << c.name;
        EXPECT_EQ(IsUtf8Mail(held), held.starts_with(mark)) << c.name;
        EXPECT_EQ(MailToUtf8(held), c.utf8) << c.name;
        EXPECT_EQ(MailToCp1251(held), c.cp1251) << c.name;
        // A history file holds the mail as it is held; reading it gives the same mail.
        EXPECT_EQ(MailFromFile(held), held) << c.name;
    }
}

TEST(MailText, MailFilesInEitherForm) {
    const std::string mark(kUtf8Mark);
    test::TempFolder folder;
    struct Case {
        std::string name;
        std::string bytes;
        std::string mail;
    };
    const std::vector<Case> cases = {
        {"windows-1251", Utf8ToCp1251("Жертва: X\r\n"), Utf8ToCp1251("Жертва: X\r\n")},
        {"utf-8 with umlauts", mark + "Opfer: Jörg\r\n", mark + "Opfer: Jörg\r\n"},
        // An editor may save a mail as UTF-8 that windows-1251 holds: it reads as any other.
        {"utf-8 that windows-1251 holds", mark + "Жертва: X\r\n", Utf8ToCp1251("Жертва: X\r\n")},
        {"mark alone", mark, ""},
    };
    for (const auto& c : cases) {
        const auto path = folder.Write(c.name + ".mail", c.bytes);
        EXPECT_EQ(ReadKillmailFile(path), c.mail) << c.name;
    }
    std::string error;
    EXPECT_FALSE(ReadKillmailFile(folder / "missing.mail", &error));
    EXPECT_FALSE(error.empty());
}
