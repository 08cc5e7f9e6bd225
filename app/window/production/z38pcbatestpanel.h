#ifndef LUMETRA_PRODUCTION_Z38PCBATESTPANEL_H
#define LUMETRA_PRODUCTION_Z38PCBATESTPANEL_H

#include "controls/dialog.h"
#include "production/pcbajudging.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace ProductionTestPage {
class DeviceHoldWatch;
}

class LabelButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class VnaAsyncConfigurator;
class Z38PcbaTestController;

// The side page of the Z38 PCBA test: start, cancel, the results and the run's progress.
class Z38PcbaTestPanel : public QWidget
{
    Q_OBJECT

public:
    explicit Z38PcbaTestPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~Z38PcbaTestPanel() override;

    bool isTestRunning() const;
    void requestCancel();
    // Cancels and waits until the run, its restore included, has ended.
    void stopTest();

    Z38PcbaTestController *controller() const { return m_controller; }
    Controls::Dialog *resultsDialog() const { return m_resultsDialog; }

    // "Device: ...", the sweep and the limits, as the results dialog shows them.
    static QString outcomeDetailsText(const PcbaTestResult &result);

signals:
    void testFinished(bool environmentRestored);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void startTest();
    void refreshUiState();
    void onProgressChanged(int percent, const QString &message);
    void onControllerFinished();
    void openTestResults();
    void ensureResultsDialog();
    void refreshResultsView();
    QString deviceText(const PcbaTestResult &result) const;

    VnaAsyncConfigurator *m_configurator;
    Z38PcbaTestController *m_controller;
    bool m_starting = false;
    // The last step the run reached before its restore; a run that stops early shows it.
    int m_stepProgress = 0;
    bool m_navigationLocked = false;
    QLabel *m_startHint = nullptr;
    ProductionTestPage::DeviceHoldWatch *m_hold = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    LabelButton *m_resultsButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPointer<Controls::Dialog> m_resultsDialog;
    QLabel *m_outcomeLabel = nullptr;
    QLabel *m_detailsLabel = nullptr;
    QTableWidget *m_table = nullptr;
    QLabel *m_notesLabel = nullptr;
};

#endif
