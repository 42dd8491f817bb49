#pragma once

// Shared pieces of the main window tests: a program folder with the shipped packs and a test
// template, fake killboards, a shell that records what would have been opened.

#include "app/window/vrkMainDlg.h"
#include "platform/Shell.h"
#include "support/ConfigHome.h"
#include "support/FakeKillboard.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrk::test {

class RecordingShell : public TShell {
public:
    struct Call {
        std::string What; // "document", "url" or "help"
        std::string Target;
    };
    std::vector<Call>* Calls;
    // A desktop that opens nothing: every call is recorded and fails.
    const bool* Fails;
    RecordingShell(std::vector<Call>* calls, const bool* fails) : Calls(calls), Fails(fails) {}
    bool OpenDocument(const std::filesystem::path& file) override {
        Calls->push_back({"document", file.string()});
        return !*Fails;
    }
    bool OpenUrl(const std::string& url) override {
        Calls->push_back({"url", url});
        return !*Fails;
    }
    bool OpenHelp(const std::filesystem::path& file, const std::string& topic) override {
        Calls->push_back({"help", (file / topic).string()});
        return !*Fails;
    }
};

// How long a test waits for a send or a batch to end.
inline constexpr int kWaitMs = 20000;

// Triggers the window's action of that name as a click on its menu item or tool button would;
// a failure of the test when there is no such action or it is disabled.
bool Trigger(QObject& window, const char* action);
// Double-clicks the history list's entry at that position.
void DoubleClickHistoryEntry(QWidget& window, int position);
// Selects the history list's entries at these positions, and only them.
void SelectHistoryEntries(QWidget& window, const std::vector<int>& positions);
int HistoryRowCount(QWidget& window);

// The texts of the fake killboard's pages, as a template for it would name them.
inline std::string TestTemplate(const std::string& description = "Test board") {
    return "[main]\r\ndescription=" + description +
           "\r\nhost=%board%^/post\r\nheader=POST|Content-Type: "
           "application/x-www-form-urlencoded\r\ntemplate=mail=%killmail%&pw=%password%\r\n"
           "[status]\r\nsuccess_text=Killmail accepted\r\ndouble_post=Killmail already posted\r\n"
           "invalid_password=Wrong board password\r\ninvalid_mail=Not a valid killmail\r\n";
}

class MainWindowFixture {
public:
    explicit MainWindowFixture(bool withPacks = true);
    ~MainWindowFixture();

    // Creates the window (again, after a restart).
    TvrkMainDialog& Start();
    // Creates the window as the program does, with PostData/ being read meanwhile; not shown.
    TvrkMainDialog& StartWhileHistoryIsRead();
    void Stop() { window_.reset(); }
    TvrkMainDialog& Window() { return *window_; }
    bool Running() const { return window_ != nullptr; }
    const TempFolder& Folder() const { return folder_; }

    // Adds a killboard to the settings that posts to `board` (empty: a board nobody listens on).
    void AddBoard(const std::string& title, const std::string& url, bool sendLooses,
                  const std::string& extraEnvironment = {});
    void Paste(const std::string& text);
    void PasteFixture(const std::string& name);
    void ShowHistory();
    void EnableGroupSend();
    // Send, then wait for every thread to end.
    bool SendAndWait();
    std::vector<std::string> LogLines() const;
    // The log lines without their time stamps.
    std::vector<std::string> LogTexts() const;

    std::vector<RecordingShell::Call> ShellCalls;
    bool ShellFails = false;

private:
    ScopedConfigHome configHome_;
    TempFolder folder_;
    std::unique_ptr<TShell> previousShell_;
    std::unique_ptr<TvrkMainDialog> window_;
};

std::string FixtureMail(const std::string& name);

} // namespace vrk::test
