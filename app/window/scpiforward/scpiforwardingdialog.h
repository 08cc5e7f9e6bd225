#ifndef LUMETRA_SCPIFORWARD_SCPIFORWARDINGDIALOG_H
#define LUMETRA_SCPIFORWARD_SCPIFORWARDINGDIALOG_H

#include "scpiforward/scpiforwardingconfig.h"
#include "scpiforward/scpiforwardinglog.h"
#include "scpiforward/scpiforwardingserver.h"

#include <QHostAddress>
#include <QPointer>
#include <controls/dialog.h>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class ScpiForwardingController;

// Switches SCPI forwarding on and off, sets the port, shows where it listens, its state and the
// traffic. It only hands the configuration on; the owner starts and stops the listener.
class ScpiForwardingDialog : public Controls::Dialog
{
    Q_OBJECT
public:
    // The traffic log keeps this many lines; older ones drop off the top.
    static constexpr int MaxLogLines = 2000;

    ScpiForwardingDialog(ScpiForwardingController *controller, const ScpiForwardingConfig &config,
                         const QHostAddress &upstreamAddress, quint16 upstreamPort,
                         QWidget *parent = nullptr);

    void setUpstreamEndpoint(const QHostAddress &address, quint16 port);
    ScpiForwardingConfig configuration() const { return m_config; }
    // Where the LAN address comes from when remote access is on; tests put in their own.
    void setLanAddressProvider(std::function<QHostAddress()> provider);

    void appendLogEntry(const ScpiForwardingLogEntry &entry);
    // The listener could not take its port: forwarding is switched off here, the free port (when
    // there is one) stands in the port field, and the reason goes to the log.
    void offerListenPort(quint16 freePort, const QString &reason);
    static QString formatLogEntry(const ScpiForwardingLogEntry &entry);
    static QString stateText(ScpiForwardingState state);

signals:
    void configurationChanged(const ScpiForwardingConfig &config);
    void enableRequested(bool enabled);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshAddress();
    void onEnableClicked(bool checked);
    void onRemoteClicked(bool checked);
    void updateStatus(ScpiForwardingState state);
    void updateEditability();
    void appendNote(const QString &result, const QString &detail);

    QPointer<ScpiForwardingController> m_controller;
    ScpiForwardingConfig m_config;
    QHostAddress m_upstreamAddress;
    quint16 m_upstreamPort = 0;
    std::function<QHostAddress()> m_lanAddress;

    QLabel *m_statusLabel;
    QTextBrowser *m_logBrowser;
    QCheckBox *m_enableCheckBox;
    QCheckBox *m_remoteCheckBox;
    QLabel *m_addressValueLabel;
    QLabel *m_remoteHintLabel = nullptr;
    QLineEdit *m_portEdit;
    QPushButton *m_clearButton;
};

#endif
