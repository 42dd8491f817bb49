/*
 * Fills the killboard view from the settings and keeps, for each row, its status and the note that
 * says why it is locked. The vectors of titles, statuses and notes run parallel to the view's rows
 * and are rebuilt together with them. Methods that set up rows change lock, note and check box
 * first and show the row last, because ShowStatus() works out the cell from all of these.
 * SetStatus() stores at once but leaves the showing to ShowHeldStatuses() while the pace is held.
 */
#include "app/window/vrkKillboardList.h"

#include "app/window/vrkDisplayPace.h"
#include "app/window/vrkStatusIcons.h"
#include "batch/vrkBoardRules.h"
#include "common/Text.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QPixmap>
#include <algorithm>
#include <map>

namespace vrk {
namespace {
// The designed width of the title column: longer titles are cut there.
constexpr int kWidestTitleColumn = 200;
} // namespace

TKillboardList::TKillboardList(TKBListView& view, const TSettingProvider& settings,
                               std::filesystem::path imageFolder, TDisplayPace& pace)
    : view_(view), settings_(settings), imageFolder_(std::move(imageFolder)), pace_(pace) {
    // The callback captures this object, so it must not run once the object is gone.
    pace_.AddShower([this] { ShowHeldStatuses(); });
    // A transparent picture of the view's icon size keeps titles without a logo in line with the
    // others.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    blankLogo_ = QIcon(blank);
}

// Makes the rows anew and returns those that carry no state over: they start checked, unlocked and
// without a note, for the caller to set up. With A and B kept and a new C behind them, it returns
// row 2.
std::vector<int> TKillboardList::Rebuild(const QString& trustedHeading,
                                         const QString& untrustedHeading) {
    // What the open mail made of each row; a board's row is found again by its title.
    struct TKept {
        bool CheckBox, Checked, Locked;
        TRowNote Note;
        TRowStatus Status;
    };
    // Copied before anything is cleared. Of rows with equal titles the first one's state is kept
    // and goes to all of them.
    std::map<std::string, TKept> kept;
    for (int row = 0; row < Count(); ++row)
        kept.emplace(Title(row),
                     TKept{view_.CheckBoxVisible(row), view_.Checked(row), view_.Locked(row),
                           notes_[static_cast<size_t>(row)], statuses_[static_cast<size_t>(row)]});
    view_.Clear();
    titles_.clear();
    statuses_.clear();
    notes_.clear();
    // Held row numbers mean the old rows; the new ones are all shown at the end anyway.
    heldRows_.clear();
    std::vector<int> fresh;
    const TKBList& boards = settings_.KBList;
    for (int i = 0; i < boards.Count(); ++i) {
        const TKBData& kb = boards.Items(i);
        // Skipped boards take no row: if the second of three is not listed, the third becomes row
        // 1.
        if (!Listed(kb))
            continue;
        QIcon logo = blankLogo_;
        if (!kb.ImagePath.empty())
            LoadIconFile(KBImageFile(kb.ImagePath, imageFolder_), logo);
        const int row = view_.AddRow(ToQ(kb.Title), logo, kb.SendLooses ? 1 : 2);
        titles_.push_back(kb.Title);
        statuses_.emplace_back();
        notes_.push_back(TRowNote::None);
        const auto before = kept.find(kb.Title);
        // A lock for links or text alone comes from the board's settings, which may have changed
        // since. Such a row counts as fresh; a lock because the board has the mail is carried
        // over.
        const bool formLock = before != kept.end() && (before->second.Note == TRowNote::LinksOnly ||
                                                       before->second.Note == TRowNote::TextOnly);
        if (before == kept.end() || formLock) {
            view_.SetChecked(row, true);
            fresh.push_back(row);
            continue;
        }
        const TKept& was = before->second;
        if (was.CheckBox)
            view_.SetChecked(row, was.Checked);
        else
            view_.SetCheckBoxVisible(row, false);
        // The lock comes after the check box, so that a guard looking at it does not refuse the
        // restoring.
        view_.SetLocked(row, was.Locked);
        notes_.back() = was.Note;
        statuses_.back() = was.Status;
    }
    // The view makes its headings while rows are added, so they can be named only now.
    view_.SetGroupHeadings(trustedHeading, untrustedHeading);
    view_.FitTitleColumn(kWidestTitleColumn);
    for (int row = 0; row < Count(); ++row)
        ShowStatus(row);
    return fresh;
}

std::vector<std::string> TKillboardList::TitlesWithoutLooses() const {
    std::vector<std::string> titles;
    for (int row = 0; row < Count(); ++row)
        if (!SendsLooses(row))
            titles.push_back(Title(row));
    return titles;
}

// A row out of range, such as -1 for no selection, gives false.
bool TKillboardList::SendsLooses(int row) const {
    return row >= 0 && row < Count() && settings_.KBList.SendsLooses(Title(row));
}

bool TKillboardList::TakesLinks(int row) const {
    // Qualified, since the plain name would find this member instead of the free function.
    return vrk::TakesLinks(settings_, Title(row));
}

bool TKillboardList::TakesTextMails(int row) const {
    return vrk::TakesTextMails(settings_, Title(row));
}

// The stored status, which the view may not show yet while the pace is held.
TRowStatus TKillboardList::Status(int row) const {
    return statuses_.at(static_cast<size_t>(row));
}

void TKillboardList::SetStatus(int row, const TRowStatus& status) {
    statuses_.at(static_cast<size_t>(row)) = status;
    if (!pace_.Held()) {
        ShowStatus(row);
        return;
    }
    // A row may be entered several times; ShowHeldStatuses() drops the repeats.
    heldRows_.push_back(row);
    pace_.Changed();
}

// A locked row has its stored note. For an unlocked one the note is worked out at each call from
// the mail and the board's settings, so it follows both but shows only when the row is shown
// again.
TRowNote TKillboardList::Note(int row) const {
    if (view_.Locked(row))
        return notes_.at(static_cast<size_t>(row));
    return lossMail_ && lossMail_() && !SendsLooses(row) ? TRowNote::NoLosses : TRowNote::None;
}

// Writes the status cell, its outcome and the title's tool tip from the stored state, whatever the
// pace.
void TKillboardList::ShowStatus(int row) {
    const TRowStatus& status = statuses_[static_cast<size_t>(row)];
    // The message of each note, by TRowNote; none for None.
    static constexpr TMessage kNoteTexts[] = {lsMessageCount, lsReportHasIt, lsReportLinksOnly,
                                              lsReportTextOnly, lsReportNoLosses};
    // The note's number is the index here, so the texts must stay in the order of TRowNote.
    const TMessage message = kNoteTexts[static_cast<int>(Note(row))];
    const QString note =
        message == lsMessageCount ? QString() : ToQ(settings_.GetLocalisedString(message));
    // A locked row takes no part in a send: until it has a status of its own, it says why.
    const bool noteInCell = status.Text.empty() && view_.Locked(row);
    // A locked row without a status shows its note in the cell. Once it has a status text, the
    // note remains in the title's tool tip, which is also the only place for an unlocked row's
    // note.
    view_.SetStatus(row, noteInCell ? note : ToQ(status.Text), StatusIcon(status.Outcome),
                    ToQ(status.Detail));
    view_.SetStatusKind(row, static_cast<int>(status.Outcome));
    view_.RowItem(row)->setToolTip(0, note);
}

void TKillboardList::ShowHeldStatuses() {
    // Statuses set for rows 3, 1, 3 become 1, 3: each row is shown once, with its latest status.
    std::sort(heldRows_.begin(), heldRows_.end());
    heldRows_.erase(std::unique(heldRows_.begin(), heldRows_.end()), heldRows_.end());
    for (const int row : heldRows_)
        ShowStatus(row);
    heldRows_.clear();
}

// Unlocks every row, shows its box, checks it as the callback says and clears its status.
void TKillboardList::ResetRows(const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        view_.SetLocked(row, false);
        notes_[static_cast<size_t>(row)] = TRowNote::None;
        view_.SetCheckBoxVisible(row, true);
        view_.SetChecked(row, checked(row));
        // Last, because showing the status reads the lock and the note.
        SetStatus(row, {});
    }
}

// Leaves the cell as it was: the caller has to show the row afterwards. The lock is set after the
// box is hidden and lifted before it returns, so a guard that looks at the lock lets both through.
void TKillboardList::SetUpRow(int row, bool hasIt, const std::function<bool(int row)>& checked) {
    if (hasIt) {
        view_.SetCheckBoxVisible(row, false);
        view_.SetLocked(row, true);
        notes_[static_cast<size_t>(row)] = TRowNote::HasIt;
    } else {
        view_.SetLocked(row, false);
        notes_[static_cast<size_t>(row)] = TRowNote::None;
        view_.SetCheckBoxVisible(row, true);
        view_.SetChecked(row, checked(row));
    }
}

namespace {
bool Has(const std::vector<std::string>& boards, const std::string& title) {
    return std::any_of(boards.begin(), boards.end(),
                       [&](const std::string& b) { return SameText(b, title); });
}
} // namespace

// Sets up every row, also lifting locks for links or text alone; LockRowsThatCannotTake() has to
// come after it, not before.
void TKillboardList::LockBoardsThatHave(const std::vector<std::string>& boards,
                                        const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        SetUpRow(row, Has(boards, Title(row)), checked);
        SetStatus(row, {});
    }
}

// Unlike LockBoardsThatHave(), this touches only the given rows and keeps their statuses. It suits
// the rows Rebuild() returns.
void TKillboardList::SetUpRows(const std::vector<int>& rows, const std::vector<std::string>& boards,
                               const std::function<bool(int row)>& checked) {
    for (const int row : rows) {
        SetUpRow(row, Has(boards, Title(row)), checked);
        ShowStatus(row);
    }
}

void TKillboardList::CheckUnlockedRows(const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        if (!view_.Locked(row))
            view_.SetChecked(row, checked(row));
        // The mail's kind may be known only now.
        ShowStatus(row);
    }
}

// Adds locks and lifts none: rows that can take the mail stay as they are. For a link, a board
// that does not take links gets TextOnly; for a text mail, one that does not take those gets
// LinksOnly.
void TKillboardList::LockRowsThatCannotTake(bool link) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        if (link ? TakesLinks(row) : TakesTextMails(row))
            continue;
        // Unchecked before hidden: the other way round, SetChecked() would show the box again.
        view_.SetChecked(row, false);
        view_.SetCheckBoxVisible(row, false);
        view_.SetLocked(row, true);
        // Replaces an earlier note, so a row locked because the board has the mail now tells this
        // reason.
        notes_[static_cast<size_t>(row)] = link ? TRowNote::TextOnly : TRowNote::LinksOnly;
        ShowStatus(row);
    }
}

} // namespace vrk
