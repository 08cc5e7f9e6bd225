/*
 * Builds and runs a settings popup for up to four live traces: it binds their controls to the
 * profile's trace rows, adds memory, math and limit-test actions for one current trace, and keeps
 * itself placed over a host widget. The constructor lays out the form, binds the rows and
 * subscribes to the trace manager, whose signals lead back to updateState. That method settles the
 * current trace through currentTraceId and redraws the labels and action buttons from the
 * manager's state, so click handlers change the manager first and refresh afterwards. Host
 * movements arrive through eventFilter and end in a deferred reposition. Without a trace manager
 * the constructor stops after binding, and no action rows are built.
 */
#include "display/settings/rectangulartracesettingswidget.h"

#include "display/rectangular/rectangulardisplay.h"
#include "display/settings/rectangularprofile.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QWindow>
#include <graph/tabletgraphsettingsmanager.h>
#include <profile/tabletcombobox.h>
#include <profile/tabletnumedit.h>
#include <profile/tabletonoffbutton.h>
#include <profilevalues/profileadapters.h>
#include <utils/widgetgeometry.h>

Q_LOGGING_CATEGORY(lcTracePopup, "lumetra.display.tracepopup", QtInfoMsg)

namespace {

// Sizes the control arrays in Form. The grid rows used further down depend on it: the header takes
// row 0, the traces rows 1 to 4, the spacer row 5 and the actions rows 6 and 7. Changing this
// value means moving those rows and extending labelNames as well.
constexpr int kRows = 4;
const char *const kHighlight = "QLabel { background-color: #173f91; color: white; }";

// One set of hooks shared by all instances of the widget. Being a function-local static, it is
// constructed on first use, so setting the hooks does not depend on the initialisation order of
// other static objects.
RectangularTraceSettingsWidget::LimitTableEditorHooks &editorHooks()
{
    static RectangularTraceSettingsWidget::LimitTableEditorHooks hooks;
    return hooks;
}

// Names the translation context explicitly, because Form is no QObject and has no tr() of its own.
// Form and the widget's methods thus look their captions up in the same context.
QString trPage(const char *text)
{
    return QCoreApplication::translate("RectangularTraceSettingsWidget", text);
}

// Maps the widget's own origin, so for a top-level window the rectangle covers the client area
// without the window frame.
QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// openLimitTable reads the hooks at each call, so a new set takes effect at the next opening. An
// editor that was already created for a trace is kept and is not created again with the new hooks.
void RectangularTraceSettingsWidget::setLimitTableEditorHooks(const LimitTableEditorHooks &hooks)
{
    editorHooks() = hooks;
}

// The widgets of the form, as the designer would lay them out.
struct RectangularTraceSettingsWidget::Form
{
    // The widget pointers below do not own anything: the widgets belong to the Qt parent tree
    // under the root passed to setupUi, and the spacer belongs to the grid while it is in it.
    QGridLayout *gridLayout = nullptr;
    QLabel *headerLabel = nullptr;
    QLabel *rowLabel[kRows] = {};
    Profile::TabletOnOffButton *traceEnable[kRows] = {};
    Profile::TabletComboBox *traceMeas[kRows] = {};
    Profile::TabletComboBox *traceType[kRows] = {};
    Profile::TabletNumEdit *traceScaleDiv[kRows] = {};
    Profile::TabletNumEdit *traceRefLevel[kRows] = {};
    Profile::TabletNumEdit *refPos[kRows] = {};
    Profile::CheckButton *autoScale[kRows] = {};
    QSpacerItem *spacer = nullptr;
    QWidget *widget_2 = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *showMemLive = nullptr;
    Profile::CheckButton *allAutoScaleBtn = nullptr;
    Profile::CheckButton *allToDefaultBtn = nullptr;

    // The order of this list is the column order: the entry at index c goes to grid column c + 1,
    // so traceEnable lands in column 1 and autoScale in column 7. Column 0 holds the row label.
    // setupUi and installActionRows both rely on this order.
    QList<QWidget *> rowControls(int n) const
    {
        return {traceEnable[n],   traceMeas[n], traceType[n], traceScaleDiv[n],
                traceRefLevel[n], refPos[n],    autoScale[n]};
    }

    // Creates the widgets, names them and places them in the grid, then calls retranslateUi for
    // the captions. That call has to come last, since it dereferences the widgets created here.
    void setupUi(QWidget *root)
    {
        if (root->objectName().isEmpty())
            root->setObjectName(QStringLiteral("RectangularTraceSettingsWidget"));
        root->resize(628, 400);
        root->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        root->setMinimumSize(0, 0);
        root->setMaximumSize(16777215, 16777215);
        root->setStyleSheet(
            QStringLiteral("QPushButton, QPushButton:hover{\nmin-width: 140px;\nmax-width: 140px;\n}\n"
                           "#allAutoScaleBtn, #allToDefaultBtn{\nmin-width: 180px;\nmax-width: 180px;\n}"));
        gridLayout = new QGridLayout(root);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));

        headerLabel = new QLabel(root);
        headerLabel->setObjectName(QStringLiteral("headerLabel"));
        headerLabel->setMinimumHeight(30);
        QFont font = headerLabel->font();
        font.setPointSize(11);
        font.setWeight(50);
        headerLabel->setFont(font);
        headerLabel->setAlignment(Qt::AlignCenter);
        gridLayout->addWidget(headerLabel, 0, 0, 1, 8);

        const char *labelNames[kRows] = {"label", "label_2", "label_3", "label_4"};
        for (int n = 0; n < kRows; ++n) {
            const int row = n + 1;
            const QString idx = QString::number(row);
            rowLabel[n] = new QLabel(root);
            rowLabel[n]->setObjectName(QLatin1String(labelNames[n]));
            rowLabel[n]->setMinimumSize(43, 0);
            rowLabel[n]->setAlignment(Qt::AlignCenter);
            traceEnable[n] = new Profile::TabletOnOffButton(root);
            traceEnable[n]->setObjectName(QStringLiteral("traceEnable") + idx);
            traceMeas[n] = new Profile::TabletComboBox(root);
            traceMeas[n]->setObjectName(QStringLiteral("traceMeas") + idx);
            traceType[n] = new Profile::TabletComboBox(root);
            traceType[n]->setObjectName(QStringLiteral("traceType") + idx);
            traceScaleDiv[n] = new Profile::TabletNumEdit(root);
            traceScaleDiv[n]->setObjectName(QStringLiteral("traceScaleDiv") + idx);
            traceRefLevel[n] = new Profile::TabletNumEdit(root);
            traceRefLevel[n]->setObjectName(QStringLiteral("traceRefLevel") + idx);
            refPos[n] = new Profile::TabletNumEdit(root);
            refPos[n]->setObjectName(QStringLiteral("refPos") + idx);
            // A line edit asks for some seventeen characters; values here need ten, and the page
            // must fit a 1280-pixel screen.
            for (Profile::TabletNumEdit *edit : {traceScaleDiv[n], traceRefLevel[n]})
                edit->lineEdit()->setMaximumWidth(110);
            refPos[n]->lineEdit()->setMaximumWidth(60);
            autoScale[n] = new Profile::CheckButton(root);
            autoScale[n]->setObjectName(QStringLiteral("autoScale") + idx);
            for (QWidget *w :
                 {static_cast<QWidget *>(traceEnable[n]), static_cast<QWidget *>(traceMeas[n]),
                  static_cast<QWidget *>(traceType[n]), static_cast<QWidget *>(traceScaleDiv[n]),
                  static_cast<QWidget *>(traceRefLevel[n]), static_cast<QWidget *>(autoScale[n])})
                w->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
            gridLayout->addWidget(rowLabel[n], row, 0);
            const QList<QWidget *> controls = rowControls(n);
            for (int c = 0; c < controls.size(); ++c)
                gridLayout->addWidget(controls.at(c), row, c + 1);
        }

        spacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(spacer, 5, 1);

        widget_2 = new QWidget(root);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        horizontalLayout = new QHBoxLayout(widget_2);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        showMemLive = new QPushButton(widget_2);
        showMemLive->setObjectName(QStringLiteral("showMemLive"));
        horizontalLayout->addWidget(showMemLive);
        allAutoScaleBtn = new Profile::CheckButton(widget_2);
        allAutoScaleBtn->setObjectName(QStringLiteral("allAutoScaleBtn"));
        horizontalLayout->addWidget(allAutoScaleBtn);
        allToDefaultBtn = new Profile::CheckButton(widget_2);
        allToDefaultBtn->setObjectName(QStringLiteral("allToDefaultBtn"));
        horizontalLayout->addWidget(allToDefaultBtn);
        gridLayout->addWidget(widget_2, 6, 0, 1, 8);

        retranslateUi(root);
    }

    // Sets captions only, so it can run again at any time after setupUi. It puts the plain "Trace"
    // back in the header, which is why showEvent adds the display name after calling it.
    void retranslateUi(QWidget *root)
    {
        root->setWindowTitle(trPage("Form"));
        headerLabel->setText(trPage("Trace"));
        for (int n = 0; n < kRows; ++n) {
            rowLabel[n]->setText(QStringLiteral("T%1").arg(n + 1));
            traceEnable[n]->setText(trPage("Enabled"));
            traceMeas[n]->setText(trPage("Meas"));
            traceType[n]->setText(trPage("Format"));
            traceScaleDiv[n]->setText(trPage("GraphDiv"));
            traceRefLevel[n]->setText(trPage("Ref"));
            refPos[n]->setText(trPage("RefPos"));
            autoScale[n]->setText(trPage("AutoScale"));
        }
        showMemLive->setText(trPage("showMem"));
        allAutoScaleBtn->setText(trPage("AutoScaleAll"));
        allToDefaultBtn->setText(trPage("DefaultScaleAll"));
    }
};

// The order matters: the form must exist before it becomes the centre widget, the centre widget
// must be set before buildMemoryRow and buildLimitRow ask for it, and both rows must be built
// before the first updateState, which places their buttons in the grid. With a null profile no row
// is bound and the trace manager is not looked up.
RectangularTraceSettingsWidget::RectangularTraceSettingsWidget(RectangularProfile *profile, QWidget *parent)
    : Graph::TabletSettingsWidget(parent), m_form(std::make_unique<Form>()), m_profile(profile)
{
    auto *content = new QWidget();
    m_form->setupUi(content);
    // The layout holds the content at exactly its size hint, so hiding rows or changing captions
    // resizes it without further help.
    m_form->gridLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_form->horizontalLayout->setAlignment(Qt::AlignRight);
    setCenterWidget(content);

    // A widget with a parent starts as a child embedded in it. These flags turn it into a
    // frameless tool window of its own, which repositionOverHost then moves in global coordinates.
    if (!isWindow())
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);

    // The host is the widget the popup is centred over. The filter reports its moves and resizes
    // to eventFilter, and the destructor takes it off again.
    m_host = parent ? parent : parentWidget();
    if (m_host)
        m_host->installEventFilter(this);
    // Shown by the plot's settings manager, it still stands where it puts itself over the host,
    // the same place it goes back to whenever the host moves.
    setProperty(Graph::TabletGraphSettingsManager::OwnPlacementProperty, true);

    if (m_profile && m_profile->display())
        m_traceManager = m_profile->display()->traceManager();

    for (int n = 0; n < kRows; ++n) {
        QLabel *label = m_form->rowLabel[n];
        label->setFixedWidth(43);
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        label->setCursor(Qt::PointingHandCursor);
        // Labels have no click signal, so eventFilter picks up their mouse releases and treats
        // them as trace selection.
        label->installEventFilter(this);
    }
    // The label column keeps its fixed width, and spare width is shared equally among the seven
    // control columns.
    m_form->gridLayout->setColumnStretch(0, 0);
    for (int c = 1; c <= 7; ++c)
        m_form->gridLayout->setColumnStretch(c, 1);

    // A plot may keep fewer than four traces: rows without a trace record stay unbound and hidden.
    const int boundRows = m_profile ? qMin(kRows, m_profile->traceRows.size()) : 0;
    for (int n = 0; n < kRows; ++n) {
        if (n >= boundRows) {
            m_form->rowLabel[n]->hide();
            for (QWidget *w : m_form->rowControls(n))
                w->hide();
            continue;
        }
        TraceRowProfile *row = m_profile->traceRows.at(n);
        m_form->traceEnable[n]->bindProfile(row->enabledProfile);
        m_form->traceMeas[n]->setProfile(
            row->sParamProfile,
            new Profile::EnumProfileAdapter<VnaAsyncConfigurator::SParam>(row->sParamProfile));
        m_form->traceType[n]->setProfile(
            row->formatProfile,
            new Profile::EnumProfileAdapter<TraceManager::TraceDataFormat>(row->formatProfile));
        m_form->traceScaleDiv[n]->setProfile(row->scaleProfile,
                                             new Profile::NumProfileAdapter<double>(row->scaleProfile));
        m_form->traceRefLevel[n]->setProfile(row->refLevelProfile,
                                             new Profile::NumProfileAdapter<double>(row->refLevelProfile));
        m_form->refPos[n]->setProfile(row->refPosProfile,
                                      new Profile::NumProfileAdapter<double>(row->refPosProfile));
        m_form->autoScale[n]->bindProfile(row->autoscaleProfile);
    }
    if (m_profile) {
        m_form->allAutoScaleBtn->bindProfile(m_profile->autoscaleAllProfile);
        m_form->allToDefaultBtn->bindProfile(m_profile->defaultScaleAllProfile);
    }

    // Everything from here on needs the manager. Without it the memory and limit buttons are never
    // created, which is why later methods test those pointers before using them.
    if (!m_traceManager)
        return;

    m_form->horizontalLayout->removeWidget(m_form->showMemLive);
    m_form->showMemLive->hide();

    m_hasMemoryTraces = !m_traceManager->memoryTraceIds().isEmpty();
    updateShowButtons(m_hasMemoryTraces);

    TraceManager *tm = m_traceManager;
    connect(tm, &TraceManager::memTracesLoaded, this, [this](const QVector<int> &ids) {
        m_hasMemoryTraces = !ids.isEmpty();
        updateShowButtons(m_hasMemoryTraces);
        updateState();
    });
    connect(tm, &TraceManager::memTracesCleared, this, [this] {
        m_hasMemoryTraces = false;
        updateShowButtons(false);
        updateState();
    });
    // Memory traces have no row of their own, so switching one on or off needs no refresh here.
    connect(tm, &TraceManager::traceEnabledChanged, this, [this](int id, bool) {
        if (!m_traceManager->isMemoryTrace(id))
            updateState();
    });
    // Selecting a memory trace counts as selecting the live trace it was stored from. If memory
    // trace 7 has source trace 2, the current trace becomes 2. A target that is disabled or not
    // positive leaves the earlier selection in place.
    connect(tm, &TraceManager::selectedTraceChanged, this, [this](int id) {
        int target = id;
        if (const TraceManager::TraceInfo *t = m_traceManager->findTrace(id)) {
            if (t->isMemory)
                target = t->sourceTraceId;
        }
        if (target > 0 && m_traceManager->isTraceEnabled(target))
            m_selectedTraceId = target;
        updateState();
    });
    connect(tm, &TraceManager::dataMemoryPairChanged, this, [this](int) { updateState(); });
    connect(tm, &TraceManager::traceDisplayFormatChanged, this,
            [this](int id, TraceManager::TraceDataFormat, TraceManager::TraceDataFormat) {
                // The display format affects this page's actions through the limit test of the
                // current trace, so changes to other traces are ignored.
                if (id == currentTraceId())
                    updateState();
            });

    m_selectedTraceId = currentTraceId();
    if (!m_traceManager->liveTraceIds().isEmpty())
        buildMemoryRow();
    // Runs even when the memory row was skipped, because updateLimitTest needs both limit buttons.
    buildLimitRow();
    // The time-domain state decides whether math and the limit test are available, so both of
    // these signals lead to a full refresh.
    connect(tm, &TraceManager::traceTdrStateChanged, this, [this](int) { updateState(); });
    connect(tm, &TraceManager::axisDomainChanged, this, [this](bool) { updateState(); });

    updateShowButtons(m_hasMemoryTraces);
    updateState();
    // A second refresh runs once control is back in the event loop. With this as the context
    // object, Qt drops the call if the widget is destroyed first.
    QTimer::singleShot(0, this, [this] { updateState(); });
}

// Has to be defined in this file, after Form, because the unique_ptr needs the complete type to
// delete it.
RectangularTraceSettingsWidget::~RectangularTraceSettingsWidget()
{
    if (m_host)
        m_host->removeEventFilter(this);
}

RectangularDisplay *RectangularTraceSettingsWidget::display() const
{
    return m_profile ? m_profile->display() : nullptr;
}

// Settles which live trace the action buttons work on. The user's selection wins while it is
// enabled, then the manager's active trace, then the source of an active memory trace, and last
// the first enabled live trace. It returns -1 when none qualifies, so callers must test for a
// positive id before changing a trace.
int RectangularTraceSettingsWidget::currentTraceId() const
{
    if (!m_traceManager)
        return -1;
    TraceManager *tm = m_traceManager;
    if (m_selectedTraceId > 0 && tm->isTraceEnabled(m_selectedTraceId))
        return m_selectedTraceId;
    const int active = tm->activeTraceId();
    if (const TraceManager::TraceInfo *t = tm->findTrace(active)) {
        if (!t->isMemory && tm->isTraceEnabled(active))
            return active;
        // An active memory trace stands for its source. With memory trace 7 active and its source
        // 2 enabled, the result is 2; if 2 is disabled, the search goes on to the live traces.
        if (t->isMemory && t->sourceTraceId >= 1 && tm->isTraceEnabled(t->sourceTraceId))
            return t->sourceTraceId;
    }
    for (int id : tm->liveTraceIds()) {
        if (tm->isTraceEnabled(id))
            return id;
    }
    return -1;
}

// Brings the labels and action buttons in line with the trace manager and can be called as often
// as needed. It uses setChecked, which does not emit clicked, so refreshing a button does not
// start the action behind it.
void RectangularTraceSettingsWidget::updateState()
{
    if (!m_traceManager)
        return;
    TraceManager *tm = m_traceManager;
    // Remembered so that the deferred check at the end can tell whether this refresh changed the
    // popup's size.
    const QSize sizeBefore = size();
    const QVector<int> live = tm->liveTraceIds();
    const int id = currentTraceId();
    // The position in the live list gives the visible number. With live traces 1, 2 and 5 and
    // current trace 5, the index is 2 and the captions read "T3". Without a current trace the
    // index is -1 and the caption is a bare "OFF".
    const int row = live.indexOf(id);

    for (QWidget *c : qAsConst(m_memoryRowContainers))
        c->hide();

    // Replaces a selection that has been removed or disabled by the fallback found above, so that
    // the highlight below and the action buttons refer to the same trace.
    if (!live.contains(m_selectedTraceId) || !tm->isTraceEnabled(m_selectedTraceId))
        m_selectedTraceId = id;

    // Memory row, first half.
    const bool paired = id > 0 && tm->hasPairedMemory(id);
    const TraceManager::PairDisplayMode mode = paired ? tm->pairDisplayMode(id) : TraceManager::Data;
    // A stored memory counts as ON only while it is displayed. In Data mode the button reads OFF
    // although the memory still exists.
    const bool shown = paired && (mode == TraceManager::Memory || mode == TraceManager::DataAndMemory);
    if (m_memoryButton) {
        m_memoryButton->setVisible(!live.isEmpty());
        m_memoryButton->setEnabled(id > 0);
        m_memoryButton->setChecked(shown);
        const QString state =
            row < 0 ? trPage("OFF")
                    : QStringLiteral("T%1 %2").arg(row + 1).arg(shown ? trPage("ON") : trPage("OFF"));
        m_memoryButton->setText(trPage("Memory") + QLatin1Char('\n') + state);
    }
    if (m_dataToMemoryButton) {
        m_dataToMemoryButton->setVisible(!live.isEmpty());
        // Overwriting needs an existing memory; the first one is stored through the Memory button.
        m_dataToMemoryButton->setEnabled(paired);
        m_dataToMemoryButton->setText(trPage("Data to Memo"));
    }
    for (QPushButton *b : qAsConst(m_mathButtons))
        b->setVisible(!live.isEmpty());
    for (QPushButton *b : qAsConst(m_showButtons))
        b->setVisible(!live.isEmpty());

    // Row labels.
    const int rows = m_profile ? qMin(kRows, m_profile->traceRows.size()) : 0;
    for (int n = 0; n < kRows; ++n) {
        QLabel *label = m_form->rowLabel[n];
        // A label belongs to a trace by position, limited by both the live list and the profile's
        // rows. With three live traces and two profile rows, the third label gets -1 and is
        // disabled.
        const int traceId = (n < live.size() && n < rows) ? live.at(n) : -1;
        const bool enabled = traceId >= 1 && tm->isTraceEnabled(traceId);
        label->setEnabled(enabled);
        label->setStyleSheet(enabled && traceId == m_selectedTraceId ? QLatin1String(kHighlight) : QString());
    }

    // Memory row, second half.
    for (QPushButton *b : qAsConst(m_mathButtons)) {
        const int memId = paired ? tm->pairedMemoryTraceId(id) : -1;
        // Math needs a stored memory, with neither trace of the pair in time-domain mode. When
        // nothing is paired, the first test stops the evaluation before memId, which is then -1,
        // is used.
        b->setEnabled(paired && !tm->isTdrEnabled(id) && !tm->isTdrEnabled(memId));
        QString state = trPage("Off");
        if (id > 0 && tm->isDataMemoryMathEnabled(id))
            state = tm->dataMemoryMathOperation(id) == TraceManager::Divide ? QStringLiteral("D / M")
                                                                            : QStringLiteral("D + M");
        b->setText(trPage("Math") + QLatin1Char('\n') + state);
    }

    updateLimitTest();
    // The Show menu depends on the current trace having a memory, not on memories existing for
    // other traces, so this overrides the coarser state set by the signal handlers.
    updateShowButtons(paired);
    installActionRows();

    if (isVisible()) {
        // Layout changes reach the window's size only after control returns to the event loop, so
        // the comparison has to wait until then.
        QTimer::singleShot(0, this, [this, sizeBefore] {
            if (size() != sizeBefore)
                logPopupState(QStringLiteral("state-update-size-changed"));
        });
    }
}

// Shows one row per live trace, as far as the profile has rows, and points each row's profile at
// the trace now in that position. With live traces 2 and 5, the first row edits trace 2, the
// second trace 5, and the other two are hidden.
void RectangularTraceSettingsWidget::updateTraceRows(const QVector<int> &liveIds)
{
    const int rows = m_profile ? qMin(kRows, m_profile->traceRows.size()) : 0;
    for (int n = 0; n < kRows; ++n) {
        const bool visible = n < liveIds.size() && n < rows;
        m_form->rowLabel[n]->setVisible(visible);
        if (visible) {
            m_form->rowLabel[n]->setText(TraceLabels::traceLabel(m_traceManager, liveIds.at(n)));
            m_profile->traceRows.at(n)->setTraceId(liveIds.at(n));
        }
        for (QWidget *w : m_form->rowControls(n))
            w->setVisible(visible);
    }
}

void RectangularTraceSettingsWidget::installActionRows()
{
    // updateState calls this every time, but the arrangement is done once. An empty container list
    // means that buildMemoryRow did not run and its buttons do not exist, so there is nothing to
    // place.
    if (m_actionRowsInstalled || m_memoryRowContainers.isEmpty())
        return;
    m_actionRowsInstalled = true;
    QGridLayout *grid = m_form->gridLayout;
    for (int n = 0; n < kRows; ++n) {
        // Adding a widget that is already in a layout takes it out of its old place first, so
        // these calls move the controls instead of duplicating them.
        grid->addWidget(m_form->rowLabel[n], n + 1, 0);
        const QList<QWidget *> controls = m_form->rowControls(n);
        for (int c = 0; c < controls.size(); ++c)
            grid->addWidget(controls.at(c), n + 1, c + 1);
    }
    grid->addWidget(m_form->headerLabel, 0, 0, 1, 8);
    // A spacer is not a widget, so its move has to be spelled out: removeItem hands it back to the
    // caller, and addItem gives it to the grid again. Skipping the removal would enter the same
    // item twice.
    grid->removeItem(m_form->spacer);
    grid->addItem(m_form->spacer, 5, 1);
    // The four buttons leave the hidden container here and become children of the grid's own
    // widget. Until this happens they cannot be seen, whatever setVisible was called with.
    grid->addWidget(m_memoryButton, 6, 1);
    grid->addWidget(m_dataToMemoryButton, 6, 2);
    grid->addWidget(m_mathButtons.value(0), 6, 3);
    grid->addWidget(m_showButtons.value(0), 6, 4);
    grid->addWidget(m_limitTestButton, 7, 1);
    grid->addWidget(m_limitTableButton, 7, 2);
    grid->addWidget(m_form->widget_2, 7, 5, 1, 3);
    grid->invalidate();
    grid->activate();
    // The sizes are final only after the layout has been processed. The button's parent is now the
    // page content, which is fitted first, then the popup around it; a changed size also shifts
    // the centred position, so a reposition follows.
    QTimer::singleShot(0, this, [this] {
        if (m_memoryButton && m_memoryButton->parentWidget())
            m_memoryButton->parentWidget()->adjustSize();
        adjustSize();
        scheduleReposition();
    });
}

// --- memory and maths

void RectangularTraceSettingsWidget::buildMemoryRow()
{
    QWidget *content = centerWidget();
    auto *container = new QWidget(content);
    // The container is just a first parent for the buttons. It stays hidden, and installActionRows
    // moves them into the grid.
    container->hide();
    auto *layout = new QHBoxLayout(container);
    auto makeButton = [container, layout](bool checkable) {
        auto *b = new QPushButton(container);
        b->setCheckable(checkable);
        b->setMinimumWidth(110);
        b->setMaximumWidth(16777215);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        layout->addWidget(b);
        return b;
    };
    m_memoryButton = makeButton(true);
    m_dataToMemoryButton = makeButton(false);
    QPushButton *math = makeButton(false);
    QPushButton *show = makeButton(false);
    m_memoryRowContainers.append(container);
    m_mathButtons.append(math);
    m_showButtons.append(show);

    connect(m_memoryButton, &QPushButton::clicked, this, &RectangularTraceSettingsWidget::onMemoryClicked);
    connect(m_dataToMemoryButton, &QPushButton::clicked, this,
            &RectangularTraceSettingsWidget::onDataToMemoryClicked);

    auto *mathMenu = new QMenu(math);
    auto *group = new QActionGroup(mathMenu);
    // Checking one entry unchecks the others, so the menu shows a single state.
    group->setExclusive(true);
    QAction *divide = mathMenu->addAction(trPage("Data / Memory"));
    QAction *add = mathMenu->addAction(trPage("Data + Memory"));
    mathMenu->addSeparator();
    QAction *off = mathMenu->addAction(trPage("Math Off"));
    for (QAction *a : {divide, add, off}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    math->setMenu(mathMenu);
    // The check marks are read from the manager each time the menu opens, because the current
    // trace or its math may have changed since the last time. Without a current trace they stay as
    // they were.
    connect(mathMenu, &QMenu::aboutToShow, this, [this, divide, add, off] {
        const int id = currentTraceId();
        if (id <= 0)
            return;
        const bool on = m_traceManager->isDataMemoryMathEnabled(id);
        const auto op = m_traceManager->dataMemoryMathOperation(id);
        divide->setChecked(on && op == TraceManager::Divide);
        add->setChecked(on && op == TraceManager::Add);
        off->setChecked(!on);
    });
    connect(divide, &QAction::triggered, this, [this] {
        const int id = currentTraceId();
        if (id > 0)
            m_traceManager->enableDataMemoryMath(id, TraceManager::Divide);
        updateState();
    });
    connect(add, &QAction::triggered, this, [this] {
        const int id = currentTraceId();
        if (id > 0)
            m_traceManager->enableDataMemoryMath(id, TraceManager::Add);
        updateState();
    });
    connect(off, &QAction::triggered, this, [this] {
        const int id = currentTraceId();
        if (id > 0)
            m_traceManager->disableDataMemoryMath(id);
        updateState();
    });

    auto *showMenu = new QMenu(show);
    // The ampersand is doubled after translation, because menus take a single one as the mark of a
    // shortcut key. "Data && Memory" is displayed as "Data & Memory".
    const QList<QPair<QString, int>> modes = {
        {trPage("Data"), TraceManager::Data},
        {trPage("Memory"), TraceManager::Memory},
        {trPage("Data & Memory").replace(QLatin1Char('&'), QStringLiteral("&&")),
         TraceManager::DataAndMemory}};
    for (const auto &m : modes) {
        QAction *a = showMenu->addAction(m.first);
        a->setCheckable(true);
        // Each entry carries its mode as a number. The single triggered handler reads it back, and
        // updateShowButtons compares it to set the check marks.
        a->setData(m.second);
    }
    show->setMenu(showMenu);
    connect(showMenu, &QMenu::triggered, this,
            [this](QAction *a) { applyPairDisplayMode(a->data().toInt()); });
}

// Shows the current trace's display mode in the caption and menu. The argument decides only
// whether the button can be pressed; the mode itself is read from the manager and counts as Data
// when there is no trace.
void RectangularTraceSettingsWidget::updateShowButtons(bool enabled)
{
    const int id = currentTraceId();
    const int mode =
        (id > 0 && m_traceManager) ? int(m_traceManager->pairDisplayMode(id)) : int(TraceManager::Data);
    QString label;
    if (mode == TraceManager::Data)
        label = trPage("Data");
    else if (mode == TraceManager::Memory)
        label = trPage("Memory");
    else if (mode == TraceManager::DataAndMemory)
        label = QStringLiteral("D & M").replace(QLatin1Char('&'), QStringLiteral("&&"));
    for (QPushButton *b : qAsConst(m_showButtons)) {
        b->setEnabled(enabled);
        b->setText(trPage("Show") + QLatin1Char('\n') + label);
        if (QMenu *menu = b->menu()) {
            // These entries are in no exclusive group, so this loop is what leaves just the active
            // mode checked. setChecked does not emit triggered, so the mode is not applied a
            // second time.
            for (QAction *a : menu->actions())
                a->setChecked(a->data().toInt() == mode);
        }
    }
}

// Applies a mode to the current trace. A trace without a memory gets Data whatever was asked for,
// since there is nothing else to display. Rows and buttons are refreshed when the manager reports
// success.
void RectangularTraceSettingsWidget::applyPairDisplayMode(int mode)
{
    if (!m_traceManager)
        return;
    const int id = currentTraceId();
    if (id <= 0)
        return;
    const bool paired = m_traceManager->pairedMemoryTraceId(id) >= 1;
    if (m_traceManager->setPairDisplayMode(id, paired ? TraceManager::PairDisplayMode(mode)
                                                      : TraceManager::Data)) {
        updateTraceRows(m_traceManager->liveTraceIds());
        updateShowButtons(paired);
    }
}

// Switching on shows data and memory together, and switching off goes back to Data without
// deleting the stored memory.
void RectangularTraceSettingsWidget::onMemoryClicked(bool checked)
{
    const int id = currentTraceId();
    if (id <= 0)
        return;
    int mode = TraceManager::Data;
    if (checked) {
        // Data is stored only when the trace has no memory yet. Showing an existing one keeps its
        // contents, so switching the button off and on again does not replace the reference curve.
        if (!m_traceManager->hasPairedMemory(id) && m_traceManager->storeDataToMemory(id) < 1)
            return;
        mode = TraceManager::DataAndMemory;
    }
    applyPairDisplayMode(mode);
    m_hasMemoryTraces = !m_traceManager->memoryTraceIds().isEmpty();
    updateState();
}

void RectangularTraceSettingsWidget::onDataToMemoryClicked()
{
    const int id = currentTraceId();
    // Replaces the contents of an existing memory and leaves the display mode alone.
    if (id > 0 && m_traceManager->hasPairedMemory(id)) {
        m_traceManager->storeDataToMemory(id);
        updateState();
    }
}

// --- limit test

void RectangularTraceSettingsWidget::buildLimitRow()
{
    QWidget *content = centerWidget();
    m_limitTestButton = new QPushButton(content);
    m_limitTestButton->setCheckable(true);
    m_limitTableButton = new QPushButton(trPage("Limit Table"), content);
    // Checkable, so that the button can show whether the editor of the current trace is open. A
    // click toggles it by itself, and openLimitTable then sets the state that really applies.
    m_limitTableButton->setCheckable(true);
    for (QPushButton *b : {m_limitTestButton, m_limitTableButton}) {
        b->setMinimumWidth(110);
        b->setMaximumWidth(16777215);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    connect(m_limitTestButton, &QPushButton::clicked, this,
            &RectangularTraceSettingsWidget::onLimitTestClicked);
    connect(m_limitTableButton, &QPushButton::clicked, this, &RectangularTraceSettingsWidget::openLimitTable);
    // Limits can also change outside this popup; the signal keeps the button in step with the
    // display.
    if (RectangularDisplay *d = display())
        connect(d, &RectangularDisplay::limitConfigurationChanged, this,
                &RectangularTraceSettingsWidget::updateLimitTest);
}

// A true result also guarantees that display() and the trace manager are not null. updateLimitTest
// and onLimitTestClicked dereference the display on the strength of that.
bool RectangularTraceSettingsWidget::currentTraceDrawnRectangular(int id) const
{
    return display() && m_traceManager && id >= 1 && m_traceManager->findTrace(id) &&
           m_traceManager->traceRenderState(id).route == TraceManager::Rectangular;
}

// Works out whether a limit test is possible for the current trace and sets both limit buttons to
// match. It may also switch the test off in the display, so it is more than a redraw.
void RectangularTraceSettingsWidget::updateLimitTest()
{
    if (!m_limitTestButton || !m_limitTableButton || !m_traceManager)
        return;
    const int id = currentTraceId();
    const int row = m_traceManager->liveTraceIds().indexOf(id);
    const bool valid = row >= 0;
    RectangularDisplay *d = display();
    const bool tdr = m_traceManager->timeDomainView();
    const bool available = valid && !tdr && currentTraceDrawnRectangular(id);
    bool checked = available && d->isLimitTestEnabled(id);
    // A trace that is no longer drawn on the rectangular plot loses its limit test for good, and
    // listeners are told. In the time-domain view the test stays enabled in the display and the
    // button merely shows OFF, so it reappears when that view is left.
    if (!available && valid && d && !tdr && d->isLimitTestEnabled(id)) {
        d->setLimitTestEnabled(id, false);
        emit limitTestChanged(id, false);
    }
    if (!available)
        checked = false;
    m_limitTestButton->setEnabled(available);
    m_limitTestButton->setChecked(checked);
    const QString state =
        !valid ? trPage("OFF")
               : QStringLiteral("T%1 %2").arg(row + 1).arg(checked ? trPage("ON") : trPage("OFF"));
    m_limitTestButton->setText(trPage("Limit Test") + QLatin1Char('\n') + state);
    m_limitTableButton->setEnabled(available);
    // A trace without an editor, or whose editor was destroyed, gives a null pointer here.
    QWidget *dialog = m_limitTableDialogs.value(id).data();
    if (tdr && dialog)
        dialog->hide();
    m_limitTableButton->setChecked(available && dialog && dialog->isVisible());
}

void RectangularTraceSettingsWidget::onLimitTestClicked(bool checked)
{
    const int id = currentTraceId();
    if (currentTraceDrawnRectangular(id)) {
        display()->setLimitTestEnabled(id, checked);
        emit limitTestChanged(id, checked);
    }
    updateLimitTest();
}

// Opens the limit editor of the current trace, creating it on first use and reusing it later. If
// the trace is not drawn on the rectangular plot, the refresh undoes the toggle made by the click.
void RectangularTraceSettingsWidget::openLimitTable()
{
    const int id = currentTraceId();
    if (!m_profile || !currentTraceDrawnRectangular(id)) {
        updateLimitTest();
        return;
    }
    // Sent before an editor is looked for, so listeners hear of the request even when no create
    // hook is set.
    emit limitTableRequested(id);
    const LimitTableEditorHooks &hooks = editorHooks();
    // Each trace id has its own editor. The QPointer becomes null when the editor is destroyed, so
    // the next request creates a new one.
    QPointer<QWidget> &dialog = m_limitTableDialogs[id];
    if (!dialog && hooks.create) {
        dialog = hooks.create(this, display(), window());
        // Lets eventFilter see the editor being shown or hidden, for instance when the user closes
        // it.
        if (dialog)
            dialog->installEventFilter(this);
    }
    if (!dialog) {
        // No editor to show: the request went out, the button shows nothing open.
        m_limitTableButton->setChecked(false);
        return;
    }
    const int row = m_traceManager->liveTraceIds().indexOf(id);
    const QString name = row >= 0 ? QStringLiteral("T%1").arg(row + 1) : QString();
    // Set on every opening, because a trace's position, and with it the name, may have changed
    // since the editor was created.
    if (hooks.setTraceContext)
        hooks.setTraceContext(dialog, id, name);
    dialog->show();
    dialog->raise();
    // Clicking while the editor is already open has just unchecked the button, and show() on a
    // visible window sends no new show event, so the state is set here.
    m_limitTableButton->setChecked(true);
}

// --- placement over the host

QScreen *RectangularTraceSettingsWidget::hostScreen() const
{
    // The host's centre decides when it spans two screens. If the centre lies on no screen, or
    // there is no host, the primary screen is used.
    if (m_host) {
        if (QScreen *s = QGuiApplication::screenAt(globalRect(m_host).center()))
            return s;
    }
    return QGuiApplication::primaryScreen();
}

// Puts the popup on the host's screen and fixes its size to the size hint. The screen comes first
// because the hint may depend on the fonts and scaling of that screen.
void RectangularTraceSettingsWidget::fitToContent()
{
    QScreen *screen = hostScreen();
    if (isWindow()) {
        // Before the first show there may be no native window, and without its handle no screen
        // can be assigned.
        if (!windowHandle())
            createWinId();
        if (QWindow *handle = windowHandle()) {
            if (screen && handle->screen() != screen)
                handle->setScreen(screen);
        }
    }
    const QSize hint = sizeHint();
    // setFixedSize sets both the minimum and the maximum, so all three sizes are compared.
    // Skipping an unchanged size avoids needless layout work each time the host moves.
    if (hint.isValid() && !(size() == hint && minimumSize() == hint && maximumSize() == hint))
        setFixedSize(hint);
}

// Centres the popup over the host within the available screen area. The size is fitted first
// because the centring uses width() and height(). A hidden popup is left alone, since showEvent
// places it when it opens.
void RectangularTraceSettingsWidget::repositionOverHost()
{
    if (!isVisible() || !m_host)
        return;
    fitToContent();
    const QRect hostRect = globalRect(m_host);
    QScreen *screen = hostScreen();
    const QRect area = screen ? screen->availableGeometry() : hostRect;
    // Half the difference goes to each side: a host at x 100 and 1000 wide with a popup 628 wide
    // gives 100 + 372 / 2 = 286. With a popup wider than the host the difference is negative, and
    // it sticks out equally on both sides.
    const QPoint desired(hostRect.x() + (hostRect.width() - width()) / 2,
                         hostRect.y() + (hostRect.height() - height()) / 2);
    const QPoint topLeft = Utils::boundedTopLeft(desired, size(), area, 5);
    // move() takes parent coordinates for an embedded widget and global ones for a window, so the
    // global point is converted only in the first case.
    if (!isWindow() && parentWidget())
        move(parentWidget()->mapFromGlobal(topLeft));
    else
        move(topLeft);
    raise();
}

// Dragging the host sends many events in a row. The flag merges those that arrive before the event
// loop gets to the timer into one move.
void RectangularTraceSettingsWidget::scheduleReposition()
{
    if (m_repositionPending)
        return;
    m_repositionPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the move, so that a host change during the repositioning can schedule
        // another pass.
        m_repositionPending = false;
        repositionOverHost();
    });
}

// Reads internalWinId rather than winId, because winId would create a native window and so alter
// the state being logged.
void RectangularTraceSettingsWidget::logPopupState(const QString &stage)
{
    const QRect hostRect = m_host ? globalRect(m_host) : QRect();
    QScreen *screen = hostScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Window diagnostics for support, off unless "lumetra.display.tracepopup.debug=true" is set
    // in QT_LOGGING_RULES.
    qCDebug(lcTracePopup).noquote() << "[DEBUG-trace-popup]" << stage
                                    << "platform=" << QGuiApplication::platformName()
                                    << "isWindow=" << isWindow() << "flags=" << windowFlags()
                                    << "nativeWinId=" << quint64(internalWinId())
                                    << "popupLocal=" << geometry() << "popupGlobal=" << globalRect(this)
                                    << "sizeHint=" << sizeHint() << "minimum=" << minimumSize()
                                    << "maximum=" << maximumSize() << "hostGlobal=" << hostRect
                                    << "screenAvailable=" << available;
}

// Serves three kinds of watched object: the host for placement, the limit editors for the state of
// their button, and the row labels for trace selection. Host and editor events are observed and
// passed on, while a release on a label that has a live trace is consumed.
bool RectangularTraceSettingsWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (m_host && watched == m_host.data()) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::WindowStateChange ||
            t == QEvent::ScreenChangeInternal) {
            scheduleReposition();
            // Each host event raises the counter, and a timer logs only if its number is still the
            // latest. Events at 0, 100 and 200 ms get 1, 2 and 3; the first two timers find 3 and
            // stay silent, and the third logs at about 450 ms.
            const quint64 g = ++m_hostGeometryGeneration;
            QTimer::singleShot(250, this, [this, g] {
                if (m_hostGeometryGeneration == g)
                    logPopupState(QStringLiteral("host-geometry-settled"));
            });
        }
    }
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && m_limitTableButton) {
        // An editor of the current trace shown or hidden checks or unchecks "Limit Table".
        for (auto it = m_limitTableDialogs.cbegin(); it != m_limitTableDialogs.cend(); ++it) {
            if (it.value().data() == watched && it.key() == currentTraceId())
                m_limitTableButton->setChecked(event->type() == QEvent::Show);
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && m_traceManager) {
        for (int n = 0; n < kRows; ++n) {
            if (watched != m_form->rowLabel[n])
                continue;
            const QVector<int> live = m_traceManager->liveTraceIds();
            if (n >= live.size())
                return QObject::eventFilter(watched, event);
            const int id = live.at(n);
            // A click on a disabled trace's label is consumed without changing the selection.
            if (!m_traceManager->isTraceEnabled(id))
                return true;
            // Set before selectTrace, so that any refresh caused by the manager's signal already
            // works with the new trace.
            m_selectedTraceId = id;
            if (m_traceManager->isTraceRenderVisible(id)) {
                m_traceManager->selectTrace(id);
            } else {
                // In Memory mode the live curve itself may not be drawn, so its memory is selected
                // in the plot instead. The selectedTraceChanged handler maps that memory back to
                // its source, and the clicked trace stays the current one.
                const int mem = m_traceManager->pairedMemoryTraceId(id);
                if (mem >= 1 && m_traceManager->isTraceRenderVisible(mem))
                    m_traceManager->selectTrace(mem);
            }
            updateState();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// All captions and states are settled before the size is fitted, because they determine the size
// hint. Placement comes last, as it needs the final size.
void RectangularTraceSettingsWidget::showEvent(QShowEvent *event)
{
    // The window builds the page long before it opens, and the interface language may have
    // changed since: the captions are set again in the language of the moment.
    m_form->retranslateUi(centerWidget());
    if (m_profile)
        m_profile->refresh(); // the format selectors' names
    // This button is not part of Form, so retranslateUi does not reach it. The other action
    // buttons get their captions anew in updateState.
    if (m_limitTableButton)
        m_limitTableButton->setText(trPage("Limit Table"));
    updateState();
    QString header = trPage("Trace");
    if (RectangularDisplay *d = display()) {
        if (!d->displayName().isEmpty())
            header += QStringLiteral(" (%1)").arg(d->displayName());
    }
    // Has to follow retranslateUi, which resets the header. A display named "Tr1" gives "Trace
    // (Tr1)", and an empty name adds no brackets.
    m_form->headerLabel->setText(header);
    fitToContent();
    Graph::TabletSettingsWidget::showEvent(event);
    repositionOverHost();
    logPopupState(QStringLiteral("show"));
}
