// The search panel's search pages: the plot and trace they search, the bandwidth and x dB searches
// and the controllers behind them.
#include "graph/abstractgraph.h"
#include "graph/layoutmanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "profile/numkeyboard.h"
#include "sidepages/panelnumprofile.h"
#include "sidepages/searchpanel.h"
#include "traces/tracemanager.h"

#include <QStackedWidget>
#include <cmath>
#include <limits>
#include <memory>

namespace {

void openKeypad(PanelNumProfile *profile, QWidget *anchor)
{
    // The keyboard receives a raw pointer, so this static holder keeps the adapter alive after the
    // function returns. Both level keypads share the one slot: opening either releases the adapter
    // held from the previous opening.
    static std::shared_ptr<PanelNumProfileAdapter> adapter;
    adapter = std::make_shared<PanelNumProfileAdapter>(profile);
    Profile::NumKeyboard::instance()->showPopup(profile, adapter.get(), anchor, 1, nullptr);
}

} // namespace

// ---------------------------------------------------------------- search pages

void SearchPanel::setupSearchPages()
{
    QWidget *bandwidthPage = control<QWidget>("bandwidthPage");
    QWidget *xDbPage = control<QWidget>("xDbPage");
    // Index 0 is the mode page with the menu buttons, the first page setupForm() adds to the
    // stack.
    bandwidthPage->setProperty("ReturnPageIndexProperty", 0);
    xDbPage->setProperty("ReturnPageIndexProperty", 0);
    connect(control<QPushButton>("bwSearchMenuButton"), &QPushButton::clicked, this,
            [this, bandwidthPage] { m_stack->setCurrentWidget(bandwidthPage); });
    connect(control<QPushButton>("xDbSearchMenuButton"), &QPushButton::clicked, this,
            [this, xDbPage] { m_stack->setCurrentWidget(xDbPage); });

    // The entry values equal the Reference enumerators, so a picked value and a stored one can be
    // exchanged through a plain int.
    const QList<EnumTextButton::EnumSpec> refs{{0, tr("Peak")}, {1, tr("Marker")}};
    control<EnumTextButton>("referenceToButton")->setEnums(refs);
    control<EnumTextButton>("xDbReferenceToButton")->setEnums(refs);
    control<EnumTextButton>("directionButton")
        ->setEnums({{0, tr("Left")}, {1, tr("Right")}, {2, tr("Both")}});

    // The setter only stores the number. Redrawing and announcing it are left to the
    // profileChanged handlers below, which read the member and so need it to be stored before they
    // run.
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
        // One step is the last digit shown with three decimals, for example from -3.000 to -3.001.
        pair.first->step = 0.001;
    }
    connect(m_levelProfile, &Profile::BaseProfile::profileChanged, this, [this] {
        refreshTexts();
        emit levelChanged(m_levelDb);
    });
    connect(m_xDbLevelProfile, &Profile::BaseProfile::profileChanged, this, [this] {
        refreshTexts();
        emit xDbLevelChanged(m_xDbLevelDb);
    });

    // Selecting the area can already move the target through selectedGraphChanged. The direct call
    // covers a plot found in no active area; if the target has moved by then, it takes the early
    // return in setTargetPlot() and does not notify twice.
    const auto pickPlot = [this](int plot) {
        selectLayoutAreaForPlot(plot);
        setTargetPlot(plot, true);
    };
    connect(control<EnumTextButton>("bwSearchButton"), &EnumTextButton::currentItemEdited, this, pickPlot);
    connect(control<EnumTextButton>("xDbSearchButton"), &EnumTextButton::currentItemEdited, this, pickPlot);
    connect(control<EnumTextButton>("referenceToButton"), &EnumTextButton::currentItemEdited, this,
            [this](int v) {
                // The member is set before the refresh and the signal because refreshTexts() draws
                // from it. Picking the entry already held ends early, so the controller is not
                // written again with the same value.
                const Reference r = v ? Marker : Peak;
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
                // Clamping keeps the cast within the enum: -1 becomes Left and 5 becomes Both.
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
        // Tested before activateSearchTrace(), so a click that cannot lead to a search does not
        // change the active trace either.
        if (!canSearch())
            return;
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
        // Clearing does not go through canSearch(), so an old result can still be removed after
        // the plot has left the frequency axis.
        const int t = searchTraceId();
        if (t > 0 && m_currentResultAvailable) {
            emit clearResultRequested(m_targetPlotIndex, t);
            // The flag is dropped here as well, so the button goes grey even when no controller is
            // there to report the change.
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
        // A graph that belongs to none of the four plots gives -1, which leaves the panel without
        // a target.
        connect(m_layoutManager, &Graph::LayoutManager::selectedGraphChanged, this,
                [this](Graph::AbstractGraph *g) { setTargetPlot(plotIndexForGraph(g), true); });
    }
    refreshPlotChoices();
    refreshTexts();
    refreshEnabledStates();
}

// The single bounds check for the controller list; callers need only test for null, which covers a
// bad index, an empty list and a plot without a controller.
SearchController *SearchPanel::controllerAt(int plot) const
{
    return plot >= 0 && plot < m_searchControllers.size() ? m_searchControllers.at(plot) : nullptr;
}

SearchController *SearchPanel::targetController() const
{
    return controllerAt(m_targetPlotIndex);
}

// Joins both directions. The panel listens to its own signals, so outside listeners and the
// controllers are told through the same emission. Must run once, after the controller list is
// filled, since a second run would double every call.
void SearchPanel::connectSearchControllers()
{
    // Setting changes carry no trace, so the target plot and its search trace are looked up at the
    // moment of the change.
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
    // Requests carry their plot and trace, so they reach the controller they were made for without
    // consulting the current target.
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
        // The index is captured by value, which tells the handler whose controller spoke. A change
        // on plot 1 is ignored while plot 0 is the target; its settings are read when plot 1
        // becomes the target.
        connect(c, &SearchController::stateChanged, this, [this, i](int traceId) {
            if (i == m_targetPlotIndex && traceId == searchTraceId())
                syncFromController();
        });
        // Comparing with the held flag skips the refresh when nothing changed, as happens when a
        // clear click and the controller both report the same loss.
        connect(c, &SearchController::resultChanged, this, [this, i](int traceId, bool available) {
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

// Identity is by pointer, compared with each plot's display. Null, a missing plot source and an
// unknown graph all give -1.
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
    const int area = m_layoutManager->selectedAreaIndex();
    // The same 0 to 3 range as the plots, but area and plot numbers are not interchangeable: area
    // 0 may show plot 2, so the widget in the area is looked up.
    if (area < 0 || area > 3)
        return -1;
    return plotIndexForGraph(m_layoutManager->widget(area));
}

// Prefers the active trace and otherwise takes the first usable one in traceIds() order. With
// traces 1, 2 and 3, where 2 is active but not in dB magnitude and 1 is hidden, the answer is 3.
// Nothing is selected here, so it can be called freely while refreshing.
int SearchPanel::searchTraceId() const
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    if (!tm)
        return -1;
    // Usable means a positive id, drawn on the plot, and shown as dB magnitude, the format in
    // which a level in dB can be compared.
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

// Adds the plot's own conditions to those of the trace: a display must exist and the x axis must
// be frequency (mode 0). A plot in time domain (mode 3) fails even with a usable trace.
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

// Makes the search trace the active one and returns its id, or -1 if there is none or the trace
// manager refuses the selection. Callers must test the result before asking for a search.
int SearchPanel::activateSearchTrace()
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    const int t = searchTraceId();
    if (!tm || t < 1)
        return -1;
    // Selecting again is skipped, as the trace is already the active one.
    if (t == tm->activeTraceId())
        return t;
    return tm->selectTrace(t) ? t : -1;
}

// Rebuilds both plot lists from the visible graphs and makes sure the target is one of them. It
// runs at setup, on each show and whenever the set of visible graphs changes.
void SearchPanel::refreshPlotChoices()
{
    QList<EnumTextButton::EnumSpec> choices;
    if (m_layoutManager && m_plots) {
        for (Graph::AbstractGraph *g : m_layoutManager->visibleGraphs()) {
            const int i = plotIndexForGraph(g);
            // Visible graphs that are not one of the four plots are left out, so no entry ever has
            // the value -1 and has(-1) below is false.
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
    // The current target is kept if still visible, then comes the plot in the selected area, then
    // the first entry. With target 2, visible plots 0 and 1, and plot 1 selected, the pick is 1.
    // With no entries it stays -1 and the target is cleared.
    int pick = -1;
    if (has(m_targetPlotIndex))
        pick = m_targetPlotIndex;
    else if (has(selectedPlotIndex()))
        pick = selectedPlotIndex();
    else if (!choices.isEmpty())
        pick = choices.first().value;
    setTargetPlot(pick, pick != m_targetPlotIndex);
    refreshTexts();
    refreshEnabledStates();
}

// The one place where the target changes after construction. Passing -1 is allowed and leaves the
// panel showing defaults with its search controls disabled.
void SearchPanel::setTargetPlot(int plot, bool notify)
{
    // The plot's name or axis may have changed though the target has not, so the controls are
    // still redrawn, but nothing is reloaded or announced.
    if (plot == m_targetPlotIndex) {
        refreshTexts();
        refreshEnabledStates();
        return;
    }
    // The old manager's handlers must go before the index moves; otherwise they would stay
    // connected and act on the new plot when the old one's traces change.
    disconnectTraceManager();
    m_targetPlotIndex = plot;
    m_currentResultAvailable = m_currentXDbResultAvailable = false;
    // Reads m_targetPlotIndex to find the trace manager, so it has to follow the assignment.
    connectTraceManager();
    syncFromController();
    refreshTexts();
    refreshEnabledStates();
    // Announced last, when the settings, flags and buttons already match the new plot, so a
    // listener that queries the panel gets current answers.
    if (notify) {
        emit targetPlotChanged(m_targetPlotIndex);
        emit targetTraceChanged(m_targetPlotIndex, searchTraceId());
    }
}

void SearchPanel::connectTraceManager()
{
    TraceManager *tm = m_plots && m_targetPlotIndex >= 0 ? m_plots->traceManager(m_targetPlotIndex) : nullptr;
    if (!tm)
        return;
    // The active trace is the first candidate of searchTraceId(), so a new selection can mean
    // other settings and another result.
    m_traceManagerConnections << connect(tm, &TraceManager::selectedTraceChanged, this, [this] {
        m_currentResultAvailable = m_currentXDbResultAvailable = false;
        syncFromController();
        refreshEnabledStates();
        emit targetTraceChanged(m_targetPlotIndex, searchTraceId());
    });
    // Hiding a trace or changing its format can disqualify the current search trace. If trace 1 is
    // hidden and trace 2 is usable, the next lookup gives 2, and the controls must show the
    // settings of 2.
    const auto resync = [this] {
        syncFromController();
        refreshEnabledStates();
    };
    m_traceManagerConnections << connect(tm, &TraceManager::traceRenderStateChanged, this, resync);
    m_traceManagerConnections << connect(tm, &TraceManager::traceDisplayFormatChanged, this, resync);
    m_traceManagerConnections << connect(tm, &TraceManager::traceRemoved, this, [this] {
        m_currentResultAvailable = m_currentXDbResultAvailable = false;
        syncFromController();
        refreshEnabledStates();
    });
}

// Safe to call with nothing connected. The list is cleared so that the next connectTraceManager()
// starts from empty and old handles do not pile up.
void SearchPanel::disconnectTraceManager()
{
    for (const QMetaObject::Connection &c : qAsConst(m_traceManagerConnections))
        disconnect(c);
    m_traceManagerConnections.clear();
}

// Loads the controls from the controller for the current search trace. Members are written
// directly, without the panel's change signals, so values just read are not sent back to the
// controller as if the user had edited them.
void SearchPanel::syncFromController()
{
    SearchController *c = targetController();
    const int t = searchTraceId();
    if (c && t >= 1) {
        c->setContextIndex(t);
        const SearchController::Settings bw = c->searchSettings(t);
        m_levelDb = bw.levelDb;
        // A controller may store any nonzero number for a marker, while the panel knows one Marker
        // entry: a stored 3 is shown as Marker, which is 1.
        m_reference = bw.reference ? Marker : Peak;
        m_currentResultAvailable = c->hasResult(t);
        const SearchController::Settings x = c->xDbSettings(t);
        m_xDbLevelDb = x.levelDb;
        m_xDbReference = x.reference ? Marker : Peak;
        m_xDbDirection = Direction(std::min(std::max(x.direction, 0), 2));
        m_currentXDbResultAvailable = c->hasXDbResult(t);
    } else {
        // With no controller or no usable trace the defaults of SearchController::Settings are
        // shown, so values of the previous trace do not linger.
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
    // Without the form's widgets there is nothing to draw on; finding this one button is taken as
    // proof that the others exist.
    if (!bw)
        return;
    Graph::AbstractGraph *g =
        m_plots && m_targetPlotIndex >= 0 ? m_plots->display(m_targetPlotIndex) : nullptr;
    const QString plotName = g ? g->displayName() : QStringLiteral("--");
    bw->setText(tr("BW Search"));
    xdb->setText(tr("X dB Search"));
    // No list entry has the value -1, so the placeholder is written as label text instead of being
    // chosen as an entry.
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
    const auto levelText = [](double v) {
        QString number, unit;
        // Three decimals, the same precision as the level keypads, so the button shows the value
        // as it was typed.
        Profile::NumProfileUnitTool::instance()->double2Str(v, Profile::UnitDb, 3, false, number, unit);
        return number + QLatin1Char(' ') + unit;
    };
    control<LabelButton>("bwLevelButton")->setLabelText(levelText(m_levelDb));
    control<LabelButton>("xDbLevelButton")->setLabelText(levelText(m_xDbLevelDb));
}

// Derives the enabled states afresh from the plot, the trace and the result flags. It does not
// watch any of them, so code that changes one has to call it afterwards.
void SearchPanel::refreshEnabledStates()
{
    auto *bw = control<EnumTextButton>("bwSearchButton");
    if (!bw)
        return;
    // The plot buttons depend only on there being plots to choose, so the user can leave a plot
    // that cannot be searched.
    const bool plots = !bw->enums().isEmpty();
    const bool ok = canSearch();
    const int t = searchTraceId();
    bw->setEnabled(plots);
    control<QWidget>("xDbSearchButton")->setEnabled(plots);
    for (const char *name : {"referenceToButton", "bwLevelButton", "searchButton", "xDbReferenceToButton",
                             "xDbLevelButton", "directionButton", "xDbExecuteButton"})
        control<QWidget>(name)->setEnabled(ok);
    // Needs a trace and a result but not canSearch(): in time domain the search button is grey
    // while an existing result can still be cleared.
    control<QWidget>("clearResultButton")->setEnabled(t > 0 && m_currentResultAvailable);
    control<QWidget>("xDbClearResultButton")->setEnabled(t > 0 && m_currentXDbResultAvailable);
}

// Looks for the active area that shows the plot and selects it. If no active area does, the
// selection stays as it was and the caller sets the target itself.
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
    // Brings the lists, names and states up to date at the moment the panel appears, including
    // changes made while it was hidden that sent it no signal.
    refreshPlotChoices();
    reloadTransformTraces();
    refreshEnabledStates();
}
