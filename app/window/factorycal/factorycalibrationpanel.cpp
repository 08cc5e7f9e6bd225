/*
 * Shows a factory calibration session as a column of step buttons and turns clicks into calls on
 * that session. The session holds the state: its signals lead here to updateControls, rebuildSteps
 * or refreshStep, which read it back and redraw the widgets. Connection changes, device updates
 * and showing the page all go through synchronizeSession, while leaving the page goes through
 * onPageChanged. Entries in m_stepWidgets match the session's steps by index, so the two lists
 * have to be rebuilt together.
 */
#include "factorycal/factorycalibrationpanel.h"

#include "calibration/calibrationpanel.h"
#include "calibration/defaultcalibration.h"
#include "controls/messagedialog.h"
#include "controls/notificationmessage.h"
#include "controls/openfiledlg.h"
#include "controls/rightpanel.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/textfit.h"
#include "sidemenu/navigationlock.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

FactoryCalibrationPanel::FactoryCalibrationPanel(VnaAsyncConfigurator *configurator, QWidget *parent)
    : QWidget(parent), m_cfg(configurator)
{
    setupUi();
    m_doneButton->setEnabled(false);
    m_saveButton->setEnabled(false);

    // The session comes after setupUi because its signals lead to slots that use the widgets, and
    // all connections are made before the first synchronizeSession so that no signal from it is
    // missed.
    m_session = new FactoryCalibrationSession(configurator, this);
    connect(m_doneButton, &QPushButton::clicked, m_session, &FactoryCalibrationSession::finishCalibration);
    connect(m_saveButton, &QPushButton::clicked, this, &FactoryCalibrationPanel::chooseFileToWrite);
    connect(m_session, &FactoryCalibrationSession::controlsChanged, this,
            &FactoryCalibrationPanel::updateControls);
    connect(m_session, &FactoryCalibrationSession::stepsReset, this, &FactoryCalibrationPanel::rebuildSteps);
    connect(m_session, &FactoryCalibrationSession::stepChanged, this, &FactoryCalibrationPanel::refreshStep);
    connect(m_session, &FactoryCalibrationSession::statusTextRequested, this,
            &FactoryCalibrationPanel::showStatus);
    connect(m_session, &FactoryCalibrationSession::finishTextChanged, this, [this](const QString &text) {
        m_doneButton->setText(text);
        // Any other text locks the button at once. A return to "Done" does not unlock it; that is
        // left to updateControls, which knows whether finishing is allowed.
        if (text != tr("Done"))
            m_doneButton->setEnabled(false);
    });
    connect(m_session, &FactoryCalibrationSession::connectionProblem, this,
            &FactoryCalibrationPanel::showConnectionProblem);
    connect(m_session, &FactoryCalibrationSession::notificationRequested, this, [](const QString &text) {
        Controls::NotificationMessage::instance()->showMessage(text, 4, nullptr);
    });
    connect(m_session, &FactoryCalibrationSession::navigationEnabledRequested, this,
            &FactoryCalibrationPanel::setNavigationEnabled);
    connect(m_session, &FactoryCalibrationSession::liveTraceResetForCalibrationRequested, this,
            &FactoryCalibrationPanel::liveTraceResetForCalibrationRequested);
    connect(m_session, &FactoryCalibrationSession::calibrationApplied, this,
            &FactoryCalibrationPanel::calibrationApplied);
    connect(m_session, &FactoryCalibrationSession::userSweepLeaving, this,
            &FactoryCalibrationPanel::userSweepLeaving);
    connect(m_session, &FactoryCalibrationSession::sweepReturning, this,
            &FactoryCalibrationPanel::sweepReturning);

    if (m_cfg) {
        // A lost connection ends the session at once. A new one waits until the other receivers
        // of the signal have run: the connection handler's recovery job, which gives the user's
        // calibration back from the rollback file, must be queued (and judged with no session
        // holding the busy flag) before a new session puts that calibration aside again.
        const auto deferred = [this] {
            // With this as the context object, a call still queued when the panel is destroyed is
            // dropped.
            QTimer::singleShot(0, this, &FactoryCalibrationPanel::synchronizeSession);
        };
        connect(m_cfg, &VnaAsyncConfigurator::connectionStateChanged, this, [this, deferred](bool connected) {
            if (connected)
                deferred();
            else
                synchronizeSession();
        });
        connect(m_cfg, &VnaAsyncConfigurator::deviceInfoUpdated, this, deferred);
        // Emitted from inside startSession itself: never act on it synchronously.
        connect(m_cfg, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this, deferred);
    }
    // A widget under construction is not visible yet, so this first call passes false; showEvent
    // repeats it with the page on screen.
    synchronizeSession();
}

FactoryCalibrationPanel::~FactoryCalibrationPanel() = default;

void FactoryCalibrationPanel::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FactoryCalibrationPanel"));
    resize(160, 720);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(3);
    layout->setContentsMargins(0, 0, 0, 0);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("m_statusLabel"));
    m_statusLabel->setWordWrap(true);
    // A long message wraps inside the side panel instead of widening it for good.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_statusLabel);
    m_stepsContainer = new QWidget(this);
    m_stepsContainer->setObjectName(QStringLiteral("m_stepsContainer"));
    m_stepsLayout = new QVBoxLayout(m_stepsContainer);
    m_stepsLayout->setObjectName(QStringLiteral("m_stepsLayout"));
    m_stepsLayout->setSpacing(3);
    m_stepsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stepsContainer, 1);
    m_doneButton = new QPushButton(tr("Done"), this);
    m_doneButton->setObjectName(QStringLiteral("m_doneButton"));
    layout->addWidget(m_doneButton);
    m_saveButton = new QPushButton(tr("Write"), this);
    m_saveButton->setObjectName(QStringLiteral("m_saveButton"));
    layout->addWidget(m_saveButton);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void FactoryCalibrationPanel::endSession()
{
    if (m_session->isRunning())
        m_session->endSession();
}

void FactoryCalibrationPanel::observeStreamingFrame(const VnaAsyncConfigurator::StreamingFrame &frame)
{
    m_session->observeStreamingFrame(frame);
}

// Passing true always releases this page's hold, and so does any call made while the page is
// hidden.
void FactoryCalibrationPanel::setNavigationEnabled(bool enabled)
{
    // Only the page's own hold: another page's test keeps the menu locked through the refreshes
    // that the configurator's busy changes bring here, and a page not shown takes no hold.
    NavigationLock::setHeld(this, !enabled && isVisible());
}

void FactoryCalibrationPanel::updateControls()
{
    const ControlState state = m_session->controlState();
    m_doneButton->setEnabled(state.finishEnabled);
    m_saveButton->setEnabled(state.writeEnabled);
    m_saveButton->setText(state.writing ? tr("Writing...") : tr("Write"));
    // One step runs at a time: while currentStep() is 0 or higher, every step button stays locked,
    // whatever stepsEnabled says.
    const bool stepsEnabled = state.stepsEnabled && m_session->currentStep() < 0;
    for (const StepWidgets &step : qAsConst(m_stepWidgets))
        step.button->setEnabled(stepsEnabled);
    setNavigationEnabled(state.navigationEnabled);
    // During a measurement the label belongs to the texts sent through statusTextRequested;
    // writing the general message here would overwrite them at each refresh.
    if (m_session->status().phase != SessionPhase::Measuring)
        showStatus(state.message);
}

QString FactoryCalibrationPanel::statusText() const
{
    return fittedLabelFullText(m_statusLabel);
}

void FactoryCalibrationPanel::showStatus(const QString &text)
{
    // The messages name files and folders: a path wider than the side panel is shortened in its
    // middle, the whole text in the tool tip.
    setFittedLabelText(m_statusLabel, text);
}

void FactoryCalibrationPanel::synchronizeSession()
{
    m_session->synchronizeSession(isVisible());
}

void FactoryCalibrationPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The surrounding stack is looked up on show, when the page has normally been placed in it.
    // Once found, m_parentStack keeps later shows from connecting the same signals again; with
    // another kind of parent the lookup is tried again on the next show.
    if (!m_parentStack) {
        if (auto *stack = qobject_cast<QStackedWidget *>(parentWidget())) {
            m_parentStack = stack;
            connect(stack, &QStackedWidget::currentChanged, this, &FactoryCalibrationPanel::onPageChanged);
            // Going back to the menu's first level hides the page without changing the stack.
            for (QWidget *w = stack->parentWidget(); w; w = w->parentWidget()) {
                if (auto *panel = qobject_cast<Controls::RightPanel *>(w)) {
                    connect(panel, &Controls::RightPanel::currentPageChanged, this,
                            &FactoryCalibrationPanel::onPageChanged);
                    break;
                }
            }
        }
    }
    synchronizeSession();
}

void FactoryCalibrationPanel::onPageChanged()
{
    // Both tests are needed: the stack still names this page as current when an outer panel hides
    // it, and only isVisible() tells the two cases apart. Without a known stack nothing is left.
    if (!m_parentStack || (m_parentStack->currentWidget() == this && isVisible()))
        return;
    m_session->leavePage();
}

void FactoryCalibrationPanel::rebuildSteps()
{
    // takeAt hands over the layout item but not its widget, so each is disposed of separately; the
    // stretch at the end has no widget. The button is hidden first because deleteLater waits for
    // the event loop, which also lets a click still being delivered by that button finish.
    while (QLayoutItem *item = m_stepsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Cleared before the new buttons are made, so no entry points to a widget that is waiting for
    // deletion.
    m_stepWidgets.clear();
    const QVector<FactoryCalibrationSession::StepEntry> &steps = m_session->steps();
    for (int i = 0; i < steps.size(); ++i) {
        StepWidgets widgets;
        widgets.button = new LabelButton(m_stepsContainer);
        widgets.button->setObjectName(QStringLiteral("factoryCalibrationStep%1").arg(i));
        widgets.button->setText(steps.at(i).title);
        widgets.button->setTextAlignment(Qt::AlignCenter);
        widgets.button->setLabelAlignment(Qt::AlignCenter);
        widgets.button->setMinimumHeight(56); // room for the title above the 22 px progress bar
        widgets.progressBar = createCalibrationProgressBar(widgets.button->label(), true);
        widgets.progressBar->setFormat(tr("Measuring %p%"));
        connect(widgets.button, &QAbstractButton::clicked, this, [this, i] {
            // The index was fixed when the button was made, so it is checked against the steps the
            // session has now, and a click without a running session does nothing.
            if (i < m_session->steps().size() && m_cfg && m_session->isRunning())
                m_session->startStep(i);
        });
        m_stepsLayout->addWidget(widgets.button);
        widgets.button->show(); // at once, not when the layout's queued show comes round
        // The entry must be in the list before refreshStep(i), which returns early for an index
        // the list does not hold yet.
        m_stepWidgets << widgets;
        refreshStep(i);
    }
    if (!steps.isEmpty())
        m_stepsLayout->addStretch();
    // Last, because refreshStep can only disable a button; this call gives the complete new set
    // its enabled state.
    updateControls();
}

void FactoryCalibrationPanel::refreshStep(int index)
{
    // Both lists are checked because the session may already have replaced its steps while the
    // buttons still show the former set.
    if (index < 0 || index >= m_stepWidgets.size() || index >= m_session->steps().size())
        return;
    const FactoryCalibrationSession::StepEntry &entry = m_session->steps().at(index);
    const StepWidgets &widgets = m_stepWidgets.at(index);
    // The value text gives way to the progress bar, which sits on the same label, and returns when
    // the bar is hidden.
    widgets.button->setLabelText(entry.progressVisible ? QString() : entry.valueText);
    widgets.progressBar->setRange(0, 100);
    widgets.progressBar->setFormat(tr("Measuring %p%"));
    widgets.progressBar->setValue(entry.progress);
    widgets.progressBar->setVisible(entry.progressVisible);
    if (index == m_session->currentStep())
        widgets.button->setEnabled(false);
}

void FactoryCalibrationPanel::chooseFileToWrite()
{
    // The state is asked again here, so the file dialog opens only if the session accepts a write
    // at this moment.
    if (!m_session->controlState().writeEnabled)
        return;
    const QString dir = defaultCalibrationDir();
    // mkpath also succeeds when the folder already exists, so only a real failure ends here.
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        showStatus(tr("Unable to create the factory calibration directory."));
        return;
    }
    // The file dialog is a shared instance that can outlive this panel, so its callback holds a
    // guarded pointer and gives up if the panel is gone.
    QPointer<FactoryCalibrationPanel> guard(this);
    Controls::OpenFileDlg::instance()->show(
        0, dir, QStringLiteral("cal"),
        [guard] {
            if (!guard)
                return;
            const QString path = Controls::OpenFileDlg::instance()->selectedPath();
            // An empty path means that no file was chosen, and nothing is written.
            if (!path.isEmpty())
                guard->m_session->writeFileToDevice(path);
        },
        nullptr, true);
}

void FactoryCalibrationPanel::showConnectionProblem()
{
    Controls::MessageDialog dialog(this);
    dialog.setCancelButtonVisible(false);
    dialog.setButtonTexts(QString(), tr("OK"));
    dialog.showMessage(tr("Connection problem. Check the calibration standard connection."), 5);
    dialog.setWindowTitle(tr("Factory Calibration"));
    // exec() runs its own event loop: the session's signal call returns only after the dialog
    // closes, while timers and other signals still reach the panel.
    dialog.exec();
}
