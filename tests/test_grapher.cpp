// The grapher window from the main window's "Graficador": creation and Load, showing it again,
// "Regresar", the close box, "Ayuda", its layout and the help text, and its port traffic.

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "grapher/grapher_host.h"
#include "tests/support/panel_fixture.h"

using testing_support::PanelTest;
using testing_support::PortWrite;

namespace {

class GrapherTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        form->SetGrapherOpener([this] { host.Show(); });
        port->writes.clear();  // the main window's Load
    }

    void Graficador() { Click(panel::cmd::OpenGrapher); }
    grapher::Form2& Grapher() { return *host.Window(); }
    void Tick(int sample, int times = 1) {
        port->sim.SetDip(static_cast<port::Byte>(sample));
        for (int i = 0; i < times; ++i) Grapher().Timer1_Timer();
    }
    bool TraceAt(double x, double y) {
        const ui::PlotBox& plot = *Grapher().Picture1;
        return plot.image().pixelColor(plot.pixelAt({x, y})) == ui::ToQColor(0x000000FF);
    }

    grapher::GrapherHost host;
};

TEST_F(GrapherTest, FirstGraficadorCreatesTheWindowAndItsLoadSwitchesPort888ToInput) {
    EXPECT_EQ(host.Window(), nullptr);
    Graficador();
    EXPECT_EQ(form->ActivityPanel(), "Graficador");
    ASSERT_NE(host.Window(), nullptr);
    EXPECT_TRUE(Grapher().isVisible());
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{888, 0}, {890, 43}}));
    EXPECT_EQ(port->reads, 0u);
    const grapher::GrapherState& s = Grapher().State;
    EXPECT_EQ(s.GraphPort, 888);
    EXPECT_EQ(s.PlotX, 0);
    EXPECT_EQ(s.PrevSample, 0);
    EXPECT_EQ(Grapher().Label1->caption(), "0000");
    EXPECT_FALSE(Grapher().Timer1->isActive());
    EXPECT_TRUE(form->isEnabled());  // modeless: the main window stays usable
}

TEST_F(GrapherTest, WithLpt2SelectedTheGrapherStillUsesPort888) {
    form->Option(2)->setChecked(true);
    Click(panel::cmd::SelectPort);
    ASSERT_EQ(form->State.PortBase, 956);
    Graficador();
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{888, 0}, {890, 43}}));
    Grapher().Command1->click();
    Tick(77);  // 888 reads the board in read mode; 956 would read its own data register, 0
    EXPECT_EQ(Grapher().State.Sample, 77);
    EXPECT_EQ(Grapher().Label1->caption(), "77");
}

TEST_F(GrapherTest, GraficadorOnAnOpenWindowRunsNoLoad) {
    Graficador();
    Grapher().Command1->click();
    Tick(9, 5);
    grapher::Form2* first = host.Window();
    port->writes.clear();
    Graficador();
    EXPECT_EQ(host.Window(), first);
    EXPECT_TRUE(port->writes.empty());
    EXPECT_EQ(Grapher().State.PlotX, 5);
}

TEST_F(GrapherTest, RegresarStopsSamplingGivesThePortBackAndHides) {
    Graficador();
    Grapher().Command1->click();
    Tick(120, 12);
    port->writes.clear();
    Grapher().Command2->click();
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{888, 0}, {890, 11}}));
    EXPECT_FALSE(Grapher().Timer1->isActive());
    EXPECT_TRUE(Grapher().isHidden());
    EXPECT_EQ(form->ActivityPanel(), "Graficador");
}

TEST_F(GrapherTest, AfterRegresarGraficadorShowsTheOldTraceAndWritesNothing) {
    Graficador();
    grapher::Form2* first = host.Window();
    Grapher().Command1->click();
    Tick(120, 12);
    Grapher().Command3->click();  // help shown
    Grapher().Command2->click();
    port->writes.clear();
    Graficador();
    EXPECT_EQ(host.Window(), first);
    EXPECT_TRUE(Grapher().isVisible());
    EXPECT_TRUE(port->writes.empty());  // no ControlReadMode: the data lines stay outputs
    EXPECT_EQ(port->sim.RegistersOf(0).control, port::ControlIdle);
    EXPECT_EQ(Grapher().Label1->caption(), "120");
    EXPECT_TRUE(TraceAt(6, 120));
    EXPECT_FALSE(Grapher().Timer1->isActive());
    EXPECT_FALSE(Grapher().Text1->isHidden());
    EXPECT_EQ(Grapher().State.PlotX, 12);
    // Sampling again reads the data register, which the port now drives with the 0 it wrote.
    Grapher().Command1->click();
    Tick(200);
    EXPECT_EQ(Grapher().State.Sample, 0);
}

TEST_F(GrapherTest, TheCloseBoxDestroysTheWindowAndTheNextGraficadorRunsLoadAgain) {
    Graficador();
    Grapher().Command1->click();
    Tick(50, 3);
    Grapher().Command3->click();
    QPointer<grapher::Form2> closed = host.Window();
    port->writes.clear();
    Grapher().close();
    EXPECT_EQ(host.Window(), nullptr);
    ui::PumpEvents();
    EXPECT_TRUE(closed.isNull());
    EXPECT_TRUE(port->writes.empty());
    EXPECT_EQ(port->sim.RegistersOf(0).control, port::ControlReadMode);  // left as inputs

    Graficador();
    ASSERT_NE(host.Window(), nullptr);
    EXPECT_EQ(port->writes, (std::vector<PortWrite>{{888, 0}, {890, 43}}));
    EXPECT_EQ(Grapher().Label1->caption(), "0000");
    EXPECT_EQ(Grapher().State.PrevSample, 0);
    EXPECT_TRUE(Grapher().Text1->isHidden());
    EXPECT_FALSE(Grapher().Timer1->isActive());
}

// A run loop of the main window pumps inside its click handler. A close box used during one of
// its pumps destroys the window at a later pump of the same loop, not only when the loop ends.
TEST_F(GrapherTest, ACloseDuringARunLoopIsDestroyedWhileTheLoopRuns) {
    Graficador();
    Grapher().Command1->click();
    QPointer<grapher::Form2> closed = host.Window();
    bool destroyedInsideTheLoop = false;
    QEventLoop application;
    QTimer::singleShot(0, [&] {
        QMetaObject::invokeMethod(closed, "close", Qt::QueuedConnection);
        for (int pass = 0; pass < 5 && !closed.isNull(); ++pass) ui::PumpEvents();
        destroyedInsideTheLoop = closed.isNull();
        application.quit();
    });
    application.exec();
    EXPECT_TRUE(destroyedInsideTheLoop);
    EXPECT_EQ(host.Window(), nullptr);
}

// The windows share nothing but the port: on LPT1 a control-line load of the main window
// switches the data lines back to output while the grapher samples them.
TEST_F(GrapherTest, TheMainWindowsWritesToPort888ChangeWhatTheGrapherReads) {
    Graficador();
    Grapher().Command1->click();
    Tick(77);
    EXPECT_EQ(Grapher().State.Sample, 77);
    Click(panel::cmd::DataLineOn(
        0));  // D0 "ON": the data register holds 1, the lines are still inputs
    Tick(77);
    EXPECT_EQ(Grapher().State.Sample, 77);
    Click(panel::cmd::ControlLineOn(0));  // C0 "ON": a control byte without the direction bit
    Tick(77);
    EXPECT_EQ(Grapher().State.Sample, 1);
    EXPECT_EQ(Grapher().Label1->caption(), "1");
}

TEST_F(GrapherTest, AyudaTogglesTheHelpTextWhichStaysReadOnlyWhileSamplingGoesOn) {
    Graficador();
    Grapher().Command1->click();
    ui::MultiLineTextBox* help = Grapher().Text1;
    EXPECT_TRUE(help->isHidden());
    Grapher().Command3->click();
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->isReadOnly());
    EXPECT_EQ(help->focusPolicy(), Qt::NoFocus);  // no cursor can be put into it
    Grapher().Command3->click();
    EXPECT_TRUE(help->isHidden());
    EXPECT_TRUE(help->isReadOnly());
    EXPECT_TRUE(Grapher().Timer1->isActive());
}

TEST_F(GrapherTest, TheWindowIsAFixedToolWindowLaidOutInTwips) {
    Graficador();
    grapher::Form2& g = Grapher();
    EXPECT_EQ(g.windowTitle(), "graficador");
    EXPECT_EQ(g.size(), QSize(518, 417));  // 7770 x 6255 twips
    EXPECT_EQ(g.minimumSize(), g.maximumSize());
    const Qt::WindowFlags flags = g.windowFlags();
    // An ordinary top-level window that the window manager is told is a tool window (checked in
    // real windows, tests/window/stacking_wm.sh): Qt's own Tool kind would make it transient.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // Pixels, worked out by hand from the layout's twips (15 to a pixel).
    struct Case {
        QWidget* widget;
        QString caption;
        QRect pixels;
    };
    const Case cases[] = {
        {g.Picture1, {}, {8, 0, 505, 361}},            // (120, 0), 7575 x 5415
        {g.Command1, "Inicio", {8, 376, 89, 25}},      // (120, 5640), 1335 x 375
        {g.Command2, "Regresar", {104, 376, 81, 25}},  // (1560, 5640), 1215 x 375
        {g.Label1, "0000", {272, 376, 65, 17}},        // (4080, 5640), 975 x 255
        {g.Command3, "Ayuda", {360, 376, 105, 33}},    // (5400, 5640), 1575 x 495
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.widget->geometry(), c.pixels) << c.caption.toStdString();
    }
    for (QPushButton* b : {g.Command1, g.Command2, g.Command3}) EXPECT_EQ(b->parentWidget(), &g);
    EXPECT_EQ(g.Command1->text(), "Inicio");
    EXPECT_EQ(g.Command2->text(), "Regresar");
    EXPECT_EQ(g.Command3->text(), "Ayuda");
    // Text1 lies inside the plot at (3120, 960) twips, 2535 x 3255, from the plot's interior,
    // which starts inside its 2-pixel border.
    EXPECT_EQ(g.Text1->parentWidget(), g.Picture1);
    EXPECT_EQ(g.Picture1->contentsRect().topLeft(), QPoint(2, 2));
    EXPECT_EQ(g.Text1->geometry(), QRect(210, 66, 169, 217));
    EXPECT_EQ(g.Timer1->interval(), 1);
}

TEST_F(GrapherTest, TheHelpTextIsTheSixteenLinesEachEndedByCrLf) {
    struct Line {
        const char* text;
        int characters;
        int blanksAtTheEnd;
    };
    const Line lines[] = {
        {"Este proyecto debe ser conectado ", 33, 1},
        {"a un ADC 0804  para  visualizar la ", 35, 1},
        {"graficación.                                    ", 48, 36},
        {" ", 1, 1},
        {" Puedes simular un convertidor ", 31, 1},
        {"analógico digital conecta la tarjeta ", 37, 1},
        {"al puerto                                        ", 49, 40},
        {"           ", 11, 11},
        {"Paralelo, sube  los botones del ", 32, 1},
        {"DIPSW(8) con esta acción ", 25, 1},
        {"obtendrás todas las ", 20, 1},
        {"combinaciones que es entregada ", 31, 1},
        {"por un convertidor analógico ", 29, 1},
        {"digital", 7, 0},
        {" Para serrar esta Ventana ", 26, 1},
        {"presiona el botón de ayuda", 26, 0},
    };
    Graficador();
    const QString& text = Grapher().Text1->text();
    EXPECT_EQ(text.size(), 473);
    ASSERT_TRUE(text.endsWith("\r\n"));
    // Each line of the window's text: its words and blanks, and its length and trailing blanks
    // counted on it, so that a blank lost or added anywhere shows which line it is.
    const QStringList shown = text.chopped(2).split("\r\n");
    ASSERT_EQ(shown.size(), std::size(lines));
    for (std::size_t n = 0; n < std::size(lines); ++n) {
        const QString& line = shown[static_cast<qsizetype>(n)];
        const Line& l = lines[n];
        EXPECT_EQ(line, QString::fromUtf8(l.text)) << "line " << n + 1;
        EXPECT_EQ(line.size(), l.characters) << "line " << n + 1;
        qsizetype trailing = 0;
        while (trailing < line.size() && line[line.size() - 1 - trailing] == ' ') ++trailing;
        EXPECT_EQ(trailing, l.blanksAtTheEnd) << "line " << n + 1;
    }
}

}  // namespace
