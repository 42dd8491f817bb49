#pragma once

// Group send: a batch of mail files posted to the checked killboards one request at a time,
// board by board and, for each board, mail by mail, each waiting for its answer.

#include "app/vrkSendOutcome.h"

#include <QObject>
#include <QStringList>

class QEventLoop;
class QTreeWidget;
class QTreeWidgetItem;

namespace vrk {

class TMainWindowHost;
class TSendRun;
class TSettingProvider;

class TGroupSend : public QObject {
    Q_OBJECT
public:
    // list: the group-send list (lvGroupSend), one row per opened mail file.
    TGroupSend(TMainWindowHost& host, TSendRun& run, TSettingProvider& settings, QTreeWidget* list);
    ~TGroupSend() override;

    // Group-send mode: the list is shown and Send runs the batch.
    bool Mode() const { return mode_; }
    void SetMode(bool on) { mode_ = on; }
    bool Stopped() const { return stopped_; }

    // Lists the files that hold a kill or a loss, in the given order; true when any did.
    bool Open(const QStringList& files);
    // Runs the batch; returns when it ends, after the last mail or a Stop, handling events
    // meanwhile.
    void Run();
    // The batch ends before its next mail.
    void Stop() { stopped_ = true; }
    // The window is closing: the batch ends now.
    void Close();
    // The send run's thread ended.
    void ThreadEnded();

private:
    void WaitForThread();
    void SetSendStatus(QTreeWidgetItem* mail, const TRowStatus& status);

    TMainWindowHost& host_;
    TSendRun& run_;
    TSettingProvider& settings_;
    QTreeWidget* list_;
    bool mode_ = false;
    bool stopped_ = true;
    bool closing_ = false;
    bool threadDone_ = true;
    QEventLoop* wait_ = nullptr;
};

} // namespace vrk
