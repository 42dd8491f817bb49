#include "app/vrkGroupSend.h"

#include "app/vrkMainWindowHost.h"
#include "app/vrkSendRun.h"
#include "app/vrkStatusIcons.h"
#include "common/MailText.h"
#include "common/ScopeExit.h"
#include "common/Text.h"
#include "parser/vrkMailParser.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <optional>

namespace vrk {
namespace {

enum { colPath, colKind, colSendStatus };

// A mail file as text: its lines, each followed by CR LF, without the indent of a quoted mail.
std::optional<std::string> ReadMailFile(const QString& file, std::string* error = nullptr) {
    const auto mail = ReadKillmailFile(file.toStdString(), error);
    if (!mail)
        return std::nullopt;
    std::string text = JoinLines(SplitLines(*mail));
    if (std::string unquoted = MailParser.Parse(text).UnquotedText; !unquoted.empty())
        text = std::move(unquoted);
    return text;
}

} // namespace

TGroupSend::TGroupSend(TMainWindowHost& host, TSendRun& run, TSettingProvider& settings,
                       QTreeWidget* list)
    : host_(host), run_(run), settings_(settings), list_(list) {}

TGroupSend::~TGroupSend() {
    Close();
}

bool TGroupSend::Open(const QStringList& files) {
    list_->clear();
    for (const QString& file : files) {
        const auto text = ReadMailFile(file);
        if (!text)
            continue;
        const TKillMailKind kind = MailParser.Parse(*text).Kind;
        if (kind != mkKill && kind != mkLoose)
            continue;
        auto* row = new QTreeWidgetItem(list_);
        row->setText(colPath, file);
        row->setText(colKind, KillKindNames[kind]);
    }
    stopped_ = true;
    return list_->topLevelItemCount() > 0;
}

void TGroupSend::Run() {
    stopped_ = false;
    const TScopeExit stopped([this] { stopped_ = true; });
    host_.SendStateChanged();
    for (int i = 0; i < host_.RowCount(); ++i) {
        if (!host_.RowSends(i))
            continue;
        const bool sendsLooses = settings_.KBList.SendsLooses(host_.RowTitle(i));
        for (int j = 0; j < list_->topLevelItemCount(); ++j) {
            if (stopped_ || closing_)
                return;
            QTreeWidgetItem* mail = list_->topLevelItem(j);
            if (mail->text(colKind) == KillKindNames[mkLoose] && !sendsLooses)
                continue;
            std::string error;
            const auto text = ReadMailFile(mail->text(colPath), &error);
            if (!text) {
                // A file that went away since it was opened is skipped, not posted empty.
                host_.AddLog(error);
                continue;
            }
            const TKillMailData parsed = MailParser.Parse(*text);
            host_.ShowMail(*text, parsed);
            threadDone_ = false;
            if (!run_.StartOne(i, TOutgoingMail::OfText(*text, parsed))) {
                threadDone_ = true;
                continue;
            }
            SetSendStatus(mail, {host_.Localised(lsReportWaiting), TSendOutcome::Sending, {}});
            WaitForThread();
            if (closing_)
                return;
            if (run_.LastOutcome() != TSendOutcome::Sending)
                SetSendStatus(mail, host_.RowStatus(i));
        }
    }
}

void TGroupSend::SetSendStatus(QTreeWidgetItem* mail, const TRowStatus& status) {
    mail->setText(colSendStatus, ToQ(status.Text));
    mail->setIcon(colSendStatus, StatusIcon(status.Outcome));
    mail->setToolTip(colSendStatus, ToQ(status.Detail));
}

void TGroupSend::WaitForThread() {
    QEventLoop wait;
    wait_ = &wait;
    const TScopeExit forget([this] { wait_ = nullptr; });
    // The end is also polled, so a wake-up that comes before the loop runs is not missed.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [this, &wait] {
        if (threadDone_ || closing_)
            wait.quit();
    });
    poll.start(10);
    if (!threadDone_ && !closing_)
        wait.exec();
}

void TGroupSend::ThreadEnded() {
    threadDone_ = true;
    if (wait_)
        wait_->quit();
}

void TGroupSend::Close() {
    closing_ = true;
    if (wait_)
        wait_->quit();
}

} // namespace vrk
