// Where a top-level window opens on a screen. Device-independent pixels
// throughout, as Qt measures windows and screens at any scale factor.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

namespace korvane {

// The position for a window frame of `frame` size designed to open at
// `designed`: that one when the whole frame fits into `available` (a
// screen's area without its panels); otherwise the nearest one at which all
// of the frame is visible, or the area's top-left corner on a side where
// the frame is larger than the area. The window keeps its size.
inline QPoint FramePosition(QPoint designed, QSize frame, const QRect& available) {
    const auto place = [](int at, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(at, areaStart + areaLength - length));
    };
    return {place(designed.x(), frame.width(), available.x(), available.width()),
            place(designed.y(), frame.height(), available.y(), available.height())};
}

}  // namespace korvane
