#pragma once
// A status bar of panels, docked at the bottom of its window. Text panels show their text
// literally ("&" included); date and time panels keep themselves current.

#include <QLabel>
#include <QTimer>
#include <vector>

namespace ui {

class StatusBar : public QWidget {
    Q_OBJECT
  public:
    enum class Style { Text, Date, Time };
    enum class Sizing { Fixed, FitText, Spring };  // Spring panels share the free width

    struct PanelLayout {
        Style style;
        Sizing sizing;
        Qt::Alignment alignment;
        int minWidthPx;
        QString text;     // text panels only
        QString tooltip;  // carries the text a second time where the layout asks for it
        bool enabled;     // a disabled panel is shown dimmed
    };

    StatusBar(QWidget* parent, const QRect& rect, std::vector<PanelLayout> panels);

    // Panels are numbered from 1, left to right.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void relayout();
    void refreshClock();

    std::vector<PanelLayout> panels_;
    std::vector<QLabel*> labels_;
    QTimer clock_;
};

}  // namespace ui
