#pragma once

// The language packs ("*.ini" in the program folders' Language/): the Language menu, the
// captions of the two windows and the messages of the pack applied last.

#include "common/LanguageSource.h"
#include "common/Messages.h"
#include "common/ProfileIni.h"
#include "common/ProgramFolder.h"
#include "lang/LanguageWindows.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

using TLocalisedStrings = std::array<std::string, lsMessageCount>;

// One listed pack. Its position in Packs() is its position in the Language menu.
struct TLanguagePack {
    std::filesystem::path FileName; // without folder
    std::string Description;        // the menu item's caption
    int Layout = 0;                 // the language number, the menu item's tag
    std::filesystem::path Folder;   // the Language folder it was found in
};

class TLanguageProvider : public TLanguageSource {
public:
    // Lists the packs and builds the Language menu. The windows must outlive the provider;
    // it does not touch them when it is destroyed (the menu owns its items).
    explicit TLanguageProvider(TProgramFolders folders, TLanguageWindows windows = {});
    TLanguageProvider(const TLanguageProvider&) = delete;
    TLanguageProvider& operator=(const TLanguageProvider&) = delete;

    const std::vector<TLanguagePack>& Packs() const { return packs_; }
    // Pack files that LoadPackList could not read: those that are no regular file are left
    // out of Packs(), a regular one that cannot be read is listed as empty.
    const std::vector<std::filesystem::path>& UnreadablePacks() const { return unreadablePacks_; }
    // The language number asked for last; 0 at creation.
    int Locale() const override { return locale_; }
    const TLocalisedStrings& Strings() const { return strings_; }
    // The program's folder followed by the applied pack's "helpfile", as windows-1251 text with
    // "/" separators (PathFromText gives the path); empty until a pack is applied. Of an
    // installed program, the user's folder when the help is there, else the shipped one.
    std::string HelpFileName() const override { return helpFileName_; }
    // Empty for an index outside the messages.
    std::string GetString(int index) const override;

    // Lists the packs in file name order and rebuilds the Language menu. With no pack the
    // menu is left as designed.
    void LoadPackList();
    // The first pack with that language number, or -1.
    int IndexOfLocale(int locale) const;
    // Applies the first pack of that number, unless the number is already the current one.
    // The number is kept even when no pack has it.
    void SetLocale(int locale) override;
    // Sets the captions of the window that takes `section` from that section of the pack.
    void ApplyCaptions(const TProfileIni& pack, std::string_view section);
    // The click on Language menu item `index`: applies its pack, then saves the settings
    // (also when the pack was already applied). Indexes outside Packs() are ignored.
    void LanguageItemClick(int index);

private:
    TProgramFolders folders_;
    TLanguageWindows windows_;
    std::vector<TLanguagePack> packs_;
    std::vector<std::filesystem::path> unreadablePacks_;
    int locale_ = 0;
    TLocalisedStrings strings_;
    std::string helpFileName_;
};

} // namespace vrk
