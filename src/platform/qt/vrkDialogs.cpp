#include "platform/qt/vrkDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QQueue>

namespace vrk {
namespace {

struct TScript {
    bool Scripted = false;
    QQueue<QVariant> Answers;
    QList<TDialogs::TAsked> Asked;
};

TScript& Script() {
    static TScript script;
    return script;
}

QVariant NextAnswer(TDialogs::TKind kind, const QString& caption, const QString& text,
                    bool defaultYes = false) {
    auto& s = Script();
    s.Asked.append({kind, caption, text, defaultYes});
    return s.Answers.isEmpty() ? QVariant() : s.Answers.dequeue();
}

} // namespace

bool TDialogs::Question(QWidget* parent, const QString& caption, const QString& text,
                        bool defaultYes) {
    if (Script().Scripted)
        return NextAnswer(dkQuestion, caption, text, defaultYes).toBool();
    const auto answer = QMessageBox::question(parent, caption, text,
                                              QMessageBox::Yes | QMessageBox::No,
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
        const QStringList files = NextAnswer(dkOpenIcon, title, filter).toStringList();
        return files.isEmpty() ? QString() : files.first();
    }
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

void TDialogs::SetScripted(bool scripted) {
    Script().Scripted = scripted;
    Script().Answers.clear();
}

void TDialogs::SetNextAnswer(bool yes) { Script().Answers.enqueue(yes); }
void TDialogs::SetNextFiles(const QStringList& files) { Script().Answers.enqueue(files); }
const QList<TDialogs::TAsked>& TDialogs::Asked() { return Script().Asked; }
void TDialogs::ClearAsked() { Script().Asked.clear(); }

} // namespace vrk
