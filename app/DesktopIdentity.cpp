#include "app/DesktopIdentity.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QResource>
#include <QtEndian>

namespace korvane {
namespace {

quint32 Get32(const char* at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
}

// The icon built into the program: each size as plain pixels, width and
// height (4 bytes each, little-endian) and then rows of little-endian
// 0xAARRGGBB words, not premultiplied, rendered from the icon's SVG at build
// time. Plain pixels need no image reader, whose format lookup would load
// every image plug-in Qt has; and they are what the X server takes as a
// window icon, so kept as they are (no format conversion) they are handed
// on without a pass over them.
QIcon BuiltInIcon() {
    const QResource resource(QStringLiteral(":/korvane/icons/icon.pixels"));
    const QByteArray bytes = resource.uncompressedData();
    QIcon icon;
    for (qsizetype at = 0; bytes.size() - at >= 8;) {
        const quint32 width = Get32(bytes.constData() + at);
        const quint32 height = Get32(bytes.constData() + at + 4);
        at += 8;
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            static_cast<qsizetype>(width) * height * 4 > bytes.size() - at)
            break;
        QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y, at += width * 4) {
            qFromLittleEndian<quint32>(bytes.constData() + at, static_cast<qsizetype>(width),
                                       image.scanLine(y));
        }
        icon.addPixmap(QPixmap::fromImage(std::move(image), Qt::NoFormatConversion));
    }
    return icon;
}

}  // namespace

void SetDesktopIdentity() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    // The built-in icon, not a theme lookup: the desktop shows the installed
    // entry's icon from the theme by the desktop-file name, and reading a
    // theme's files would load image plug-ins before the first frame.
    QGuiApplication::setWindowIcon(BuiltInIcon());
}

}  // namespace korvane
