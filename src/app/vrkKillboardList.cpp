/*
 * Fills the view from the settings and keeps titles_ and statuses_ in step with its rows.
 * Questions about a board's template or loss mails are looked up in the settings by title at each
 * call. A status is stored at once, but reaches the view directly only while the pace is not held;
 * otherwise its row waits in heldRows_ for ShowHeldStatuses. The methods that set up rows for a
 * mail write through the view, whose guard may refuse a check box change.
 */
#include "app/vrkKillboardList.h"

#include "app/vrkDisplayPace.h"
#include "app/vrkStatusIcons.h"
#include "common/Text.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QPixmap>
#include <algorithm>

namespace vrk {
namespace {
// The designed width of the title column: longer titles are cut there.
constexpr int kWidestTitleColumn = 200;
} // namespace

TKillboardList::TKillboardList(TKBListView& view, const TSettingProvider& settings,
                               std::filesystem::path imageFolder, TDisplayPace& pace)
    : view_(view), settings_(settings), imageFolder_(std::move(imageFolder)), pace_(pace) {
    // The callback captures this, so the list must outlive the pace's calls to it.
    pace_.AddShower([this] { ShowHeldStatuses(); });
    // A transparent picture of the view's icon size keeps titles without a logo aligned with the
    // others.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    blankLogo_ = QIcon(blank);
}

void TKillboardList::Rebuild(const QString& trustedHeading, const QString& untrustedHeading) {
    view_.Clear();
    titles_.clear();
    statuses_.clear();
    // Held numbers mean the old rows and could lie beyond the new ones.
    heldRows_.clear();
    const TKBList& boards = settings_.KBList;
    for (int i = 0; i < boards.Count(); ++i) {
        const TKBData& kb = boards.Items(i);
        // Skipped boards make row numbers differ from KBList positions: with the second of three
        // boards disabled, the third is row 1 but item 2. This is why lookups go by title.
        if (kb.Title.empty() || kb.TemplateName.empty() || !kb.Enabled)
            continue;
        QIcon logo = blankLogo_;
        if (!kb.ImagePath.empty())
            LoadIconFile(KBImageFile(kb.ImagePath, imageFolder_), logo);
        const int row = view_.AddRow(ToQ(kb.Title), logo, kb.SendLooses ? 1 : 2);
        // Both lists grow before SetChecked, whose guard may ask for this row's title or status.
        titles_.push_back(kb.Title);
        statuses_.emplace_back();
        view_.SetChecked(row, true);
    }
    // The headings come into being with their first rows, so their texts can be set only now.
    view_.SetGroupHeadings(trustedHeading, untrustedHeading);
    view_.FitTitleColumn(kWidestTitleColumn);
}

std::vector<std::string> TKillboardList::TitlesWithoutLooses() const {
    std::vector<std::string> titles;
    for (int row = 0; row < Count(); ++row)
        if (!SendsLooses(row))
            titles.push_back(Title(row));
    return titles;
}

bool TKillboardList::SendsLooses(int row) const {
    return row >= 0 && row < Count() && settings_.KBList.SendsLooses(Title(row));
}

// Goes from the title to the board and from its template name to the template; null when either is
// missing. The pointer leads into the settings, so do not keep it across a change of them.
const TKBTemplate* TKillboardList::Template(int row) const {
    const int kb = settings_.KBList.IndexOfTitle(Title(row));
    if (kb < 0)
        return nullptr;
    const int tpl = settings_.Templates.IndexOfDescription(settings_.KBList.Items(kb).TemplateName);
    return tpl < 0 ? nullptr : &settings_.Templates.Items(tpl);
}

bool TKillboardList::TakesLinks(int row) const {
    const TKBTemplate* tpl = Template(row);
    return tpl && tpl->TakesKillLinks();
}

bool TKillboardList::TakesTextMails(int row) const {
    const TKBTemplate* tpl = Template(row);
    return !tpl || tpl->TakesTextMails();
}

TRowStatus TKillboardList::Status(int row) const {
    return statuses_.at(static_cast<size_t>(row));
}

// Status gives the new value at once, held or not. A row set three times before a tick is listed
// three times, yet is shown once, with its last status.
void TKillboardList::SetStatus(int row, const TRowStatus& status) {
    statuses_.at(static_cast<size_t>(row)) = status;
    if (!pace_.Held()) {
        ShowStatus(row);
        return;
    }
    heldRows_.push_back(row);
    pace_.Changed();
}

void TKillboardList::ShowStatus(int row) {
    const TRowStatus& status = statuses_[static_cast<size_t>(row)];
    view_.SetStatus(row, ToQ(status.Text), StatusIcon(status.Outcome), ToQ(status.Detail));
    view_.SetStatusKind(row, static_cast<int>(status.Outcome));
}

void TKillboardList::ShowHeldStatuses() {
    // std::unique removes only neighbouring duplicates, hence the sort.
    std::sort(heldRows_.begin(), heldRows_.end());
    heldRows_.erase(std::unique(heldRows_.begin(), heldRows_.end()), heldRows_.end());
    for (const int row : heldRows_)
        ShowStatus(row);
    heldRows_.clear();
}

void TKillboardList::ResetRows(const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        // Unlocked before the box changes, so that a guard that reads the lock finds the row open.
        view_.SetLocked(row, false);
        SetStatus(row, {});
        view_.SetCheckBoxVisible(row, true);
        view_.SetChecked(row, checked(row));
    }
}

void TKillboardList::LockBoardsThatHave(const std::vector<std::string>& boards,
                                        const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        SetStatus(row, {});
        const std::string& title = Title(row);
        const bool has = std::any_of(boards.begin(), boards.end(),
                                     [&](const std::string& b) { return SameText(b, title); });
        if (has) {
            // Here the lock comes last, for the same reason: the box must be hidden while the row
            // still counts as open.
            view_.SetCheckBoxVisible(row, false);
            view_.SetLocked(row, true);
        } else {
            view_.SetLocked(row, false);
            view_.SetCheckBoxVisible(row, true);
            view_.SetChecked(row, checked(row));
        }
    }
}

void TKillboardList::CheckUnlockedRows(const std::function<bool(int row)>& checked) {
    for (int row = 0; row < view_.RowCount(); ++row)
        if (!view_.Locked(row))
            view_.SetChecked(row, checked(row));
}

// Rows that can take the mail keep their state, including an earlier lock. A board without a
// template is locked for a link but left alone for a text mail.
void TKillboardList::LockRowsThatCannotTake(bool link, const QString& status) {
    for (int row = 0; row < view_.RowCount(); ++row) {
        if (link ? TakesLinks(row) : TakesTextMails(row))
            continue;
        view_.SetChecked(row, false);
        view_.SetCheckBoxVisible(row, false);
        view_.SetLocked(row, true);
        SetStatus(row, {FromQ(status), TSendOutcome::None, {}});
    }
}

} // namespace vrk
