#include "lang/vrkLangSettings.h"

#include "common/Codepage.h"
#include "common/Files.h"
#include "common/ProgramFolder.h"
#include "lang/CaptionTables.h"

#include <system_error>

namespace vrk {
namespace {

constexpr std::string_view kMainSection = "main";
constexpr std::string_view kLocalesSection = "locales";

// A pack names its help file relative to the program's folder. Plain joining, as the packs
// were written for: an absolute name ends up below the program's folder and is not found.
std::filesystem::path JoinBelow(const std::filesystem::path& folder, std::string_view relative) {
    // Joined as text: path::operator+= with a path leaves the parts of the result wrong in
    // libstdc++, and lexically_normal then drops a part.
    return (folder / "").native() + PathFromText(relative).native();
}

// ".." in a pack's value must not lead out of the program's folder: help is opened in the
// desktop's application for it, and a pack is only a text file anybody may hand around.
bool InsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::filesystem::path base = folder.lexically_normal();
    const std::filesystem::path normal = path.lexically_normal();
    auto b = base.begin();
    auto p = normal.begin();
    for (; b != base.end() && !b->empty(); ++b, ++p)
        if (p == normal.end() || *p != *b)
            return false;
    return true;
}

bool HelpExists(const std::filesystem::path& root, const std::filesystem::path& help,
                std::string_view value) {
    if (value.empty())
        return false;
    std::error_code ec;
    if (!std::filesystem::exists(help, ec))
        return false;
    // "\" or "." would name the program's folder itself, which is no help.
    return !std::filesystem::equivalent(help, root, ec);
}

struct THelp {
    std::filesystem::path Path;
    bool Exists = false;
};

// The first program folder that has the help, the user's before the shipped one; where it
// is in none, the shipped folder's name for it.
THelp FindHelp(const TProgramFolders& folders, std::string_view value) {
    THelp help;
    for (const std::filesystem::path& root : folders.Layers()) {
        help.Path = JoinBelow(root, value);
        if (!InsideFolder(root, help.Path))
            return {};
        if (HelpExists(root, help.Path, value)) {
            help.Exists = true;
            break;
        }
    }
    return help;
}

} // namespace

TLanguageProvider::TLanguageProvider(TProgramFolders folders, TLanguageWindows windows)
    : folders_(std::move(folders)), windows_(windows) {
    for (const TMessageKey& m : MessageKeys)
        strings_[static_cast<size_t>(m.Index)] = std::string(m.Fallback);
    LoadPackList();
}

std::string TLanguageProvider::GetString(int index) const {
    if (index < 0 || index >= static_cast<int>(strings_.size()))
        return {};
    return strings_[static_cast<size_t>(index)];
}

void TLanguageProvider::LoadPackList() {
    packs_.clear();
    unreadablePacks_.clear();
    std::vector<std::filesystem::path> unusable;
    const auto files = ListFiles(folders_.Layers(kLanguageFolder), ".ini", &unreadablePacks_);
    if (files.empty())
        return;
    if (windows_.Menu)
        windows_.Menu->RemoveAllItems();
    packs_.reserve(files.size());
    for (const auto& file : files) {
        const TProfileIni pack(file);
        if (!pack.Loaded())
            unreadablePacks_.push_back(file);
        TLanguagePack entry{file.filename(), pack.ReadString(kMainSection, "description"),
                            pack.ReadInteger(kMainSection, "layout", 0), file.parent_path()};
        if (windows_.Menu)
            windows_.Menu->AddItem(entry.Description, entry.Layout);
        packs_.push_back(std::move(entry));
    }
}

int TLanguageProvider::IndexOfLocale(int locale) const {
    for (size_t i = 0; i < packs_.size(); ++i)
        if (packs_[i].Layout == locale)
            return static_cast<int>(i);
    return -1;
}

void TLanguageProvider::SetLocale(int locale) {
    if (locale == locale_)
        return;
    locale_ = locale;
    const int index = IndexOfLocale(locale);
    if (index < 0)
        return;
    // A pack that vanished since it was listed reads as empty: every text goes blank.
    const TLanguagePack& chosen = packs_[static_cast<size_t>(index)];
    const TProfileIni pack(chosen.Folder / chosen.FileName);

    const THelp help = FindHelp(folders_, pack.ReadString(kMainSection, "helpfile"));
    helpFileName_ = TextFromPath(help.Path);
    if (windows_.Host)
        windows_.Host->SetHelpEnabled(help.Exists);

    ApplyCaptions(pack, kSendDialogSection);
    if (windows_.Menu)
        windows_.Menu->CheckItem(index);
    ApplyCaptions(pack, kKBConfigDialogSection);

    for (const TMessageKey& m : MessageKeys)
        strings_[static_cast<size_t>(m.Index)] =
            pack.ReadString(kLocalesSection, m.Key, m.Fallback);

    if (windows_.Host)
        windows_.Host->PostLanguageChanged();
}

void TLanguageProvider::ApplyCaptions(const TProfileIni& pack, std::string_view section) {
    auto apply = [&](TCaptionWindow* window, const auto& rows) {
        if (!window)
            return;
        for (const TCaptionRow& row : rows) {
            const std::string text = pack.ReadString(section, row.Key, row.Fallback);
            window->SetControlText(row.Control, row.Property, row.Column, text);
            if (!row.HintTarget.empty())
                window->SetControlText(row.HintTarget, TCaptionProperty::cpHint, 0, text);
        }
    };
    if (section == kSendDialogSection)
        apply(windows_.MainWindow, kSendDialogCaptions);
    else if (section == kKBConfigDialogSection)
        apply(windows_.ConfigDialog, kKBConfigDialogCaptions);
}

void TLanguageProvider::LanguageItemClick(int index) {
    if (index < 0 || index >= static_cast<int>(packs_.size()))
        return;
    SetLocale(packs_[static_cast<size_t>(index)].Layout);
    if (windows_.Host)
        windows_.Host->SaveSettings();
}

} // namespace vrk
