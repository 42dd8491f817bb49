/*
 * Fetches the new kills of signed-in characters from ESI, posts them and works out the command's
 * exit status. FetchAndPost runs the fetch on a worker thread while its own thread keeps an event
 * loop going for token calls; after the join it stores the round in the settings, reports the
 * characters, sets aside the kills left to the player and posts the rest through TCommandBatch.
 * Results of kills are collected on the way, and FetchStatus weighs them together with the state
 * of the characters.
 */
#include "app/commands/vrkCommandFetch.h"

#include "app/commands/vrkCommandBatch.h"
#include "batch/vrkLinkIndex.h"
#include "batch/vrkLinkSettings.h"
#include "batch/vrkUiDispatcher.h"
#include "common/Codepage.h"
#include "history/vrkHistory.h"
#include "links/FeedRun.h"
#include "settings/vrkSettings.h"
#include "signin/vrkTokenStores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace vrk {
namespace {

// Takes text in code page 1251, as the program's messages are, and writes it as UTF-8.
void Tell(const std::string& cp1251) {
    std::fprintf(stderr, "vorkal: %s\n", Cp1251ToUtf8(cp1251).c_str());
}

// ISO 8601 in UTC, for scripts.
std::string UtcText(std::int64_t seconds) {
    // For example, 86400 gives 1970-01-02T00:00:00Z.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

} // namespace

// The first state that applies decides: a needed sign-in hides a wait, and a wait hides a failed
// read. A character that was read without trouble gets no line.
std::vector<TKillResult> CharacterResults(const TFeedRound& round) {
    std::vector<TKillResult> lines;
    for (const TFeedCharacterState& c : round.Characters) {
        TKillResult line{c.Name};
        line.Skipped = true;
        if (c.SignInAgain) {
            line.CharacterOutcome = "sign-in-again";
            line.Reason = "its sign-in no longer works: sign in again with File > Sign in with EVE";
        } else if (c.Waited) {
            line.CharacterOutcome = "not-due";
            line.Reason = "not due until " + UtcText(c.NextAt) + " (ESI's Expires)";
        } else if (!c.Ok) {
            line.CharacterOutcome = "failed";
            line.Reason = "some of its kills could not be read from ESI";
        } else {
            continue;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// A kill that is both backlog and list-only is explained as backlog.
TKillResult LeftToPlayer(const TFedKill& kill) {
    const TKillLinkDetails& d = kill.Details;
    return {d.HistoryName,
            d.Link.Url(),
            {},
            TSendOutcome::None,
            false,
            true,
            kill.Backlog ? "killed before the character signed in: post it with vorkal post or "
                           "from the window"
                         : "listed for the window's group send"};
}

// No characters, all of them needing a new sign-in, or a failure with no kill to show for it give
// csNothing. With no failure and no kills the result is csDone, as when every character was merely
// not due yet.
int FetchStatus(const TFeedRound& round, const std::vector<TKillResult>& kills) {
    if (round.Characters.empty())
        return csNothing;
    const bool signInAgain = std::all_of(round.Characters.begin(), round.Characters.end(),
                                         [](const auto& c) { return c.SignInAgain; });
    const bool failed = std::any_of(round.Characters.begin(), round.Characters.end(),
                                    [](const auto& c) { return !c.Ok && !c.Waited; });
    if (signInAgain || (failed && kills.empty()))
        return csNothing;
    if (kills.empty())
        return failed ? csSomeFailed : csDone;
    const TCommandStatus status = StatusOf(kills);
    // A failed character only lowers a full success: if one of two characters failed and all kills
    // of the other were posted, csDone becomes csSomeFailed. Any other status stands.
    return failed && status == csDone ? csSomeFailed : status;
}

int FetchAndPost(const TProgramFolders& folders, TSettingProvider& settings,
                 const std::vector<TCharacterData>& characters,
                 const std::function<void(const TKillResult&)>& report) {
    THistoryProvider history(folders, 0);
    history.RaiseCounter(settings.MailCount());
    // Works on the history by reference, so it is declared after it and destroyed before it.
    TLinkIndex known(history);

    TSsoSettings sso;
    sso.Sso = settings.Sso;
    sso.ClientId = settings.SsoClientId;
    sso.Callback = settings.SsoCallback;
    const TEsiSettings esi = EsiSettingsOf(settings);
    sso.Proxy = esi.Proxy;
    sso.ProxyUser = esi.ProxyUser;
    sso.ProxyPassword = esi.ProxyPassword;
    TSsoClient ssoClient(sso);
    // The window's store: each token read from where it is, new ones kept where it keeps them.
    // Its calls from the fetch's worker come to this thread through a dispatcher, as the
    // window's do: a queued Qt call would hand the worker's data over where no sanitizer sees it.
    TUiDispatcher dispatcher;
    TProgramTokenStore tokens(
        settings, [dispatch = dispatcher.Dispatcher()](const std::function<void()>& call) {
            // A refused call would otherwise return as if it had been carried out; the exception
            // tells the token store's caller that it was not.
            if (!dispatch(call))
                throw std::runtime_error("the command is ending");
        });
    TFeedRun::TSetup setup;
    setup.Esi = esi;
    // The batch below gets the same object, so fetching and posting keep to one common set of ESI
    // limits.
    setup.Limits = std::make_shared<TEsiLimits>();
    TFeedRun run(setup, ssoClient, tokens);

    // The fetch blocks; the desktop's secret store answers through this thread's event loop.
    TFeedRound round;
    // Only this flag is read while the worker runs. The round is a plain object, written by the
    // worker and not touched here until after the join.
    std::atomic<bool> done = false;
    QEventLoop wait;
    // The worker captures the locals by reference, so none of them may go out of scope before the
    // join.
    std::thread fetching([&] {
        round =
            run.Fetch(characters, IdentityOf(settings), true, [&](std::vector<TKillLink> named) {
                // Links with any history entry are dropped and the others keep their order. This
                // runs within Fetch, while the waiting thread leaves the index alone.
                std::vector<TKillLink> fresh;
                for (TKillLink& link : named)
                    if (known.EntriesOf(link).empty())
                        fresh.push_back(std::move(link));
                return fresh;
            });
        done = true;
    });
    // Its end is polled: nothing of the worker's needs to reach this thread's event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (done)
            wait.quit();
    });
    poll.start(10);
    // A fetch that has already ended skips the loop; one ending just before exec is noticed at the
    // next tick, at most about 10 ms later. The test also resumes waiting if the event loop
    // returns early.
    while (!done)
        wait.exec();
    fetching.join();

    for (const std::string& message : round.Messages)
        Tell(message);
    // The round is stored before anything is posted, and only if it changed the characters. A
    // failed save is told but does not stop the posting.
    try {
        if (ApplyFeedRound(settings.Characters, round))
            settings.Save();
    } catch (const std::exception& e) {
        Tell(e.what());
    }
    if (round.Characters.empty()) {
        std::fputs("vorkal: no signed-in character has its kills posted (the window's "
                   "Characters, \"Post its kills\").\n",
                   stderr);
        return csNothing;
    }
    std::vector<TKillResult> results;
    // Keeps a copy of each kill's result for the exit status as well as passing it on.
    auto tell = [&](const TKillResult& result) {
        results.push_back(result);
        report(result);
    };
    // These go straight to the caller and not through tell: counted among the kills, they would
    // make FetchStatus believe there were some.
    for (const TKillResult& line : CharacterResults(round))
        report(line);
    std::vector<TJobInput> posts;
    for (const TFedKill& kill : round.Kills) {
        const TKillLinkDetails& d = kill.Details;
        // Only a kill whose details were read can be left to the player; without Success it goes
        // to the batch whatever its other flags.
        if (d.Success && (kill.Backlog || kill.ListOnly)) {
            tell(LeftToPlayer(kill));
            continue;
        }
        // With no mail text, AddJobInputs takes this input purely as a link.
        posts.push_back({d.Link.Url(), {}, {d.Link}});
    }
    if (!posts.empty()) {
        // Choose is not called, so the kills go to every listed board.
        TCommandBatch batch(folders, settings, history, setup.Limits);
        batch.Run(posts, tell);
    }
    return FetchStatus(round, results);
}

} // namespace vrk
