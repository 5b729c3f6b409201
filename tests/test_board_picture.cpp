// The main window's board picture: drawn on another thread and handed over, drawn at its first
// paint, or drawn there after a drawing that failed, it shows the same pixels.

#include <gtest/gtest.h>

#include <QImage>
#include <future>
#include <new>

#include "panel/board_picture.h"
#include "tests/support/panel_fixture.h"

namespace {

using testing_support::PanelTest;

QImage Shown(std::future<QImage> drawn) {
    panel::BoardPicture picture(nullptr, std::move(drawn));
    return picture.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class BoardPictureTest : public PanelTest {};

TEST_F(BoardPictureTest, EveryWayOfDrawingItShowsTheSamePixels) {
    const QImage here = panel::BoardPicture::Render().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(here.size(), panel::BoardPicture::Size);
    struct {
        const char* way;
        std::future<QImage> drawn;
    } cases[] = {
        {"on another thread", std::async(std::launch::async, &panel::BoardPicture::Render, 1.0)},
        {"at the first paint", std::future<QImage>()},
        {"after a drawing that failed",
         std::async(std::launch::async, []() -> QImage { throw std::bad_alloc(); })},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.way);
        EXPECT_EQ(Shown(std::move(c.drawn)), here);
    }
}

}  // namespace
