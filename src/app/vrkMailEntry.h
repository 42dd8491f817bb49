#pragma once

// The current kill mail: the text in the kill mail view, what the parser read from it, and
// how a paste or a mail reloaded from the history checks and locks the killboard rows.

#include "app/vrkKBListView.h"
#include "parser/vrkMailParser.h"

#include <QString>
#include <string>

class QTextEdit;

namespace vrk {

class TMainWindowHost;
class TKillboardList;
struct THistoryData;

class TMailEntry {
public:
    TMailEntry(TMainWindowHost& host, QTextEdit* view, TKillboardList& boards);

    const TKillMailData& Current() const { return current_; }
    // The view's text with CR LF line ends, as killboards and the history get it.
    std::string Text() const;
    // Shows a mail (as the program holds it: windows-1251, or UTF-8 behind its mark).
    void SetText(const std::string& mail);
    // Shows a mail whose parse is known already.
    void Show(const std::string& text, const TKillMailData& mail);

    // The clipboard's text becomes the mail: parsed, logged, and the rows checked for its kind.
    void Paste(const QString& text);
    // A history entry's mail becomes the mail: the rows of the boards that have it are locked.
    // std::runtime_error when its file cannot be read; nothing changes then.
    void Reload(const THistoryData& entry);

    // The guard of the killboard rows: a locked row refuses every change, and checking a board
    // that takes no losses for a loss asks first (only for a click on its check box).
    bool RowChanging(int row, TKBListView::TChange change, bool pointerOnCheckBox);

private:
    TMainWindowHost& host_;
    QTextEdit* view_;
    TKillboardList& boards_;
    TKillMailData current_;
    // The rows are being set for a paste: no question.
    bool pasting_ = false;
};

} // namespace vrk
