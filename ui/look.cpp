#include "ui/look.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>

#include "ui/accessibility.h"
#include "ui/fonts.h"

namespace ui {
namespace {

constexpr double WindowPoints = 8.25;
constexpr int FocusRingMargin = FocusRingWidth + FocusRingHalo;

// Fusion, except that an empty progress bar is drawn empty: Fusion draws a one-pixel chunk at
// the minimum, which would show the thermometer at 0 as a thin line.
class PanelStyle : public QProxyStyle {
  public:
    PanelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_ProgressBarContents) {
            const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
            if (bar && bar->maximum > bar->minimum && bar->progress <= bar->minimum) return;
        }
        if (element == CE_FocusFrame) {
            // The focus ring: 2 px of solid black around the focused control, outside it (the
            // frame's margins), so that the control keeps its own look, and a 1 px white edge
            // around the black: black stands out against the light palette and the frames'
            // colours, white against the board's dark drawing and the timeline's background.
            painter->fillRect(option->rect, Qt::white);
            painter->fillRect(
                option->rect.adjusted(FocusRingHalo, FocusRingHalo, -FocusRingHalo, -FocusRingHalo),
                Qt::black);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return FocusRingWidth + FocusRingHalo;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_FocusFrame_Mask && widget) {
            // The ring alone: the control inside it shows through.
            if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData)) {
                mask->region = QRegion(widget->rect()) -
                               widget->rect().adjusted(FocusRingMargin, FocusRingMargin,
                                                       -FocusRingMargin, -FocusRingMargin);
                return 1;
            }
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

bool HasPanelStyle() {
    return dynamic_cast<PanelStyle*>(QApplication::style()) != nullptr;
}

void SetApplicationLook() {
    if (!HasPanelStyle()) QApplication::setStyle(new PanelStyle);
    QApplication::setPalette(PanelPalette());
    QApplication::setFont(PanelFont(WindowPoints));
}

}  // namespace

QPalette PanelPalette() {
    // Fusion's own light palette, copied role by role so that every role counts as set and a
    // widget given this palette inherits nothing from the application's.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette standard = fusion->standardPalette();
    QPalette palette;
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = static_cast<QPalette::ColorGroup>(g);
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = static_cast<QPalette::ColorRole>(r);
            palette.setBrush(group, role, standard.brush(group, role));
        }
    }
    return palette;
}

void InstallLook() {
    InstallFonts();
    InstallAccessibility();
    SetApplicationLook();
    QTimer::singleShot(0, qApp, [] { SetApplicationLook(); });
}

void ApplyLook(QWidget* window) {
    const QPalette palette = PanelPalette();
    const QFont font = PanelFont(WindowPoints);
    window->setPalette(palette);
    window->setFont(font);
    // A theme may also give classes of widgets fonts and palettes of their own (buttons, say),
    // which would win over the window's: every control without its own takes the window's.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow()) continue;
        if (!w->testAttribute(Qt::WA_SetFont)) w->setFont(font);
        if (!w->testAttribute(Qt::WA_SetPalette)) w->setPalette(palette);
    }
}

}  // namespace ui
