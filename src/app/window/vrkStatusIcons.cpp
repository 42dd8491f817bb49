/*
 * Turns a send outcome into a small round icon, painted in code rather than loaded from an image.
 * StatusIcon looks in a table kept for the whole run; on a miss, LookOf picks the fill colour and
 * sign, and Draw paints the disc and then has DrawSign put the sign on it. All drawing uses a 16
 * by 16 grid that Draw scales to the wanted pixel size. The table is filled without a lock and
 * holds pixmaps, so calls belong on the GUI thread.
 */
#include "app/window/vrkStatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace vrk {
namespace {

enum class TSign { Check, Equal, Lock, Exclamation, Question, Cross, Dots, Dash };

struct TLook {
    QColor Fill;
    TSign Sign;
};

TLook LookOf(TSendOutcome outcome) {
    switch (outcome) {
    case TSendOutcome::Sending:
        return {QColor(0x4a, 0x78, 0xb0), TSign::Dots};
    case TSendOutcome::Posted:
        return {QColor(0x2e, 0x8b, 0x3e), TSign::Check};
    case TSendOutcome::Duplicate:
        return {QColor(0x1f, 0x7a, 0x8c), TSign::Equal};
    case TSendOutcome::RefusedPassword:
        return {QColor(0xc7, 0x6a, 0x00), TSign::Lock};
    case TSendOutcome::InvalidMail:
        return {QColor(0xb8, 0x4a, 0x00), TSign::Exclamation};
    case TSendOutcome::Unknown:
        return {QColor(0x7a, 0x52, 0xb3), TSign::Question};
    case TSendOutcome::Failed:
        return {QColor(0xc6, 0x28, 0x28), TSign::Cross};
    case TSendOutcome::LockedOut:
        return {QColor(0x9e, 0x1b, 0x1b), TSign::Lock};
    case TSendOutcome::Stopped:
        return {QColor(0x5c, 0x67, 0x73), TSign::Dash};
    case TSendOutcome::NotSent:
    case TSendOutcome::None:
        break;
    }
    // NotSent ends here: it shares the dash with Stopped, and only the grey of the fill tells the
    // two apart.
    return {QColor(0x70, 0x70, 0x70), TSign::Dash};
}

// The sign in a square of side 16, drawn in white.
void DrawSign(QPainter& p, TSign sign) {
    QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (sign) {
    case TSign::Check:
        p.drawPolyline(std::array{QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5.5)}.data(), 3);
        break;
    case TSign::Equal:
        p.drawLine(QPointF(4.5, 6.5), QPointF(11.5, 6.5));
        p.drawLine(QPointF(4.5, 9.5), QPointF(11.5, 9.5));
        break;
    case TSign::Lock: {
        p.setPen(QPen(Qt::white, 1.5));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 180
        // * 16 draws the upper half of the ellipse.
        p.drawArc(QRectF(5.5, 3.5, 5, 6), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 7.5, 7, 5));
        break;
    }
    case TSign::Exclamation:
        p.drawLine(QPointF(8, 4), QPointF(8, 8.5));
        // The round cap of the 2.0 wide pen makes a single point a dot 2 units across.
        p.drawPoint(QPointF(8, 11.5));
        break;
    case TSign::Question: {
        QPainterPath hook;
        hook.moveTo(5.5, 6);
        hook.cubicTo(5.5, 3, 10.5, 3, 10.5, 6);
        hook.cubicTo(10.5, 7.8, 8, 7.8, 8, 9.5);
        p.drawPath(hook);
        p.drawPoint(QPointF(8, 12));
        break;
    }
    case TSign::Cross:
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    case TSign::Dots:
        for (const qreal x : {4.5, 8.0, 11.5})
            p.drawPoint(QPointF(x, 8));
        break;
    case TSign::Dash:
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
        break;
    }
}

QPixmap Draw(const TLook& look, int side) {
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At side 32 the factor is 2, so pen widths grow along with the shapes: the sign's 2.0 pen
    // covers 4 pixels.
    p.scale(side / 16.0, side / 16.0);
    p.setPen(QPen(look.Fill.darker(170), 1.0));
    p.setBrush(look.Fill);
    // The half-unit inset leaves room for the 1.0 wide rim, which straddles the edge and so
    // reaches exactly from 0 to 16.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    DrawSign(p, look.Sign);
    return image;
}

} // namespace

QIcon StatusIcon(TSendOutcome outcome) {
    if (outcome == TSendOutcome::None)
        return {};
    // Drawn once each: a batch sets a status for every mail, a large send for every board.
    // Never freed: pixmaps must not outlive the application object, and exit comes after it.
    static auto* drawn = new std::array<QIcon, static_cast<size_t>(TSendOutcome::NotSent) + 1>;
    // The table ends at NotSent, so an outcome with a higher value would make at() throw.
    QIcon& icon = drawn->at(static_cast<size_t>(outcome));
    if (icon.isNull()) {
        const TLook look = LookOf(outcome);
        for (const int side : {16, 32})
            icon.addPixmap(Draw(look, side));
    }
    return icon;
}

} // namespace vrk
