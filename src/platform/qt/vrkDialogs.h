#pragma once

// Every message box and file dialog of the program goes through here, so that tests can
// script the answers and no test ever waits on a modal window.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

namespace vrk {

class TDialogs {
public:
    enum TKind { dkQuestion, dkError, dkOpenFiles, dkOpenIcon };
    struct TAsked {
        TKind Kind;
        QString Caption;
        QString Text;
        bool DefaultYes = false;
    };

    // A Yes/No question with a question icon; true for Yes.
    static bool Question(QWidget* parent, const QString& caption, const QString& text,
                         bool defaultYes);
    static void Error(QWidget* parent, const QString& caption, const QString& text);
    // Several existing files; empty when cancelled.
    static QStringList OpenFiles(QWidget* parent, const QString& title);
    // One existing file matching the filter ("Icons (*.ico)"); empty when cancelled.
    static QString OpenFile(QWidget* parent, const QString& title, const QString& filter);

    // Test hook: while scripted, nothing is shown; each request takes the next scripted answer
    // (a question without one is answered No, a file dialog without one is cancelled) and is
    // recorded in Asked(). A request whose next answer is of another kind takes none and is
    // recorded in ScriptFaults(). SetScripted clears the answers, the record and the faults.
    static void SetScripted(bool scripted);
    static void SetNextAnswer(bool yes);
    static void SetNextFiles(const QStringList& files);
    static void SetNextIcon(const QString& file);
    static const QList<TAsked>& Asked();
    static void ClearAsked();
    // Scripted answers nobody asked for yet.
    static int PendingAnswers();
    static const QStringList& ScriptFaults();
};

} // namespace vrk
