#pragma once

// What the parts of the main window (the send run, group send, the history panel) need of the
// window itself. Texts are windows-1251, as everywhere below the widgets.

#include "app/vrkSendOutcome.h"
#include "common/Messages.h"
#include "parser/vrkMailParser.h"

#include <string>

namespace vrk {

// Display words of the four kinds of mail, indexed by TKillMailKind; not localised.
inline constexpr const char* KillKindNames[] = {"Kill", "Loss", "NPC Loss", ""};

class TMainWindowHost {
public:
    virtual ~TMainWindowHost() = default;

    // A line of the send log.
    virtual void AddLog(const std::string& text) = 0;
    virtual std::string Localised(TMessage message) const = 0;
    // Asks Yes/No with a question icon; true for Yes.
    virtual bool Question(TMessage caption, const std::string& text, bool yesDefault) = 0;
    // An error message box.
    virtual void ShowError(const std::string& text) = 0;

    // The rows of the killboard list, in stored order.
    virtual int RowCount() const = 0;
    // The killboard's title as stored: the key into the settings and the history.
    virtual const std::string& RowTitle(int row) const = 0;
    // Checked and not locked: the row takes part in a send.
    virtual bool RowSends(int row) const = 0;
    virtual TRowStatus RowStatus(int row) const = 0;
    virtual void SetRowStatus(int row, const TRowStatus& status) = 0;

    // The current mail: the kill mail view and what the parser read from it.
    virtual void ShowMail(const std::string& text, const TKillMailData& mail) = 0;

    // The number of running or starting threads changed: Send and paste follow it.
    virtual void SendStateChanged() = 0;
};

} // namespace vrk
