/*
 * Declares the port extension page as a panel and a separate configuration window. The panel keeps
 * two per-port arrays side by side, one for the values being edited and one for the device's, so
 * that the two can be compared and the edits sent on request. The window holds widgets but no
 * numbers: it is handed finished texts and passes edits and apply requests out as signals. User
 * actions and the worker's started and finished reports arrive in the panel's handlers, which
 * share its busy and measuring flags.
 */
#ifndef LUMETRA_MAINWINDOW_PORTEXTENSIONPANEL_H
#define LUMETRA_MAINWINDOW_PORTEXTENSIONPANEL_H

#include "device/portextensionrecords.h"
#include "graph/tabletsettingswidget.h"
#include "presentation/input/touchnumkeyboard.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>

// Only pointers to these types occur here, so declarations are enough; a source that calls their
// methods has to include their headers.
class EnumTextButton;
class LabelButton;
class QLabel;
class QPushButton;
class VnaAsyncConfigurator;

// The values are written out, so a field added at the end leaves the existing numbers as they are.
enum class PortExtensionField : int {
    Distance = 0,
    Time = 1,
    VelocityFactor = 2,
    DcLoss = 3,
    LossFrequency = 4,
    Loss = 5
};

using PortExtensionPorts = std::array<PortExtensionPortSettings, 2>;

// Value texts of the page: the unit each magnitude is shown in and the texts themselves.
namespace PortExtensionText {
// In metres per second, exact by the definition of the metre. In vacuum 1 ns therefore corresponds
// to about 299.79 mm of travel.
constexpr double SpeedOfLight = 299792458.0;
QPair<QString, double> chooseDistanceUnit(double metres);
QPair<QString, double> chooseTimeUnit(double seconds);
QString distanceText(double metres);
QString timeText(double seconds);
QString formatWithUnit(double value, const QString &unit);
} // namespace PortExtensionText

// Distance, time and loss model of the selected port, in a window of its own.
class PortExtensionConfigureWidget : public Graph::TabletSettingsWidget
{
    Q_OBJECT
public:
    explicit PortExtensionConfigureWidget(QWidget *parent = nullptr);

    // Takes ready-made texts, so units and rounding are settled before the call and the window
    // cannot be asked for a number afterwards.
    void setValues(const QString &distance, const QString &time, const QString &dcLoss,
                   const QString &frequency, const QString &loss, bool lossOn, bool editable,
                   bool lossEditable);
    void setApplyEnabled(bool enabled);
    // The window has value buttons for distance, time, DC loss, loss frequency and loss. There is
    // none for VelocityFactor, whose button is a member of the panel.
    LabelButton *button(PortExtensionField field) const;
    LabelButton *lossSetupButton() const { return m_lossSetup; }
    QPushButton *applyButton() const { return m_apply; }

signals:
    // Carries the button along with the field, so the receiver knows which widget the edit started
    // from.
    void editRequested(PortExtensionField field, LabelButton *button);
    void lossEnabledEdited(bool enabled);
    void applyRequested();
    void aboutToHide();

protected:
    void hideEvent(QHideEvent *event) override;
    // Qt reports a new translator here as QEvent::LanguageChange; texts set from code stay in the
    // old language until they are set again.
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    // These pointers have no default value, so the constructor has to set them before anything
    // reads them.
    QLabel *m_header;
    LabelButton *m_distance;
    LabelButton *m_time;
    LabelButton *m_lossSetup;
    LabelButton *m_dcLoss;
    LabelButton *m_frequency;
    LabelButton *m_loss;
    QPushButton *m_apply;
};

// The port extension page: edits both ports locally, compares them with what the server holds
// and sends them on request, all through the device worker.
class PortExtensionPanel : public QWidget
{
    Q_OBJECT
public:
    explicit PortExtensionPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~PortExtensionPanel() override;

    QString refreshStatus() const;
    void resetToDefaults();

    bool isSynced() const;
    bool isEditable() const;
    bool isDirty() const;
    bool needsActivation() const;

    // Returns a copy, as deviceConfig() does; changing the result does not change the page.
    PortExtensionPorts editedConfig() const { return m_edited; }
    PortExtensionPorts deviceConfig() const { return m_device; }
    int selectedPort() const { return m_selectedPort; }
    PortExtensionConfigureWidget *configureWidget() const { return m_configure; }
    Controls::TouchNumKeyboard *openKeypad() const { return m_keypad; }
    QPushButton *pageButton() const { return m_pageButton; }
    QList<QWidget *> pageItems() const { return m_pageItems; }
    bool isShowingSecondPage() const { return m_showingSecondPage; }

    void requestRefresh();
    void applyConfiguration();
    void applyFieldValue(int port, PortExtensionField field, double value);
    void editNumber(PortExtensionField field, LabelButton *button);
    void selectPort(int port);
    void measure(bool open);
    void onEnabledToggled(bool checked);
    void onLossEnabledEdited(bool enabled);
    void onResetClicked();
    void onConfigureClicked();
    void layoutPages();
    void togglePage();
    void scheduleRelayout();

    // Height of one page item, and of a run of them with the spacing between.
    static int itemHeight(const QWidget *widget);
    // The split for paging: the largest k with both parts within budget, else the most
    // balanced one. heights are the item heights.
    static int pageSplit(const QList<int> &heights, int spacing, int budget);
    // "Measure Short" with the word "Short" gives "Measure\nShort".
    static QString splitCaption(const QString &text, const QString &word);

signals:
    void statusChanged(const QString &status);

protected:
    // Sees only the events of objects on which this panel was installed as a filter. Returning
    // true keeps the event from its target.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildPage();
    void refreshPage();
    void closeKeypad();
    bool isConnected() const;
    bool isCalibrationBusy() const;
    quint64 currentGeneration() const;
    bool writingLocked() const;
    void rereadAfterStale();
    void onConfigurationChanged(const PortExtensionConfiguration &config);
    void onOperationStarted(bool applying);
    void onOperationFinished(bool success, const QString &error, qulonglong generation);
    void onMeasurementStarted(uint port, bool open);
    void onMeasurementFinished(bool success, const PortExtensionMeasurementResult &result,
                               const QString &error, qulonglong generation);
    void notify(const QString &text) const;

    // Becomes null when the configurator is destroyed, so it has to be tested before use even if
    // it was valid earlier.
    QPointer<VnaAsyncConfigurator> m_configurator;
    // Indexed from 0, so the two entries are 0 and 1; operator[] of std::array does not check the
    // range.
    PortExtensionPorts m_edited{};
    // Value-initialised like m_edited, so the contents at the start are defaults and not yet a
    // reading from the device.
    PortExtensionPorts m_device{};
    PortExtensionConfiguration m_lastState;
    int m_selectedPort = 0;
    bool m_operationBusy = false;
    bool m_applying = false;
    bool m_enableToggleApply = false;
    bool m_measuring = false;
    // Uses -1 for no port, because 0 is a valid index.
    int m_measureApplyPort = -1; // the measured port whose result is being written
    bool m_stateReceived = false;
    bool m_refreshPending = false;
    QString m_lastError;
    // A keypad that is deleted elsewhere, for example on closing, turns this to null instead of
    // leaving a dangling pointer.
    QPointer<Controls::TouchNumKeyboard> m_keypad;
    QPointer<QWidget> m_editingButton;

    EnumTextButton *m_portSelector = nullptr;
    LabelButton *m_enabledButton = nullptr;
    LabelButton *m_vfButton = nullptr;
    QPushButton *m_measureShort = nullptr;
    QPushButton *m_measureOpen = nullptr;
    QPushButton *m_configureButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_pageButton = nullptr;
    PortExtensionConfigureWidget *m_configure = nullptr;
    // Plain pointers: the list does not own the widgets and does not notice when one is deleted.
    QList<QWidget *> m_pageItems;
    bool m_showingSecondPage = false;
    bool m_relayoutScheduled = false;
};

#endif
