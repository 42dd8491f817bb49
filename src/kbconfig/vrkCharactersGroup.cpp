/*
 * Runs the list of signed-in characters and the sign-in and sign-out behind its buttons. Edits go
 * straight into the settings store and are announced through Edited. A sign-in or sign-out runs in
 * a TAccountJob on a worker thread, which touches the controls only through calls handed to FPost,
 * each guarded by a QPointer in case the group is gone. FSigningIn locks the controls while such a
 * job runs, and FUpdating marks changes the code itself makes to controls, so that the handlers do
 * not take them for the player's. Settings must be set before Fill, which gives the controls their
 * texts and values.
 */
#include "kbconfig/vrkCharactersGroup.h"

#include "common/Codepage.h"
#include "platform/SecretBox.h"
#include "platform/Shell.h"
#include "platform/qt/vrkDialogs.h"
#include "platform/qt/vrkQtText.h"
#include "settings/vrkSettings.h"
#include "signin/vrkAccountJob.h"
#include "signin/vrkAccounts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>

namespace vrk {
namespace {

// Held as a plain count of milliseconds, 300000 for the five minutes, so that it fits an atomic.
std::atomic<std::chrono::milliseconds::rep> browserLimit{
    std::chrono::milliseconds(std::chrono::minutes(5)).count()};

// Column 0 of each row carries the character's id under this role; the rows are matched to the
// settings by it, not by name or position.
constexpr int kIdRole = Qt::UserRole;

// {"a", "b"} gives "a, b"; an empty list gives an empty text.
std::string JoinScopes(const std::vector<std::string>& scopes) {
    std::string text;
    for (const std::string& s : scopes)
        text += (text.empty() ? "" : ", ") + s;
    return text;
}

// "2027-01-03T21:33:35Z" as the player's short date and time.
QString ShownTime(const std::string& iso) {
    // The trailing Z makes Qt read the time as UTC, which is why it is converted to local time
    // below.
    QDateTime time = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
    // A text that is no ISO time, an empty one included, is shown as it stands.
    if (!time.isValid())
        return QString::fromStdString(iso);
    return QLocale().toString(time.toLocalTime(), QLocale::NarrowFormat);
}

} // namespace

// Reaches only sign-ins started afterwards: StartSignIn copies the value into its hooks.
void TCharactersGroup::SetBrowserLimit(std::chrono::milliseconds limit) {
    browserLimit = limit.count();
}

TCharactersGroup::TCharactersGroup(TPost post, QWidget* parent)
    : QGroupBox(parent), FPost(std::move(post)) {
    setObjectName(QStringLiteral("gbCharacters"));
    CreateControls();
}

TCharactersGroup::~TCharactersGroup() {
    // The base class deletes the child controls after this class's members are gone. A signal sent
    // during that time would run a handler on a half-destroyed group, so the connections are cut
    // first.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
    // Waits for the worker, which gives up at once: its way back to the window is gone.
    FJob.reset();
}

// Builds the controls without any words; ApplyTexts supplies those. The order of the additions to
// column is the order from top to bottom.
void TCharactersGroup::CreateControls() {
    auto* column = new QVBoxLayout(this);
    lvCharacters = new QTreeWidget(this);
    lvCharacters->setObjectName(QStringLiteral("lvCharacters"));
    lvCharacters->setColumnCount(3);
    lvCharacters->setRootIsDecorated(false);
    lvCharacters->setUniformRowHeights(true);
    lvCharacters->setSelectionMode(QAbstractItemView::SingleSelection);
    lvCharacters->header()->setStretchLastSection(true);
    lvCharacters->setColumnWidth(0, 105);
    lvCharacters->setColumnWidth(1, 90);
    // Room for about seven lines of text: with a line spacing of 15 pixels the minimum height is 7
    // * 15 + 12 = 117.
    lvCharacters->setMinimumSize(350, lvCharacters->fontMetrics().lineSpacing() * 7 + 12);
    column->addWidget(lvCharacters, 2);
    lblCharacterState = new QLabel(this);
    lblCharacterState->setObjectName(QStringLiteral("lblCharacterState"));
    lblCharacterState->setTextFormat(Qt::PlainText);
    lblCharacterState->setWordWrap(true);
    lblCharacterState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(lblCharacterState);
    auto* buttons = new QHBoxLayout;
    btnSignIn = new QPushButton(this);
    btnSignIn->setObjectName(QStringLiteral("btnSignIn"));
    btnSignOut = new QPushButton(this);
    btnSignOut->setObjectName(QStringLiteral("btnSignOut"));
    buttons->addWidget(btnSignIn);
    buttons->addWidget(btnSignOut);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // What the selected character's kills do.
    cbFeed = new QCheckBox(this);
    cbFeed->setObjectName(QStringLiteral("cbFeed"));
    cbCorpFeed = new QCheckBox(this);
    cbCorpFeed->setObjectName(QStringLiteral("cbCorpFeed"));
    cbFeedPost = new QComboBox(this);
    cbFeedPost->setObjectName(QStringLiteral("cbFeedPost"));
    cbFeedPost->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Two empty entries hold the places that ApplyTexts names by index: 0 for "auto", 1 for
    // "list". Adding them changes the current index, which stores nothing because the handler is
    // connected further down.
    cbFeedPost->addItems({QString(), QString()});
    column->addWidget(cbFeed);
    // Both belong to "Post its kills".
    for (QWidget* w : std::initializer_list<QWidget*>{cbCorpFeed, cbFeedPost}) {
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(w);
        row->addStretch(1);
        column->addLayout(row);
    }

    auto* client = new QHBoxLayout;
    lblSsoClientId = new QLabel(this);
    edSsoClientId = new QLineEdit(this);
    edSsoClientId->setObjectName(QStringLiteral("edSsoClientId"));
    lblSsoClientId->setBuddy(edSsoClientId);
    client->addWidget(lblSsoClientId);
    client->addWidget(edSsoClientId, 1);
    column->addLayout(client);

    lblSignInState = new QLabel(this);
    lblSignInState->setObjectName(QStringLiteral("lblSignInState"));
    lblSignInState->setTextFormat(Qt::PlainText);
    lblSignInState->setWordWrap(true);
    lblSignInState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSignInState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long registration hint wraps within the column, never widens the dialog.
    lblSignInState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    column->addWidget(lblSignInState, 1);
    edSignInAddress = new QLineEdit(this);
    edSignInAddress->setObjectName(QStringLiteral("edSignInAddress"));
    edSignInAddress->setReadOnly(true);
    edSignInAddress->hide();
    column->addWidget(edSignInAddress);
    btnSignInCancel = new QPushButton(this);
    btnSignInCancel->setObjectName(QStringLiteral("btnSignInCancel"));
    btnSignInCancel->hide();
    auto* cancel = new QHBoxLayout;
    cancel->addWidget(btnSignInCancel);
    cancel->addStretch(1);
    column->addLayout(cancel);

    connect(btnSignIn, &QPushButton::clicked, this, [this] { btnSignInClick(); });
    connect(btnSignOut, &QPushButton::clicked, this, [this] { btnSignOutClick(); });
    connect(btnSignInCancel, &QPushButton::clicked, this, [this] { CancelSignIn(); });
    connect(lvCharacters, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelected(); });
    // toggled also fires when ShowSelected sets the box, so FUpdating has to filter that out;
    // otherwise merely selecting a character would count as an edit.
    connect(cbFeed, &QCheckBox::toggled, this, [this](bool on) {
        if (TCharacterData* c = FUpdating ? nullptr : Selected()) {
            c->Feed = on;
            if (Edited)
                Edited();
        }
    });
    // clicked, unlike toggled, is not sent by setChecked, so this handler hears the player alone.
    connect(cbCorpFeed, &QCheckBox::clicked, this, [this](bool on) { cbCorpFeedClick(on); });
    connect(cbFeedPost, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (TCharacterData* c = FUpdating ? nullptr : Selected()) {
            // Any index other than 1 is stored as "auto"; ShowSelected does the reverse and shows
            // any text other than "list" as index 0.
            c->Post = index == 1 ? "list" : "auto";
            if (Edited)
                Edited();
        }
    });
    connect(edSsoClientId, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (FUpdating || !Settings)
            return;
        // Stored at every change of the text, without the blanks that pasting tends to bring along
        // at the ends.
        Settings->SsoClientId = FromQ(text.trimmed());
        if (Edited)
            Edited();
    });
}

// Accepts null, which leaves the group without accounts. The old connections go first, so that
// setting the same object twice does not fill the list twice per signal. The list itself is not
// refilled here.
void TCharactersGroup::SetAccounts(TAccounts* accounts) {
    if (FAccounts)
        disconnect(FAccounts, nullptr, this, nullptr);
    FAccounts = accounts;
    if (FAccounts) {
        connect(FAccounts, &TAccounts::StatesChanged, this, [this] { FillList(); });
        connect(FAccounts, &TAccounts::CharactersChanged, this, [this] { FillList(); });
    }
}

// Falls back to the built-in text when there are no settings yet or they give an empty text, so a
// caption does not go blank for want of a translation.
std::string TCharactersGroup::LocalisedString(TMessage index) const {
    const std::string text = Settings ? Settings->GetLocalisedString(index) : std::string();
    return text.empty() ? std::string(MessageKeys[index].Fallback) : text;
}

// A translated text whose placeholders do not fit the arguments gives way to the built-in one.
// That one is formatted outside the try, so it must fit args itself.
std::string TCharactersGroup::Message(TMessage index, const std::vector<TFormatArg>& args) const {
    try {
        return Format(LocalisedString(index), args);
    } catch (const EFormatError&) {
        return Format(MessageKeys[index].Fallback, args);
    }
}

void TCharactersGroup::ApplyTexts() {
    setTitle(ToQ(LocalisedString(lsGbCharacters)));
    lvCharacters->setHeaderLabels({ToQ(LocalisedString(lsColCharacter)),
                                   ToQ(LocalisedString(lsColCorporation)),
                                   ToQ(LocalisedString(lsColState))});
    btnSignIn->setText(ToQ(LocalisedString(lsBtnSignIn)));
    btnSignOut->setText(ToQ(LocalisedString(lsBtnSignOut)));
    btnSignInCancel->setText(ToQ(LocalisedString(lsBtnSignInCancel)));
    cbFeed->setText(ToQ(LocalisedString(lsCbFeed)));
    cbCorpFeed->setText(ToQ(LocalisedString(lsCbCorpFeed)));
    cbCorpFeed->setToolTip(ToQ(LocalisedString(lsHintCorpFeed)));
    // The entries are renamed in place, so a change of language keeps the chosen index.
    cbFeedPost->setItemText(0, ToQ(LocalisedString(lsFeedPostAuto)));
    cbFeedPost->setItemText(1, ToQ(LocalisedString(lsFeedPostList)));
    lblSsoClientId->setText(ToQ(LocalisedString(lsEdSsoClient)));
    edSsoClientId->setToolTip(ToQ(LocalisedString(lsHintSsoClient)));
}

void TCharactersGroup::Fill() {
    if (!Settings)
        return;
    // Setting the client id's text fires textChanged, which would otherwise report an edit each
    // time the dialog opens.
    FUpdating = true;
    ApplyTexts();
    edSsoClientId->setText(ToQ(Settings->SsoClientId));
    // Cleared before FillList, which sets and clears the same flag itself: it is a plain bool and
    // does not nest.
    FUpdating = false;
    FillList();
    // A sign-in under way keeps its own waiting text. Otherwise the line shows how to register
    // while there is no client id, and is emptied once there is one.
    if (!FSigningIn)
        ShowStatus(
            Settings->SsoClientId.empty()
                ? Message(lsSignInRegister, {Settings->SsoCallback, JoinScopes(SignInScopes(true))})
                : std::string());
    SetWaiting(FSigningIn);
}

// Recognises a reason by its exact English wording and carries its variable parts over into the
// translated message. A change to that wording where the reason is made must be repeated here, or
// the player gets the English text.
std::string TCharactersGroup::LocalisedReason(const std::string& error) const {
    // The sign-in's own reasons are English; those a player meets most are in the packs.
    if (error == MessageKeys[lsSignInWrongState].Fallback)
        return LocalisedString(lsSignInWrongState);
    constexpr std::string_view port = "the port ", of = " of the callback ",
                               busy = " is in use by another program";
    // "the port 8080 of the callback C is in use by another program" yields "8080", between the
    // prefix and ofAt, and "C", between the end of " of the callback " and busyAt.
    const std::size_t ofAt = error.find(of), busyAt = error.find(busy);
    if (error.starts_with(port) && ofAt != std::string::npos && busyAt != std::string::npos &&
        ofAt < busyAt)
        return Message(lsSignInPortBusy,
                       {error.substr(port.size(), ofAt - port.size()),
                        error.substr(ofAt + of.size(), busyAt - ofAt - of.size())});
    // What follows the prefix is passed on whole: "... within 5 minutes" gives "5 minutes".
    constexpr std::string_view late = "the browser did not come back within ";
    if (error.starts_with(late))
        return Message(lsSignInTimedOut, {error.substr(late.size())});
    // An unknown reason is shown as it came.
    return error;
}

// The need to sign in again outranks everything else. After that comes the fetch state or, while
// there is none, the time of the sign-in, and then the note on the corporation's kills: "F" and
// "N" give "F; N".
QString TCharactersGroup::StateText(const TCharacterData& c) const {
    const TCharacterState state = FAccounts ? FAccounts->State(c.Id) : TCharacterState{};
    // A sealed token that does not open here (another user or computer, a lost key) is no
    // sign-in any more.
    if (state.SignInAgain || (!c.Token.empty() && !UnprotectSecret(c.Token)))
        return ToQ(LocalisedString(lsCharSignInAgain));
    QStringList parts;
    if (!state.Fetch.empty())
        parts << ToQ(state.Fetch);
    else
        parts << ToQ(Message(lsCharSignedIn, {FromQ(ShownTime(c.SignedIn))}));
    if (!state.CorpFeedNote.empty())
        parts << ToQ(state.CorpFeedNote);
    return parts.join(QStringLiteral("; "));
}

// Rebuilds every row from the settings and keeps the selection by character id, since the row
// items themselves are destroyed. If that character is gone, the first row is chosen; an empty
// list leaves nothing selected.
void TCharactersGroup::FillList() {
    if (!Settings)
        return;
    // Read before clear(), because Selected finds the character through the rows.
    const TCharacterData* chosen = Selected();
    const std::uint64_t keep = chosen ? chosen->Id : 0;
    // Keeps ShowSelected from running on each selection change during the rebuild; it runs once at
    // the end.
    FUpdating = true;
    lvCharacters->clear();
    for (const TCharacterData& c : Settings->Characters) {
        auto* row = new QTreeWidgetItem(lvCharacters);
        const TCharacterState state = FAccounts ? FAccounts->State(c.Id) : TCharacterState{};
        row->setText(0, ToQ(c.Name));
        row->setText(1, ToQ(state.Corporation));
        row->setText(2, StateText(c));
        row->setToolTip(2, row->text(2));
        row->setData(0, kIdRole, QVariant::fromValue<qulonglong>(c.Id));
        if (c.Id == keep)
            row->setSelected(true);
    }
    if (!lvCharacters->selectedItems().isEmpty())
        lvCharacters->setCurrentItem(lvCharacters->selectedItems().first());
    else if (lvCharacters->topLevelItemCount() > 0)
        lvCharacters->setCurrentItem(lvCharacters->topLevelItem(0));
    // Must be cleared first: ShowSelected returns at once while the flag is set.
    FUpdating = false;
    ShowSelected();
}

// Looks the character up afresh on each call. The result points into the settings, so writing
// through it edits them in place; do not hold it across anything that may change the list of
// characters. Null without settings or a selected row.
TCharacterData* TCharactersGroup::Selected() {
    if (!Settings)
        return nullptr;
    const auto rows = lvCharacters->selectedItems();
    if (rows.isEmpty())
        return nullptr;
    return Settings->FindCharacter(rows.first()->data(0, kIdRole).toULongLong());
}

// Brings the controls below the list into line with the selected character; with none, the boxes
// are cleared and the state line is hidden.
void TCharactersGroup::ShowSelected() {
    if (FUpdating)
        return;
    const TCharacterData* c = Selected();
    // The handlers write to the selected character, so without the flag showing its options would
    // store them again and report an edit.
    FUpdating = true;
    cbFeed->setChecked(c && c->Feed);
    cbCorpFeed->setChecked(c && c->CorpFeed);
    cbFeedPost->setCurrentIndex(c && c->Post == "list" ? 1 : 0);
    lblCharacterState->setText(c ? StateText(*c) : QString());
    lblCharacterState->setVisible(c != nullptr);
    FUpdating = false;
    SetWaiting(FSigningIn);
}

// Sets the controls only, not FSigningIn. The character's options and sign-out also need a
// selected row, so this runs again whenever the selection changes.
void TCharactersGroup::SetWaiting(bool waiting) {
    const bool chosen = Selected() != nullptr;
    btnSignIn->setEnabled(!waiting);
    btnSignOut->setEnabled(!waiting && chosen);
    for (QWidget* w : std::initializer_list<QWidget*>{cbFeed, cbCorpFeed, cbFeedPost})
        w->setEnabled(!waiting && chosen);
    edSsoClientId->setEnabled(!waiting);
    btnSignInCancel->setVisible(waiting);
}

void TCharactersGroup::ShowAddress(const std::string& url) {
    edSignInAddress->setText(QString::fromStdString(url));
    // Shows the start of a long address instead of its end.
    edSignInAddress->setCursorPosition(0);
    edSignInAddress->show();
}

// Hides the address as well, since it belongs to the earlier status. To show both, call
// ShowAddress after this.
void TCharactersGroup::ShowStatus(const std::string& text) {
    lblSignInState->setText(ToQ(text));
    edSignInAddress->hide();
}

QString TCharactersGroup::Status() const {
    return lblSignInState->text();
}

void TCharactersGroup::btnSignInClick() {
    StartSignIn(false);
}

// Unchecking takes effect at once. Checking only starts a sign-in; the box follows the stored
// CorpFeed when the list is refilled afterwards.
void TCharactersGroup::cbCorpFeedClick(bool checked) {
    TCharacterData* c = FUpdating ? nullptr : Selected();
    if (!c)
        return;
    if (!checked) {
        c->CorpFeed = false;
        if (Edited)
            Edited();
        return;
    }
    // The corporation's kills need two more scopes, which only a new sign-in grants; the box
    // is checked when it has.
    FUpdating = true;
    // Takes back the check mark that the click has just set, so a cancelled or failed sign-in
    // leaves no wrong state behind.
    cbCorpFeed->setChecked(false);
    FUpdating = false;
    StartSignIn(true);
}

// Prepares all that the worker needs on this thread, then starts it; the outcome comes back
// through SignInEnded. Does nothing while another sign-in or a sign-out runs.
void TCharactersGroup::StartSignIn(bool corporation) {
    if (!Settings || !FAccounts || FSigningIn)
        return;
    const std::vector<std::string> scopes = SignInScopes(corporation);
    if (Settings->SsoClientId.empty()) {
        // Every scope the program may ask for: an application registered with fewer cannot
        // give the corporation's kills later.
        ShowStatus(
            Message(lsSignInRegister, {Settings->SsoCallback, JoinScopes(SignInScopes(true))}));
        edSsoClientId->setFocus();
        return;
    }
    std::shared_ptr<TSsoClient> sso = FAccounts->Sso();
    TSignInHooks hooks;
    hooks.Limit = std::chrono::milliseconds(browserLimit.load());
    // The texts are looked up and converted to UTF-8 here, so the worker does not read the
    // settings for them.
    hooks.SignedInPage = Cp1251ToUtf8(LocalisedString(lsSignInPage));
    hooks.FailedPage = Cp1251ToUtf8(LocalisedString(lsSignInPageFailed));
    // A bare pointer goes to the worker, so the accounts object must outlive the job.
    TAccounts* accounts = FAccounts;
    const std::string openByHand = LocalisedString(lsSignInBrowserFailed);
    hooks.OpenBrowser = [accounts, post = FPost, guard = QPointer(this),
                         openByHand](const std::string& url, std::string&) {
        bool opened = false;
        // The worker has the owner's thread open the browser. opened is captured by reference and
        // read right after, so this relies on RunOnOwner returning only once the call has run.
        accounts->RunOnOwner([&] { opened = Shell().OpenUrl(url); });
        // The sign-in still waits: the player can open the address by hand.
        if (!opened)
            post([guard, text = openByHand, url] {
                if (!guard)
                    return;
                // Adds the hint below the waiting text. ShowAddress comes second because
                // ShowStatus hides the address.
                guard->ShowStatus(FromQ(guard->Status()) + "\n\n" + text);
                guard->ShowAddress(url);
            });
        // Reports success even if no browser opened, so that the sign-in goes on waiting for the
        // player.
        return true;
    };
    FSigningIn = true;
    SetWaiting(true);
    ShowStatus(LocalisedString(lsSignInWaiting));
    // Ends the previous job before the next is made; the assignment alone would construct the new
    // one first.
    FJob.reset();
    FJob = std::make_unique<TAccountJob>([sso, scopes, hooks, accounts, corporation, post = FPost,
                                          guard = QPointer(this)](
                                             const std::function<bool()>& cancelled) mutable {
        // Only the running job can supply this function, so it is hooked in here, on the lambda's
        // own copy of hooks (hence mutable).
        hooks.Cancelled = cancelled;
        bool first = false;
        // Refers to the local first, so Store may be called only while SignIn below runs.
        hooks.Store = [&](const TSsoCharacter& c, const std::string& token) {
            first = accounts->Keep(c, token, corporation);
        };
        TSsoTokens tokens = SignIn(*sso, scopes, hooks);
        // Both tokens are wiped before anything is posted; only the outcome, the error and the
        // character's id and name travel back.
        WipeSecret(tokens.AccessToken);
        WipeSecret(tokens.RefreshToken);
        post([guard, ok = tokens.Ok, error = tokens.Error, id = tokens.Character.Id,
              name = tokens.Character.Name, first, cancelled = cancelled()] {
            // An empty error stands for a cancelled sign-in. One that succeeded although Cancel
            // was pressed late still counts as done.
            if (guard)
                guard->SignInEnded(ok, cancelled && !ok ? std::string() : error, id, name, first);
        });
    });
}

void TCharactersGroup::SignInEnded(bool ok, const std::string& error, std::uint64_t id,
                                   const std::string& name, bool first) {
    // Cleared first, because FillList ends in SetWaiting(FSigningIn) and would otherwise leave the
    // controls locked.
    FSigningIn = false;
    FJob.reset();
    if (ok) {
        const std::string done = Message(lsSignInDone, {name});
        ShowStatus(done);
        if (Log)
            Log(done);
        // The row of a newly signed-in character exists only after this, so the search for its id
        // follows.
        FillList();
        for (int i = 0; i < lvCharacters->topLevelItemCount(); ++i)
            if (lvCharacters->topLevelItem(i)->data(0, kIdRole).toULongLong() == id)
                lvCharacters->setCurrentItem(lvCharacters->topLevelItem(i));
        SetWaiting(false);
        // Called last, when the status, the list and the buttons already show the finished
        // sign-in.
        if (first && FirstSignIn)
            FirstSignIn(id);
        return;
    }
    SetWaiting(false);
    // The player's own cancelling gets a status line, but neither a log entry nor an error box.
    if (error.empty()) {
        ShowStatus(LocalisedString(lsSignInCancelled));
        return;
    }
    const std::string failed = Message(lsSignInFailed, {LocalisedReason(error)});
    ShowStatus(failed);
    if (Log)
        Log(failed);
    // With the group hidden, the status line and the log have to do; no box pops up.
    if (isVisible())
        TDialogs::Error(window(), ToQ(LocalisedString(lsError)), ToQ(failed));
}

void TCharactersGroup::EndJobs() {
    FJob.reset();
}

// Only asks the job to stop and returns without waiting; the controls are unlocked when the
// worker's outcome arrives through SignInEnded. Without a job it does nothing.
void TCharactersGroup::CancelSignIn() {
    if (FJob)
        FJob->Cancel();
}

// Asks first, then signs out on a worker. It shares FSigningIn with the sign-in, so the two
// exclude each other.
void TCharactersGroup::btnSignOutClick() {
    const TCharacterData* c = Selected();
    if (!c || !FAccounts || FSigningIn)
        return;
    // Copied because the question below runs its own event loop and the worker finishes later
    // still; c may not be valid by then.
    const std::uint64_t id = c->Id;
    const std::string name = c->Name;
    if (!TDialogs::Question(window(), ToQ(LocalisedString(lsConfirm)),
                            ToQ(Message(lsSignOutConfirm, {name})), false))
        return;
    std::shared_ptr<TSsoClient> sso = FAccounts->Sso();
    TAccounts* accounts = FAccounts;
    FSigningIn = true;
    SetWaiting(true);
    // SetWaiting has just shown the Cancel button, but this job ignores its cancel function.
    btnSignInCancel->hide();
    FJob.reset();
    // The messages are fetched here and captured as texts, so the worker only has to format them.
    FJob = std::make_unique<TAccountJob>(
        [sso, id, name, accounts, post = FPost, guard = QPointer(this),
         signedOut = Message(lsSignedOut, {name}),
         revokeFailed = LocalisedString(lsSignOutRevokeFailed),
         failed = LocalisedString(lsSignOutFailed)](const std::function<bool()>&) {
            std::string text;
            try {
                const TSignOutResult result = accounts->SignOut(id, *sso);
                // Three outcomes: the character was not removed; it was removed but the grant was
                // not revoked, and the player is given the page for doing that by hand; or both
                // succeeded.
                if (!result.Removed)
                    text = Format(failed, {name, result.Message});
                else if (!result.Revoked)
                    text = Format(revokeFailed,
                                  {name, result.Message, std::string(kAuthorizedApplicationsPage)});
                else
                    text = signedOut;
            } catch (const std::exception& e) {
                // An exception becomes a failure text, so the call below is still posted and the
                // controls are unlocked.
                text = Format(failed, {name, std::string(e.what())});
            }
            post([guard, text] {
                if (!guard)
                    return;
                // As after a sign-in, the flag is cleared before FillList. The finished job stays
                // in FJob until the next one, EndJobs or the destructor drops it.
                guard->FSigningIn = false;
                guard->ShowStatus(text);
                if (guard->Log)
                    guard->Log(text);
                guard->FillList();
                guard->SetWaiting(false);
            });
        });
}

} // namespace vrk
