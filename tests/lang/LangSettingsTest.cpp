/*
 * Runs a TLanguageProvider against language packs written to a temporary folder and checks what it
 * passes on to the windows. A test writes its INI texts under Language, creates the provider,
 * which lists the packs and fills the menu, and then picks a language by number with SetLocale or
 * by menu position with LanguageItemClick. Recorders stand in for the menu, the two caption
 * windows and the host, and their counts add up over a test. Packs therefore have to be on disk
 * before the provider is created, and expected counts include every earlier call in the same test.
 */
#include "Recorders.h"

#include "common/Codepage.h"
#include "common/Text.h"
#include "lang/CaptionTables.h"
#include "lang/vrkLangSettings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace vrk;
using test::RecordingMenu;
using Prop = TCaptionProperty;

namespace {

// A pack whose every caption and message is "<tag>:<key>", so a test can tell packs apart.
std::string FullPack(const std::string& tag, const std::string& layout,
                     const std::string& helpfile = {}) {
    std::string text = "[main]\r\ndescription=" + tag + "\r\n";
    // With an empty layout the line is left out altogether, which is how a test gets a pack
    // without a number; such a pack is listed under 0.
    if (!layout.empty())
        text += "layout=" + layout + "\r\n";
    // Written with capitals and blanks around the equals sign, unlike the other keys, so the help
    // tests also depend on the reader ignoring case and trimming.
    if (!helpfile.empty())
        text += "HelpFile = " + helpfile + "\r\n";
    text += "[send_dialog]\r\n";
    for (const auto& row : kSendDialogCaptions)
        text += std::string(row.Key) + "=" + tag + ":" + std::string(row.Key) + "\r\n";
    // The extra "kb:" keeps the two dialogs apart: a key such as gb_kblist occurs in both
    // sections, and without the mark a value taken from the wrong section would pass.
    text += "[kbconfig_dialog]\r\n";
    for (const auto& row : kKBConfigDialogCaptions)
        text += std::string(row.Key) + "=" + tag + ":kb:" + std::string(row.Key) + "\r\n";
    text += "[locales]\r\n";
    for (const auto key : LocaleKeys)
        text += std::string(key) + "=" + tag + ":" + std::string(key) + "\r\n";
    return text;
}

// Holds one temporary program folder and one set of recorders per test. GoogleTest builds a new
// fixture for each test, so counts start from zero every time.
class LanguageProviderTest : public ::testing::Test {
protected:
    void WritePack(const std::string& name, const std::string& text) {
        folder.Write(std::filesystem::path("Language") / name, text);
    }
    // Lists the packs present at this moment; files written later do not join the list. A second
    // call replaces the provider but keeps the recorders and what they have counted.
    TLanguageProvider& Make() {
        provider = std::make_unique<TLanguageProvider>(
            folder.Path(), TLanguageWindows{&menu, &mainWindow, &configDialog, &host});
        return *provider;
    }
    // Counts caption calls of both windows only; menu and host calls have counters of their own.
    size_t CallCount() const { return mainWindow.Calls.size() + configDialog.Calls.size(); }

    test::TempFolder folder;
    RecordingMenu menu;
    test::RecordingWindow mainWindow{"main"};
    test::RecordingWindow configDialog{"config"};
    test::RecordingHost host;
    // Declared last so that it is destroyed first: the provider is given the addresses of the
    // recorders above, which have to outlive it.
    std::unique_ptr<TLanguageProvider> provider;
};

// Covers the ways a layout may be written: $419 is hexadecimal for 4*256 + 1*16 + 9 = 1049, 0x409
// gives 1033, and a quoted "1031" loses its quotes. A missing layout and one with trailing
// letters, 12abc, both count as 0.
TEST_F(LanguageProviderTest, ListsPacksInFileNameOrderWithTheirNumbers) {
    WritePack("russian.ini", "[main]\ndescription=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\nlayout=$419\n");
    WritePack("English.ini", "[MAIN]\nDescription=English\nLayout=0x409\n");
    WritePack("zz.INI", "[main]\ndescription=No layout\n");
    WritePack("bad.ini", "[main]\ndescription=Bad layout\nlayout=12abc\n");
    WritePack("decimal.ini", "[main]\nlayout=\"1031\"\n");
    WritePack("notes.txt", "[main]\ndescription=Not a pack\nlayout=1\n");
    // A folder whose name ends in .ini has to be passed over, just like the .txt file above.
    std::filesystem::create_directories(folder / "Language" / "folder.ini");

    auto& p = Make();

    std::vector<std::string> names;
    for (const auto& pack : p.Packs())
        names.push_back(pack.FileName.string());
    // The order ignores case: by plain byte values "English.ini" would come before "bad.ini". The
    // extension ignores case too, as zz.INI shows.
    EXPECT_EQ(names, (std::vector<std::string>{"bad.ini", "decimal.ini", "English.ini",
                                               "russian.ini", "zz.INI"}));
    // One removal clears the designed item before the packs are added. Captions arrive byte for
    // byte as the pack has them, and a pack without a description still gets an item, with an
    // empty caption.
    EXPECT_EQ(menu.Removals, 1);
    EXPECT_EQ(menu.Items, (std::vector<RecordingMenu::Item>{{"Bad layout", 0},
                                                            {"", 1031},
                                                            {"English", 1033},
                                                            {"\xD0\xF3\xF1\xF1\xEA\xE8\xE9", 1049},
                                                            {"No layout", 0}}));
    EXPECT_EQ(menu.Checked, -1) << "listing checks no item";
    EXPECT_EQ(p.Packs()[2].Folder, folder / "Language");
    EXPECT_EQ(p.Locale(), 0);
    EXPECT_EQ(p.HelpFileName(), "");
    for (const auto& m : MessageKeys)
        EXPECT_EQ(p.GetString(m.Index), m.Fallback) << "no pack applied yet: " << m.Key;
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_FALSE(host.HelpEnabled.has_value());
    EXPECT_EQ(host.Posted, 0);
}

TEST_F(LanguageProviderTest, WithoutPacksTheDesignedMenuStaysAndOnlyTheNumberChanges) {
    // Both rounds share the recorders, which works because neither round may add a call: the same
    // zero counts hold after the second.
    for (const bool withFolder : {false, true}) {
        SCOPED_TRACE(withFolder ? "folder with no pack" : "no folder");
        if (withFolder)
            WritePack("readme.txt", "[main]\nlayout=1033\n");
        auto& p = Make();
        EXPECT_TRUE(p.Packs().empty());
        EXPECT_EQ(menu.Removals, 0);
        EXPECT_EQ(menu.Items, (std::vector<RecordingMenu::Item>{{"English (Default)", 0}}));

        // The number is taken over although no pack carries it, and from then on report_done reads
        // empty instead of giving its fallback.
        p.SetLocale(1033);
        EXPECT_EQ(p.Locale(), 1033);
        EXPECT_EQ(p.GetString(lsReportDone), "");
        EXPECT_EQ(CallCount(), 0u);
        EXPECT_EQ(menu.Checked, 0);
        EXPECT_EQ(host.Posted, 0);
        EXPECT_FALSE(host.HelpEnabled.has_value());
    }
}

TEST_F(LanguageProviderTest, ApplyingAPackSetsCaptionsMessagesHelpAndNotifiesInOrder) {
    folder.Write("Help/en/sources/main.htm", "<html></html>");
    // Sorts before english.ini, so the applied pack sits at position 1 and the check mark cannot
    // be confused with the menu's initial 0.
    WritePack("a.ini", "[main]\nlayout=1049\n");
    WritePack("english.ini", FullPack("E", "1033", "Help\\en"));
    test::EventLog log;
    menu.Log = &log;
    mainWindow.Log = &log;
    configDialog.Log = &log;
    host.Log = &log;
    auto& p = Make();
    // Creating the provider already logged the menu's "remove" and "add" entries; only the steps
    // of SetLocale are to be compared.
    log.clear();

    p.SetLocale(1033);

    // Collapses neighbouring repeats, so the many "main" entries become one. Calls that alternated
    // between the windows would still leave "main" twice and fail the comparison.
    log.erase(std::unique(log.begin(), log.end()), log.end());
    EXPECT_EQ(log, (test::EventLog{"help", "main", "check", "config", "post"}));
    EXPECT_EQ(p.Locale(), 1033);
    EXPECT_EQ(menu.Checked, 1);
    EXPECT_EQ(host.Posted, 1);
    EXPECT_EQ(host.Saved, 0) << "asking for a language does not save";

    // Every row in order; the hint of a row follows its caption at once.
    ASSERT_EQ(mainWindow.Calls.size(), kSendDialogCaptions.size() + 8u);
    EXPECT_EQ(mainWindow.Calls[0],
              (test::RecordingWindow::Call{"mnuFile", Prop::cpCaption, 0, "E:mnu_file"}));
    EXPECT_EQ(mainWindow.Calls[1],
              (test::RecordingWindow::Call{"mnuSetting", Prop::cpCaption, 0, "E:mnu_setting"}));
    EXPECT_EQ(mainWindow.Calls[2],
              (test::RecordingWindow::Call{"tbSetting", Prop::cpHint, 0, "E:mnu_setting"}));
    // Looks at the last text per control, property and column rather than at call positions. One
    // key may feed several controls: mnu_paste reaches two menu captions and a toolbar hint.
    const struct {
        std::string control;
        Prop property;
        int column;
        std::string text;
    } expected[] = {
        {"mnuPastefromClipboard", Prop::cpCaption, 0, "E:mnu_paste"},
        {"mnuPaste", Prop::cpCaption, 0, "E:mnu_paste"},
        {"tbPaste", Prop::cpHint, 0, "E:mnu_paste"},
        {"mnu_gsenable", Prop::cpCaption, 0, "E:mnu_enablegs"},
        {"tbGSEnable", Prop::cpHint, 0, "E:mnu_enablegs"},
        {"mnuGroupSend1", Prop::cpCaption, 0, "E:pmnu_groupsend"},
        {"mnuGroupSend", Prop::cpCaption, 0, "E:pmnu_groupsend"},
        {"tbGroupSend", Prop::cpHint, 0, "E:pmnu_groupsend"},
        {"acReadyToSend", Prop::cpCaption, 0, "E:action_send"},
        {"acReadyToSend", Prop::cpHint, 0, "E:action_send"},
        {"acStop", Prop::cpHint, 0, "E:action_stop"},
        {"lvGroupSend", Prop::cpColumn, 0, "E:col_path"},
        {"lvGroupSend", Prop::cpColumn, 1, "E:col_stat"},
        {"lvGroupSend", Prop::cpColumn, 2, "E:col_sendstat"},
        {"lvKBList", Prop::cpColumn, 0, "E:col_title"},
        {"lvKBList", Prop::cpColumn, 1, "E:col_status"},
        {"gbKBList", Prop::cpCaption, 0, "E:gb_kblist"},
        {"rbShowSended", Prop::cpCaption, 0, "E:rb_showsended"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(mainWindow.Text(e.control, e.property, e.column), e.text) << e.control;

    // Exactly one call per row here, whereas the main window gets eight more than it has rows, for
    // the hints that share a row with a caption.
    ASSERT_EQ(configDialog.Calls.size(), kKBConfigDialogCaptions.size());
    EXPECT_EQ(configDialog.Calls[0],
              (test::RecordingWindow::Call{"", Prop::cpCaption, 0, "E:kb:caption"}));
    EXPECT_EQ(configDialog.Text("gbKBList"), "E:kb:gb_kblist");
    EXPECT_EQ(configDialog.Text("edAlliyDescr", Prop::cpLabel), "E:kb:ed_allydsc");
    EXPECT_EQ(configDialog.Text("btnBrowse", Prop::cpHint), "E:kb:hint_browse");
    EXPECT_EQ(configDialog.Text("cbKBDisabled"), "E:kb:cb_kbdisable");

    // Message numbers are positions in LocaleKeys, so reordering that table without the matching
    // constants breaks the lookup. Numbers outside it, such as -1 and lsMessageCount, give an
    // empty text.
    for (size_t i = 0; i < LocaleKeys.size(); ++i)
        EXPECT_EQ(p.GetString(static_cast<int>(i)), "E:" + std::string(LocaleKeys[i]));
    EXPECT_EQ(p.GetString(LocaleIndex("report_done")), "E:report_done");
    EXPECT_EQ(p.GetString(-1), "");
    EXPECT_EQ(p.GetString(lsMessageCount), "");

    EXPECT_EQ(p.HelpFileName(), TextFromPath(folder.Path()) + "/Help/en");
    EXPECT_EQ(host.HelpEnabled, true);
}

TEST_F(LanguageProviderTest, TheCurrentNumberIsNotReappliedButAClickStillSaves) {
    WritePack("english.ini", FullPack("E", "1033"));
    auto& p = Make();
    p.SetLocale(1033);
    const size_t calls = CallCount();
    // Changes the file behind the provider's back: if the same number were applied again,
    // "Changed" texts and a higher call count would show up below.
    WritePack("english.ini", FullPack("Changed", "1033"));

    p.SetLocale(1033);
    p.LanguageItemClick(0);

    EXPECT_EQ(CallCount(), calls);
    EXPECT_EQ(p.GetString(lsNewKb), "E:newkb");
    EXPECT_EQ(host.Posted, 1);
    EXPECT_EQ(host.Saved, 1);

    // Items that no longer exist do nothing.
    p.LanguageItemClick(1);
    p.LanguageItemClick(-1);
    EXPECT_EQ(host.Saved, 1);
}

TEST_F(LanguageProviderTest, APackWithoutLayoutIsChosenOnlyOnceAnotherNumberIsInEffect) {
    WritePack("a.ini", FullPack("Zero", ""));
    WritePack("b.ini", FullPack("E", "1033"));
    auto& p = Make();

    // Neither call applies the pack, since 0 is already in effect, yet the click still saves.
    // After 1033 the same click is a real change and applies it.
    p.SetLocale(0);
    p.LanguageItemClick(0);
    EXPECT_EQ(CallCount(), 0u) << "0 is already the number at creation";
    EXPECT_EQ(host.Saved, 1);

    p.SetLocale(1033);
    p.LanguageItemClick(0);
    EXPECT_EQ(p.Locale(), 0);
    EXPECT_EQ(menu.Checked, 0);
    EXPECT_EQ(p.GetString(lsError), "Zero:error");
    EXPECT_EQ(host.Saved, 2);
}

TEST_F(LanguageProviderTest, OfTwoPacksWithOneNumberTheFirstListedIsApplied) {
    WritePack("a.ini", FullPack("A", "1049"));
    WritePack("b.ini", FullPack("B", "0x419"));
    WritePack("c.ini", FullPack("C", "1033"));
    auto& p = Make();
    EXPECT_EQ(p.IndexOfLocale(1049), 0);
    EXPECT_EQ(p.IndexOfLocale(1033), 2);
    EXPECT_EQ(p.IndexOfLocale(7), -1);

    p.SetLocale(1033);
    // A click passes on the number of the item, not its position. Position 1 is b.ini with 0x419 =
    // 1049, and the first pack with 1049 is a.ini, so A's texts appear and item 0 is checked.
    p.LanguageItemClick(1);

    EXPECT_EQ(p.Locale(), 1049);
    EXPECT_EQ(menu.Checked, 0);
    EXPECT_EQ(mainWindow.Text("mnuFile"), "A:mnu_file");
    EXPECT_EQ(p.GetString(lsNewKb), "A:newkb");
}

TEST_F(LanguageProviderTest, ANumberWithoutPackChangesNothingButTheNumber) {
    WritePack("english.ini", FullPack("E", "1033"));
    auto& p = Make();
    p.SetLocale(1033);
    const size_t calls = CallCount();

    // Texts, check mark and notification count stay as the English pack left them; just the stored
    // number moves on.
    p.SetLocale(1031);

    EXPECT_EQ(p.Locale(), 1031);
    EXPECT_EQ(CallCount(), calls);
    EXPECT_EQ(menu.Checked, 0);
    EXPECT_EQ(p.GetString(lsReportDone), "E:report_done");
    EXPECT_EQ(host.Posted, 1);
}

TEST_F(LanguageProviderTest, APackThatVanishedAfterListingEmptiesEveryText) {
    folder.Write("Help/en.chm", "help");
    WritePack("english.ini", FullPack("E", "1033", "Help\\en.chm"));
    WritePack("russian.ini", FullPack("R", "1049"));
    auto& p = Make();
    p.SetLocale(1033);
    ASSERT_EQ(host.HelpEnabled, true);
    // The list dates from creation, but the file is read when its language is applied. The pack is
    // therefore still found by number and then yields no keys, which resets all texts to their
    // fallbacks, turns help off and still notifies.
    std::filesystem::remove(folder / "Language" / "russian.ini");

    p.SetLocale(1049);

    EXPECT_EQ(menu.Checked, 1);
    // Two applications, English and then the vanished pack, each with one call per row plus the
    // eight shared hints.
    EXPECT_EQ(mainWindow.Calls.size(), 2 * (kSendDialogCaptions.size() + 8u));
    EXPECT_EQ(configDialog.Calls.size(), 2 * kKBConfigDialogCaptions.size());
    // FallbackText searches the main window's table first for either window, so a control and
    // property found in both tables need the same fallback there.
    for (const auto* window : {&mainWindow, &configDialog})
        for (const auto& [where, text] : window->Texts)
            EXPECT_EQ(text, test::FallbackText(where)) << std::get<0>(where);
    for (const auto& m : MessageKeys)
        EXPECT_EQ(p.GetString(m.Index), m.Fallback) << m.Key;
    EXPECT_EQ(host.HelpEnabled, false);
    EXPECT_EQ(host.Posted, 2);
}

TEST_F(LanguageProviderTest, AMissingKeyOrSectionEmptiesItsCaptions) {
    WritePack("thin.ini", "[main]\nlayout=1033\n"
                          "[send_dialog]\nMNU_SETTING=  \"  Options  \"  \n"
                          "[locales]\nlog_done=%s: done\n");
    auto& p = Make();
    // Puts texts in place first, to show that a missing key or section overwrites a caption
    // instead of leaving it. The second of these calls is the extra one in the configuration
    // dialog's count below.
    mainWindow.SetControlText("mnuFile", Prop::cpCaption, 0, "File");
    configDialog.SetControlText("", Prop::cpCaption, 0, "Configuration");

    p.SetLocale(1033);

    // Blanks outside the quotes are dropped and those inside are kept; the key matches although
    // the pack writes it in capitals.
    EXPECT_EQ(mainWindow.Text("mnuSetting"), "  Options  ");
    EXPECT_EQ(mainWindow.Text("tbSetting", Prop::cpHint), "  Options  ");
    EXPECT_EQ(mainWindow.Text("mnuFile"), "");
    EXPECT_EQ(mainWindow.Text("acReadyToSend", Prop::cpHint), "");
    EXPECT_EQ(configDialog.Calls.size(), kKBConfigDialogCaptions.size() + 1u);
    for (const auto& [where, text] : configDialog.Texts)
        EXPECT_EQ(text, test::FallbackText(where)) << std::get<0>(where);
    EXPECT_EQ(configDialog.Text("edEsi", Prop::cpLabel), "ESI address:")
        << "a control of a later version keeps its English caption";
    EXPECT_EQ(p.GetString(LocaleIndex("log_done")), "%s: done");
    EXPECT_EQ(p.GetString(LocaleIndex("log_error")), "");
    // A pack older than a message gets its English text.
    EXPECT_EQ(p.GetString(lsReportFailed), "Failed");
}

TEST_F(LanguageProviderTest, APackOfAnEarlierVersionGetsTheNewerMessagesInEnglish) {
    // Separates a key that is absent from one that is present but empty: link_pasted= stays empty,
    // while the absent report text gets its English fallback.
    WritePack("old.ini", "[main]\nlayout=1049\n[locales]\nlog_done=%s: old\nlink_pasted=\n");
    auto& p = Make();
    p.SetLocale(1049);
    EXPECT_EQ(p.GetString(lsLogDone), "%s: old");
    EXPECT_EQ(p.GetString(lsLogError), "") << "every pack has these: missing means empty";
    EXPECT_EQ(p.GetString(lsReportTextOnly), "Text mails only");
    EXPECT_EQ(p.GetString(lsLinkPasted), "") << "a pack that names one, even empty, is heard";
}

TEST_F(LanguageProviderTest, LongMessagesAreCut) {
    WritePack("long.ini", "[main]\nlayout=1033\n[LOCALES]\nNewKB=" + std::string(3000, 'k') + "\n");
    auto& p = Make();
    p.SetLocale(1033);
    // Of 3000 characters the first 2047 are kept and the remaining 953 are dropped.
    EXPECT_EQ(p.GetString(lsNewKb), std::string(2047, 'k'));
}

TEST(LanguageProviderHelp, HelpIsEnabledOnlyForAnExistingFileOrFolderBelowTheProgram) {
    const struct {
        const char* what;
        std::string helpfile; // "<abs>" stands for an absolute path of an existing file
        bool enabled;
        std::string suffix;
    } cases[] = {
        {"folder of pages", "Help\\en", true, "/Help/en"},
        {"a file", "Help\\vorkal.chm", true, "/Help/vorkal.chm"},
        {"missing file", "Help\\missing.chm", false, "/Help/missing.chm"},
        {"empty", "", false, "/"},
        {"the program folder itself", "\\", false, "//"},
        {"absolute path", "<abs>", false, ""},
        // A pack is a file anybody may hand around; its help stays inside the program.
        {"out of the program folder", "..\\..\\..\\..\\..\\..\\etc\\passwd", false, "<none>"},
        {"out and back in", "Help\\..\\..\\<folder>\\Help\\en", true,
         "/Help/../../<folder>/Help/en"},
        {"out by way of a subfolder", "Help\\..\\..\\elsewhere", false, "<none>"},
    };
    // Each case has its own program folder and a second folder outside it. The random folder name
    // is put in at run time, so that a path can climb out and come back in by name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        test::TempFolder elsewhere;
        folder.Write("Help/en/sources/main.htm", "<html></html>");
        folder.Write("Help/vorkal.chm", "help");
        const auto absolute = elsewhere.Write("abs.chm", "help");
        const std::string name = folder.Path().filename().string();
        const std::string helpfile =
            c.helpfile == "<abs>" ? absolute.string() : ReplaceAll(c.helpfile, "<folder>", name);
        folder.Write("Language/p.ini", "[main]\nlayout=1033\nhelpfile=" + helpfile + "\n");
        test::RecordingHost host;
        TLanguageProvider p(folder.Path(), TLanguageWindows{nullptr, nullptr, nullptr, &host});

        p.SetLocale(1033);

        // HelpEnabled starts unset, and an unset optional does not equal false, so the disabled
        // cases also require that the host was told.
        EXPECT_EQ(host.HelpEnabled, c.enabled);
        // A path that stays below the program folder is reported even if help is off, whereas one
        // that leaves it gives an empty name. An absolute path is appended to the program folder
        // instead of replacing it, so it points at nothing there and help stays off.
        const std::string expected =
            c.suffix == "<none>"
                ? ""
                : TextFromPath(folder.Path()) + (c.helpfile == "<abs>"
                                                     ? "/" + helpfile
                                                     : ReplaceAll(c.suffix, "<folder>", name));
        EXPECT_EQ(p.HelpFileName(), expected);
    }
}

TEST(LanguageProviderWithoutWindows, WorksForASettingsStoreInATest) {
    test::TempFolder folder;
    folder.Write("Language/english.ini", FullPack("E", "1033"));
    // No windows are passed at all, so applying a pack and the click that would save must both
    // work without a menu, caption windows or host.
    TLanguageProvider p(folder.Path());
    p.SetLocale(1033);
    p.LanguageItemClick(0);
    EXPECT_EQ(p.GetString(lsTrusted), "E:trusted");
}

} // namespace
