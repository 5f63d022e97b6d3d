// Build-time helper: the window icon's PNGs as plain pixels, so that the
// window can make its icon without an image reader (whose format lookup
// loads every image plug-in Qt has). For each PNG in turn the output holds
// its width and height (4 bytes each, little-endian) and then its pixels,
// row by row, each a little-endian 0xAARRGGBB word, not premultiplied: the
// form in which the X server takes a window icon, so that neither the window
// nor Qt converts them as it opens.
//
//   korvane_icon_pixels OUTPUT PNG...
#include <QImage>

#include <cstdio>
#include <fstream>

namespace {

void Put32(std::ofstream& out, quint32 value) {
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: korvane_icon_pixels OUTPUT PNG...\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (int i = 2; i < argc; ++i) {
        const QImage image =
            QImage(QString::fromLocal8Bit(argv[i])).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            std::fprintf(stderr, "korvane_icon_pixels: cannot read %s\n", argv[i]);
            return 1;
        }
        Put32(out, static_cast<quint32>(image.width()));
        Put32(out, static_cast<quint32>(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) Put32(out, row[x]);
        }
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "korvane_icon_pixels: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
