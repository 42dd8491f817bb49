/*
 * Decodes a PNG through libpng's simplified API: the whole file is read into memory, its header
 * gives the size, and the pixels go straight into the QImage's own buffer.
 */
#include "platform/qt/vrkPng.h"

#include <QFile>
#include <QSysInfo>
#include <png.h>

namespace vrk {

QImage ReadPngImage(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = in.readAll();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.constData(), static_cast<size_t>(data.size())))
        return {};
    // QImage's ARGB32 is a 32-bit 0xAARRGGBB in the machine's byte order.
    png.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
    if (image.isNull() ||
        !png_image_finish_read(&png, nullptr, image.bits(),
                               static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        // With a null image the finish call never ran, so what libpng allocated at the begin step
        // is released here.
        png_image_free(&png);
        return {};
    }
    return image;
}

QPixmap ReadPng(const QString& file) {
    return QPixmap::fromImage(ReadPngImage(file));
}

} // namespace vrk
