/*
 * Chooses where a window goes on a screen so that it hides as little as possible of the rectangles
 * to avoid, the first of which is the main one that places are measured from. One function tries
 * the four sides and falls back on the least covered place, one searches a grid under strict
 * exclusions, and one shrinks the content until it fits beside the main rectangle. All work on
 * plain rectangles and share the same two helpers for overlap and clamping.
 */
#include "ui/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ui {
namespace {

// Sums the overlaps one by one, so an area where two of the rectangles overlap each other counts
// twice. Zero still means that the frame touches none of them.
long long Covered(const QRect& frame, const QList<QRect>& avoid) {
    long long area = 0;
    for (const QRect& r : avoid) {
        const QRect overlap = frame.intersected(r);
        if (!overlap.isEmpty()) area += static_cast<long long>(overlap.width()) * overlap.height();
    }
    return area;
}

// QRect's right() is left + width - 1, hence the + 1: on a screen 1920 wide from 0, a frame 400
// wide may start at 1520 at most. The inner max keeps clamp's bounds in order when the frame is
// larger than the screen, which then goes to the left or top edge.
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
    // With no screen to test against, the place on the right is returned unchecked.
    if (screen.isEmpty()) return {sides[0], false};
    for (const QPoint& side : sides) {
        const QRect frame(side, outer);
        if (screen.contains(frame) && Covered(frame, avoid) == 0) return {side, false};
    }
    // No side is both free and wholly on screen, so the sides are pushed back onto it and the four
    // corners join them. The flag stays false if one of these turns out to cover nothing.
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
        // Strictly less, so that on a tie the earlier candidate wins: the sides in their order,
        // then the corners.
        if (covered < least) {
            least = covered;
            best = {c, covered > 0};
        }
    }
    return best;
}

// Gives nothing if the frame is larger than the screen or every place tried touches a keepClear
// rectangle; overlap with avoid only makes a place worse.
std::optional<QPoint> PlaceClearOf(const QRect& screen, const QSize& outer,
                                   const QList<QRect>& avoid, const QList<QRect>& keepClear) {
    if (screen.isEmpty() || outer.width() > screen.width() || outer.height() > screen.height())
        return std::nullopt;
    const QRect main = avoid.isEmpty() ? QRect() : avoid.front();
    const QList<QRect> others = avoid.mid(1);
    const QPoint wanted(main.right() + 1, main.top());
    // Every place on a grid of 4 pixels, and the screen's far edges: a few tens of thousands of
    // rectangle tests, once when the window opens.
    constexpr int Step = 4;
    std::optional<QPoint> best;
    long long bestMain = 0;
    long long bestOthers = 0;
    long long bestDistance = 0;
    const int lastX = screen.right() + 1 - outer.width();
    const int lastY = screen.bottom() + 1 - outer.height();
    // The last step is cut short to land on the far edge: with lastX at 10 the columns are 0, 4, 8
    // and 10. The size test above ensures that lastX is not left of the start.
    for (int x = screen.left();; x = std::min(x + Step, lastX)) {
        for (int y = screen.top();; y = std::min(y + Step, lastY)) {
            const QRect frame(QPoint(x, y), outer);
            bool clear = true;
            for (const QRect& r : keepClear) clear = clear && !frame.intersects(r);
            if (clear) {
                const long long onMain = Covered(frame, {main});
                const long long onOthers = Covered(frame, others);
                const long long dx = x - wanted.x();
                const long long dy = y - wanted.y();
                const long long distance = dx * dx + dy * dy;
                // Compared in strict order: least of the main rectangle covered, then least of the
                // others, then nearest to the main one's top right corner. Distance stays squared,
                // which orders the places the same way.
                if (!best || onMain < bestMain ||
                    (onMain == bestMain && (onOthers < bestOthers ||
                                            (onOthers == bestOthers && distance < bestDistance)))) {
                    best = QPoint(x, y);
                    bestMain = onMain;
                    bestOthers = onOthers;
                    bestDistance = distance;
                }
            }
            if (y >= lastY) break;
        }
        if (x >= lastX) break;
    }
    return best;
}

// Only base is scaled; the frame's margins keep their size at any scale. The largest scale wins,
// at most 1, and on a tie the earlier strip: right, below, left, above.
std::optional<ScaledPlacement> PlaceScaledBeside(const QRect& screen, const QSize& base,
                                                 const QMargins& frame, const QList<QRect>& avoid,
                                                 int gap, qreal minScale) {
    if (screen.isEmpty() || avoid.isEmpty() || base.isEmpty()) return std::nullopt;
    const QRect main = avoid.front();
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // Each strip: its room across and down, and where a frame of the outer size goes in it.
    struct Strip {
        int width, height;
        QPoint (*place)(const QRect& screen, const QRect& main, QSize outer, int gap);
    };
    const Strip strips[] = {
        {screen.right() - main.right() - gap, screen.height(),
         [](const QRect&, const QRect& m, QSize, int g) {
             return QPoint(m.right() + 1 + g, m.top());
         }},
        {screen.width(), screen.bottom() - main.bottom() - gap,
         [](const QRect&, const QRect& m, QSize, int g) {
             return QPoint(m.left(), m.bottom() + 1 + g);
         }},
        {main.left() - gap - screen.left(), screen.height(),
         [](const QRect&, const QRect& m, QSize o, int g) {
             return QPoint(m.left() - g - o.width(), m.top());
         }},
        {screen.width(), main.top() - gap - screen.top(),
         [](const QRect&, const QRect& m, QSize o, int g) {
             return QPoint(m.left(), m.top() - g - o.height());
         }},
    };
    std::optional<ScaledPlacement> best;
    for (const Strip& strip : strips) {
        // Whole hundredths, down: the drawing is never larger than the strip.
        const qreal across = static_cast<qreal>(strip.width - frameWidth) / base.width();
        const qreal down = static_cast<qreal>(strip.height - frameHeight) / base.height();
        // A strip 710 wide with 10 of frame and a base 900 wide gives 700 / 900, cut to 0.77. A
        // strip smaller than the frame gives a negative scale, which a positive minScale rejects
        // below.
        qreal scale = std::floor(std::min({1.0, across, down}) * 100) / 100;
        // The size rounds to whole pixels, which may make it a pixel larger than the strip.
        for (int tries = 0; tries < 3; ++tries, scale -= 0.01) {
            // Later tries only get smaller, so the strip is given up as soon as it cannot beat the
            // best one.
            if (scale < minScale || (best && scale <= best->scale)) break;
            const QSize outer(static_cast<int>(std::lround(base.width() * scale)) + frameWidth,
                              static_cast<int>(std::lround(base.height() * scale)) + frameHeight);
            // Clamping may slide the frame along its strip, say up when the main rectangle starts
            // low on the screen. If it slides over an avoided rectangle instead, the test below
            // refuses the place and a smaller scale is tried.
            const QPoint place = KeptOnScreen(strip.place(screen, main, outer, gap), screen, outer);
            if (screen.contains(QRect(place, outer)) && Covered(QRect(place, outer), avoid) == 0) {
                best = ScaledPlacement{place, scale};
                break;
            }
        }
    }
    return best;
}

}  // namespace ui
