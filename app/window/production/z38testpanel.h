#ifndef LUMETRA_PRODUCTION_Z38TESTPANEL_H
#define LUMETRA_PRODUCTION_Z38TESTPANEL_H

#include "controls/dialog.h"
#include "production/z38records.h"
#include "profile/baseprofile.h"
#include "profile/profileadapterinterfaces.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace ProductionTestPage {
class DeviceHoldWatch;
}

class LabelButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class VnaAsyncConfigurator;
class Z38TestController;

// A tolerance in dB whose value lives in the page: reads call the getter, writes the setter,
// clamped to [0, max] and only when the value really changes (by more than 1e-10).
class Z38ToleranceProfile : public Profile::BaseProfile
{
    Q_OBJECT
public:
    Z38ToleranceProfile(std::function<double()> getter, std::function<void(double)> setter, QObject *parent);
    double value() const { return m_getter(); }
    void setValue(double value);
    double step() const { return 0.001; }
    int precision() const { return 3; }

private:
    std::function<double()> m_getter;
    std::function<void(double)> m_setter;
};

// The keypad's adapter of one tolerance: takes "0.25", "0.25 dB" or "0.25db", refuses what is
// not a finite, non-negative number and commits only what it accepted.
class ToleranceAdapter : public Profile::INumProfileAdapter
{
public:
    ToleranceAdapter(Z38ToleranceProfile *profile, std::function<void()> invalidInput);
    ~ToleranceAdapter() override;

    void valueTexts(QString &number, QString &unit) const override;
    QString currentText() const override;
    QStringList unitTexts() const override;
    void setValueFromText(const QString &text) override; // commitInput
    void stepUp() override;
    void stepDown() override;
    void fixupText(QString &text) const override; // validateInput

    void validateInput(QString &text) const { fixupText(text); }
    void commitInput();
    QString valueText() const;

private:
    Z38ToleranceProfile *m_profile;
    std::function<void()> m_invalidInput;
    mutable bool m_lastInputValid = false;
    mutable double m_lastInputValue = 0.0;
};

// The side page of the Z38 test: tolerances, start and cancel, results and the report bundle.
class Z38TestPanel : public QWidget
{
    Q_OBJECT

public:
    explicit Z38TestPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~Z38TestPanel() override;

    bool isTestRunning() const;
    void requestCancel();
    void stopTest();
    void setReportBase(const QString &reportBase);
    QString reportBase() const { return m_reportBase; }

    Z38TestController *controller() const { return m_controller; }
    Controls::Dialog *toleranceDialog() const { return m_toleranceDialog; }
    Controls::Dialog *resultsDialog() const { return m_resultsDialog; }
    QPushButton *toleranceValueButton(int item) const { return m_valueButtons[size_t(item)]; }
    const Z38ToleranceSet &activeTolerances() const { return m_active; }
    QString statusText() const;

    static QString outcomeDetailsText(const Z38TestResult &result);
    static QString formatTestFrequency(double hz);
    static QString testRangeText(double startHz, double stopHz);
    // The folder the report bundles go below when the owner names none: the installation's
    // "reports", or a folder in the user's documents when that cannot be written.
    static QString defaultReportBase();

signals:
    void testFinished(bool restored);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void refreshUiState();
    void startTest();
    void onProgressChanged(int percent, const QString &message);
    void onControllerFinished();
    void showRunStatus(const Z38TestResult &result);
    void openToleranceSettings();
    void openTestResults();
    void ensureToleranceDialog();
    QSize toleranceDialogSize() const;
    void ensureResultsDialog();
    void refreshResultsView();
    void retrySaveReport();
    void editTolerance(int item);
    void onToleranceDialogFinished(int result);
    void closeKeypadAndDialogs();

    VnaAsyncConfigurator *m_configurator;
    Z38TestController *m_controller;
    Z38ToleranceSet m_active;
    Z38ToleranceSet m_edited;
    std::array<QPushButton *, Z38ItemCount> m_valueButtons{};
    std::array<Z38ToleranceProfile *, Z38ItemCount> m_profiles{};
    std::array<std::unique_ptr<ToleranceAdapter>, Z38ItemCount> m_adapters;
    QPointer<Controls::Dialog> m_toleranceDialog;
    QPointer<Controls::Dialog> m_resultsDialog;
    LabelButton *m_toleranceButton = nullptr;
    LabelButton *m_resultsButton = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_toleranceMessageLabel = nullptr;
    QLabel *m_detailsLabel = nullptr;
    QLabel *m_reportLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_openFolderButton = nullptr;
    QString m_settingsError;
    // The last refused tolerance entry, shown in the dialog's message line until an entry is taken
    // or the dialog closes: the keypad closes at once, and the text must outlast it.
    QString m_toleranceRefusal;
    // How far the run's own steps got (the restore and the end report more): an error or a
    // cancel leaves the bar there, not at the end's 100 %.
    int m_stepProgress = 0;
    bool m_keypadOpen = false;
    // Which keypad popup is the latest: only its closing callback clears keypad open.
    int m_keypadPopup = 0;
    bool m_starting = false;
    bool m_navigationLocked = false;
    QLabel *m_startHint = nullptr;
    ProductionTestPage::DeviceHoldWatch *m_hold = nullptr;
    QString m_reportBase;
};

#endif
