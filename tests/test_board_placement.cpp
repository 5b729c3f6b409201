// Where the board window goes beside the main window.

#include <gtest/gtest.h>

#include <optional>

#include "ui/placement.h"

namespace {

struct PlacementCase {
    const char* name;
    QRect screen;
    QList<QRect> avoid;
    QPoint place;
    bool covers;
};

// The board window's frame is 600 x 290 in each case; windows keep 8 pixels apart.
const QSize Board{600, 290};
constexpr int Gap = 8;

class BoardPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(BoardPlacement, TakesTheFirstFreeSideOrCoversLeast) {
    const PlacementCase& c = GetParam();
    const ui::Placement p = ui::PlaceBeside(c.screen, Board, c.avoid, Gap);
    EXPECT_EQ(p.place, c.place);
    EXPECT_EQ(p.covers, c.covers);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, BoardPlacement,
    ::testing::Values(
        // A main window centred on 1920 x 1080: there is room to its right.
        PlacementCase{"Right", {0, 0, 1920, 1080}, {{614, 345, 692, 389}}, {1314, 345}, false},
        // On 1280 x 1024 the right side is short of room; below is free.
        PlacementCase{"Below", {0, 0, 1280, 1024}, {{294, 317, 692, 389}}, {294, 714}, false},
        // An open grapher below the main window pushes the board window to the left side.
        PlacementCase{"LeftOfMainBesideGrapher",
                      {0, 0, 1920, 1200},
                      {{700, 300, 692, 389}, {1300, 297, 518, 417}, {700, 697, 518, 417}},
                      {92, 300},
                      false},
        // 1366 x 768: no side has room. A corner covers the least of the main window, and
        // the board window starts minimised.
        PlacementCase{"NoRoom", {0, 0, 1366, 768}, {{337, 189, 692, 389}}, {766, 478}, true}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) {
        return std::string(param.param.name);
    });

// The board drawn smaller (its drawing is 590 x 196) in the largest free strip beside a main
// window of 694 x 410 (frame) centred in the work area (a taskbar of 30 at the bottom), with a
// frame of 1, 1, 20, 1 (left, right, top, bottom) around it.
struct ScaledCase {
    const char* name;
    QRect screen;
    QList<QRect> avoid;
    std::optional<QPoint> place;
    qreal scale;
};

class ScaledBoardPlacement : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(ScaledBoardPlacement, TakesTheLargestScaleThatFitsAFreeStrip) {
    const ScaledCase& c = GetParam();
    const QMargins frame(1, 20, 1, 1);
    const std::optional<ui::ScaledPlacement> p =
        ui::PlaceScaledBeside(c.screen, {590, 196}, frame, c.avoid, Gap, 0.67);
    ASSERT_EQ(p.has_value(), c.place.has_value());
    if (!p) return;
    EXPECT_EQ(p->place, *c.place);
    EXPECT_DOUBLE_EQ(p->scale, c.scale);
    // Wholly on the screen and clear of every window, the LEDs (12 pixels) 8 or more across.
    const QRect outer(p->place,
                      QSize(qRound(590 * p->scale), qRound(196 * p->scale)).grownBy(frame));
    EXPECT_TRUE(c.screen.contains(outer));
    for (const QRect& other : c.avoid) EXPECT_FALSE(outer.intersects(other));
    EXPECT_GE(12 * p->scale, 8.0);
}

INSTANTIATE_TEST_SUITE_P(
    LabScreens, ScaledBoardPlacement,
    ::testing::Values(
        // 1024 x 768: 164 pixels below the main window, 156 after the gap, 135 of drawing: 0.68.
        ScaledCase{
            "Screen1024x768", {0, 0, 1024, 738}, {{165, 164, 694, 410}}, QPoint(165, 582), 0.68},
        // 1280 x 800: 172 below after the gap.
        ScaledCase{
            "Screen1280x800", {0, 0, 1280, 770}, {{293, 180, 694, 410}}, QPoint(293, 598), 0.77},
        // 1366 x 768: the side strips (336 across) give less than the strip below.
        ScaledCase{
            "Screen1366x768", {0, 0, 1366, 738}, {{336, 164, 694, 410}}, QPoint(336, 582), 0.68},
        // 1280 x 1024: the drawing whole, below.
        ScaledCase{
            "Screen1280x1024", {0, 0, 1280, 994}, {{293, 292, 694, 410}}, QPoint(293, 710), 1.0},
        // 800 x 600: no strip leaves the LEDs 8 pixels across.
        ScaledCase{"Screen800x600", {0, 0, 800, 570}, {{53, 80, 694, 410}}, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<ScaledCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
