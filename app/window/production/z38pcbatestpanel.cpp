/*
 * Drives the page of the PCBA test. A start click goes to the controller, whose signals come back
 * as progress, a changed state or a new result. refreshUiState works out the buttons, the hint and
 * the bar from the controller, the configurator, the device hold and m_starting, so a signal only
 * has to call it. The results dialog is built on first use; until then refreshResultsView does no
 * more than refresh the page. On destruction the run is ended before the dialog goes, because the
 * controller's slots write into that dialog.
 */
#include "production/z38pcbatestpanel.h"

#include "calibration/calibrationpanel.h"
#include "controls/dialog.h"
#include "device/vnaasyncconfigurator.h"
#include "presentation/widgets/buttons.h"
#include "production/productiontestcontroller.h"
#include "production/productiontestpage.h"
#include "production/z38pcbatestcontroller.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScroller>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The controller's progress from which on the run restores and ends.
constexpr int RestoreProgress = 94;

// Eight significant digits, so -10.123456789 reads -10.123457; infinity and NaN read as a dash.
QString valueText(double value)
{
    return std::isfinite(value) ? QString::number(value, 'g', 8) : QStringLiteral("—");
}

} // namespace

Z38PcbaTestPanel::Z38PcbaTestPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_configurator(configurator),
      m_controller(new Z38PcbaTestController(configurator, this))
{
    // A QWidget subclass paints the background its style sheet gives it only with this attribute
    // set.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("Z38PcbaTestPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    // A fixed caption: the same in every language.
    m_startButton = new QPushButton(QStringLiteral("PCBA TEST"), this);
    m_cancelButton = new QPushButton(tr("Cancel Test"), this);
    m_resultsButton = new LabelButton(this);
    m_resultsButton->setText(tr("Test Results"));
    // The bar sits in a holder that stays in the layout; refreshUiState shows and hides the bar
    // alone.
    auto *holder = new QWidget(this);
    m_progressBar = createCalibrationProgressBar(holder, true);
    m_progressBar->setFormat(QStringLiteral("%p%"));
    m_statusLabel = new QLabel(tr("Keep both ports unterminated. No calibration kits are required."), this);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_statusLabel->setMaximumHeight(180);
    // With its width hint ignored, a long message wraps inside the panel and does not push it
    // wider; the maximum height caps how far it grows down.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QPushButton *button : {m_startButton, m_cancelButton})
        button->setMinimumHeight(44);
    m_startHint = ProductionTestPage::createStartHint(this);
    // Has to exist before the first refreshUiState at the end of the constructor, which asks it
    // whether the device is held.
    m_hold = new ProductionTestPage::DeviceHoldWatch(m_configurator, this);
    layout->addWidget(m_startButton);
    layout->addWidget(m_startHint);
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_resultsButton);
    layout->addWidget(holder);
    layout->addWidget(m_statusLabel);
    layout->addStretch();

    connect(m_startButton, &QPushButton::clicked, this, &Z38PcbaTestPanel::startTest);
    connect(m_cancelButton, &QPushButton::clicked, m_controller, &Z38PcbaTestController::requestCancel);
    connect(m_resultsButton, &LabelButton::clicked, this, &Z38PcbaTestPanel::openTestResults);
    connect(m_controller, &Z38PcbaTestController::progressChanged, this,
            &Z38PcbaTestPanel::onProgressChanged);
    connect(m_controller, &Z38PcbaTestController::runningChanged, this, &Z38PcbaTestPanel::refreshUiState);
    connect(m_controller, &Z38PcbaTestController::resultChanged, this, &Z38PcbaTestPanel::refreshResultsView);
    connect(m_controller, &Z38PcbaTestController::finished, this, &Z38PcbaTestPanel::onControllerFinished);
    connect(m_hold, &ProductionTestPage::DeviceHoldWatch::heldChanged, this,
            &Z38PcbaTestPanel::refreshUiState);
    // The page can be built without a configurator: it then stays with Start disabled, since
    // refreshUiState tests the pointer too.
    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                &Z38PcbaTestPanel::refreshUiState);
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this,
                &Z38PcbaTestPanel::refreshUiState);
    }
    // No signal has come yet, so the first state of the buttons is worked out here.
    refreshUiState();
}

Z38PcbaTestPanel::~Z38PcbaTestPanel()
{
    if (m_resultsDialog)
        m_resultsDialog->hide();
    // The run has to end before the dialog is deleted, as a last result would still be written
    // into its labels and table. If the dialog was never built, the delete acts on null and does
    // nothing.
    m_controller->cancelAndWait();
    delete m_resultsDialog;
}

bool Z38PcbaTestPanel::isTestRunning() const
{
    // m_starting covers the time inside startTest and stays set until the finished handler clears
    // it, so the page counts as busy even while the controller does not yet report a run.
    return m_starting || m_controller->isRunning();
}

void Z38PcbaTestPanel::requestCancel()
{
    m_controller->requestCancel();
}

void Z38PcbaTestPanel::stopTest()
{
    if (m_resultsDialog)
        m_resultsDialog->hide();
    m_controller->cancelAndWait();
}

void Z38PcbaTestPanel::hideEvent(QHideEvent *event)
{
    // The dialog is a window of its own and would stay on screen after its page has gone. The run
    // is not cancelled here.
    if (m_resultsDialog)
        m_resultsDialog->hide();
    QWidget::hideEvent(event);
}

// Can be called at any time and in any order, since it reads the whole state anew.
// refreshResultsView ends by calling it, so it must not call that method in turn.
void Z38PcbaTestPanel::refreshUiState()
{
    const bool busy = isTestRunning();
    const bool connected = m_configurator && m_configurator->isConnected();
    // A hold counts only with a connected device: without one, Start is disabled but no hint
    // claims that the device is occupied. The test of `connected` also guards the pointer behind
    // it.
    const bool held = connected && (m_configurator->isCalibrationBusy() || m_hold->isHeld());
    m_startButton->setEnabled(!busy && connected && !held);
    ProductionTestPage::showStartHint(m_startHint,
                                      !busy && held ? ProductionTestPage::deviceOccupiedText() : QString());
    // Asks the controller and not isTestRunning: while m_starting alone is set there is no run yet
    // that could be cancelled.
    m_cancelButton->setEnabled(m_controller->isRunning());
    const PcbaTestResult result = m_controller->result();
    // An empty run id means that no run has been made, so the bar stays hidden until the first one
    // and remains visible after it.
    m_progressBar->setVisible(busy || !result.runId.isEmpty());
    ProductionTestPage::showResultsState(m_resultsButton, busy, !result.runId.isEmpty(),
                                         pcbaOutcomeDisplayName(int(result.outcome)));
    ProductionTestPage::lockNavigationWhileBusy(this, busy, &m_navigationLocked);
}

void Z38PcbaTestPanel::startTest()
{
    if (isTestRunning())
        return;
    // Set before the controller starts, so that a signal sent from within start finds the page
    // busy and Start disabled.
    m_starting = true;
    QString error;
    if (!m_controller->start(&error)) {
        // Without this a refused start would leave the page busy, with its navigation locked.
        m_starting = false;
        m_statusLabel->setText(error);
    } else {
        // Forgets the step of the run before, which a run stopped early would otherwise show as
        // its own.
        m_stepProgress = 0;
        m_progressBar->setValue(0);
    }
    refreshUiState();
}

void Z38PcbaTestPanel::onProgressChanged(int percent, const QString &message)
{
    // Progress from 94 on belongs to the restore and is not kept as a step. A run cancelled at 40
    // still moves the bar to 94 or beyond, and onControllerFinished then sets it back to 40.
    if (percent < RestoreProgress)
        m_stepProgress = percent;
    m_progressBar->setValue(percent);
    m_statusLabel->setText(message);
    // The label's height is capped, so the tool tip carries the whole message.
    m_statusLabel->setToolTip(message);
}

void Z38PcbaTestPanel::onControllerFinished()
{
    const PcbaTestResult result = m_controller->result();
    // Cleared before the results open, because opening them refreshes the buttons, which would
    // otherwise still show a busy page.
    m_starting = false;
    // Only a run that went through every step reads 100 %.
    if (result.outcome == TestOutcome::Error || result.outcome == TestOutcome::Cancelled)
        m_progressBar->setValue(m_stepProgress);
    const QString details = outcomeDetailsText(result);
    m_statusLabel->setText(details);
    m_statusLabel->setToolTip(details);
    openTestResults();
    // Sent last, when the page already shows the result. The flag tells whether the restore went
    // without an error, not whether the test passed.
    emit testFinished(result.restoreError.isEmpty());
}

// The outcome comes first, then the run's error, the restore's error and one line for each
// warning; empty texts add no line. A clean pass is thus a single line.
QString Z38PcbaTestPanel::outcomeDetailsText(const PcbaTestResult &result)
{
    QString text = pcbaOutcomeDisplayName(int(result.outcome));
    if (!result.error.isEmpty())
        text += QLatin1Char('\n') + result.error;
    if (!result.restoreError.isEmpty())
        text += QLatin1Char('\n') + tr("Restore failed: ") + result.restoreError;
    for (const QString &warning : result.warnings)
        text += QLatin1Char('\n') + warning;
    return text;
}

void Z38PcbaTestPanel::openTestResults()
{
    ensureResultsDialog();
    // The cells are filled before the dialog is shown, as its width is taken from the table's
    // columns and these follow their contents.
    refreshResultsView();
    ProductionTestPage::showTableDialog(this, m_resultsDialog, m_table, QSize(980, 680));
}

// Builds the dialog once and keeps it for later openings. The labels and the table belong to it,
// so they may be used only while m_resultsDialog is set.
void Z38PcbaTestPanel::ensureResultsDialog()
{
    if (m_resultsDialog)
        return;
    m_resultsDialog = new Controls::Dialog(this);
    m_resultsDialog->setWindowTitle(tr("Z38 PCBA Test — Test Results"));
    auto *layout = new QVBoxLayout(m_resultsDialog->contentWidget());
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    m_outcomeLabel = new QLabel(m_resultsDialog->contentWidget());
    m_outcomeLabel->setObjectName(QStringLiteral("pcbaTestOutcome"));
    m_outcomeLabel->setAlignment(Qt::AlignCenter);
    QFont big = m_outcomeLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    m_outcomeLabel->setFont(big);
    m_detailsLabel = new QLabel(m_resultsDialog->contentWidget());
    m_detailsLabel->setObjectName(QStringLiteral("pcbaTestDetails"));
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(4, 7, m_resultsDialog->contentWidget());
    m_table->setHorizontalHeaderLabels({tr("Item"), tr("Limit"), tr("Min/dB"), tr("Max/dB"),
                                        tr("Worst frequency"), tr("Exceeded points"), tr("Result")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(44);
    ProductionTestPage::makeReadOnly(m_table);
    ProductionTestPage::sizeColumnsToContents(m_table);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->setMinimumHeight(220);
    QScroller::grabGesture(m_table->viewport(), QScroller::TouchGesture);
    // Gives each of the 28 cells an item now: refreshResultsView writes through item(row, column)
    // without a null test.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 7; ++column) {
            auto *item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(row, column, item);
        }
    m_notesLabel = new QLabel(m_resultsDialog->contentWidget());
    m_notesLabel->setWordWrap(true);
    m_notesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new QPushButton(tr("Close"), m_resultsDialog->contentWidget());
    connect(close, &QPushButton::clicked, m_resultsDialog.data(), &QDialog::close);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    layout->addWidget(m_outcomeLabel);
    layout->addWidget(m_detailsLabel);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_notesLabel);
    layout->addLayout(row);
}

QString Z38PcbaTestPanel::deviceText(const PcbaTestResult &result) const
{
    // A result that names its device wins, so an old result keeps its own device after another one
    // is connected. Only without such a name is the connected device asked.
    if (!result.deviceUid.isEmpty() || !m_configurator)
        return result.deviceUid;
    return productionDeviceUid(m_configurator);
}

void Z38PcbaTestPanel::refreshResultsView()
{
    // The labels and the table do not exist yet, but a new result still changes the results button
    // and the bar.
    if (!m_resultsDialog) {
        refreshUiState();
        return;
    }
    const PcbaTestResult result = m_controller->result();
    m_outcomeLabel->setText(result.runId.isEmpty() ? tr("Not tested")
                                                   : pcbaOutcomeDisplayName(int(result.outcome)));
    // Line by line, so each line has its own entry in the language table.
    const QString sweep = tr("%1-%2 · %3 points · linear sweep")
                              .arg(formatPcbaFrequency(100000.0), formatPcbaFrequency(6e9))
                              .arg(PcbaPointCount) +
                          QLatin1Char('\n') + tr("IFBW 10 kHz · 0 dBm · no calibration");
    QString details = tr("Device: %1").arg(deviceText(result)) + QLatin1Char('\n') + sweep +
                      QLatin1Char('\n') + tr("Limits: S11/S22 -10 dB ~ +10 dB; S21/S12 < -40 dB") +
                      QLatin1Char('\n') + tr("Ports stay unterminated; no calibration is performed");
    // A negative stage means that there is none to name; stage 0 is shown.
    if (!result.runId.isEmpty() && result.dataStage >= 0)
        details += QLatin1Char('\n') + tr("Data stage: %1").arg(result.dataStage);
    m_detailsLabel->setText(details);
    const auto &items = pcbaTestItems();
    for (int row = 0; row < 4; ++row) {
        const PcbaTestItem &item = items[size_t(row)];
        const PcbaItemResult &r = result.items[size_t(row)];
        // An item without points has no measured figures, so its cells show dashes and not the
        // zeros or leftovers of an unset result. Its outcome is shown all the same.
        const bool points = !r.points.isEmpty();
        m_table->item(row, 0)->setText(item.name);
        m_table->item(row, 1)->setText(pcbaLimitText(item));
        m_table->item(row, 2)->setText(points ? valueText(r.minDb) : QStringLiteral("—"));
        m_table->item(row, 3)->setText(points ? valueText(r.maxDb) : QStringLiteral("—"));
        m_table->item(row, 4)->setText(points ? formatPcbaFrequency(r.worstFrequencyHz)
                                              : QStringLiteral("—"));
        m_table->item(row, 5)->setText(points ? QString::number(r.exceededPoints) : QStringLiteral("—"));
        m_table->item(row, 6)->setText(pcbaOutcomeDisplayName(int(r.outcome)));
        m_table->item(row, 6)->setToolTip(r.message);
        ProductionTestPage::markOutcomeRow(m_table, row, int(r.outcome));
    }
    // The same text as the status line, so the page and the dialog tell one story about the run.
    m_notesLabel->setText(outcomeDetailsText(result));
    refreshUiState();
}
