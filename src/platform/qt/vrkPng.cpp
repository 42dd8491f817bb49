#include "platform/qt/vrkPng.h"

#include <QFile>
#include <QtEndian>
#include <png.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vrk {

struct TPngsAhead::TShelf {
    std::mutex Lock;
    std::condition_variable Read;
    std::map<QString, std::optional<QImage>> Pictures; // empty until read
    std::thread Reader;
};

namespace {
TPngsAhead::TShelf* Shelf = nullptr;

QImage Decode(const QString& file) {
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
        png_image_free(&png);
        return {};
    }
    return image;
}
} // namespace

TPngsAhead::TPngsAhead(const QStringList& files) {
    auto shelf = std::make_unique<TShelf>();
    for (const QString& file : files)
        shelf->Pictures[file];
    TShelf* into = shelf.get();
    try {
        shelf->Reader = std::thread([into, files] {
            for (const QString& file : files) {
                QImage picture = Decode(file);
                {
                    std::lock_guard<std::mutex> lock(into->Lock);
                    into->Pictures[file] = std::move(picture);
                }
                into->Read.notify_all();
            }
        });
    } catch (const std::system_error&) {
        return; // no thread to spare: each is read when asked for
    }
    FShelf = std::move(shelf);
    Shelf = FShelf.get();
}

TPngsAhead::~TPngsAhead() {
    if (!FShelf)
        return;
    FShelf->Reader.join();
    Shelf = nullptr;
}

QImage ReadPngImage(const QString& file) {
    if (Shelf) {
        std::unique_lock<std::mutex> lock(Shelf->Lock);
        if (const auto ahead = Shelf->Pictures.find(file); ahead != Shelf->Pictures.end()) {
            Shelf->Read.wait(lock, [&ahead] { return ahead->second.has_value(); });
            QImage picture = std::move(*ahead->second);
            Shelf->Pictures.erase(ahead);
            return picture;
        }
    }
    return Decode(file);
}

QPixmap ReadPng(const QString& file) {
    return QPixmap::fromImage(ReadPngImage(file));
}

} // namespace vrk
