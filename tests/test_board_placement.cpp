// Where the board window goes beside the main window.

#include <gtest/gtest.h>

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

}  // namespace
