#include "display/legends/rectangularlegend.h"

#include "display/rectangular/rectangulardisplay.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <presentation/theme/thememanager.h>
#include <utils/translator.h>

namespace {

constexpr int kRows = 8;
constexpr int kLiveRows = 4;
constexpr double kMinPointSize = 8.0;
constexpr int kColumnSlack = 4; // the rich-text table's rounding
constexpr int kPlotShare = 4;   // the column's part of the plot when its rows must shrink
const char kIndicator[] = "\u25b6 ";

struct LegendRow
{
    QString name;
    QString value;
};

struct LegendFit
{
    double pointSize = 0.0;
    int indicatorWidth = 0;
    int nameWidth = 0;
    int valueWidth = 0;
};

// The plot's name of one format (time-domain formats have none), translated alone.
QString displayFormatName(int format)
{
    const TraceFormats::Info *info = TraceFormats::find(format);
    return info && info->family != TraceFormats::Family::TimeDomain ? TraceLabels::formatName(format)
                                                                    : QString();
}

LegendRow legendRowTexts(const TraceManager *tm, int t, bool showValues)
{
    LegendRow row;
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(t) : nullptr;
    if (!info)
        return row;
    QString prefix;
    if (!info->isMemory && tm->isDataMemoryMathEnabled(t))
        prefix = tm->dataMemoryMathOperation(t) == TraceManager::Divide ? QStringLiteral("[D/M] ")
                                                                        : QStringLiteral("[D+M] ");
    const int format = tm->traceFormat(t);
    row.name = prefix + TraceLabels::traceLabel(tm, t) + QLatin1Char(' ') + tm->traceSParamName(t) +
               QLatin1Char(' ') + displayFormatName(format);
    if (!showValues || TraceManager::isSmithFormat(format))
        return row;
    QString scaleText;
    QString refText;
    if (TraceManager::isDecibelFormat(format)) {
        scaleText = QString::number(info->scale, 'f', 2);
        int d = 2;
        if (std::isfinite(info->scale) && info->scale > 0)
            d = qBound(2, int(std::ceil(-std::log10(info->scale))) + 1, 9);
        refText = QString::number(info->refLevel, 'f', d);
    } else {
        scaleText = QString::number(info->scale, 'g', 6);
        refText = TraceLabels::formatValueWithUnit(info->refLevel, format);
        const int space = refText.indexOf(QLatin1Char(' '));
        if (space > 0)
            refText = refText.left(space);
    }
    row.value = scaleText + QLatin1Char('/') + refText;
    return row;
}

// The legend refreshes several times a second: a style sheet set again re-polishes the label and
// relays the plot even when nothing changed, so only changes are applied.
void setLabelStyleSheet(QLabel *label, const QString &sheet)
{
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

void setLabelFont(QLabel *label, const QFont &font)
{
    if (label->font() != font)
        label->setFont(font);
}

double basePointSize(const QLabel *label)
{
    const QVariant stored = label->property("legendBasePointSize");
    return stored.isValid() ? stored.toDouble() : label->font().pointSizeF();
}

// The indicator and the widest name and value of the rows in a font; only the rows that show
// a value count unless allRows.
LegendFit measureRows(const QVector<LegendRow> &rows, const QFont &font, bool allRows)
{
    const QFontMetrics fm(font);
    LegendFit f;
    f.pointSize = font.pointSizeF();
    f.indicatorWidth = fm.horizontalAdvance(QString::fromUtf8(kIndicator));
    for (const LegendRow &r : rows) {
        if (r.value.isEmpty() && !allRows)
            continue;
        f.nameWidth = std::max(f.nameWidth, fm.horizontalAdvance(r.name));
        if (!r.value.isEmpty())
            f.valueWidth = std::max(f.valueWidth, fm.horizontalAdvance(r.value));
    }
    return f;
}

LegendFit fitLegendFont(const QVector<LegendRow> &rows, const QLabel *label)
{
    LegendFit fit;
    if (!label)
        return fit;
    const double start = basePointSize(label);
    const int available = std::max(1, label->contentsRect().width());
    if (start < kMinPointSize)
        return fit;
    for (double size = start; size >= kMinPointSize; size -= 0.5) {
        QFont font = label->font();
        font.setPointSizeF(size);
        const LegendFit f = measureRows(rows, font, false);
        fit = f;
        if (f.nameWidth + 8 + f.valueWidth + f.indicatorWidth <= available)
            break;
    }
    return fit;
}

// The column width that shows the rows in a font of the given size: each row leaves room for
// the indicator, so the width holds when another trace becomes the active one.
int rowsWidth(const QVector<LegendRow> &rows, QLabel *label, const QWidget *column, double pointSize)
{
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    const LegendFit f = measureRows(rows, font, true);
    int group = f.indicatorWidth + f.nameWidth;
    if (f.valueWidth > 0)
        group += 8 + f.valueWidth;
    const QMargins rowMargins = label->contentsMargins();
    const QMargins columnMargins = column->layout() ? column->layout()->contentsMargins() : QMargins();
    return group + rowMargins.left() + rowMargins.right() + columnMargins.left() + columnMargins.right() +
           kColumnSlack;
}

// The rows at their own size, but no more than a quarter of the plot while they can be read
// at the smallest size there: the graph keeps the rest.
int fittedColumnWidth(const QVector<LegendRow> &rows, QLabel *label, const QWidget *column, int plotWidth)
{
    if (!label)
        return column->maximumWidth();
    label->ensurePolished();
    const int natural = rowsWidth(rows, label, column, std::max(basePointSize(label), kMinPointSize));
    const int smallest = rowsWidth(rows, label, column, kMinPointSize);
    const int width = std::min(natural, std::max(smallest, plotWidth / kPlotShare));
    return std::min(width, column->maximumWidth());
}

void applyLegendRow(QLabel *label, const LegendRow &row, const LegendFit &fit, const QColor &colour,
                    bool active)
{
    const bool useColumns = fit.pointSize > 0 && fit.valueWidth >= 1 && !row.value.isEmpty();
    const QString hitText = active ? QString::fromUtf8(kIndicator) + row.name : row.name;
    const bool stored = label->property("legendBasePointSize").isValid();
    const double base = basePointSize(label);
    if (!stored)
        label->setProperty("legendBasePointSize", base);

    QFont font = label->font();
    if (useColumns) {
        font.setPointSizeF(fit.pointSize);
    } else if (base >= kMinPointSize) {
        const int available = std::max(1, label->contentsRect().width());
        for (double size = base; size >= kMinPointSize; size -= 0.5) {
            font.setPointSizeF(size);
            if (QFontMetrics(font).horizontalAdvance(hitText) <= available)
                break;
        }
    }
    setLabelFont(label, font);
    // The form's style sheet sets every label to 12 pt and would override the fitted font; the
    // label's own sheet carries the size instead.
    const QString fontRule = QStringLiteral("font: %1pt;").arg(font.pointSizeF());
    label->setProperty("legendUsesColumns", useColumns);
    if (label->alignment() != (Qt::AlignRight | Qt::AlignVCenter))
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString colourName =
        colour.isValid() ? RectangularDisplay::traceTextColor(colour).name() : colour.name();

    if (!useColumns) {
        label->setProperty("legendHitText", hitText);
        if (active) {
            label->setText(
                QStringLiteral(
                    "<span style=\"color:%1;\">&#9654;</span>&nbsp;<span style=\"color:%1;\">%2</span>")
                    .arg(colourName, row.name.toHtmlEscaped()));
            setLabelStyleSheet(label, fontRule);
        } else {
            if (label->textFormat() != Qt::AutoText)
                label->setTextFormat(Qt::AutoText);
            label->setText(row.name);
            setLabelStyleSheet(label, QStringLiteral("color: %1; ").arg(colourName) + fontRule);
        }
        return;
    }
    label->setProperty("legendNameText", row.name);
    label->setProperty("legendRangeText", row.value);
    label->setProperty("legendGroupWidth", fit.indicatorWidth + 8 + fit.valueWidth + fit.nameWidth);
    label->setProperty("legendIndicatorWidth", fit.indicatorWidth);
    label->setProperty("legendIndicatorVisible", active);
    const QString cells =
        QStringLiteral("<td></td><td width=\"%1\" style=\"color:%4; white-space:nowrap;\">%5</td>"
                       "<td width=\"%2\" align=\"left\" style=\"color:%4; white-space:nowrap;\">%6</td>"
                       "<td width=\"8\">&nbsp;</td>"
                       "<td width=\"%3\" align=\"right\" style=\"color:%4; white-space:nowrap;\">%7</td>")
            .arg(QString::number(fit.indicatorWidth), QString::number(fit.nameWidth),
                 QString::number(fit.valueWidth), colourName,
                 active ? RectangularLegend::activeTraceGlyph() : QStringLiteral("&nbsp;"),
                 row.name.toHtmlEscaped(), row.value.toHtmlEscaped());
    label->setText(
        QStringLiteral(
            "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" border=\"0\"><tr>%1</tr></table>")
            .arg(cells));
    setLabelStyleSheet(label, fontRule);
}

bool legendTextHit(const QLabel *label, const QMouseEvent *event)
{
    const QRect contents = label->contentsRect();
    if (contents.isEmpty())
        return false;
    const QFontMetrics fm(label->font());
    const QPoint pos = event->pos();
    if (label->property("legendUsesColumns").toBool()) {
        const int h = fm.height();
        const int top = contents.top() + (contents.height() - h) / 2;
        const int groupLeft = contents.right() + 1 - label->property("legendGroupWidth").toInt();
        const int nameLeft = label->property("legendIndicatorVisible").toBool()
                                 ? groupLeft
                                 : groupLeft + label->property("legendIndicatorWidth").toInt();
        const QRect nameBox(nameLeft, top, fm.horizontalAdvance(label->property("legendNameText").toString()),
                            h);
        const int valueWidth = fm.horizontalAdvance(label->property("legendRangeText").toString());
        const QRect valueBox(contents.right() + 1 - valueWidth, top, valueWidth, h);
        return nameBox.contains(pos) || valueBox.contains(pos);
    }
    const QString text = label->property("legendHitText").toString();
    if (text.isEmpty())
        return false;
    const QSize size(fm.horizontalAdvance(text), fm.height());
    const Qt::Alignment a = label->alignment();
    int x = contents.left();
    if (a & Qt::AlignRight)
        x = contents.right() + 1 - size.width();
    else if (a & Qt::AlignHCenter)
        x = contents.left() + (contents.width() - size.width()) / 2;
    int y = contents.top();
    if (a & Qt::AlignBottom)
        y = contents.bottom() + 1 - size.height();
    else if (a & Qt::AlignVCenter)
        y = contents.top() + (contents.height() - size.height()) / 2;
    return QRect(QPoint(x, y), size).contains(pos);
}

} // namespace

void RectangularLegend::Ui::setupUi(QWidget *form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("RectangularLegend"));
    form->resize(300, 402);
    form->setMinimumSize(QSize(300, 0));
    form->setMaximumSize(QSize(300, 16777215));
    form->setStyleSheet(
        QStringLiteral("QLabel{\n    font: 12pt;\n    min-height:35px;\n    max-height:35px;    \n}"));
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const char *names[kRows] = {"t1Label", "t2Label", "t3Label", "t4Label",
                                "t5label", "t6label", "t7label", "t8label"};
    for (const char *name : names) {
        auto *label = new QLabel(form);
        label->setObjectName(QString::fromLatin1(name));
        verticalLayout->addWidget(label);
        labels.push_back(label);
    }
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout->addItem(verticalSpacer);
    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void RectangularLegend::Ui::retranslateUi(QWidget *form)
{
    form->setWindowTitle(QCoreApplication::translate("RectangularLegend", "Form"));
    labels[0]->setText(QCoreApplication::translate("RectangularLegend", "T1 S11  Mag"));
    labels[1]->setText(QCoreApplication::translate("RectangularLegend", "T2"));
    labels[2]->setText(QCoreApplication::translate("RectangularLegend", "T3"));
    labels[3]->setText(QCoreApplication::translate("RectangularLegend", "T4"));
    for (int i = 4; i < kRows; ++i)
        labels[i]->setText(QString());
}

RectangularLegend::RectangularLegend(const QVector<QColor> &palette, RectangularDisplay *parent)
    : QWidget(parent), m_ui(new Ui), m_display(parent), m_palette(palette)
{
    m_ui->setupUi(this);
    // The column is as wide as its rows ask (sizeHint), up to the form's width: a fixed 300 px
    // took half of a plot in a four-plot window.
    setMinimumWidth(0);
    // Rows end 10 px from the plot's edge (their own margin); the column adds none beside them.
    const QMargins margins = m_ui->verticalLayout->contentsMargins();
    m_ui->verticalLayout->setContentsMargins(0, margins.top(), 0, margins.bottom());
    m_labels = m_ui->labels;
    m_pictures = new LabelPictures(this);
    for (QLabel *label : qAsConst(m_labels))
        m_pictures->watch(label);
    for (int i = 0; i < m_labels.size(); ++i) {
        QLabel *label = m_labels.at(i);
        label->installEventFilter(this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setContentsMargins(0, 0, 10, 0);
        // Rows take the column's width, whatever their text asks: the font is fitted to it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        if (i < m_palette.size())
            label->setStyleSheet(QStringLiteral("color: ") +
                                 RectangularDisplay::traceTextColor(m_palette.at(i)).name() +
                                 QLatin1Char(';'));
        label->hide();
    }
}

RectangularLegend::~RectangularLegend() = default;

QString RectangularLegend::activeTraceGlyph()
{
    return QStringLiteral("&#9654;");
}

RectangularLegend::Inputs RectangularLegend::currentInputs(const TraceManager *tm) const
{
    Inputs in;
    in.activeId = tm->activeTraceId();
    in.displayWidth = m_display ? m_display->width() : width();
    in.width = width();
    if (const QLabel *first = m_labels.value(0)) {
        in.font = first->font();
        in.contentsWidth = first->contentsRect().width();
    }
    in.language = Utils::Translator::instance()->revision();
    in.languageEvents = m_languageEvents;
    // The rows' colours are the palette's made legible against the theme's ground and text.
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    in.ground = theme->backgroundColor().rgba();
    in.text = theme->textColor().rgba();
    // Live traces take the first rows, memory traces the others, each in ascending order.
    for (int t = 1; t <= m_labels.size(); ++t) {
        const TraceManager::TraceInfo *info = tm->findTrace(t);
        if (!info || info->isMemory != (t > kLiveRows) || !tm->isTraceRenderVisible(t))
            continue;
        RowInputs row;
        row.id = t;
        row.isMemory = info->isMemory;
        row.sourceTraceId = info->sourceTraceId;
        // A memory trace without a source is named by its place among the memory traces.
        row.memoryPosition = info->isMemory && info->sourceTraceId < 1 ? tm->memoryTraceIds().indexOf(t) : -1;
        row.math = tm->isDataMemoryMathEnabled(t);
        row.operation = int(info->mathOperation);
        row.format = int(info->format);
        row.sParam = int(info->sParam);
        row.scale = info->scale;
        row.refLevel = info->refLevel;
        in.rows.push_back(row);
    }
    return in;
}

bool RectangularLegend::RowInputs::operator==(const RowInputs &o) const
{
    // Bitwise for the doubles: a NaN scale that stays NaN is unchanged.
    return id == o.id && isMemory == o.isMemory && sourceTraceId == o.sourceTraceId &&
           memoryPosition == o.memoryPosition && math == o.math && operation == o.operation &&
           format == o.format && sParam == o.sParam && std::memcmp(&scale, &o.scale, sizeof scale) == 0 &&
           std::memcmp(&refLevel, &o.refLevel, sizeof refLevel) == 0;
}

bool RectangularLegend::Inputs::operator==(const Inputs &o) const
{
    return activeId == o.activeId && displayWidth == o.displayWidth && width == o.width &&
           contentsWidth == o.contentsWidth && language == o.language && languageEvents == o.languageEvents &&
           ground == o.ground && text == o.text && font == o.font && rows == o.rows;
}

void RectangularLegend::refresh()
{
    TraceManager *tm = m_display ? m_display->traceManager() : nullptr;
    if (!tm)
        return;
    // The refresh runs on a timer whatever happens: when nothing a row's text, colour or room
    // depends on moved since the last pass, the rows are not built again (their names go
    // through the translation table).
    Inputs inputs = currentInputs(tm);
    if (m_haveInputs && inputs == m_lastInputs)
        return;
    m_lastInputs = inputs;
    m_haveInputs = true;
    ++m_rowTextBuilds;
    const int activeId = inputs.activeId;
    QVector<int> shown;
    for (const RowInputs &r : qAsConst(inputs.rows))
        shown.push_back(r.id);
    const bool showValues = shown.size() >= 2;
    QVector<LegendRow> rows;
    for (int t : shown)
        rows.push_back(legendRowTexts(tm, t, showValues));
    // Fitting the font measures every row, so a legend whose rows and room are what it last
    // applied is left as it is.
    QString key = QString::number(activeId) + QLatin1Char('|') + QString::number(inputs.displayWidth) +
                  QLatin1Char('|') + QString::number(inputs.width);
    if (const QLabel *first = m_labels.value(0))
        key += QLatin1Char('|') + first->font().toString() + QLatin1Char('|') +
               QString::number(first->contentsRect().width());
    auto colour = [this](int t) { return t - 1 < m_palette.size() ? m_palette.at(t - 1) : QColor(); };
    for (int i = 0; i < shown.size(); ++i) {
        const QColor c = colour(shown.at(i));
        key += QLatin1Char('\n') + QString::number(shown.at(i)) + QLatin1Char('\t') + rows.at(i).name +
               QLatin1Char('\t') + rows.at(i).value + QLatin1Char('\t') +
               (c.isValid() ? RectangularDisplay::traceTextColor(c).name() : QString());
    }
    if (key == m_appliedKey)
        return;
    if (!rows.isEmpty())
        setColumnWidth(
            fittedColumnWidth(rows, m_labels.value(0), this, m_display ? m_display->width() : width()));
    const LegendFit fit = fitLegendFont(rows, m_labels.value(0));

    // Every row is decided on each refresh: a row whose trace went away must not keep showing it.
    for (int t = 1; t <= m_labels.size(); ++t) {
        QLabel *label = m_labels.at(t - 1);
        const int row = shown.indexOf(t);
        if (row >= 0) {
            applyLegendRow(label, rows.at(row), fit, colour(t), t == activeId);
            label->show();
        } else {
            label->hide();
        }
    }
    // When fitting changes the room (the column's width comes with the next layout), the next
    // refresh sees another key and fits once more.
    m_appliedKey = key;
}

void RectangularLegend::setColumnWidth(int width)
{
    if (width == m_columnWidth)
        return;
    m_columnWidth = width;
    updateGeometry();
}

QSize RectangularLegend::sizeHint() const
{
    return QSize(m_columnWidth, QWidget::sizeHint().height());
}

void RectangularLegend::changeEvent(QEvent *event)
{
    // A translation catalog installed or removed changes the format names without the table.
    if (event->type() == QEvent::LanguageChange)
        ++m_languageEvents;
    QWidget::changeEvent(event);
}

void RectangularLegend::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rows' font is fitted to the width the plot gave the column.
    if (event->oldSize().width() != event->size().width() && m_display && m_display->traceManager())
        refresh();
}

bool RectangularLegend::eventFilter(QObject *watched, QEvent *event)
{
    const int row = m_labels.indexOf(qobject_cast<QLabel *>(watched));
    if (row < 0)
        return QWidget::eventFilter(watched, event);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    QLabel *label = m_labels.at(row);
    if (event->type() == QEvent::MouseButtonPress) {
        int t = -1;
        int m = -1;
        if (m_display && m_display->hitTestMarker(label->mapTo(m_display, me->pos()), &t, &m) && t >= 1 &&
            m >= 1) {
            // A marker drawn under the row stays reachable: the press goes on to the plot.
            m_pressedRow = -1;
            return false;
        }
        if (legendTextHit(label, me)) {
            m_pressedRow = row;
            event->accept();
            return true;
        }
        m_pressedRow = -1;
        return QWidget::eventFilter(watched, event);
    }
    if (row == m_pressedRow) {
        m_pressedRow = -1;
        if (legendTextHit(label, me) && m_display && m_display->traceManager()) {
            m_display->traceManager()->selectTrace(row + 1);
            refresh();
        }
        event->accept();
        return true;
    }
    m_pressedRow = -1;
    return QWidget::eventFilter(watched, event);
}
