/*
 * Drives a stacked side panel with a mode menu, a BW search page, an X dB search page and a DTF
 * page for four plots. The search pages work on a target plot: clicks change the panel's members,
 * the panel emits its own signals, and those are routed to that plot's SearchController, whose
 * state is read back by syncFromController(). The DTF page instead follows the plot selected in
 * the layout and talks straight to its TraceManager. Refresh methods repaint from current state
 * and may run at any time after setup, so handlers end in a refresh instead of patching single
 * buttons.
 */
#include "mainwindow/searchpanel.h"

#include "graph/abstractgraph.h"
#include "graph/layoutmanager.h"
#include "mainwindow/panelnumprofile.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "profile/numkeyboard.h"
#include "traces/tracemanager.h"

#include <QBitmap>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

SearchPlots::~SearchPlots() = default;

namespace {

// The position in this list is the value of the matching entry in dtfWindowButton, so both lists
// must keep the same order. "HAMMING" is at index 3, which is also the value
// refreshTransformPage() falls back to when there is no trace.
const QStringList &windowNames()
{
    static const QStringList names{"RECTANGULAR", "GAUSSIAN", "HANN", "HAMMING", "BLACKMAN"};
    return names;
}

// A refresh never re-selects what a button already shows; an unknown value leaves it as it is.
void selectEnumQuietly(EnumTextButton *button, int value)
{
    QString text;
    bool known = false;
    for (const EnumTextButton::EnumSpec &entrySpec : button->enums()) {
        if (entrySpec.value == value) {
            text = entrySpec.text;
            known = true;
        }
    }
    if (!known)
        return;
    // The label is compared as well as the value because refresh code writes "--" straight to the
    // label; a button in that state has to be set again. The property lets the first call through
    // even if the button already reports this value.
    if (button->property("dtfEnumInitialized").toBool() && button->labelText() == text &&
        button->currentEnumValue() == value)
        return;
    button->setProperty("dtfEnumInitialized", true);
    button->setCurrentEnum(value);
}

void openKeypadWithResult(PanelNumProfile *profile, QWidget *anchor, std::function<void(bool)> callback)
{
    // The keyboard receives a raw pointer, so the static keeps the adapter alive after this
    // function returns. It is replaced by the next call made through this function.
    static std::shared_ptr<PanelNumProfileAdapter> adapter;
    adapter = std::make_shared<PanelNumProfileAdapter>(profile);
    Profile::NumKeyboard::instance()->showPopupWithResult(profile, adapter.get(), anchor, 1,
                                                          std::move(callback));
}

void openKeypad(PanelNumProfile *profile, QWidget *anchor)
{
    // This static is separate from the one in openKeypadWithResult(), so opening a level keypad
    // does not release the adapter of a velocity factor or range edit.
    static std::shared_ptr<PanelNumProfileAdapter> adapter;
    adapter = std::make_shared<PanelNumProfileAdapter>(profile);
    Profile::NumKeyboard::instance()->showPopup(profile, adapter.get(), anchor, 1, nullptr);
}

// A copy of the transform state of one trace, so that callers hold no TraceInfo pointer. With no
// trace, exists stays false and the defaults below apply.
struct TdrView
{
    bool exists = false, on = false, sync = false, busy = false, avail = false, retry = false;
    QString mode = QStringLiteral("LOWPASS");
    QString window = QStringLiteral("HAMMING");
    double vf = 0.76;
    QString status;
    TraceManager::SParam sParam = TraceManager::SParam::S11;
};

TdrView tdrView(const TraceManager *tm, int id)
{
    TdrView v;
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(id) : nullptr;
    if (!info)
        return v;
    v.exists = true;
    v.on = info->tdrEnabled;
    v.busy = info->tdrSynchronizing;
    v.avail = info->tdrAvailable;
    // The transform counts as in effect only when it is enabled, available, idle and not faulted.
    // A trace that is enabled and available but faulted gives sync = false and retry = true, which
    // is the case that brings up the Retry button.
    v.sync = info->tdrEnabled && info->tdrAvailable && !info->tdrSynchronizing && !info->tdrFaulted;
    v.retry = info->tdrFaulted;
    v.mode = info->tdr.mode;
    v.window = info->tdr.window;
    v.vf = info->tdr.velocityFactor;
    v.status = info->tdrStatus;
    v.sParam = info->sParam;
    return v;
}

} // namespace

// The order of the steps matters. The form must exist before anything looks up a button, and the
// controllers must be in the list before setupSearchPages(), because that call already picks a
// target plot and reads its settings.
SearchPanel::SearchPanel(Graph::LayoutManager *layoutManager, SearchPlots *plots, QWidget *parent,
                         ControllerFactory factory)
    : QWidget(parent), m_layoutManager(layoutManager), m_plots(plots)
{
    setupForm();
    const QPixmap mask(QStringLiteral(":/btn21"));
    if (!mask.isNull()) {
        for (QPushButton *b : findChildren<QPushButton *>())
            b->setMask(mask.mask());
    }
    if (m_plots) {
        for (int i = 0; i < 4; ++i) {
            // Without a factory a null entry is still appended, so the list index stays equal to
            // the plot index. controllerAt() and its callers therefore have to accept null.
            SearchController *c = factory ? factory(i, m_plots->traceManager(i), m_plots->markerManager(i),
                                                    m_plots->display(i), this)
                                          : nullptr;
            m_searchControllers.append(c);
        }
    }
    setupSearchPages();
    setupTransformPage();
    connectSearchControllers();
    syncFromController();
}

SearchPanel::~SearchPanel()
{
    disconnectTraceManager();
}

// Creates the widgets only; the signals are connected in the setup methods. The object names given
// here are the keys that control() is called with elsewhere, so a name has to be changed in both
// places.
void SearchPanel::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SearchPanel"));
    resize(213, 430);
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("searchStackedWidget"));
    layout->addWidget(m_stack);

    // The page is created without a parent because addWidget() hands it to the stack, which then
    // owns it. The returned layout is installed on the page, so its parentWidget() is the right
    // parent for the page's buttons.
    auto page = [this](const char *name, const char *layoutName) {
        auto *w = new QWidget;
        w->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(w);
        l->setObjectName(QLatin1String(layoutName));
        l->setSpacing(3);
        l->setContentsMargins(0, 0, 0, 0);
        m_stack->addWidget(w);
        return l;
    };
    auto push = [](QVBoxLayout *l, const char *name, const QString &text) {
        auto *b = new QPushButton(text, l->parentWidget());
        b->setObjectName(QLatin1String(name));
        l->addWidget(b);
        return b;
    };
    auto choice = [](QVBoxLayout *l, const char *name, const QString &text) {
        auto *b = new EnumTextButton(l->parentWidget());
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        l->addWidget(b);
        return b;
    };
    auto value = [](QVBoxLayout *l, const char *name, const QString &text, const QString &v) {
        auto *b = new LabelButton(l->parentWidget());
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setLabelText(v);
        l->addWidget(b);
        return b;
    };
    // The expanding spacer has to be added last: it takes up the free height and keeps the buttons
    // at the top of the page.
    auto end = [](QVBoxLayout *l) {
        l->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    };

    QVBoxLayout *mode = page("searchModePage", "searchModeLayout");
    push(mode, "bwSearchMenuButton", tr("BW Search"));
    push(mode, "xDbSearchMenuButton", tr("X dB Search"));
    push(mode, "dtfMenuButton", tr("DTF"));
    end(mode);
    QVBoxLayout *bw = page("bandwidthPage", "bandwidthLayout");
    choice(bw, "bwSearchButton", tr("BW Search"));
    choice(bw, "referenceToButton", tr("Reference To"));
    value(bw, "bwLevelButton", tr("BW Level"), QStringLiteral("-3.000 dB"));
    push(bw, "searchButton", tr("Search"));
    push(bw, "clearResultButton", tr("Clear Result"));
    end(bw);
    QVBoxLayout *xdb = page("xDbPage", "xDbLayout");
    choice(xdb, "xDbSearchButton", tr("X dB Search"));
    choice(xdb, "xDbReferenceToButton", tr("Reference To"));
    value(xdb, "xDbLevelButton", tr("X dB"), QStringLiteral("-3.000 dB"));
    choice(xdb, "directionButton", tr("Direction"));
    push(xdb, "xDbExecuteButton", tr("Search"));
    push(xdb, "xDbClearResultButton", tr("Clear Result"));
    end(xdb);
    QVBoxLayout *dtf = page("dtfPage", "dtfLayout");
    choice(dtf, "dtfTraceButton", tr("Trace"));
    LabelButton *enabled = value(dtf, "dtfEnabledButton", tr("Enabled"), tr("OFF"));
    enabled->setCheckable(true);
    QPushButton *retry = push(dtf, "dtfRetryButton", tr("Retry"));
    retry->setMinimumSize(42, 22);
    retry->setMaximumSize(48, 24);
    QFont f = retry->font();
    f.setPointSize(8);
    retry->setFont(f);
    retry->hide();
    choice(dtf, "dtfModeButton", tr("Transform"));
    choice(dtf, "dtfFormatButton", tr("Format"));
    choice(dtf, "dtfWindowButton", tr("Window"));
    value(dtf, "dtfVfButton", tr("Vel. Factor"), QStringLiteral("0.76"));
    choice(dtf, "dtfAxisButton", tr("X Axis"));
    value(dtf, "dtfStartButton", tr("Start"), QString());
    value(dtf, "dtfStopButton", tr("Stop"), QString());
    end(dtf);
    // Index 0 is the mode menu, as it was the first page added.
    m_stack->setCurrentIndex(0);
}

// ---------------------------------------------------------------- search pages

void SearchPanel::setupSearchPages()
{
    QWidget *bandwidthPage = control<QWidget>("bandwidthPage");
    QWidget *xDbPage = control<QWidget>("xDbPage");
    // The return index 0 refers to the mode menu page by its position in the stack. Inserting a
    // page before that one in setupForm() would make these values point to the wrong page.
    bandwidthPage->setProperty("ReturnPageIndexProperty", 0);
    xDbPage->setProperty("ReturnPageIndexProperty", 0);
    connect(control<QPushButton>("bwSearchMenuButton"), &QPushButton::clicked, this,
            [this, bandwidthPage] { m_stack->setCurrentWidget(bandwidthPage); });
    connect(control<QPushButton>("xDbSearchMenuButton"), &QPushButton::clicked, this,
            [this, xDbPage] { m_stack->setCurrentWidget(xDbPage); });

    // The values match the handlers below, which read 0 as Peak and any other value as Marker.
    const QList<EnumTextButton::EnumSpec> refs{{0, tr("Peak")}, {1, tr("Marker")}};
    control<EnumTextButton>("referenceToButton")->setEnums(refs);
    control<EnumTextButton>("xDbReferenceToButton")->setEnums(refs);
    control<EnumTextButton>("directionButton")
        ->setEnums({{0, tr("Left")}, {1, tr("Right")}, {2, tr("Both")}});

    // The keypad profiles hold no value of their own: they read and write the panel's members
    // through these two functions. A level loaded by syncFromController() is thus what the keypad
    // reads next.
    m_levelProfile =
        new PanelNumProfile([this] { return m_levelDb; }, [this](double v) { m_levelDb = v; }, this);
    m_xDbLevelProfile =
        new PanelNumProfile([this] { return m_xDbLevelDb; }, [this](double v) { m_xDbLevelDb = v; }, this);
    for (auto pair :
         {std::make_pair(m_levelProfile, tr("BW Level")), std::make_pair(m_xDbLevelProfile, tr("X dB"))}) {
        pair.first->setName(pair.second);
        pair.first->setObjectName(pair.second);
        pair.first->unitType = Profile::UnitDb;
        pair.first->decimals = 3;
        pair.first->step = 0.001;
    }
    // A changed level is repainted first and then announced; connectSearchControllers() passes the
    // signal on to the target controller.
    connect(m_levelProfile, &Profile::BaseProfile::profileChanged, this, [this] {
        refreshTexts();
        emit levelChanged(m_levelDb);
    });
    connect(m_xDbLevelProfile, &Profile::BaseProfile::profileChanged, this, [this] {
        refreshTexts();
        emit xDbLevelChanged(m_xDbLevelDb);
    });

    // Both search pages share one target plot, so a choice on either page moves both. The layout
    // area is selected first; if that already changes the target through selectedGraphChanged, the
    // second call finds the same plot and only refreshes.
    const auto pickPlot = [this](int plot) {
        selectLayoutAreaForPlot(plot);
        setTargetPlot(plot, true);
    };
    connect(control<EnumTextButton>("bwSearchButton"), &EnumTextButton::currentItemEdited, this, pickPlot);
    connect(control<EnumTextButton>("xDbSearchButton"), &EnumTextButton::currentItemEdited, this, pickPlot);
    connect(control<EnumTextButton>("referenceToButton"), &EnumTextButton::currentItemEdited, this,
            [this](int v) {
                const Reference r = v ? Marker : Peak;
                // An unchanged value ends here. This also keeps a button update made by
                // refreshTexts() from going back to the controller as if the user had edited it.
                if (r == m_reference)
                    return;
                m_reference = r;
                refreshTexts();
                emit referenceChanged(r);
            });
    connect(control<EnumTextButton>("xDbReferenceToButton"), &EnumTextButton::currentItemEdited, this,
            [this](int v) {
                const Reference r = v ? Marker : Peak;
                if (r == m_xDbReference)
                    return;
                m_xDbReference = r;
                refreshTexts();
                emit xDbReferenceChanged(r);
            });
    connect(control<EnumTextButton>("directionButton"), &EnumTextButton::currentItemEdited, this,
            [this](int v) {
                // Clamped before the cast so that the enum only takes listed values: 5 becomes 2
                // (Both) and -1 becomes 0 (Left).
                const Direction d = Direction(std::min(std::max(v, 0), 2));
                if (d == m_xDbDirection)
                    return;
                m_xDbDirection = d;
                refreshTexts();
                emit xDbDirectionChanged(d);
            });
    connect(control<LabelButton>("bwLevelButton"), &QAbstractButton::clicked, this,
            [this] { openKeypad(m_levelProfile, control<QWidget>("bwLevelButton")); });
    connect(control<LabelButton>("xDbLevelButton"), &QAbstractButton::clicked, this,
            [this] { openKeypad(m_xDbLevelProfile, control<QWidget>("xDbLevelButton")); });
    connect(control<QPushButton>("searchButton"), &QPushButton::clicked, this, [this] {
        if (!canSearch())
            return;
        // The trace that will be searched need not be the active one, so it is activated first.
        // The request is dropped when there is no such trace or it cannot be selected.
        const int t = activateSearchTrace();
        if (t > 0)
            emit searchRequested(m_targetPlotIndex, t);
    });
    connect(control<QPushButton>("xDbExecuteButton"), &QPushButton::clicked, this, [this] {
        if (!canSearch())
            return;
        const int t = activateSearchTrace();
        if (t > 0)
            emit xDbSearchRequested(m_targetPlotIndex, t);
    });
    connect(control<QPushButton>("clearResultButton"), &QPushButton::clicked, this, [this] {
        const int t = searchTraceId();
        if (t > 0 && m_currentResultAvailable) {
            // The request goes out before the flag is cleared. Clearing the flag here disables the
            // button at once, without depending on a resultChanged signal from the controller.
            emit clearResultRequested(m_targetPlotIndex, t);
            m_currentResultAvailable = false;
            refreshEnabledStates();
        }
    });
    connect(control<QPushButton>("xDbClearResultButton"), &QPushButton::clicked, this, [this] {
        const int t = searchTraceId();
        if (t > 0 && m_currentXDbResultAvailable) {
            emit xDbClearResultRequested(m_targetPlotIndex, t);
            m_currentXDbResultAvailable = false;
            refreshEnabledStates();
        }
    });
    if (m_layoutManager) {
        connect(m_layoutManager, &Graph::LayoutManager::visibleGraphsChanged, this,
                &SearchPanel::refreshPlotChoices);
        // A graph that belongs to none of the four plots gives -1, which leaves the panel with no
        // target and its search buttons disabled.
        connect(m_layoutManager, &Graph::LayoutManager::selectedGraphChanged, this,
                [this](Graph::AbstractGraph *g) { setTargetPlot(plotIndexForGraph(g), true); });
    }
    // Picks the initial target plot. Signals emitted during this call do not reach the controllers
    // yet, since connectSearchControllers() runs later in the constructor; the settings are read
    // directly instead.
    refreshPlotChoices();
    refreshTexts();
    refreshEnabledStates();
}

// Returns null for an index outside the list, such as the -1 that stands for no target, and also
// for a plot that has no controller.
SearchController *SearchPanel::controllerAt(int plot) const
{
    return plot >= 0 && plot < m_searchControllers.size() ? m_searchControllers.at(plot) : nullptr;
}

SearchController *SearchPanel::targetController() const
{
    return controllerAt(m_targetPlotIndex);
}

// The panel listens to its own signals here, so the page handlers need not know about controllers.
// Setting changes go to the current target, while search and clear requests carry their own plot
// and trace numbers.
void SearchPanel::connectSearchControllers()
{
    connect(this, &SearchPanel::referenceChanged, this, [this](Reference r) {
        if (SearchController *c = targetController())
            c->setReference(searchTraceId(), int(r));
    });
    connect(this, &SearchPanel::levelChanged, this, [this](double v) {
        if (SearchController *c = targetController())
            c->setLevel(searchTraceId(), v);
    });
    connect(this, &SearchPanel::xDbReferenceChanged, this, [this](Reference r) {
        if (SearchController *c = targetController())
            c->setXDbReference(searchTraceId(), int(r));
    });
    connect(this, &SearchPanel::xDbLevelChanged, this, [this](double v) {
        if (SearchController *c = targetController())
            c->setXDbLevel(searchTraceId(), v);
    });
    connect(this, &SearchPanel::xDbDirectionChanged, this, [this](Direction d) {
        if (SearchController *c = targetController())
            c->setXDbDirection(searchTraceId(), int(d));
    });
    connect(this, &SearchPanel::searchRequested, this, [this](int i, int t) {
        if (SearchController *c = controllerAt(i))
            c->search(t);
    });
    connect(this, &SearchPanel::clearResultRequested, this, [this](int i, int t) {
        if (SearchController *c = controllerAt(i))
            c->clearResult(t);
    });
    connect(this, &SearchPanel::xDbSearchRequested, this, [this](int i, int t) {
        if (SearchController *c = controllerAt(i))
            c->searchXDb(t);
    });
    connect(this, &SearchPanel::xDbClearResultRequested, this, [this](int i, int t) {
        if (SearchController *c = controllerAt(i))
            c->clearXDbResult(t);
    });
    for (int i = 0; i < m_searchControllers.size(); ++i) {
        SearchController *c = m_searchControllers.at(i);
        if (!c)
            continue;
        // Each controller reports for its own plot, so the index is captured and compared. Only
        // news about the target plot and its search trace may touch the page; a change on another
        // plot is read when that plot becomes the target.
        connect(c, &SearchController::stateChanged, this, [this, i](int traceId) {
            if (i == m_targetPlotIndex && traceId == searchTraceId())
                syncFromController();
        });
        connect(c, &SearchController::resultChanged, this, [this, i](int traceId, bool available) {
            // The flag is compared as well, so a repeated report of the same state causes no
            // refresh.
            if (i == m_targetPlotIndex && traceId == searchTraceId() &&
                available != m_currentResultAvailable) {
                m_currentResultAvailable = available;
                refreshEnabledStates();
            }
        });
        connect(c, &SearchController::xDbResultChanged, this, [this, i](int traceId, bool available) {
            if (i == m_targetPlotIndex && traceId == searchTraceId() &&
                available != m_currentXDbResultAvailable) {
                m_currentXDbResultAvailable = available;
                refreshEnabledStates();
            }
        });
    }
}

// Plots are matched by comparing display pointers. Returns -1 for a null graph, without plots, or
// for a graph that is not one of the four.
int SearchPanel::plotIndexForGraph(Graph::AbstractGraph *graph) const
{
    if (!graph || !m_plots)
        return -1;
    for (int i = 0; i < 4; ++i) {
        if (m_plots->display(i) == graph)
            return i;
    }
    return -1;
}

int SearchPanel::selectedPlotIndex() const
{
    if (!m_layoutManager)
        return -1;
    // An area number is a position in the layout, not a plot number: area 0 may show plot 2. The
    // widget in the area is therefore looked up and mapped back to its plot.
    const int area = m_layoutManager->selectedAreaIndex();
    if (area < 0 || area > 3)
        return -1;
    return plotIndexForGraph(m_layoutManager->widget(area));
}

// Chooses the trace a search works on: the active trace if it is visible and in dB magnitude,
// otherwise the first trace in traceIds() that is. If trace 1 is active in another format and
// trace 2 is visible in dB magnitude, the result is 2. Returns -1 when none fits.
int SearchPanel::searchTraceId() const
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    if (!tm)
        return -1;
    const auto usable = [tm](int id) {
        return id > 0 && tm->isTraceRenderVisible(id) &&
               tm->traceFormat(id) == TraceManager::FormatMagnitudeDb;
    };
    if (usable(tm->activeTraceId()))
        return tm->activeTraceId();
    for (int id : tm->traceIds()) {
        if (usable(id))
            return id;
    }
    return -1;
}

// Asks for more than a usable trace: the plot must also have a display and its x axis mode must be
// 0. The search buttons are enabled by this test, and the click handlers repeat it in case the
// state has changed.
bool SearchPanel::canSearch() const
{
    if (!m_plots || m_targetPlotIndex < 0 || !m_plots->display(m_targetPlotIndex))
        return false;
    TraceManager *tm = m_plots->traceManager(m_targetPlotIndex);
    const int t = searchTraceId();
    return tm && t >= 1 && tm->isTraceRenderVisible(t) &&
           tm->traceFormat(t) == TraceManager::FormatMagnitudeDb &&
           m_plots->xAxisMode(m_targetPlotIndex) == 0;
}

int SearchPanel::activateSearchTrace()
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    const int t = searchTraceId();
    if (!tm || t < 1)
        return -1;
    // An already active trace is not selected again, which avoids a needless selection change.
    // Otherwise the id is returned only if selectTrace() succeeds.
    if (t == tm->activeTraceId())
        return t;
    return tm->selectTrace(t) ? t : -1;
}

// Rebuilds the list of selectable plots from the visible graphs and keeps the target valid. Graphs
// that are not among the four plots are left out.
void SearchPanel::refreshPlotChoices()
{
    QList<EnumTextButton::EnumSpec> choices;
    if (m_layoutManager && m_plots) {
        for (Graph::AbstractGraph *g : m_layoutManager->visibleGraphs()) {
            const int i = plotIndexForGraph(g);
            if (i >= 0)
                choices.append({i, g->displayName()});
        }
    }
    control<EnumTextButton>("bwSearchButton")->setEnums(choices);
    control<EnumTextButton>("xDbSearchButton")->setEnums(choices);
    const auto has = [&choices](int v) {
        for (const auto &c : choices) {
            if (c.value == v)
                return true;
        }
        return false;
    };
    // The present target is kept while it is visible, then the selected plot is tried, then the
    // first choice. If plot 2 was the target and gets hidden while plot 1 is selected and visible,
    // the target becomes 1. With an empty list it becomes -1.
    int pick = -1;
    if (has(m_targetPlotIndex))
        pick = m_targetPlotIndex;
    else if (has(selectedPlotIndex()))
        pick = selectedPlotIndex();
    else if (!choices.isEmpty())
        pick = choices.first().value;
    // Listeners are told only if the target really moved; a mere change of the list stays silent.
    setTargetPlot(pick, pick != m_targetPlotIndex);
    refreshTexts();
    refreshEnabledStates();
}

// The single place where the target plot changes. It moves the trace manager connections, reloads
// the settings and repaints before it tells the outside, so a listener sees the panel in its new
// state.
void SearchPanel::setTargetPlot(int plot, bool notify)
{
    // The names of the plots may have changed even though the target did not, so the texts are
    // still refreshed. No signal is emitted here, whatever notify says.
    if (plot == m_targetPlotIndex) {
        refreshTexts();
        refreshEnabledStates();
        return;
    }
    // The old manager is disconnected while the old index still holds. Its handlers read
    // m_targetPlotIndex, so a late signal would otherwise be taken as news about the new plot.
    disconnectTraceManager();
    m_targetPlotIndex = plot;
    // Results belong to one trace of one plot. The flags are dropped here and set again by
    // syncFromController() if the new trace has a result.
    m_currentResultAvailable = m_currentXDbResultAvailable = false;
    connectTraceManager();
    syncFromController();
    refreshTexts();
    refreshEnabledStates();
    if (notify) {
        emit targetPlotChanged(m_targetPlotIndex);
        emit targetTraceChanged(m_targetPlotIndex, searchTraceId());
    }
}

// Follows the trace manager of the target plot only. The connections are stored so that the next
// change of target can remove exactly these.
void SearchPanel::connectTraceManager()
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    if (!tm)
        return;
    m_traceManagerConnections << connect(tm, &TraceManager::selectedTraceChanged, this, [this] {
        m_currentResultAvailable = m_currentXDbResultAvailable = false;
        syncFromController();
        refreshEnabledStates();
        emit targetTraceChanged(m_targetPlotIndex, searchTraceId());
    });
    // A change of visibility or format can change which trace searchTraceId() picks, so the
    // settings have to be read again and not just repainted.
    const auto resync = [this] {
        syncFromController();
        refreshEnabledStates();
    };
    m_traceManagerConnections << connect(tm, &TraceManager::traceRenderStateChanged, this, resync);
    m_traceManagerConnections << connect(tm, &TraceManager::traceDisplayFormatChanged, this, resync);
    // The removed trace may have been the search trace. The flags are cleared first, and the sync
    // then reads the state of whichever trace is picked next.
    m_traceManagerConnections << connect(tm, &TraceManager::traceRemoved, this, [this] {
        m_currentResultAvailable = m_currentXDbResultAvailable = false;
        syncFromController();
        refreshEnabledStates();
    });
}

// Removes only the stored connections. The DTF page has its own connections to the same trace
// managers, and a blanket disconnect would cut those too.
void SearchPanel::disconnectTraceManager()
{
    for (const QMetaObject::Connection &c : qAsConst(m_traceManagerConnections))
        disconnect(c);
    m_traceManagerConnections.clear();
}

// Loads the settings and result flags of the search trace into the panel. It assigns the members
// directly and emits none of the change signals, so values read from a controller are not written
// back to it.
void SearchPanel::syncFromController()
{
    SearchController *c = targetController();
    const int t = searchTraceId();
    if (c && t >= 1) {
        c->setContextIndex(t);
        const SearchController::Settings bw = c->searchSettings(t);
        m_levelDb = bw.levelDb;
        m_reference = bw.reference ? Marker : Peak;
        m_currentResultAvailable = c->hasResult(t);
        const SearchController::Settings x = c->xDbSettings(t);
        m_xDbLevelDb = x.levelDb;
        m_xDbReference = x.reference ? Marker : Peak;
        // The stored number is clamped before the cast, as in the direction button's handler.
        m_xDbDirection = Direction(std::min(std::max(x.direction, 0), 2));
        m_currentXDbResultAvailable = c->hasXDbResult(t);
    } else {
        // Without a controller or a usable trace the page shows fixed defaults: Peak, -3 dB and
        // Both, with no result to clear.
        m_reference = m_xDbReference = Peak;
        m_levelDb = m_xDbLevelDb = -3.0;
        m_xDbDirection = Both;
        m_currentResultAvailable = m_currentXDbResultAvailable = false;
    }
    refreshTexts();
    refreshEnabledStates();
}

void SearchPanel::refreshTexts()
{
    auto *bw = control<EnumTextButton>("bwSearchButton");
    auto *xdb = control<EnumTextButton>("xDbSearchButton");
    if (!bw)
        return;
    Graph::AbstractGraph *g =
        m_plots && m_targetPlotIndex >= 0 ? m_plots->display(m_targetPlotIndex) : nullptr;
    const QString plotName = g ? g->displayName() : QStringLiteral("--");
    bw->setText(tr("BW Search"));
    xdb->setText(tr("X dB Search"));
    // With no target there is no list entry to select, so the "--" text is written directly to the
    // labels.
    if (m_targetPlotIndex < 0) {
        bw->setLabelText(plotName);
        xdb->setLabelText(plotName);
    } else {
        bw->setCurrentEnum(m_targetPlotIndex);
        xdb->setCurrentEnum(m_targetPlotIndex);
    }
    control<EnumTextButton>("referenceToButton")->setCurrentEnum(int(m_reference));
    control<EnumTextButton>("xDbReferenceToButton")->setCurrentEnum(int(m_xDbReference));
    control<EnumTextButton>("directionButton")->setCurrentEnum(int(m_xDbDirection));
    // Uses three decimals, the same number as the level profiles, so the label agrees with what
    // the keypad edits.
    const auto levelText = [](double v) {
        QString number, unit;
        Profile::NumProfileUnitTool::instance()->double2Str(v, Profile::UnitDb, 3, false, number, unit);
        return number + QLatin1Char(' ') + unit;
    };
    control<LabelButton>("bwLevelButton")->setLabelText(levelText(m_levelDb));
    control<LabelButton>("xDbLevelButton")->setLabelText(levelText(m_xDbLevelDb));
}

void SearchPanel::refreshEnabledStates()
{
    auto *bw = control<EnumTextButton>("bwSearchButton");
    if (!bw)
        return;
    // The plot pickers depend only on having something to pick. They stay usable when the target
    // cannot be searched, so the user can move to another plot.
    const bool plots = !bw->enums().isEmpty();
    const bool ok = canSearch();
    const int t = searchTraceId();
    bw->setEnabled(plots);
    control<QWidget>("xDbSearchButton")->setEnabled(plots);
    for (const char *name : {"referenceToButton", "bwLevelButton", "searchButton", "xDbReferenceToButton",
                             "xDbLevelButton", "directionButton", "xDbExecuteButton"})
        control<QWidget>(name)->setEnabled(ok);
    // Clearing does not need canSearch(). A result can still be removed after the plot's x axis
    // mode has changed and a new search is no longer possible.
    control<QWidget>("clearResultButton")->setEnabled(t > 0 && m_currentResultAvailable);
    control<QWidget>("xDbClearResultButton")->setEnabled(t > 0 && m_currentXDbResultAvailable);
}

// Selects the layout area that shows the plot, so that a choice in the panel also moves the
// selection in the window. Only active areas are tried; if none shows the plot, the selection
// stays as it is.
void SearchPanel::selectLayoutAreaForPlot(int plot)
{
    if (!m_layoutManager || !m_plots || !m_plots->display(plot))
        return;
    for (int area : m_layoutManager->activedAreas()) {
        if (m_layoutManager->widget(area) == m_plots->display(plot)) {
            m_layoutManager->setSelectedAreaIndex(area);
            return;
        }
    }
}

// Returning early on an unchanged value spares the refresh of the buttons. The flag is replaced
// the next time the panel syncs with its controller.
void SearchPanel::setCurrentResultAvailable(bool available)
{
    if (available == m_currentResultAvailable)
        return;
    m_currentResultAvailable = available;
    refreshEnabledStates();
}

void SearchPanel::setCurrentXDbResultAvailable(bool available)
{
    if (available == m_currentXDbResultAvailable)
        return;
    m_currentXDbResultAvailable = available;
    refreshEnabledStates();
}

void SearchPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Brings the plot list, the target and the DTF traces up to date each time the panel appears,
    // before the user can act on them.
    refreshPlotChoices();
    reloadTransformTraces();
    refreshEnabledStates();
}

// ---------------------------------------------------------------- DTF page

void SearchPanel::setupTransformPage()
{
    QWidget *dtfPage = control<QWidget>("dtfPage");
    dtfPage->setProperty("ReturnPageIndexProperty", 0);
    connect(control<QPushButton>("dtfMenuButton"), &QPushButton::clicked, this, [this, dtfPage] {
        // The trace list is reloaded before the page is shown, so the page never appears with the
        // previous selection.
        reloadTransformTraces();
        m_stack->setCurrentWidget(dtfPage);
    });
    // These values are translated to the mode strings in onTransformModePicked(), and back in
    // refreshTransformPage(): 0 is LOWPASS and 1 is BANDPASS.
    control<EnumTextButton>("dtfModeButton")->setEnums({{0, tr("Lowpass")}, {1, tr("Bandpass")}});
    control<EnumTextButton>("dtfWindowButton")
        ->setEnums({{0, tr("Rectangular")},
                    {1, tr("Gaussian")},
                    {2, tr("Hann")},
                    {3, tr("Hamming")},
                    {4, tr("Blackman")}});
    connect(control<EnumTextButton>("dtfTraceButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformTracePicked);
    connect(control<EnumTextButton>("dtfModeButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformModePicked);
    connect(control<EnumTextButton>("dtfFormatButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformFormatPicked);
    connect(control<EnumTextButton>("dtfWindowButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformWindowPicked);
    connect(control<LabelButton>("dtfEnabledButton"), &QAbstractButton::clicked, this,
            &SearchPanel::onTransformEnabledClicked);
    connect(control<QPushButton>("dtfRetryButton"), &QPushButton::clicked, this, [this] {
        TraceManager *tm = transformTraceManager();
        const TdrView v = tdrView(tm, m_dtfTraceId);
        // The state is read again at the click, because it may have changed since the button was
        // shown. The pointer tm is valid here, as exists is true only when a manager was found.
        if (v.exists && v.on && !v.busy && v.avail)
            tm->requestTdrRetry(m_dtfTraceId);
        refreshTransformPage();
    });
    connect(control<LabelButton>("dtfVfButton"), &QAbstractButton::clicked, this, [this] {
        // Remembers which trace the keypad was opened for. Its result arrives later, and by then
        // another plot or trace may be selected; editVelocityFactor() compares the two.
        m_vfEditTarget = {m_dtfPlotIndex, m_dtfTraceId};
        m_vfEditing = true;
        openKeypadWithResult(m_vfProfile, control<QWidget>("dtfVfButton"),
                             [this](bool accepted) { editVelocityFactor(m_velocityFactor, accepted); });
    });
    m_vfProfile = new PanelNumProfile([this] { return m_velocityFactor; },
                                      [this](double v) {
                                          // Writes are taken only while an edit is open and only
                                          // within the range above 0 up to 1. Outside an edit the
                                          // member mirrors the value stored in the trace.
                                          if (m_vfEditing && std::isfinite(v) && v > 0.0 && v <= 1.0)
                                              m_velocityFactor = v;
                                      },
                                      this);
    m_vfProfile->setName(tr("Velocity Factor"));
    m_vfProfile->setObjectName(tr("Velocity Factor"));
    m_vfProfile->unitType = Profile::UnitNone;
    // For double, min() is the smallest positive normal number, not the most negative one. It
    // keeps zero out of the accepted range.
    m_vfProfile->minimum = std::numeric_limits<double>::min();
    m_vfProfile->maximum = 1.0;
    m_vfProfile->decimals = 6;
    m_vfProfile->step = 0.01;

    control<EnumTextButton>("dtfAxisButton")->setEnums({{0, tr("Distance")}, {1, tr("Time")}});
    connect(control<EnumTextButton>("dtfAxisButton"), &EnumTextButton::currentItemEdited, this,
            &SearchPanel::onTransformAxisPicked);
    m_rangeProfile = new PanelNumProfile([this] { return m_rangeEditValue; },
                                         [this](double v) {
                                             // The range value is a scratch copy. It reaches the
                                             // plot only when the keypad reports acceptance, not
                                             // while digits are typed.
                                             if (m_rangeEditing && std::isfinite(v))
                                                 m_rangeEditValue = v;
                                         },
                                         this);
    m_rangeProfile->decimals = 6;
    connect(control<LabelButton>("dtfStartButton"), &QAbstractButton::clicked, this,
            [this] { openRangeKeypad(true); });
    connect(control<LabelButton>("dtfStopButton"), &QAbstractButton::clicked, this,
            [this] { openRangeKeypad(false); });
    // Unlike the search pages, the DTF page connects to all four plots once and keeps these
    // connections. Each refresh works out the selected plot again, so a signal from another plot
    // costs a repaint but does not change what is shown.
    if (m_plots) {
        for (int i = 0; i < 4; ++i) {
            // Keeps Start and Stop in step when the axis is zoomed or dragged on the plot.
            // rangeChanged has two overloads in QCustomPlot, so the one with a single argument has
            // to be named.
            if (Graph::AbstractGraph *d = m_plots->display(i))
                connect(d->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this,
                        &SearchPanel::refreshTransformAxis);
            TraceManager *tm = m_plots->traceManager(i);
            if (!tm)
                continue;
            connect(tm, &TraceManager::axisDomainChanged, this, &SearchPanel::refreshTransformAxis);
            connect(tm, &TraceManager::traceAdded, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceRemoved, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceEnabledChanged, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::traceSParamChanged, this, &SearchPanel::reloadTransformTraces);
            connect(tm, &TraceManager::selectedTraceChanged, this, [this, tm] {
                // A new active trace matters here only on the plot the page is showing, since that
                // trace becomes the preferred choice.
                if (transformTraceManager() == tm)
                    reloadTransformTraces();
            });
            connect(tm, &TraceManager::traceTdrStateChanged, this, &SearchPanel::refreshTransformPage);
            connect(tm, &TraceManager::traceDisplayFormatChanged, this, &SearchPanel::refreshTransformPage);
        }
    }
    if (m_layoutManager) {
        connect(m_layoutManager, &Graph::LayoutManager::visibleGraphsChanged, this,
                &SearchPanel::reloadTransformTraces);
        connect(m_layoutManager, &Graph::LayoutManager::selectedGraphChanged, this,
                &SearchPanel::reloadTransformTraces);
    }
    reloadTransformTraces();
}

// Gives the manager only while the plot last loaded is still the selected one. After the selection
// has moved, and until the page is reloaded, this returns null and the DTF handlers do nothing
// instead of changing a trace on the wrong plot.
TraceManager *SearchPanel::transformTraceManager() const
{
    if (!m_plots || m_dtfPlotIndex != selectedPlotIndex() || m_dtfPlotIndex < 0 || m_dtfPlotIndex > 3)
        return nullptr;
    return m_plots->traceManager(m_dtfPlotIndex);
}

void SearchPanel::reloadTransformTraces()
{
    const int plot = selectedPlotIndex();
    TraceManager *m = m_plots && plot >= 0 ? m_plots->traceManager(plot) : nullptr;
    int preferred = -1;
    if (m) {
        preferred = m->activeTraceId();
        const TraceManager::TraceInfo *active = m->findTrace(preferred);
        // The page lists live traces only, so an active memory trace is replaced by the live trace
        // it came from.
        if (active && active->isMemory)
            preferred = active->sourceTraceId;
    }
    QList<EnumTextButton::EnumSpec> candidates;
    if (m) {
        const QVector<int> ids = m->liveTraceIds();
        for (int p = 0; p < ids.size(); ++p) {
            const TraceManager::TraceInfo *info = m->findTrace(ids.at(p));
            // The number shown is the position among the live traces, not the id. With ids 3 and
            // 7, trace 7 is shown as T2, even if trace 3 is disabled and missing from the list.
            if (info && info->enabled)
                candidates.append({ids.at(p), tr("T%1 %2").arg(p + 1).arg(m->traceSParamName(ids.at(p)))});
        }
    }
    const auto has = [&candidates](int id) {
        for (const auto &c : candidates) {
            if (c.value == id)
                return true;
        }
        return false;
    };
    // The active trace comes first, then the previous choice, then the first candidate. The
    // previous id counts only if the plot is the same, because ids are looked up in the manager of
    // one plot.
    int chosen = -1;
    if (has(preferred))
        chosen = preferred;
    else if (m_dtfPlotIndex == plot && has(m_dtfTraceId))
        chosen = m_dtfTraceId;
    else if (!candidates.isEmpty())
        chosen = candidates.first().value;
    // An open keypad belongs to the trace it was opened for. Resetting both targets makes its
    // later result fail the comparison, so the value is not applied to the newly chosen trace.
    if (plot != m_dtfPlotIndex || chosen != m_dtfTraceId)
        m_vfEditTarget = m_rangeEditTarget = {-1, -1};
    m_dtfPlotIndex = plot;
    m_dtfTraceId = chosen;
    auto *button = control<EnumTextButton>("dtfTraceButton");
    button->setEnums(candidates);
    button->setEnabled(!candidates.isEmpty());
    if (chosen <= 0)
        button->setLabelText(QStringLiteral("--"));
    else
        selectEnumQuietly(button, chosen);
    refreshTransformPage();
}

void SearchPanel::onTransformTracePicked(int id)
{
    TraceManager *tm = transformTraceManager();
    const TraceManager::TraceInfo *info = tm ? tm->findTrace(id) : nullptr;
    if (!info || info->isMemory || !info->enabled)
        return;
    const int plot = selectedPlotIndex();
    if (plot != m_dtfPlotIndex || id != m_dtfTraceId)
        m_vfEditTarget = m_rangeEditTarget = {-1, -1};
    // The members are set before the trace is selected, since selectTrace() may lead back into
    // reloadTransformTraces() through selectedTraceChanged.
    m_dtfPlotIndex = plot;
    m_dtfTraceId = id;
    if (tm->isTraceRenderVisible(id)) {
        tm->selectTrace(id);
    } else {
        // A hidden live trace is not selected itself. If its paired memory trace is visible, that
        // one is selected instead, and reloadTransformTraces() maps it back to the live trace.
        // With neither visible the active trace stays unchanged.
        const int memory = tm->pairedMemoryTraceId(id);
        if (memory >= 1 && tm->isTraceRenderVisible(memory))
            tm->selectTrace(memory);
    }
    refreshTransformPage();
}

// Repaints the whole DTF page from the chosen trace. It also runs after a refused or cancelled
// action, which puts the buttons back to the values the trace really has.
void SearchPanel::refreshTransformPage()
{
    auto *enabledButton = control<LabelButton>("dtfEnabledButton");
    // m_vfProfile is created late in setupTransformPage(), so a refresh that arrives before that
    // point is ignored.
    if (!enabledButton || !m_vfProfile)
        return;
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // Settings may be changed only on an enabled, available transform that is not busy. The same
    // condition is tested again when a change is applied.
    const bool editable = v.on && v.avail && !v.busy;

    if (!v.on) {
        enabledButton->setLabelText(tr("OFF"));
        enabledButton->setChecked(false);
    } else if (v.sync) {
        enabledButton->setLabelText(tr("ON"));
        enabledButton->setChecked(true);
    } else {
        // Reached when the transform is switched on but not in effect. The label is empty while it
        // is busy, and reads "TDR unavailable" otherwise, a fault included.
        enabledButton->setLabelText(v.busy ? QString() : tr("TDR unavailable"));
        enabledButton->setChecked(false);
    }
    // An enabled transform can be switched off even when it is no longer available, but it can be
    // switched on only when it is available.
    enabledButton->setEnabled(v.exists && (v.on || v.avail));
    if (enabledButton->toolTip() != v.status)
        enabledButton->setToolTip(v.status);

    auto *retry = control<QPushButton>("dtfRetryButton");
    // For an editable trace, a missing sync can only come from a fault, so this amounts to showing
    // Retry on a faulted trace that is enabled, available and idle.
    const bool showRetry = editable && (!v.sync || v.retry);
    // The wanted state is kept in a member, because isVisible() also returns false for a shown
    // button whose page is not on screen.
    if (showRetry != m_retryVisible) {
        m_retryVisible = showRetry;
        retry->setVisible(showRetry);
    }
    retry->setEnabled(showRetry);
    for (const char *name : {"dtfModeButton", "dtfFormatButton", "dtfWindowButton", "dtfVfButton"})
        control<QWidget>(name)->setEnabled(editable);

    // The numbers are TraceDataFormat values and are cast back in onTransformFormatPicked(). Step
    // formats exist only in lowpass mode: a lowpass S21 trace gets 15, 16 and 17, a lowpass S11
    // trace also gets 18, and a bandpass trace only gets 15 and 16.
    QList<EnumTextButton::EnumSpec> formats{{15, tr("Impulse dB")}, {16, tr("Impulse Lin")}};
    if (v.exists && v.mode == QLatin1String("LOWPASS")) {
        if (TraceManager::isReflectionSParam(v.sParam)) {
            formats.append({17, tr("Refl. Step")});
            formats.append({18, tr("Z (Ohm)")});
        } else {
            formats.append({17, tr("Trans. Step")});
        }
    }
    auto *formatButton = control<EnumTextButton>("dtfFormatButton");
    if (formatButton->enums() != formats)
        formatButton->setEnums(formats);
    // tm cannot be null here, as v.on is set only from a trace found in it. A format outside the
    // list leaves the button unchanged.
    if (v.on)
        selectEnumQuietly(formatButton, int(tm->traceFormat(m_dtfTraceId)));
    else
        formatButton->setLabelText(QStringLiteral("--"));
    selectEnumQuietly(control<EnumTextButton>("dtfModeButton"),
                      v.exists && v.mode == QLatin1String("BANDPASS") ? 1 : 0);
    // An unknown window name gives -1 from indexOf(), which is raised to 0 (Rectangular). Without
    // a trace the default is 3 (Hamming).
    const int window = v.exists ? std::max(0, int(windowNames().indexOf(v.window))) : 3;
    selectEnumQuietly(control<EnumTextButton>("dtfWindowButton"), window);
    // When the trace stops being editable, a velocity factor still open in the keypad loses its
    // target and is discarded on return.
    if (!editable)
        m_vfEditTarget = {-1, -1};
    const double vf = v.exists ? v.vf : 0.76;
    // During an edit the keypad works on m_velocityFactor, so a refresh must not overwrite it. The
    // label below still shows the value stored in the trace.
    if (!m_vfEditing)
        m_velocityFactor = vf;
    control<LabelButton>("dtfVfButton")->setLabelText(QString::number(vf, 'g', 6));
    refreshTransformAxis();
}

// Sends mode, window and velocity factor together. Callers change one of them and pass the other
// two as read from the trace. If the trace is not editable, nothing is sent and the refresh
// restores the buttons.
void SearchPanel::applyTransformIntent(const QString &mode, const QString &window, double velocityFactor)
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    if (v.exists && v.on && v.avail && !v.busy)
        tm->setTraceTdrIntent(m_dtfTraceId, mode, window, velocityFactor);
    refreshTransformPage();
}

void SearchPanel::onTransformEnabledClicked()
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // The new state is the opposite of the trace's state, not the button's check mark. The click
    // has already toggled the checkable button, and the refresh sets it to what the trace reports.
    if (v.exists && (v.on || v.avail))
        tm->setTraceTdrEnabled(m_dtfTraceId, !v.on, true);
    refreshTransformPage();
}

void SearchPanel::onTransformModePicked(int value)
{
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    if (v.exists && (value == 0 || value == 1))
        applyTransformIntent(value == 1 ? QStringLiteral("BANDPASS") : QStringLiteral("LOWPASS"), v.window,
                             v.vf);
}

void SearchPanel::onTransformWindowPicked(int index)
{
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    // The index is checked because it is used to read windowNames() directly; index 2 gives
    // "HANN".
    if (v.exists && index >= 0 && index < windowNames().size())
        applyTransformIntent(v.mode, windowNames().at(index), v.vf);
}

void SearchPanel::onTransformFormatPicked(int format)
{
    TraceManager *tm = transformTraceManager();
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // Accepts only the four transform formats, 15 to 18, before the number is cast to the enum.
    if (v.exists && v.on && v.avail && !v.busy && format >= 15 && format <= 18)
        tm->setTraceDisplayFormat(m_dtfTraceId, TraceManager::TraceDataFormat(format));
    refreshTransformPage();
}

void SearchPanel::editVelocityFactor(double value, bool accepted)
{
    if (m_vfEditing && std::isfinite(value) && value > 0.0 && value <= 1.0)
        m_velocityFactor = value;
    // Applied only if the keypad was accepted and the same plot and trace are still chosen. If
    // both pairs are {-1, -1} they compare equal, but then v.exists is false and nothing is sent.
    const bool apply = accepted && m_vfEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId);
    // Cleared before the refresh below. After a cancelled edit the refresh then loads the stored
    // value back into m_velocityFactor.
    m_vfEditing = false;
    const TdrView v = tdrView(transformTraceManager(), m_dtfTraceId);
    if (apply && v.exists && m_velocityFactor != v.vf)
        applyTransformIntent(v.mode, v.window, m_velocityFactor);
    refreshTransformPage();
}

void SearchPanel::onTransformAxisPicked(int value)
{
    TraceManager *tm = transformTraceManager();
    if (!tm || !m_plots->display(m_dtfPlotIndex) || (value != 0 && value != 1))
        return;
    // A value typed for the old axis unit would be meaningless on the new one, so an open range
    // edit is dropped.
    m_rangeEditTarget = {-1, -1};
    m_plots->setTdrDistanceAxis(m_dtfPlotIndex, value == 1);
    refreshTransformAxis();
}

void SearchPanel::openRangeKeypad(bool start)
{
    TraceManager *tm = transformTraceManager();
    Graph::AbstractGraph *display = tm ? m_plots->display(m_dtfPlotIndex) : nullptr;
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // The range can be edited only while the plot is in its time-domain view with the transform
    // enabled; otherwise the x axis holds no transform range.
    if (!display || !v.on || !tm->timeDomainView())
        return;
    const bool time = tm->tdrTimeAxis();
    const QCPRange range = display->xAxis->range();
    m_rangeEditValue = start ? range.lower : range.upper;
    m_rangeEditTarget = {m_dtfPlotIndex, m_dtfTraceId};
    m_rangeEditing = true;
    const QString name =
        time ? (start ? tr("Start") : tr("Stop")) : (start ? tr("Start (m)") : tr("Stop (m)"));
    m_rangeProfile->setName(name);
    m_rangeProfile->setObjectName(name);
    m_rangeProfile->unitType = time ? Profile::UnitTime : Profile::UnitNone;
    const double lowest = std::numeric_limits<double>::lowest();
    const double highest = std::numeric_limits<double>::max();
    // nextafter() gives the neighbouring double, so the computed limit excludes the other end
    // itself. For an axis from 0 to 10, the limit for Start lies just below 10 and the one for
    // Stop just above 0.
    const double minimum = start ? lowest : std::nextafter(range.lower, highest);
    const double maximum = start ? std::nextafter(range.upper, lowest) : highest;
    if (minimum <= m_rangeProfile->maximum)
        m_rangeProfile->minimum = minimum;
    if (maximum >= m_rangeProfile->minimum)
        m_rangeProfile->maximum = maximum;
    // One step is a hundredth of the visible span, so an axis from 0 to 10 gives steps of 0.1.
    m_rangeProfile->step = (range.upper - range.lower) / 100.0;
    openKeypadWithResult(
        m_rangeProfile, control<QWidget>(start ? "dtfStartButton" : "dtfStopButton"),
        [this, start, time](bool accepted) {
            const bool apply = accepted && m_rangeEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId);
            // The edit ends here whether or not it was accepted. Until the flag is cleared,
            // refreshTransformAxis() leaves the Start and Stop labels alone for this trace.
            m_rangeEditing = false;
            TraceManager *tm2 = transformTraceManager();
            Graph::AbstractGraph *d = tm2 ? m_plots->display(m_dtfPlotIndex) : nullptr;
            // The axis must still use the unit the value was typed in, so the captured time flag
            // is compared with the current one.
            if (apply && d && tm2->tdrTimeAxis() == time) {
                // The range is read again because the axis may have moved while the keypad was
                // open. Only the edited end is replaced; the other end keeps its present value.
                const QCPRange now = d->xAxis->range();
                m_plots->setTdrDisplayRange(m_dtfPlotIndex, start ? m_rangeEditValue : now.lower,
                                            start ? now.upper : m_rangeEditValue);
            }
            refreshTransformAxis();
        });
}

void SearchPanel::refreshTransformAxis()
{
    auto *axis = control<EnumTextButton>("dtfAxisButton");
    if (!axis)
        return;
    TraceManager *tm = transformTraceManager();
    Graph::AbstractGraph *display = tm ? m_plots->display(m_dtfPlotIndex) : nullptr;
    const TdrView v = tdrView(tm, m_dtfTraceId);
    // Needs a display, an enabled transform and the time-domain view together. When this holds,
    // display is not null and can be used below.
    const bool axisOn = display && v.on && tm->timeDomainView();
    const bool time = tm && tm->tdrTimeAxis();
    axis->setEnabled(axisOn);
    selectEnumQuietly(axis, time ? 1 : 0);
    auto *startButton = control<LabelButton>("dtfStartButton");
    auto *stopButton = control<LabelButton>("dtfStopButton");
    startButton->setEnabled(axisOn);
    stopButton->setEnabled(axisOn);
    // This has to come before the check of the open edit. With the target reset, that check no
    // longer matches and the labels change to "--" even while the keypad is open.
    if (!axisOn)
        m_rangeEditTarget = {-1, -1};
    // Keeps the labels steady during an edit of this trace, even if the axis range changes
    // meanwhile. The keypad's callback refreshes them when it closes.
    if (m_rangeEditing && m_rangeEditTarget == qMakePair(m_dtfPlotIndex, m_dtfTraceId))
        return;
    if (!axisOn) {
        startButton->setLabelText(QStringLiteral("--"));
        stopButton->setLabelText(QStringLiteral("--"));
        return;
    }
    // Time values get a scaled time unit from the profile tool; distances are written with up to
    // six significant digits, so 1.5 becomes "1.5 m".
    const auto format = [time](double value) {
        return time ? Profile::NumProfileUnitTool::instance()->double2Str(value, Profile::UnitTime, 6, true)
                    : QString::number(value, 'g', 6) + QStringLiteral(" m");
    };
    const QCPRange range = display->xAxis->range();
    startButton->setLabelText(format(range.lower));
    stopButton->setLabelText(format(range.upper));
}
