// The sign-in through the real window and configuration dialog against the fake SSO over real
// HTTP: the desktop's browser is a test shell that fetches the authorize address and follows
// it to the program's loopback callback. Tokens are sealed in the test's settings.xml.

#include "GuiSupport.h"
#include "Shots.h"

#include "common/Codepage.h"
#include "common/Format.h"
#include "kbconfig/vrkCharactersGroup.h"
#include "kbconfig/vrkKBConfig.h"
#include "platform/HttpTransfer.h"
#include "platform/SecretBox.h"
#include "platform/qt/vrkDialogs.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccounts.h"
#include "support/FakeEsi.h"
#include "support/FakeSso.h"
#include "support/LoopbackPort.h"
#include "support/NoProxyEnvironment.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vrk {
namespace {

using namespace std::chrono_literals;
using test::FakeSso;

// Registered while statics are initialised, so it is in place before the first test runs.
// GoogleTest owns the object and deletes it.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new test::NoProxyEnvironment);

constexpr std::uint64_t kAltId = 2112000002;
constexpr const char* kAltName = "Alt Pilot";

// The player's browser: fetches what the program opens, on a thread of its own.
class BrowserShell : public TShell {
public:
    // Follow fetches the address it is given, Forged calls the callback with a code and state of
    // its own, Never claims success but fetches nothing, Refuse reports that no browser opened.
    enum class Mode { Follow, Forged, Never, Refuse };
    Mode Next = Mode::Follow;
    // Forged builds its target from this, so it has to be set before a sign-in in that mode.
    std::string Callback;
    // Filled in every mode, Refuse included, so its size counts the attempts and not the fetches.
    std::vector<std::string> Opened;
    std::vector<std::string> Pages;

    // Destroying a thread that is still joinable ends the process, and the thread writes to this
    // object's members.
    ~BrowserShell() override { Join(); }
    bool OpenDocument(const std::filesystem::path&) override { return false; }
    bool OpenHelp(const std::filesystem::path&, const std::string&) override { return false; }
    // Waits for the fetch before it first, since assigning to a joinable thread would terminate
    // the program. The new fetch runs in the background, so the caller gets its answer before the
    // page has arrived.
    bool OpenUrl(const std::string& url) override {
        Join();
        Opened.push_back(url);
        if (Next == Mode::Refuse)
            return false;
        if (Next == Mode::Never)
            return true;
        const std::string target =
            Next == Mode::Forged ? Callback + "?code=forged-code&state=forged" : url;
        thread_ = std::thread([this, target] {
            THttpRequest request;
            request.Method = "GET";
            request.Url = target;
            const THttpResult r = PerformHttp(request);
            // Pages is shared with the test's thread, so it is touched only under the lock.
            std::lock_guard lock(mutex_);
            Pages.push_back(r.Body);
            EndHttpThread();
        });
        return true;
    }
    // May be called repeatedly: after the first join the thread is no longer joinable, and joining
    // it again would throw.
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // Joins first, so a fetch still under way counts as the last page. Gives an empty string when
    // nothing was fetched.
    std::string LastPage() {
        Join();
        std::lock_guard lock(mutex_);
        return Pages.empty() ? std::string() : Pages.back();
    }

private:
    std::thread thread_;
    std::mutex mutex_;
};

// Another program listening on the callback's port. It sets SO_REUSEADDR as the program's
// listener does: the sign-ins before it leave the port in TIME_WAIT.
int ListenOnPortInUse(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // On success the caller owns the descriptor and has to close it to give the port back; -1
    // means the port could not be taken.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs this thread's event loop between checks, because the dialogs and the sign-in make their
// progress through it; a plain sleep would stall what is being waited for. The condition is tested
// before the clock, so one that already holds succeeds at once. A timeout returns false and leaves
// the verdict to the caller.
bool WaitFor(const std::function<bool()>& done, int ms = test::kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Read as binary, so two readings can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Joins the real window to a fake SSO, a fake ESI and the test browser. Steps inside a modal
// dialog are queued with a zero timer before the menu entry is triggered, because the trigger
// returns only when the dialog has closed. Results are then checked twice: in the window, and in
// settings read afresh from disk.
class SignInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The port differs from run to run, so the callback address is built here and given to
        // both the browser and the settings.
        callback_ = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/callback";
        auto shell = std::make_unique<BrowserShell>();
        // The shell's ownership moves away below, so a plain pointer is kept for the tests to
        // steer the browser by.
        browser_ = shell.get();
        browser_->Callback = callback_;
        fx_.Start();
        // The fixture's recording shell comes back when it ends.
        kept_ = SetShell(std::move(shell));
        // The addresses of both fakes have to be in the settings before any sign-in starts; saving
        // them lets a restarted window find them too.
        TSettingProvider& s = W().Settings();
        s.Sso = sso_.Url();
        s.SsoClientId = FakeSso::kClientId;
        s.SsoCallback = callback_;
        s.Esi = esi_.Url();
        // Filled in: the identity offer after a first sign-in has a test of its own.
        s.Corporation = "Set Corp";
        s.Save();
        // Long enough for a working sign-in, yet short enough that a hanging one fails soon. The
        // limit is static, so TearDown has to put five minutes back for the tests that follow.
        TCharactersGroup::SetBrowserLimit(20s);
    }
    void TearDown() override {
        TCharactersGroup::SetBrowserLimit(5min);
        // Runs before the members are destroyed, so a fetch still under way ends while the fake
        // servers and the window exist.
        if (browser_)
            browser_->Join();
    }

    TvrkMainDialog& W() { return fx_.Window(); }
    int Port() const { return std::stoi(callback_.substr(callback_.rfind(':') + 1)); }
    // Looked up anew on each call, so it stays right after a test has stopped and started the
    // window.
    TCharactersGroup& Group() { return W().ConfigDialog().Characters(); }

    // Runs step inside the configuration dialog that File > "Sign in with EVE..." opened,
    // once the sign-in it began has ended; then the dialog is closed with OK (accept) or Cancel.
    void SignInThroughMenu(const std::function<void()>& step = {}, bool accept = true) {
        // Queued before the trigger below, which blocks in the dialog's own event loop; that loop
        // is what runs this.
        QTimer::singleShot(0, [this, step, accept] {
            // The sign-in begins on the dialog's own first turn, after this one.
            QCoreApplication::processEvents();
            // An EXPECT, so that a timeout still goes on to close the dialog. Returning here would
            // leave the modal loop, and with it the test, running.
            EXPECT_TRUE(WaitFor([&] { return Ended(); })) << Group().Status().toStdString();
            if (step)
                step();
            auto& dialog = W().ConfigDialog();
            // OK saves what the dialog changed; with nothing changed it is disabled.
            auto* ok = dialog.findChild<QPushButton*>("btnOk");
            if (accept && ok->isEnabled())
                ok->click();
            else if (accept)
                dialog.accept();
            else
                dialog.done(QDialog::Rejected);
        });
        // Returns once the dialog is closed, so callers can check the results straight after. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(test::Trigger(W(), "mnuSignIn"));
    }
    // The sign-in has ended and says how.
    bool Ended() {
        // Three things have to hold: no sign-in is running, some status is shown, and it is not
        // the waiting text. An empty status means that nothing has begun yet.
        const QString waiting =
            QString::fromStdString(std::string(MessageKeys[lsSignInWaiting].Fallback));
        return !Group().SigningIn() && !Group().Status().isEmpty() && Group().Status() != waiting;
    }
    // The settings as the next start reads them.
    std::vector<TCharacterData> CharactersOnDisk() {
        // A new provider on the same folder sees only what was saved; changes that live just in
        // the window's settings do not show.
        TSettingProvider fresh(fx_.Folder().Path(), nullptr);
        return fresh.Characters;
    }
    // Gives the token itself, not the sealed text of the file, so it can be compared with those
    // the fake SSO issued. The error text is dropped, since tests only ask whether there is a
    // token and which.
    std::optional<std::string> StoredToken(std::uint64_t id) {
        TSettingProvider fresh(fx_.Folder().Path(), nullptr);
        TProgramTokenStore store(fresh);
        std::string error;
        return store.Load(id, error);
    }
    // Column 0 holds the character's name, column 1 its corporation and column 2 its state.
    QTreeWidget* List() { return W().ConfigDialog().findChild<QTreeWidget*>("lvCharacters"); }
    // Questions are recorded in the same list as errors, so they are filtered out here.
    std::vector<QString> ErrorsAsked() {
        std::vector<QString> texts;
        for (const auto& asked : TDialogs::Asked())
            if (asked.Kind == TDialogs::dkError)
                texts.push_back(asked.Text);
        return texts;
    }

    // Both fakes are declared before the window's fixture and so are destroyed after it: the
    // window never outlives the servers it talks to.
    FakeSso sso_;
    test::FakeEsi esi_;
    test::MainWindowFixture fx_;
    // Not owned. The shell went to SetShell, and this is valid while that shell is installed.
    BrowserShell* browser_ = nullptr;
    std::unique_ptr<TShell> kept_;
    std::string callback_;
};

// One long run in which each stage builds on what the one before stored: sign in, sign in again,
// add an alt, ask for the corporation's kills, sign out.
TEST_F(SignInWindow, ASignInStoresTheCharacterASecondReplacesItsTokenAndSignOutRevokes) {
    SignInThroughMenu([&] {
        // A failed ASSERT leaves just this step; SignInThroughMenu still closes the dialog.
        ASSERT_EQ(List()->topLevelItemCount(), 1);
        EXPECT_EQ(List()->topLevelItem(0)->text(0), FakeSso::kCharacterName);
        EXPECT_TRUE(List()->topLevelItem(0)->text(2).startsWith("signed in "))
            << List()->topLevelItem(0)->text(2).toStdString();
    });
    EXPECT_EQ(Group().Status(), "Signed in as Victim Pilot.");
    EXPECT_NE(browser_->LastPage().find("Signed in as Victim Pilot. You can close this tab."),
              std::string::npos);
    ASSERT_EQ(browser_->Opened.size(), 1u);
    // The closing & belongs to the check: the scope parameter ends right after the first scope, so
    // a plain sign-in asks for nothing more.
    EXPECT_NE(browser_->Opened[0].find("scope=esi-killmails.read_killmails.v1&"), std::string::npos)
        << browser_->Opened[0];
    auto disk = CharactersOnDisk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].Id, FakeSso::kCharacterId);
    EXPECT_EQ(disk[0].Name, FakeSso::kCharacterName);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(disk[0].Token.rfind("vrk1:", 0), 0u) << "sealed as the proxy password is";
    EXPECT_FALSE(disk[0].SignedIn.empty());
    const auto first = StoredToken(FakeSso::kCharacterId);
    ASSERT_TRUE(first);
    // Shows that the stored token is one the SSO still accepts, not merely that some text was
    // saved.
    EXPECT_TRUE(sso_.LiveRefreshTokens().count(*first));
    EXPECT_NE(std::find(fx_.LogTexts().begin(), fx_.LogTexts().end(), "Signed in as Victim Pilot."),
              fx_.LogTexts().end());

    // The same character again: one element, a new token. Then an alt beside it.
    SignInThroughMenu();
    const auto second = StoredToken(FakeSso::kCharacterId);
    ASSERT_TRUE(second);
    // The size alone would not tell a replaced token from a kept one, so both are checked.
    EXPECT_NE(*second, *first);
    EXPECT_EQ(CharactersOnDisk().size(), 1u);
    // From here on the fake SSO signs in the alt, whichever character the list has selected.
    sso_.SetCharacter(kAltId, kAltName);
    SignInThroughMenu();
    disk = CharactersOnDisk();
    ASSERT_EQ(disk.size(), 2u);
    // A new character goes behind those already stored, so the first keeps index 0.
    EXPECT_EQ(disk[1].Name, kAltName);

    // The corporation's kills: a sign-in again, with the two scopes more.
    sso_.SetCharacter(FakeSso::kCharacterId, FakeSso::kCharacterName);
    TDialogs::ClearAsked();
    // Opened through the settings entry this time, so the sign-in starts with the click on the
    // checkbox and not with the dialog.
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();
        // The checkbox and the sign-out button work on the selected character, so a row has to be
        // current before either is used.
        List()->setCurrentItem(List()->topLevelItem(0));
        auto* corp = W().ConfigDialog().findChild<QCheckBox*>("cbCorpFeed");
        EXPECT_FALSE(corp->isChecked());
        corp->click();
        EXPECT_TRUE(WaitFor([&] { return Ended(); }));
        EXPECT_TRUE(corp->isChecked());
        W().ConfigDialog().accept();
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuSetting"));
    // The last address opened is the one for this sign-in; the earlier ones asked for less.
    EXPECT_NE(browser_->Opened.back().find("esi-killmails.read_corporation_killmails.v1"),
              std::string::npos);
    EXPECT_NE(browser_->Opened.back().find("esi-characters.read_corporation_roles.v1"),
              std::string::npos);
    EXPECT_TRUE(CharactersOnDisk()[0].CorpFeed);

    // Sign-out: the token goes from the file at once, and the SSO is told.
    const auto kept = StoredToken(FakeSso::kCharacterId);
    ASSERT_TRUE(kept);
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();
        List()->setCurrentItem(List()->topLevelItem(0));
        // The click asks for confirmation at once, so the answer has to be waiting.
        TDialogs::SetNextAnswer(true);
        W().ConfigDialog().findChild<QPushButton*>("btnSignOut")->click();
        // Lets the exchange with the SSO end before the dialog closes; the revoked tokens are
        // compared below.
        EXPECT_TRUE(WaitFor([&] { return !Group().SigningIn(); }));
        EXPECT_EQ(List()->topLevelItemCount(), 1);
        W().ConfigDialog().accept();
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuSetting"));
    disk = CharactersOnDisk();
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].Id, kAltId);
    // Exactly one token: the one current at sign-out. Those that later sign-ins replaced were not
    // revoked.
    EXPECT_EQ(sso_.Revoked(), std::vector<std::string>{*kept});
    EXPECT_EQ(Group().Status(), "Victim Pilot is signed out.");
}

TEST_F(SignInWindow, AFirstSignInWithoutAnIdentityOffersTheCharactersCorporationAndAlliance) {
    // SetUp fills the corporation in to keep this offer away from the other tests; emptying it
    // brings the offer back.
    W().Settings().Corporation.clear();
    W().Settings().Save();
    TDialogs::SetNextAnswer(true);
    SignInThroughMenu([&] {
        auto* corp = W().ConfigDialog().findChild<QLineEdit*>("edCorpDescr");
        // The names arrive after the sign-in itself has ended, so SignInThroughMenu's own wait is
        // not enough.
        EXPECT_TRUE(WaitFor([&] { return !corp->text().isEmpty(); }));
        EXPECT_EQ(corp->text(), test::FakeEsi::kPlayerCorporation);
        EXPECT_EQ(W().ConfigDialog().findChild<QLineEdit*>("edAlliyDescr")->text(),
                  test::FakeEsi::kPlayerAlliance);
        // The list's corporation cell is also filled later, hence a wait of its own.
        EXPECT_TRUE(WaitFor([&] { return List()->topLevelItem(0)->text(1) == "Fake Corp"; }));
    });
    ASSERT_EQ(TDialogs::Asked().size(), 1u);
    EXPECT_EQ(TDialogs::Asked()[0].Text.toStdString(),
              "Your corporation and alliance are not filled in, and they decide whether a kill is "
              "a kill or a loss. Take those of Victim Pilot: corporation Fake Corp, alliance Fake "
              "Alliance?");
    // Read from disk, which shows that the dialog's OK saved the offered names and did not just
    // display them.
    TSettingProvider next(fx_.Folder().Path(), nullptr);
    EXPECT_EQ(next.Corporation, test::FakeEsi::kPlayerCorporation);
    EXPECT_EQ(next.Alliance, test::FakeEsi::kPlayerAlliance);

    // Filled in now: the alt's first sign-in asks nothing.
    sso_.SetCharacter(kAltId, kAltName);
    SignInThroughMenu();
    // The list of asked dialogs was not cleared in between, so a count still at 1 means that no
    // new question came.
    EXPECT_EQ(TDialogs::Asked().size(), 1u);
}

TEST_F(SignInWindow, WithoutAClientIdTheDialogSaysHowToRegisterOne) {
    W().Settings().SsoClientId.clear();
    W().Settings().Save();
    // No sign-in can start here; Ended is satisfied by the hint that stands in the status.
    SignInThroughMenu({}, false);
    const std::string status = Group().Status().toStdString();
    // Everything a player needs for the registration has to be in the hint: the site, the exact
    // callback address and the scopes.
    for (const std::string& part : {std::string("developers.eveonline.com"), callback_,
                                    std::string("esi-killmails.read_killmails.v1"),
                                    std::string("esi-killmails.read_corporation_killmails.v1")})
        EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
    // Without a client id neither the browser nor the SSO is bothered, and the hint is no error
    // dialog.
    EXPECT_TRUE(browser_->Opened.empty());
    EXPECT_TRUE(sso_.Requests().empty());
    EXPECT_TRUE(ErrorsAsked().empty());
}

TEST_F(SignInWindow, ASelectedCharactersLongStateIsShownWholeBelowTheList) {
    SignInThroughMenu();
    // Starts from the state the sign-in left and changes two fields, so the rest of it stays real.
    TCharacterState state = W().Accounts().State(FakeSso::kCharacterId);
    state.Fetch = "fetched at 22:52:41, next at 22:57:41, 5 new";
    state.CorpFeedNote = "corporation feed off: no Director role";
    W().Accounts().SetState(FakeSso::kCharacterId, state);
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();
        auto& dialog = W().ConfigDialog();
        auto* shown = dialog.findChild<QLabel*>("lblCharacterState");
        ASSERT_TRUE(shown);
        const QString text = List()->topLevelItem(0)->text(2);
        // The cell joins the fetch text and the corporation note with a semicolon.
        EXPECT_EQ(text, "fetched at 22:52:41, next at 22:57:41, 5 new; corporation feed off: no "
                        "Director role");
        // The cell cannot hold it; the label under the list does, within a small screen.
        EXPECT_GT(List()->fontMetrics().horizontalAdvance(text), List()->columnWidth(2));
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->text(), text);
        // The long text must not stretch the dialog: it has to fit into 1366 by 708 pixels.
        EXPECT_LE(dialog.sizeHint().width(), 1366);
        EXPECT_LE(dialog.sizeHint().height(), 768 - 60);
        dialog.done(QDialog::Rejected);
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuSetting"));
}

// One way for a sign-in to fail: a name for the trace, a setup that brings the failure about, and
// a piece of text the status then has to contain. The setup is a std::function so that a case can
// capture locals of its test.
struct Failure {
    const char* name;
    std::function<void(FakeSso&, BrowserShell&)> setup;
    const char* told;
};

TEST_F(SignInWindow, AFailedSignInIsToldStoresNothingAndLosesNothingStored) {
    SignInThroughMenu();
    // Every case below is compared with these bytes, so even a harmless rewrite of the settings
    // would show.
    const std::string before = FileText(fx_.Folder() / "settings.xml");
    const auto token = StoredToken(FakeSso::kCharacterId);
    ASSERT_TRUE(token);
    // The failing sign-ins are the alt's, so one stored by mistake would appear as a second
    // character.
    sso_.SetCharacter(kAltId, kAltName);
    // Holds the socket that blocks the port, or -1 while there is none. It lives outside the table
    // because the setup opens it and the loop closes it.
    int busy = -1;
    const Failure failures[] = {
        {"wrong state", [](FakeSso&, BrowserShell& b) { b.Next = BrowserShell::Mode::Forged; },
         "state of another sign-in"},
        {"error= callback",
         [](FakeSso& s, BrowserShell&) { s.Set(FakeSso::Fault::AuthorizeError); }, "access_denied"},
        {"no callback in time",
         [](FakeSso&, BrowserShell& b) {
             b.Next = BrowserShell::Mode::Never;
             // Cuts the wait from 20 seconds to 300 milliseconds; the loop puts the 20 seconds
             // back after each case.
             TCharactersGroup::SetBrowserLimit(300ms);
         },
         "The sign-in failed"},
        {"busy port",
         [&](FakeSso&, BrowserShell&) {
             // With the callback's port taken, the program cannot listen there itself, and the
             // message has to name the address.
             busy = ListenOnPortInUse(Port());
             ASSERT_GE(busy, 0);
         },
         "127.0.0.1"},
        {"bad signature", [](FakeSso& s, BrowserShell&) { s.Set(FakeSso::Fault::BadSignature); },
         "signature"},
        {"token endpoint down", [](FakeSso& s, BrowserShell&) { s.Set(FakeSso::Fault::TokenDown); },
         "503"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        TDialogs::ClearAsked();
        f.setup(sso_, *browser_);
        // Closed with OK on purpose: accepting the dialog after a failure must not save anything
        // either.
        SignInThroughMenu();
        const std::string status = Group().Status().toStdString();
        EXPECT_EQ(status.rfind("The sign-in failed: ", 0), 0u) << status;
        EXPECT_NE(status.find(f.told), std::string::npos) << status;
        const auto errors = ErrorsAsked();
        // One failure gives one error dialog, with the very text that the status shows.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].toStdString(), status);
        // Checked in three places: the file's bytes, the token as it unseals, and the characters
        // the window holds in memory.
        EXPECT_EQ(FileText(fx_.Folder() / "settings.xml"), before);
        EXPECT_EQ(StoredToken(FakeSso::kCharacterId), token);
        EXPECT_EQ(W().Settings().Characters.size(), 1u);
        // Back to a browser and an SSO that work.
        for (auto fault : {FakeSso::Fault::AuthorizeError, FakeSso::Fault::BadSignature,
                           FakeSso::Fault::TokenDown})
            sso_.Set(fault, false);
        // Undone for every case, whichever part it had changed, so that no failure carries over
        // into the next.
        browser_->Next = BrowserShell::Mode::Follow;
        TCharactersGroup::SetBrowserLimit(20s);
        // exchange hands over the descriptor and leaves -1 behind, so the cases after this one do
        // not close it again.
        if (busy >= 0)
            ::close(std::exchange(busy, -1));
    }
    // The port is free again, and the next sign-in works.
    SignInThroughMenu();
    EXPECT_EQ(Group().Status(), "Signed in as Alt Pilot.");
    EXPECT_EQ(CharactersOnDisk().size(), 2u);
}

// The same kinds of failure as above, told in Russian: 1049 is the Windows locale id for it. The
// window is restarted after saving, so the language is the one a fresh start takes from the
// settings.
TEST_F(SignInWindow, TheReasonsAPlayerMeetsMostAreInThePacksLanguage) {
    W().Settings().SetLocale(1049);
    W().Settings().Save();
    fx_.Stop();
    fx_.Start();
    int busy = -1;
    const Failure failures[] = {
        {"wrong state", [](FakeSso&, BrowserShell& b) { b.Next = BrowserShell::Mode::Forged; },
         "браузер вернулся с состоянием другого входа; ничего не сохранено"},
        {"busy port",
         [&](FakeSso&, BrowserShell&) {
             busy = ListenOnPortInUse(Port());
             ASSERT_GE(busy, 0);
         },
         "занят другой программой"},
        {"no callback in time",
         [](FakeSso&, BrowserShell& b) {
             // The expected text stops before the length of the wait, so the check does not depend
             // on how 300 milliseconds are worded.
             b.Next = BrowserShell::Mode::Never;
             TCharactersGroup::SetBrowserLimit(300ms);
         },
         "браузер не вернулся за "},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        TDialogs::ClearAsked();
        f.setup(sso_, *browser_);
        SignInThroughMenu({}, false);
        const QString status = Group().Status();
        EXPECT_TRUE(status.startsWith(QString::fromUtf8("Войти не удалось: ")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromUtf8(f.told))) << status.toStdString();
        if (busy >= 0) {
            // Only the case with the busy port holds a socket, and its message must also give the
            // whole callback address.
            EXPECT_TRUE(status.contains(QString::fromStdString(callback_))) << status.toStdString();
            ::close(std::exchange(busy, -1));
        }
        browser_->Next = BrowserShell::Mode::Follow;
        TCharactersGroup::SetBrowserLimit(20s);
    }
}

TEST_F(SignInWindow, ClosingTheDialogOrTheWindowDuringASignInEndsItCleanly) {
    // A desktop that opens no browser: the address is shown to open by hand, and the sign-in
    // waits. Then the dialog closes meanwhile: the sign-in is cancelled.
    browser_->Next = BrowserShell::Mode::Refuse;
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();
        auto* address = W().ConfigDialog().findChild<QLineEdit*>("edSignInAddress");
        // The field comes into sight only when the browser could not be opened.
        EXPECT_TRUE(WaitFor([&] { return address->isVisible(); }));
        // It has to be the very address the shell was asked to open, since its state and code
        // belong to this one sign-in.
        EXPECT_EQ(address->text().toStdString(), browser_->Opened.at(0));
        EXPECT_EQ(address->text().toStdString().rfind(sso_.Url() + "/", 0), 0u);
        EXPECT_NE(Group().Status().indexOf("Open the address below in it by hand."), -1);
        // A refused browser does not end the sign-in: the player may still open the address by
        // hand.
        EXPECT_TRUE(Group().SigningIn());
        W().ConfigDialog().done(QDialog::Rejected);
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuSignIn"));
    // The cancelled sign-in may end a little after the dialog has closed, so its end is awaited
    // before the status is read.
    EXPECT_TRUE(WaitFor([&] { return !Group().SigningIn(); }));
    EXPECT_EQ(Group().Status(), "The sign-in was cancelled.");
    EXPECT_TRUE(ErrorsAsked().empty());

    // The window closed while the browser is awaited: it goes without waiting for the limit.
    browser_->Next = BrowserShell::Mode::Never;
    // Shown directly and not through the menu: the menu's trigger would block until the dialog
    // closed, and here the window has to be stopped while the sign-in still waits.
    TvrkKbConfigDialog& dialog = W().ConfigDialog();
    dialog.SetSettings(&W().Settings());
    dialog.show();
    dialog.Characters().btnSignInClick();
    // Two addresses: the one refused in the first half and this one. Once it is there, the sign-in
    // is waiting for the browser.
    ASSERT_TRUE(WaitFor([&] { return browser_->Opened.size() == 2; }));
    QElapsedTimer closing;
    closing.start();
    fx_.Stop();
    // Ten seconds lie well below the limit of 20 that SetUp sets, so a window that waited the
    // limit out would fail here.
    EXPECT_LT(closing.elapsed(), 10000);
    EXPECT_TRUE(CharactersOnDisk().empty());
    // The callback's port was given back.
    const int fd = ListenOnPortInUse(Port());
    // The port can be taken again only if the stopped sign-in closed its listener.
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

TEST_F(SignInWindow, AboutNamesWhereTheTokensAreKept) {
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* label = W().findChild<QLabel*>("lblTokens");
        ASSERT_NE(label, nullptr);
        // isVisibleTo is false for a label that was hidden on purpose, and the text then stays
        // empty and fails the comparison below.
        shown = label->isVisibleTo(label->window()) ? label->text() : QString();
        // Closing the window ends its modal loop, so the trigger below can return.
        label->window()->close();
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuAbout"));
    EXPECT_EQ(shown.toStdString(), "Sign-in tokens: settings.xml, sealed under the key in " +
                                       TextFromPath(SecretKeyFolder()));
}

// Every file of the program folder and the configuration home, and what the run printed and
// logged, searched for every code and token the fake SSO handed out.
TEST_F(SignInWindow, NoTokenInAnyFileOrOutputOfTheWindowsRun) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The second sign-in replaces the first one's token, so the search covers outdated tokens as
    // well as the current one.
    SignInThroughMenu();
    SignInThroughMenu();
    // A sign-in that fails on the signature has already been handed its tokens, which must not
    // turn up in the error text or the log.
    sso_.Set(FakeSso::Fault::BadSignature);
    sso_.SetCharacter(kAltId, kAltName);
    SignInThroughMenu();
    sso_.Set(FakeSso::Fault::BadSignature, false);
    sso_.Set(FakeSso::Fault::RevokeDown);
    // The sign-out runs while the SSO cannot revoke, so the status has to tell the player where to
    // withdraw the access by hand; that message is searched too.
    QTimer::singleShot(0, [&] {
        QCoreApplication::processEvents();
        List()->setCurrentItem(List()->topLevelItem(0));
        TDialogs::SetNextAnswer(true);
        W().ConfigDialog().findChild<QPushButton*>("btnSignOut")->click();
        EXPECT_TRUE(WaitFor([&] { return !Group().SigningIn(); }));
        W().ConfigDialog().accept();
    });
    ASSERT_TRUE(test::Trigger(W(), "mnuSetting"));
    EXPECT_NE(Group().Status().toStdString().find(
                  "https://community.eveonline.com/support/third-party-applications/"),
              std::string::npos)
        << Group().Status().toStdString();
    // The log, the status and the browser's page are gathered before the window is stopped, the
    // captured output after it, so that anything printed while closing is included.
    std::vector<std::string> texts = fx_.LogLines();
    for (const auto& asked : TDialogs::Asked())
        texts.push_back(asked.Text.toStdString());
    texts.push_back(Group().Status().toStdString());
    texts.push_back(browser_->LastPage());
    fx_.Stop();
    texts.push_back(::testing::internal::GetCapturedStdout());
    texts.push_back(::testing::internal::GetCapturedStderr());
    // Guards the search itself: with no secrets handed out it would find nothing and pass without
    // proving anything.
    ASSERT_GE(sso_.IssuedSecrets().size(), 6u);
    // XDG_CONFIG_HOME has to be set here, because a path cannot be built from a null pointer.
    auto named = test::FilesBelow(
        {fx_.Folder().Path(), std::filesystem::path(std::getenv("XDG_CONFIG_HOME"))});
    for (const std::string& text : texts)
        named.emplace_back("\"" + text + "\"", text);
    EXPECT_EQ(sso_.WhereSecretsAre(named), std::vector<std::string>{});
}

} // namespace
} // namespace vrk

namespace vrk {
namespace {

// Not a check: pictures of the sign-in, the Characters group and About in both packs for a
// person to look at (see Shots.h).
class SignInShots : public SignInWindow, public ::testing::WithParamInterface<int> {};

// Takes its pictures in an order that matters, since the characters signed in along the way are
// the ones shown later in the list.
TEST_P(SignInShots, OfTheWaitTheEndsTheGroupAndAbout) {
    if (!test::TakingShots())
        GTEST_SKIP() << "VRK_SHOTS and VRK_SHOTS_FB name no folder and frame buffer";
    const std::string lang = GetParam() == 1049 ? "ru" : "en";
    W().Settings().SetLocale(GetParam());
    W().Settings().Save();
    fx_.Stop();
    fx_.Start();
    // The name and the step are copied, because this lambda has returned by the time the timer
    // fires; lang and the fixture outlive it and may be held by reference.
    auto shotInDialog = [&](const std::string& name, std::function<void()> before = {}) {
        QTimer::singleShot(0, [&, name, before] {
            QCoreApplication::processEvents();
            if (before)
                before();
            test::Shot("signin-" + lang + "-" + name);
            // Closed as with Cancel, so taking a picture saves no settings.
            W().ConfigDialog().done(QDialog::Rejected);
        });
    };
    // Waiting for the browser.
    browser_->Next = BrowserShell::Mode::Never;
    shotInDialog("waiting", [&] { WaitFor([&] { return Group().SigningIn(); }); });
    ASSERT_TRUE(test::Trigger(W(), "mnuSignIn"));
    // Closing the dialog cancels the waiting sign-in; it has to be over before the browser's mode
    // changes and the next one begins.
    WaitFor([&] { return !Group().SigningIn(); });
    browser_->Next = BrowserShell::Mode::Follow;
    SignInThroughMenu([&] { test::Shot("signin-" + lang + "-success"); });
    // A wrong state, a busy port.
    browser_->Next = BrowserShell::Mode::Forged;
    // The step runs once the sign-in has ended, so the picture shows the message and not the wait.
    SignInThroughMenu([&] { test::Shot("signin-" + lang + "-wrong-state"); }, false);
    browser_->Next = BrowserShell::Mode::Follow;
    const int busy = ListenOnPortInUse(Port());
    SignInThroughMenu([&] { test::Shot("signin-" + lang + "-busy-port"); }, false);
    ::close(busy);
    // Two characters: one to sign in again, one whose corporation feed went off.
    sso_.SetCharacter(kAltId, kAltName);
    SignInThroughMenu();
    // The states are set by hand, so the picture needs no real fetch and no refused token.
    TCharacterState alt = W().Accounts().State(kAltId);
    alt.SignInAgain = true;
    W().Accounts().SetState(kAltId, alt);
    TCharacterState main = W().Accounts().State(FakeSso::kCharacterId);
    // Put together from the pack's own texts, so the note appears in the language being pictured.
    main.CorpFeedNote = Format(W().Settings().GetLocalisedString(lsFeedCorpOffShort),
                               {W().Settings().GetLocalisedString(lsFeedNoDirector)});
    main.Fetch =
        Format(W().Settings().GetLocalisedString(lsFeedFetched), {"22:52:41", "22:57:41", 5});
    W().Accounts().SetState(FakeSso::kCharacterId, main);
    shotInDialog("two-characters", [&] { List()->setCurrentItem(List()->topLevelItem(0)); });
    ASSERT_TRUE(test::Trigger(W(), "mnuSetting"));
    // No client id: the registration hint.
    W().Settings().SsoClientId.clear();
    W().Settings().Save();
    SignInThroughMenu([&] { test::Shot("signin-" + lang + "-no-client-id"); }, false);
    TDialogs::ClearAsked();
    // About.
    TDialogs::SetScripted(false);
    // Has to be armed before the trigger, which blocks while About is open; the handler closes the
    // window after its picture and so lets the test go on.
    test::ShotOfNextModal("about-" + lang, [](QWidget* about) { about->close(); });
    ASSERT_TRUE(test::Trigger(W(), "mnuAbout"));
    test::Shot("about-" + lang + "-after");
    TDialogs::SetScripted(true);
}

// 1033 is English and 1049 Russian; the suffix makes the test names end in /en and /ru instead of
// a bare index.
INSTANTIATE_TEST_SUITE_P(Pack, SignInShots, ::testing::Values(1033, 1049),
                         [](const auto& info) { return info.param == 1049 ? "ru" : "en"; });

} // namespace
} // namespace vrk
