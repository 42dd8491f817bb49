/*
 * Keeps one current mail, a parsed text or a kill link, and brings the text view and the killboard
 * rows in line with it. A paste or a history entry becomes the mail through BecomeText or
 * StartLookUp, after which CheckRows locks and checks the rows. A link's kind arrives later
 * through LookedUp, which then checks the rows still unlocked. Whether link_ is set decides the
 * form of the mail, and current_.Kind decides which rows are checked in both forms.
 */
#include "app/window/vrkMailEntry.h"

#include "app/window/vrkKillboardList.h"
#include "batch/vrkBatchHost.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "common/Format.h"
#include "common/MailText.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QTextEdit>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vrk {

TMailEntry::TMailEntry(TBatchHost& host, QTextEdit* view, TKillboardList& boards,
                       const TSettingProvider& settings, const THistoryProvider& history,
                       TLinkIndex& links, TLinkLookup::TPost post,
                       std::shared_ptr<TEsiLimits> limits)
    : host_(host), view_(view), boards_(boards), settings_(settings), history_(history),
      links_(links), post_(std::move(post)), limits_(std::move(limits)) {}

TMailEntry::~TMailEntry() {
    Close();
}

// The look-up under way is retired first, so that the clear destroys it with the others. A second
// call finds nothing to do.
void TMailEntry::Close() {
    DropLookUp();
    retired_.clear();
}

void TMailEntry::DropLookUp() {
    if (!lookup_)
        return;
    lookup_->Cancel();
    // A paste a day for years must not keep a thread's stack for each.
    std::erase_if(retired_, [](const std::unique_ptr<TLinkLookup>& l) { return l->Ended(); });
    // Moved rather than destroyed, because LookedUp gets here from the look-up's own OnDone. It is
    // added after the erase, so it stays at least until the next drop or the close.
    retired_.push_back(std::move(lookup_));
}

TOutgoingMail TMailEntry::Outgoing() const {
    if (!link_)
        return TOutgoingMail::OfText(Text(), current_);
    // A link whose look-up failed, or has not ended, is kept under the kill's id.
    const bool known = details_ && details_->Success;
    // The loss flag is set only when the look-up succeeded and found a loss; a pending or failed
    // one passes false.
    return {link_->Url(), link_,
            known ? details_->HistoryName : FailedLookUp(*link_, {}).HistoryName,
            known && details_->Kind == mkLoose};
}

std::string TMailEntry::Text() const {
    // The edit keeps LF; killboards and the history get the mail with CR LF as the game gives
    // it. Text windows-1251 cannot hold stays UTF-8, so the boards get what was pasted.
    return MailFromUtf8(view_->toPlainText().replace('\n', "\r\n").toStdString());
}

void TMailEntry::SetText(const std::string& mail) {
    view_->setPlainText(QString::fromStdString(MailToUtf8(mail)));
}

// Leaves the rows, entered_ and hasIt_ as they are; only the mail and the view change.
void TMailEntry::Show(const std::string& text, const TKillMailData& mail) {
    DropLookUp();
    link_.reset();
    details_.reset();
    SetText(text);
    current_ = mail;
}

void TMailEntry::Paste(const QString& pasted) {
    // A board would get the mail cut at its first NUL and still say it took it.
    QString text = pasted;
    if (text.contains(QChar(0))) {
        text.remove(QChar(0));
        host_.AddLog(host_.Localised(lsPasteNul));
    }
    // Rows made later are set up from these two. A new paste has no boards that hold it yet;
    // Reload fills hasIt_ again if the kill turns out to be in the history.
    entered_ = true;
    hasIt_.clear();
    view_->setPlainText(text);
    // Read back through Text(), so the parser sees the line ends and encoding that a send would
    // post.
    const TPaste paste = RecognisePaste(Text(), MailParser);
    if (paste.Links.empty()) {
        BecomeText(Text());
        CheckRows(nullptr);
        const TKillMailKind kind = current_.Kind;
        if (kind == mkInvalid)
            host_.AddLog(host_.Localised(lsParserStatusError));
        else
            host_.AddLog(Format(host_.Localised(lsParserStatusDone),
                                {current_.VictimAsWritten, KillKindNames[kind]}));
        return;
    }
    // Without an OnLinks handler the first of several links is taken as the mail.
    if (paste.Links.size() > 1 && OnLinks) {
        host_.AddLog(
            Format(host_.Localised(lsLinksListed), {static_cast<int>(paste.Links.size())}));
        OnLinks(paste.Links);
        return;
    }
    const TKillLink& link = paste.Links.front();
    // With entries 3 and 7, known starts as a copy of entry 3 and gains the boards of entry 7, so
    // Reload locks the boards of both. The history itself is not changed.
    if (const std::vector<int> entries = links_.EntriesOf(link); !entries.empty()) {
        // An older version may have stored the kill twice: the boards of every entry have it.
        THistoryData known = history_.Entries()[static_cast<size_t>(entries.front())];
        for (std::size_t k = 1; k < entries.size(); ++k)
            known.Boards += history_.Entries()[static_cast<size_t>(entries[k])].Boards;
        host_.AddLog(Format(host_.Localised(lsLinkInHistory), {link.Url(), known.Name}));
        Reload(known);
        return;
    }
    StartLookUp(link);
    CheckRows(nullptr);
}

// With link_ empty, Outgoing posts the view's text and CheckRows locks the boards that cannot take
// text mails.
void TMailEntry::BecomeText(const std::string& text) {
    DropLookUp();
    link_.reset();
    details_.reset();
    current_ = MailParser.Parse(text);
    // A mail quoted from a forum or a chat is posted without the indent it came with.
    if (!current_.UnquotedText.empty())
        SetText(current_.UnquotedText);
}

void TMailEntry::Reload(const THistoryData& entry) {
    std::string error;
    const auto text = ReadKillmailFile(entry.MailFile, &error);
    if (!text)
        throw std::runtime_error(error);
    const std::vector<std::string> boards = SplitLines(entry.Boards);
    entered_ = true;
    hasIt_ = boards;
    // Only a file with exactly one link is reloaded as a link; with none or several it is parsed
    // as a text mail.
    if (const std::vector<TKillLink> links = ParseKillLinks(*text); links.size() == 1) {
        StartLookUp(links.front());
    } else {
        // Passing through the view gives the parser the same CR LF form as a paste.
        SetText(*text);
        BecomeText(Text());
    }
    CheckRows(&boards);
}

void TMailEntry::CheckRows(const std::vector<std::string>* boards) {
    const auto pasting = SetForScope(pasting_, true);
    const auto checked = [this](int row) { return ChecksRow(row); };
    if (boards)
        boards_.LockBoardsThatHave(*boards, checked);
    else
        boards_.ResetRows(checked);
    // Must follow the set-up above, which unlocks rows and would undo these locks.
    boards_.LockRowsThatCannotTake(link_.has_value());
}

void TMailEntry::SetUpRows(const std::vector<int>& rows) {
    if (!entered_)
        return;
    const auto pasting = SetForScope(pasting_, true);
    boards_.SetUpRows(rows, hasIt_, [this](int row) { return ChecksRow(row); });
    boards_.LockRowsThatCannotTake(link_.has_value());
}

bool TMailEntry::ChecksRow(int row) const {
    // A link not looked up yet, or whose look-up failed, has no kind: no board is checked.
    const TKillMailKind kind = current_.Kind;
    // For a loss, a board that takes none starts unchecked; the user may still check it, and
    // RowChanging then asks.
    return kind == mkKill || (kind == mkLoose && boards_.SendsLooses(row));
}

void TMailEntry::StartLookUp(const TKillLink& link) {
    DropLookUp();
    link_ = link;
    details_.reset();
    // Clears what the previous mail left, so that no row is checked by its kind while the look-up
    // runs.
    current_ = TKillMailData{};
    ShowLink();
    host_.AddLog(Format(host_.Localised(lsLinkLookingUp), {link.Url()}));
    TLinkLookup::TCallbacks callbacks;
    callbacks.OnDone = [this](const TKillLinkDetails& details) { LookedUp(details); };
    callbacks.OnPause = [this](const TEsiWait& wait) {
        // Logs a pause once: values 5, 5, 6 give two lines. The number outlives the look-up, so a
        // later one does not repeat a pause already told.
        if (std::exchange(toldPause_, wait.Pause) != wait.Pause)
            host_.AddLog(DescribeEsiWait(settings_, wait));
    };
    try {
        lookup_ =
            std::make_unique<TLinkLookup>(link, IdentityOf(settings_), EsiSettingsOf(settings_),
                                          limits_, std::move(callbacks), post_);
    } catch (const std::system_error& e) {
        // A worker that cannot be started ends like any failed look-up: the link stays as the mail
        // and the error is logged.
        LookedUp(FailedLookUp(link, e.what()));
    }
}

void TMailEntry::LookedUp(const TKillLinkDetails& found) {
    // Copied before the look-up is retired; the rest of the method reads the copy. Retiring it
    // here also makes LookingUp() false by the time OnLookedUp runs.
    details_ = found;
    DropLookUp();
    const TKillLinkDetails& details = *details_;
    current_.Kind = details.Kind;
    current_.Victim = details.Victim;
    ShowLink();
    if (details.Success)
        host_.AddLog(
            Format(host_.Localised(lsLinkPasted), {details.Victim, KillKindNames[details.Kind]}));
    else
        host_.AddLog(Format(host_.Localised(lsLinkFailed), {details.Link.Url(), details.Error}));
    {
        const auto pasting = SetForScope(pasting_, true);
        // Checks without resetting, so the locks set when the look-up began stay: boards that have
        // the kill and boards that take no links.
        boards_.CheckUnlockedRows([this](int row) { return ChecksRow(row); });
    }
    if (OnLookedUp)
        OnLookedUp();
}

// Shows the address, then a blank line and the summary if there is one. The summary is for reading
// only, since Outgoing posts the link's address.
void TMailEntry::ShowLink() {
    std::string text = link_->Url();
    if (details_ && !details_->Summary.empty())
        text += "\r\n\r\n" + details_->Summary;
    SetText(text);
}

bool TMailEntry::RowChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox) {
    if (boards_.Locked(row))
        return false;
    // The change is not made yet, so Checked(row) is the old state: unchecking a board passes
    // without a question, and only checking it asks.
    if (current_.Kind != mkLoose || pasting_ || change != TKBListView::chState ||
        boards_.SendsLooses(row) || !pointerOnCheckBox || boards_.Checked(row))
        return true;
    return host_.Question(lsConfirm,
                          Format(host_.Localised(lsSendLooseConfirm), {boards_.Title(row)}), false);
}

} // namespace vrk
