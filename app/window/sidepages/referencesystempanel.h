/*
 * Declares a page that keeps the last known clock configuration beside the selection its boxes
 * show. The two can differ: a frequency picked while the output is off changes the selection but
 * not the configuration.
 */
#ifndef LUMETRA_SIDEPAGES_REFERENCESYSTEMPANEL_H
#define LUMETRA_SIDEPAGES_REFERENCESYSTEMPANEL_H

#include "device/vnaasyncconfigurator.h"

#include <QPointer>
#include <QWidget>

class PanelEnumProfile;
namespace Profile {
class TabletComboBox;
}

// The reference clock page: internal or external reference, talking to the worker directly.
class ReferenceSystemPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ReferenceSystemPanel(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr);
    ~ReferenceSystemPanel() override;

    Profile::TabletComboBox *sourceBox() const { return m_sourceBox; }
    Profile::TabletComboBox *frequencyBox() const { return m_frequencyBox; }
    PanelEnumProfile *sourceProfile() const { return m_sourceProfile; }
    PanelEnumProfile *frequencyProfile() const { return m_frequencyProfile; }
    int selectedSource() const { return m_selectedSource; }
    int selectedFrequency() const { return m_selectedFrequency; }
    bool isOperationBusy() const { return m_operationBusy; }
    VnaAsyncConfigurator::ReferenceConfig config() const { return m_config; }

    void applyReferenceConfig(const VnaAsyncConfigurator::ReferenceConfig &config);
    void refreshReferenceState();
    void onSourceSelected(int value);
    void onOutputFrequencySelected(int value);

private:
    void setChoicesEnabled(bool enabled);
    void onOperationStarted();
    void onOperationFinished(bool success, const QString &errorMessage);
    bool isConnected() const;

    // Not owned, and may be null or vanish; isConnected() covers both cases.
    QPointer<VnaAsyncConfigurator> m_configurator;
    Profile::TabletComboBox *m_sourceBox;
    Profile::TabletComboBox *m_frequencyBox;
    // Owned by the panel and deleted in its destructor; the pointers handed out by the accessors
    // end with it.
    PanelEnumProfile *m_sourceProfile;
    PanelEnumProfile *m_frequencyProfile;
    // Includes a choice already sent but not yet confirmed.
    VnaAsyncConfigurator::ReferenceConfig m_config;
    int m_selectedSource = 0;
    // Starts on an existing entry, so the box has a valid row before any configuration arrives.
    int m_selectedFrequency = 10;
    // True when the last applied configuration had a nonzero output frequency.
    bool m_outputEnabled = false;
    bool m_operationBusy = false;
};

#endif
