#pragma once

// The program's own pictures, read by Qt's built-in PNG reader alone. QPixmap(file, "PNG")
// first loads every image format plugin installed (GIF, ICO, JPEG, ...) to ask whether one
// of them reads PNG: a millisecond of the start.

#include <QPixmap>
#include <QString>

namespace vrk {

QPixmap ReadPng(const QString& file);

} // namespace vrk
