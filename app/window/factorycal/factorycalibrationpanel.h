#ifndef LUMETRA_FACTORYCAL_FACTORYCALIBRATIONPANEL_H
#define LUMETRA_FACTORYCAL_FACTORYCALIBRATIONPANEL_H

#include "device/vnaasyncconfigurator.h"
#include "factorycal/factorycalibrationsession.h"

#include <QPointer>
#include <QVector>
#include <QWidget>

class LabelButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// The "FactoryCal" page of the side menu: one step button per standard of the instrument's
// SOLT_12 plan with Isolation, "Done" to build, activate and store the factory calibration
// locally, and "Write" to store a factory calibration file in the instrument's flash. The
// session behind it (FactoryCalibrationSession) starts when the page is shown with a connected
// instrument and ends, giving the user's calibration back, when the page is left.
class FactoryCalibrationPanel : public QWidget
{
    Q_OBJECT
public:
    using SessionPhase = FactoryCalibrationSession::SessionPhase;
    using SessionStatus = FactoryCalibrationSession::SessionStatus;
    using ControlState = FactoryCalibrationSession::ControlState;

    struct StepWidgets
    {
        LabelButton *button = nullptr;
        QProgressBar *progressBar = nullptr;
    };

    explicit FactoryCalibrationPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~FactoryCalibrationPanel() override;

    FactoryCalibrationSession *session() const { return m_session; }
    QLabel *statusLabel() const { return m_statusLabel; }
    // The whole status message; the label may show it shortened to the panel's width.
    QString statusText() const;
    QPushButton *doneButton() const { return m_doneButton; }
    QPushButton *writeButton() const { return m_saveButton; }
    const QVector<StepWidgets> &stepWidgets() const { return m_stepWidgets; }

    // Ends a running session now (the window closes), giving the user's calibration back.
    void endSession();

signals:
    void liveTraceResetForCalibrationRequested();
    void calibrationApplied(const QString &archiveBaseName);
    // Passed on from the session: the plots keep their markers across the session's sweeps.
    void userSweepLeaving();
    void sweepReturning();

public slots:
    void observeStreamingFrame(const VnaAsyncConfigurator::StreamingFrame &frame);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupUi();
    void updateControls();
    void showStatus(const QString &text);
    void synchronizeSession();
    void onPageChanged();
    void rebuildSteps();
    void refreshStep(int index);
    void chooseFileToWrite();
    void showConnectionProblem();
    void setNavigationEnabled(bool enabled);

    QPointer<VnaAsyncConfigurator> m_cfg;
    FactoryCalibrationSession *m_session = nullptr;
    QLabel *m_statusLabel = nullptr;
    QWidget *m_stepsContainer = nullptr;
    QVBoxLayout *m_stepsLayout = nullptr;
    QPushButton *m_doneButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QVector<StepWidgets> m_stepWidgets;
    QPointer<QStackedWidget> m_parentStack;
};

#endif
