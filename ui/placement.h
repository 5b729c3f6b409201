#pragma once
// Where the board window goes beside the main window: on a free side where the screen has room,
// otherwise where it covers the other windows least.

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace ui {

struct Placement {
    QPoint place;         // upper-left corner of the window's frame
    bool covers = false;  // even there it would cover part of a window to avoid
};

// The place for a frame of size outer on screen, next to (Gap pixels from) the first of the
// windows to avoid: right of it, below, left, above, in that order, the first that lies on the
// screen and covers none of them; otherwise, among those sides and the screen's corners kept on
// the screen, the one that covers the least area of them.
Placement PlaceBeside(const QRect& screen, const QSize& outer, const QList<QRect>& avoid, int gap);

// Where a frame of size outer goes when no free side has room for it: on the screen and clear
// of every rectangle to keep clear (controls that must stay in reach), covering the least area
// of the windows to avoid, the first of them (the main window) counted before the others; among
// equals, nearest the right of the first. Nothing where no place is clear of them.
std::optional<QPoint> PlaceClearOf(const QRect& screen, const QSize& outer,
                                   const QList<QRect>& avoid, const QList<QRect>& keepClear);

// A window that can be drawn smaller: the largest scale, from minScale to 1, at which a client
// area of base x scale pixels with its frame fits on the screen in one of the free strips beside
// the first window to avoid (right, below, left, above: the first of equal scales), gap pixels
// from it and clear of every window to avoid. Nothing where even minScale fits in none.
struct ScaledPlacement {
    QPoint place;  // upper-left corner of the frame
    qreal scale = 1.0;
};
std::optional<ScaledPlacement> PlaceScaledBeside(const QRect& screen, const QSize& base,
                                                 const QMargins& frame, const QList<QRect>& avoid,
                                                 int gap, qreal minScale);

}  // namespace ui
