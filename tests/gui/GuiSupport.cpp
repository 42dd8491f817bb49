#include "GuiSupport.h"

#include "common/Codepage.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

namespace vrk::test {

MainWindowFixture::MainWindowFixture(bool withPacks) {
    if (withPacks)
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Language",
                              folder_ / "Language");
    folder_.Write("Templates/test.tpl", TestTemplate());
    previousShell_ = SetShell(std::make_unique<RecordingShell>(&ShellCalls));
    TDialogs::SetScripted(true);
    TDialogs::ClearAsked();
}

MainWindowFixture::~MainWindowFixture() {
    window_.reset();
    SetShell(std::move(previousShell_));
    TDialogs::SetScripted(true);
}

TvrkMainDialog& MainWindowFixture::Start() {
    window_.reset();
    window_ = std::make_unique<TvrkMainDialog>(folder_.Path());
    window_->show();
    // The language pack queues a rebuild of the list; let it run.
    QCoreApplication::processEvents();
    return *window_;
}

void MainWindowFixture::AddBoard(const std::string& title, const std::string& url, bool sendLooses,
                                 const std::string& extraEnvironment) {
    TKBData& kb = window_->Settings().KBList.Add();
    kb.Title = title;
    kb.TemplateName = "Test board";
    kb.Environment = "board=" + url + "\r\npassword=secret-" + title + "\r\n" + extraEnvironment;
    kb.SendLooses = sendLooses;
    window_->Settings().Save();
    window_->FillKBList();
}

void MainWindowFixture::Paste(const std::string& text) {
    QApplication::clipboard()->setText(ToQ(text));
    window_->mnuPastefromClipboardClick();
}

void MainWindowFixture::PasteFixture(const std::string& name) {
    Paste(FixtureMail(name));
}

bool MainWindowFixture::SendAndWait() {
    window_->acReadyToSendExecute();
    return WaitUntil([this] { return !window_->Sending(); });
}

std::vector<std::string> MainWindowFixture::LogLines() const {
    std::vector<std::string> lines;
    const auto* log = window_->findChild<QPlainTextEdit*>("memLog");
    for (const QString& line : log->toPlainText().split('\n', Qt::SkipEmptyParts))
        lines.push_back(FromQ(line));
    return lines;
}

std::string FixtureMail(const std::string& name) {
    return Fixture("mails/" + name);
}

} // namespace vrk::test
