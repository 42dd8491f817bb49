#pragma once

// The program's own pictures, and the few of Qt's that it draws at the start, read by libpng
// at once. Qt's image reader, even when told the format, first lists every image format
// plugin installed and reads each one's description: half a millisecond of the start before
// the first picture, and some tens of microseconds for each one after.

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>

namespace vrk {

// A null picture when the file cannot be read or is no PNG. A file being read ahead is taken
// from there, once it is read.
QImage ReadPngImage(const QString& file);
QPixmap ReadPng(const QString& file);

// While it lives, reads the files on a thread of its own, in order, for ReadPng to take: the
// start's pictures are read while the window is made. One at a time, on the thread that makes
// the windows.
class TPngsAhead {
public:
    explicit TPngsAhead(const QStringList& files);
    ~TPngsAhead();
    TPngsAhead(const TPngsAhead&) = delete;
    TPngsAhead& operator=(const TPngsAhead&) = delete;

    struct TShelf;

private:
    std::unique_ptr<TShelf> FShelf;
};

} // namespace vrk
