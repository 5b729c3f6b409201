// The grapher's drawing, checked on the plot's persistent image: the coordinate frame, the axes
// with their ticks and labels, and the trace as the ticks extend it.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <cmath>
#include <optional>

#include "grapher/form2.h"
#include "port/port.h"
#include "tests/support/recording_backend.h"
#include "ui/plot_box.h"

using testing_support::RecordingBackend;
using ui::VbColor;

namespace {

constexpr VbColor Red = 0x000000FF;

TEST(PlotBox, CornersOfTheFrameAreTheCornersOfTheInterior) {
    ui::PlotBox box(nullptr, QRect(0, 0, 505, 361));
    EXPECT_EQ(box.image().size(), QSize(501, 357));
    EXPECT_EQ(box.pixelAt({150, 300}), QPoint(10, 20));  // twips until a frame is set
    box.setScale({-11, 256}, {205, -15});
    struct Case {
        QPointF point;
        QPoint pixel;
    };
    const Case cases[] = {
        {{-11, 256}, {0, 0}},
        {{205, -15}, {501, 357}},   // the lower-right corner is the interior's far edge
        {{97, 120.5}, {250, 178}},  // the middle
        {{0, 0}, {25, 337}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.pixelAt(c.point), c.pixel) << c.point.x() << "," << c.point.y();
}

TEST(PlotBox, LinesLeaveThePenAtTheirEndAndClearWipesTheImage) {
    ui::PlotBox box(nullptr, QRect(0, 0, 104, 104));
    box.setScale({0, 100}, {100, 0});
    const QColor back = ui::ToQColor(box.backColor());
    box.line({10, 50}, {90, 50}, Red);
    EXPECT_EQ(box.pen(), QPointF(90, 50));
    EXPECT_EQ(box.image().pixelColor(box.pixelAt({10, 50})), ui::ToQColor(Red));
    EXPECT_EQ(box.image().pixelColor(box.pixelAt({90, 50})), ui::ToQColor(Red));
    box.line({50, 10}, {50, 20});
    EXPECT_EQ(box.image().pixelColor(box.pixelAt({50, 15})), ui::ToQColor(box.foreColor()));
    box.hide();
    box.show();
    EXPECT_EQ(box.image().pixelColor(box.pixelAt({50, 50})), ui::ToQColor(Red));
    box.cls();
    for (int y = 0; y < box.image().height(); ++y) {
        for (int x = 0; x < box.image().width(); ++x) ASSERT_EQ(box.image().pixelColor(x, y), back);
    }
}

// The part of the window repainted after a line is the part the line may have changed. On a
// dense screen the pen is several device pixels wide and its square caps reach past the end
// pixels; a repaint that missed them left a trace's last tip off the screen at twice the density.
TEST(PlotBox, ALineChangesNoDevicePixelOutsideTheRectItReports) {
    const QPoint centre(40, 40);
    const QPoint ends[] = {{0, 0},   {1, 0},    {0, 1},  {1, 1},    {7, 0},   {0, -7}, {-3, 25},
                           {2, -30}, {-1, -29}, {25, 3}, {-25, -1}, {12, 12}, {-9, 14}};
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
        for (const QPoint& end : ends) {
            QImage image(QSize(80, 80) * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            const QRect reported =
                ui::PlotBox::DrawLine(image, centre, centre + end, QColor(255, 0, 0));
            // The device pixels that lie wholly inside the reported rect.
            const int left = static_cast<int>(std::ceil(reported.left() * ratio));
            const int top = static_cast<int>(std::ceil(reported.top() * ratio));
            const int right = static_cast<int>(std::floor((reported.right() + 1) * ratio));
            const int bottom = static_cast<int>(std::floor((reported.bottom() + 1) * ratio));
            int outside = 0;
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (image.pixel(x, y) == qRgb(255, 255, 255)) continue;
                    ++drawn;
                    if (x < left || x >= right || y < top || y >= bottom) ++outside;
                }
            }
            EXPECT_GT(drawn, 0) << "ratio " << ratio << ", line to " << end.x() << "," << end.y();
            EXPECT_EQ(outside, 0) << "ratio " << ratio << ", line to " << end.x() << "," << end.y();
        }
    }
}

TEST(PlotBox, NumbersPrintWithASignPlaceBeforeAndABlankAfter) {
    EXPECT_EQ(ui::PlotBox::PrintForm(0), " 0 ");
    EXPECT_EQ(ui::PlotBox::PrintForm(250), " 250 ");
    EXPECT_EQ(ui::PlotBox::PrintForm(-5), "-5 ");
}

TEST(PlotBox, PrintPutsTheTextBelowAndRightOfThePenAndMovesToTheNextLine) {
    ui::PlotBox box(nullptr, QRect(0, 0, 204, 104));
    box.setScale({0, 0}, {200, 100});  // one unit a pixel, y downwards
    box.line({40, 30}, {40, 30}, box.backColor());
    box.printNumber(88);
    const QSize size = QFontMetrics(box.printFont()).size(Qt::TextSingleLine, " 88 ");
    const QColor fore = ui::ToQColor(box.foreColor());
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < box.image().height(); ++y) {
        for (int x = 0; x < box.image().width(); ++x) {
            if (box.image().pixelColor(x, y) != fore) continue;
            (QRect(QPoint(40, 30), size).contains(x, y) ? inside : outside) += 1;
        }
    }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(box.pen(), QPointF(0, 30 + QFontMetrics(box.printFont()).height()));
}

// A grapher window after its Load, on a recording backend whose data lines read the DIP switch.
class GrapherPlotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto backend = std::make_unique<RecordingBackend>();
        port = backend.get();
        installed_.emplace(std::move(backend));
        form = std::make_unique<grapher::Form2>();
        form->Form_Load();
    }
    void TearDown() override {
        form.reset();
        installed_.reset();
    }

    void Inicio() { form->Command1->click(); }

    // Ticks with the data lines reading `sample`.
    void Tick(int sample, int times = 1) {
        port->sim.SetDip(static_cast<port::Byte>(sample));
        for (int i = 0; i < times; ++i) form->Timer1_Timer();
    }

    const QImage& Image() const { return form->Picture1->image(); }
    QPoint PixelAt(double x, double y) const { return form->Picture1->pixelAt({x, y}); }
    VbColor At(double x, double y) const {
        return ui::FromQColor(Image().pixelColor(PixelAt(x, y)));
    }
    VbColor Background() const { return form->Picture1->backColor(); }
    VbColor Foreground() const { return form->Picture1->foreColor(); }

    // Whether some pixel of the row at height y, from x1 to x2, has the colour: a segment
    // between those x crosses that height.
    bool RowHas(double y, double x1, double x2, VbColor color) const {
        const QPoint a = PixelAt(x1, y);
        const QPoint b = PixelAt(x2, y);
        for (int x = a.x(); x <= b.x(); ++x) {
            if (ui::FromQColor(Image().pixelColor(x, a.y())) == color) return true;
        }
        return false;
    }

    // Foreground pixels in the place a number printed at the pen (x, y) takes.
    int LabelPixels(double x, double y, int number) const {
        const QSize size = QFontMetrics(form->Picture1->printFont())
                               .size(Qt::TextSingleLine, ui::PlotBox::PrintForm(number));
        const QRect place = QRect(PixelAt(x, y), size).intersected(Image().rect());
        int count = 0;
        for (int py = place.top(); py <= place.bottom(); ++py) {
            for (int px = place.left(); px <= place.right(); ++px) {
                if (ui::FromQColor(Image().pixelColor(px, py)) == Foreground()) ++count;
            }
        }
        return count;
    }

    RecordingBackend* port = nullptr;
    std::unique_ptr<grapher::Form2> form;

  private:
    std::optional<port::ScopedBackend> installed_;
};

TEST_F(GrapherPlotTest, LoadDrawsNothing) {
    const QColor back = ui::ToQColor(Background());
    for (int y = 0; y < Image().height(); ++y) {
        for (int x = 0; x < Image().width(); ++x) ASSERT_EQ(Image().pixelColor(x, y), back);
    }
}

TEST_F(GrapherPlotTest, InicioDrawsTheAxesInTheirColours) {
    Inicio();
    for (double x : {-1.0, 5.0, 55.0, 125.0, 199.0}) EXPECT_EQ(At(x, -2), 0x00FF320Au) << x;
    for (double y : {7.0, 105.0, 255.0}) EXPECT_EQ(At(0, y), Foreground()) << y;
    EXPECT_EQ(At(-3, -2), Background());  // the x axis starts at -1
    EXPECT_EQ(At(105, -1), Background());
}

TEST_F(GrapherPlotTest, InicioDrawsTwentyOneXTicksAndLabels) {
    Inicio();
    for (int x = 0; x <= 200; x += 10) {
        EXPECT_EQ(At(x, 4), Red) << x;
        EXPECT_EQ(At(x, -4), Red) << x;
        EXPECT_GT(LabelPixels(x, -5, x), 0) << x;
        if (x < 200) {
            EXPECT_EQ(At(x + 5, 4), Background()) << x;
        }
    }
}

TEST_F(GrapherPlotTest, InicioDrawsTwentySixYTicksAndTwentyFiveLabels) {
    Inicio();
    for (int y = 0; y <= 250; y += 10) {
        EXPECT_EQ(At(-2, y), Red) << y;
        EXPECT_EQ(At(2, y), Red) << y;
        EXPECT_EQ(At(-2, y + 5), Background()) << y;
        if (y > 0) {
            EXPECT_GT(LabelPixels(-12, y + 4, y), 0) << y;
        }
    }
    EXPECT_EQ(LabelPixels(-12, 4, 0), 0);  // no label 0 on the y axis
}

TEST_F(GrapherPlotTest, InputZeroDrawsAFlatTraceAlongZero) {
    Inicio();
    Tick(0, 30);
    for (int x = 0; x <= 30; ++x) EXPECT_EQ(At(x, 0), Red) << x;
    EXPECT_EQ(At(15, 3), Background());
    EXPECT_EQ(form->Label1->caption(), "0");
    EXPECT_EQ(form->State.PlotX, 30);
}

TEST_F(GrapherPlotTest, InputFullScaleFromTheStartRisesFromZeroInTheFirstSegment) {
    Inicio();
    Tick(255, 10);
    for (double y : {20.0, 127.0, 240.0}) EXPECT_TRUE(RowHas(y, 0, 1, Red)) << y;
    for (int x = 1; x <= 10; ++x) EXPECT_EQ(At(x, 255), Red) << x;
    EXPECT_EQ(form->Label1->caption(), "255");
}

TEST_F(GrapherPlotTest, AFallToZeroHasNoFallingEdgeButARiseIsSloped) {
    Inicio();
    Tick(100, 20);  // the trace at 100 up to x = 20
    Tick(0);        // x = 21
    EXPECT_EQ(At(20, 100), Red);
    EXPECT_EQ(At(20, 0), Red);
    EXPECT_EQ(At(21, 0), Red);
    for (double y : {10.0, 50.0, 90.0}) EXPECT_FALSE(RowHas(y, 20, 21, Red)) << y;
    Tick(100);  // x = 22
    for (double y : {10.0, 50.0, 90.0}) EXPECT_TRUE(RowHas(y, 21, 22, Red)) << y;
}

TEST_F(GrapherPlotTest, TheTwoHundredthTickRestartsThePlotAtTheLastHeight) {
    Inicio();
    Tick(100, 199);
    EXPECT_EQ(form->State.PlotX, 199);
    EXPECT_EQ(At(150, 100), Red);
    Tick(100);  // reaches x = 200: wiped and redrawn within the tick
    EXPECT_EQ(form->State.PlotX, 0);
    EXPECT_EQ(At(150, 100), Background());
    EXPECT_EQ(At(199, 100), Background());
    EXPECT_EQ(At(55, -2), 0x00FF320Au);
    EXPECT_TRUE(form->Timer1->isActive());
    Tick(30);
    EXPECT_TRUE(RowHas(65, 0, 1, Red));  // from (0, 100) down to (1, 30)
    EXPECT_EQ(At(1, 30), Red);
    EXPECT_EQ(form->State.PlotX, 1);
}

TEST_F(GrapherPlotTest, InicioWhileSamplingStartsAgainFromTheLastSample) {
    Inicio();
    Tick(200, 50);
    Inicio();
    EXPECT_EQ(form->State.PlotX, 0);
    EXPECT_EQ(form->State.PrevSample, 200);
    EXPECT_EQ(At(25, 200), Background());
    Tick(40);
    EXPECT_TRUE(RowHas(120, 0, 1, Red));
}

}  // namespace
