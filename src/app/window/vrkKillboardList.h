#pragma once

// The killboard list of the main window as the send and the history see it: one row per usable
// killboard of the settings, in stored order, each keyed by its title as stored.

#include "app/window/vrkKBListView.h"
#include "batch/vrkSendOutcome.h"

#include <QIcon>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vrk {

class TSettingProvider;
class TKBTemplate;
class TDisplayPace;

// Why a row is locked, or unchecked for the mail: the row's tool tip, and for a lock its status
// while the row has none of a send.
enum class TRowNote { None, HasIt, LinksOnly, TextOnly, NoLosses };

class TKillboardList {
public:
    // imageFolder: where relative logo files of the boards are found. While the pace is held,
    // statuses reach the view on its tick.
    TKillboardList(TKBListView& view, const TSettingProvider& settings,
                   std::filesystem::path imageFolder, TDisplayPace& pace);

    // Rows for every board with a title and a template that is not switched off, with its
    // logo, under the trusted heading when it takes loss mails. A board listed before keeps
    // its check, its lock and its status; the others come checked and unlocked, and are
    // returned for the mail to set up: the new boards, and those locked only because their
    // template could not take the mail (it may take it now).
    std::vector<int> Rebuild(const QString& trustedHeading, const QString& untrustedHeading);
    // Tells whether the current mail is a loss, for the note of the boards that take none.
    void SetLossMail(std::function<bool()> lossMail) { lossMail_ = std::move(lossMail); }
    // The titles of the listed boards, and of those among them that take no loss mails.
    const std::vector<std::string>& Titles() const { return titles_; }
    std::vector<std::string> TitlesWithoutLooses() const;

    int Count() const { return view_.RowCount(); }
    const std::string& Title(int row) const { return titles_.at(static_cast<size_t>(row)); }
    bool SendsLooses(int row) const;
    bool Checked(int row) const { return view_.Checked(row); }
    bool Locked(int row) const { return view_.Locked(row); }
    // Checked and not locked: the row takes part in a send.
    bool Sends(int row) const { return view_.Checked(row) && !view_.Locked(row); }

    // Whether the row's template describes a post of kill links, or of text mails. A board
    // whose template is missing counts as one for text mails: its post fails with the reason.
    bool TakesLinks(int row) const;
    bool TakesTextMails(int row) const;

    // The status of the last send, as set (the view may show it a tick later). It belongs to
    // the mail that was sent: the rows a new mail sets up (ResetRows, LockBoardsThatHave) lose
    // it.
    TRowStatus Status(int row) const;
    void SetStatus(int row, const TRowStatus& status);

    // Unlocks every row, clears its status, shows its check box and checks it where `checked`
    // says so.
    void ResetRows(const std::function<bool(int row)>& checked);
    // Clears the statuses and locks the rows of the boards that have a mail (titles compared
    // without regard to case); the others are checked where `checked` says so.
    void LockBoardsThatHave(const std::vector<std::string>& boards,
                            const std::function<bool(int row)>& checked);
    // The same for these rows alone, keeping their statuses.
    void SetUpRows(const std::vector<int>& rows, const std::vector<std::string>& boards,
                   const std::function<bool(int row)>& checked);
    // Checks the rows that are not locked where `checked` says so.
    void CheckUnlockedRows(const std::function<bool(int row)>& checked);
    // Locks, unchecked, the rows whose boards cannot take a link (link true) or a text mail,
    // with the note that says why.
    void LockRowsThatCannotTake(bool link);
    TRowNote Note(int row) const;

private:
    // Locks the row, or unlocks and checks it where `checked` says so.
    void SetUpRow(int row, bool hasIt, const std::function<bool(int row)>& checked);
    void ShowStatus(int row);
    void ShowHeldStatuses();

    TKBListView& view_;
    const TSettingProvider& settings_;
    const std::filesystem::path imageFolder_;
    TDisplayPace& pace_;
    std::vector<std::string> titles_;
    std::vector<TRowStatus> statuses_; // by row
    std::vector<TRowNote> notes_;      // by row: why it is locked
    std::function<bool()> lossMail_;
    std::vector<int> heldRows_; // rows whose status the view does not show yet
    QIcon blankLogo_;
};

} // namespace vrk
