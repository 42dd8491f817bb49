#pragma once

// The current kill mail: a text mail or a kill link, what is known of it, the kill mail view
// that shows it, and how a paste or a mail reloaded from the history checks and locks the
// killboard rows.

#include "app/window/vrkKBListView.h"
#include "batch/vrkSendRun.h"
#include "links/LinkLookup.h"
#include "parser/vrkMailParser.h"

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTextEdit;

namespace vrk {

class TBatchHost;
class TKillboardList;
class TSettingProvider;
class THistoryProvider;
class TLinkIndex;
struct THistoryData;

class TMailEntry {
public:
    // post: hands a look-up's end over to this object's thread. links: which history entry
    // holds which kill, so that a kill pasted again is taken as its entry. limits: ESI's
    // limits, the program's.
    TMailEntry(TBatchHost& host, QTextEdit* view, TKillboardList& boards,
               const TSettingProvider& settings, const THistoryProvider& history, TLinkIndex& links,
               TLinkLookup::TPost post, std::shared_ptr<TEsiLimits> limits);
    ~TMailEntry();

    // What the parser read of a text mail; for a kill link, what its look-up found.
    const TKillMailData& Current() const { return current_; }
    // Send can post it: a kill mail, or a kill link whatever its look-up says.
    bool Postable() const { return link_ || current_.Kind != mkInvalid; }
    // A kill link's look-up is under way.
    bool LookingUp() const { return lookup_ != nullptr; }
    const std::optional<TKillLink>& Link() const { return link_; }
    // What a send of the current mail posts.
    TOutgoingMail Outgoing() const;

    // The view's text with CR LF line ends, as killboards and the history get it.
    std::string Text() const;
    // Shows a mail (as the program holds it: windows-1251, or UTF-8 behind its mark).
    void SetText(const std::string& mail);
    // Shows a text mail whose parse is known already.
    void Show(const std::string& text, const TKillMailData& mail);

    // The clipboard's text becomes the mail: a kill link is looked up, a text mail is parsed,
    // either is logged and the rows are checked for its kind. A link of a kill in the history
    // reopens that entry.
    void Paste(const QString& text);
    // A history entry's mail becomes the mail: the rows of the boards that have it are locked.
    // std::runtime_error when its file cannot be read; nothing changes then.
    void Reload(const THistoryData& entry);
    // The window is closing: a look-up under way is cancelled.
    void Close();

    // Rows the list has made anew (Settings, a language switch) are set up for the mail shown,
    // as a paste or a reload would set them; before the first paste there is nothing to do.
    void SetUpRows(const std::vector<int>& rows);

    // The guard of the killboard rows: a locked row refuses every change, and checking a board
    // that takes no losses for a loss asks first (only for a click on its check box).
    bool RowChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox);

    // Runs when a look-up has ended and its rows are checked.
    std::function<void()> OnLookedUp;
    // A paste of several kill links: they go to group send, not into the view.
    std::function<void(const std::vector<TKillLink>& Links)> OnLinks;

private:
    void BecomeText(const std::string& text);
    // The rows of a new mail: those that cannot take its form locked, the others checked
    // for its kind; `boards`, when given, lock the rows of the boards that have it already.
    void CheckRows(const std::vector<std::string>* boards);
    bool ChecksRow(int row) const;
    void StartLookUp(const TKillLink& link);
    // Ends the look-up under way without waiting for its worker.
    void DropLookUp();
    void LookedUp(const TKillLinkDetails& details);
    void ShowLink();

    TBatchHost& host_;
    QTextEdit* view_;
    TKillboardList& boards_;
    const TSettingProvider& settings_;
    const THistoryProvider& history_;
    TLinkIndex& links_;
    const TLinkLookup::TPost post_;
    const std::shared_ptr<TEsiLimits> limits_;
    // The last pause of ESI's calls told in the log.
    std::uint64_t toldPause_ = 0;

    TKillMailData current_;
    std::optional<TKillLink> link_;
    std::optional<TKillLinkDetails> details_;
    std::unique_ptr<TLinkLookup> lookup_;
    // Look-ups that ended or were cancelled; their workers are waited for once they have
    // ended, and the rest at the close, so that the window never waits on one.
    std::vector<std::unique_ptr<TLinkLookup>> retired_;
    // The rows are being set for a new mail: no question.
    bool pasting_ = false;
    // A mail has been pasted or reloaded; the boards of the history entry reloaded, if one was.
    bool entered_ = false;
    std::vector<std::string> hasIt_;
};

} // namespace vrk
