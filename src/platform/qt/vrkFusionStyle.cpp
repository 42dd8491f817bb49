#include "platform/qt/vrkFusionStyle.h"

#include "platform/qt/vrkPng.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>
#include <array>

namespace vrk {

namespace {
// Fusion's own pictures and the measures it draws them with.
const char FusionImages[] = ":/qt-project.org/styles/commonstyle/images/";
const char FusionFrame[] = "fusion_groupbox.png";
const QMargins FrameMargins(6, 6, 6, 6);
constexpr int FrameTopMargin = 3;

// Fills of fewer lines than this stay on the painting thread.
constexpr int PooledFill = 96;
constexpr int Band = 64;

// Bands drawn apart and put together give the same pixels only on a plain raster painter.
bool BandsDrawTheSame(const QPainter& painter) {
    return painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster &&
           painter.deviceTransform().type() <= QTransform::TxTranslate &&
           painter.opacity() == 1.0 &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}
} // namespace

TFusionStyle::TFusionStyle() : QProxyStyle(QStringLiteral("Fusion")) {
    FGroupBoxFrame = ReadPng(QLatin1String(FusionImages) + QLatin1String(FusionFrame));
}

void TFusionStyle::InstallOverFusion() {
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
        QApplication::setStyle(new TFusionStyle);
}

void TFusionStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameGroupBox || FGroupBoxFrame.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The frame starts below the title, or just below the top when there is none.
    int topMargin = FrameTopMargin;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += qMax(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    qDrawBorderPixmap(painter, option->rect.adjusted(0, topMargin, 0, 0), FrameMargins,
                      FGroupBoxFrame, FGroupBoxFrame.rect(), FrameMargins,
                      QTileRules(Qt::RepeatTile));
}

void TFusionStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const QRect& bar = option->rect;
    if (control != CC_ScrollBar || bar.height() < PooledFill || bar.height() <= bar.width() ||
        !BandsDrawTheSame(*painter)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Fusion sets clips of its own while it draws a scroll bar; only a picture's edges hold
    // its lines to one band. Bands across a horizontal bar would split the rounded ends of
    // its handle, so those are left to Fusion.
    for (int top = bar.top(); top <= bar.bottom(); top += Band) {
        const QRect band(bar.left(), top, bar.width(), std::min(Band, bar.bottom() + 1 - top));
        QImage picture(band.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter bandPainter(&picture);
        bandPainter.translate(-band.topLeft());
        QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        bandPainter.end();
        painter->drawImage(band.topLeft(), picture);
    }
}

QIcon TFusionStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                 const QWidget* widget) const {
    QString name;
    std::array<int, 3> sizes{};
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        const bool rightToLeft = option ? option->direction == Qt::RightToLeft
                                        : QGuiApplication::isRightToLeft();
        name = rightToLeft ? "toolbar-ext-h-rtl-%1.png" : "toolbar-ext-h-%1.png";
        sizes = {8, 16, 32};
    } else if (icon == SP_ToolBarVerticalExtensionButton) {
        name = "toolbar-ext-v-%1.png";
        sizes = {5, 10, 20};
    } else {
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    QIcon result;
    for (int size : sizes) {
        const QPixmap picture = ReadPng(QLatin1String(FusionImages) + name.arg(size));
        if (picture.isNull())
            return QProxyStyle::standardIcon(icon, option, widget);
        result.addPixmap(picture);
    }
    return result;
}

} // namespace vrk
