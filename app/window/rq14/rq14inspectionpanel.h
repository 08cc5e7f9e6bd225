#ifndef LUMETRA_RQ14_RQ14INSPECTIONPANEL_H
#define LUMETRA_RQ14_RQ14INSPECTIONPANEL_H

#include "controls/dialog.h"
#include "rq14/inspectionrecords.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

class QProgressBar;
namespace ProductionTestPage {
class DeviceHoldWatch;
}
class Rq14InspectionController;
class VnaAsyncConfigurator;

QString formatInspectionFrequency(double hertz);
QString inspectionLimitText(const InspectionLimitBand &band);
// The outcome's colour on the page and in the results dialog.
QString inspectionOutcomeStyle(TestOutcome outcome);
QColor inspectionOutcomeColor(TestOutcome outcome);
// Why Start stays disabled for a chosen mode while idle (the start check that fails); "" when
// nothing holds it back.
// `deviceHeld`: another job holds the device in a way the configurator does not report.
// The results dialog's summary: outcome, mode, serial and completed stages.
QString inspectionSummaryText(const InspectionResult &result);
QString inspectionStartHint(const VnaAsyncConfigurator *configurator, bool deviceHeld = false);
// The run's error, restore error and warnings, one per line; "" when there are none.
QString inspectionRunNotes(const InspectionResult &result);

// The side page of the RQ-14 inspection: the kit mode, start and cancel, the connection-step
// dialog while a run waits for the operator, and the limits and results dialogs.
class Rq14InspectionPanel : public QWidget
{
    Q_OBJECT

public:
    explicit Rq14InspectionPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~Rq14InspectionPanel() override;

    bool isInspectionRunning() const;
    void requestCancel();
    void stopInspection();
    void setReportBase(const QString &reportBase);
    QString reportBase() const { return m_reportBase; }

    Rq14InspectionController *controller() const { return m_controller; }
    void refreshUiState();
    void showLimitsDialog();
    void showResultsDialog();

    // The widgets, for the window's tests.
    QLabel *deviceLine() const { return m_deviceLine; }
    QLabel *calibrationLine() const { return m_calibrationLine; }
    QLabel *statusLine() const { return m_statusLine; }
    QLabel *resultLine() const { return m_resultLine; }
    QLabel *startHintLine() const { return m_startHint; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *modeButton(int mode) const { return mode == 0 ? m_singleButton : m_dualButton; }
    QWidget *modeGroup() const { return m_modeGroup; }
    QPushButton *startButton() const { return m_startButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *limitsButton() const { return m_limitsButton; }
    QPushButton *resultsButton() const { return m_resultsButton; }
    Controls::Dialog *stepDialog() const { return m_stepDialog; }
    QLabel *stepTitleLine() const { return m_stepTitle; }
    QLabel *stepInstructionLine() const { return m_stepInstruction; }
    QLabel *stepErrorLine() const { return m_stepError; }
    QLabel *stepStateLine() const { return m_stepState; }
    QPushButton *stepPrimaryButton() const { return m_stepPrimary; }
    QPushButton *stepIgnoreButton() const { return m_stepIgnore; }
    QPushButton *stepCancelButton() const { return m_stepCancel; }
    Controls::Dialog *resultsDialog() const { return m_resultsDialog; }

signals:
    void inspectionFinished(bool environmentRestored);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startInspection();
    void refuseStart(const QString &why);
    void chooseMode(InspectionMode mode);
    void onRunningChanged(bool running);
    void onProgressChanged(int percent, const QString &message);
    void onFinished(bool environmentRestored);
    void showStageStep(int step, int total, Rq14Inspection::InspectionStageId stage, const QString &title,
                       const QString &instructions);
    void showStageFailure(int step, int total, const QString &title, const QString &message);
    void showConnectionWarning(const QString &message);
    void closeStepDialog();
    void forgetStepDialog();
    void createStepDialog();
    void stepPrimaryAction();
    void stepIgnoreAction();
    void stepCancelAction();
    bool initialCalibrationComplete() const;
    QSize dialogSize(int minWidth, int maxWidth, int minHeight, int maxHeight) const;

    VnaAsyncConfigurator *m_configurator;
    Rq14InspectionController *m_controller;
    QLabel *m_titleLabel;
    QLabel *m_deviceLine;
    QLabel *m_calibrationLine;
    QWidget *m_modeGroup;
    QLabel *m_modeLabel;
    QPushButton *m_singleButton;
    QPushButton *m_dualButton;
    QLabel *m_statusLine;
    QProgressBar *m_progress;
    QLabel *m_resultLine;
    QLabel *m_startHint;
    QPushButton *m_startButton;
    QPushButton *m_cancelButton;
    QPushButton *m_limitsButton;
    QPushButton *m_resultsButton;

    QPointer<Controls::Dialog> m_stepDialog;
    QPointer<QLabel> m_stepTitle;
    QPointer<QLabel> m_stepInstruction;
    QPointer<QLabel> m_stepError;
    QPointer<QLabel> m_stepState;
    QPointer<QPushButton> m_stepPrimary;
    QPointer<QPushButton> m_stepIgnore;
    QPointer<QPushButton> m_stepCancel;
    QPointer<Controls::Dialog> m_resultsDialog;

    InspectionMode m_mode = InspectionMode::DualMechanicalKit;
    bool m_modeChosen = false;
    bool m_navigationLocked = false;
    ProductionTestPage::DeviceHoldWatch *m_hold = nullptr;
    bool m_stageFailed = false;
    QString m_reportBase;
    // Why the last Start was refused; shown on the hint line (the status line stays hidden) until
    // the operator chooses again or a run starts.
    QString m_startRefusal;
};

#endif
