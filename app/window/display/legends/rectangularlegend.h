#ifndef LUMETRA_DISPLAY_RECTANGULARLEGEND_H
#define LUMETRA_DISPLAY_RECTANGULARLEGEND_H

#include "display/labels/labelpictures.h"

#include <QColor>
#include <QFont>
#include <QVector>
#include <QWidget>
#include <memory>
#include <profile/timedrefresher.h>

class QLabel;
class QVBoxLayout;
class QSpacerItem;
class RectangularDisplay;
class TraceManager;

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
    // How many refreshes built the rows' texts anew.
    int rowTextBuilds() const { return m_rowTextBuilds; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the rows' texts, colours and room are made of, read without building any text.
    struct RowInputs
    {
        int id = -1;
        bool isMemory = false;
        int sourceTraceId = -1;
        int memoryPosition = -1;
        bool math = false;
        int operation = 0;
        int format = 0;
        int sParam = 0;
        double scale = 0.0;
        double refLevel = 0.0;
        bool operator==(const RowInputs &o) const;
    };
    struct Inputs
    {
        int activeId = -1;
        int displayWidth = 0;
        int width = 0;
        QFont font;
        int contentsWidth = 0;
        quint64 language = 0;
        int languageEvents = 0;
        QRgb ground = 0;
        QRgb text = 0;
        QVector<RowInputs> rows;
        bool operator==(const Inputs &o) const;
    };
    Inputs currentInputs(const TraceManager *tm) const;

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
    Inputs m_lastInputs;
    bool m_haveInputs = false;
    int m_languageEvents = 0;
    int m_rowTextBuilds = 0;
};

#endif
