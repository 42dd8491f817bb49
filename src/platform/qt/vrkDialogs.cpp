/*
 * Puts the program's questions, errors and file choices to the user, or answers them from a queue
 * in a test. Each request looks at Script().Scripted first: when set, NextAnswer records it and
 * returns a QVariant that the caller converts, otherwise a modal Qt dialog runs. The queue is
 * shared by all kinds, so answers must be queued in the order the requests will come. SetScripted
 * replaces the whole state and so has to come before them.
 */
#include "platform/qt/vrkDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>

namespace vrk {
namespace {

struct TAnswer {
    TDialogs::TKind Kind;
    QVariant Value;
};

struct TScript {
    bool Scripted = false;
    QQueue<TAnswer> Answers;
    QList<TDialogs::TAsked> Asked;
    QStringList Faults;
};

const char* KindName(TDialogs::TKind kind) {
    switch (kind) {
    case TDialogs::dkQuestion:
        return "a question";
    case TDialogs::dkError:
        return "an error message";
    case TDialogs::dkOpenFiles:
        return "an open-files dialog";
    case TDialogs::dkOpenIcon:
        return "an open-icon dialog";
    }
    return "a dialog";
}

TScript& Script() {
    static TScript script;
    return script;
}

// Records the request before it looks at the queue, so that unanswered and mismatched ones are in
// Asked too. The empty QVariant it returns then converts to false or an empty list.
QVariant NextAnswer(TDialogs::TKind kind, const QString& caption, const QString& text,
                    bool defaultYes = false) {
    auto& s = Script();
    s.Asked.append({kind, caption, text, defaultYes});
    // An error message has nothing to answer: it leaves the queue alone and is no fault, even when
    // a question's answer is next.
    if (kind == TDialogs::dkError || s.Answers.isEmpty())
        return {};
    // The head stays queued: if files are next and a question comes, the question gets No and a
    // later OpenFiles still takes the files.
    if (s.Answers.head().Kind != kind) {
        s.Faults << QString("%1 (\"%2\") came where the script expected %3")
                        .arg(KindName(kind), caption, KindName(s.Answers.head().Kind));
        return {};
    }
    return s.Answers.dequeue().Value;
}

} // namespace

bool TDialogs::Question(QWidget* parent, const QString& caption, const QString& text,
                        bool defaultYes) {
    if (Script().Scripted)
        return NextAnswer(dkQuestion, caption, text, defaultYes).toBool();
    const auto answer =
        QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                              defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void TDialogs::Error(QWidget* parent, const QString& caption, const QString& text) {
    if (Script().Scripted) {
        NextAnswer(dkError, caption, text);
        return;
    }
    QMessageBox::critical(parent, caption, text);
}

QStringList TDialogs::OpenFiles(QWidget* parent, const QString& title) {
    if (Script().Scripted)
        return NextAnswer(dkOpenFiles, title, {}).toStringList();
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString TDialogs::OpenFile(QWidget* parent, const QString& title, const QString& filter) {
    if (Script().Scripted) {
        // The filter is recorded as the request's text. The kind is dkOpenIcon whatever the
        // filter, so only SetNextIcon answers this.
        const QStringList files = NextAnswer(dkOpenIcon, title, filter).toStringList();
        return files.isEmpty() ? QString() : files.first();
    }
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

void TDialogs::SetScripted(bool scripted) {
    Script() = TScript{};
    Script().Scripted = scripted;
}

void TDialogs::SetNextAnswer(bool yes) {
    Script().Answers.enqueue({dkQuestion, yes});
}

void TDialogs::SetNextFiles(const QStringList& files) {
    Script().Answers.enqueue({dkOpenFiles, files});
}

void TDialogs::SetNextIcon(const QString& file) {
    Script().Answers.enqueue({dkOpenIcon, QStringList(file)});
}

// Refers to the live list: later requests add to it, and SetScripted empties it.
const QList<TDialogs::TAsked>& TDialogs::Asked() {
    return Script().Asked;
}

void TDialogs::ClearAsked() {
    Script().Asked.clear();
}

int TDialogs::PendingAnswers() {
    return static_cast<int>(Script().Answers.size());
}

const QStringList& TDialogs::ScriptFaults() {
    return Script().Faults;
}

} // namespace vrk
