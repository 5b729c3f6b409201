/*
 * Shows a row of labels, one per panel, and keeps the date and time ones current. panels_ and
 * labels_ run in parallel by index, and both keep their size once the constructor is done. Text
 * changes through setPanelText or the one-second clock, while relayout works out the widths at
 * construction, on a resize and when setPanelText changes a FitText panel.
 */
#include "ui/status_bar.h"

#include <QDateTime>
#include <QLabel>
#include <algorithm>

namespace ui {

StatusBar::StatusBar(QWidget* parent, const QRect& rect, std::vector<PanelLayout> panels)
    : QWidget(parent), panels_(std::move(panels)) {
    setGeometry(rect);
    for (const PanelLayout& panel : panels_) {
        auto* label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);  // inset bevel
        label->setTextFormat(Qt::PlainText);                   // shown literally
        label->setAlignment(panel.alignment | Qt::AlignVCenter);
        label->setText(panel.text);
        label->setToolTip(panel.tooltip);
        label->setEnabled(panel.enabled);
        labels_.push_back(label);
    }
    // Fills the clock labels before relayout below measures them, so a FitText date or time panel
    // gets room for its text.
    refreshClock();
    // The date and time panels follow the clock; once a second is enough for minutes.
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &StatusBar::refreshClock);
    clock_.start();
    relayout();
}

QString StatusBar::panelText(int panel) const {
    // at() throws std::out_of_range for a number outside 1 to the panel count, 0 included.
    return labels_.at(panel - 1)->text();
}

void StatusBar::setPanelText(int panel, const QString& text) {
    QLabel* label = labels_.at(panel - 1);
    if (label->text() == text) return;
    label->setText(text);
    // Only a FitText width depends on the text; the other panels keep their place.
    if (panels_.at(panel - 1).sizing == Sizing::FitText) relayout();
}

void StatusBar::resizeEvent(QResizeEvent*) {
    relayout();
}

void StatusBar::refreshClock() {
    const QDateTime now = QDateTime::currentDateTime();
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        QString text;
        if (panels_[i].style == Style::Date) {
            text = now.toString(QStringLiteral("dd/MM/yyyy"));
        } else if (panels_[i].style == Style::Time) {
            text = now.toString(QStringLiteral("HH:mm"));
        } else {
            continue;
        }
        if (labels_[i]->text() != text) labels_[i]->setText(text);
    }
}

void StatusBar::relayout() {
    const int gap = 2;
    std::vector<int> widths(panels_.size(), 0);
    int used = 0;
    int springs = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const PanelLayout& panel = panels_[i];
        if (panel.sizing == Sizing::Spring) {
            ++springs;
            continue;
        }
        int w = panel.minWidthPx;
        if (panel.sizing == Sizing::FitText) {
            const int textWidth = labels_[i]->fontMetrics().horizontalAdvance(labels_[i]->text());
            w = std::max(w, textWidth + 8);
        }
        widths[i] = w;
        used += w;
    }
    // There is a gap before each panel and one after the last: at width 300, with fixed panels of
    // 60 and 80 and two springs, 300 - 140 - 2 * 5 leaves 150, or 75 a spring.
    const int free = width() - used - gap * static_cast<int>(panels_.size() + 1);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        if (panels_[i].sizing == Sizing::Spring) {
            // When free is small or negative the minimum width wins, and the row may run past the
            // right edge.
            widths[i] = std::max(panels_[i].minWidthPx, springs ? free / springs : 0);
        }
    }
    int x = gap;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        labels_[i]->setGeometry(x, gap, widths[i], height() - gap);
        x += widths[i] + gap;
    }
}

}  // namespace ui
