#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/caption.h"
#include "ui/frame.h"
#include "ui/key_repeat.h"
#include "ui/language.h"
#include "ui/platform.h"
#include "ui/progress_bar.h"
#include "ui/shape.h"

namespace ui {
namespace {

void SortInReadingOrder(QList<QWidget*>& controls, const QWidget* group);
// Gives an event of the program's own to a screen reader, through the gathering below.
void Tell(QAccessibleEvent* event);

constexpr const char* ReadingGroupProperty = "trainerReadingGroup";
constexpr const char* AnnouncedProperty = "trainerAnnounced";

// A control laid over a frame without being its child (the data-line buttons over theirs)
// belongs to the frame for a screen reader: the frame that holds its centre, among the frames
// that are its siblings.
Frame* FrameUnder(const QWidget* w) {
    if (w->isWindow() || qobject_cast<const Frame*>(w) || !w->parentWidget()) return nullptr;
    for (QObject* sibling : w->parentWidget()->children()) {
        auto* frame = qobject_cast<Frame*>(sibling);
        if (frame && frame->geometry().contains(w->geometry().center())) return frame;
    }
    return nullptr;
}

// Lines (the thermometer's scale) are drawing, not something to read.
bool ShownToReaders(const QWidget* w) {
    return !w->isWindow() && !qobject_cast<const QFocusFrame*>(w) && !qobject_cast<const Line*>(w);
}

// A widget's children for a screen reader: its own (less those laid over one of its frames,
// which belong to that frame), and, for a frame, those laid over it; all in reading order.
QList<QWidget*> ReadingChildren(QWidget* widget) {
    QList<QWidget*> children;
    for (QObject* o : widget->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && ShownToReaders(w) && !FrameUnder(w)) children.append(w);
    }
    if (qobject_cast<Frame*>(widget) && widget->parentWidget()) {
        for (QObject* o : widget->parentWidget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && ShownToReaders(w) && FrameUnder(w) == widget) children.append(w);
        }
    }
    SortInReadingOrder(children, widget);
    return children;
}

// A container whose children a screen reader finds in reading order (see ReadingChildren).
class ReadingAccessible : public QAccessibleWidget {
  public:
    ReadingAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    int childCount() const override { return static_cast<int>(ReadingChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = ReadingChildren(widget());
        if (index < 0 || index >= children.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(children[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object()) return -1;
        return static_cast<int>(ReadingChildren(widget()).indexOf(child->object()));
    }
};

// A window of the program is a frame for a screen reader, named by its caption.
class WindowAccessible : public ReadingAccessible {
  public:
    explicit WindowAccessible(QWidget* window) : ReadingAccessible(window, QAccessible::Window) {}
};

// A frame is a group named by its caption.
class FrameAccessible : public ReadingAccessible {
  public:
    explicit FrameAccessible(Frame* frame) : ReadingAccessible(frame, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return ShownCaption(static_cast<Frame*>(widget())->caption());
        return QAccessibleWidget::text(t);
    }
};

// Something that says a short text of its own after its name: a label with a text interface,
// which is what a screen reader reads of a label.
class SayingAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit SayingAccessible(QWidget* w, QAccessible::Role role = QAccessible::StaticText)
        : QAccessibleWidget(w, role) {}

    virtual QString Said() const = 0;

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Said();
        return QAccessibleWidget::text(t);
    }

    // The text interface of a text that cannot be selected or edited.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString said = Said();
        start = std::clamp(start, 0, static_cast<int>(said.size()));
        end = end < 0 ? static_cast<int>(said.size())
                      : std::clamp(end, start, static_cast<int>(said.size()));
        return said.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(Said().size()); }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

// An indicator is checked while it shows the lit colour, and says "encendido" or "apagado".
class ShapeAccessible : public SayingAccessible {
  public:
    explicit ShapeAccessible(Shape* shape) : SayingAccessible(shape) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Lit();
        return s;
    }
    QString Said() const override { return Lit() ? ui::Tr("encendido") : ui::Tr("apagado"); }

  private:
    bool Lit() const { return static_cast<Shape*>(widget())->backColor() == LitColor; }
};

class SpotAccessible : public SayingAccessible {
  public:
    explicit SpotAccessible(Spot* spot) : SayingAccessible(spot) {}
    QString Said() const override { return static_cast<Spot*>(widget())->Text(); }
};

// A text told as it appears: an alert that says the text.
class AlertTextAccessible : public SayingAccessible {
  public:
    explicit AlertTextAccessible(QPlainTextEdit* text)
        : SayingAccessible(text, QAccessible::AlertMessage) {}
    QString Said() const override { return static_cast<QPlainTextEdit*>(widget())->toPlainText(); }
};

// Tells the alert each time its widget is shown.
class ShownTeller : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QAccessibleEvent alert(watched, QAccessible::Alert);
            Tell(&alert);
        }
        return false;
    }
};

// The thermometer's bar is a progress bar with its value and range.
class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit ProgressAccessible(ProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(Bar()->value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant&) override {}  // shown, not set by the reader
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

  private:
    ProgressBar* Bar() const { return static_cast<ProgressBar*>(widget()); }
};

// A button of the program's own windows, named by its caption where it has no name of its own,
// and clicked from the event loop by a screen reader's request (see the two kinds below).
class ClickedAccessible : public QAccessibleWidget {
  public:
    ClickedAccessible(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role) {}

    QString text(QAccessible::Text t) const override {
        QString said = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && said.isEmpty()) said = ui::ShownCaption(Button()->text());
        return said;
    }
    QStringList actionNames() const override {
        return QStringList{Action()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != Action() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (Button()->isEnabled())
            QMetaObject::invokeMethod(Button(), "click", Qt::QueuedConnection);
    }

  protected:
    virtual QString Action() const = 0;  // the kind's own action, beside the press
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A push button of the program's own windows. Its press clicks it from the event loop, as a
// click of the mouse would be, not from inside the request: a request may be answered during a
// wait that runs no handler (a motor's step), and the click then comes after the wait, as the
// mouse's does. (Qt's own press clicks a tenth of a second later, from a timer.) One laid over
// a frame has the frame for its parent, for a screen reader.
class ButtonAccessible : public ClickedAccessible {
  public:
    explicit ButtonAccessible(QAbstractButton* button)
        : ClickedAccessible(button, QAccessible::PushButton) {}

    QAccessibleInterface* parent() const override {
        if (Frame* frame = FrameUnder(widget()))
            return QAccessible::queryAccessibleInterface(frame);
        return QAccessibleWidget::parent();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = Button()->isDown();
        return s;
    }

  protected:
    QString Action() const override { return pressAction(); }
};

// An option button or check box of the program's own windows: toggled from the event loop by a
// click, as the mouse toggles it (and for the same reason as a push button's press: a request
// answered during a motor's step). Qt's own toggles it at once, without the click that the
// program's handlers of clicks follow.
class ToggleAccessible : public ClickedAccessible {
  public:
    explicit ToggleAccessible(QAbstractButton* button, QAccessible::Role role)
        : ClickedAccessible(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        s.pressed = Button()->isDown();
        return s;
    }

  protected:
    QString Action() const override { return toggleAction(); }
};

// Whether a widget lies in one of the program's own windows, not in one of Qt's (a file
// dialog, a message box), whose controls keep Qt's own interfaces.
bool InOwnWindow(QObject* object) {
    return !QLatin1String(static_cast<QWidget*>(object)->window()->metaObject()->className())
                .startsWith(QLatin1Char('Q'));
}

// The program's own windows and widgets; Qt's classes (the file dialog) keep Qt's own.
bool OwnWindow(const QString& className, QObject* object) {
    if (!object->isWidgetType() || !static_cast<QWidget*>(object)->isWindow()) return false;
    return className == QLatin1String(object->metaObject()->className()) &&
           !className.startsWith(QLatin1Char('Q'));
}

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::Frame"))
        return new FrameAccessible(static_cast<Frame*>(object));
    if (className == QLatin1String("ui::Shape"))
        return new ShapeAccessible(static_cast<Shape*>(object));
    if (className == QLatin1String("ui::Spot"))
        return new SpotAccessible(static_cast<Spot*>(object));
    if (className == QLatin1String("ui::StatusBar"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    if (className == QLatin1String("ui::ProgressBar"))
        return new ProgressAccessible(static_cast<ProgressBar*>(object));
    if (className == QLatin1String("QPushButton") && InOwnWindow(object))
        return new ButtonAccessible(static_cast<QAbstractButton*>(object));
    if (className == QLatin1String("QRadioButton") && InOwnWindow(object))
        return new ToggleAccessible(static_cast<QAbstractButton*>(object),
                                    QAccessible::RadioButton);
    if (className == QLatin1String("QCheckBox") && InOwnWindow(object))
        return new ToggleAccessible(static_cast<QAbstractButton*>(object), QAccessible::CheckBox);
    if (object->isWidgetType() && object->property(AnnouncedProperty).toBool() &&
        qobject_cast<QPlainTextEdit*>(object))
        return new AlertTextAccessible(static_cast<QPlainTextEdit*>(object));
    if (object->isWidgetType() && object->property(ReadingGroupProperty).toBool())
        return new ReadingAccessible(static_cast<QWidget*>(object), QAccessible::Grouping);
    if (OwnWindow(className, object)) return new WindowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Enter presses the focused button once per key-down: the key's auto-repeat presses nothing
// (a held key would otherwise press the button again and again, and the next one as the focus
// moves on). Repeats are marked as such by the key-repeat judge (ui/key_repeat.h) before
// they come here.
class EnterPresses : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button) return false;
        if (key->isAutoRepeat()) return true;
        if (!button->isEnabled()) return false;
        button->click();
        return true;
    }
};

// Once a key is pressed, the window's focused control shows its focus ring: the style draws it
// only in a window whose focus the keyboard has moved. Besides the style's own faint line, a
// focus frame (drawn by the panel's style as a 2 px ring just outside the control) follows the
// focus from then on.
class KeyboardShowsFocus : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            // Delivered before the widget has taken the focus's change in; look once it has.
            QTimer::singleShot(0, this, [this] { FollowFocus(); });
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        QWidget* focus = QApplication::focusWidget();
        if (focus && !focus->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            focus->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            focus->update();
        }
        FollowFocus();
        return false;
    }

  private:
    void FollowFocus() {
        QWidget* focus = QApplication::focusWidget();
        const bool shown = focus && !focus->isWindow() && focus->parentWidget() &&
                           focus->window()->testAttribute(Qt::WA_KeyboardFocusChange) &&
                           !focus->window()->inherits("QDialog");  // Qt's dialogs keep their own
        if (!shown) {
            if (ring_) ring_->setWidget(nullptr);
            return;
        }
        if (ring_ && ring_->widget() == focus) return;
        if (!ring_) {
            ring_ = new QFocusFrame(focus);
            ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        ring_->setWidget(focus);
    }

    QPointer<QFocusFrame> ring_;
};

// Hands the focus over when the partner is enabled, if a click asked for it.
class FocusHandOver : public QObject {
  public:
    FocusHandOver(QAbstractButton* from, QWidget* partner) : QObject(from), partner_(partner) {
        partner->installEventFilter(this);
        connect(from, &QAbstractButton::clicked, this, [this, from] {
            if (!from->hasFocus()) return;
            if (partner_->isEnabled()) {
                partner_->setFocus(Qt::OtherFocusReason);
                return;
            }
            pending_ = true;
            // Only the click's own enabling counts: once the click is over, nothing is pending.
            QTimer::singleShot(0, this, [this] { pending_ = false; });
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (pending_ && watched == partner_ && event->type() == QEvent::EnabledChange &&
            partner_->isEnabled()) {
            pending_ = false;
            partner_->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }

  private:
    QPointer<QWidget> partner_;
    bool pending_ = false;
};

class EscapeRuns : public QObject {
  public:
    EscapeRuns(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        action_();
        return true;
    }

  private:
    std::function<void()> action_;
};

bool TakesTab(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

// Row by row: a control belongs to the row of the control above it when their vertical
// extents overlap by half of the smaller; rows go top to bottom, each left to right.
void SortInReadingOrder(QList<QWidget*>& controls, const QWidget* group) {
    auto rect = [group](const QWidget* w) {
        return QRect(w->mapTo(group->window(), QPoint(0, 0)), w->size());
    };
    std::stable_sort(controls.begin(), controls.end(), [&](const QWidget* a, const QWidget* b) {
        return rect(a).top() < rect(b).top();
    });
    QList<QList<QWidget*>> rows;
    for (QWidget* w : controls) {
        const QRect r = rect(w);
        if (!rows.isEmpty()) {
            const QRect first = rect(rows.back().front());
            const int overlap =
                std::min(first.bottom(), r.bottom()) - std::max(first.top(), r.top());
            if (overlap * 2 >= std::min(first.height(), r.height())) {
                rows.back().append(w);
                continue;
            }
        }
        rows.append({w});
    }
    controls.clear();
    for (QList<QWidget*>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [&](const QWidget* a, const QWidget* b) {
            return rect(a).left() < rect(b).left();
        });
        controls.append(row);
    }
}

// ---- change events gathered per control ----

// Whether an event is one of the changes gathered per control. A reader needs the focus's
// moves and the characters typed at once: a state change of focus or of being shown, and any
// change of an editable text, go at once.
bool Gathered(QAccessibleEvent* event) {
    if (event->type() == QAccessible::StateChanged) {
        const QAccessible::State changed =
            static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
        if (changed.focused || changed.active || changed.invisible || changed.offscreen)
            return false;
    }
    if (QAccessibleInterface* iface = event->accessibleInterface()) {
        if (iface->editableTextInterface() || iface->state().editable) return false;
    }
    switch (event->type()) {
        case QAccessible::NameChanged:
        case QAccessible::DescriptionChanged:
        case QAccessible::ValueChanged:
        case QAccessible::StateChanged:
        case QAccessible::TextUpdated:
        case QAccessible::TextInserted:
        case QAccessible::TextRemoved:
            return true;
        default:
            return false;
    }
}

quint64 StateBits(const QAccessible::State& state) {
    static_assert(sizeof(QAccessible::State) == sizeof(quint64));
    quint64 bits = 0;
    std::memcpy(&bits, &state, sizeof bits);
    return bits;
}

QAccessible::State StateOf(quint64 bits) {
    QAccessible::State state;
    std::memcpy(static_cast<void*>(&state), &bits, sizeof bits);
    return state;
}

// The text a control says, as a text change event names it.
QString SaidText(QAccessibleInterface* iface) {
    if (QAccessibleTextInterface* text = iface->textInterface()) return text->text(0, -1);
    return iface->text(QAccessible::Value);
}

class Announcer : public QObject {
  public:
    static Announcer& Instance() {
        static auto* announcer = new Announcer;
        return *announcer;
    }

    void Install() {
        if (installed_) return;
        installed_ = true;
        previous_ = QAccessible::installUpdateHandler(&Announcer::Handle);
        clock_.start();
    }

    void SetSink(std::function<void(QAccessibleEvent*)> sink) { sink_ = std::move(sink); }
    // Whether anyone hears the events: a screen reader on the bridge, or a test's sink.
    bool Listening() const { return sink_ || QAccessible::isActive(); }

    void FlushAll() {
        std::vector<QObject*> pending;
        for (const auto& [object, record] : records_)
            if (record.kinds != 0) pending.push_back(object);
        for (QObject* object : pending) Flush(object);
    }

  private:
    struct Record {
        qint64 lastSentMs = -AnnouncementGapMs;
        unsigned kinds = 0;  // bit per gathered event type waiting
        quint64 states = 0;  // the states changed since the last StateChanged sent
        QString said;        // the text last told
        QTimer* timer = nullptr;
    };

    static unsigned Bit(QAccessible::Event type) {
        switch (type) {
            case QAccessible::NameChanged:
                return 1;
            case QAccessible::DescriptionChanged:
                return 2;
            case QAccessible::ValueChanged:
                return 4;
            case QAccessible::StateChanged:
                return 8;
            default:
                return 16;  // the text
        }
    }

    static void Handle(QAccessibleEvent* event) { Instance().Take(event); }

  public:
    // An event of the program's own (Qt's come through the update handler, and only while a
    // bridge is active).
    void Take(QAccessibleEvent* event) {
        QObject* object = event->object();
        if (event->type() == QAccessible::ObjectDestroyed && object) Forget(object);
        if (!object || !Listening() || !Gathered(event)) {
            Forward(event);
            return;
        }
        Record& record = Find(object);
        const qint64 now = clock_.elapsed();
        if (event->type() == QAccessible::StateChanged)
            record.states |=
                StateBits(static_cast<QAccessibleStateChangeEvent*>(event)->changedStates());
        if (record.kinds == 0 && now - record.lastSentMs >= AnnouncementGapMs) {
            record.lastSentMs = now;
            record.states = 0;
            if (QAccessibleInterface* iface = event->accessibleInterface())
                record.said = SaidText(iface);
            Forward(event);
            return;
        }
        record.kinds |= Bit(event->type());
        if (!record.timer->isActive())
            record.timer->start(
                static_cast<int>(std::max<qint64>(1, record.lastSentMs + AnnouncementGapMs - now)));
    }

  private:
    void Forward(QAccessibleEvent* event) {
        if (sink_) {
            sink_(event);
            return;
        }
        // The bridge gets the event as if no handler stood in front of it.
        QAccessible::installUpdateHandler(previous_);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(&Announcer::Handle);
    }

    Record& Find(QObject* object) {
        auto found = records_.find(object);
        if (found != records_.end()) return found->second;
        Record& record = records_[object];
        record.timer = new QTimer(this);
        record.timer->setSingleShot(true);
        connect(record.timer, &QTimer::timeout, this, [this, object] { Flush(object); });
        connect(object, &QObject::destroyed, this, [this, object] { Forget(object); });
        return record;
    }

    void Forget(QObject* object) {
        auto found = records_.find(object);
        if (found == records_.end()) return;
        delete found->second.timer;
        records_.erase(found);
    }

    // The changes gathered, told from the control's state now.
    void Flush(QObject* object) {
        auto found = records_.find(object);
        if (found == records_.end()) return;
        Record& record = found->second;
        record.timer->stop();
        const unsigned kinds = std::exchange(record.kinds, 0);
        record.lastSentMs = clock_.elapsed();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        if (kinds == 0 || !iface) return;
        if (kinds & 1) {
            QAccessibleEvent e(object, QAccessible::NameChanged);
            Forward(&e);
        }
        if (kinds & 2) {
            QAccessibleEvent e(object, QAccessible::DescriptionChanged);
            Forward(&e);
        }
        if (kinds & 8) {
            QAccessibleStateChangeEvent e(object, StateOf(std::exchange(record.states, 0)));
            Forward(&e);
        }
        if (kinds & 4) {
            QAccessibleValueChangeEvent e(object, iface->valueInterface()
                                                      ? iface->valueInterface()->currentValue()
                                                      : QVariant(iface->text(QAccessible::Value)));
            Forward(&e);
        }
        if (kinds & 16) {
            const QString now = SaidText(iface);
            if (now != record.said) {
                QAccessibleTextUpdateEvent e(object, 0, record.said, now);
                record.said = now;
                Forward(&e);
            }
        }
    }

    bool installed_ = false;
    QAccessible::UpdateHandler previous_ = nullptr;
    std::function<void(QAccessibleEvent*)> sink_;
    QElapsedTimer clock_;
    std::unordered_map<QObject*, Record> records_;
};

void Tell(QAccessibleEvent* event) {
    Announcer::Instance().Take(event);
}

}  // namespace

namespace {
std::function<void()>& ReaderServer() {
    static std::function<void()> server;
    return server;
}
}  // namespace

void SetScreenReaderServer(std::function<void()> server) {
    ReaderServer() = std::move(server);
}

void ServeScreenReader() {
    const ReaderOnly readerOnly;
    if (ReaderServer()) {
        ReaderServer()();
        return;
    }
    if (!QAccessible::isActive()) return;
    // Qt's bridge answers on the accessibility bus's connection; the bus thread posts each
    // request to the bridge's object as a call event, which is all that is delivered here.
    static QPointer<QObject> bridge;
    if (bridge.isNull()) {
        bridge = QDBusConnection(QStringLiteral("a11y"))
                     .objectRegisteredAt(QStringLiteral("/org/a11y/atspi/accessible"));
        if (bridge.isNull()) return;
    }
    QCoreApplication::sendPostedEvents(bridge.data(), QEvent::MetaCall);
}

void Announce(QAccessibleEvent* event) {
    Announcer::Instance().Take(event);
}

void FlushAnnouncements() {
    Announcer::Instance().FlushAll();
}

void SetAnnouncementSink(std::function<void(QAccessibleEvent*)> sink) {
    Announcer::Instance().SetSink(std::move(sink));
}

void InstallAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
    Announcer::Instance().Install();
    if (qApp) qApp->installEventFilter(new KeyboardShowsFocus(qApp));
    InstallKeyRepeat();  // installed last, so it judges a key before anything else sees it
}

void Describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

void SetReadingTabOrder(const QList<QWidget*>& groups) {
    QList<QWidget*> chain;
    for (QWidget* group : groups) {
        QList<QWidget*> controls;
        if (TakesTab(group)) controls.append(group);
        for (QWidget* w : group->findChildren<QWidget*>()) {
            if (TakesTab(w) && !w->isWindow()) controls.append(w);
        }
        // Controls laid over a frame without being its children belong to it too.
        if (QWidget* parent = group->parentWidget()) {
            for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (w != group && TakesTab(w) && !w->isWindow() &&
                    group->geometry().contains(w->geometry().center()))
                    controls.append(w);
            }
        }
        SortInReadingOrder(controls, group);
        chain.append(controls);
    }
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void PressOnEnter(QWidget* window) {
    auto* filter = new EnterPresses(window);
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        button->installEventFilter(filter);
}

void OnEscape(QWidget* window, std::function<void()> action) {
    window->installEventFilter(new EscapeRuns(window, std::move(action)));
}

void AnnounceIndicator(QWidget* indicator) {
    if (!Announcer::Instance().Listening()) return;
    QAccessibleInterface* shape = QAccessible::queryAccessibleInterface(indicator);
    if (!shape || !shape->textInterface()) return;
    const QString now = shape->text(QAccessible::Value);
    const QString before = now == ui::Tr("encendido") ? ui::Tr("apagado") : ui::Tr("encendido");
    QAccessible::State checked;
    checked.checked = true;
    QAccessibleStateChangeEvent stateChanged(indicator, checked);
    Announcer::Instance().Take(&stateChanged);
    QAccessibleTextUpdateEvent textChanged(indicator, 0, before, now);
    Announcer::Instance().Take(&textChanged);
}

void PassFocusOnClick(QAbstractButton* from, QWidget* partner) {
    new FocusHandOver(from, partner);
}

Spot::Spot(QWidget* parent, const QRect& rect, const QString& name, const QString& description)
    : QWidget(parent) {
    setGeometry(rect);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(name);
    setAccessibleDescription(description);
}

void Spot::SetText(const QString& text) {
    if (text == text_) return;
    const QString old = std::exchange(text_, text);
    if (!Announcer::Instance().Listening()) return;
    QAccessibleTextUpdateEvent changed(this, 0, old, text);
    Announcer::Instance().Take(&changed);
}

void AnnounceWhenShown(QWidget* text) {
    text->setProperty(AnnouncedProperty, true);
    text->installEventFilter(new ShownTeller(text));
}

void ReadInScreenOrder(QWidget* group) {
    group->setProperty(ReadingGroupProperty, true);
}

}  // namespace ui
