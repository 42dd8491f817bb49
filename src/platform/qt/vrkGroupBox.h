#pragma once

// A group box that measures its title once. While a window is laid out, its splitters ask
// their parts for their least size again and again, and a group box lays out and shapes its
// title anew each time it is asked: a millisecond or two of the main window's start.

#include <QFont>
#include <QGroupBox>
#include <QSize>
#include <QString>

#include <optional>

class QStyle;

namespace vrk {

class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;

    QSize minimumSizeHint() const override;

private:
    // All that Qt's answer depends on.
    struct TAsked {
        QString Title;
        QFont Font;
        int Dpi;
        bool Checkable;
        bool Flat;
        Qt::Alignment Alignment;
        const QStyle* Style;
        QSize Contents;
        bool operator==(const TAsked&) const = default;
    };
    mutable std::optional<TAsked> FAsked;
    mutable QSize FHint;
};

} // namespace vrk
