#include "app/vrkMailEntry.h"

#include "app/vrkKillboardList.h"
#include "app/vrkMainWindowHost.h"
#include "common/Format.h"
#include "common/MailText.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkQtText.h"

#include <QTextEdit>
#include <stdexcept>

namespace vrk {

TMailEntry::TMailEntry(TMainWindowHost& host, QTextEdit* view, TKillboardList& boards)
    : host_(host), view_(view), boards_(boards) {}

std::string TMailEntry::Text() const {
    // The edit keeps LF; killboards and the history get the mail with CR LF as the game gives
    // it. Text windows-1251 cannot hold stays UTF-8, so the boards get what was pasted.
    return MailFromUtf8(view_->toPlainText().replace('\n', "\r\n").toStdString());
}

void TMailEntry::SetText(const std::string& mail) {
    view_->setPlainText(QString::fromStdString(MailToUtf8(mail)));
}

void TMailEntry::Show(const std::string& text, const TKillMailData& mail) {
    SetText(text);
    current_ = mail;
}

void TMailEntry::Paste(const QString& text) {
    view_->setPlainText(text);
    current_ = MailParser.Parse(Text());
    // A mail quoted from a forum or a chat is posted without the indent it came with.
    if (!current_.UnquotedText.empty())
        SetText(current_.UnquotedText);
    const auto pasting = SetForScope(pasting_, true);
    const TKillMailKind kind = current_.Kind;
    if (kind == mkInvalid)
        host_.AddLog(host_.Localised(lsParserStatusError));
    else
        host_.AddLog(
            Format(host_.Localised(lsParserStatusDone), {current_.Victim, KillKindNames[kind]}));
    boards_.ResetRows([this, kind](int row) {
        return kind == mkKill || (kind == mkLoose && boards_.SendsLooses(row));
    });
}

void TMailEntry::Reload(const THistoryData& entry) {
    std::string error;
    const auto text = ReadKillmailFile(entry.MailFile, &error);
    if (!text)
        throw std::runtime_error(error);
    SetText(*text);
    current_ = MailParser.Parse(Text());
    boards_.LockBoardsThatHave(SplitLines(entry.Boards), entry.IsLoss);
}

bool TMailEntry::RowChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox) {
    if (boards_.Locked(row))
        return false;
    // For a loss, clicking the empty box of a board that takes none goes on to the question.
    // Clearing a checked box passes here, as Checked(row) still gives the state before the change.
    if (current_.Kind != mkLoose || pasting_ || change != TKBListView::chState ||
        boards_.SendsLooses(row) || !pointerOnCheckBox || boards_.Checked(row))
        return true;
    return host_.Question(lsConfirm,
                          Format(host_.Localised(lsSendLooseConfirm), {boards_.Title(row)}), false);
}

} // namespace vrk
