#ifndef LUMETRA_DISPLAY_RECTANGULARLEGEND_H
#define LUMETRA_DISPLAY_RECTANGULARLEGEND_H

#include "display/labels/labelpictures.h"

#include <QColor>
#include <QVector>
#include <QWidget>
#include <memory>
#include <profile/timedrefresher.h>

class QLabel;
class QVBoxLayout;
class QSpacerItem;
class RectangularDisplay;

// The column of trace rows at the right edge of a rectangular plot: label, S-parameter and
// format of each shown trace in its colour, scale and reference level when two or more are
// shown, the active trace marked. A click on a row's text makes that trace the active one. It
// keeps no trace state: every refresh reads the display's trace model.
class RectangularLegend : public QWidget, public Profile::TimedRefresher
{
    Q_OBJECT
public:
    RectangularLegend(const QVector<QColor> &palette, RectangularDisplay *parent);
    ~RectangularLegend() override;

    void refresh() override;
    static QString activeTraceGlyph();

    QLabel *rowLabel(int row) const { return row >= 0 && row < m_labels.size() ? m_labels.at(row) : nullptr; }
    // As wide as the shown rows' texts at their own size, the form's width at most.
    QSize sizeHint() const override;
    // How many times a row's text was drawn into its picture.
    int rowPictureRenders() const { return m_pictures->renders(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Ui
    {
        QVBoxLayout *verticalLayout = nullptr;
        QVector<QLabel *> labels;
        QSpacerItem *verticalSpacer = nullptr;
        void setupUi(QWidget *form);
        void retranslateUi(QWidget *form);
    };

    void setColumnWidth(int width);

    std::unique_ptr<Ui> m_ui;
    RectangularDisplay *m_display;
    QVector<QLabel *> m_labels;
    int m_pressedRow = -1;
    QVector<QColor> m_palette;
    int m_columnWidth = 300;
    QString m_appliedKey;      // rows and room of the last applied refresh
    LabelPictures *m_pictures; // the rows repaint with the plot under them
};

#endif
