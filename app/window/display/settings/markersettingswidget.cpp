/*
 * Builds a frameless tool page that edits one marker of one trace, both picked in combo boxes, and
 * a peak settings window that all pages share. State flows in through refresh(), which copies the
 * managers' state into the widgets, and through manager signals; user actions flow out through the
 * click, wheel and keypad handlers into MarkerManager, TraceManager and MarkerCoupler. Both
 * directions find their marker through currentTraceId() and currentLocalId(), which give -1 for an
 * empty list. Programmatic changes to the combo boxes after setup run under signal blockers, since
 * an index change otherwise counts as a user's choice and selects a trace and marker. The stimulus
 * value and the peak limits are held in the page and exposed to the number editors through
 * profiles.
 */
#include "display/settings/markersettingswidget.h"

#include "display/rectangular/rectangulardisplay.h"
#include "display/rectangular/rectplotcontext.h"
#include "display/wheelbutton.h"
#include "markers/markercoupler.h"
#include "markers/markerdisplaybinding.h"
#include "markers/markermanager.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <controls/pushpinclosebutton.h>
#include <controls/ucuicombobox.h>
#include <graph/tabletgraphsettingsmanager.h>
#include <profile/numkeyboard.h>
#include <profile/tabletnumedit.h>
#include <utils/guicontext.h>
#include <utils/widgetmousemovetool.h>

namespace {

// One advanced window serves every page in the process. Both QPointers turn null when their widget
// is destroyed, so a closed-down window or page shows up as null and not as a dangling pointer.
QPointer<MarkerAdvancedWidget> g_advanced;
QPointer<MarkerSettingsWidget> g_advancedOwner;

// Gives the free functions and the nested Form the page's translation context. Texts are looked up
// under exactly this context name, so changing it would leave the existing translations unfound.
QString trPage(const char *text)
{
    return QCoreApplication::translate("MarkerSettingsWidget", text);
}

QPushButton *actionButton(QWidget *parent, const QString &name, const QString &text, bool checkable)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(checkable);
    // Width may grow with the layout, while the fixed height keeps the key column's arithmetic
    // exact; see the stacked pages in setupUi().
    b->setMinimumSize(123, 50);
    b->setFixedHeight(50);
    return b;
}

} // namespace

// --- advanced window

MarkerAdvancedWidget::MarkerAdvancedWidget(Profile::NumProfile<double> *threshold,
                                           Profile::NumProfile<double> *excursion, QWidget *parent)
    : Graph::TabletSettingsWidget(parent)
{
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("MarkerAdvancedWidget"));
    content->resize(381, 95);
    content->setWindowTitle(QCoreApplication::translate("MarkerAdvancedWidget", "Form"));
    auto *grid = new QGridLayout(content);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto *header =
        new QLabel(QCoreApplication::translate("MarkerAdvancedWidget", "MarkerAdvancedSetting"), content);
    header->setObjectName(QStringLiteral("headerLabel"));
    header->setMinimumHeight(30);
    QFont font = header->font();
    font.setPointSize(11);
    font.setWeight(QFont::Normal);
    header->setFont(font);
    header->setAlignment(Qt::AlignCenter);
    grid->addWidget(header, 0, 0, 1, 3);
    m_threshold = new Profile::TabletNumEdit(content);
    m_threshold->setObjectName(QStringLiteral("signalTrackThreshold"));
    m_threshold->setText(QCoreApplication::translate("MarkerAdvancedWidget", "Peak Threshold"));
    grid->addWidget(m_threshold, 1, 0);
    m_excursion = new Profile::TabletNumEdit(content);
    m_excursion->setObjectName(QStringLiteral("signalTrackExcursion"));
    m_excursion->setText(QCoreApplication::translate("MarkerAdvancedWidget", "Excursion"));
    grid->addWidget(m_excursion, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    setCenterWidget(content);
    // Comes last because bindProfiles() works on the two edits created above.
    bindProfiles(threshold, excursion);
}

MarkerAdvancedWidget::~MarkerAdvancedWidget() = default;

// Points both edits at a page's profiles, with a new adapter for each profile given. Null
// arguments detach the edits, which the page's destructor uses before its profiles go.
void MarkerAdvancedWidget::bindProfiles(Profile::NumProfile<double> *threshold,
                                        Profile::NumProfile<double> *excursion)
{
    m_threshold->setProfile(threshold,
                            threshold ? new Profile::NumProfileAdapter<double>(threshold) : nullptr);
    m_excursion->setProfile(excursion,
                            excursion ? new Profile::NumProfileAdapter<double>(excursion) : nullptr);
}

// --- the page's form

struct MarkerSettingsWidget::Form
{
    // These pointers are null until setupUi() has run. The widgets belong to Qt's parent tree
    // under the page, so destroying the Form deletes none of them.
    QVBoxLayout *verticalLayout_2 = nullptr;
    QLabel *markerValueLabel = nullptr;
    Controls::UcUiComboBox *markerComboBox = nullptr;
    Controls::UcUiComboBox *currentTraceComboBox = nullptr;
    WheelButton *btn_wheel = nullptr;
    QStackedWidget *actionPages = nullptr;
    QPushButton *enableBtn = nullptr;
    QPushButton *deltaBtn = nullptr;
    QPushButton *couplingBtn = nullptr;
    QPushButton *maximumPeakBtn = nullptr;
    QPushButton *minimumPeakBtn = nullptr;
    QPushButton *nextPagePage1Btn = nullptr;
    QPushButton *discreteModeBtn = nullptr;
    QPushButton *clearAllBtn = nullptr;
    QPushButton *advanceBtn = nullptr;
    QPushButton *nextPagePage2Btn = nullptr;
    QPushButton *btn_left = nullptr;
    QPushButton *btn_right = nullptr;

    void setupUi(QWidget *root)
    {
        // A name already set on the page is kept.
        if (root->objectName().isEmpty())
            root->setObjectName(QStringLiteral("MarkerSettingsWidget"));
        root->setWindowTitle(trPage("Form"));
        root->resize(255, 470);
        root->setMinimumSize(255, 470);
        verticalLayout_2 = new QVBoxLayout(root);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        // Room between the keys and the page's border.
        verticalLayout_2->setContentsMargins(6, 6, 6, 6);

        markerValueLabel = new QLabel(trPage("Freq:"), root);
        markerValueLabel->setObjectName(QStringLiteral("markerValueLabel"));
        markerValueLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        verticalLayout_2->addWidget(markerValueLabel, 1);

        auto *combos = new QHBoxLayout();
        combos->setObjectName(QStringLiteral("horizontalLayout_3"));
        markerComboBox = new Controls::UcUiComboBox(root);
        markerComboBox->setObjectName(QStringLiteral("markerComboBox"));
        markerComboBox->setFixedHeight(50);
        // The order of the items matters: index 0 is Ref and indexes 1 to 9 are M1R to M9R. The
        // constructor later stores index + 1 as each item's local id, so Ref is 1 and M3R is 4.
        markerComboBox->addItem(trPage("Ref"));
        for (int i = 1; i <= 9; ++i)
            markerComboBox->addItem(QStringLiteral("M%1R").arg(i));
        currentTraceComboBox = new Controls::UcUiComboBox(root);
        currentTraceComboBox->setObjectName(QStringLiteral("currentTraceComboBox"));
        currentTraceComboBox->setFixedHeight(50);
        combos->addWidget(markerComboBox);
        combos->addWidget(currentTraceComboBox);
        verticalLayout_2->addLayout(combos);

        auto *middle = new QHBoxLayout();
        middle->setObjectName(QStringLiteral("horizontalLayout_2"));
        middle->setSpacing(3);
        btn_wheel = new WheelButton(root);
        btn_wheel->setObjectName(QStringLiteral("btn_wheel"));
        btn_wheel->setText(trPage("Wheel"));
        btn_wheel->setMinimumSize(123, 315);
        btn_wheel->setFixedHeight(315);
        middle->addWidget(btn_wheel);
        actionPages = new QStackedWidget(root);
        actionPages->setObjectName(QStringLiteral("actionPages"));
        // 315 is exactly six keys of 50 plus five gaps of 3 (300 + 15). Another key on the first
        // page, or a different spacing, needs a new height here and on the wheel beside it.
        actionPages->setMinimumSize(123, 315);
        actionPages->setFixedHeight(315);
        auto *page1 = new QWidget();
        page1->setObjectName(QStringLiteral("primaryActionPage"));
        auto *l1 = new QVBoxLayout(page1);
        l1->setObjectName(QStringLiteral("primaryActionLayout"));
        l1->setSpacing(3);
        l1->setContentsMargins(0, 0, 0, 0);
        // The last argument separates keys that show a lasting state, such as Enabled, from keys
        // that trigger an action once, such as Peak Search.
        enableBtn = actionButton(page1, QStringLiteral("enableBtn"), trPage("Enabled"), true);
        deltaBtn = actionButton(page1, QStringLiteral("deltaBtn"), trPage("Delta"), true);
        couplingBtn = actionButton(page1, QStringLiteral("couplingBtn"), trPage("Coupling"), true);
        maximumPeakBtn = actionButton(page1, QStringLiteral("maximumPeakBtn"), trPage("Peak Search"), false);
        minimumPeakBtn = actionButton(page1, QStringLiteral("minimumPeakBtn"), trPage("Min Search"), false);
        nextPagePage1Btn =
            actionButton(page1, QStringLiteral("nextPagePage1Btn"), trPage("Page Down"), false);
        for (QWidget *w :
             {enableBtn, deltaBtn, couplingBtn, maximumPeakBtn, minimumPeakBtn, nextPagePage1Btn})
            l1->addWidget(w);
        auto *page2 = new QWidget();
        page2->setObjectName(QStringLiteral("secondaryActionPage"));
        auto *l2 = new QVBoxLayout(page2);
        l2->setObjectName(QStringLiteral("secondaryActionLayout"));
        l2->setSpacing(3);
        l2->setContentsMargins(0, 0, 0, 0);
        discreteModeBtn =
            actionButton(page2, QStringLiteral("discreteModeBtn"), trPage("Discrete Mode"), true);
        clearAllBtn = actionButton(page2, QStringLiteral("clearAllBtn"), trPage("Clear All Markers"), false);
        advanceBtn = actionButton(page2, QStringLiteral("advanceBtn"), trPage("Advance"), false);
        nextPagePage2Btn =
            actionButton(page2, QStringLiteral("nextPagePage2Btn"), trPage("Page Down"), false);
        l2->addWidget(discreteModeBtn);
        l2->addWidget(clearAllBtn);
        l2->addWidget(advanceBtn);
        // The expanding spacer takes up the free height, so this page's Page Down key sits at the
        // bottom, in the same place as on the first page, and repeated presses need no movement.
        l2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        l2->addWidget(nextPagePage2Btn);
        actionPages->addWidget(page1);
        actionPages->addWidget(page2);
        actionPages->setCurrentIndex(0);
        middle->addWidget(actionPages);
        verticalLayout_2->addLayout(middle);

        auto *bottom = new QHBoxLayout();
        bottom->setObjectName(QStringLiteral("horizontalLayout"));
        bottom->setSpacing(3);
        btn_left = new QPushButton(trPage("Previous Peak"), root);
        btn_left->setObjectName(QStringLiteral("btn_left"));
        btn_left->setMinimumHeight(50);
        btn_right = new QPushButton(trPage("Next Peak"), root);
        btn_right->setObjectName(QStringLiteral("btn_right"));
        btn_right->setMinimumHeight(50);
        bottom->addWidget(btn_left);
        bottom->addWidget(btn_right);
        verticalLayout_2->addLayout(bottom);
    }
};

// --- the page

MarkerAdvancedWidget *MarkerSettingsWidget::advancedWidget()
{
    // Null until some page has opened the window, and again after the window is destroyed.
    return g_advanced.data();
}

// The page whose peak limits the shared window edits. It can be null while the window still
// exists, namely after that page has gone.
MarkerSettingsWidget *MarkerSettingsWidget::advancedWidgetOwner()
{
    return g_advancedOwner.data();
}

MarkerSettingsWidget::MarkerSettingsWidget(RectPlotContext *context, QWidget *parent)
    : QWidget(parent ? parent : Utils::GUIContext::instance()->mainWindow()), m_context(context),
      m_form(std::make_unique<Form>())
{
    // Qt::Tool makes the page a window of its own although it has a parent; the parent still owns
    // it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    m_form->setupUi(this);
    auto *pin = new Controls::PushpinCloseButton(this);
    setProperty(Graph::TabletGraphSettingsManager::OwnCloseButtonProperty, true);
    if (pin->layout())
        pin->layout()->setContentsMargins(0, 0, 0, 0);
    // Above the value label, so that the stimulus text keeps the page's width.
    pin->pinButton()->setFixedWidth(36);
    pin->closeButton()->setFixedWidth(36);
    m_form->verticalLayout_2->insertWidget(0, pin, 0, Qt::AlignRight);
    // The pin row was added after setupUi() fixed the minimum of 255 by 470, so the layout may now
    // need more. expandedTo() takes the larger value per dimension and therefore never shrinks the
    // page.
    setMinimumSize(minimumSize().expandedTo(m_form->verticalLayout_2->minimumSize()));
    resize(size().expandedTo(minimumSize()));
    new Utils::WidgetMouseMoveTool(this);
    hide();

    m_form->markerComboBox->setView(new QListView(m_form->markerComboBox));
    m_form->currentTraceComboBox->setView(new QListView(m_form->currentTraceComboBox));
    // The local id kept in the user role is what the rest of the page works with; the item texts
    // are replaced at run time and must not be used to identify a marker.
    for (int i = 0; i < 10; ++i)
        m_form->markerComboBox->setItemData(i, i + 1, Qt::UserRole);

    // The setter writes to the marker that is current at that moment and leaves m_stimulusValue
    // alone. The getter returns that cached value, which catches up when refreshStimulusProfile()
    // next reads the marker back.
    m_stimulusProfile = std::make_unique<Profile::NumProfile<double>>(
        [this](const double &v) {
            if (currentActive() && m_context && m_context->markerManager)
                m_context->markerManager->setMarkerDisplayPosition(currentTraceId(), currentLocalId(), v);
        },
        [this] { return m_stimulusValue; });
    m_stimulusAdapter = std::make_unique<Profile::NumProfileAdapter<double>>(m_stimulusProfile.get());
    // The peak limits live in this page and are not sent to a manager; stepToPeak() reads them
    // when it searches.
    m_thresholdProfile = std::make_unique<Profile::NumProfile<double>>(
        [this](const double &v) { m_peakThreshold = v; }, [this] { return m_peakThreshold; });
    m_thresholdProfile->setDecimals(2);
    m_excursionProfile = std::make_unique<Profile::NumProfile<double>>(
        [this](const double &v) { m_peakExcursion = v; }, [this] { return m_peakExcursion; });
    m_excursionProfile->setDecimals(2);

    // A QLabel has no click signal and the wheel key needs its press and release seen, so
    // eventFilter() watches both.
    m_form->markerValueLabel->installEventFilter(this);
    m_form->btn_wheel->installEventFilter(this);

    auto *f = m_form.get();
    // Any index change that is not blocked ends in onSelectionChanged() and changes the managers'
    // selection. Code that fills or moves these combo boxes therefore needs a QSignalBlocker.
    connect(f->markerComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { onSelectionChanged(); });
    connect(f->currentTraceComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { onSelectionChanged(); });
    MarkerManager *mm = m_context ? m_context->markerManager : nullptr;
    if (mm) {
        // The signal's ids are ignored, because syncSelection() asks the manager for the selection
        // itself.
        connect(mm, &MarkerManager::selectedMarkerChanged, this, [this](int, int) { syncSelection(); });
        // When the trace on show is reset, the page falls back to local id 1, the Ref. The blocker
        // keeps this from selecting or clearing anything in the managers; a reset of another trace
        // is ignored.
        connect(mm, &MarkerManager::markerStatesReset, this, [this](int curve) {
            if (m_form->currentTraceComboBox->count() > 0 && currentTraceId() == curve) {
                const QSignalBlocker block(m_form->markerComboBox);
                const int i = m_form->markerComboBox->findData(1, Qt::UserRole);
                if (i >= 0)
                    m_form->markerComboBox->setCurrentIndex(i);
            }
        });
        connect(mm, &MarkerManager::markerActiveChanged, this,
                [this](int, int, bool) { updateClearAllEnabled(); });
        connect(mm, &MarkerManager::markersCleared, this, [this](int) { updateClearAllEnabled(); });
        connect(mm, &MarkerManager::cleared, this, [this] { updateClearAllEnabled(); });
        // setChecked() does not emit clicked(), so this update cannot run back into the key's own
        // handler; the blocker also holds back toggled().
        connect(mm, &MarkerManager::discreteModeChanged, this, [this](bool on) {
            const QSignalBlocker block(m_form->discreteModeBtn);
            m_form->discreteModeBtn->setChecked(on);
        });
    }
    // The cast gives null when the context holds no MarkerCoupler, and the coupling key then
    // relies on refresh() to follow outside changes.
    auto *coupler = m_context ? qobject_cast<MarkerCoupler *>(m_context->markerCoupler) : nullptr;
    if (coupler) {
        connect(coupler, &MarkerCoupler::enabledChanged, this, [this](bool on) {
            const QSignalBlocker block(m_form->couplingBtn);
            m_form->couplingBtn->setChecked(on);
        });
    }
    connect(f->enableBtn, &QPushButton::clicked, this, &MarkerSettingsWidget::onEnableClicked);
    connect(f->deltaBtn, &QPushButton::clicked, this, &MarkerSettingsWidget::onDeltaClicked);
    // Without a coupler object the choice goes to the static setting, the same one
    // refreshMarkerButtons() reads back through couplingEnabled().
    connect(f->couplingBtn, &QPushButton::clicked, this, [this](bool checked) {
        if (auto *c = m_context ? qobject_cast<MarkerCoupler *>(m_context->markerCoupler) : nullptr)
            c->setEnabled(checked);
        else
            MarkerCoupler::setCouplingEnabled(checked);
    });
    connect(f->maximumPeakBtn, &QPushButton::clicked, this, [this] { placeAtPeak(true); });
    connect(f->minimumPeakBtn, &QPushButton::clicked, this, [this] { placeAtPeak(false); });
    // The modulo wraps round, so with two pages the index goes 0, 1, 0 and both Page Down keys can
    // share this handler.
    auto nextPage = [this] {
        QStackedWidget *pages = m_form->actionPages;
        pages->setCurrentIndex((pages->currentIndex() + 1) % pages->count());
    };
    connect(f->nextPagePage1Btn, &QPushButton::clicked, this, nextPage);
    connect(f->nextPagePage2Btn, &QPushButton::clicked, this, nextPage);
    connect(f->discreteModeBtn, &QPushButton::clicked, this, [this](bool checked) {
        if (m_context && m_context->markerManager)
            m_context->markerManager->setDiscreteMode(checked);
    });
    connect(f->clearAllBtn, &QPushButton::clicked, this, [this] {
        if (m_context && m_context->markerManager)
            m_context->markerManager->deActiveAllMarkers();
        updateClearAllEnabled();
    });
    connect(f->advanceBtn, &QPushButton::clicked, this, &MarkerSettingsWidget::openAdvanced);
    connect(f->btn_left, &QPushButton::clicked, this, [this] { stepToPeak(false); });
    connect(f->btn_right, &QPushButton::clicked, this, [this] { stepToPeak(true); });
    connect(f->btn_wheel, &WheelButton::deltaChanged, this, &MarkerSettingsWidget::onWheelDelta);
    connect(f->btn_wheel, &WheelButton::stepRequested, this, &MarkerSettingsWidget::onWheelStep);

    // The signal connected above reports later changes only, so a mode already switched on has to
    // be read once here.
    if (mm && mm->discreteMode())
        f->discreteModeBtn->setChecked(true);
    updateClearAllEnabled();
}

MarkerSettingsWidget::~MarkerSettingsWidget()
{
    // The shared advanced window must not keep editing values that die with this page.
    if (g_advancedOwner.data() == this && g_advanced) {
        // Detached before the window is hidden and while the profiles still exist, since members
        // are destroyed after this body has ended.
        g_advanced->bindProfiles(nullptr, nullptr);
        g_advanced->hide();
    }
    // Clears the owner without waiting for the QPointer to do so when the base class is destroyed.
    // The window itself stays, and the next page that opens it finds no owner and takes it over.
    if (g_advancedOwner.data() == this)
        g_advancedOwner.clear();
    // The shared keypad must not keep this page's stimulus profile and adapter after they go.
    if (m_keypadOpen)
        Profile::NumKeyboard::instance()->cancel();
}

// The count check gives -1 for an empty list; without it the invalid QVariant would convert to 0,
// which looks like an id.
int MarkerSettingsWidget::currentTraceId() const
{
    const QComboBox *c = m_form->currentTraceComboBox;
    return c->count() > 0 ? c->currentData(Qt::UserRole).toInt() : -1;
}

// Local ids start at 1 for the Ref, so the item set up as M2R gives 3.
int MarkerSettingsWidget::currentLocalId() const
{
    const QComboBox *c = m_form->markerComboBox;
    return c->count() > 0 ? c->currentData(Qt::UserRole).toInt() : -1;
}

// Handlers use this as their gate: once it has returned true, m_context and its markerManager are
// known to be non-null and both lists hold entries, so the code after it dereferences them
// directly.
bool MarkerSettingsWidget::currentActive() const
{
    return m_context && m_context->markerManager && m_form->markerComboBox->count() > 0 &&
           m_form->currentTraceComboBox->count() > 0 &&
           m_context->markerManager->isActive(currentTraceId(), currentLocalId());
}

// The readout is asked for only after currentActive() has passed, which also covers the pointers
// used here. An active marker can still have no valid readout.
bool MarkerSettingsWidget::currentReadoutValid() const
{
    return currentActive() && m_context->markerManager->readout(currentTraceId(), currentLocalId()).valid;
}

// Gives a Delta marker's offset and any other marker's position. The 0.0 for a missing or invalid
// readout can equally be a real reading, so code that must tell them apart asks
// currentReadoutValid().
double MarkerSettingsWidget::currentReadoutValue() const
{
    if (!m_context || !m_context->markerManager || currentTraceId() < 0)
        return 0.0;
    const auto r = m_context->markerManager->readout(currentTraceId(), currentLocalId());
    if (!r.valid)
        return 0.0;
    return r.isDelta ? r.deltaKey : r.key;
}

void MarkerSettingsWidget::showEvent(QShowEvent *event)
{
    // The widget already counts as visible inside its show event, so the visibility check at the
    // top of refresh() lets the call below through.
    QWidget::showEvent(event);
    // Opened, the page shows the markers as they are, not its blank form until the next tick.
    refresh();
    raise();
}

void MarkerSettingsWidget::refresh()
{
    // A hidden page does no work here; showEvent() brings it up to date when it opens.
    if (!isVisible() || !m_context)
        return;
    TraceManager *tm = m_context->traceManager;
    // The order matters: the trace must be in the list before syncSelection() can find it, and the
    // marker names depend on the trace that is then current. The ids are read after all three.
    syncTraceList();
    syncSelection();
    updateMarkerNames();

    const int trace = currentTraceId();
    const int local = currentLocalId();
    // Without a trace the format is only a placeholder: the peak rule is then default-constructed,
    // and the checks on trace below keep the peak keys disabled and the limits untouched.
    const TraceManager::TraceDataFormat format =
        (tm && trace != -1) ? tm->traceFormat(trace) : TraceManager::FormatMagnitudeDb;
    const TraceManager::PeakDetectionParams rule =
        trace != -1 ? TraceManager::peakDetectionParams(format) : TraceManager::PeakDetectionParams{};
    const bool active = currentActive();
    const bool isDelta = refreshMarkerButtons(trace, local, active, trace != -1 && rule.enabled);
    refreshStimulusProfile(isDelta);
    // Limits are taken over only when the format changes, so values the user typed survive
    // repeated refreshes. Moving to a trace of another format replaces them, and moving back loads
    // that format's own rule again.
    if (trace != -1 && rule.enabled && int(format) != m_lastTraceFormat)
        takePeakRule(int(format), rule.threshold, rule.minimumProminence);

    // Built after refreshStimulusProfile(), which may just have changed the name, unit and value.
    // An inactive marker shows the name with nothing after the colon.
    QString text = m_stimulusProfile->name() + QStringLiteral(": ");
    if (active)
        text += m_stimulusAdapter->currentText();
    m_form->markerValueLabel->setText(text);
}

// The trace list holds the visible traces in the model's order, keeping the chosen one.
void MarkerSettingsWidget::syncTraceList()
{
    TraceManager *tm = m_context->traceManager;
    if (!tm)
        return;
    QComboBox *combo = m_form->currentTraceComboBox;
    QVector<int> shown;
    for (int id : tm->traceIds())
        if (tm->isTraceRenderVisible(id))
            shown.append(id);
    QVector<int> listed;
    for (int i = 0; i < combo->count(); ++i)
        listed.append(combo->itemData(i, Qt::UserRole).toInt());
    // Both content and order are compared. In the usual case of no change the combo box is left
    // alone instead of being rebuilt on each refresh.
    if (shown == listed)
        return;
    // clear() and the first addItem() both move the current index. Unblocked, they would select
    // some other trace in the manager before the noted one is restored.
    const QSignalBlocker block(combo);
    const int noted = currentTraceId();
    combo->clear();
    for (int id : shown)
        combo->addItem(TraceLabels::traceLabel(tm, id), id);
    // If the noted trace is no longer visible, the first entry stays current, because filling an
    // empty combo box selects index 0. With 1, 2, 3 listed and 2 hidden, a choice of 3 is kept,
    // while a choice of 2 becomes 1.
    const int i = combo->findData(noted, Qt::UserRole);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

// Enables what the chosen marker allows: moving needs a valid readout, Delta a Ref on its
// trace, the peak keys a format with a peak rule. Returns whether the marker is a delta.
bool MarkerSettingsWidget::refreshMarkerButtons(int trace, int local, bool active, bool peakOk)
{
    MarkerManager *mm = m_context->markerManager;
    Form *f = m_form.get();
    // Position keys need a real position to start from, so being active is not enough.
    const bool movable = active && currentReadoutValid();
    f->btn_wheel->setEnabled(movable);
    f->btn_left->setEnabled(movable);
    f->btn_right->setEnabled(movable);
    {
        const QSignalBlocker block(f->enableBtn);
        f->enableBtn->setChecked(active);
    }

    const Marker *marker = (mm && trace >= 0) ? mm->get(trace, local) : nullptr;
    const bool isDelta = active && marker && marker->type == MarkerTypeEnums::Delta;
    bool canDelta = false;
    // Local id 1 is the fixed Ref and is ruled out. A marker that is already a Delta passes
    // without asking canMakeDelta(), so the user can always switch it back while it is active.
    if (trace >= 1 && local != 1)
        canDelta = isDelta || (mm && mm->canMakeDelta(trace, local));
    {
        const QSignalBlocker block(f->deltaBtn);
        f->deltaBtn->setEnabled(active && canDelta);
        f->deltaBtn->setChecked(isDelta);
    }
    // The tooltip explains why the key is disabled; the last branch clears it, so an old reason
    // does not linger after the marker or trace has changed.
    if (local == 1)
        f->deltaBtn->setToolTip(trPage("The fixed Ref cannot be changed to Delta."));
    else if (active && !canDelta)
        f->deltaBtn->setToolTip(trPage("Activate a valid Ref on this trace first."));
    else
        f->deltaBtn->setToolTip(QString());

    {
        const QSignalBlocker b1(f->couplingBtn);
        // Read from the static setting, so the key is right even when the context has no coupler
        // object.
        f->couplingBtn->setChecked(MarkerCoupler::couplingEnabled());
        const QSignalBlocker b2(f->discreteModeBtn);
        f->discreteModeBtn->setChecked(mm && mm->discreteMode());
    }
    updateClearAllEnabled();

    f->maximumPeakBtn->setEnabled(peakOk);
    f->minimumPeakBtn->setEnabled(peakOk);
    f->advanceBtn->setEnabled(peakOk);
    // Has to follow the setEnabled(movable) calls above, which would otherwise switch the two peak
    // step keys on again. The wheel keeps its state, as moving by hand needs no peak rule.
    if (!peakOk) {
        f->btn_left->setEnabled(false);
        f->btn_right->setEnabled(false);
    }
    return isDelta;
}

// The stimulus profile is named after the display's sweep; its step is a twentieth of the span.
void MarkerSettingsWidget::refreshStimulusProfile(bool isDelta)
{
    TraceManager *tm = m_context->traceManager;
    RectangularDisplay *display = m_context->display;
    QString name;
    // Nine decimals and the frequency unit are the defaults for the last branch, which also
    // applies when there is no display.
    int decimals = 9;
    Profile::NumProfileUnitType unit = Profile::UnitFrequency;
    const int mode = display ? int(display->xAxisMode()) : int(RectangularDisplay::Frequency);
    if (mode == RectangularDisplay::Power) {
        name = isDelta ? trPage("PowerDelta") : trPage("Power(MarkerControl)");
        decimals = 2;
        unit = Profile::UnitPower;
    } else if (mode == RectangularDisplay::Cw ||
               (mode == RectangularDisplay::Tdr && tm && tm->tdrTimeAxis())) {
        name = isDelta ? trPage("TimeDelta") : trPage("Time");
        decimals = 6;
        unit = Profile::UnitTime;
    } else if (mode == RectangularDisplay::Tdr) {
        // Reached only for a TDR axis that is not in time, since the branch before takes the time
        // case and must stay first. The metre is written in the name because the unit type is
        // UnitNone.
        name = isDelta ? trPage("Distance Delta (m)") : trPage("Distance (m)");
        decimals = 6;
        unit = Profile::UnitNone;
    } else {
        name = isDelta ? trPage("FreqDelta") : trPage("Freq(MarkerControl)");
    }
    m_stimulusProfile->setName(name);
    m_stimulusProfile->setObjectName(name);
    m_stimulusProfile->setDecimals(decimals);
    m_stimulusProfile->setUnitType(unit);

    const double x = currentReadoutValue();
    // The tolerance keeps rounding noise from notifying the editors on each refresh. A NaN reading
    // fails this comparison, so the last value stays.
    if (std::fabs(x - m_stimulusValue) > 1e-10) {
        m_stimulusValue = x;
        m_stimulusProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    }
    // The step follows the visible axis range and so gets finer as the user zooms in: a range from
    // 100 to 300 gives a step of 10.
    if (display && display->xAxis) {
        const QCPRange range = display->xAxis->range();
        m_stimulusProfile->setStepPolicy(Profile::NumProfile<double>::StepFixed,
                                         (range.upper - range.lower) / 20.0);
    }
}

// A trace of another format brings its own peak threshold and excursion, in dB where it reads dB.
void MarkerSettingsWidget::takePeakRule(int format, double threshold, double excursion)
{
    // Remembered so that refresh() does not load the same rule again and overwrite what the user
    // has typed since.
    m_lastTraceFormat = format;
    m_peakThreshold = threshold;
    m_peakExcursion = excursion;
    const TraceFormats::Info *row = TraceFormats::find(format);
    // Both limits get the dB unit only if the format is known, uses absolute peak thresholds and
    // is itself in decibels; an unknown format falls back to no unit.
    const bool db = row && row->markerPeak == TraceFormats::PeakThresholds::Absolute && row->decibel;
    m_thresholdProfile->setUnitType(db ? Profile::UnitDb : Profile::UnitNone);
    m_excursionProfile->setUnitType(db ? Profile::UnitDb : Profile::UnitNone);
    // The members were written directly, past the profiles, so the editors must be told. Units are
    // set first, so that a listener reading the profile now sees value and unit that belong
    // together.
    m_thresholdProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
    m_excursionProfile->emitProfileChanged(Profile::BaseProfile::ValueChanged);
}

void MarkerSettingsWidget::updateMarkerNames()
{
    if (!m_context || !m_context->markerManager || m_form->currentTraceComboBox->count() == 0)
        return;
    const int trace = currentTraceId();
    QComboBox *combo = m_form->markerComboBox;
    const QSignalBlocker block(combo);
    for (int i = 0; i < combo->count(); ++i) {
        const int local = combo->itemData(i, Qt::UserRole).toInt();
        QString name = m_context->markerManager->markerName(trace, local);
        // With no name from the manager the label is built from the id, matching the list as first
        // filled: id 1 gives Ref, id 4 gives M3R.
        if (name.isEmpty())
            name = local == 1 ? QStringLiteral("Ref") : QStringLiteral("M%1R").arg(local - 1);
        // The manager's name is compared in its untranslated form and only then replaced by the
        // translated text.
        if (name == QLatin1String("Ref"))
            name = trPage("Ref");
        combo->setItemText(i, name);
    }
}

void MarkerSettingsWidget::syncSelection()
{
    if (!m_context || !m_context->markerManager)
        return;
    int trace = -1;
    int local = -1;
    // With nothing selected the page keeps its own choice. This is what lets a user stay on an
    // inactive marker in order to enable it, as onSelectionChanged() clears the selection in that
    // case.
    if (!m_context->markerManager->selectedMarker(trace, local))
        return;
    const int ti = m_form->currentTraceComboBox->findData(trace, Qt::UserRole);
    const int mi = m_form->markerComboBox->findData(local, Qt::UserRole);
    // Both entries are looked up before either combo box moves. A selection on a trace that is not
    // listed thus changes nothing, instead of pairing the new marker with the old trace.
    if (ti < 0 || mi < 0)
        return;
    const QSignalBlocker b1(m_form->currentTraceComboBox);
    const QSignalBlocker b2(m_form->markerComboBox);
    m_form->currentTraceComboBox->setCurrentIndex(ti);
    m_form->markerComboBox->setCurrentIndex(mi);
}

void MarkerSettingsWidget::onSelectionChanged()
{
    if (!m_context || !m_context->markerManager || m_form->markerComboBox->count() == 0 ||
        m_form->currentTraceComboBox->count() == 0)
        return;
    // Names belong to a trace, so choosing another trace can rename every entry in the marker
    // list.
    updateMarkerNames();
    const int trace = currentTraceId();
    const int local = currentLocalId();
    if (m_context->traceManager)
        m_context->traceManager->selectTrace(trace);
    // Selecting is reserved for active markers. For an inactive one the old selection is cleared;
    // if it were left, the next syncSelection() would pull the combo boxes back to it.
    if (m_context->markerManager->isActive(trace, local))
        m_context->markerManager->selectMarker(trace, local);
    else
        m_context->markerManager->clearSelectedMarker();
}

// The key is enabled while the manager lists at least one marker key, and disabled without a
// manager.
void MarkerSettingsWidget::updateClearAllEnabled()
{
    m_form->clearAllBtn->setEnabled(m_context && m_context->markerManager &&
                                    !m_context->markerManager->listAllKeys(true).isEmpty());
}

void MarkerSettingsWidget::onEnableClicked(bool checked)
{
    if (m_form->currentTraceComboBox->count() == 0 || !m_context || !m_context->markerManager)
        return;
    MarkerManager *mm = m_context->markerManager;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    // The key has already flipped by the time clicked() arrives, so a refused change must be
    // undone on the key. A marker just switched on also becomes the selected one.
    if (mm->setActive(trace, local, checked)) {
        m_form->enableBtn->setToolTip(QString());
        if (checked)
            mm->selectMarker(trace, local);
    } else {
        const QSignalBlocker block(m_form->enableBtn);
        // Taken from the manager and not from the inverse of checked, so the key shows the
        // marker's real state whatever the reason for the refusal.
        m_form->enableBtn->setChecked(mm->isActive(trace, local));
        m_form->enableBtn->setToolTip(trPage("Convert or clear this trace's Delta markers first."));
    }
}

void MarkerSettingsWidget::onDeltaClicked(bool checked)
{
    if (m_form->currentTraceComboBox->count() == 0 || !m_context || !m_context->markerManager)
        return;
    MarkerManager *mm = m_context->markerManager;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    if (!checked) {
        // Unchecking Delta does not switch the marker off; it turns it back into a reference type.
        mm->makeReference(trace, local);
    } else if (!mm->makeDelta(trace, local, 1)) {
        // The click has already checked the key, so a refused conversion has to uncheck it again.
        const QSignalBlocker block(m_form->deltaBtn);
        m_form->deltaBtn->setChecked(false);
    }
    // A marker's name can change with its type, so the list is updated at once and not at the next
    // refresh.
    updateMarkerNames();
}

void MarkerSettingsWidget::placeAtPeak(bool maximum)
{
    if (!m_context || !m_context->traceManager || !m_context->markerManager ||
        m_form->markerComboBox->count() == 0 || m_form->currentTraceComboBox->count() == 0)
        return;
    TraceManager *tm = m_context->traceManager;
    MarkerManager *mm = m_context->markerManager;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    // Both ids start at 1, so this also turns away the -1 of an empty list.
    if (trace < 1 || local < 1 || !mm->get(trace, local))
        return;
    TraceManager::PeakSearchResult peak;
    int minimumIndex = -1;
    if (maximum) {
        // In discrete mode the display chooses the placement point, and without a display the
        // default result is used. Otherwise the trace manager searches for the peak.
        if (mm->discreteMode())
            peak = m_context->display ? m_context->display->markerPlacementPosition(trace)
                                      : TraceManager::PeakSearchResult{};
        else
            peak = tm->searchPeak(trace, true);
        if (peak.index < 0)
            return;
    } else {
        // The minimum is handled as a plain point index, so peak keeps its default value on this
        // path. With no index found, the method returns before the marker has been touched.
        minimumIndex = tm->peakIndex(trace, true);
        if (minimumIndex < 0)
            return;
    }
    // Remembered so that a marker switched on just for this search can be switched off again if
    // placing it fails. The search comes first, so a failed search activates nothing.
    const bool wasActive = mm->isActive(trace, local);
    if (!wasActive && !mm->setActive(trace, local, true))
        return;
    PeakInterpolationPolicy::Result result;
    result.valid = peak.found || peak.index >= 0;
    result.pointIndex = peak.index;
    // A negative fractional index means there is no position between points. Index 41 with
    // fractional index 41.3 gives 41.3, while index 41 with -1 gives 41.0.
    result.position = peak.fractionalIndex >= 0.0 ? peak.fractionalIndex : double(peak.index);
    result.interpolated = peak.refined;
    // Only the maximum uses the result built above and may land between two points; the minimum
    // goes to a whole data point.
    const bool ok = maximum ? mm->setMarkerToPeak(trace, local, result)
                            : mm->setMarkerPosByDataIndex(trace, local, minimumIndex);
    if (ok)
        mm->selectMarker(trace, local);
    else if (!wasActive)
        mm->setActive(trace, local, false);
}

void MarkerSettingsWidget::stepToPeak(bool right)
{
    if (!currentActive())
        return;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    const Marker *m = m_context->markerManager->get(trace, local);
    RectangularDisplay *display = m_context->display;
    if (!m || !display || !display->xAxis)
        return;
    // Kept as a double, because a marker may stand between two points and the search has to start
    // from its exact place.
    const double d = m->dataIndex;
    // Limits the search to the visible part of the axis, so a step does not carry the marker out
    // of view.
    const QCPRange range = display->xAxis->range();
    const bool power = display->xAxisMode() == RectangularDisplay::Power;
    // In a power sweep the graph keys are point indexes.
    const int index = findAdjacentPeak(m_context->traceManager, trace, d, right, range.lower, range.upper,
                                       power, m_peakThreshold, m_peakExcursion, -1);
    // A negative index means no neighbouring peak, and the marker stays. Comparing as double still
    // lets a marker at 41.3 move to a peak at 41, and skips the call when it is already there.
    if (index >= 0 && double(index) != d)
        m_context->markerManager->setMarkerPosByDataIndex(trace, local, index);
}

void MarkerSettingsWidget::onWheelDelta(int delta)
{
    if (!currentActive())
        return;
    // Small movements add up over several events until they make at least one whole pixel.
    m_wheelAccumulator += delta;
    // The 0.01 in the direction of movement makes up for rounding before the cut to a whole
    // number: a product of 0.995 becomes 1.005 and counts as one step, while 0.5 becomes 0.51 and
    // goes on accumulating.
    const double s = m_wheelAccumulator * m_wheelPixelFactor + (delta >= 0 ? 0.01 : -0.01);
    int steps = int(std::trunc(s));
    // Once a step is made the sum starts again from zero, so a product of 2.7 gives two steps and
    // the rest is dropped.
    if (std::abs(steps) >= 1)
        m_wheelAccumulator = 0;
    else
        steps = 0;
    RectangularDisplay *display = m_context->display;
    if (!display || !display->xAxis)
        return;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    const auto r = m_context->markerManager->readout(trace, local);
    if (!r.valid)
        return;
    // Move in pixels on the axis; a Delta marker keeps its offset form.
    const double p = display->xAxis->coordToPixel(r.key);
    const double x = display->xAxis->pixelToCoord(p + steps);
    // r.key is the absolute position on the axis, but a Delta marker is set by its offset, so the
    // distance moved is added to that offset. With key 100, offset 20 and a new position of 103,
    // the value passed on is 23; a normal marker gets 103.
    const double value = r.isDelta ? r.deltaKey + (x - r.key) : x;
    if (currentActive())
        m_context->markerManager->setMarkerDisplayPosition(trace, local, value);
}

void MarkerSettingsWidget::onWheelStep(int steps)
{
    if (!currentActive() || steps == 0)
        return;
    const int trace = currentTraceId();
    const int local = currentLocalId();
    const Marker *m = m_context->markerManager->get(trace, local);
    // Rules out a marker without a data position, since the arithmetic below needs a real starting
    // index.
    if (!m || m->dataIndex < 0.0 || !currentReadoutValid())
        return;
    // From the point the marker stands on (or next to), a whole point per step.
    const double from = steps > 0 ? std::floor(m->dataIndex + 1e-9) : std::ceil(m->dataIndex - 1e-9);
    // From 41.3 one step right gives 42 (41 + 1) and one step left gives 41 (42 - 1), so no
    // neighbour is skipped. The 1e-9 treats an index a rounding error away from a point as on it.
    // The lower limit holds a step left of the first point at 0.
    m_context->markerManager->setMarkerPosByDataIndex(trace, local, std::max(0.0, from + steps));
}

void MarkerSettingsWidget::openKeypad()
{
    // The keypad is shared and may call back after this page has been destroyed, so the callback
    // holds a guarded pointer and not a bare this.
    QPointer<MarkerSettingsWidget> self(this);
    // Set before the popup is shown: if the callback ran during that call, setting the flag
    // afterwards would leave it wrongly on, and the destructor would cancel a keypad this page no
    // longer uses.
    m_keypadOpen = true;
    Profile::NumKeyboard::instance()->showPopup(m_stimulusProfile.get(), m_stimulusAdapter.get(),
                                                m_form->markerValueLabel, Profile::NumKeyboard::ShowBeside,
                                                [self] {
                                                    if (self)
                                                        self->m_keypadOpen = false;
                                                });
}

void MarkerSettingsWidget::openAdvanced()
{
    // There are three cases: no window yet, a window whose page has gone, and a window owned by a
    // living page. In the last case it is only shown and raised, and goes on editing its owner's
    // limits, even if another page asked for it.
    if (!g_advanced) {
        // Created without a parent, so it is not deleted along with the page that happened to open
        // it first.
        g_advanced = new MarkerAdvancedWidget(m_thresholdProfile.get(), m_excursionProfile.get(), nullptr);
        g_advancedOwner = this;
    } else if (!g_advancedOwner) {
        // The page it edited is gone: it now edits this page's values.
        g_advanced->bindProfiles(m_thresholdProfile.get(), m_excursionProfile.get());
        g_advancedOwner = this;
    }
    g_advanced->show();
    g_advanced->raise();
}

bool MarkerSettingsWidget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_form->markerValueLabel) {
        if (type == QEvent::MouseButtonPress) {
            // Global coordinates are needed because the page can be dragged: if it moves with the
            // pointer, the position inside the label hardly changes and the drag would look like a
            // click.
            m_valueLabelPressPos = static_cast<QMouseEvent *>(event)->globalPos();
        } else if (type == QEvent::MouseButtonRelease) {
            const QPoint d = static_cast<QMouseEvent *>(event)->globalPos() - m_valueLabelPressPos;
            // Less than 5 pixels of movement on both axes counts as a click: (4, 4) opens the
            // keypad, (5, 0) does not. Without a valid readout there is no value to edit.
            if (std::abs(d.x()) < 5 && std::abs(d.y()) < 5 && isVisible() && currentReadoutValid())
                openKeypad();
        }
    } else if (watched == m_form->btn_wheel) {
        if (type == QEvent::MouseButtonPress && isVisible() && currentReadoutValid()) {
            // setChecked(true) has no effect on a button that is not checkable, so this comes
            // first on press. The checked look lasts only while the key is held.
            m_form->btn_wheel->setCheckable(true);
            m_form->btn_wheel->setChecked(true);
        } else if (type == QEvent::MouseButtonRelease) {
            // Done on each release without testing the readout, so the key cannot stay checked if
            // the marker became invalid while it was held.
            m_form->btn_wheel->setChecked(false);
            m_form->btn_wheel->setCheckable(false);
        }
    }
    // The events are only observed, not consumed: the base class decides, so the label and the
    // wheel still handle them as usual.
    return QWidget::eventFilter(watched, event);
}
