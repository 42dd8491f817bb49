#pragma once

// While a send or a batch is under way, the window's texts change faster than anyone reads
// them: a thousand answers at once, or a hundred mails a second. Laying out and painting the
// window for each change would cost more than the posts. So the parts that show progress hold
// their changes while the pace is held and show them together on its tick, at most 20 times a
// second; releasing the pace shows everything at once.

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace vrk {

class TDisplayPace : public QObject {
public:
    TDisplayPace();

    // A part's way of showing what it holds; every tick runs them all, in the order added.
    void AddShower(std::function<void()> show);

    bool Held() const { return held_; }
    // Released: what the parts hold is shown now.
    void SetHeld(bool held);
    // A part holds a change: the next tick shows it.
    void Changed();
    void ShowNow();

private:
    QTimer tick_;
    std::vector<std::function<void()>> showers_;
    bool held_ = false;
};

// The send log's view: each line stamped with the moment it was logged, cut and escaped for
// the window, appended at once or, while the pace is held, with the others of its tick.
class TPacedLog {
public:
    TPacedLog(QPlainTextEdit* view, TDisplayPace& pace);

    void Add(const std::string& text);

private:
    void UseLogFont();
    void Show();
    void Follow();
    // "<short date> <long time>> " in the user's formats, made once a second.
    const QString& Stamp();

    QPlainTextEdit* view_;
    TDisplayPace& pace_;
    // The view shows the last line, and keeps showing it through new lines and resizes, until
    // the player scrolls away from it.
    bool following_ = true;
    bool fontSet_ = false;
    QStringList held_;
    std::int64_t stampSecond_ = -1;
    QString stamp_;
};

} // namespace vrk
