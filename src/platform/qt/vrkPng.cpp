#include "platform/qt/vrkPng.h"

#include <QImageReader>

namespace vrk {

QPixmap ReadPng(const QString& file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace vrk
