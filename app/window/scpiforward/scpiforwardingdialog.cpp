#include "scpiforward/scpiforwardingdialog.h"

#include "scpiforward/scpiforwardingcontroller.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

ScpiForwardingDialog::ScpiForwardingDialog(ScpiForwardingController *controller,
                                           const ScpiForwardingConfig &config,
                                           const QHostAddress &upstreamAddress, quint16 upstreamPort,
                                           QWidget *parent)
    : Controls::Dialog(parent), m_controller(controller), m_config(config),
      m_upstreamAddress(upstreamAddress), m_upstreamPort(upstreamPort),
      m_lanAddress([] { return preferredLanIpv4Address(); })
{
    setObjectName(QStringLiteral("ScpiForwardingDialog"));
    resize(680, 460);
    setMinimumSize(640, 460);
    setModal(false);
    setWindowTitle(tr("SCPI"));
    titleBar()->setFixedHeight(35);

    // The title bar takes the top 35 pixels, so the content starts 55 pixels from the top edge.
    auto *layout = new QVBoxLayout(contentWidget());
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    m_statusLabel = new QLabel(tr("Status: Stopped"), contentWidget());
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    layout->addWidget(m_statusLabel);

    m_logBrowser = new QTextBrowser(contentWidget());
    m_logBrowser->setObjectName(QStringLiteral("logBrowser"));
    m_logBrowser->setReadOnly(true);
    m_logBrowser->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A client that keeps sending must not grow the window's memory without end.
    m_logBrowser->document()->setMaximumBlockCount(MaxLogLines);
    layout->addWidget(m_logBrowser, 1);

    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("configurationLayout"));
    row->setSpacing(10);
    row->setContentsMargins(0, 10, 0, 0);
    m_enableCheckBox = new QCheckBox(tr("Enable"), contentWidget());
    m_enableCheckBox->setObjectName(QStringLiteral("enableCheckBox"));
    auto *addressLabel = new QLabel(tr("Listen Address:"), contentWidget());
    addressLabel->setObjectName(QStringLiteral("listenAddressLabel"));
    m_addressValueLabel = new QLabel(QStringLiteral("127.0.0.1"), contentWidget());
    m_addressValueLabel->setObjectName(QStringLiteral("listenAddressValueLabel"));
    m_addressValueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_addressValueLabel->setMinimumSize(110, 30);
    m_addressValueLabel->setMaximumSize(140, 30);
    auto *portLabel = new QLabel(tr("Listen Port:"), contentWidget());
    portLabel->setObjectName(QStringLiteral("listenPortLabel"));
    m_portEdit = new QLineEdit(contentWidget());
    m_portEdit->setObjectName(QStringLiteral("listenPortEdit"));
    m_portEdit->setValidator(new QIntValidator(1, 65535, m_portEdit));
    m_portEdit->setMinimumSize(70, 30);
    m_portEdit->setMaximumSize(80, 30);
    // Remote access is an explicit choice, shown where the address is.
    m_remoteCheckBox = new QCheckBox(tr("Allow Remote"), contentWidget());
    m_remoteCheckBox->setObjectName(QStringLiteral("allowRemoteCheckBox"));
    m_remoteCheckBox->setToolTip(tr("Listen on the LAN address: any host on the network can then drive the "
                                    "analyser, without a password."));
    m_clearButton = new QPushButton(tr("Clear"), contentWidget());
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setFixedSize(100, 35);
    row->addWidget(m_enableCheckBox);
    row->addWidget(addressLabel);
    row->addWidget(m_addressValueLabel);
    row->addWidget(portLabel);
    row->addWidget(m_portEdit);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(m_clearButton);
    layout->addLayout(row);
    auto *remoteRow = new QHBoxLayout;
    remoteRow->setObjectName(QStringLiteral("remoteLayout"));
    remoteRow->setSpacing(10);
    m_remoteHintLabel = new QLabel(contentWidget());
    m_remoteHintLabel->setObjectName(QStringLiteral("remoteHintLabel"));
    remoteRow->addWidget(m_remoteCheckBox);
    remoteRow->addWidget(m_remoteHintLabel, 1);
    layout->addLayout(remoteRow);

    {
        const QSignalBlocker blockEnable(m_enableCheckBox);
        const QSignalBlocker blockRemote(m_remoteCheckBox);
        m_enableCheckBox->setChecked(m_config.Enabled);
        m_remoteCheckBox->setChecked(m_config.AllowRemote);
        if (m_config.Enabled) {
            m_addressValueLabel->setText(m_config.ListenAddress.toString());
            m_remoteHintLabel->setText(m_config.AllowRemote
                                           ? tr("Other hosts on the network can connect (no password).")
                                           : tr("Only this computer can connect."));
        } else
            refreshAddress();
        m_portEdit->setText(QString::number(m_config.ListenPort));
        updateEditability();
    }

    connect(m_clearButton, &QPushButton::clicked, m_logBrowser, &QTextBrowser::clear);
    connect(m_enableCheckBox, &QCheckBox::clicked, this, &ScpiForwardingDialog::onEnableClicked);
    connect(m_remoteCheckBox, &QCheckBox::clicked, this, &ScpiForwardingDialog::onRemoteClicked);
    if (controller) {
        connect(controller, &ScpiForwardingController::stateChanged, this,
                &ScpiForwardingDialog::updateStatus);
        connect(controller, &ScpiForwardingController::activePeerChanged, this, [this] {
            updateStatus(m_controller ? m_controller->state() : ScpiForwardingState::Stopped);
        });
        connect(controller, &ScpiForwardingController::logEntryReady, this,
                &ScpiForwardingDialog::appendLogEntry);
    }
}

void ScpiForwardingDialog::setUpstreamEndpoint(const QHostAddress &address, quint16 port)
{
    m_upstreamAddress = address;
    m_upstreamPort = port;
}

void ScpiForwardingDialog::setLanAddressProvider(std::function<QHostAddress()> provider)
{
    m_lanAddress = std::move(provider);
    if (!m_config.Enabled)
        refreshAddress();
}

void ScpiForwardingDialog::refreshAddress()
{
    // Loopback unless the user asked for remote access; never the LAN by default.
    m_config.ListenAddress =
        m_config.AllowRemote && m_lanAddress ? m_lanAddress() : QHostAddress(QHostAddress::LocalHost);
    if (m_config.ListenAddress.isNull())
        m_config.ListenAddress = QHostAddress(QHostAddress::LocalHost);
    m_addressValueLabel->setText(m_config.ListenAddress.toString());
    m_remoteHintLabel->setText(m_config.AllowRemote
                                   ? tr("Other hosts on the network can connect (no password).")
                                   : tr("Only this computer can connect."));
}

void ScpiForwardingDialog::updateEditability()
{
    const bool off = !m_enableCheckBox->isChecked();
    m_portEdit->setEnabled(off);
    m_remoteCheckBox->setEnabled(off);
}

void ScpiForwardingDialog::onRemoteClicked(bool checked)
{
    if (m_config.Enabled)
        return;
    m_config.AllowRemote = checked;
    refreshAddress();
}

void ScpiForwardingDialog::onEnableClicked(bool checked)
{
    if (checked)
        refreshAddress();
    ScpiForwardingConfig candidate = m_config;
    bool ok = false;
    const uint port = m_portEdit->text().toUInt(&ok, 10);
    candidate.ListenPort = ok && port <= 65535 ? quint16(port) : quint16(0);
    if (checked) {
        if (candidate.ListenAddress.isLoopback()) {
            appendNote(QStringLiteral("local_only"),
                       candidate.AllowRemote
                           ? tr("No active LAN IPv4 address was found; using 127.0.0.1.")
                           : tr("Remote access is off; only this computer can connect (127.0.0.1)."));
        }
        const ScpiForwardingConfig::ValidationResult check =
            ScpiForwardingConfig::validate(candidate, m_upstreamAddress, m_upstreamPort);
        if (!check.ok) {
            {
                const QSignalBlocker block(m_enableCheckBox);
                m_enableCheckBox->setChecked(false);
            }
            updateEditability();
            appendNote(QStringLiteral("configuration_error"), check.message);
            return;
        }
    }
    candidate.Enabled = checked;
    m_config = candidate;
    updateEditability();
    emit configurationChanged(m_config);
    emit enableRequested(checked);
}

void ScpiForwardingDialog::offerListenPort(quint16 freePort, const QString &reason)
{
    {
        const QSignalBlocker block(m_enableCheckBox);
        m_enableCheckBox->setChecked(false);
    }
    m_config.Enabled = false;
    if (freePort != 0)
        m_portEdit->setText(QString::number(freePort));
    updateEditability();
    appendNote(QStringLiteral("port_in_use"), reason);
}

QString ScpiForwardingDialog::stateText(ScpiForwardingState state)
{
    switch (state) {
    case ScpiForwardingState::Stopped:
        return tr("Stopped");
    case ScpiForwardingState::Listening:
        return tr("Listening");
    case ScpiForwardingState::ClientConnected:
        return tr("Client Connected");
    case ScpiForwardingState::NotReady:
        return tr("Not Ready");
    case ScpiForwardingState::Error:
        return tr("Error");
    }
    return QString();
}

void ScpiForwardingDialog::updateStatus(ScpiForwardingState state)
{
    QString text = stateText(state);
    const QString peer = m_controller ? m_controller->activePeer() : QString();
    if (!peer.isEmpty())
        text += QStringLiteral("  %1").arg(peer);
    m_statusLabel->setText(tr("Status: %1").arg(text));
}

void ScpiForwardingDialog::showEvent(QShowEvent *event)
{
    Controls::Dialog::showEvent(event);
    if (!m_config.Enabled)
        refreshAddress();
    updateStatus(m_controller ? m_controller->state() : ScpiForwardingState::Stopped);
}

QString ScpiForwardingDialog::formatLogEntry(const ScpiForwardingLogEntry &entry)
{
    const qint64 bytes =
        entry.direction == QLatin1String("Receive") ? entry.requestBytes : entry.responseBytes;
    QString line = QStringLiteral("[%1] #%2 %3  %4 B  %5 ms  %6")
                       .arg(entry.timestamp.toString(QStringLiteral("HH:mm:ss.zzz")))
                       .arg(entry.sequence)
                       .arg(entry.direction)
                       .arg(bytes)
                       .arg(entry.durationMs)
                       .arg(entry.result);
    if (!entry.detail.isEmpty())
        line += QStringLiteral("  ") + entry.detail;
    return line;
}

void ScpiForwardingDialog::appendLogEntry(const ScpiForwardingLogEntry &entry)
{
    // Inserted as plain text, one paragraph per line: what a client sent can never turn into
    // markup, and the double blanks between the fields stay.
    QScrollBar *bar = m_logBrowser->verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextDocument *document = m_logBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(formatLogEntry(entry));
    if (following)
        bar->setValue(bar->maximum());
}

void ScpiForwardingDialog::appendNote(const QString &result, const QString &detail)
{
    ScpiForwardingLogEntry entry;
    entry.timestamp = QDateTime::currentDateTime();
    entry.direction = QStringLiteral("System");
    entry.result = result;
    entry.detail = detail;
    appendLogEntry(entry);
}
