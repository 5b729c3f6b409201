#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>

#include "ui/caption.h"
#include "ui/frame.h"
#include "ui/language.h"
#include "ui/shape.h"

namespace ui {
namespace {

// A frame is a group named by its caption.
class FrameAccessible : public QAccessibleWidget {
  public:
    explicit FrameAccessible(Frame* frame) : QAccessibleWidget(frame, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return ShownCaption(static_cast<Frame*>(widget())->caption());
        return QAccessibleWidget::text(t);
    }
};

// An indicator is checked while it shows the lit colour, and says so in its value.
class ShapeAccessible : public QAccessibleWidget {
  public:
    explicit ShapeAccessible(Shape* shape) : QAccessibleWidget(shape, QAccessible::Indicator) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Lit();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Lit() ? ui::Tr("encendido") : ui::Tr("apagado");
        return QAccessibleWidget::text(t);
    }

  private:
    bool Lit() const { return static_cast<Shape*>(widget())->backColor() == LitColor; }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::Frame"))
        return new FrameAccessible(static_cast<Frame*>(object));
    if (className == QLatin1String("ui::Shape"))
        return new ShapeAccessible(static_cast<Shape*>(object));
    return nullptr;
}

class EnterPresses : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled()) return false;
        button->click();
        return true;
    }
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

}  // namespace

void InstallAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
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

}  // namespace ui
