#pragma once

// The user's configuration (settings.xml in the user's program folder), the list of configured
// killboards and the catalogue of killboard templates.

#include "common/LanguageSource.h"
#include "common/Messages.h"
#include "common/ProgramFolder.h"
#include "common/SsoDefaults.h"
#include "settings/TemplateIni.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrk {

// One configured killboard.
struct TKBData {
    std::string Title;
    std::string ImagePath;
    std::string TemplateName; // the description of a template, not a file name
    std::string Environment;  // name=value lines
    bool SendLooses = false;
    bool Enabled = true;
    // Attributes of the board's element that this version does not know (a later version's),
    // name and value in UTF-8 as read: written back as they were.
    std::vector<std::pair<std::string, std::string>> KeptAttributes = {};
};

// A character signed in with EVE, whose kills the feed reads.
struct TCharacterData {
    std::uint64_t Id = 0;
    std::string Name; // windows-1251
    std::uint64_t CorpId = 0;
    bool Feed = true;
    bool CorpFeed = false;
    std::string Post = "auto"; // "auto": posted at once; "list": listed for group send
    std::string SignedIn;      // UTC, ISO 8601
    // The sealed refresh token; empty when the desktop's secret store keeps it.
    std::string Token;
    // As for boards: what a later version wrote on the element, written back as it was.
    std::vector<std::pair<std::string, std::string>> KeptAttributes = {};
    // The name as the file had it (UTF-8), written back while Name is what it read as: a name
    // windows-1251 cannot hold is not turned into question marks by a save.
    std::string NameAsRead = {};
};

class TKBList {
public:
    TKBData& Add();
    TKBData& Items(int index) { return items_.at(static_cast<size_t>(index)); }
    const TKBData& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Exact, case-sensitive; -1 when none.
    int IndexOfTitle(std::string_view title) const;
    // Whether the board of that title takes loss mails; false when there is none.
    bool SendsLooses(std::string_view title) const;

private:
    std::vector<TKBData> items_;
};

enum TTemplateValue { tvDescription, tvHost, tvHeader, tvTemplate, tvConstants };

class TKBTemplate {
public:
    // Reads the whole file the first time; later calls do nothing. False when it cannot be read.
    bool OpenFile(const std::filesystem::path& path);
    std::string ReadValue(std::string_view section, std::string_view key) const;
    std::string GetValue(TTemplateValue kind) const;
    // Every key of the first section of that name in file order, as "key=value" CR LF lines.
    std::string SectionText(std::string_view section) const;
    // The template describes a post of kill links: it has a [link] section with keys.
    bool TakesKillLinks() const;
    // False only for a template of links alone: a [link] section and no [main] template. (A
    // template with neither stays a faulty text-mail template, reported when a post is built.)
    bool TakesTextMails() const;
    // A board variable that holds a password: "password" and "key", and the names the
    // template lists in [main] secrets= (separated by commas or spaces); letter case ignored.
    bool SecretVariable(std::string_view name) const;
    const std::filesystem::path& FileName() const { return fileName_; }

private:
    std::unique_ptr<TTemplateIni> IniFile;
    std::filesystem::path fileName_;
};

class TKBTemplates {
public:
    TKBTemplate& Add();
    TKBTemplate& Items(int index) { return *items_.at(static_cast<size_t>(index)); }
    const TKBTemplate& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Exact, case-sensitive match of the description; -1 when none.
    int IndexOfDescription(std::string_view description) const;

private:
    std::vector<std::unique_ptr<TKBTemplate>> items_;
};

// SecretVariable for a board of no known template.
bool SecretVariableName(std::string_view name);

inline constexpr std::string_view kDefaultEsi = "https://esi.evetech.net";
// The layout of settings.xml this version writes. A later version that only adds elements and
// attributes keeps it; a higher one is a layout this version may not understand.
inline constexpr int kSettingsVersion = 1;

class TSettingProvider {
public:
    // keyboardLocale: the Windows language number of the user's input language, used when
    // there is no settings.xml to take the language from.
    TSettingProvider(TProgramFolders folders, std::unique_ptr<TLanguageSource> languageProvider,
                     int keyboardLocale = 1033);
    ~TSettingProvider();
    TSettingProvider(const TSettingProvider&) = delete;
    TSettingProvider& operator=(const TSettingProvider&) = delete;

    TKBList KBList;
    TKBTemplates Templates;
    std::unique_ptr<TLanguageSource> LanguageProvider;
    std::string Alliance;
    std::string Corporation;
    std::string Faction;
    std::filesystem::path SettingsFileName;
    std::string ProxyPort;
    std::string ProxyPassword;
    std::string ProxyUser;
    std::string ProxyServer;
    // The address of the game's public API that kill links are looked up on; empty: none is.
    std::string Esi = std::string(kDefaultEsi);
    // How ESI and the link boards can reach the player (an address, a mail or a game name),
    // named in the User-Agent of their calls; empty: none is.
    std::string Contact;
    // EVE's single sign-on, the application's client id registered there (empty: none yet)
    // and the callback registered with it.
    std::string Sso = std::string(kDefaultSso);
    std::string SsoClientId;
    std::string SsoCallback = std::string(kDefaultCallback);
    // The signed-in characters, in the order they signed in.
    std::vector<TCharacterData> Characters;
    // The character of that id; null when none.
    TCharacterData* FindCharacter(std::uint64_t id);

    // True when settings.xml was read; false when it is missing, has no root element or
    // cannot be parsed (then BrokenFileCopy tells where the unreadable file was kept). A file
    // with a document type counts as unparsable: no DTD or entity is ever processed.
    bool Load();
    // Writes the whole store, readable by this user alone: it holds the boards' passwords.
    // Throws std::runtime_error with a message for the user when the file cannot be written,
    // leaving the previous file whole.
    void Save();
    // Writes Characters into settings.xml as it stands on disk and leaves the rest of the file
    // as the last save wrote it: a sign-in or a renewed token is kept at once, while what the
    // configuration dialog changed stays unsaved until the player applies it. Throws as Save.
    void SaveCharacters();
    // Runs steps with the saves they ask for held back, then saves once if any was asked for:
    // the program's start sets three switches that each save. An error of that save is
    // thrown rather than one a step threw.
    void SaveOnce(const std::function<void()>& steps);
    // The same across calls: the saves asked for until the matching ReleaseSaves are held
    // back, and it saves once if any was asked for (throwing what that save throws).
    void HoldSaves() { ++holdingSaves_; }
    void ReleaseSaves();
    void LoadTemplates();

    int Locale() const;
    void SetLocale(int locale);
    std::string HelpFileName() const;
    std::string GetLocalisedString(TMessage index) const;

    int MailCount() const { return mailCount_; }
    void SetMailCount(int value);
    // The counter as a batch moves it: kept here and written with the next save, so that a
    // batch writes settings.xml once at its end (SaveHeldMailCount), not once a mail. A crash
    // meanwhile loses nothing: the history store numbers past the files it finds.
    void HoldMailCount(int value);
    // Saves when a held counter has not been written yet.
    void SaveHeldMailCount();
    bool ShowHistory() const { return showHistory_; }
    void SetShowHistory(bool value);
    bool GroupSend() const { return groupSend_; }
    void SetGroupSend(bool value);
    bool ShowAllMails() const { return showAllMails_; }
    void SetShowAllMails(bool value);

    const TProgramFolders& Folders() const { return folders_; }
    // True when settings.xml holds a protected proxy password that does not open on this
    // machine for this user (the key is lost or damaged, or the file comes from elsewhere).
    // ProxyPassword is empty then, and Save writes the stored value back unchanged until
    // ProxyPassword is given a new password.
    bool ProxyPasswordUnreadable() const { return unreadablePassword_.has_value(); }
    // Set when a settings.xml that could not be parsed was moved aside; empty otherwise.
    const std::optional<std::filesystem::path>& BrokenFileCopy() const { return brokenCopy_; }
    // The version of the settings.xml read when a later program wrote it in a layout of its
    // own (above kSettingsVersion); 0 otherwise. Such a file is copied beside before the first
    // save writes over it, and NewerFileCopy names the copy from then on.
    int NewerFileVersion() const { return newerVersion_; }
    const std::optional<std::filesystem::path>& NewerFileCopy() const { return newerCopy_; }
    // Template files that LoadTemplates could not read and left out (not those without a
    // description), so that the user can be told.
    const std::vector<std::filesystem::path>& UnreadableTemplates() const {
        return unreadableTemplates_;
    }

private:
    TProgramFolders folders_;
    int mailCount_ = 0;
    bool showHistory_ = false;
    bool groupSend_ = false;
    bool showAllMails_ = false;
    int holdingSaves_ = 0; // SaveOnce calls running
    bool saveHeld_ = false;
    bool mailCountHeld_ = false; // mailCount_ is newer than settings.xml
    std::optional<std::filesystem::path> brokenCopy_;
    int newerVersion_ = 0;
    bool newerOnDisk_ = false; // settings.xml is still the newer program's file
    std::optional<std::filesystem::path> newerCopy_;
    // What the file held that this version does not know: the root's attributes and the
    // elements other than the boards, written back as they were.
    struct TKept;
    std::unique_ptr<TKept> kept_;
    // The stored form of a proxy password that does not open here.
    std::optional<std::string> unreadablePassword_;
    std::vector<std::filesystem::path> unreadableTemplates_;
};

} // namespace vrk
