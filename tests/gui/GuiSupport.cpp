#include "GuiSupport.h"

#include "common/Codepage.h"
#include "history/vrkHistory.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace vrk::test {

MainWindowFixture::MainWindowFixture(bool withPacks) {
    if (withPacks)
        std::filesystem::copy(std::filesystem::path(VRK_SOURCE_DIR) / "data" / "Language",
                              folder_ / "Language");
    folder_.Write("Templates/test.tpl", TestTemplate());
    previousShell_ = SetShell(std::make_unique<RecordingShell>(&ShellCalls, &ShellFails));
    TDialogs::ClearAsked();
}

MainWindowFixture::~MainWindowFixture() {
    window_.reset();
    SetShell(std::move(previousShell_));
}

TvrkMainDialog& MainWindowFixture::Start() {
    window_.reset();
    window_ = std::make_unique<TvrkMainDialog>(folder_.Path());
    window_->show();
    // The language pack queues a rebuild of the list; let it run.
    QCoreApplication::processEvents();
    return *window_;
}

TvrkMainDialog& MainWindowFixture::StartWhileHistoryIsRead() {
    window_.reset();
    window_ = std::make_unique<TvrkMainDialog>(folder_.Path(),
                                               THistoryProvider::LoadInBackground(folder_.Path()));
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
    Trigger(*window_, "mnuPastefromClipboard");
}

void MainWindowFixture::PasteFixture(const std::string& name) {
    Paste(FixtureMail(name));
}

void MainWindowFixture::ShowHistory() {
    if (!window_->HistoryVisible())
        Trigger(*window_, "mnuShowHistory");
}

void MainWindowFixture::EnableGroupSend() {
    if (!window_->Settings().GroupSend())
        Trigger(*window_, "mnu_gsenable");
}

bool MainWindowFixture::SendAndWait() {
    return Trigger(*window_, "acReadyToSend") &&
           QTest::qWaitFor([this] { return !window_->Sending() && window_->GroupSendStopped(); },
                           kWaitMs);
}

std::vector<std::string> MainWindowFixture::LogLines() const {
    std::vector<std::string> lines;
    const auto* log = window_->findChild<QPlainTextEdit*>("memLog");
    for (const QString& line : log->toPlainText().split('\n', Qt::SkipEmptyParts))
        lines.push_back(FromQ(line));
    return lines;
}

std::vector<std::string> MainWindowFixture::LogTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : LogLines())
        texts.push_back(line.substr(line.find("> ") + 2));
    return texts;
}

bool Trigger(QObject& window, const char* name) {
    auto* action = window.findChild<QAction*>(name);
    if (!action) {
        ADD_FAILURE() << "no action " << name;
        return false;
    }
    if (!action->isEnabled()) {
        ADD_FAILURE() << name << " is disabled";
        return false;
    }
    action->trigger();
    return true;
}

namespace {
QListView& HistoryList(QWidget& window) {
    return *window.findChild<QListView*>("lbHistory");
}
} // namespace

void DoubleClickHistoryEntry(QWidget& window, int position) {
    QListView& list = HistoryList(window);
    const QModelIndex index = list.model()->index(position, 0);
    list.scrollTo(index);
    const QPoint at = list.visualRect(index).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
}

void SelectHistoryEntries(QWidget& window, const std::vector<int>& positions) {
    QListView& list = HistoryList(window);
    list.clearSelection();
    for (const int position : positions)
        list.selectionModel()->select(list.model()->index(position, 0),
                                      QItemSelectionModel::Select);
}

int HistoryRowCount(QWidget& window) {
    return HistoryList(window).model()->rowCount();
}

std::string FixtureMail(const std::string& name) {
    return Fixture("mails/" + name);
}

} // namespace vrk::test
