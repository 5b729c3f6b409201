/*
 * Chooses a window position in two passes. The first takes a side of the main window that fits as
 * it is; the second pushes the sides and the screen's corners back onto the screen and keeps the
 * one with the least covered area.
 */
#include "ui/placement.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ui {
namespace {

// Areas are summed per window, so a spot where two of them overlap counts twice.
long long Covered(const QRect& frame, const QList<QRect>& avoid) {
    long long area = 0;
    for (const QRect& r : avoid) {
        const QRect overlap = frame.intersected(r);
        if (!overlap.isEmpty()) area += static_cast<long long>(overlap.width()) * overlap.height();
    }
    return area;
}

// QRect's right() is left + width - 1, hence the + 1: on a screen 1920 wide from 0, a frame 500
// wide gets x from 0 to 1420. For a frame larger than the screen, the max keeps the upper bound
// from falling below the lower, as clamp requires, and the frame starts at the left or top edge.
QPoint KeptOnScreen(QPoint p, const QRect& screen, const QSize& outer) {
    p.setX(std::clamp(p.x(), screen.left(),
                      std::max(screen.left(), screen.right() + 1 - outer.width())));
    p.setY(std::clamp(p.y(), screen.top(),
                      std::max(screen.top(), screen.bottom() + 1 - outer.height())));
    return p;
}

}  // namespace

Placement PlaceBeside(const QRect& screen, const QSize& outer, const QList<QRect>& avoid, int gap) {
    const QRect main = avoid.isEmpty() ? QRect() : avoid.front();
    const QPoint sides[] = {
        {main.right() + 1 + gap, main.top()},              // right
        {main.left(), main.bottom() + 1 + gap},            // below
        {main.left() - gap - outer.width(), main.top()},   // left
        {main.left(), main.top() - gap - outer.height()},  // above
    };
    // With no screen area to test against, the right side is returned unchecked.
    if (screen.isEmpty()) return {sides[0], false};
    for (const QPoint& side : sides) {
        const QRect frame(side, outer);
        if (screen.contains(frame) && Covered(frame, avoid) == 0) return {side, false};
    }
    std::vector<QPoint> candidates;
    for (const QPoint& side : sides) candidates.push_back(KeptOnScreen(side, screen, outer));
    candidates.push_back(KeptOnScreen(screen.bottomRight(), screen, outer));
    candidates.push_back(KeptOnScreen(screen.bottomLeft(), screen, outer));
    candidates.push_back(KeptOnScreen(screen.topRight(), screen, outer));
    candidates.push_back(KeptOnScreen(screen.topLeft(), screen, outer));
    Placement best{candidates.front(), true};
    long long least = std::numeric_limits<long long>::max();
    for (const QPoint& c : candidates) {
        const long long covered = Covered(QRect(c, outer), avoid);
        // Strictly less, so on a tie the earlier candidate wins: sides before corners.
        if (covered < least) {
            least = covered;
            best = {c, covered > 0};
        }
    }
    return best;
}

}  // namespace ui
