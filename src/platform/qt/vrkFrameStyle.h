#pragma once

// Fusion draws a group box's frame by stretching a small picture over it. Qt's raster engine
// spreads each stretched fill over its thread pool and waits for it: at the first paint of
// the main window, that starts half a dozen threads and holds the paint for a millisecond or
// two. The picture's edges and middle are the same all along, so laying it out in tiles of
// its own size draws the same frame (to one level of a colour channel) without any scaling.

#include <QPixmap>
#include <QProxyStyle>

namespace vrk {

class TFusionFrameStyle : public QProxyStyle {
public:
    TFusionFrameStyle();

    // Puts this style in place of the application's when that is Fusion; any other style, one
    // the desktop or the user chose, is left as it is.
    static void InstallOverFusion();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    QPixmap FFrame;
};

} // namespace vrk
