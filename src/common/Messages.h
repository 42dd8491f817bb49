/*
 * Ties each message number to its language-pack key and, for the later messages, to an English
 * fallback, all at compile time. TMessage numbers the messages from 0 without gaps, MessageKeys
 * holds one row for each number in the same order, and a static_assert stops the build when the
 * two drift apart. From that table LocaleKeys leads from a number to its key, and LocaleIndex from
 * a key back to its number. Many fallbacks hold placeholders for Format, so their order and types
 * bind the code that passes the arguments. Everything is constexpr, so no order of calls matters.
 */
#pragma once

// The localised messages, by index. Every unit names a message by its enumerator; a language
// pack names it by its key in section "locales".

#include <array>
#include <cstddef>
#include <string_view>

namespace vrk {

// No enumerator is given a value, so each is one more than the one before it, and a message put in
// the middle moves up the numbers of those after it. Its row must go to the same place in
// MessageKeys. The enumeration is unscoped, so a message converts by itself to the int that
// TLanguageSource::GetString takes.
enum TMessage : int {
    lsNewKb,
    lsError,
    lsIconError,
    lsDel,
    lsDelConfirm,
    lsParserStatusError,
    lsParserStatusDone,
    lsConfirm,
    lsSendLooseConfirm,
    lsParserErr,
    lsKmNotFound,
    lsHdrError,
    lsTryToSend,
    lsSendError,
    lsSendDone,
    lsReportWaiting,
    lsReportInvalidPwd,
    lsLogInvalidPwd,
    lsReportDuplicate,
    lsLogDuplicate,
    lsReportError,
    lsLogError,
    lsReportDone,
    lsLogDone,
    lsReportUnknown,
    lsLogUnknown,
    lsMovToBackup,
    lsUnknownAnswer,
    lsTrusted,
    lsUntrusted,
    lsAnswerCut,
    lsRedirected,
    lsRedirectRefused,
    // Number 33, and the first message with a fallback. The 33 before it (0 to 32) have none, so a
    // pack that lacks one of their keys leaves that text empty.
    lsReportTextOnly,
    lsReportLinksOnly,
    lsLinkLookingUp,
    // Takes two texts; the second stands in brackets.
    lsLinkPasted,
    // Takes the link, then the reason. The fallback puts a full stop right after the reason, so a
    // reason that brings its own would show two.
    lsLinkFailed,
    lsLinkInHistory,
    lsReportFailed,
    lsReportNotSent,
    lsLogNoAnswer,
    // Takes two whole numbers, the boards posted to and then all boards: 3 and 5 give "Posted to 3
    // of 5 boards".
    lsLogSummary,
    // This and the other lsSum messages are fragments: one whole number first, lower case and no
    // full stop, as in "2 already had it".
    lsSumDuplicate,
    lsSumInvalidPwd,
    lsSumInvalidMail,
    lsSumUnknown,
    lsSumFailed,
    lsSumNotSent,
    lsBuildNeeds,
    lsKBListEmpty,
    lsTestAsking,
    // Takes the HTTP status as a whole number, as lsTestErrorStatus does, while lsTestNoAnswer
    // takes a text. A number given for %s, or a text for %d, makes Format throw EFormatError.
    lsTestAnswered,
    lsTestErrorStatus,
    lsTestNoAnswer,
    lsOpenFailed,
    // Takes number, number, text: 2, 10 and a board name X give "mail 2 of 10 -> X".
    lsGsProgress,
    lsGsFinished,
    lsGsStopped,
    // The two numbers come first and the board last; lsGsHasAlready has the board first.
    lsGsBoard,
    lsGsNotMail,
    lsGsNpcLoss,
    // Takes two texts, the item and the reason, where lsGsNotMail and lsGsNpcLoss take the item
    // alone.
    lsGsUnreadable,
    lsBtnTest,
    lsHintTest,
    lsPasteNul,
    lsEsiPause,
    // Takes the board, then the number of kills, the reverse of lsGsBoard.
    lsGsHasAlready,
    // Takes the board, then the number of refusals in a row. That limit is an argument and not
    // part of the text, so it can change without touching the packs.
    lsGsLeftOut,
    lsLinksListed,
    // Takes the reason for stopping, then what was posted but not stored. Both are texts, so
    // Format cannot notice when they are swapped.
    lsGsNotStored,
    // Takes the settings version as a whole number, then the name of the kept file, which the
    // fallback puts in quotes.
    lsNewerSettings,
    lsReportHasIt,
    lsReportNoLosses,
    lsReportLockedOut,
    // The day is part of the wording here and in lsLockedOutDetail, not an argument, so another
    // length of time means changing both texts and those of the packs.
    lsLogLockedOut,
    lsLockedOutDetail,
    // Takes two texts, the board and then the reason; lsTryLaterDetail takes just one.
    lsLogTryLater,
    lsTryLaterDetail,
    lsReportStopped,
    lsLogStopped,
    lsStoppedDetail,
    lsSumLockedOut,
    lsSumStopped,
    lsGsLockedOut,
    lsUnknownCaption,
    lsLogKillPage,
    lsVariablesAsText,
    lsHintVariablesAsText,
    lsDiscardChanges,
    lsLockBlocked,
    lsLockIsFolder,
    lsLockNotAFile,
    // Takes three texts: the path, the reason and the path again for the command. The fallback's
    // placeholders have no index and so use up one argument each, which is why the path must be
    // passed twice; with two arguments the third placeholder would throw.
    lsLockOtherUser,
    lsLockFailed,
    lsGsLinkId,
    lsGsLinkKill,
    lsGsRowCount,
    lsGsAllHaveIt,
    // Takes the group as a text, then the seconds as a whole number; lsEsiPause takes the seconds
    // alone.
    lsEsiRateLimited,
    lsEsiSlowDown,
    lsFolderReadOnly,
    lsSignInWaiting,
    lsSignInDone,
    lsSignInFailed,
    lsSignInCancelled,
    // Takes the callback URL, then the scopes, both as texts.
    lsSignInRegister,
    lsSignInBrowserFailed,
    lsSignOutConfirm,
    lsSignedOut,
    // Takes three texts in this order: who was signed out, why the withdrawal is not confirmed,
    // and where to withdraw it by hand.
    lsSignOutRevokeFailed,
    lsSignOutFailed,
    lsCharSignedIn,
    lsCharSignInAgain,
    lsCharCorpFeedOff,
    lsFeedPostAuto,
    lsFeedPostList,
    // The gap is written {name} here and {reason} in lsSignInPageFailed. Format knows only
    // placeholders that start with "%", so it does not fill these; whoever shows the text has to
    // replace them.
    lsSignInPage,
    lsSignInPageFailed,
    // Takes the character, the corporation and the alliance, in that order. All are texts, so a
    // mix-up would show the wrong names without an error.
    lsIdentityOffer,
    lsIdentityFailed,
    lsTokensWhere,
    lsTokensDesktopStore,
    lsTokensSealed,
    lsNoAlliance,
    lsGbCharacters,
    lsColCharacter,
    lsColCorporation,
    lsColState,
    lsBtnSignIn,
    lsBtnSignOut,
    lsBtnSignInCancel,
    lsCbFeed,
    lsCbCorpFeed,
    lsHintCorpFeed,
    lsEdSsoClient,
    lsHintSsoClient,
    lsFeedFound,
    lsFeedMayAt,
    // Takes two times as texts, the last fetch and the next, then the number of new kills.
    lsFeedFetched,
    lsFeedSignInAgain,
    lsFeedCorpOff,
    lsFeedCorpOffShort,
    // Takes the number of kills. The 90 days are part of the wording, so a change of that period
    // must be made in the text as well.
    lsFeedBacklog,
    lsFeedWaiting,
    lsFeedListed,
    lsCmdJob,
    // Not a message but their number, 147 now, because counting starts at 0. It sizes LocaleKeys
    // and must stay last: a message placed after it would not be counted.
    lsMessageCount
};

// One row of the table. Its views point into string literals, which live as long as the program,
// so rows and views can be copied freely.
struct TMessageKey {
    // Repeats the row's position, which lets MessageKeysInOrder find a row in the wrong place.
    TMessage Index;
    // Must not be empty. LocaleIndex compares it byte for byte, so case counts there, although
    // TProfileIni finds keys without regard to ASCII case.
    std::string_view Key;
    // The text of a message a pack does not name. Empty for the messages every pack has, where
    // a missing key means an empty text.
    std::string_view Fallback = {};
};

// Each message beside its key, so that a message added to one list and not the other, or in
// another place, fails to compile.
inline constexpr TMessageKey MessageKeys[] = {
    {lsNewKb, "newkb"},
    {lsError, "error"},
    {lsIconError, "icon_error"},
    {lsDel, "del"},
    {lsDelConfirm, "del_confirm"},
    {lsParserStatusError, "parser_status_error"},
    {lsParserStatusDone, "parser_status_done"},
    {lsConfirm, "confirm"},
    {lsSendLooseConfirm, "send_loose_confirm"},
    {lsParserErr, "parser_err"},
    {lsKmNotFound, "km_notfound"},
    {lsHdrError, "hdr_error"},
    {lsTryToSend, "trytosend"},
    {lsSendError, "send_error"},
    {lsSendDone, "send_done"},
    {lsReportWaiting, "report_waiting"},
    {lsReportInvalidPwd, "report_invalitpwd"},
    {lsLogInvalidPwd, "log_invalidpwd"},
    {lsReportDuplicate, "report_duplicate"},
    {lsLogDuplicate, "log_duplicate"},
    {lsReportError, "report_error"},
    {lsLogError, "log_error"},
    {lsReportDone, "report_done"},
    {lsLogDone, "log_done"},
    {lsReportUnknown, "report_unknown"},
    {lsLogUnknown, "log_unknown"},
    {lsMovToBackup, "mov_tobackup"},
    {lsUnknownAnswer, "unknown_answer"},
    {lsTrusted, "trusted"},
    {lsUntrusted, "untrusted"},
    {lsAnswerCut, "answer_cut"},
    {lsRedirected, "redirected"},
    {lsRedirectRefused, "redirect_refused"},
    {lsReportTextOnly, "report_textonly", "Text mails only"},
    {lsReportLinksOnly, "report_linksonly", "Kill links only"},
    {lsLinkLookingUp, "link_lookup", "Looking up kill link %s on ESI..."},
    {lsLinkPasted, "link_pasted", "Kill link of %s pasted (%s)"},
    {lsLinkFailed, "link_failed",
     "Kill link %s could not be looked up: %s. It can still be posted; no killboard is checked "
     "for it."},
    {lsLinkInHistory, "link_inhistory",
     "Kill link %s is in the history already (%s): the killboards that have it are locked."},
    {lsReportFailed, "report_failed", "Failed"},
    {lsReportNotSent, "report_notsent", "Not sent"},
    {lsLogNoAnswer, "log_noanswer", "%s: no answer came."},
    {lsLogSummary, "log_summary", "Posted to %d of %d boards"},
    {lsSumDuplicate, "sum_duplicate", "%d already had it"},
    {lsSumInvalidPwd, "sum_invalidpwd", "%d refused the password"},
    {lsSumInvalidMail, "sum_invalidmail", "%d refused the killmail"},
    {lsSumUnknown, "sum_unknown", "%d gave an unknown answer"},
    {lsSumFailed, "sum_failed", "%d failed"},
    {lsSumNotSent, "sum_notsent", "%d not sent"},
    {lsBuildNeeds, "build_needs", "the template needs %s, which this board does not set"},
    {lsKBListEmpty, "kblist_empty", "To add a killboard, open %s"},
    {lsTestAsking, "test_asking", "Asking %s..."},
    {lsTestAnswered, "test_answered", "The killboard answered (HTTP %d)."},
    {lsTestErrorStatus, "test_errorstatus",
     "The killboard answered with HTTP error %d: check its address."},
    {lsTestNoAnswer, "test_noanswer", "The killboard did not answer: %s"},
    {lsOpenFailed, "open_failed", "The desktop could not open %s."},
    {lsGsProgress, "gs_progress", "mail %d of %d -> %s"},
    {lsGsFinished, "gs_finished", "Group send finished: %s"},
    {lsGsStopped, "gs_stopped", "Group send stopped: %s"},
    {lsGsBoard, "gs_board", "%d of %d mails posted to %s"},
    {lsGsNotMail, "gs_notmail", "%s left out: not a killmail."},
    {lsGsNpcLoss, "gs_npcloss", "%s left out: a loss to NPCs."},
    {lsGsUnreadable, "gs_unreadable", "%s left out: %s"},
    {lsBtnTest, "btn_test", "&Test"},
    {lsHintTest, "hint_test", "Opens the board's post page through the proxy, posting nothing"},
    {lsPasteNul, "paste_nul",
     "The pasted text held NUL characters, which no killboard takes; they were removed."},
    {lsEsiPause, "esi_pause",
     "ESI's error limit is nearly used up: kill links are looked up again in %d seconds."},
    {lsGsHasAlready, "gs_hasalready",
     "%s has %d of these kills already; they are not posted again."},
    {lsGsLeftOut, "gs_leftout",
     "%s refused %d posts in a row and is left out for the rest of this group send."},
    {lsLinksListed, "links_listed", "%d kill links pasted; they are listed for group send."},
    {lsGsNotStored, "gs_notstored",
     "Group send stopped: %s. Posted but not stored, so a later send would post it again: %s."},
    {lsNewerSettings, "newer_settings",
     "settings.xml was written by a later version of Vorkal (settings version %d). This version "
     "keeps what it does not know of it; the file as it was is kept as \"%s\"."},
    {lsReportHasIt, "report_hasit", "Has it already"},
    {lsReportNoLosses, "report_nolosses", "Takes no losses"},
    {lsReportLockedOut, "report_lockedout", "Locked out"},
    {lsLogLockedOut, "log_lockedout",
     "%s: the killboard refuses posts from this address for a day."},
    {lsLockedOutDetail, "lockedout_detail",
     "The killboard refuses posts from this address for a day. Group sends leave it out until "
     "you send to it by hand."},
    {lsLogTryLater, "log_trylater", "%s: the killboard cannot take it now (%s); try again later."},
    {lsTryLaterDetail, "trylater_detail", "%s: try again later."},
    {lsReportStopped, "report_stopped", "Stopped"},
    {lsLogStopped, "log_stopped",
     "%s: stopped before the answer came; the killboard may or may not have taken it."},
    {lsStoppedDetail, "stopped_detail",
     "Stopped before the answer came: the killboard may or may not have taken it."},
    {lsSumLockedOut, "sum_lockedout", "%d locked this address out"},
    {lsSumStopped, "sum_stopped", "%d stopped"},
    {lsGsLockedOut, "gs_lockedout",
     "%s has locked this address out and is left out of this group send; send to it by hand "
     "to try again."},
    {lsUnknownCaption, "unknown_caption", "Answers not recognised"},
    {lsLogKillPage, "log_killpage", "Its page: %s"},
    {lsVariablesAsText, "variables_astext", "Edit the variables as text"},
    {lsHintVariablesAsText, "hint_variables_astext",
     "Every name=value line of this board, also those the fields above do not show; a "
     "character such as & in a password is written there percent-encoded, as the template needs "
     "it"},
    {lsDiscardChanges, "discard_changes",
     "The changes since the last Apply are not saved. Throw them away?"},
    {lsLockBlocked, "lock_blocked",
     "Vorkal cannot lock its folder \"%s\", so it cannot make sure that no other Vorkal uses it, "
     "and does not start."},
    {lsLockIsFolder, "lock_isfolder",
     "A folder stands where Vorkal keeps its lock file, \"%s\". Remove it, then start Vorkal "
     "again."},
    {lsLockNotAFile, "lock_notafile",
     "Something other than a file (a link or a special file) stands where Vorkal keeps its lock "
     "file, \"%s\". Remove it, then start Vorkal again."},
    {lsLockOtherUser, "lock_otheruser",
     "The lock file \"%s\" cannot be opened: %s. It was left by Vorkal started as another user "
     "(with sudo, for example). Remove it, as that user if need be (sudo rm \"%s\"), then start "
     "Vorkal again."},
    {lsLockFailed, "lock_failed",
     "The lock file \"%s\" cannot be used: %s. Remove it, then start Vorkal again; if that does "
     "not help, the disk takes no locks: keep Vorkal's files on another one."},
    {lsGsLinkId, "gs_linkid", "Kill %s"},
    {lsGsLinkKill, "gs_linkkill", "%s (%s)"},
    {lsGsRowCount, "gs_rowcount", "%d %s"},
    {lsGsAllHaveIt, "gs_allhaveit", "Group send finished: all %d are on every board already."},
    {lsEsiRateLimited, "esi_ratelimited",
     "ESI asks for no calls of its group %s for %d seconds (too many requests): kill links are "
     "looked up again then."},
    {lsEsiSlowDown, "esi_slowdown",
     "Few of ESI's calls of its group %s are left for now: kill links are looked up more "
     "slowly, one every few seconds."},
    {lsFolderReadOnly, "folder_readonly",
     "The folder \"%s\" cannot be written: %s. Vorkal posts, but keeps nothing: not the "
     "settings, not the history of what was posted, not the answers. Make the folder writable, "
     "or run Vorkal from a copy of it that is."},
    {lsSignInWaiting, "signin_waiting",
     "Waiting for the browser: sign in to EVE there as the character whose kills Vorkal should "
     "post, then come back here."},
    {lsSignInDone, "signin_done", "Signed in as %s."},
    {lsSignInFailed, "signin_failed", "The sign-in failed: %s."},
    {lsSignInCancelled, "signin_cancelled", "The sign-in was cancelled."},
    {lsSignInRegister, "signin_register",
     "To sign in, Vorkal needs the client id of an application of your own at EVE's single "
     "sign-on. Register one at https://developers.eveonline.com/ (Applications, Create new "
     "application, \"Authentication & API Access\") with the callback URL %s and the scopes %s, "
     "then enter its client id above and sign in again."},
    {lsSignInBrowserFailed, "signin_browser_failed",
     "The browser could not be opened. Open the address below in it by hand."},
    {lsSignOutConfirm, "signout_confirm",
     "Sign %s out? Vorkal forgets its sign-in and no longer posts its kills."},
    {lsSignedOut, "signed_out", "%s is signed out."},
    {lsSignOutRevokeFailed, "signout_revoke_failed",
     "%s is signed out here, but EVE's single sign-on did not confirm that Vorkal's access is "
     "withdrawn (%s). Withdraw it by hand at %s."},
    {lsSignOutFailed, "signout_failed", "%s could not be signed out: %s"},
    {lsCharSignedIn, "char_signed_in", "signed in %s"},
    {lsCharSignInAgain, "char_signin_again", "sign in again"},
    {lsCharCorpFeedOff, "char_corpfeed_off", "corporation feed off: no Director role"},
    {lsFeedPostAuto, "feed_post_auto", "post them at once"},
    {lsFeedPostList, "feed_post_list", "list them for group send"},
    {lsSignInPage, "signin_page", "Signed in as {name}. You can close this tab."},
    {lsSignInPageFailed, "signin_page_failed",
     "The sign-in failed: {reason}. You can close this tab."},
    {lsIdentityOffer, "identity_offer",
     "Your corporation and alliance are not filled in, and they decide whether a kill is a kill or "
     "a loss. Take those of %s: corporation %s, alliance %s?"},
    {lsIdentityFailed, "identity_failed",
     "The corporation and alliance of %s could not be read from ESI: %s"},
    {lsTokensWhere, "tokens_where", "Sign-in tokens: %s"},
    {lsTokensDesktopStore, "tokens_desktop_store", "the desktop's secret store"},
    {lsTokensSealed, "tokens_sealed", "settings.xml, sealed under the key in %s"},
    {lsNoAlliance, "no_alliance", "none"},
    {lsGbCharacters, "gb_characters", "Characters signed in with EVE:"},
    {lsColCharacter, "col_character", "Character"},
    {lsColCorporation, "col_corporation", "Corporation"},
    {lsColState, "col_state", "State"},
    {lsBtnSignIn, "btn_signin", "Sign in with EVE..."},
    {lsBtnSignOut, "btn_signout", "Sign out"},
    {lsBtnSignInCancel, "btn_signin_cancel", "Cancel sign-in"},
    {lsCbFeed, "cb_feed", "Post its kills"},
    {lsCbCorpFeed, "cb_corpfeed", "and its corporation's"},
    {lsHintCorpFeed, "hint_corpfeed",
     "The corporation's kills and losses need the Director role in the game and a new sign-in that "
     "grants them."},
    {lsEdSsoClient, "ed_ssoclient", "Client id:"},
    {lsHintSsoClient, "hint_ssoclient",
     "The client id of your own application at developers.eveonline.com"},
    {lsFeedFound, "feed_found", "Kill feed of %s: %d new kills."},
    {lsFeedMayAt, "feed_mayat",
     "ESI asks not to be asked for the kills again before %s: nothing was asked now."},
    {lsFeedFetched, "feed_fetched", "fetched at %s, next at %s, %d new"},
    {lsFeedSignInAgain, "feed_signinagain", "%s: sign in again (File > Sign in with EVE...)"},
    {lsFeedCorpOff, "feed_corpoff", "The corporation feed of %s is switched off: %s."},
    {lsFeedCorpOffShort, "feed_corpoffshort", "corporation feed off: %s"},
    {lsFeedBacklog, "feed_backlog", "Post the %d kills of the last 90 days to your boards?"},
    {lsFeedWaiting, "feed_waiting",
     "%d new kills of the feed wait for the batch under way; they are posted after it."},
    {lsFeedListed, "feed_listed",
     "%d new kills of the feed are in the group-send list: Send posts the checked ones."},
    {lsCmdJob, "cmd_job", "vorkal post hands over %d kill mails and links; they are posted now."},
};

namespace detail {
// Compares the table with the enumeration row by row. It does not compare the keys with each
// other: two rows with the same key pass, and LocaleIndex then finds the first.
constexpr bool MessageKeysInOrder() {
    // The loop walks the rows that exist, so a row missing at the end would go unnoticed without
    // this test.
    if (std::size(MessageKeys) != lsMessageCount)
        return false;
    // Row i must carry number i. With the first two rows swapped, row 0 holds lsError, which is 1,
    // and the check fails at once.
    for (std::size_t i = 0; i < std::size(MessageKeys); ++i)
        if (MessageKeys[i].Index != static_cast<int>(i) || MessageKeys[i].Key.empty())
            return false;
    // Reached when the counts agree and each row sits at its own number, so each message has
    // exactly one row.
    return true;
}
// Copies the keys into an array that can be read by message number without a search. The entries
// are views of the same literals, not new strings.
constexpr std::array<std::string_view, lsMessageCount> KeysByIndex() {
    // The braces start each entry as an empty view, so a number without a row would read as an
    // empty key; the static_assert below rules that out.
    std::array<std::string_view, lsMessageCount> keys{};
    // Each key goes to the place its Index names, not to the row's position. An Index outside the
    // array would not compile, as this runs in a constant expression.
    for (const TMessageKey& m : MessageKeys)
        keys[static_cast<std::size_t>(m.Index)] = m.Key;
    return keys;
}
} // namespace detail

// Runs in each unit that includes the header, so a mismatch shows at the next build and not as a
// wrong text at run time. Code that uses a message number as a row position in MessageKeys relies
// on it.
static_assert(detail::MessageKeysInOrder(),
              "MessageKeys must list every TMessage once, in the order of the enumeration");

// The keys of section "locales", in index order.
inline constexpr std::array<std::string_view, lsMessageCount> LocaleKeys = detail::KeysByIndex();

// The index of a message key; -1 when the key is unknown.
constexpr int LocaleIndex(std::string_view key) {
    // Searches row by row from the top: "error" fails against "newkb", matches the second row and
    // gives 1. "Error" matches nothing, as case counts.
    for (const TMessageKey& m : MessageKeys)
        if (m.Key == key)
            return m.Index;
    // No message has this number, as they start at 0. An empty key ends here too, since no row has
    // one. Callers must test for it before using the result as an index.
    return -1;
}

} // namespace vrk
