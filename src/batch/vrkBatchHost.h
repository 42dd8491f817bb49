#pragma once

// What a send (TSendRun) and a batch (TBatch) need of whoever drives them: the main window, or
// the command line with no window at all. Texts are windows-1251, as everywhere below the
// widgets. Nothing here may need a widget: a host without a display implements all of it.

#include "batch/vrkSendOutcome.h"
#include "common/Messages.h"
#include "parser/vrkMailParser.h"

#include <cstddef>
#include <string>

namespace vrk {

// Display words of the four kinds of mail, indexed by TKillMailKind; not localised.
inline constexpr const char* KillKindNames[] = {"Kill", "Loss", "NPC Loss", ""};

struct TBatchItem;

class TBatchHost {
public:
    virtual ~TBatchHost() = default;

    // A line of the send log.
    virtual void AddLog(const std::string& text) = 0;
    virtual std::string Localised(TMessage message) const = 0;
    // A Yes/No question; true for Yes. A host that cannot ask answers yesDefault.
    virtual bool Question(TMessage caption, const std::string& text, bool yesDefault) = 0;
    // An error the player must see (a message box in the window).
    virtual void ShowError(const std::string& text) = 0;

    // The boards, in stored order: RowCount rows, each keyed by its title as stored.
    virtual int RowCount() const = 0;
    virtual const std::string& RowTitle(int row) const = 0;
    // The board takes part in a send (in the window: checked and not locked).
    virtual bool RowSends(int row) const = 0;
    // What the last post to the board made of it.
    virtual TRowStatus RowStatus(int row) const = 0;
    virtual void SetRowStatus(int row, const TRowStatus& status) = 0;

    // The number of running or starting threads changed, or a batch began or ended.
    virtual void SendStateChanged() = 0;

    // The mail a batch posted last, once the batch is over; a host without a view drops it.
    virtual void ShowMail(const std::string& text, const TKillMailData& mail) {
        (void)text;
        (void)mail;
    }

    // The batch's list, for a host that shows one: the items are the batch's, by index.
    // Cleared: a new list begins.
    virtual void ItemsCleared() {}
    virtual void ItemAdded(std::size_t index, const TBatchItem& item) {
        (void)index;
        (void)item;
    }
    // Its name, kind, check or tool tips changed (a link's look-up ended).
    virtual void ItemChanged(std::size_t index, const TBatchItem& item) {
        (void)index;
        (void)item;
    }
    // Its send status changed: item.Status.
    virtual void ItemStatusChanged(std::size_t index, const TBatchItem& item) {
        (void)index;
        (void)item;
    }
    // Where the batch is (the line is in the log already). now: shown at once, not on the
    // display's next tick: a pause the batch may wait on.
    virtual void Progress(const std::string& line, bool now) {
        (void)line;
        (void)now;
    }
};

} // namespace vrk
