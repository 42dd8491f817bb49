#include "app/window/vrkMainToolBar.h"

#include "platform/qt/vrkPng.h"

#include <QAction>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

namespace vrk {

TMainToolBar::TMainToolBar(QToolBar* bar, QAction* send, QAction* stop)
    : bar_(bar), send_(send), stop_(stop) {
    auto button = [bar](const char* name, const QString& hint, QAction* action = nullptr) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setToolTip(hint);
        b->setMinimumSize(39, 38);
        b->setIconSize(QSize(32, 32));
        b->setAutoRaise(true);
        if (action)
            b->setDefaultAction(action);
        return b;
    };
    tbGroupSend = button("tbGroupSend", "Open mails for group sending");
    tbPaste = button("tbPaste", "Paste from Clipboard");
    tbSend = button("tbSend", {}, send);
    tbStop = button("tbStop", {}, stop);
    tbSetting = button("tbSetting", "Settings...");
    tbShowHistory = button("tbShowHistory", "Show history");
    tbShowHistory->setCheckable(true);
    tbGSEnable = button("tbGSEnable", "Enable group send");
    tbGSEnable->setCheckable(true);
    tbExit = button("tbExit", "Exit");

    // A tool bar hides a widget by the visibility of the action that holds it.
    groupSendHolder_ = bar->addWidget(tbGroupSend);
    groupSendHolder_->setVisible(false);
    bar->addWidget(tbPaste);
    bar->addSeparator();
    QAction* sendHolder = bar->addWidget(tbSend);
    QAction* stopHolder = bar->addWidget(tbStop);
    bar->addSeparator();
    bar->addWidget(tbSetting);
    bar->addWidget(tbShowHistory);
    bar->addWidget(tbGSEnable)->setVisible(false); // never shown: the menu item switches it
    bar->addSeparator();
    bar->addWidget(tbExit);
    // A holder sets its button's enabled state to its own whenever it changes, so the holders
    // of Send and Stop follow their actions; Stop's is shown only with its action.
    const auto follow = [bar](QAction* action, QAction* holder, bool visibility) {
        const auto sync = [action, holder, visibility] {
            holder->setEnabled(action->isEnabled());
            if (visibility)
                holder->setVisible(action->isVisible());
        };
        sync();
        QObject::connect(action, &QAction::changed, bar, sync);
    };
    follow(send, sendHolder, false);
    follow(stop, stopHolder, true);
}

void TMainToolBar::LoadToolbarIcons() {
    ToolbarImages.clear();
    for (int n = 1; n <= 8; ++n)
        ToolbarImages.emplace_back(ReadPng(QString(":/TOOLBAR_ICON%1").arg(n)));
    const std::pair<QToolButton*, int> images[] = {
        {tbSetting, 0},   {tbShowHistory, 1}, {tbGSEnable, 2}, {tbPaste, 3},
        {tbGroupSend, 4}, {tbSend, 5},        {tbStop, 6},     {tbExit, 7}};
    for (auto [button, index] : images)
        button->setIcon(ToolbarImages[static_cast<size_t>(index)]);
    send_->setIcon(ToolbarImages[5]);
    stop_->setIcon(ToolbarImages[6]);
}

void TMainToolBar::SetGroupSendVisible(bool visible) {
    groupSendHolder_->setVisible(visible);
}

} // namespace vrk
