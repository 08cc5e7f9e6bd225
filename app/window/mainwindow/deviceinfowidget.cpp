/*
 * Builds a narrow status strip with fault notices, a sweep summary, calibration state, identity,
 * temperature and battery, stacked against the bottom edge. Connection changes, device states,
 * sweep settings and calibration reports arrive through separate setters, which keep the last
 * known facts in members and derive the visible labels from them. m_connected gates much of the
 * display, and a fault hides the sweep summary while it lasts. The calibration status compares the
 * sweep in use with the one remembered for the calibration, so it can change without a new
 * calibration report.
 */
#include "mainwindow/deviceinfowidget.h"

#include "calibration/calibrationdocument.h"
#include "presentation/widgets/textfit.h"
#include "utils/numberformat.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <controls/battery.h>

namespace {

// The key must match an entry exactly, including the line break in the overload key; an unknown
// key gives an empty text.
QString noticeText(const char *key)
{
    // Built once, from the translations active at first use.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        t.insert(QStringLiteral("UNLOCK"), QCoreApplication::translate("DeviceInfoWidget", "UNLOCK"));
        t.insert(QStringLiteral("ADC\nOVERLOAD"),
                 QCoreApplication::translate("DeviceInfoWidget", "ADC\nOVERLOAD"));
        t.insert(QStringLiteral("UNLEVEL"), QCoreApplication::translate("DeviceInfoWidget", "UNLEVEL"));
        // The translated source is split over two lines, so the key and the displayed text differ
        // here.
        t.insert(QStringLiteral("DISCONNECTED"),
                 QCoreApplication::translate("DeviceInfoWidget", "DISCON-\nNECTED"));
        return t;
    }();
    return table.value(QString::fromLatin1(key));
}

QString latin1Field(const char *field, int size)
{
    // Stops at the first zero or at the end of the array, so a completely filled field needs no
    // terminator.
    int n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return QString::fromLatin1(field, n);
}

// Style sheet rules that select on a dynamic property are not evaluated again when the property
// changes. Polishing anew makes them take effect.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

int heightOf(QWidget *widget)
{
    // A fixed height also sets the minimum height, so a widget fixed at 112 counts as at least 112
    // even if its hint is smaller.
    return qMax(widget->sizeHint().height(), widget->minimumHeight());
}

QLabel *namedLabel(const char *name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

// The order of the steps matters: the notice labels go into the layout made by buildNoticeArea,
// and setInitialVisibility touches labels from the identity and battery rows. The minimum height
// is measured last, after the fixed heights are set.
DeviceInfoWidget::DeviceInfoWidget(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DeviceInfoWidget"));
    resize(116, 534);
    setWindowTitle(QStringLiteral("Form"));
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(6);
    m_layout->setContentsMargins(3, 0, 0, 0);
    // The expanding spacer comes first and takes the spare height, which pushes the rest to the
    // bottom.
    m_layout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buildNoticeArea();
    buildSweepSummary();
    buildIdentityLabels();
    buildTemperatureRow();
    buildBatteryRow();
    setAttribute(Qt::WA_StyledBackground, true);
    buildNotices();
    setInitialVisibility();
    updateTemperatureText();
    const QMargins margins = m_layout->contentsMargins();
    // Height needed to show the summary with the five rows counted beside it, hence five gaps.
    // With the margins and spacing set above, the gaps give 30, the summary 112 and the
    // calibration status 28, so 170 before the text rows are added. The model and calibration rows
    // count even while hidden, which keeps the threshold from moving when they appear.
    m_summaryMinimumHeight = margins.top() + margins.bottom() + 5 * m_layout->spacing() +
                             m_temperatureLayout->minimumSize().height() + heightOf(m_guiVersion) +
                             heightOf(m_uid) + heightOf(m_model) + heightOf(m_calibrationStatus) +
                             heightOf(m_sweepSummaryWidget);
    updateSweepSummaryVisibility();
}

DeviceInfoWidget::~DeviceInfoWidget() = default;

void DeviceInfoWidget::buildNoticeArea()
{
    m_noticeWidget = new QWidget(this);
    m_noticeWidget->setObjectName(QStringLiteral("noticeWidget"));
    m_noticeWidget->setFixedHeight(50);
    auto *noticeLayout = new QVBoxLayout(m_noticeWidget);
    noticeLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_noticeWidget);
}

void DeviceInfoWidget::buildSweepSummary()
{
    m_sweepSummaryWidget = new QWidget(this);
    m_sweepSummaryWidget->setObjectName(QStringLiteral("sweepSummaryWidget"));
    m_sweepSummaryWidget->setFixedHeight(112);
    auto *summaryLayout = new QVBoxLayout(m_sweepSummaryWidget);
    summaryLayout->setObjectName(QStringLiteral("sweepSummaryLayout"));
    summaryLayout->setSpacing(2);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    // Creates a left-aligned label and appends it, so the call order below is the order on screen.
    const auto summaryLabel = [&](const char *name, const QString &text) {
        QLabel *label = namedLabel(name, text, m_sweepSummaryWidget);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        summaryLayout->addWidget(label);
        return label;
    };
    m_powerSummary = summaryLabel("powerSummary", QStringLiteral("0dBm"));
    m_pointsSummary = summaryLabel("pointsSummary", QStringLiteral("401pts"));
    m_ifbwSummary = summaryLabel("ifbwSummary", QStringLiteral("10kHz"));
    m_sweepTimeSummary = summaryLabel("sweepTimeSummary", QStringLiteral("--"));
    m_layout->addWidget(m_sweepSummaryWidget);
    m_powerSummary->setToolTip(tr("Output power"));
    m_pointsSummary->setToolTip(tr("Points per sweep"));
    m_ifbwSummary->setToolTip(tr("IF bandwidth"));
    m_sweepTimeSummary->setToolTip(tr("Sweep time"));
}

void DeviceInfoWidget::buildIdentityLabels()
{
    m_calibrationStatus = namedLabel("calibrationStatus", QStringLiteral("C"), this);
    m_layout->addWidget(m_calibrationStatus);
    m_model = namedLabel("model", QStringLiteral("Z38"), this);
    m_model->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_layout->addWidget(m_model);
    m_uid = namedLabel("uid", QStringLiteral("-"), this);
    m_uid->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_layout->addWidget(m_uid);
    m_guiVersion = namedLabel("guiVersion", QCoreApplication::applicationVersion(), this);
    m_layout->addWidget(m_guiVersion);
    m_connectionStatus = namedLabel("connectionStatus", tr("Disconnect"), this);
    m_layout->addWidget(m_connectionStatus);
    // Copies the connection label's font, so that label has to exist by this point.
    m_uid->setFont(m_connectionStatus->font());
    m_guiVersion->setFont(m_connectionStatus->font());
    m_guiVersion->setToolTip(tr("Software version %1").arg(QCoreApplication::applicationVersion()));
}

// A label too wide for the strip beside its value ("射频单元") goes above it instead.
void DeviceInfoWidget::buildTemperatureRow()
{
    // Starts side by side; updateTemperatureLayout later switches the direction to fit the width.
    m_temperatureLayout = new QBoxLayout(QBoxLayout::LeftToRight);
    m_temperatureLayout->setObjectName(QStringLiteral("temperatureLayout"));
    m_temperatureLayout->setSpacing(2);
    m_temperatureLabel = namedLabel("temperatureLabel", tr("RFU:"), this);
    m_temperature = namedLabel("temperature", QStringLiteral("-"), this);
    m_temperatureLabel->setToolTip(tr("RF unit temperature"));
    m_temperature->setToolTip(tr("RF unit temperature"));
    m_temperatureLayout->addWidget(m_temperatureLabel);
    m_temperatureLayout->addWidget(m_temperature, 1);
    m_layout->addLayout(m_temperatureLayout);
}

void DeviceInfoWidget::buildBatteryRow()
{
    m_remainLabel = namedLabel("remainLabel", QStringLiteral("6000min"), this);
    m_layout->addWidget(m_remainLabel);
    auto *batteryLayout = new QHBoxLayout();
    batteryLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    batteryLayout->setSpacing(2);
    batteryLayout->setContentsMargins(2, 0, 0, 0);
    m_battery = new Controls::Battery(this);
    m_battery->setObjectName(QStringLiteral("battery"));
    m_battery->setFixedSize(35, 17);
    m_batteryLabel = namedLabel("batteryLabel", QStringLiteral("75%"), this);
    m_batteryLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    batteryLayout->addWidget(m_battery);
    batteryLayout->addWidget(m_batteryLabel, 1);
    m_layout->addLayout(batteryLayout);
}

void DeviceInfoWidget::buildNotices()
{
    m_unlockNotice = createNoticeLabel("UNLOCK");
    m_unlockNotice->setObjectName(QStringLiteral("unlockNotice"));
    m_adcOverloadNotice = createNoticeLabel("ADC\nOVERLOAD");
    m_adcOverloadNotice->setObjectName(QStringLiteral("adcOverloadNotice"));
    m_unlevelNotice = createNoticeLabel("UNLEVEL");
    m_unlevelNotice->setObjectName(QStringLiteral("unlevelNotice"));
    m_disconnectedNotice = createNoticeLabel("DISCONNECTED");
    m_disconnectedNotice->setObjectName(QStringLiteral("disconnectedNotice"));
    // createNoticeLabel marks its labels as warnings. This one shows a connection state instead,
    // and the two properties let a style sheet tell them apart.
    m_disconnectedNotice->setProperty("warning", false);
    m_disconnectedNotice->setProperty("connectionState", true);
    m_noticeWidget->hide();
    m_unlockTimer = new QTimer(this);
    // Delays the unlock notice, so a loss of lock that ends before the interval does not flash a
    // warning.
    m_unlockTimer->setSingleShot(true);
    m_unlockTimer->setInterval(unlockDelayMs);
    connect(m_unlockTimer, &QTimer::timeout, this, &DeviceInfoWidget::onUnlockTimeout);
}

// What a connection or a device report brings up later starts hidden.
void DeviceInfoWidget::setInitialVisibility()
{
    m_remainLabel->hide();
    m_battery->hide();
    m_batteryLabel->hide();
    m_model->hide();
    m_connectionStatus->hide();
    // Ignored width keeps the text from widening the strip.
    m_uid->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_calibrationStatus->setFixedHeight(28);
    m_calibrationStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_calibrationStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Its colours and font come from the theme, keyed on "calibrationState": a sheet of its own
    // would reach its tooltip too.
    m_calibrationStatus->hide();
}

QLabel *DeviceInfoWidget::createNoticeLabel(const char *key)
{
    auto *label = new QLabel(noticeText(key), this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("warning", true);
    // The labels share one area of fixed height, so the code that shows them picks one at a time.
    m_noticeWidget->layout()->addWidget(label);
    label->hide();
    return label;
}

void DeviceInfoWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateSweepSummaryVisibility();
    updateTemperatureLayout();
}

void DeviceInfoWidget::updateSweepSummaryVisibility()
{
    // The height is still 0 while the constructor builds the strip, and no decision is made until
    // it is known. After that the summary needs both enough room and no active fault.
    if (m_summaryMinimumHeight > 0)
        m_sweepSummaryWidget->setVisible(!m_faultActive && height() >= m_summaryMinimumHeight);
}

void DeviceInfoWidget::updateTemperatureText()
{
    m_temperatureLabel->setText(tr("RFU:"));
    m_temperature->setText(m_rfuTemperatureText);
    updateTemperatureLayout();
}

void DeviceInfoWidget::updateTemperatureLayout()
{
    // At the initial width of 116 with a left margin of 3, 113 pixels are available.
    const QMargins margins = m_layout->contentsMargins();
    const int available = width() - margins.left() - margins.right();
    // Decided at full size and as the labels lay out (their hints, not bare text widths).
    fitLabelFont(m_temperatureLabel, QWIDGETSIZE_MAX);
    fitLabelFont(m_temperature, QWIDGETSIZE_MAX);
    const int needed = m_temperatureLabel->sizeHint().width() + m_temperatureLayout->spacing() +
                       m_temperature->sizeHint().width();
    // With 113 available, a caption of 40 and a value of 60 need 102 with the gap of 2 and stay
    // side by side. A caption of 60 needs 122, so the value moves below it.
    const bool beside = needed <= available;
    m_temperatureLayout->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked, the value sits right under its caption instead of taking the strip's spare height.
    m_temperatureLayout->setStretchFactor(m_temperature, beside ? 1 : 0);
    // A caption still wider than the strip ("射频单元：") shrinks a little rather than lose its end.
    if (!beside) {
        fitLabelFont(m_temperatureLabel, available);
        fitLabelFont(m_temperature, available);
    }
    // Laid out now: until the posted relayout runs, a longer value would be drawn into the old
    // geometry beside its caption and lose its unit.
    m_layout->activate();
}

QString DeviceInfoWidget::serialText(const QString &serial)
{
    // A short serial fits whole; of a long one the strip keeps the distinguishing end.
    if (serial.isEmpty())
        return QStringLiteral("-");
    // Eight characters still fit whole. A nine-character serial such as ABC123456 becomes an
    // ellipsis followed by 123456.
    if (serial.size() <= 8)
        return serial;
    return QChar(0x2026) + serial.right(6);
}

// Expects the internal status text, not a translated one: "OFF", or "C" or "C?" with an optional
// "I" at the end. "C?I" gives the text for a differing sweep plus the isolation line.
QString DeviceInfoWidget::calibrationToolTip(const QString &status)
{
    if (status == QLatin1String("OFF"))
        return tr("Calibration off");
    QString tip = status.startsWith(QLatin1String("C?"))
                      ? tr("Calibration on (C?): the sweep differs from the calibrated one")
                      : tr("Calibration on (C)");
    if (status.endsWith(QLatin1Char('I')))
        tip += QLatin1Char('\n') + tr("I: isolation measured by the user");
    return tip;
}

void DeviceInfoWidget::setConnected(bool connected)
{
    // Set first, because setSweepTime below reads it and shows dashes when disconnected.
    m_connected = connected;
    // Fault state from before the change no longer counts; the next device state sets it again.
    m_faultActive = false;
    updateSweepSummaryVisibility();
    m_model->setVisible(connected);
    m_disconnectedNotice->setVisible(!connected);
    if (connected) {
        // Hides the whole notice area; applyDeviceState brings it back if a fault is reported.
        m_noticeWidget->hide();
        if (!m_calibrationPresent)
            showCalibrationOff();
        return;
    }
    setSweepTime(0);
    // Clearing the flag as well as stopping the timer makes onUnlockTimeout do nothing should it
    // still be called.
    m_unlockPending = false;
    m_unlockTimer->stop();
    m_unlockNotice->hide();
    m_adcOverloadNotice->hide();
    m_unlevelNotice->hide();
    // The disconnected notice sits inside this widget and can be seen only while it is shown.
    m_noticeWidget->show();
    m_calibrationStatus->hide();
    m_uid->setText(QStringLiteral("-"));
    m_uid->setToolTip(QString());
    m_rfuTemperatureText = QStringLiteral("-");
    updateTemperatureText();
}

void DeviceInfoWidget::applyDeviceState(const VnaAsyncConfigurator::DeviceState &state)
{
    // A state that arrives after the disconnect must not overwrite the cleared display.
    if (!m_connected)
        return;
    // Every acquisition cycle brings a state, also while nothing changes: the caption is laid out
    // again only for a new value.
    const QString temperature =
        state.temperaturesValid ? QString::number(state.temperature[2]) + QChar(0x2103) : QStringLiteral("-");
    if (temperature != m_rfuTemperatureText) {
        m_rfuTemperatureText = temperature;
        updateTemperatureText();
    }
    m_disconnectedNotice->hide();
    const bool unlocked = state.unlocked != 0;
    const bool overload = state.overload != 0;
    const bool unleveled = state.unleveled != 0;
    // Counts the unlock fault at once, before its notice appears, so the summary disappears ahead
    // of the delayed text.
    m_faultActive = unlocked || overload || unleveled;
    updateSweepSummaryVisibility();
    // Remembers the latest lock state for onUnlockTimeout, which runs later and has no state of
    // its own.
    m_unlockPending = unlocked;
    if (unlocked) {
        // Starts the delay only if it is not running and the notice is not up. Restarting it on
        // each state would keep pushing the notice back as long as states arrive faster than the
        // interval.
        if (!m_unlockNotice->isVisibleTo(this) && !m_unlockTimer->isActive())
            m_unlockTimer->start();
    } else {
        m_unlockTimer->stop();
        m_unlockNotice->hide();
    }
    // isVisibleTo ignores whether the strip itself is on screen, so the choice is also right while
    // a parent is hidden.
    const bool u = m_unlockNotice->isVisibleTo(this);
    m_noticeWidget->setVisible(u || overload || unleveled);
    m_unlockNotice->setVisible(u);
    // One notice shows at a time, in the order unlock, overload, unlevel. With unlock and overload
    // both set, the overload text shows during the unlock delay and gives way when it ends.
    m_adcOverloadNotice->setVisible(!u && overload);
    m_unlevelNotice->setVisible(!u && !overload && unleveled);
}

void DeviceInfoWidget::onUnlockTimeout()
{
    // Lock or connection may have changed since the timer started, so both are checked again.
    if (!m_connected || !m_unlockPending)
        return;
    // Applies the same priority as applyDeviceState at once, without waiting for the next state.
    m_noticeWidget->show();
    m_unlockNotice->show();
    m_adcOverloadNotice->hide();
    m_unlevelNotice->hide();
}

QString DeviceInfoWidget::formatPower(double dbm)
{
    // Cuts off after one decimal instead of rounding: -9.97 becomes -9.9.
    const double truncated = std::trunc(dbm * 10.0) / 10.0;
    QString text = Utils::trimTrailingZeros(QString::number(truncated, 'f', 1));
    // A small negative value such as -0.04 truncates to negative zero; its sign is dropped.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text + QStringLiteral("dBm");
}

QString DeviceInfoWidget::formatFrequency(double hz)
{
    // The unit is chosen by magnitude, so negative values scale the same way; the sign is put back
    // at the end.
    const double a = std::fabs(hz);
    struct Unit
    {
        double divisor;
        const char *name;
    };
    // Must stay sorted from largest to smallest, because the first divisor that fits wins.
    static const Unit units[] = {{1e12, "THz"}, {1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}};
    double divisor = 1.0;
    const char *name = "Hz";
    for (const Unit &unit : units)
        if (a >= unit.divisor) {
            divisor = unit.divisor;
            name = unit.name;
            break;
        }
    // Truncating keeps a value from reaching the next unit's range: 999999 Hz shows as 999.9kHz,
    // where rounding would give 1000kHz. 1.57e9 shows as 1.5GHz.
    const double value = std::trunc(a / divisor * 10.0) / 10.0;
    QString text = Utils::trimTrailingZeros(QString::number(value, 'f', 1));
    if (hz < 0)
        text.prepend(QLatin1Char('-'));
    return text + QLatin1String(name);
}

// Scales to the unit that suits the size and, unlike the power and frequency texts, rounds to one
// decimal: 0.0125 gives 12.5ms.
QString DeviceInfoWidget::formatDuration(double t)
{
    double value = t;
    const char *unit = "s";
    if (t < 1e-6) {
        value = t * 1e9;
        unit = "ns";
    } else if (t < 0.001) {
        value = t * 1e6;
        unit = "us";
    } else if (t < 1.0) {
        value = t * 1000.0;
        unit = "ms";
    }
    return Utils::trimTrailingZeros(QString::number(value, 'f', 1)) + QLatin1String(unit);
}

void DeviceInfoWidget::setSweepSummary(double powerDbm, unsigned points, double ifBandwidthHz)
{
    m_powerSummary->setText(formatPower(powerDbm));
    m_pointsSummary->setText(QStringLiteral("%1pts").arg(points));
    m_ifbwSummary->setText(formatFrequency(ifBandwidthHz));
}

void DeviceInfoWidget::setSweepTime(double seconds)
{
    // Zero, negative, infinite and NaN times count as unknown and show dashes, as does any time
    // while disconnected.
    const bool show = m_connected && std::isfinite(seconds) && seconds > 0;
    m_sweepTimeSummary->setText(show ? formatDuration(seconds) : QStringLiteral("--"));
}

void DeviceInfoWidget::setDeviceInfo(const vna_device_info &info)
{
    // The connected instrument's own model; "Z38" only when the block names none.
    const QString model = latin1Field(info.model, int(sizeof(info.model))).trimmed();
    m_model->setText(model.isEmpty() ? QStringLiteral("Z38") : model);
    m_model->setToolTip(tr("Model: %1").arg(m_model->text()));
    const QString serial = latin1Field(info.serial, int(sizeof(info.serial))).trimmed();
    m_uid->setText(serialText(serial));
    // The full serial goes into the tooltip, since the label may show only its end.
    m_uid->setToolTip(serial.isEmpty() ? QString() : tr("Serial number: %1").arg(serial));
}

void DeviceInfoWidget::updateCalibrationStatus(bool valid)
{
    // Stored even if the status ends up as OFF, so a later refresh with the same calibration can
    // reuse it.
    m_calibrationValid = valid;
    // The type Last stands for no calibration here, and a default calibration is shown as OFF as
    // well.
    const bool active =
        m_calibrationType != VnaAsyncConfigurator::CalibrationType::Last && !m_defaultCalibration;
    if (!active) {
        showCalibrationOff();
        return;
    }
    m_calibrationStatus->setFixedHeight(28);
    m_calibrationStatus->setContentsMargins(0, 0, 0, 0);
    // The question mark means that the current sweep differs from the calibrated one. The "I"
    // added below is read back by calibrationToolTip, so the two must stay in step.
    QString text = valid ? QStringLiteral("C") : QStringLiteral("C?");
    if (m_isolationPresent && m_isolationSource == 2)
        text += QLatin1Char('I');
    m_calibrationStatus->setText(text);
    m_calibrationStatus->setToolTip(calibrationToolTip(text));
    m_calibrationStatus->setProperty("calibrationValid", valid);
    m_calibrationStatus->setProperty("calibrationState", QStringLiteral("on"));
    // Must follow both property changes, or the label keeps the look of its former state.
    repolish(m_calibrationStatus);
    // The text is prepared while disconnected too, but the label stays hidden.
    m_calibrationStatus->setVisible(m_connected);
}

void DeviceInfoWidget::showCalibrationOff()
{
    m_calibrationStatus->setFixedHeight(28);
    m_calibrationStatus->setContentsMargins(0, 0, 0, 0);
    m_calibrationStatus->setText(tr("OFF"));
    // Passes the untranslated word, because calibrationToolTip compares against that literal while
    // the label shows the translation.
    m_calibrationStatus->setToolTip(calibrationToolTip(QStringLiteral("OFF")));
    // Dimmer when no stored calibration could be switched on.
    m_calibrationStatus->setProperty("calibrationState", m_storedCalibrationAvailable
                                                             ? QStringLiteral("offStored")
                                                             : QStringLiteral("off"));
    repolish(m_calibrationStatus);
    m_calibrationStatus->setVisible(m_connected);
}

// Reports may repeat, so the new values are compared with the stored ones and the label is
// restyled only if something relevant changed. The current configuration matters only when a
// calibration first appears.
void DeviceInfoWidget::applyCalibrationState(const VnaAsyncConfigurator::CalibrationState &state,
                                             const VnaAsyncConfigurator::AppliedConfig &current)
{
    // The record's leading flag: a calibration has been loaded on the instrument.
    const bool active = state.connected;
    const bool calibrated = active && state.type != VnaAsyncConfigurator::CalibrationType::Last;
    // Without a loaded calibration the reported type is replaced by Last, so the stored type
    // cannot look active.
    const VnaAsyncConfigurator::CalibrationType type =
        calibrated ? state.type : VnaAsyncConfigurator::CalibrationType::Last;
    // Has to be worked out before the members below are overwritten.
    const bool flagsChanged =
        state.hasIsolation != m_isolationPresent || state.isolationSource != m_isolationSource;
    const bool oldDefault = m_defaultCalibration;
    const VnaAsyncConfigurator::CalibrationType oldType = m_calibrationType;
    m_isolationPresent = state.hasIsolation;
    m_isolationSource = state.isolationSource;
    m_defaultCalibration = state.defaultCalibration;
    m_calibrationType = type;
    if (!calibrated) {
        m_calibrationPresent = false;
        m_calibrationValid = false;
        // With nothing loaded the status disappears; with a loaded record of type Last it shows
        // OFF.
        if (!active)
            m_calibrationStatus->hide();
        else
            showCalibrationOff();
        return;
    }
    m_storedCalibrationAvailable = true;
    // The calibration was already present: an unchanged report ends here, and a changed one
    // redraws the label with the validity known so far.
    if (m_calibrationPresent) {
        if (type == oldType && oldDefault == m_defaultCalibration && !flagsChanged)
            return;
        updateCalibrationStatus(m_calibrationValid);
        return;
    }
    m_calibrationPresent = true;
    // A remembered sweep decides between C and C?. Without one, the sweep in use now becomes the
    // reference and the status starts as C.
    if (m_calibratedSweepKnown) {
        updateCalibrationStatus(sameSweepConfiguration(CalibrationSweep{m_calibratedConfig, true}, current));
    } else {
        m_calibratedConfig = current;
        m_calibratedSweepKnown = true;
        updateCalibrationStatus(true);
    }
}

void DeviceInfoWidget::onAppliedConfigChanged(const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    // There is nothing to compare without a calibration and its reference sweep.
    if (!m_calibrationPresent || !m_calibratedSweepKnown)
        return;
    const bool v = sameSweepConfiguration(CalibrationSweep{m_calibratedConfig, true}, cfg);
    // Redraws only when the result flips. Going back to the calibrated sweep turns C? into C
    // again, since the reference stays unchanged here.
    if (v != m_calibrationValid)
        updateCalibrationStatus(v);
}

void DeviceInfoWidget::markCalibrationSuccessful(const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    markCalibrationValidity(true, cfg);
}

// Makes cfg the reference sweep for later comparisons, even when valid is false. The type and
// isolation flags are not set here but in applyCalibrationState, so the status stays OFF while the
// type is still Last.
void DeviceInfoWidget::markCalibrationValidity(bool valid, const VnaAsyncConfigurator::AppliedConfig &cfg)
{
    m_calibrationPresent = true;
    m_storedCalibrationAvailable = true;
    m_calibratedSweepKnown = true;
    m_calibratedConfig = cfg;
    updateCalibrationStatus(valid);
}

void DeviceInfoWidget::setStoredCalibrationAvailable(bool available)
{
    m_storedCalibrationAvailable = available;
    // Losing the stored calibration also drops the reference sweep, so the next reported
    // calibration takes the sweep in use at that time as its reference.
    if (!available) {
        m_calibrationPresent = false;
        m_calibratedSweepKnown = false;
        m_calibrationValid = false;
        m_isolationPresent = false;
        m_isolationSource = 0;
        m_calibrationType = VnaAsyncConfigurator::CalibrationType::Last;
    }
    // Also refreshes the OFF label when a calibration becomes available, because its
    // "calibrationState" depends on that. A calibration already in use keeps its own label.
    if (m_connected && !m_calibrationPresent)
        showCalibrationOff();
}
