#pragma once

// Fusion, drawn to the same pixels without Qt's thread pool. Qt's raster engine hands every
// fill of 96 lines or more (a rectangle that tall, a line that long) to its thread pool and
// waits for it. On the main window's first paint that starts half a dozen threads and puts
// the paint to sleep some thirty times, a few milliseconds of the start; each line added to
// the send log repaints its scroll bar the same way. Three things Fusion draws so are drawn
// otherwise here:
// - a group box's frame, a small picture that Fusion stretches over it: its edges and middle
//   are the same all along, so it is laid out in tiles of its own size;
// - a standing scroll bar, drawn in bands of 64 lines, each on a picture of its own;
// - a wide section of a horizontal header, whose lines Fusion draws across it: a narrow one is
//   drawn, and its middle repeated to the width (its colours change only from top to bottom).
// And a tool bar's extension button, made with its tool bar, gets Fusion's icon read by
// ReadPng when it is first shown: Qt reads the icon's files at once, by asking every image
// format plugin installed whether it reads them, and loading those plugins (and the JPEG
// library) costs a millisecond of the start.

#include <QPixmap>
#include <QProxyStyle>

namespace vrk {

class TFusionStyle : public QProxyStyle {
public:
    TFusionStyle();

    // Puts this style in place of the application's when that is Fusion; any other style, one
    // the desktop or the user chose, is left as it is.
    static void InstallOverFusion();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    QPixmap FGroupBoxFrame;
};

} // namespace vrk
