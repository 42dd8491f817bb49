#pragma once

// The main window's tool bar: its eight buttons, named as the menu items they stand for.

#include <QIcon>
#include <vector>

class QAction;
class QToolBar;
class QToolButton;

namespace vrk {

class TMainToolBar {
public:
    // send and stop: the actions whose state and caption the Send and Stop buttons show.
    TMainToolBar(QToolBar* bar, QAction* send, QAction* stop);

    // The eight icons TOOLBAR_ICON1 to TOOLBAR_ICON8, on the buttons and the two actions.
    void LoadToolbarIcons();
    // tbGroupSend is shown only while group send is switched on.
    void SetGroupSendVisible(bool visible);

    QToolButton* tbGroupSend;
    QToolButton* tbPaste;
    QToolButton* tbSend;
    QToolButton* tbStop;
    QToolButton* tbSetting;
    QToolButton* tbShowHistory;
    QToolButton* tbGSEnable;
    QToolButton* tbExit;
    std::vector<QIcon> ToolbarImages;

private:
    QToolBar* bar_;
    QAction* send_;
    QAction* stop_;
    QAction* groupSendHolder_ = nullptr; // the bar's place of tbGroupSend
};

} // namespace vrk
