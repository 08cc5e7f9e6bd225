/*
 * Drives an inspection run from a side panel and turns its results into text, colours and tables.
 * The operator picks a mode and starts. From then on the controller leads: its signals open and
 * update one step dialog, whose buttons answer back with confirm, retest, ignore or cancel. When
 * the run finishes, the step dialog closes, the results dialog opens and the mode choice is
 * dropped. refreshUiState() derives the page's buttons and lines from the controller, the device
 * and the mode choice, so handlers change the state first and call it afterwards. The free
 * functions at the top hold the wording shared by the page and its dialogs.
 */
#include "rq14/rq14inspectionpanel.h"

#include "controls/dialog.h"
#include "device/vnaasyncconfigurator.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/textfit.h"
#include "production/productiontestpage.h"
#include "production/reportformat.h"
#include "rq14/inspectionlimits.h"
#include "rq14/inspectionplan.h"
#include "rq14/rq14inspectioncontroller.h"
#include "rq14/rq14pdfrenderer.h"
#include "sidemenu/navigationlock.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScroller>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

using Rq14Inspection::InspectionStageId;

namespace {

// Reads a fixed-size character field that may fill its array without a terminating zero:
// qstrnlen() stops at the first zero or at size, whichever comes first. An 8-byte field holding
// "AB12", two blanks and zeros gives "AB12" after the trim; a field starting with a zero gives an
// empty text, which the page shows as "-".
QString fixedField(const char *text, size_t size)
{
    return QString::fromLatin1(text, int(qstrnlen(text, uint(size)))).trimmed();
}

// Folder paths break after their separators, so a long path wraps inside the side panel
// instead of running out of it.
QString wrappableText(const QString &text)
{
    // The result is for display only. It holds extra invisible characters, so it no longer names
    // the folder: "a/b_c" goes in with 5 characters and comes out with 7.
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            out += QChar(0x200b); // zero-width space: a place to break, nothing to see
    }
    return out;
}

// The item is enabled but neither selectable nor editable. It has no owner until
// QTableWidget::setItem() takes it over.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

} // namespace

QString formatInspectionFrequency(double hertz)
{
    if (hertz >= 1e9)
        return QStringLiteral("%1 GHz").arg(QString::number(hertz / 1e9, 'g', 6));
    if (hertz >= 1e6)
        return QStringLiteral("%1 MHz").arg(QString::number(hertz / 1e6, 'g', 6));
    return QStringLiteral("%1 kHz").arg(QString::number(hertz / 1e3, 'g', 6));
}

// The wording follows how the band is judged: an absolute, inclusive limit of 0.5 reads "±0.5 dB",
// and any other rule reads "< 0.5 dB". The sign is two UTF-8 bytes, hence fromUtf8() in place of a
// plain literal.
QString inspectionLimitText(const InspectionLimitBand &band)
{
    const QString limit = QString::number(band.limitDb, 'g', 8);
    if (band.rule == InspectionLimitRule::AbsoluteInclusive)
        return QString::fromUtf8("\xc2\xb1%1 dB").arg(limit);
    return QStringLiteral("< %1 dB").arg(limit);
}

// Returns why a start is not possible now, or an empty text when it is. refreshUiState() uses the
// emptiness as the condition for enabling Start, so an error without a text would count as
// permission.
QString inspectionStartHint(const VnaAsyncConfigurator *configurator, bool deviceHeld)
{
    if (!configurator)
        return Rq14InspectionPanel::tr("VNA controller is unavailable");
    // The controller's own start check, so the page never offers a start the controller refuses.
    InspectionStartState state = inspectionStartStateOf(*configurator);
    // The caller's flag can add a hold but never lift one that the configurator's own state
    // already reports.
    state.deviceHeld = state.deviceHeld || deviceHeld;
    const InspectionStartCheck check = checkInspectionStartState(state);
    return check.ok ? QString() : check.error;
}

// One line per problem: the run's error first, then the restore error, then the warnings in their
// stored order. With none of them the text is empty, and the results dialog hides its notes line.
QString inspectionRunNotes(const InspectionResult &result)
{
    QStringList lines;
    if (!result.error.isEmpty())
        lines << Rq14InspectionPanel::tr("Error: %1").arg(result.error);
    if (!result.restoreError.isEmpty())
        lines << Rq14InspectionPanel::tr("Restore error: %1").arg(result.restoreError);
    for (const QString &warning : result.warnings)
        lines << Rq14InspectionPanel::tr("Warning: %1").arg(warning);
    return lines.join(QLatin1Char('\n'));
}

QString inspectionSummaryText(const InspectionResult &result)
{
    // A result that carries no stage count takes it from the plan of its mode. With stageCount 0,
    // a plan of 6 stages and 2 completed ones, the last line reads 2/6 and not 2/0.
    const int stages = result.stageCount > 0 ? result.stageCount : inspectionStagePlan(result.mode).size();
    return inspectionOutcomeDisplayName(result.outcome) + QLatin1Char('\n') +
           Rq14InspectionPanel::tr("Mode: %1").arg(inspectionModeDisplayName(result.mode)) +
           QLatin1Char('\n') + Rq14InspectionPanel::tr("Serial: %1").arg(result.deviceUid) +
           QLatin1Char('\n') +
           Rq14InspectionPanel::tr("Completed stages: %1/%2").arg(result.completedStages.size()).arg(stages);
}

// The same four colours appear as text in inspectionOutcomeStyle(); change both together, or one
// outcome gets two colours. NotRun and Cancelled share the grey of the default case.
QColor inspectionOutcomeColor(TestOutcome outcome)
{
    switch (outcome) {
    case TestOutcome::Pass:
        return QColor(0x39, 0xb5, 0x4a);
    case TestOutcome::Fail:
        return QColor(0xe5, 0x39, 0x35);
    case TestOutcome::Error:
        return QColor(0xff, 0x70, 0x43);
    default:
        return QColor(0x9e, 0x9e, 0x9e);
    }
}

// The line's colour, darkened on the light ground until it reads.
QString legibleStyle(const QString &color)
{
    // The colour is fixed into the returned string at the time of the call. A label follows a
    // changed theme only once its style is set again, which refreshUiState() does on each pass.
    return QStringLiteral("color:%1;")
        .arg(Controls::ThemeManager::instance()->legibleColor(QColor(color)).name());
}

// The switch names each outcome and has no default, so a compiler that checks enum switches can
// point out a newly added one. The empty style at the end is for values outside the enum.
QString inspectionOutcomeStyle(TestOutcome outcome)
{
    switch (outcome) {
    case TestOutcome::NotRun:
    case TestOutcome::Cancelled:
        return QStringLiteral("color:#9e9e9e;");
    case TestOutcome::Pass:
        return QStringLiteral("color:#39b54a;font-weight:bold;");
    case TestOutcome::Fail:
        return QStringLiteral("color:#e53935;font-weight:bold;");
    case TestOutcome::Error:
        return QStringLiteral("color:#ff7043;font-weight:bold;");
    }
    return QString();
}

// Builds the widgets first, then the connections, and calls refreshUiState() last, because that
// method uses the labels and buttons without checking them. A null configurator is accepted: the
// page is still built, and its start hint then says that the VNA controller is unavailable.
Rq14InspectionPanel::Rq14InspectionPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator)
{
    setObjectName(QStringLiteral("Rq14InspectionPanel"));
    // Installed before the controller exists, and so before a run can be started from this page.
    installRq14PdfRenderer();
    m_controller = new Rq14InspectionController(configurator, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    m_titleLabel = new QLabel(tr("RQ-14 Inspection"), this);
    QFont titleFont = m_titleLabel->font();
    titleFont.setWeight(75);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_titleLabel);

    m_deviceLine = new QLabel(this);
    m_deviceLine->setWordWrap(true);
    layout->addWidget(m_deviceLine);
    m_calibrationLine = new QLabel(this);
    m_calibrationLine->setWordWrap(true);
    layout->addWidget(m_calibrationLine);

    m_modeGroup = new QWidget(this);
    auto *modeLayout = new QVBoxLayout(m_modeGroup);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);
    m_modeLabel = new QLabel(tr("Select the calibration kit mode"), m_modeGroup);
    m_modeLabel->setWordWrap(true);
    modeLayout->addWidget(m_modeLabel);
    m_singleButton =
        new QPushButton(inspectionModeDisplayName(InspectionMode::SingleMechanicalKit), m_modeGroup);
    m_dualButton = new QPushButton(inspectionModeDisplayName(InspectionMode::DualMechanicalKit), m_modeGroup);
    for (QPushButton *button : {m_singleButton, m_dualButton}) {
        button->setMinimumHeight(54);
        modeLayout->addWidget(button);
    }
    layout->addWidget(m_modeGroup);

    m_statusLine = new QLabel(tr("Current status: Not tested"), this);
    m_statusLine->setWordWrap(true);
    m_statusLine->hide();
    layout->addWidget(m_statusLine);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_resultLine = new QLabel(tr("Inspection result: Not tested"), this);
    m_resultLine->setWordWrap(true);
    m_resultLine->hide();
    layout->addWidget(m_resultLine);
    layout->addStretch(1);
    m_startHint = new QLabel(this);
    m_startHint->setObjectName(QStringLiteral("startHint"));
    m_startHint->setWordWrap(true);
    // The panel's width rules the line, never the other way round.
    m_startHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_startHint->hide();
    layout->addWidget(m_startHint);

    m_startButton = new QPushButton(tr("Start Inspection"), this);
    m_cancelButton = new QPushButton(tr("Cancel Inspection"), this);
    m_limitsButton = new QPushButton(tr("Inspection Limits"), this);
    m_resultsButton = new QPushButton(tr("View Results"), this);
    for (QPushButton *button : {m_startButton, m_cancelButton, m_limitsButton, m_resultsButton}) {
        button->setMinimumHeight(42);
        layout->addWidget(button);
    }

    // Long lines wrap inside the side panel: their one-line width must not widen it (the panel
    // keeps the widest page's width, long after this page is left).
    for (QLabel *line :
         {m_deviceLine, m_calibrationLine, m_modeLabel, m_statusLine, m_resultLine, m_startHint})
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    connect(m_startButton, &QPushButton::clicked, this, &Rq14InspectionPanel::startInspection);
    connect(m_singleButton, &QPushButton::clicked, this,
            [this] { chooseMode(InspectionMode::SingleMechanicalKit); });
    connect(m_dualButton, &QPushButton::clicked, this,
            [this] { chooseMode(InspectionMode::DualMechanicalKit); });
    // Goes straight to the controller. The page does not change its own state here; it waits for
    // the controller's signals to report the end of the run.
    connect(m_cancelButton, &QPushButton::clicked, m_controller, &Rq14InspectionController::requestCancel);
    connect(m_limitsButton, &QPushButton::clicked, this, &Rq14InspectionPanel::showLimitsDialog);
    connect(m_resultsButton, &QPushButton::clicked, this, &Rq14InspectionPanel::showResultsDialog);
    connect(m_controller, &Rq14InspectionController::runningChanged, this,
            &Rq14InspectionPanel::onRunningChanged);
    connect(m_controller, &Rq14InspectionController::progressChanged, this,
            &Rq14InspectionPanel::onProgressChanged);
    connect(m_controller, &Rq14InspectionController::stageRequested, this,
            &Rq14InspectionPanel::showStageStep);
    connect(m_controller, &Rq14InspectionController::connectionChangeWarning, this,
            &Rq14InspectionPanel::showConnectionWarning);
    connect(m_controller, &Rq14InspectionController::stageLimitExceeded, this,
            &Rq14InspectionPanel::showStageFailure);
    connect(m_controller, &Rq14InspectionController::resultChanged, this,
            &Rq14InspectionPanel::refreshUiState);
    connect(m_controller, &Rq14InspectionController::finished, this, &Rq14InspectionPanel::onFinished);
    // Device holds can begin and end without any action on this page, so the watch triggers a
    // refresh, and refreshUiState() asks it for the current state when it works out the start
    // hint.
    m_hold = new ProductionTestPage::DeviceHoldWatch(m_configurator, this);
    connect(m_hold, &ProductionTestPage::DeviceHoldWatch::heldChanged, this,
            &Rq14InspectionPanel::refreshUiState);
    // Connection, device data and calibration all feed the device lines and the start hint, so a
    // change in any of them recomputes the page.
    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &Rq14InspectionPanel::refreshUiState);
        connect(m_configurator, &VnaAsyncConfigurator::deviceInfoUpdated, this,
                &Rq14InspectionPanel::refreshUiState);
        connect(m_configurator, &VnaAsyncConfigurator::calibrationStateChanged, this,
                &Rq14InspectionPanel::refreshUiState);
    }
    refreshUiState();
}

// The step dialog goes first, which cuts its connections to this panel. The controller is a child
// object that ~QWidget() would delete only after this class's members are gone, so the run is
// ended here, while they still exist.
Rq14InspectionPanel::~Rq14InspectionPanel()
{
    closeStepDialog();
    if (m_controller)
        m_controller->cancelAndWait();
}

bool Rq14InspectionPanel::isInspectionRunning() const
{
    return m_controller && m_controller->isRunning();
}

// Asks for the cancel and leaves the step dialog open; onFinished() closes it. stopInspection() is
// the variant that closes the dialog itself and waits for the controller.
void Rq14InspectionPanel::requestCancel()
{
    if (m_controller)
        m_controller->requestCancel();
}

void Rq14InspectionPanel::stopInspection()
{
    closeStepDialog();
    if (m_controller)
        m_controller->cancelAndWait();
}

// Only stores the folder. startInspection() hands it to the controller with each start.
void Rq14InspectionPanel::setReportBase(const QString &reportBase)
{
    m_reportBase = reportBase;
    refreshUiState();
}

// False without a configurator, so callers need no null check of their own.
bool Rq14InspectionPanel::initialCalibrationComplete() const
{
    return m_configurator && isFactoryTwoPortCalibration(m_configurator->calibrationState());
}

// Ignored during a run: showStageStep() compares each requested stage with the plan of m_mode, so
// a mode changed halfway would make the next stage look invalid and cancel the run. A refusal from
// an earlier start attempt is dropped with the new choice.
void Rq14InspectionPanel::chooseMode(InspectionMode mode)
{
    if (isInspectionRunning())
        return;
    m_mode = mode;
    m_modeChosen = true;
    m_startRefusal.clear();
    refreshUiState();
}

// Recomputes the whole page from the current state and can be called at any time after
// construction, as often as needed. It keeps nothing from the previous pass, so a handler that
// alters m_modeChosen, m_mode or m_startRefusal must call it afterwards for the change to show.
void Rq14InspectionPanel::refreshUiState()
{
    const bool running = isInspectionRunning();
    const bool idle = !running;
    const InspectionResult result = m_controller ? m_controller->result() : InspectionResult();
    QString model;
    QString serial;
    bool calibrated = false;
    if (m_configurator) {
        const vna_device_info info = m_configurator->currentDeviceInfo();
        model = fixedField(info.model, sizeof info.model);
        serial = fixedField(info.serial, sizeof info.serial);
        calibrated = initialCalibrationComplete();
    }
    // Line by line, so each line has its own entry in the language table.
    m_deviceLine->setText(tr("Device: %1").arg(model.isEmpty() ? QStringLiteral("-") : model) +
                          QLatin1Char('\n') +
                          tr("Serial: %1").arg(serial.isEmpty() ? QStringLiteral("-") : serial));
    if (calibrated) {
        m_calibrationLine->setText(tr("Initial calibration: completed ✓"));
        m_calibrationLine->setStyleSheet(legibleStyle(QStringLiteral("#39b54a")));
    } else {
        m_calibrationLine->setText(tr("Initial calibration: incomplete or inactive"));
        m_calibrationLine->setStyleSheet(legibleStyle(QStringLiteral("#ff7043")));
    }
    const QString mark = QStringLiteral("\n\u221a");
    // The label is rebuilt from the mode's name on each pass, so marks do not pile up and the one
    // on the mode left behind disappears.
    m_singleButton->setText(
        inspectionModeDisplayName(InspectionMode::SingleMechanicalKit) +
        (m_modeChosen && m_mode == InspectionMode::SingleMechanicalKit ? mark : QString()));
    m_dualButton->setText(inspectionModeDisplayName(InspectionMode::DualMechanicalKit) +
                          (m_modeChosen && m_mode == InspectionMode::DualMechanicalKit ? mark : QString()));
    m_modeGroup->setVisible(true);
    m_modeGroup->setEnabled(idle);
    m_startButton->setVisible(m_modeChosen);
    // One rule for Start and for the line that says why it stays disabled (the status line is hidden).
    const QString hint = inspectionStartHint(m_configurator, m_hold && m_hold->isHeld());
    m_startButton->setEnabled(m_modeChosen && idle && hint.isEmpty());
    // A current obstacle takes precedence over the stored refusal. If a start was refused and the
    // device is then disconnected, the line names the connection; once that is solved the refusal
    // returns, until a new mode choice, a new start or a fresh showing of the page clears it.
    const QString shown = hint.isEmpty() ? m_startRefusal : hint;
    // A folder name too long for a line even so is shortened in its middle, the whole text in
    // the tool tip.
    setFittedLabelText(m_startHint, wrappableText(shown));
    m_startHint->setStyleSheet(legibleStyle(QStringLiteral("#ff7043")));
    m_startHint->setVisible(m_modeChosen && idle && !shown.isEmpty());
    m_cancelButton->setEnabled(running);
    m_limitsButton->setEnabled(idle);
    // An empty runId means there is no run to report yet; showResultsDialog() and the result line
    // go by the same sign.
    m_resultsButton->setEnabled(idle && !result.runId.isEmpty());
    if (!result.runId.isEmpty()) {
        m_resultLine->setText(tr("Inspection result: %1").arg(inspectionOutcomeDisplayName(result.outcome)));
        m_resultLine->setStyleSheet(inspectionOutcomeStyle(result.outcome));
    } else {
        m_resultLine->setText(tr("Inspection result: Not tested"));
        m_resultLine->setStyleSheet(QStringLiteral("color:#9e9e9e;"));
    }
}

// The conditions are tested again although the button is disabled when they fail, because the
// state can change between the last refresh and the click. The controller has the final word:
// start() returns false with the reason in error.
void Rq14InspectionPanel::startInspection()
{
    if (!m_controller || m_controller->isRunning() || !m_modeChosen)
        return;
    if (!m_configurator) {
        refuseStart(tr("VNA controller is unavailable"));
        return;
    }
    if (!initialCalibrationComplete()) {
        refuseStart(tr("Complete and activate the initial calibration first."));
        return;
    }
    m_progress->setValue(0);
    // Cleared before start(), so a refresh triggered while the run starts shows no old refusal,
    // and a new one set below is not wiped.
    m_startRefusal.clear();
    QString error;
    if (!m_controller->start(m_mode, m_reportBase, &error))
        refuseStart(error);
}

// Keeps the reason in m_startRefusal because refreshUiState() rebuilds the hint line each time;
// text written straight into the label would be lost at the next refresh. The assignment must come
// before the refresh.
void Rq14InspectionPanel::refuseStart(const QString &why)
{
    m_statusLine->setText(why);
    m_startRefusal = why;
    refreshUiState();
}

// m_navigationLocked records whether this panel holds the lock, so takes and releases stay paired.
// A first true takes it, a second true does nothing, and false gives it back. When setHeld()
// returns false the flag keeps its old value, and the next running signal that differs from it
// tries again.
void Rq14InspectionPanel::onRunningChanged(bool running)
{
    if (running != m_navigationLocked && NavigationLock::setHeld(this, running))
        m_navigationLocked = running;
    refreshUiState();
}

void Rq14InspectionPanel::onProgressChanged(int percent, const QString &message)
{
    m_progress->setValue(percent);
    m_statusLine->setText(message);
    // The step dialog covers the operator's view during a run, so its state line repeats the
    // message while it is open.
    if (m_stepDialog && m_stepState)
        m_stepState->setText(message);
}

// Replaces the step dialog with the results and then requires a new mode choice for the next run.
// The signal goes out last, when the page is already back in its idle state.
void Rq14InspectionPanel::onFinished(bool environmentRestored)
{
    closeStepDialog();
    refreshUiState();
    showResultsDialog();
    // The mode is dropped only with no run active: showStageStep() treats a stage that arrives
    // without a chosen mode as invalid and cancels.
    if (!isInspectionRunning()) {
        m_modeChosen = false;
        refreshUiState();
    }
    emit inspectionFinished(environmentRestored);
}

// Coming back to an idle page starts afresh, with no mode chosen and no old refusal. During a run
// both are kept, since the stage check depends on the mode.
void Rq14InspectionPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!isInspectionRunning()) {
        m_modeChosen = false;
        m_startRefusal.clear();
        refreshUiState();
    }
}

// Creates the one dialog that serves all stages of a run; showStageStep() and showStageFailure()
// fill in its texts. The dialog is shown with show(), so this returns at once and the answer comes
// later through the button slots. The button box's own accepted and rejected signals are not
// connected, so a press does not close the dialog.
void Rq14InspectionPanel::createStepDialog()
{
    auto *dialog = new Controls::Dialog(tr("RQ-14 Inspection"), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(520, 330);
    auto *layout = new QVBoxLayout(dialog->contentWidget());
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(14);
    auto *title = new QLabel(dialog->contentWidget());
    QFont font = title->font();
    font.setWeight(75);
    font.setPointSizeF(font.pointSizeF() + 2);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    auto *instruction = new QLabel(dialog->contentWidget());
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);
    auto *errorLine = new QLabel(dialog->contentWidget());
    errorLine->setWordWrap(true);
    errorLine->setAlignment(Qt::AlignCenter);
    errorLine->setStyleSheet(QStringLiteral("color:#ff5252;font-weight:600;"));
    errorLine->hide();
    auto *stateLine = new QLabel(dialog->contentWidget());
    stateLine->setWordWrap(true);
    stateLine->setAlignment(Qt::AlignCenter);
    auto *buttons = new QDialogButtonBox(dialog->contentWidget());
    auto *cancel = buttons->addButton(tr("Cancel Inspection"), QDialogButtonBox::RejectRole);
    auto *ignore = buttons->addButton(tr("Ignore and Continue"), QDialogButtonBox::ActionRole);
    auto *primary = buttons->addButton(tr("Connection Complete and Test"), QDialogButtonBox::AcceptRole);
    for (QPushButton *button : {cancel, ignore, primary}) {
        button->setMinimumHeight(40);
        button->setAutoDefault(false);
    }
    // Ignoring makes sense only after a failed stage; showStageFailure() brings the button up and
    // showStageStep() hides it again.
    ignore->hide();
    layout->addWidget(title);
    layout->addWidget(instruction, 1);
    layout->addWidget(errorLine);
    layout->addWidget(stateLine);
    layout->addWidget(buttons);

    m_stepDialog = dialog;
    m_stepTitle = title;
    m_stepInstruction = instruction;
    m_stepError = errorLine;
    m_stepState = stateLine;
    m_stepPrimary = primary;
    m_stepIgnore = ignore;
    m_stepCancel = cancel;
    connect(primary, &QPushButton::clicked, this, &Rq14InspectionPanel::stepPrimaryAction);
    connect(ignore, &QPushButton::clicked, this, &Rq14InspectionPanel::stepIgnoreAction);
    connect(cancel, &QPushButton::clicked, this, &Rq14InspectionPanel::stepCancelAction);
    // Closing from the title bar counts as cancelling the run, so a run does not go on without the
    // dialog that asks for its connections.
    connect(dialog, &Controls::Dialog::titleBarCloseBtnClick, this, [this] {
        if (m_controller)
            m_controller->requestCancel();
    });
    // Covers a dialog that is deleted by any route other than closeStepDialog(), so the stored
    // widget pointers do not outlive it.
    connect(dialog, &QObject::destroyed, this, &Rq14InspectionPanel::forgetStepDialog);
    dialog->show();
}

// Shows the next stage and waits for the operator to confirm the connection. The dialog is reused,
// so everything a failure or a connection warning may have changed is set back here: the error
// line, the button texts, the enabled states and m_stageFailed.
void Rq14InspectionPanel::showStageStep(int step, int total, InspectionStageId stage, const QString &title,
                                        const QString &instructions)
{
    const QVector<InspectionStagePlanEntry> &plan = inspectionStagePlan(m_mode);
    // Steps count from 1, the plan from 0: step 3 of 6 must match plan.at(2) in a plan of exactly
    // 6 entries. The range tests stand before at(), which must not be given an index outside the
    // plan. A mismatch means page and controller disagree about the run, and wrong connection
    // instructions would follow, so the run is cancelled.
    const bool valid = m_modeChosen && step >= 1 && step <= plan.size() && total == plan.size() &&
                       plan.at(step - 1).stageId == stage;
    if (!valid) {
        const QString text =
            tr("Inspection stage state is invalid; cancelling and restoring the pre-test state.");
        m_statusLine->setText(text);
        if (m_stepDialog) {
            m_stepError->setText(text);
            m_stepError->show();
            m_stepState->setText(text);
            // No answer is accepted any more, as the cancel is already on its way.
            for (QPushButton *button : {m_stepPrimary.data(), m_stepIgnore.data(), m_stepCancel.data()})
                button->setEnabled(false);
            m_stepDialog->raise();
            m_stepDialog->activateWindow();
        }
        if (m_controller)
            m_controller->requestCancel();
        return;
    }
    if (!m_stepDialog)
        createStepDialog();
    m_stageFailed = false;
    m_stepTitle->setText(tr("Step %1/%2    %3").arg(step).arg(total).arg(title));
    m_stepInstruction->setText(instructions);
    m_stepError->clear();
    m_stepError->hide();
    m_stepState->setText(tr("Waiting for connection confirmation"));
    m_stepPrimary->setText(tr("Connection Complete and Test"));
    m_stepPrimary->setEnabled(true);
    m_stepIgnore->setEnabled(true);
    m_stepIgnore->hide();
    m_stepCancel->setEnabled(true);
    m_stepDialog->show();
    m_stepDialog->raise();
    m_stepDialog->activateWindow();
}

// Turns the open step dialog into a choice between retest, ignore and cancel. Setting
// m_stageFailed is what gives the primary button its retest meaning and lets stepIgnoreAction()
// through.
void Rq14InspectionPanel::showStageFailure(int step, int total, const QString &title, const QString &message)
{
    if (!m_stepDialog)
        return;
    m_stageFailed = true;
    m_statusLine->setText(message);
    m_stepTitle->setText(tr("Step %1/%2    %3").arg(step).arg(total).arg(title));
    m_stepError->setText(message);
    m_stepError->show();
    m_stepState->setText(tr("This stage failed. Choose retest, ignore, or cancel."));
    m_stepPrimary->setText(tr("Retest Current Stage"));
    m_stepPrimary->setEnabled(true);
    m_stepIgnore->setEnabled(true);
    m_stepIgnore->show();
    m_stepCancel->setEnabled(true);
    m_stepDialog->raise();
    m_stepDialog->activateWindow();
}

// Each dialog widget is tested separately because a warning can arrive with no step dialog open;
// the status line gets the text in either case. m_stageFailed is left alone, so the primary button
// keeps the action it had.
void Rq14InspectionPanel::showConnectionWarning(const QString &message)
{
    m_statusLine->setText(message);
    if (m_stepError) {
        m_stepError->setText(message);
        m_stepError->show();
    }
    if (m_stepState)
        m_stepState->setText(tr("Connection state is invalid; check it and test again"));
    if (m_stepPrimary)
        m_stepPrimary->setText(tr("Check the connection and test again"));
}

// One button with two meanings, chosen by m_stageFailed: retest after a failure, otherwise confirm
// the connection.
void Rq14InspectionPanel::stepPrimaryAction()
{
    // Disabled before the controller is called, for two reasons: a second click cannot send the
    // answer twice, and if the controller signals back during the call, the buttons enabled by
    // that handler are not disabled again afterwards. Cancel stays available while the stage is
    // measured.
    m_stepPrimary->setEnabled(false);
    m_stepIgnore->setEnabled(false);
    if (m_stageFailed) {
        m_stepState->setText(tr("Retesting the current stage…"));
        m_controller->retestStage();
    } else {
        m_stepState->setText(tr("Connection confirmed; inspecting…"));
        m_controller->confirmConnectionStep();
    }
}

void Rq14InspectionPanel::stepIgnoreAction()
{
    if (!m_stageFailed)
        return;
    // Cancel is locked as well until the controller asks for the next stage, where showStageStep()
    // enables the buttons again.
    for (QPushButton *button : {m_stepPrimary.data(), m_stepIgnore.data(), m_stepCancel.data()})
        button->setEnabled(false);
    m_stepState->setText(tr("Stage limit exceeded was ignored; moving to the next stage…"));
    m_controller->ignoreStageLimit();
}

// The dialog stays open with its buttons locked and shows the progress messages of the restore;
// onFinished() closes it.
void Rq14InspectionPanel::stepCancelAction()
{
    for (QPushButton *button : {m_stepPrimary.data(), m_stepIgnore.data(), m_stepCancel.data()})
        button->setEnabled(false);
    m_stepState->setText(tr("Cancelling and restoring the pre-test state…"));
    m_controller->requestCancel();
}

void Rq14InspectionPanel::closeStepDialog()
{
    if (m_stepDialog) {
        Controls::Dialog *dialog = m_stepDialog;
        // Must come before close(). With WA_DeleteOnClose the object is deleted later, from the
        // event loop, and by then a new step dialog may exist; a destroyed signal still connected
        // would make forgetStepDialog() clear the pointers to the new one.
        disconnect(dialog, nullptr, this, nullptr);
        dialog->close();
    }
    // Called directly because the signal that would have done it has just been disconnected.
    // Without an open dialog it merely resets values that are already clear.
    forgetStepDialog();
}

// The pointers are cleared as a set, since several methods test m_stepDialog alone and then use
// the other widgets. The failure flag goes with them, so a new dialog does not begin in retest
// mode.
void Rq14InspectionPanel::forgetStepDialog()
{
    m_stepDialog = nullptr;
    m_stepTitle = nullptr;
    m_stepInstruction = nullptr;
    m_stepError = nullptr;
    m_stepState = nullptr;
    m_stepPrimary = nullptr;
    m_stepIgnore = nullptr;
    m_stepCancel = nullptr;
    m_stageFailed = false;
}

QSize Rq14InspectionPanel::dialogSize(int minWidth, int maxWidth, int minHeight, int maxHeight) const
{
    // The explicit this-> is needed: the local variable hides the window() method within its own
    // initializer.
    const QSize window = this->window()->size();
    // Follows the window less a margin, within the given limits. With 320 to 760 by 300 to 520, a
    // 600x400 window gives 560x340 and a 1280x800 window gives 760x520. In a 300x200 window the
    // minimum wins, and the dialog of 320x300 is larger than the window.
    return QSize(qBound(minWidth, window.width() - 40, maxWidth),
                 qBound(minHeight, window.height() - 60, maxHeight));
}

void Rq14InspectionPanel::showLimitsDialog()
{
    auto *dialog = new Controls::Dialog(tr("Inspection Limits"), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("Rq14InspectionLimitsDialog"));
    auto *layout = new QVBoxLayout(dialog->contentWidget());
    auto *table = new QTableWidget(dialog->contentWidget());
    // One row per limit band, counted beforehand because setItem() needs an existing row. Metrics
    // with 3 and 2 bands give 5 rows. The filling loop below must run over the same metrics and
    // bands as this count.
    int rows = 0;
    for (const InspectionMetric metric : allInspectionMetrics())
        rows += inspectionLimitBands(metric).size();
    table->setRowCount(rows);
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({tr("Metric"), tr("Frequency Range"), tr("Limit"), tr("S-parameter")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    int row = 0;
    for (const InspectionMetric metric : allInspectionMetrics()) {
        // Both S-parameters of the pair share the metric's bands, so one row names the two
        // together.
        const std::array<int, 2> pair = metricParameterPair(metric);
        for (const InspectionLimitBand &band : inspectionLimitBands(metric)) {
            table->setItem(row, 0, cell(inspectionMetricDisplayName(metric)));
            table->setItem(row, 1,
                           cell(QStringLiteral("%1-%2").arg(formatInspectionFrequency(band.startHz),
                                                            formatInspectionFrequency(band.stopHz))));
            table->setItem(row, 2, cell(inspectionLimitText(band)));
            table->setItem(
                row, 3,
                cell(QStringLiteral("%1 / %2").arg(sParameterName(pair[0]), sParameterName(pair[1]))));
            ++row;
        }
    }
    layout->addWidget(table);
    dialog->setFixedSize(dialogSize(320, 760, 300, 520));
    dialog->show();
    dialog->raise();
}

// Shows a snapshot of the controller's latest result; apart from a successful retry of the report,
// the open dialog does not follow later changes. Without a run there is nothing to show and the
// call has no effect.
void Rq14InspectionPanel::showResultsDialog()
{
    if (!m_controller)
        return;
    const InspectionResult result = m_controller->result();
    if (result.runId.isEmpty())
        return;
    if (m_resultsDialog) {
        m_resultsDialog->raise();
        m_resultsDialog->activateWindow();
        return;
    }
    auto *dialog = new Controls::Dialog(tr("RQ-14 Inspection Results"), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("Rq14InspectionResultsDialog"));
    m_resultsDialog = dialog;
    auto *layout = new QVBoxLayout(dialog->contentWidget());
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto *summary = new QLabel(inspectionSummaryText(result), dialog->contentWidget());
    summary->setObjectName(QStringLiteral("summary"));
    summary->setAlignment(Qt::AlignCenter);
    summary->setStyleSheet(inspectionOutcomeStyle(result.outcome));
    layout->addWidget(summary);

    auto *table = new QTableWidget(dialog->contentWidget());
    // Here a row stands for one band of one measured curve. A run that ended before any curve was
    // judged gives an empty table, and the notes below it carry the explanation.
    int rows = 0;
    for (const InspectionMetricResult &metric : result.curves)
        rows += metric.bands.size();
    table->setRowCount(rows);
    table->setColumnCount(7);
    table->setHorizontalHeaderLabels({tr("Metric"), tr("S-parameter"), tr("Frequency Range"), tr("Limit"),
                                      tr("Worst Value"), tr("Worst Frequency"), tr("Result")});
    ProductionTestPage::sizeColumnsToContents(table);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(35);
    ProductionTestPage::makeReadOnly(table);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets a finger drag the table; the touch gesture leaves mouse input as it is.
    QScroller::grabGesture(table->viewport(), QScroller::TouchGesture);
    int row = 0;
    for (const InspectionMetricResult &metric : result.curves) {
        for (const InspectionBandResult &band : metric.bands) {
            table->setItem(row, 0, cell(inspectionMetricDisplayName(metric.metric)));
            table->setItem(row, 1, cell(sParameterName(metric.parameter)));
            table->setItem(row, 2,
                           cell(QStringLiteral("%1-%2").arg(formatInspectionFrequency(band.startHz),
                                                            formatInspectionFrequency(band.stopHz))));
            table->setItem(row, 3, cell(inspectionLimitText(band)));
            table->setItem(row, 4,
                           cell(QStringLiteral("%1 dB").arg(ReportFormat::decibels(band.worstValueDb))));
            table->setItem(row, 5, cell(formatInspectionFrequency(band.worstFrequencyHz)));
            table->setItem(row, 6, cell(inspectionOutcomeDisplayName(band.outcome)));
            ProductionTestPage::markOutcomeRow(table, row, int(band.outcome));
            ++row;
        }
    }
    layout->addWidget(table, 1);

    // Why the run ended as it did; an ERROR over an empty table says nothing by itself.
    auto *notes = new QLabel(inspectionRunNotes(result), dialog->contentWidget());
    notes->setObjectName(QStringLiteral("notesLine"));
    notes->setWordWrap(true);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Notes use the error colour whatever the outcome, so warnings of a passed run stand out too.
    notes->setStyleSheet(inspectionOutcomeStyle(TestOutcome::Error));
    notes->setVisible(!notes->text().isEmpty());
    layout->addWidget(notes);

    // Both parts are needed: a run directory can be known although writing the report into it
    // failed.
    const bool saved = result.reportError.isEmpty() && !result.runDirectory.isEmpty();
    auto *report = new QLabel(saved ? tr("Report saved: %1").arg(result.runDirectory)
                                    : tr("Report not saved: %1").arg(result.reportError),
                              dialog->contentWidget());
    report->setObjectName(QStringLiteral("reportLine"));
    report->setWordWrap(true);
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    report->setToolTip(result.runDirectory);
    layout->addWidget(report);

    auto *buttons = new QDialogButtonBox(dialog->contentWidget());
    QPushButton *openFolder = ProductionTestPage::createOpenFolderButton(dialog->contentWidget());
    buttons->addButton(openFolder, QDialogButtonBox::ActionRole);
    if (!saved) {
        QPushButton *retry = buttons->addButton(tr("Retry Save Report"), QDialogButtonBox::ActionRole);
        retry->setObjectName(QStringLiteral("retryButton"));
        // The captured widgets belong to the dialog, as does the button that sends the signal, so
        // the connection ends with them and the lambda does not run with dangling pointers.
        // Inside, saved is the controller's new result and hides the bool of the same name
        // outside.
        connect(retry, &QPushButton::clicked, this, [this, summary, notes, report, retry, openFolder] {
            QString error;
            if (m_controller->retryReportSave(&error)) {
                // The saved report no longer makes the run an error: the dialog says so.
                const InspectionResult saved = m_controller->result();
                // Read again from the controller because the save can change outcome, error and
                // directory together. The table keeps its rows, as saving a report measures
                // nothing new.
                summary->setText(inspectionSummaryText(saved));
                summary->setStyleSheet(inspectionOutcomeStyle(saved.outcome));
                notes->setText(inspectionRunNotes(saved));
                notes->setVisible(!notes->text().isEmpty());
                const QString directory = saved.runDirectory;
                report->setText(tr("Report saved: %1").arg(directory));
                report->setToolTip(directory);
                ProductionTestPage::setOpenFolderTarget(openFolder, directory);
                // Hidden only on success; after a failed attempt the button stays for another try.
                retry->hide();
            } else {
                // The operator is looking at the dialog, not at the page behind it.
                report->setText(tr("Report not saved: %1").arg(error));
                m_statusLine->setText(error);
            }
        });
    }
    QPushButton *close = buttons->addButton(tr("Close"), QDialogButtonBox::RejectRole);
    // Closing also deletes the dialog, through WA_DeleteOnClose set above.
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    // After the last button: the box shows every button it lays out.
    ProductionTestPage::setOpenFolderTarget(openFolder, saved ? result.runDirectory : QString());
    layout->addWidget(buttons);
    ProductionTestPage::showTableDialog(this, dialog, table, QSize(1000, 680));
}
