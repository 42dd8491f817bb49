#pragma once

// The program's own pictures, and the few of Qt's that it draws at the start, read by libpng
// at once. Qt's image reader, even when told the format, first lists every image format
// plugin installed and reads each one's description: a few tenths of a millisecond of the
// start before the first picture.

#include <QImage>
#include <QPixmap>
#include <QString>

namespace vrk {

// A null picture when the file cannot be read or is no PNG.
QImage ReadPngImage(const QString& file);
QPixmap ReadPng(const QString& file);

} // namespace vrk
