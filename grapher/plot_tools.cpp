// The plot's menu and keys: the timebase, "Pausa", "Barrido único", the readout under the
// pointer, and the export of the picture and of the samples. None of it writes to the port, and
// until one of them is used the grapher samples and draws exactly as without them.

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cmath>

#include "grapher/file_export.h"
#include "grapher/form2.h"
#include "ui/language.h"
#include "ui/platform.h"

namespace grapher {
namespace {

QString SweepLength(int ms) {
    return QString::number(ms * SweepSamples / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// The screen's frame period, at which the readout changes at most once.
int FramePeriodMs(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    const double hz = screen != nullptr ? screen->refreshRate() : 0;
    return hz >= 1 ? std::max(1, static_cast<int>(std::lround(1000.0 / hz))) : 16;
}

}  // namespace

void Form2::CreatePlotTools() {
    PlotMenu = new QMenu(this);
    QMenu* intervals = PlotMenu->addMenu(ui::Tr("Intervalo de muestreo"));
    IntervalActions = new QActionGroup(this);
    for (const int ms : SampleIntervalsMs) {
        QAction* choice =
            intervals->addAction(ui::Tr("%1 ms (barrido de %2)").arg(ms).arg(SweepLength(ms)));
        choice->setCheckable(true);
        choice->setData(ms);
        IntervalActions->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, ms] { ui::Invoke([this, ms] { SetSampleInterval(ms); }); });
    }
    PlotMenu->addSeparator();
    PauseAction = PlotMenu->addAction(ui::Tr("Pausa"));
    PauseAction->setCheckable(true);
    PauseAction->setShortcut(QKeySequence(Qt::Key_Space));
    PauseAction->setAutoRepeat(false);  // a held Space pauses once
    connect(PauseAction, &QAction::triggered, this,
            [this] { ui::Invoke([this] { TogglePause(); }); });
    SingleSweepAction = PlotMenu->addAction(ui::Tr("Barrido único"));
    SingleSweepAction->setCheckable(true);
    connect(SingleSweepAction, &QAction::triggered, this,
            [this](bool on) { ui::Invoke([this, on] { SetSingleSweep(on); }); });
    PlotMenu->addSeparator();
    SaveImageAction = PlotMenu->addAction(ui::Tr("Guardar imagen…"));
    SaveImageAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(SaveImageAction, &QAction::triggered, this,
            [this] { ui::Invoke([this] { SaveImage(); }); });
    SaveDataAction = PlotMenu->addAction(ui::Tr("Guardar datos…"));
    SaveDataAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(SaveDataAction, &QAction::triggered, this,
            [this] { ui::Invoke([this] { SaveData(); }); });
    // The saving keys work anywhere in the grapher window, not only inside the menu; Space
    // pauses only while the plot has the focus, so that on a button it presses the button.
    for (QAction* keyed : {SaveImageAction, SaveDataAction}) {
        keyed->setShortcutContext(Qt::WindowShortcut);
        addAction(keyed);
    }
    PauseAction->setShortcutContext(Qt::WidgetShortcut);
    Picture1->addAction(PauseAction);
    SyncActions();

    // The plot takes the focus (by Tab or a click), and its menu comes up on the Menu key and
    // Shift+F10 as on a right click.
    Picture1->setFocusPolicy(Qt::StrongFocus);
    Picture1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Picture1, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { ShowPlotMenu(Picture1->mapToGlobal(at)); });
    Picture1->setMouseTracking(true);
    Picture1->installEventFilter(this);

    Readout = new QLabel(Picture1);
    QFont small = Readout->font();
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.85);
    } else {
        small.setPixelSize(std::max(8, small.pixelSize() * 85 / 100));
    }
    Readout->setFont(small);
    Readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    Readout->setAutoFillBackground(true);
    Readout->setFrameShape(QFrame::Box);
    Readout->setMargin(1);
    Readout->hide();
    readoutTimer_ = new QTimer(this);
    readoutTimer_->setSingleShot(true);
    connect(readoutTimer_, &QTimer::timeout, this, &Form2::ShowReadout);
}

void Form2::SyncActions() {
    PauseAction->setChecked(paused_);
    SingleSweepAction->setChecked(singleSweep_);
    for (QAction* choice : IntervalActions->actions())
        choice->setChecked(choice->data().toInt() == Timer1->interval());
}

void Form2::BeginSweep(std::optional<double> atMs) {
    Sweeps.Begin(atMs);
    paused_ = false;
    held_ = false;
    PauseAction->setChecked(false);
}

void Form2::EndOfSweep() {
    Timer1->stop();
    held_ = true;
}

void Form2::SamplingStopped() {
    paused_ = false;
    held_ = false;
    PauseAction->setChecked(false);
}

void Form2::SetSampleInterval(int ms) {
    if (!IsSampleInterval(ms)) return;
    CatchUp();
    Timer1->setInterval(ms);
    SyncActions();
    if (Timer1->isActive()) Command1_Click();  // a new sweep on the new timebase
}

void Form2::TogglePause() {
    if (paused_) {
        paused_ = false;
        Sweeps.Resume();
        Timer1->start();
    } else if (Timer1->isActive()) {
        Timer1->stop();
        CatchUp();  // what was read before the pause is on the plot
        if (!held_) {
            Sweeps.Pause();
            paused_ = true;
        }
    }
    SyncActions();
}

// The sampling thread learns it with the bytes read so far, which are drawn as the sweep was.
void Form2::SetSingleSweep(bool on) {
    Draw(Timer1->SetStopAtEdge(on));
    singleSweep_ = on;
    if (!on && held_) Command1_Click();
    SyncActions();
}

QString Form2::StateText() const {
    const int ms = Timer1->interval();
    QString state;
    if (paused_) {
        state = ui::Tr("En pausa: Espacio sigue");
    } else if (held_) {
        state = ui::Tr("Barrido único: detenido en el borde derecho");
    } else if (Timer1->isActive()) {
        state = singleSweep_ ? ui::Tr("Barrido único en curso") : ui::Tr("Muestreando");
    } else {
        state = ui::Tr("Detenido");
    }
    return ui::Tr(
               "Intervalo de muestreo: %1 ms, barrido de %2\n%3\n"
               "Clic derecho: intervalo, pausa, guardar")
        .arg(ms)
        .arg(SweepLength(ms), state);
}

// ---- the readout ----

QString Form2::ReadoutAt(QPoint imagePixel) const {
    if (!Picture1->imageRect().contains(imagePixel)) return {};
    const long n = std::lround(Picture1->frameAt(imagePixel).x());
    if (n < 0 || n > SweepSamples) return {};
    const SweepSample* s = n <= State.PlotX ? Sweeps.At(static_cast<int>(n)) : nullptr;
    if (s == nullptr) return ui::Tr("muestra %1: sin dato").arg(n);
    return ui::Tr("muestra %1  %2 ms  valor %3  0x%4  %5b")
        .arg(n)
        .arg(s->ms, 0, 'f', 1)
        .arg(s->value)
        .arg(QString::number(s->value, 16).toUpper().rightJustified(2, QLatin1Char('0')))
        .arg(QString::number(s->value, 2).rightJustified(8, QLatin1Char('0')));
}

void Form2::ShowPlotMenu(QPoint globalPos) {
    SyncActions();
    PlotMenu->popup(globalPos);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Picture1) {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const bool menuKey =
                    key->key() == Qt::Key_Menu ||
                    (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
                if (!menuKey) break;
                if (!key->isAutoRepeat()) {
                    const QRect interior = Picture1->contentsRect();
                    ShowPlotMenu(Picture1->mapToGlobal(interior.topLeft() + QPoint(8, 8)));
                }
                return true;
            }
            case QEvent::ContextMenu:
                // The toolkit's own keyboard menu event (the Menu key), handled above.
                if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
                    return true;
                break;
            case QEvent::MouseMove:
                PointerAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Leave:
                pointerInside_ = false;
                readoutTimer_->stop();
                Readout->hide();
                break;
            case QEvent::ToolTip:
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), StateText(),
                                   Picture1);
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A pointer move only notes where the pointer is; the readout follows at most once a frame.
void Form2::PointerAt(QPoint widgetPos) {
    pointer_ = widgetPos - Picture1->contentsRect().topLeft();
    pointerInside_ = Picture1->imageRect().contains(pointer_);
    if (readoutTimer_->isActive()) return;  // this frame's update is due already
    const int frame = FramePeriodMs(this);
    const qint64 since = sinceReadout_.isValid() ? sinceReadout_.elapsed() : frame;
    if (since >= frame) {
        ShowReadout();
    } else {
        readoutTimer_->start(static_cast<int>(frame - since));
    }
}

void Form2::ShowReadout() {
    readoutTimer_->stop();
    sinceReadout_.start();
    ++readoutUpdates_;
    const QString text = pointerInside_ ? ReadoutAt(pointer_) : QString();
    if (text.isEmpty()) {
        Readout->hide();
        return;
    }
    if (Readout->text() != text) {
        Readout->setText(text);
        Readout->resize(Readout->sizeHint());
    }
    // Along the top edge, on the half away from the pointer, clear of the y axis's labels.
    const QRect interior = Picture1->contentsRect();
    const int left = interior.left() + Picture1->pixelAt({2, 0}).x();
    const int right = interior.right() - 2 - Readout->width();
    Readout->move(pointer_.x() > interior.width() / 2 ? left : right, interior.top() + 1);
    Readout->show();
    // While the trace runs under a still pointer, the readout follows it, a frame at a time.
    if (Timer1->isActive()) readoutTimer_->start(FramePeriodMs(this));
}

// ---- export ----

QImage Form2::ShownImage() const {
    const QImage& image = Picture1->image();
    const qreal ratio = devicePixelRatioF();
    if (ratio <= 1.0 || image.devicePixelRatio() == ratio) return image;
    QImage shown = image.scaled(static_cast<int>(std::lround(image.width() * ratio)),
                                static_cast<int>(std::lround(image.height() * ratio)),
                                Qt::IgnoreAspectRatio, Qt::FastTransformation);
    shown.setDevicePixelRatio(ratio);
    return shown;
}

bool Form2::SaveImage() {
    return SaveFile(true);
}

bool Form2::SaveData() {
    return SaveFile(false);
}

// What is saved is taken when the operator asks, before the dialog: sampling may go on while it
// is open.
bool Form2::SaveFile(bool picture) {
    // The focus comes back to this window after the dialog and any message, whichever window
    // the window manager would give it to.
    const auto refocus = qScopeGuard([this] { activateWindow(); });
    QByteArray bytes;
    if (picture) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ShownImage().save(&buffer, "PNG");
    } else {
        bytes = Sweeps.Csv();
    }
    const QString title = picture ? ui::Tr("Guardar imagen") : ui::Tr("Guardar datos");
    const QString filter = picture ? ui::Tr("Imagen PNG (*.png)") : ui::Tr("Datos CSV (*.csv)");
    const QString suggested = SuggestedPath(picture, QDateTime::currentDateTime());
    QString path = chooseFile_ ? chooseFile_(title, suggested, filter)
                               : QFileDialog::getSaveFileName(this, title, suggested, filter);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += picture ? QStringLiteral(".png") : QStringLiteral(".csv");
    if (const std::optional<QString> reason = WriteWholeFile(path, bytes)) {
        ui::MessageBox(SaveFailedText(path, *reason), this);
        return false;
    }
    return true;
}

}  // namespace grapher
