#include "platform/qt/vrkFusionStyle.h"

#include "platform/qt/vrkPng.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>
#include <array>
#include <utility>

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
// What draw() paints of the area of the given size at origin, on a transparent picture of its
// own.
template <class TDraw> QImage DrawnApart(QPoint origin, QSize size, TDraw draw) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.translate(-origin);
    draw(painter);
    return picture;
}

// An icon whose pictures are read when it is first drawn or measured: the extension button
// of every tool bar and menu bar asks for its icon when it is made, and is seldom shown.
class TPngIconEngine : public QIconEngine {
public:
    explicit TPngIconEngine(QStringList files) : FFiles(std::move(files)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    // Qt's own pictures are always there; asking must not read them.
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new TPngIconEngine(*this); }
    QString key() const override { return QStringLiteral("vrk.png"); }

private:
    const QIcon& Icon() {
        if (FIcon.isNull())
            for (const QString& file : FFiles)
                FIcon.addPixmap(ReadPng(file));
        return FIcon;
    }

    QStringList FFiles;
    QIcon FIcon;
};
} // namespace

TFusionStyle::TFusionStyle() : QProxyStyle(QStringLiteral("Fusion")) {
    // The picture's middle repeated to a larger one, so that a frame takes fewer tiles; a tile
    // stays under a pooled fill both ways.
    const QPixmap frame = ReadPng(QLatin1String(FusionImages) + QLatin1String(FusionFrame));
    if (frame.isNull())
        return;
    const QSize middle = frame.size().shrunkBy(FrameMargins);
    const QSize tile(middle.width() * std::max(1, (PooledFill - 1) / middle.width()),
                     middle.height() * std::max(1, (PooledFill - 1) / middle.height()));
    const QRect frames({0, 0}, tile.grownBy(FrameMargins));
    FGroupBoxFrame = QPixmap::fromImage(DrawnApart({}, frames.size(), [&](QPainter& painter) {
        qDrawBorderPixmap(&painter, frames, FrameMargins, frame, frame.rect(), FrameMargins,
                          QTileRules(Qt::RepeatTile));
    }));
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
        painter->drawImage(
            band.topLeft(), DrawnApart(band.topLeft(), band.size(), [&](QPainter& bandPainter) {
                QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
            }));
    }
}

void TFusionStyle::drawControl(ControlElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const {
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    const QRect& section = option->rect;
    if (element != CE_HeaderSection || !header || header->orientation != Qt::Horizontal ||
        section.width() < PooledFill || !BandsDrawTheSame(*painter)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Fusion ends a section with a separator two pixels wide; the columns before it are alike.
    constexpr int End = 2;
    QStyleOptionHeaderV2 narrow;
    if (const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option))
        narrow = *v2;
    else
        static_cast<QStyleOptionHeader&>(narrow) = *header;
    narrow.rect = QRect(0, 0, Band, section.height());
    const QImage picture = DrawnApart({}, narrow.rect.size(), [&](QPainter& picturePainter) {
        QProxyStyle::drawControl(element, &narrow, &picturePainter, widget);
    });
    const int middle = Band - End;
    for (int x = 0; x < section.width() - End; x += middle)
        painter->drawImage(
            QPoint(section.left() + x, section.top()), picture,
            QRect(0, 0, std::min(middle, section.width() - End - x), section.height()));
    painter->drawImage(QPoint(section.right() + 1 - End, section.top()), picture,
                       QRect(middle, 0, End, section.height()));
}

QIcon TFusionStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                 const QWidget* widget) const {
    QString name;
    std::array<int, 3> sizes{};
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        const bool rightToLeft =
            option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
        name = rightToLeft ? "toolbar-ext-h-rtl-%1.png" : "toolbar-ext-h-%1.png";
        sizes = {8, 16, 32};
    } else if (icon == SP_ToolBarVerticalExtensionButton) {
        name = "toolbar-ext-v-%1.png";
        sizes = {5, 10, 20};
    } else {
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    QStringList files;
    for (int size : sizes)
        files << QLatin1String(FusionImages) + name.arg(size);
    return QIcon(new TPngIconEngine(std::move(files)));
}

} // namespace vrk
