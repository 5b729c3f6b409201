// The grapher's plot menu and keys: the timebase, "Pausa", "Barrido único", the readout under
// the pointer, the export of the picture and the samples, and the help text that can be read.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include "grapher/grapher_host.h"
#include "port/port.h"
#include "sim_board/signal_generator.h"
#include "tests/support/panel_fixture.h"
#include "ui/platform.h"

using testing_support::PlatformRecorder;
using testing_support::RecordingBackend;

namespace {

constexpr ui::VbColor Red = 0x000000FF;

// A grapher window after its Load, on a recording backend, with a clock that advances one sample
// interval a read, so that every sample's time is known.
class GrapherToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform.Install();
        auto backend = std::make_unique<RecordingBackend>();
        port = backend.get();
        previous_ = port::InstallBackend(std::move(backend));
        form = std::make_unique<grapher::Form2>();
        form->Form_Load();
        form->Sweeps.SetClock(
            [this] { return double(port->reads) * double(form->Timer1->interval()); });
        form->SetFileChooser(
            [this](const QString& title, const QString& suggested, const QString& filter) {
                asked.push_back({title, suggested, filter});
                return answer;
            });
        port->writes.clear();
    }
    void TearDown() override {
        form.reset();
        port::InstallBackend(std::move(previous_));
    }

    // The simulated converter on the data inputs, fed by a generator at the sample's time.
    void FeedGenerator(sim::Waveform waveform, double hertz) {
        const sim::SignalGenerator generator(waveform, hertz);
        port->sim.SetInputSource([this, generator] {
            return generator.Sample(double(port->reads) * form->Timer1->interval() / 1000.0);
        });
    }
    void Inicio() { form->Command1->click(); }
    void Tick(int times = 1) {
        for (int i = 0; i < times; ++i) form->Timer1_Timer();
    }
    QAction* IntervalChoice(int ms) {
        for (QAction* a : form->IntervalActions->actions())
            if (a->data().toInt() == ms) return a;
        return nullptr;
    }
    const QImage& Image() const { return form->Picture1->image(); }
    QPoint PixelAt(double x, double y) const { return form->Picture1->pixelAt({x, y}); }
    bool RedAt(double x, double y) const {
        return ui::FromQColor(Image().pixelColor(PixelAt(x, y))) == Red;
    }
    void MoveTo(QPoint imagePixel) {
        const QPointF at = imagePixel + form->Picture1->contentsRect().topLeft();
        QMouseEvent move(QEvent::MouseMove, at, form->Picture1->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->Picture1, &move);
    }

    struct Asked {
        QString title, suggested, filter;
    };
    PlatformRecorder platform;
    RecordingBackend* port = nullptr;
    std::unique_ptr<grapher::Form2> form;
    std::vector<Asked> asked;
    QString answer;

  private:
    std::unique_ptr<port::Backend> previous_;
};

QStringList CsvLines(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// ---- the timebase ----

// Each choice of the menu arms the kernel's timer with its period, and a sweep of 200 samples
// lasts 200 periods. (The sweeps' durations on a running timer are measured in the benchmarks.)
TEST_F(GrapherToolsTest, EachIntervalOfTheMenuArmsTheTimerWithItsPeriod) {
    struct Case {
        int ms;
        const char* sweep;
    };
    const Case table[] = {{1, "0.2 s"},  {2, "0.4 s"},  {5, "1.0 s"},   {10, "2.0 s"},
                          {16, "3.2 s"}, {20, "4.0 s"}, {50, "10.0 s"}, {100, "20.0 s"}};
    ASSERT_EQ(form->IntervalActions->actions().size(), std::size(table));
    EXPECT_TRUE(IntervalChoice(1)->isChecked());  // the window's own interval
    Inicio();
    for (const Case& c : table) {
        QAction* choice = IntervalChoice(c.ms);
        ASSERT_NE(choice, nullptr) << c.ms;
        EXPECT_TRUE(choice->text().contains(c.sweep)) << choice->text().toStdString();
        choice->trigger();
        EXPECT_EQ(form->Timer1->interval(), c.ms);
        EXPECT_EQ(form->Timer1->armedPeriodNs(), c.ms * 1000000LL);
        EXPECT_TRUE(choice->isChecked());
        EXPECT_TRUE(form->StateText().contains(
            QStringLiteral("%1 ms, barrido de %2").arg(c.ms).arg(QString::fromLatin1(c.sweep))))
            << form->StateText().toStdString();
    }
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(GrapherToolsTest, ANewIntervalWhileSamplingStartsANewSweepAndWhileStoppedOnlySetsIt) {
    IntervalChoice(10)->trigger();
    EXPECT_FALSE(form->Timer1->isActive());  // only "Inicio" starts sampling
    EXPECT_EQ(form->Timer1->armedPeriodNs(), 0);
    Inicio();
    EXPECT_EQ(form->Timer1->armedPeriodNs(), 10000000LL);
    port->sim.SetDip(90);
    Tick(40);
    IntervalChoice(50)->trigger();
    EXPECT_EQ(form->State.PlotX, 0);
    EXPECT_FALSE(RedAt(20, 90));
    EXPECT_TRUE(form->Sweeps.Current().empty());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(port->writes.empty());
}

TEST(GrapherHostInterval, EveryNewWindowStartsWithTheCommandLinesInterval) {
    grapher::GrapherHost host;
    host.Show();
    EXPECT_EQ(host.Window()->Timer1->interval(), 1);
    host.Window()->close();
    ui::PumpEvents();
    host.SetSampleInterval(16);
    host.Show();
    EXPECT_EQ(host.Window()->Timer1->interval(), 16);
    host.Window()->close();
    ui::PumpEvents();
}

// ---- hold and single sweep ----

TEST_F(GrapherToolsTest, PausaFreezesThePlotAndTheSamplingAndWritesNothing) {
    EXPECT_EQ(form->PauseAction->shortcut(), QKeySequence(Qt::Key_Space));
    form->show();
    Inicio();
    port->sim.SetDip(120);
    Tick(30);
    form->PauseAction->trigger();
    EXPECT_TRUE(form->Paused());
    EXPECT_TRUE(form->PauseAction->isChecked());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->StateText().contains("En pausa"));
    const QImage frozen = Image();
    const std::size_t reads = port->reads;
    // Twenty intervals of the sampling timer pass with the event loop running.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20) ui::PumpEvents();
    EXPECT_EQ(port->reads, reads);
    EXPECT_EQ(Image(), frozen);
    EXPECT_EQ(form->Label1->caption(), "120");
    form->PauseAction->trigger();  // goes on where it stopped
    EXPECT_FALSE(form->Paused());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->State.PlotX, 30);
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(GrapherToolsTest, PausaBeforeInicioOrAfterRegresarDoesNothing) {
    form->PauseAction->trigger();
    EXPECT_FALSE(form->Paused());
    EXPECT_FALSE(form->PauseAction->isChecked());
    EXPECT_FALSE(form->Timer1->isActive());
    Inicio();
    form->PauseAction->trigger();
    form->Command2->click();  // "Regresar" while paused: stopped, no longer paused
    EXPECT_FALSE(form->Paused());
    port->writes.clear();
    form->PauseAction->trigger();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(port->writes.empty());
    Inicio();  // "Inicio" while paused samples again
    form->PauseAction->trigger();
    Inicio();
    EXPECT_FALSE(form->Paused());
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(GrapherToolsTest, BarridoUnicoHoldsTheWholeSweepAtTheRightEdge) {
    form->SingleSweepAction->trigger();
    EXPECT_TRUE(form->SingleSweep());
    Inicio();
    port->sim.SetDip(100);
    Tick(200);
    EXPECT_EQ(form->State.PlotX, 200);
    EXPECT_TRUE(form->Held());
    EXPECT_FALSE(form->Timer1->isActive());
    for (double x : {1.0, 150.0, 199.0, 200.0}) EXPECT_TRUE(RedAt(x, 100)) << x;
    EXPECT_EQ(form->Sweeps.Current().size(), 200u);
    EXPECT_TRUE(port->writes.empty());
    // "Inicio" draws another single sweep.
    Inicio();
    EXPECT_FALSE(RedAt(150, 100));
    EXPECT_FALSE(form->Held());
    Tick(200);
    EXPECT_TRUE(form->Held());
    EXPECT_EQ(form->Sweeps.LastFull().size(), 200u);
    // Switched off while a sweep is held, sampling goes on with a new sweep.
    form->SingleSweepAction->trigger();
    EXPECT_FALSE(form->Held());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->State.PlotX, 0);
    Tick(200);  // and restarts at the edge as always
    EXPECT_EQ(form->State.PlotX, 0);
    EXPECT_TRUE(port->writes.empty());
}

// ---- export ----

// The samples of the last full sweep and of the current one, as saved, are the heights drawn.
TEST_F(GrapherToolsTest, TheCsvOfARampRoundTripsToTheDrawnHeights) {
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));  // decimal comma
    QTemporaryDir folder;
    FeedGenerator(sim::Waveform::Ramp, 5);  // one rise over a sweep of 200 ms
    Inicio();
    Tick(199);
    const QImage fullSweep = Image();
    Tick(1 + 50);  // the restart, then 50 samples of the next sweep
    answer = folder.filePath("rampa.csv");
    ASSERT_TRUE(form->SaveData());
    QLocale::setDefault(QLocale::c());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Guardar datos");
    EXPECT_TRUE(platform.messageBoxes.empty());

    const QStringList lines = CsvLines(answer);
    ASSERT_EQ(lines.size(), 1 + 200 + 50);
    EXPECT_EQ(lines[0], "time_ms,sample,value");
    const sim::SignalGenerator ramp(sim::Waveform::Ramp, 5);
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList f = lines[row].split(',');
        ASSERT_EQ(f.size(), 3) << lines[row].toStdString();
        const int read = row;  // the row-th read of the port, at row ms
        const int n = row <= 200 ? row : row - 200;
        const int value = ramp.Sample(read / 1000.0);
        EXPECT_EQ(f[0], QString::number(read) + ".000");
        EXPECT_EQ(f[1].toInt(), n);
        EXPECT_EQ(f[2].toInt(), value);
        // Sample n is drawn at x = n (the last full sweep's 200th is wiped by the restart).
        if (row < 200) {
            EXPECT_EQ(ui::FromQColor(fullSweep.pixelColor(PixelAt(n, value))), Red) << row;
        } else if (row > 200) {
            EXPECT_TRUE(RedAt(n, value)) << row;
        }
    }
    EXPECT_GT(lines[199].split(',')[2].toInt(), 240);  // the ramp has risen over the sweep
}

TEST_F(GrapherToolsTest, ThePngsPixelsAreThePlotsImage) {
    QTemporaryDir folder;
    FeedGenerator(sim::Waveform::Sine, 3);
    Inicio();
    Tick(150);
    answer = folder.filePath("grafica");  // the suffix is added
    ASSERT_TRUE(form->SaveImage());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Guardar imagen");
    EXPECT_EQ(asked[0].filter, "Imagen PNG (*.png)");
    const QImage saved(answer + ".png");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), Image());
    EXPECT_TRUE(port->writes.empty());
}

TEST_F(GrapherToolsTest, TheDialogSuggestsTheUsersFolderAndANameWithDateAndTime) {
    answer.clear();  // cancelled: nothing is written, nothing is said
    EXPECT_FALSE(form->SaveImage());
    EXPECT_FALSE(form->SaveData());
    ASSERT_EQ(asked.size(), 2u);
    struct Case {
        const Asked& asked;
        QStandardPaths::StandardLocation folder;
        const char* name;
    };
    for (const Case& c : {Case{asked[0], QStandardPaths::PicturesLocation,
                               R"(grafica-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"},
                          Case{asked[1], QStandardPaths::DocumentsLocation,
                               R"(muestras-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)"}}) {
        const QFileInfo suggested(c.asked.suggested);
        QString folder = QStandardPaths::writableLocation(c.folder);
        if (!QFileInfo(folder).isDir()) folder = QDir::homePath();
        EXPECT_EQ(suggested.absolutePath(), QDir(folder).absolutePath());
        EXPECT_TRUE(
            QRegularExpression(QString("^") + c.name + "$").match(suggested.fileName()).hasMatch())
            << suggested.fileName().toStdString();
    }
    EXPECT_TRUE(platform.messageBoxes.empty());
}

// A file that cannot be written is reported with its name and the reason, and nothing of it is
// left behind: neither the file nor the temporary file it was being written to.
TEST_F(GrapherToolsTest, AFailedWriteSaysWhyAndLeavesNothingBehind) {
    QTemporaryDir scratch;
    QFile plain(scratch.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir(scratch.path()).mkdir("taken.csv"));
    struct Case {
        QString path;
        const char* reason;
    };
    const Case cases[] = {
        {"/sys/muestras.csv", "no hay permiso"},  // a folder no one may write, root included
        {"/proc/muestras.csv", "no se pueden crear archivos"},
        {scratch.filePath("missing/muestras.csv"), "la carpeta no existe"},
        {scratch.filePath("plain/muestras.csv"), "no es una carpeta"},
        // Written whole to the temporary file; the rename over a folder fails.
        {scratch.filePath("taken.csv"), "ya existe una carpeta"},
    };
    Inicio();
    Tick(20);
    for (const Case& c : cases) {
        platform.messageBoxes.clear();
        answer = c.path;
        const QStringList before =
            QDir(QFileInfo(c.path).absolutePath())
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        EXPECT_FALSE(form->SaveData()) << c.path.toStdString();
        ASSERT_EQ(platform.messageBoxes.size(), 1u) << c.path.toStdString();
        const QString& text = platform.messageBoxes[0];
        EXPECT_TRUE(text.startsWith("No se pudo guardar el archivo \"" + c.path + "\""))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        const QString name = QFileInfo(c.path).fileName();
        for (const QString& entry :
             QDir(QFileInfo(c.path).absolutePath())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)) {
            if (entry.startsWith(name)) {
                EXPECT_TRUE(before.contains(entry)) << entry.toStdString();
            }
        }
    }
    EXPECT_TRUE(QFileInfo(scratch.filePath("taken.csv")).isDir());
    EXPECT_TRUE(port->writes.empty());
}

// The box of a failed save stands on the grapher, not on the window that happens to be active
// (the main window, where the grapher was opened from): it is the grapher's child, centred on it.
TEST_F(GrapherToolsTest, TheFailureBoxStandsCentredOnTheGrapher) {
    ui::SetPlatformHooks({});  // the real box
    QWidget other;
    other.setGeometry(0, 0, 300, 200);
    other.show();
    form->move(260, 120);  // wholly on the screen (800 x 600), clear of the other window
    form->show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    answer = "/proc/muestras.csv";
    QWidget* parent = nullptr;
    QPoint centre;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        parent = box->parentWidget();
        centre = box->frameGeometry().center();
        box->done(QMessageBox::Ok);
    });
    EXPECT_FALSE(form->SaveData());
    EXPECT_EQ(parent, form.get());
    const QPoint grapher = form->frameGeometry().center();
    EXPECT_LE((centre - grapher).manhattanLength(), 4)
        << centre.x() << "," << centre.y() << " against " << grapher.x() << "," << grapher.y();
    platform.Install();
}

// ---- the readout ----

TEST_F(GrapherToolsTest, TheReadoutGivesTheSampleUnderThePointer) {
    FeedGenerator(sim::Waveform::Ramp, 5);
    Inicio();
    Tick(100);
    const sim::SignalGenerator ramp(sim::Waveform::Ramp, 5);
    const int v60 = ramp.Sample(0.060);
    ASSERT_EQ(v60, 77);  // 0.3 of full scale
    struct Case {
        QPoint pixel;
        QString text;
    };
    const Case cases[] = {
        {PixelAt(60, v60), "muestra 60  60.0 ms  valor 77  0x4D  01001101b"},
        {PixelAt(60, 200), "muestra 60  60.0 ms  valor 77  0x4D  01001101b"},  // any height
        {PixelAt(150, 30), "muestra 150: sin dato"},  // not yet drawn in this sweep
        {PixelAt(-8, 100), ""},                       // left of the sweep
        {QPoint(-1, 10), ""},                         // off the image
    };
    for (const Case& c : cases)
        EXPECT_EQ(form->ReadoutAt(c.pixel), c.text) << c.pixel.x() << "," << c.pixel.y();

    form->show();
    MoveTo(PixelAt(60, 30));
    EXPECT_TRUE(form->Readout->isVisible());
    EXPECT_EQ(form->Readout->text(), cases[0].text);
    // The readout sits at the top edge, on the half away from the pointer.
    EXPECT_GT(form->Readout->x(), form->Picture1->width() / 2);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(form->Picture1, &leave);
    EXPECT_FALSE(form->Readout->isVisible());
    EXPECT_TRUE(port->writes.empty());
}

// However fast the pointer moves, the readout changes at most once a frame, and ends on the
// pointer's last place.
TEST_F(GrapherToolsTest, TheReadoutChangesAtMostOnceAFrame) {
    FeedGenerator(sim::Waveform::Triangle, 5);
    Inicio();
    Tick(199);
    form->Timer1->stop();
    form->show();
    const int frameMs = 1000 / std::max(1, int(form->screen()->refreshRate()));
    QElapsedTimer clock;
    clock.start();
    for (int x = 1; x <= 199; ++x) MoveTo(PixelAt(x, 128));
    const qint64 spent = clock.elapsed();
    EXPECT_LE(form->ReadoutUpdates(), 2 + spent / std::max(1, frameMs));
    const QString last = form->ReadoutAt(PixelAt(199, 128));
    while (form->Readout->text() != last && clock.elapsed() < 2000) ui::PumpEvents();
    EXPECT_EQ(form->Readout->text(), last);
}

// ---- the help text ----

// The help text is read-only, not disabled: normal text colour, and it scrolls to its last line.
TEST_F(GrapherToolsTest, TheHelpTextCanBeReadToItsLastLine) {
    form->show();
    form->Command3->click();
    ui::PumpEvents();
    ui::MultiLineTextBox* help = form->Text1;
    EXPECT_TRUE(help->isEnabled());
    EXPECT_TRUE(help->isReadOnly());
    EXPECT_EQ(help->textInteractionFlags(), Qt::NoTextInteraction);
    const QPalette& p = help->palette();
    EXPECT_EQ(p.color(QPalette::Text), p.color(QPalette::Active, QPalette::Text));
    const auto luminance = [](QColor c) {
        const auto lin = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double fore = luminance(p.color(QPalette::Text));
    const double back = luminance(p.color(QPalette::Base));
    EXPECT_GE((std::max(fore, back) + 0.05) / (std::min(fore, back) + 0.05), 4.5);

    // The last line lies below the box until the box is scrolled, by the wheel too.
    QTextCursor end(help->document());
    end.movePosition(QTextCursor::End);
    const QRect viewport = help->viewport()->rect();
    EXPECT_FALSE(viewport.contains(help->cursorRect(end)));
    QScrollBar* bar = help->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (int turn = 0; turn < 40 && bar->value() < bar->maximum(); ++turn) {
        const QPointF at = viewport.center();
        QWheelEvent wheel(at, help->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(help->viewport(), &wheel);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(viewport.contains(help->cursorRect(end)));
}

}  // namespace
