/*
 * Runs the page of the Z38 test, from its tolerances to its saved report. A typed tolerance passes
 * from ToleranceAdapter, which checks the text, to Z38ToleranceProfile, which clamps it, and on to
 * a setter of the panel that stores and saves it. startTest hands the stored tolerances and the
 * report folder to the controller, whose signals return as progress, state and results.
 * m_starting, m_keypadOpen and m_settingsError decide together what refreshUiState enables. Before
 * the page hides, stops or is destroyed, the shared keypad is let go and the dialogs are hidden.
 */
#include "production/z38testpanel.h"

#include "calibration/calibrationpanel.h"
#include "controls/dialog.h"
#include "device/vnaasyncconfigurator.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/textfit.h"
#include "production/productiontestpage.h"
#include "production/reportformat.h"
#include "production/testoutcome.h"
#include "production/z38evaluation.h"
#include "production/z38reportpdf.h"
#include "production/z38testcontroller.h"
#include "production/z38tolerancestore.h"
#include "profile/numkeyboard.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The controller's progress from which on the run restores and ends.
constexpr int RestoreProgress = 94;

// The standard's name as the user reads it; the untranslated name stays in settings and reports.
QString standardCaption(Z38Standard standard)
{
    // A free function has no tr of its own, so the panel's context is named here. The lookup goes
    // by the name at run time, so the language table needs an entry that matches it exactly.
    return QCoreApplication::translate("Z38TestPanel", z38StandardName(standard).toUtf8().constData());
}

} // namespace

// Takes the value's reader and writer as functions: setValue compares with what the one returns
// and stores through the other, so the number itself stays in the panel's arrays.
Z38ToleranceProfile::Z38ToleranceProfile(std::function<double()> getter, std::function<void(double)> setter,
                                         QObject *parent)
    : m_getter(std::move(getter)), m_setter(std::move(setter))
{
    setParent(parent);
}

// Clamps to zero and the largest finite double, so -3 becomes 0. A change of 1e-10 or less is not
// stored, which spares a needless save. NaN passes the clamp, but its comparison is false, so it
// is not stored either.
void Z38ToleranceProfile::setValue(double value)
{
    const double clamped = std::min(std::max(value, 0.0), std::numeric_limits<double>::max());
    if (std::abs(clamped - m_getter()) > 1e-10)
        m_setter(clamped);
    // Sent even when nothing was stored or the setter refused, so that whoever shows the value
    // reads it again.
    emitProfileChanged(ValueChanged);
}

// Keeps the profile by pointer, so the profile has to stay alive as long as the adapter is used.
// The callback may be empty; fixupText tests it before the call.
ToleranceAdapter::ToleranceAdapter(Z38ToleranceProfile *profile, std::function<void()> invalidInput)
    : m_profile(profile), m_invalidInput(std::move(invalidInput))
{
}

ToleranceAdapter::~ToleranceAdapter() = default;

void ToleranceAdapter::valueTexts(QString &number, QString &unit) const
{
    number = QString::number(m_profile->value(), 'f', m_profile->precision());
    unit = QStringLiteral("dB");
}

QString ToleranceAdapter::valueText() const
{
    // Fixed decimals as the profile's precision asks: with a precision of 2, a value of 0.5 reads
    // "0.50 dB".
    return QString::number(m_profile->value(), 'f', m_profile->precision()) + QStringLiteral(" dB");
}

QString ToleranceAdapter::currentText() const
{
    return valueText();
}

QStringList ToleranceAdapter::unitTexts() const
{
    return {QStringLiteral("dB")};
}

// Checks the text and remembers the outcome for commitInput, which is why a const method changes
// members. "0.5 dB" loses its spaces and its unit and is kept as 0.5; "-1 dB" parses but is
// refused.
void ToleranceAdapter::fixupText(QString &text) const
{
    QString number = text.trimmed();
    if (number.endsWith(QLatin1String("dB"), Qt::CaseInsensitive))
        number.chop(2);
    bool ok = false;
    // The C locale makes the point the decimal sign whatever language the user has set, which
    // agrees with the texts this adapter writes.
    const double value = QLocale::c().toDouble(number.trimmed(), &ok);
    m_lastInputValue = value;
    // Zero is a legal tolerance; a negative or non-finite number is not, even if it parses.
    if (ok && std::isfinite(value) && value >= 0.0) {
        m_lastInputValid = true;
        return;
    }
    m_lastInputValid = false;
    // Puts the current setting back into the field, so the user sees the value that stays in
    // force.
    text = valueText();
    if (m_invalidInput)
        m_invalidInput();
}

// The text passed in is ignored: the value comes from the last fixupText, which therefore has to
// run first.
void ToleranceAdapter::setValueFromText(const QString &)
{
    commitInput();
}

void ToleranceAdapter::commitInput()
{
    // After a refused text the profile keeps its value, although m_lastInputValue already holds
    // the refused number.
    if (m_lastInputValid)
        m_profile->setValue(m_lastInputValue);
}

void ToleranceAdapter::stepUp()
{
    const double current = m_profile->value();
    double next = current + m_profile->step();
    // With very large values a step can vanish in rounding: 1e300 plus 1 is still 1e300. The value
    // then goes straight to the largest double, so the step always has an effect below it.
    if (!(next > current))
        next = std::numeric_limits<double>::max();
    m_profile->setValue(next);
}

// A step that would pass zero ends there, because setValue clamps: 0.05 less a step of 0.1 gives
// -0.05, which is stored as 0.
void ToleranceAdapter::stepDown()
{
    const double current = m_profile->value();
    double next = current - m_profile->step();
    if (!(next < current))
        next = std::numeric_limits<double>::min();
    m_profile->setValue(next);
}

Z38TestPanel::Z38TestPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator), m_controller(new Z38TestController(configurator, this)),
      m_active(defaultZ38Tolerances()), m_edited(defaultZ38Tolerances()), m_reportBase(defaultReportBase())
{
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("Z38TestPanel"));
    // Done before the controller can run a test, so that the bundle has its PDF writer when the
    // first report is saved.
    registerZ38ReportPdfWriter();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_toleranceButton = new LabelButton(this);
    m_toleranceButton->setText(tr("Tolerance Settings"));
    m_startButton = new QPushButton(tr("Start Test"), this);
    m_cancelButton = new QPushButton(tr("Cancel Test"), this);
    m_resultsButton = new LabelButton(this);
    m_resultsButton->setText(tr("Test Results"));
    for (QPushButton *button : {m_startButton, m_cancelButton})
        button->setMinimumHeight(44);
    auto *holder = new QWidget(this);
    m_progressBar = createCalibrationProgressBar(holder, true);
    m_progressBar->setFormat(QStringLiteral("%p%"));
    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_statusLabel->setMaximumHeight(150);
    // Ignoring the width hint keeps a long message or folder path from widening the side panel.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_toleranceButton);
    m_startHint = ProductionTestPage::createStartHint(this);
    m_hold = new ProductionTestPage::DeviceHoldWatch(m_configurator, this);
    layout->addWidget(m_startButton);
    layout->addWidget(m_startHint);
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_resultsButton);
    layout->addWidget(holder);
    layout->addWidget(m_statusLabel);
    layout->addStretch();

    // m_active already holds the defaults at this point. An error text left by the load keeps
    // Start disabled until a tolerance edit clears it and saves without an error.
    loadZ38Tolerances(&m_active, &m_settingsError);

    connect(m_toleranceButton, &LabelButton::clicked, this, &Z38TestPanel::openToleranceSettings);
    connect(m_resultsButton, &LabelButton::clicked, this, &Z38TestPanel::openTestResults);
    connect(m_startButton, &QPushButton::clicked, this, &Z38TestPanel::startTest);
    connect(m_cancelButton, &QPushButton::clicked, m_controller, &Z38TestController::requestCancel);
    connect(m_controller, &Z38TestController::progressChanged, this, &Z38TestPanel::onProgressChanged);
    connect(m_controller, &Z38TestController::runningChanged, this, &Z38TestPanel::refreshUiState);
    connect(m_controller, &Z38TestController::resultChanged, this, &Z38TestPanel::refreshResultsView);
    connect(m_controller, &Z38TestController::finished, this, &Z38TestPanel::onControllerFinished);
    connect(m_hold, &ProductionTestPage::DeviceHoldWatch::heldChanged, this, &Z38TestPanel::refreshUiState);
    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                &Z38TestPanel::refreshUiState);
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &Z38TestPanel::refreshUiState);
    }
    // A settings error takes the place of the usual advice, as it is the reason why Start is
    // disabled.
    setFittedLabelText(m_statusLabel,
                       !m_settingsError.isEmpty()
                           ? m_settingsError
                           : tr("Connect the phase-stable cable and Mirel5 before starting the test"));
    refreshUiState();
}

Z38TestPanel::~Z38TestPanel()
{
    // The keypad is one shared instance that outlives the page, so it has to let go of this page's
    // profiles first. The run ends next, and only then are the dialogs deleted, since a last
    // result may still be written into them.
    closeKeypadAndDialogs();
    m_controller->cancelAndWait();
    delete m_toleranceDialog;
    delete m_resultsDialog;
}

QString Z38TestPanel::defaultReportBase()
{
    // Where an operator looks for them, not inside the hidden per-device session folder.
    return UserFolders::reportsFolder();
}

bool Z38TestPanel::isTestRunning() const
{
    // m_starting is set before the controller starts and cleared when it has finished, so there is
    // no gap in which the page looks idle.
    return m_starting || m_controller->isRunning();
}

void Z38TestPanel::requestCancel()
{
    m_controller->requestCancel();
}

// Hiding a dialog with hide() does not send its finished signal, so onToleranceDialogFinished does
// not run on this path and the keypad has to be closed here.
void Z38TestPanel::closeKeypadAndDialogs()
{
    // Other pages use the same keypad instance, so it is touched only if this page opened it.
    if (m_keypadOpen) {
        Profile::NumKeyboard::instance()->cancel();
        Profile::NumKeyboard::instance()->hide();
        m_keypadOpen = false;
    }
    if (m_toleranceDialog)
        m_toleranceDialog->hide();
    if (m_resultsDialog)
        m_resultsDialog->hide();
}

void Z38TestPanel::stopTest()
{
    closeKeypadAndDialogs();
    m_controller->cancelAndWait();
}

void Z38TestPanel::hideEvent(QHideEvent *event)
{
    // The dialogs and the keypad are windows of their own and would stay behind without their
    // page. A run goes on.
    closeKeypadAndDialogs();
    QWidget::hideEvent(event);
}

// startTest passes the folder to the controller, so a change made during a run counts from the
// next start. A running test refreshes the page by its own signals.
void Z38TestPanel::setReportBase(const QString &reportBase)
{
    m_reportBase = reportBase;
    if (!m_starting && !m_controller->isRunning())
        refreshUiState();
}

QString Z38TestPanel::statusText() const
{
    // The label may show a shortened text; this returns the whole one.
    return fittedLabelFullText(m_statusLabel);
}

// Picks the largest unit that gives at least 1 and keeps six significant digits: 100000 reads "100
// kHz", 2456789100 reads "2.45679 GHz". Zero, negative and non-finite values read as a dash.
QString Z38TestPanel::formatTestFrequency(double hz)
{
    if (!std::isfinite(hz) || hz <= 0.0)
        return QStringLiteral("—");
    if (hz >= 1e9)
        return QStringLiteral("%1 GHz").arg(QString::number(hz / 1e9, 'g', 6));
    if (hz >= 1e6)
        return QStringLiteral("%1 MHz").arg(QString::number(hz / 1e6, 'g', 6));
    if (hz >= 1e3)
        return QStringLiteral("%1 kHz").arg(QString::number(hz / 1e3, 'g', 6));
    return QStringLiteral("%1 Hz").arg(QString::number(hz, 'f', 0));
}

// For 100000 and 6e9 the first line starts "100 kHz-6 GHz". The number of points, the IFBW and the
// power are fixed words and do not come from a result.
QString Z38TestPanel::testRangeText(double startHz, double stopHz)
{
    // One caption per line, so the language table can hold each.
    return tr("%1-%2 · 401 points · linear sweep")
               .arg(formatTestFrequency(startHz), formatTestFrequency(stopHz)) +
           QLatin1Char('\n') + tr("IFBW 1 kHz · 0 dBm");
}

// The outcome comes first, then the errors of the run, the restore and the report, then the
// warnings. Each has its own line and an empty error adds none, so a failed save shows even under
// a passed test.
QString Z38TestPanel::outcomeDetailsText(const Z38TestResult &result)
{
    QString text = z38OutcomeShownName(result.outcome);
    if (!result.error.isEmpty())
        text += QLatin1Char('\n') + result.error;
    if (!result.restoreError.isEmpty())
        text += QLatin1Char('\n') + tr("Restore failed: ") + result.restoreError;
    if (!result.reportError.isEmpty())
        text += QLatin1Char('\n') + tr("Report save failed: ") + result.reportError;
    for (const QString &warning : result.warnings)
        text += QLatin1Char('\n') + tr("Warning: %1").arg(warning);
    return text;
}

// Works the whole page out anew from the current state, so any signal may call it at any time.
// refreshResultsView calls it in turn, so a call back from here would never end.
void Z38TestPanel::refreshUiState()
{
    const bool busy = isTestRunning();
    for (int i = 0; i < Z38ItemCount; ++i) {
        // The buttons exist only once the tolerance dialog has been built; before that the slots
        // are empty and are passed over.
        QPushButton *button = m_valueButtons[size_t(i)];
        if (!button)
            continue;
        const double value = m_active[size_t(i)];
        // Twelve digits hide the rounding of binary fractions: 0.1 + 0.2 shows as 0.3.
        button->setText(std::isfinite(value) && value >= 0.0
                            ? tr("±%1 dB").arg(QString::number(value, 'g', 12))
                            : tr("Invalid configuration"));
        button->setEnabled(!busy);
    }
    m_toleranceButton->setLabelText(usesDefaultZ38Tolerances(m_active) ? tr("Default") : tr("Custom"));
    m_toleranceButton->setEnabled(!busy);
    // Another job holding the device would make the start fail as occupied: say so instead.
    const bool held = m_configurator && (m_configurator->isCalibrationBusy() || m_hold->isHeld());
    // An open keypad may hold a number that is not yet in m_active, so the test could start with
    // another tolerance than the one on screen. A failed load or save blocks the start as well.
    m_startButton->setEnabled(!busy && !m_keypadOpen && m_settingsError.isEmpty() &&
                              validateZ38Tolerances(m_active) && m_configurator && !held);
    // The order sets which reason is told: with the device held and the keypad open, the hint
    // speaks of the device, because closing the keypad alone would not help.
    ProductionTestPage::showStartHint(
        m_startHint, busy           ? QString()
                     : held         ? ProductionTestPage::deviceOccupiedText()
                     : m_keypadOpen ? tr("Close the tolerance keypad before starting the test")
                                    : QString());
    // Follows the controller alone, since a start that is still being made has no run to cancel.
    m_cancelButton->setEnabled(m_controller->isRunning());
    const Z38TestResult result = m_controller->result();
    m_progressBar->setVisible(busy || !result.runId.isEmpty());
    ProductionTestPage::showResultsState(m_resultsButton, busy, !result.runId.isEmpty(),
                                         z38OutcomeShownName(result.outcome));
    // Offered after a run that has no report folder, which means its report is not saved. The
    // button belongs to the dialog, so the dialog is tested first.
    if (m_resultsDialog && m_retryButton)
        m_retryButton->setVisible(!busy && !result.runId.isEmpty() && result.reportDirectory.isEmpty());
    // A settings error comes before a refused input, as it also blocks the start; the standing
    // advice shows when there is neither.
    if (m_toleranceDialog && m_toleranceMessageLabel)
        m_toleranceMessageLabel->setText(
            !m_settingsError.isEmpty() ? m_settingsError
            : !m_toleranceRefusal.isEmpty()
                ? m_toleranceRefusal
                : tr("Settings apply to the next test; results keep the thresholds used "
                     "for this run."));
    ProductionTestPage::lockNavigationWhileBusy(this, busy, &m_navigationLocked);
}

void Z38TestPanel::startTest()
{
    if (m_starting || m_controller->isRunning())
        return;
    QString error;
    // The tolerances are saved before the run, and a failed save stops the start, so a test does
    // not run with limits that the settings do not hold.
    if (!saveZ38Tolerances(m_active, &error)) {
        setFittedLabelText(m_statusLabel, error);
        return;
    }
    // Set before the call, so that signals sent from within start already find the page busy.
    m_starting = true;
    if (!m_controller->start(m_active, m_reportBase, &error)) {
        // A refused start has to take the flag back, or the page would stay busy and its
        // navigation locked.
        m_starting = false;
        setFittedLabelText(m_statusLabel, error);
    } else {
        // A run that stops before its first step then shows 0 and not the last step of the run
        // before.
        m_stepProgress = 0;
        m_progressBar->setValue(0);
    }
    refreshUiState();
}

void Z38TestPanel::onProgressChanged(int percent, const QString &message)
{
    // From 94 on the controller restores and ends, which is not a step of the test; the last value
    // below it is kept for onControllerFinished.
    if (percent < RestoreProgress)
        m_stepProgress = percent;
    m_progressBar->setValue(percent);
    setFittedLabelText(m_statusLabel, message, true);
}

void Z38TestPanel::onControllerFinished()
{
    const Z38TestResult result = m_controller->result();
    // Cleared before the refresh below, which would otherwise still find the page busy.
    m_starting = false;
    // The restore has already moved the bar on: a run cancelled at 60 stands at 94 or more by now
    // and is set back to 60. Here the outcome is a plain int, hence the casts.
    if (result.outcome == int(TestOutcome::Error) || result.outcome == int(TestOutcome::Cancelled))
        m_progressBar->setValue(m_stepProgress);
    showRunStatus(result);
    refreshResultsView();
    // Sent after the page shows the result. It tells whether the device's settings were restored
    // without an error, whatever the test's outcome.
    emit testFinished(result.restoreError.isEmpty());
}

void Z38TestPanel::showRunStatus(const Z38TestResult &result)
{
    // The operator needs to know where the bundle went, not only that it was written.
    QString text = outcomeDetailsText(result);
    if (!result.reportDirectory.isEmpty())
        text += QLatin1Char('\n') + tr("Report saved:") + QLatin1Char('\n') + result.reportDirectory;
    // The run folder is wider than the side panel and the text may be taller than the line's
    // cap: the label shows what fits, the folder shortened in its middle, the tool tip all.
    setFittedLabelText(m_statusLabel, text, true);
}

void Z38TestPanel::openToleranceSettings()
{
    // A refusal from the last time the dialog was open is dropped before the refresh writes the
    // message line.
    m_toleranceRefusal.clear();
    // Has to come before the refresh, which fills the new buttons, and before the size is asked,
    // which reads the dialog.
    ensureToleranceDialog();
    refreshUiState();
    ProductionTestPage::showSizedDialog(this, m_toleranceDialog, toleranceDialogSize());
}

// With a dialog hint of 400, a scroll area hint of 200 and rows 500 high, the result is 400 + 300
// = 700. Rows that already fit add nothing, and the width is at least 520. The dialog has to
// exist.
QSize Z38TestPanel::toleranceDialogSize() const
{
    // Tall enough for every row: the dialog's hint with the rows' whole height in place of the
    // scroll area's. A smaller window still caps it and the rows scroll.
    m_toleranceDialog->ensurePolished();
    auto *scroll = m_toleranceDialog->findChild<QScrollArea *>();
    QSize size = m_toleranceDialog->sizeHint();
    if (scroll && scroll->widget())
        size.rheight() += std::max(0, scroll->widget()->sizeHint().height() - scroll->sizeHint().height());
    return QSize(std::max(size.width(), 520), size.height());
}

void Z38TestPanel::openTestResults()
{
    ensureResultsDialog();
    // Filled before it is shown, because the dialog's width follows the columns and these follow
    // their texts.
    refreshResultsView();
    ProductionTestPage::showTableDialog(this, m_resultsDialog, m_table, QSize(860, 650));
}

// Builds the dialog once, with one button, profile and adapter for each test item, all under the
// same index. editTolerance relies on the three being there.
void Z38TestPanel::ensureToleranceDialog()
{
    if (m_toleranceDialog)
        return;
    m_toleranceDialog = new Controls::Dialog(this);
    m_toleranceDialog->setWindowTitle(tr("Z38 Test — Tolerance Settings"));
    // Not modal, so the page behind it still takes input while the dialog is open.
    m_toleranceDialog->setWindowModality(Qt::NonModal);
    QWidget *content = m_toleranceDialog->contentWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    auto *range = new QLabel(testRangeText(100000.0, 6e9), content);
    range->setWordWrap(true);
    layout->addWidget(range);
    auto *scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    auto *container = new QWidget;
    container->setAutoFillBackground(false);
    auto *grid = new QGridLayout(container);
    grid->setContentsMargins(0, 0, 4, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    grid->addWidget(new QLabel(tr("Test Item"), container), 0, 0);
    grid->addWidget(new QLabel(tr("Allowed Tolerance (±dB)"), container), 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Grid row 0 holds the captions, so item 0 goes into row 1.
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const QString name = QStringLiteral("%1 / %2").arg(standardCaption(item.standard), item.sParameter);
        grid->addWidget(new QLabel(name, container), i + 1, 0);
        auto *button = new QPushButton(container);
        button->setMinimumHeight(38);
        grid->addWidget(button, i + 1, 1);
        m_valueButtons[size_t(i)] = button;
        const double active = m_active[size_t(i)];
        // The keypad needs a number to start from: a stored NaN or negative value is edited from
        // 0, while m_active keeps it and the button reads "Invalid configuration" until a new
        // value is stored.
        m_edited[size_t(i)] = std::isfinite(active) && active >= 0.0 ? active : 0.0;
        auto *profile = new Z38ToleranceProfile([this, i] { return m_edited[size_t(i)]; },
                                                [this, i](double value) {
                                                    // A value that the keypad delivers during a run is
                                                    // dropped, so m_active stays what the run was
                                                    // started with.
                                                    if (m_starting || m_controller->isRunning() ||
                                                        !std::isfinite(value) || value < 0.0)
                                                        return;
                                                    // Both copies move together: the profile reads
                                                    // m_edited, while the buttons, the settings file and
                                                    // the next start use m_active.
                                                    m_edited[size_t(i)] = value;
                                                    m_active[size_t(i)] = value;
                                                    m_toleranceRefusal.clear();
                                                    // Emptied before the save, which fills it again if
                                                    // it fails; the refresh then shows the error and
                                                    // disables Start.
                                                    m_settingsError.clear();
                                                    saveZ38Tolerances(m_active, &m_settingsError);
                                                    refreshUiState();
                                                },
                                                this);
        profile->setName(name);
        profile->setObjectName(name);
        m_profiles[size_t(i)] = profile;
        // The panel owns the adapters as members and the profiles as child objects. Members are
        // destroyed before a QObject deletes its children, so an adapter never outlives its
        // profile.
        m_adapters[size_t(i)] = std::make_unique<ToleranceAdapter>(profile, [this] {
            // Runs from within fixupText while the user is typing, so it writes just the message
            // line and leaves the rest of the page alone.
            m_toleranceRefusal =
                tr("Tolerance must be finite and non-negative; the previous setting was kept");
            if (m_toleranceMessageLabel)
                m_toleranceMessageLabel->setText(m_toleranceRefusal);
        });
        // The index is captured by value, so each button keeps its own item after the loop has
        // ended.
        connect(button, &QPushButton::clicked, this, [this, i] { editTolerance(i); });
    }
    // The empty row below the last item takes the spare height, so the items stay together at the
    // top.
    grid->setRowStretch(Z38ItemCount + 1, 1);
    // The scroll area takes ownership of the container, which was made without a parent. Its
    // layout has to be set before this call, or the contents would not show.
    scroll->setWidget(container);
    QScroller::grabGesture(scroll->viewport(), QScroller::TouchGesture);
    layout->addWidget(scroll, 1);
    m_toleranceMessageLabel = new QLabel(content);
    m_toleranceMessageLabel->setWordWrap(true);
    layout->addWidget(m_toleranceMessageLabel);
    auto *close = new QPushButton(tr("Close"), content);
    layout->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, m_toleranceDialog.data(), &QDialog::close);
    // Closing the dialog by its button or its frame both end in this signal, which also closes an
    // open keypad.
    connect(m_toleranceDialog.data(), &QDialog::finished, this, &Z38TestPanel::onToleranceDialogFinished);
}

// Item is an index into the arrays that ensureToleranceDialog fills; the buttons that lead here
// exist only after it has run.
void Z38TestPanel::editTolerance(int item)
{
    if (m_starting || m_controller->isRunning())
        return;
    // Set and shown before the popup opens, so Start is disabled from the first typed digit on.
    m_keypadOpen = true;
    refreshUiState();
    // Opening on another item closes the keypad's previous popup, whose callback must not clear
    // the flag of the one that follows it.
    const int popup = ++m_keypadPopup;
    Profile::NumKeyboard::instance()->showPopup(m_profiles[size_t(item)], m_adapters[size_t(item)].get(),
                                                m_valueButtons[size_t(item)],
                                                Profile::NumKeyboard::ShowBeside, [this, popup] {
                                                    // Item A opens popup 1, then item B opens popup 2:
                                                    // the callback of 1 finds 2 and leaves the flag set,
                                                    // and the callback of 2 clears it.
                                                    if (popup != m_keypadPopup)
                                                        return;
                                                    m_keypadOpen = false;
                                                    refreshUiState();
                                                });
}

void Z38TestPanel::onToleranceDialogFinished(int)
{
    // An unfinished input is cancelled and not stored. The flag is cleared below whether or not
    // the keypad's own callback does it.
    if (m_keypadOpen)
        Profile::NumKeyboard::instance()->cancel();
    m_keypadOpen = false;
    m_toleranceRefusal.clear();
}

// Builds the dialog once. Its labels, table and buttons belong to it and may be used only while
// m_resultsDialog is set.
void Z38TestPanel::ensureResultsDialog()
{
    if (m_resultsDialog)
        return;
    m_resultsDialog = new Controls::Dialog(this);
    m_resultsDialog->setWindowTitle(tr("Z38 Test — Test Results"));
    QWidget *content = m_resultsDialog->contentWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    m_summaryLabel = new QLabel(content);
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(Z38ItemCount, 6, content);
    m_table->setHorizontalHeaderLabels({tr("Item"), tr("±dB"), tr("Maximum Deviation/dB"),
                                        tr("Worst Frequency"), tr("Exceeded Points"), tr("Result")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(35);
    ProductionTestPage::makeReadOnly(m_table);
    ProductionTestPage::sizeColumnsToContents(m_table);
    m_table->setMinimumHeight(100);
    // Each cell gets its item here, because refreshResultsView writes through item() without a
    // null test.
    for (int row = 0; row < Z38ItemCount; ++row)
        for (int column = 0; column < 6; ++column) {
            auto *cell = new QTableWidgetItem;
            cell->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(row, column, cell);
        }
    QScroller::grabGesture(m_table->viewport(), QScroller::TouchGesture);
    m_detailsLabel = new QLabel(content);
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reportLabel = new QLabel(content);
    m_reportLabel->setWordWrap(true);
    m_reportLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_retryButton = new QPushButton(tr("Retry Save Report"), content);
    auto *close = new QPushButton(tr("Close"), content);
    m_openFolderButton = ProductionTestPage::createOpenFolderButton(content);
    auto *row = new QHBoxLayout;
    row->addWidget(m_retryButton);
    row->addWidget(m_openFolderButton);
    row->addStretch();
    row->addWidget(close);
    layout->addWidget(m_summaryLabel);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_detailsLabel);
    layout->addWidget(m_reportLabel);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, m_resultsDialog.data(), &QDialog::close);
    connect(m_retryButton, &QPushButton::clicked, this, &Z38TestPanel::retrySaveReport);
}

void Z38TestPanel::refreshResultsView()
{
    // A new result can arrive before the dialog was ever opened: the page's buttons still have to
    // follow it.
    if (!m_resultsDialog) {
        refreshUiState();
        return;
    }
    const Z38TestResult result = m_controller->result();
    QString device = result.deviceUid;
    // The device named in the result wins, so an old result keeps its own device; the connected
    // one fills in only where the result names none.
    if (device.isEmpty() && m_configurator) {
        const vna_device_info info = m_configurator->currentDeviceInfo();
        // The serial number is a fixed array that may be full to its last byte without a closing
        // zero, so its length is bounded by the array's size.
        device = QString::fromLatin1(info.serial, int(qstrnlen(info.serial, sizeof info.serial)));
    }
    const bool noRun = result.runId.isEmpty();
    // Before the first run there is no measured range, so the range that the tolerance dialog
    // names is shown.
    const QString range = testRangeText(noRun ? 100000.0 : result.startHz, noRun ? 6e9 : result.stopHz);
    QString summary = tr("Device: %1    Mirel5: %2").arg(device, result.ecalSerialNumber) +
                      QLatin1Char('\n') + tr("Reference: Mirel5 FACTORY") + QLatin1Char('\n') +
                      tr("Test range: %1").arg(range) + QLatin1Char('\n') +
                      tr("Comparison: measured after electronic calibration / Mirel5 standard data");
    // The line is left out unless both limits are usable, that is, the start above zero and below
    // the stop.
    if (!noRun && result.ecalCoefficientStartHz > 0 &&
        result.ecalCoefficientStartHz < result.ecalCoefficientStopHz)
        summary += QLatin1Char('\n') + tr("Mirel5 FACTORY: %1 - %2")
                                           .arg(formatTestFrequency(result.ecalCoefficientStartHz),
                                                formatTestFrequency(result.ecalCoefficientStopHz));
    m_summaryLabel->setText(summary);
    m_summaryLabel->setToolTip(result.reference.sourceIdentifier);
    const QString none = QStringLiteral("—");
    for (int i = 0; i < Z38ItemCount; ++i) {
        const Z38TestItem &item = z38TestItems()[size_t(i)];
        const Z38TestItemResult &r = result.items[size_t(i)];
        // Without points the deviation, its frequency and the count mean nothing, so they show
        // dashes; the outcome and its tool tip are still filled in.
        const bool points = !r.points.isEmpty();
        m_table->item(i, 0)->setText(
            QStringLiteral("%1/%2").arg(standardCaption(item.standard), item.sParameter));
        // Taken from the result and not from m_active: a tolerance changed after the run must not
        // alter the limits that the run was judged by.
        m_table->item(i, 1)->setText(noRun ? none : ReportFormat::decimal(result.thresholds[size_t(i)]));
        m_table->item(i, 2)->setText(points ? QString::number(r.maxDeviationDb, 'g', 10) : none);
        m_table->item(i, 3)->setText(points ? ReportFormat::frequency(r.worstFrequencyHz) : none);
        m_table->item(i, 4)->setText(points ? QString::number(r.exceededPoints) : none);
        m_table->item(i, 5)->setText(z38OutcomeShownName(r.outcome));
        m_table->item(i, 5)->setToolTip(r.error);
        ProductionTestPage::markOutcomeRow(m_table, i, r.outcome);
    }
    m_detailsLabel->setText(outcomeDetailsText(result));
    if (!result.reportDirectory.isEmpty())
        m_reportLabel->setText(tr("Report saved:") + QLatin1Char('\n') + result.reportDirectory);
    else
        m_reportLabel->clear();
    m_reportLabel->setToolTip(result.reportDirectory);
    // Also called with an empty folder, so the button does not keep pointing at the report of an
    // earlier run.
    ProductionTestPage::setOpenFolderTarget(m_openFolderButton, result.reportDirectory);
    refreshUiState();
}

void Z38TestPanel::retrySaveReport()
{
    // The result is read only after this call, since the attempt changes its report folder or its
    // report error.
    m_controller->saveReport();
    // The page's status line told of the failed save: it tells of this attempt too, so the page
    // and the dialog never disagree.
    showRunStatus(m_controller->result());
    // Ends in refreshUiState, which hides the retry button once the result has a report folder.
    refreshResultsView();
}
