#include "display/legends/markerlegend.h"

#include "display/plotinteraction.h"
#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectplotcontext.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markerformat.h"
#include "markers/markermanager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <presentation/theme/thememanager.h>
#include <presentation/widgets/markerstatusitem.h>
#include <profile/numprofileunittool.h>

namespace {

constexpr int kTraces = 8;
constexpr int kMarkers = 10;
constexpr int kSearchRows = 6;

QString formatDbOrDash(double v)
{
    return std::isfinite(v) ? QString::number(v, 'f', 3) + QStringLiteral(" dB") : QStringLiteral("--");
}

// A search result's frequency: three decimals of its unit, whatever the sweep's grid.
QString frequencyText(double v)
{
    return Profile::NumProfileUnitTool::instance()->double2Str(v, Profile::UnitFrequency, 3, false);
}

// The readout box's ground as it shows over the plot's.
QColor shownGround()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const QColor over = theme->getColor(QStringLiteral("readoutGroundColor"));
    const QColor under = theme->backgroundColor();
    const double a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a),
                            over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

// A colour taken towards the ground as far as it still reads at 4.5 : 1 on it, at most halfway.
QColor fadedText(const QColor &colour, const QColor &ground)
{
    for (int step = 10; step > 0; --step) {
        const double t = step / 20.0;
        const QColor mixed = QColor::fromRgbF(colour.redF() + (ground.redF() - colour.redF()) * t,
                                              colour.greenF() + (ground.greenF() - colour.greenF()) * t,
                                              colour.blueF() + (ground.blueF() - colour.blueF()) * t);
        if (Controls::contrastRatio(mixed, ground) >= 4.5)
            return mixed;
    }
    return colour;
}

QString caption(const char *word)
{
    return QCoreApplication::translate("MarkerLegend", word) + QLatin1Char(':');
}

} // namespace

struct MarkerLegend::MarkerRow
{
    MarkerStatusItem *item = nullptr;
    QString name, stimulus, value1, value2, value3;
};

// The rows one refresh lists and the widths their texts ask of each column.
struct MarkerLegend::RowTable
{
    QVector<MarkerRow> rows;
    QSet<int> keys;
    int keyWidth = 0;
    int value1Width = 70;
    int value2Width = 70;
    int value3Width = 70;
    int placeholderWidth = 70;
    bool hasValue2 = false;
    bool hasValue3 = false;
};

MarkerLegend::MarkerLegend(RectPlotContext *context, QWidget *parent) : QWidget(parent), m_context(context)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MarkerLegend"));
    resize(263, 300);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(3);
    m_layout->setContentsMargins(0, 16, 0, 0);
    m_spacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    m_layout->addItem(m_spacer);
    setWindowTitle(QCoreApplication::translate("MarkerLegend", "Form"));
    QMetaObject::connectSlotsByName(this);
    hide();

    // Rows are made when their marker first shows: eighty per plot built at start cost more
    // than the rest of the plot together, and most are never seen.
    m_items.fill(QVector<MarkerStatusItem *>(kMarkers, nullptr), kTraces);

    m_searchPanel = new QWidget(this);
    m_searchPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_searchPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_searchGrid = new QWidget(m_searchPanel);
    m_searchGrid->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *grid = new QGridLayout(m_searchGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    const char *words[kSearchRows] = {
        QT_TRANSLATE_NOOP("MarkerLegend", "BW"),  QT_TRANSLATE_NOOP("MarkerLegend", "Center"),
        QT_TRANSLATE_NOOP("MarkerLegend", "Low"), QT_TRANSLATE_NOOP("MarkerLegend", "High"),
        QT_TRANSLATE_NOOP("MarkerLegend", "Q"),   QT_TRANSLATE_NOOP("MarkerLegend", "Loss")};
    for (int r = 0; r < kSearchRows; ++r) {
        auto *c = new QLabel(caption(words[r]), m_searchGrid);
        auto *v = new QLabel(m_searchGrid);
        for (QLabel *l : {c, v}) {
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        }
        grid->addWidget(c, r, 0);
        grid->addWidget(v, r, 1);
        m_searchCaptions.push_back(c);
        m_searchValues.push_back(v);
    }
    // Shown under the rows while the result's trace has moved on from the sweep it came from.
    m_searchAge = new QLabel(m_searchGrid);
    m_searchAge->setObjectName(QStringLiteral("searchAgeLabel"));
    m_searchAge->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_searchAge->hide();
    grid->addWidget(m_searchAge, kSearchRows, 0, 1, 2);
    m_layout->insertWidget(m_layout->indexOf(m_spacer), m_searchPanel);
    m_searchPanel->hide();
    // The block takes the rows' ground, so no trace runs through its texts.
    m_searchGrid->setAutoFillBackground(true);
    const auto paintGround = [this] {
        QPalette palette = m_searchGrid->palette();
        palette.setColor(QPalette::Window,
                         Controls::ThemeManager::instance()->getColor(QStringLiteral("readoutGroundColor")));
        m_searchGrid->setPalette(palette);
    };
    paintGround();
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, paintGround);

    if (context && context->traceManager)
        connect(context->traceManager, &TraceManager::traceRenderStateChanged, this,
                [this](int) { m_dirty = true; });
    if (context && context->markerManager) {
        MarkerManager *mm = context->markerManager;
        connect(mm, &MarkerManager::markerReadoutsChanged, this,
                [this](const QVector<MarkerTypes::Key> &) { m_dirty = true; });
        connect(mm, &MarkerManager::markerActiveChanged, this, [this](int, int, bool) { m_dirty = true; });
        connect(mm, &MarkerManager::selectedMarkerChanged, this, [this](int, int) { m_dirty = true; });
    }
}

MarkerLegend::~MarkerLegend() = default;

MarkerStatusItem *MarkerLegend::row(int t, int m)
{
    if (t < 0 || t >= kTraces || m < 0 || m >= kMarkers)
        return nullptr;
    MarkerStatusItem *&item = m_items[t][m];
    if (item)
        return item;
    // In trace-then-marker order, ahead of the search panel and the spacer.
    int at = 0;
    for (int k = 0; k < t * kMarkers + m; ++k)
        at += m_items.at(k / kMarkers).at(k % kMarkers) ? 1 : 0;
    item = new MarkerStatusItem(this);
    m_layout->insertWidget(at, item);
    const QVector<QColor> palette = m_context ? m_context->palette : QVector<QColor>();
    if (!palette.isEmpty())
        item->setColor(palette.at(t % palette.size()));
    item->setRightAligned(m_rightAligned);
    item->hide();
    // Its widths are measured in the styled font before it first shows.
    item->ensurePolished();
    item->setMouseEventRouter(
        [this](QMouseEvent *e) { return routeMouse(e, e->type() == QEvent::MouseButtonPress); });
    connect(item, &MarkerStatusItem::clicked, this, [this, t, m] {
        if (m_context && m_context->markerManager)
            m_context->markerManager->selectMarker(t + 1, m + 1);
    });
    return item;
}

bool MarkerLegend::routeMouse(QMouseEvent *e, bool press)
{
    RectangularDisplay *display = m_context ? m_context->display : nullptr;
    if (!display)
        return false;
    const QPointF local = display->mapFromGlobal(e->globalPos());
    if (press) {
        int t = -1;
        int m = -1;
        if (!display->hitTestMarker(local, &t, &m))
            return false;
    }
    // A marker lying under the legend is dragged through it.
    const QPointF window = display->window()->mapFromGlobal(e->globalPos());
    QMouseEvent routed(e->type(), local, window, e->screenPos(), e->button(), e->buttons(), e->modifiers(),
                       e->source());
    QCoreApplication::sendEvent(display, &routed);
    return true;
}

// The grid a trace shows now, told by its first three points: a sweep in progress, whose points
// arrive from the start, has the grid of the whole sweep. Not known below three points.
MarkerLegend::SweepGrid MarkerLegend::gridOf(int traceId) const
{
    const TraceSamples *data =
        m_context && m_context->traceManager ? m_context->traceManager->traceData(traceId) : nullptr;
    if (!data || data->x.size() < 3)
        return SweepGrid{};
    return SweepGrid{true, data->x.at(0), data->x.at(1), data->x.at(2)};
}

// Whether the shown trace is no longer the sweep the result was found on: it shows another grid.
// A new sweep of a running measurement on the same grid is still that sweep. A result found
// before its trace had data (a restored one) takes the first grid the trace then shows.
bool MarkerLegend::resultOfEarlierSweep(int traceId)
{
    const SweepGrid now = gridOf(traceId);
    if (!now.known)
        return false;
    if (!m_searchSweep.known)
        m_searchSweep = now;
    return !(now == m_searchSweep);
}

// When a result was found: kept while the same result (trace and sweep) comes again.
void MarkerLegend::stampResult(int traceId, quint64 revision)
{
    if (m_searchTime.isValid() && m_searchStamp == qMakePair(traceId, revision))
        return;
    m_searchStamp = qMakePair(traceId, revision);
    m_searchSweep = gridOf(traceId);
    m_searchTime = QDateTime::currentDateTime();
}

void MarkerLegend::setBandwidthSearchResult(const BandwidthSearchResult &result)
{
    stampResult(result.traceId, result.dataRevision);
    m_bandwidthResult = result;
    m_bandwidthShown = true;
    m_xDbShown = false;
    m_searchGridWidth = m_searchGridHeight = 0;
    m_dirty = true;
    refresh();
}

void MarkerLegend::setXDbSearchResult(const XDbSearchResult &result)
{
    stampResult(result.traceId, result.dataRevision);
    m_xDbResult = result;
    m_bandwidthShown = false;
    m_xDbShown = true;
    m_searchGridWidth = m_searchGridHeight = 0;
    m_dirty = true;
    refresh();
}

void MarkerLegend::clearSearchResults()
{
    if (!m_bandwidthShown && !m_xDbShown)
        return;
    m_bandwidthResult = BandwidthSearchResult{};
    m_xDbResult = XDbSearchResult{};
    m_bandwidthShown = m_xDbShown = false;
    m_searchGridWidth = m_searchGridHeight = 0;
    m_dirty = true;
    refresh();
}

void MarkerLegend::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateSide();
}

void MarkerLegend::refresh()
{
    if (!refreshDue())
        return;
    RectangularDisplay *display = m_context->display;
    m_tableResolution = tableResolution();
    RowTable table = collectRows(m_tableResolution);
    for (int key : m_visibleKeys)
        if (!table.keys.contains(key))
            m_items[key / kMarkers][key % kMarkers]->hide();
    m_visibleKeys = table.keys;
    table.value1Width = std::max(table.value1Width, table.placeholderWidth);

    updateSearchPanel();
    const bool panelVisible = m_searchPanel && !m_searchPanel->isHidden();
    const bool hideLegend = table.rows.isEmpty() && !panelVisible;
    applyColumnWidths(table, panelVisible);
    const QMargins margins = m_layout->contentsMargins();
    const int count = table.rows.size() + (panelVisible ? 1 : 0);
    const int overhead = margins.top() + margins.bottom() + m_layout->spacing() * std::max(0, count - 1);
    const int summedHeight = hideLegend ? 0 : fitBoxWidth(table, panelVisible, overhead);
    markSelectedRow();
    if (hideLegend) {
        hide();
        m_lastSize = size();
        m_shown = false;
        return;
    }
    const int computed = overhead + summedHeight;
    // Rows may ask the layout for more than their hint once wrapped to the width.
    m_layout->invalidate();
    int height = std::max(computed, m_layout->minimumSize().height());
    if (height > heightRoom())
        height = keepWhatFits(heightRoom());
    setFixedHeight(height);
    m_layout->activate();
    if (!m_shown) {
        m_layout->activate();
        if (!display->placeMarkerLegend(true)) {
            m_dirty = true;
            return;
        }
    } else if (size() != m_lastSize) {
        display->placeMarkerLegend(false);
    }
    const bool wasShown = m_shown;
    updateSide();
    if (!wasShown)
        m_layout->activate();
    show();
    m_lastSize = size();
    m_shown = true;
}

// A hidden plot refreshes when it shows again; a visible one at most once a second unless
// something changed.
bool MarkerLegend::refreshDue()
{
    if (!m_context || !m_context->display || !m_context->traceManager || !m_context->markerManager)
        return false;
    if (!m_context->display->isVisible()) {
        m_dirty = true;
        return false;
    }
    if (!m_dirty && m_refreshTimer.isValid() && m_refreshTimer.elapsed() < 1000)
        return false;
    m_dirty = false;
    m_refreshTimer.restart();
    if (!m_shown)
        ensurePolished();
    return true;
}

// One resolution for the whole table: the finest point spacing of the traces it lists.
double MarkerLegend::tableResolution() const
{
    TraceManager *tm = m_context->traceManager;
    double resolution = std::numeric_limits<double>::quiet_NaN();
    QSet<int> measured;
    for (const MarkerTypes::Key &k : m_context->markerManager->listAllKeys(true)) {
        if (measured.contains(k.curveId) || !tm->isTraceRenderVisible(k.curveId))
            continue;
        measured.insert(k.curveId);
        if (const TraceSamples *data = tm->traceData(k.curveId)) {
            const double r = MarkerFormat::stimulusResolution(data->x);
            if (std::isfinite(r) && !(r >= resolution))
                resolution = r;
        }
    }
    // Before the first data of a sweep the whole table reads at the grid that sweep asked for.
    if (!std::isfinite(resolution))
        resolution = m_context->markerManager->sweepResolution();
    return resolution;
}

MarkerLegend::RowTable MarkerLegend::collectRows(double resolution)
{
    RectangularDisplay *display = m_context->display;
    TraceManager *tm = m_context->traceManager;
    MarkerManager *mm = m_context->markerManager;
    RowTable table;
    for (const MarkerTypes::Key &k : mm->listAllKeys(true)) {
        const int t = k.curveId;
        const int m = k.localId;
        if (t - 1 < 0 || t - 1 >= kTraces || m - 1 < 0 || m - 1 >= kMarkers || !tm->isTraceRenderVisible(t))
            continue;
        MarkerStatusItem *item = row(t - 1, m - 1);
        const MarkerManager::Readout readout = mm->readout(t, m);
        if (!readout.valid)
            continue;
        MarkerRow r;
        r.item = item;
        r.name = markerCaption(readout.name);
        r.stimulus = PlotInteraction::markerLegendStimulusText(
            display->xAxisMode(), readout.isDelta ? readout.deltaKey : readout.key, tm->tdrTimeAxis(),
            resolution, readout.isDelta);
        PlotInteraction::splitReadoutValue(tm->traceFormat(t), readout.valueText, r.value1, r.value2,
                                           r.value3);
        measureRow(r, &table);
        table.rows.push_back(r);
        table.keys.insert((t - 1) * kMarkers + (m - 1));
    }
    return table;
}

void MarkerLegend::measureRow(const MarkerRow &r, RowTable *table)
{
    table->hasValue2 = table->hasValue2 || !r.value2.isEmpty();
    table->hasValue3 = table->hasValue3 || !r.value3.isEmpty();
    // Measured in the bold face a selected row uses, so no value is clipped either way.
    QFont valueFont = r.item->font();
    valueFont.setBold(true);
    const QFontMetrics fm(valueFont);
    table->keyWidth = std::max(table->keyWidth, fm.horizontalAdvance(r.stimulus) + 4);
    if (r.value2.isEmpty()) {
        table->placeholderWidth =
            std::max(table->placeholderWidth, fm.horizontalAdvance(QStringLiteral("-xxx.xxxdB")) + 4);
        // Digits run wider than the placeholder's x: "-114.915dB" would be clipped by it.
        table->value1Width = std::max(table->value1Width, fm.horizontalAdvance(r.value1) + 4);
    } else {
        // The second and third values sit 12 px in from their pill's left edge.
        table->value1Width = std::max(table->value1Width, fm.horizontalAdvance(r.value1) + 8);
        table->value2Width = std::max(table->value2Width, fm.horizontalAdvance(r.value2) + 20);
        if (!r.value3.isEmpty())
            table->value3Width = std::max(table->value3Width, fm.horizontalAdvance(r.value3) + 20);
    }
}

// A box on the right keeps its widest columns so its left edge does not jump; one on the left
// follows its rows.
void MarkerLegend::applyColumnWidths(const RowTable &table, bool panelVisible)
{
    if (table.rows.isEmpty()) {
        m_leftKeyWidth = m_stickyKeyWidth = m_stickyValue1Width = m_stickyValue2Width = m_stickyValue3Width =
            0;
        if (!panelVisible)
            m_stickyWidth = 0;
        return;
    }
    const int key = std::max(20, table.keyWidth);
    const int w2 = table.hasValue2 ? table.value2Width : 0;
    const int w3 = table.hasValue3 ? table.value3Width : 0;
    int useKey, use1, use2, use3;
    if (m_rightAligned) {
        m_leftKeyWidth = 0;
        m_stickyKeyWidth = std::max(m_stickyKeyWidth, key);
        m_stickyValue1Width = std::max(m_stickyValue1Width, table.value1Width);
        if (table.hasValue2)
            m_stickyValue2Width = std::max(m_stickyValue2Width, w2);
        if (table.hasValue3)
            m_stickyValue3Width = std::max(m_stickyValue3Width, w3);
        useKey = m_stickyKeyWidth;
        use1 = m_stickyValue1Width;
        use2 = m_stickyValue2Width;
        use3 = m_stickyValue3Width;
    } else {
        m_leftKeyWidth = std::max(m_leftKeyWidth, key);
        m_stickyKeyWidth = m_stickyValue1Width = m_stickyValue2Width = m_stickyValue3Width = 0;
        useKey = m_leftKeyWidth;
        use1 = table.value1Width;
        use2 = w2;
        use3 = w3;
    }
    for (const MarkerRow &r : table.rows) {
        r.item->setKeyColumnWidth(useKey);
        r.item->setNumLabelWidth(use1, use2, use3);
        r.item->setText(r.name, r.stimulus, r.value1, r.value2, r.value3);
        r.item->setSelectedStatus(false);
        r.item->show();
    }
}

// The tallest box the plotting area holds: 6 px clear of its top and bottom edges, as placed.
int MarkerLegend::heightRoom() const
{
    QCPAxisRect *rect = m_context && m_context->display ? m_context->display->axisRect() : nullptr;
    return rect ? std::max(1, rect->rect().height() - 12) : QWIDGETSIZE_MAX;
}

// Bounded to the plotting area, the box keeps the rows that fit whole from the top and hides the
// rest, so no row is squeezed over another. Returns the height they take.
int MarkerLegend::keepWhatFits(int room)
{
    const QMargins margins = m_layout->contentsMargins();
    int used = margins.top();
    bool first = true;
    bool full = false;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget *part = m_layout->itemAt(i)->widget();
        if (!part || part->isHidden())
            continue;
        const int next = used + (first ? 0 : m_layout->spacing()) +
                         std::max(part->minimumHeight(), part->sizeHint().height());
        if (full || next + margins.bottom() > room) {
            full = true;
            part->hide();
            continue;
        }
        used = next;
        first = false;
    }
    return used + margins.bottom();
}

// The box takes its widest row on one line where the plot has room, and never less than the
// widest value of a wrapped row. Wrapped rows that would make the box taller than the plotting
// area take one line where the plot is wide enough for it. Returns the summed height of its rows
// and search panel; `overhead` is the rest of the box's height.
int MarkerLegend::fitBoxWidth(const RowTable &table, bool panelVisible, int overhead)
{
    QCPAxisRect *rect = m_context->display->axisRect();
    const int available = std::max(180, (rect ? rect->rect().width() : 0) - 230);
    int preferred = 0;
    for (const MarkerRow &r : table.rows)
        preferred = std::max(preferred, r.item->preferredSingleLineWidth());
    if (panelVisible)
        preferred = std::max(preferred, m_searchGridWidth + 14);
    int w = std::max(180, preferred);
    if (m_rightAligned) {
        m_stickyWidth = std::max(m_stickyWidth, w);
        w = m_stickyWidth;
    } else {
        m_stickyWidth = 0;
    }
    int width = std::min(w, available);
    // A wrapped row breaks between its values only, so the box holds at least the widest one.
    for (const MarkerRow &r : table.rows)
        width = std::max(width, r.item->minimumWrappedWidth());
    const auto layOut = [&](int boxWidth) {
        setFixedWidth(boxWidth);
        int summed = 0;
        for (const MarkerRow &r : table.rows) {
            r.item->setLayoutWidth(boxWidth);
            summed += r.item->sizeHint().height();
        }
        if (panelVisible) {
            m_searchPanel->setFixedWidth(boxWidth);
            layoutSearchGrid();
            summed += m_searchPanel->height();
        }
        return summed;
    };
    int summedHeight = layOut(width);
    const int oneLine = std::max(width, preferred);
    if (rect && overhead + summedHeight > heightRoom() && oneLine > width &&
        oneLine <= rect->rect().width() - 16)
        summedHeight = layOut(oneLine);
    return summedHeight;
}

void MarkerLegend::markSelectedRow()
{
    int c = -1;
    int l = -1;
    if (m_context->markerManager->selectedMarker(c, l) && c >= 1 && c <= kTraces && l >= 1 && l <= kMarkers)
        row(c - 1, l - 1)->setSelectedStatus(true);
}

void MarkerLegend::updateSearchPanel()
{
    if (!m_searchPanel || m_searchCaptions.size() != kSearchRows || m_searchValues.size() != kSearchRows)
        return;
    if (!m_bandwidthShown && !m_xDbShown) {
        m_searchPanel->hide();
        return;
    }
    const int traceId = m_bandwidthShown ? m_bandwidthResult.traceId : m_xDbResult.traceId;
    QColor colour = (m_context && m_context->display)
                        ? RectangularDisplay::traceTextColor(m_context->display->traceColor(traceId))
                        : palette().color(QPalette::WindowText);
    // Once the trace no longer shows the sweep the result was found on, the block reads as the
    // result of an earlier sweep, paler and with its time, until the next search.
    const bool earlier = resultOfEarlierSweep(traceId);
    if (earlier)
        colour = fadedText(colour, shownGround());
    const QString ageText = earlier ? QCoreApplication::translate("MarkerLegend", "Earlier sweep, %1")
                                          .arg(m_searchTime.time().toString(QStringLiteral("HH:mm:ss")))
                                    : QString();
    if (ageText != m_searchAge->text() || earlier != !m_searchAge->isHidden()) {
        m_searchAge->setText(ageText);
        m_searchAge->setVisible(earlier);
        m_searchGridWidth = m_searchGridHeight = 0;
    }
    const QString sheet = QStringLiteral("color:%0;").arg(colour.name());
    // Set again on every refresh, an unchanged sheet would still re-polish the rows.
    for (int r = 0; r < kSearchRows; ++r) {
        for (QLabel *label : {m_searchCaptions[r], m_searchValues[r]})
            if (label->styleSheet() != sheet)
                label->setStyleSheet(sheet);
    }
    if (m_searchAge->styleSheet() != sheet)
        m_searchAge->setStyleSheet(sheet);
    auto setRow = [this](int r, const QString &cap, const QString &value, bool visible) {
        // A longer text than the grid was measured for would be cut: measure again.
        if (m_searchCaptions[r]->text() != cap || m_searchValues[r]->text() != value)
            m_searchGridWidth = m_searchGridHeight = 0;
        m_searchCaptions[r]->setText(cap);
        m_searchValues[r]->setText(value);
        m_searchCaptions[r]->setVisible(visible);
        m_searchValues[r]->setVisible(visible);
    };
    if (m_bandwidthShown && m_bandwidthResult.status == SearchOk) {
        const BandwidthSearchResult &b = m_bandwidthResult;
        setRow(0, caption("BW"), frequencyText(b.bandwidth), true);
        setRow(1, caption("Center"), frequencyText(b.centerX), true);
        setRow(2, caption("Low"), frequencyText(b.leftX), true);
        setRow(3, caption("High"), frequencyText(b.rightX), true);
        setRow(4, caption("Q"), QString::number(b.q, 'f', 3), true);
        setRow(5, caption("Loss"), QString::number(b.centerValue, 'f', 3) + QStringLiteral(" dB"), true);
    } else if (m_bandwidthShown) {
        setRow(0, caption("BW"), QStringLiteral("--"), true);
        for (int r = 1; r < kSearchRows; ++r)
            setRow(r, m_searchCaptions[r]->text(), QString(), false);
    } else {
        const XDbSearchResult &x = m_xDbResult;
        auto freqOrDash = [](double v) { return std::isfinite(v) ? frequencyText(v) : QStringLiteral("--"); };
        setRow(0, caption("X dB"), formatDbOrDash(x.levelDb), true);
        setRow(1, caption("Target"), formatDbOrDash(x.targetValue), true);
        setRow(2, caption("Left"), freqOrDash(x.leftX), x.direction != SearchPanelEnums::Right);
        setRow(3, caption("Right"), freqOrDash(x.rightX), x.direction != SearchPanelEnums::Left);
        setRow(4, m_searchCaptions[4]->text(), QString(), false);
        setRow(5, m_searchCaptions[5]->text(), QString(), false);
    }
    if (m_searchGridWidth < 1) {
        m_searchGrid->setMinimumSize(0, 0);
        m_searchGrid->setMaximumSize(16777215, 16777215);
        m_searchGrid->adjustSize();
        const QSize hint = m_searchGrid->sizeHint();
        m_searchGridWidth = std::max(0, hint.width());
        m_searchGridHeight = std::max(0, hint.height());
        m_searchGrid->setFixedSize(m_searchGridWidth, m_searchGridHeight);
    }
    m_searchPanel->setFixedHeight(m_searchGridHeight + 3);
    m_searchPanel->show();
}

void MarkerLegend::layoutSearchGrid()
{
    if (!m_searchPanel || !m_searchGrid || m_searchGridWidth <= 0)
        return;
    const int p = std::max(0, m_searchPanel->width());
    const int gw = std::min(std::max(p - 14, 0), m_searchGridWidth);
    const int x = m_rightAligned ? std::max(10, p - gw - 4) : 10;
    m_searchGrid->setGeometry(x, 3, gw, m_searchGridHeight);
}

void MarkerLegend::updateSide()
{
    if (!m_context || !m_context->display || !m_context->display->axisRect())
        return;
    const bool right = geometry().center().x() > m_context->display->axisRect()->rect().center().x();
    if (right == m_rightAligned) {
        layoutSearchGrid();
        return;
    }
    m_rightAligned = right;
    for (const QVector<MarkerStatusItem *> &trace : m_items)
        for (MarkerStatusItem *item : trace)
            if (item)
                item->setRightAligned(right);
    const Qt::Alignment a = (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    for (int r = 0; r < m_searchCaptions.size(); ++r) {
        m_searchCaptions[r]->setAlignment(a);
        m_searchValues[r]->setAlignment(a);
    }
    layoutSearchGrid();
}
