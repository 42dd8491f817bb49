/*
 * Draws group box frames by tiling Fusion's picture and leaves all other elements to Fusion. The
 * constructor reads the picture once and drawPrimitive uses it at each paint, or falls back to
 * Fusion's own drawing if it is null.
 */
#include "platform/qt/vrkFrameStyle.h"

#include "platform/qt/vrkPng.h"

#include <QApplication>
#include <QGroupBox>
#include <QStyleOption>
#include <qdrawutil.h>

namespace vrk {

namespace {
// Fusion's own picture and the measures it draws it with.
const char FusionFrame[] = ":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png";
const QMargins FrameMargins(6, 6, 6, 6);
constexpr int FrameTopMargin = 3;
} // namespace

TFusionFrameStyle::TFusionFrameStyle() : QProxyStyle(QStringLiteral("Fusion")) {
    FFrame = ReadPng(QString::fromLatin1(FusionFrame));
}

void TFusionFrameStyle::InstallOverFusion() {
    // The application takes ownership of the new style.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        QApplication::setStyle(new TFusionFrameStyle);
}

void TFusionFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                      QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameGroupBox || FFrame.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The frame starts below the title, or just below the top when there is none.
    int topMargin = FrameTopMargin;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    // Without a group box to ask, room for a title is kept. An indicator 14 high beside text 17
    // high gives 3 + 17 = 20.
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += qMax(pixelMetric(PM_ExclusiveIndicatorHeight),
                          option->fontMetrics.height());
    qDrawBorderPixmap(painter, option->rect.adjusted(0, topMargin, 0, 0), FrameMargins, FFrame,
                      FFrame.rect(), FrameMargins, QTileRules(Qt::RepeatTile));
}

} // namespace vrk
