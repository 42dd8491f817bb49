#include "app/window/vrkDisplayPace.h"

#include "common/Text.h"
#include "platform/qt/vrkQtText.h"

#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace vrk {
namespace {

constexpr int kTickMs = 50;
// Longer log lines are cut for the window (a pasted victim name may be a megabyte long).
constexpr std::size_t kLongestLogLine = 2000;

} // namespace

TDisplayPace::TDisplayPace() {
    tick_.setSingleShot(true);
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { ShowNow(); });
}

void TDisplayPace::AddShower(std::function<void()> show) {
    showers_.push_back(std::move(show));
}

void TDisplayPace::SetHeld(bool held) {
    if (held == held_)
        return;
    held_ = held;
    if (!held)
        ShowNow();
}

void TDisplayPace::Changed() {
    // Started by the first change after a tick, not restarted by the later ones, so that a
    // steady stream of changes still shows every 50 ms.
    if (!tick_.isActive())
        tick_.start();
}

void TDisplayPace::ShowNow() {
    tick_.stop();
    for (const auto& show : showers_)
        show();
}

TPacedLog::TPacedLog(QPlainTextEdit* view, TDisplayPace& pace) : view_(view), pace_(pace) {
    // Nothing in a log is undone: an undo stack would only keep every line a second time.
    view_->setUndoRedoEnabled(false);
    // Every line moves the scroll bar; painted opaque, it does not make the group box around
    // the log paint itself again beneath it.
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setAutoFillBackground(true);
    if (QWidget* container = bar->parentWidget(); container && container != view_)
        container->setAutoFillBackground(true);
    pace_.AddShower([this] { Show(); });
    // Only the player's own scrolling (the bar, the wheel, the keys) decides whether the log
    // follows: new lines and rewrapped ones move the range, never that choice.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, view_,
                     [this, bar](int) { following_ = bar->sliderPosition() >= bar->maximum(); });
    QObject::connect(bar, &QAbstractSlider::rangeChanged, view_, [this] { Follow(); });
}

void TPacedLog::Follow() {
    if (!following_)
        return;
    QScrollBar* bar = view_->verticalScrollBar();
    if (bar->value() != bar->maximum())
        bar->setValue(bar->maximum());
}

const QString& TPacedLog::Stamp() {
    if (const std::int64_t second = QDateTime::currentSecsSinceEpoch(); second != stampSecond_) {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(second);
        const QLocale locale;
        stamp_ = locale.toString(now.date(), QLocale::ShortFormat) + " " +
                 locale.toString(now.time(), QLocale::LongFormat) + "> ";
        stampSecond_ = second;
    }
    return stamp_;
}

void TPacedLog::UseLogFont() {
    if (fontSet_)
        return;
    fontSet_ = true;
    // Kerning and ligatures are not worth shaping every line of a log for; scripts that need
    // shaping still get it. Set with the first line, not at the start: a font of its own
    // costs half a millisecond to load, and an empty log shows none.
    QFont font = view_->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setKerning(false);
    view_->setFont(font);
}

void TPacedLog::Add(const std::string& text) {
    UseLogFont();
    QString line = Stamp() + ToQ(EscapeControls(CutForDisplay(text, kLongestLogLine)));
    if (!pace_.Held()) {
        Show();
        view_->appendPlainText(line);
        Follow();
        return;
    }
    held_.push_back(std::move(line));
    pace_.Changed();
}

void TPacedLog::Show() {
    if (held_.isEmpty())
        return;
    // One paragraph per line, laid out in one go.
    view_->appendPlainText(held_.join('\n'));
    held_.clear();
    Follow();
}

} // namespace vrk
