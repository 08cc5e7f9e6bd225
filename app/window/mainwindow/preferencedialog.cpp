/*
 * Implements two non-modal dialogs, one with preference toggles and one with a brightness slider.
 * The toggles change nothing themselves: a click updates the label and emits a signal, and
 * updateStates brings the stored states back in. The brightness dialog writes each slider change
 * straight to HardwareController, whose change signal then updates the percentage on the
 * preference dialog's Brightness button. Both dialogs read the hardware's brightness again
 * whenever they are shown, so a change made while they were hidden is picked up.
 */
#include "mainwindow/preferencedialog.h"

#include "mainwindow/hardwarecontroller.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

PreferenceDialog::PreferenceDialog(QWidget *parent) : Controls::DraggableFramelessDialog(parent)
{
    setObjectName(QStringLiteral("PreferenceDialog"));
    resize(455, 120);
    setMinimumSize(400, 120);
    setModal(false);
    setWindowTitle(tr("Preference"));
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setVerticalSpacing(15);
    // The header lies over the top edge: the buttons keep the side margin below it and below
    // themselves, or their tops hide under it and their bottoms sit flush with the edge.
    const QMargins m = grid->contentsMargins();
    const auto *bar = findChild<Controls::DraggableDialogTitleBar *>();
    // 35 stands in when no title bar is found. With a side margin of 11 the top margin would then
    // be 35 + 11 = 46.
    const int header = bar ? bar->titleHeight() : 35;
    grid->setContentsMargins(m.left(), header + m.left(), m.right(), m.left());

    // Each button becomes a checkable cell of row 0. The object names matter beyond styling,
    // because button() finds the buttons by them.
    auto make = [this, grid](const char *name, const QString &text, int column) {
        auto *b = new LabelButton(this);
        b->setObjectName(QLatin1String(name));
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
        b->setText(text);
        b->setTextAlignment(Qt::AlignCenter);
        b->setLabelAlignment(Qt::AlignCenter);
        grid->addWidget(b, 0, column);
        return b;
    };
    m_vibration = make("VibrationFeedback", tr("Vibration Feedback"), 0);
    m_screenLock = make("ScreenLock", tr("Screen Lock"), 1);
    m_autoBright = make("AutoBright", tr("Auto Bright"), 2);
    m_brightness = make("showBrightnessDialog", tr("Brightness"), 3);
    // The expanding spacer takes up the spare width to the right of the buttons.
    grid->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 5);

    HardwareController *hw = HardwareController::instance();
    const bool haptic = hw->supportsHapticFeedback();
    const bool brightness = hw->supportsBrightnessControl();

    auto onOff = [](bool on) { return on ? tr("On") : tr("Off"); };
    // The toggles listen to clicked, not toggled: setChecked does not emit clicked, so
    // updateStates can restore a state without sending it out again as a user's change.
    connect(m_vibration, &QAbstractButton::clicked, this, [this, onOff](bool on) {
        m_vibration->setLabelText(onOff(on));
        emit vibrationFeedbackEnableChanged(on);
    });
    // Vibration and both brightness buttons are hidden when the hardware lacks the feature; the
    // screen lock does not depend on it.
    m_vibration->setVisible(haptic);
    m_screenLock->setLabelText(tr("Off"));
    connect(m_screenLock, &QAbstractButton::clicked, this, [this, onOff](bool on) {
        m_screenLock->setLabelText(onOff(on));
        emit screenLockEnableChanged(on);
    });
    m_autoBright->setLabelText(tr("Off"));
    connect(m_autoBright, &QAbstractButton::clicked, this, [this, onOff](bool on) {
        m_autoBright->setLabelText(onOff(on));
        emit autoBrightnessEnableChanged(on);
    });
    m_autoBright->setVisible(brightness);
    // A placeholder until a level is known; showEvent or the hardware's signal replaces it.
    m_brightness->setLabelText(QStringLiteral("--%"));
    connect(hw, &HardwareController::brightnessSettingChanged, this,
            &PreferenceDialog::showBrightnessPercent);
    connect(m_brightness, &QAbstractButton::clicked, this, &PreferenceDialog::onShowBrightDialog);
    m_brightness->setVisible(brightness);
}

// Null when no button has that name.
LabelButton *PreferenceDialog::button(const QString &objectName) const
{
    return findChild<LabelButton *>(objectName);
}

// The button's checked state means that the brightness dialog is open, so a click must not simply
// toggle it. With the dialog open, a click unchecks the button and arrives as false; the last line
// checks it again. Only the first click, while the flag is false, requests the dialog.
void PreferenceDialog::onShowBrightDialog(bool checked)
{
    if (checked && !m_brightnessDialogOpen) {
        m_brightnessDialogOpen = true;
        emit brightnessSettingRequested();
        return;
    }
    m_brightness->setChecked(m_brightnessDialogOpen);
}

void PreferenceDialog::showBrightnessPercent(double level)
{
    // Levels outside 0 to 1 are clamped before rounding to the nearest percent: 0.498 gives
    // floor(49.8 + 0.5) = 50, and 1.3 becomes 1.0 and shows 100%.
    const double clamped = std::min(std::max(level, 0.0), 1.0);
    const int percent = int(std::floor(clamped * 100.0 + 0.5));
    m_brightness->setLabelText(QStringLiteral("%1%").arg(percent));
}

void PreferenceDialog::showEvent(QShowEvent *event)
{
    Controls::DraggableFramelessDialog::showEvent(event);
    HardwareController *hw = HardwareController::instance();
    if (hw->supportsBrightnessControl())
        showBrightnessPercent(hw->brightnessSetting());
}

// Labels are set along with the checks because otherwise only the click handlers write them.
void PreferenceDialog::updateStates(bool autoBrightness, bool vibrationFeedback, bool screenLock,
                                    bool brightnessDialogOpen)
{
    const std::pair<LabelButton *, bool> states[] = {
        {m_vibration, vibrationFeedback}, {m_autoBright, autoBrightness}, {m_screenLock, screenLock}};
    for (const auto &s : states) {
        s.first->setLabelText(s.second ? tr("On") : tr("Off"));
        s.first->setChecked(s.second);
    }
    m_brightness->setChecked(brightnessDialogOpen);
    // This is the only place that lowers the flag. The owner has to pass false once the brightness
    // dialog has closed, or the next click will not request it again.
    m_brightnessDialogOpen = brightnessDialogOpen;
}

// Fractions of the slider's maximum, one for each level button. The constructor's loop reads five
// of them, so the list and the loop have to change together.
const QList<double> &BrightnessSettingDialog::brightnessLevels()
{
    static const QList<double> levels{0.1, 0.3, 0.5, 0.75, 1.0};
    return levels;
}

BrightnessSettingDialog::BrightnessSettingDialog(QWidget *parent) : Controls::DraggableFramelessDialog(parent)
{
    setObjectName(QStringLiteral("BrightnessSettingDialog"));
    resize(370, 163);
    setMaximumWidth(370);
    setModal(false);
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);
    setWindowTitle(tr("Brightness Setting"));

    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(0);
    vertical->setContentsMargins(11, 65, 11, 0);
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(8);
    m_iconLow = new QLabel(this);
    m_iconLow->setObjectName(QStringLiteral("label"));
    m_iconLow->setMaximumSize(20, 20);
    m_iconLow->setScaledContents(true);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("brightness"));
    // The range starts at 1, so the lowest level the slider can send is 1/255, about 0.004, and
    // not zero.
    m_slider->setRange(1, 255);
    m_slider->setMinimumHeight(31);
    m_iconHigh = new QLabel(this);
    m_iconHigh->setObjectName(QStringLiteral("label_2"));
    m_iconHigh->setMaximumSize(25, 25);
    m_iconHigh->setScaledContents(true);
    row->addWidget(m_iconLow);
    row->addWidget(m_slider);
    row->addWidget(m_iconHigh);
    vertical->addLayout(row);

    auto *levels = new QWidget(this);
    levels->setObjectName(QStringLiteral("widget"));
    levels->setFixedHeight(100);
    levels->setStyleSheet(QStringLiteral("QPushButton{\nmin-width: 60px;\nmax-width: 60px;\n}"));
    auto *levelRow = new QHBoxLayout(levels);
    levelRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    const QMargins lm = levelRow->contentsMargins();
    levelRow->setContentsMargins(0, lm.top(), 0, lm.bottom());
    for (int i = 1; i <= 5; ++i) {
        // The translation key is put together at run time, Brightness1 to Brightness5, so a tool
        // that scans the source for literal tr() texts does not find these five.
        auto *b = new QPushButton(tr(qPrintable(QStringLiteral("Brightness%1").arg(i))), levels);
        b->setObjectName(QStringLiteral("level%1Btn").arg(i));
        b->setFocusPolicy(Qt::NoFocus);
        levelRow->addWidget(b);
        m_levels.append(b);
        const double level = brightnessLevels().at(i - 1);
        // The buttons move the slider, and its valueChanged handler does the writing. For level
        // 0.5 the value is int(255 * 0.5) = 127, which is sent as 127/255, about 0.498, and still
        // shows as 50%. If the slider already stands there, nothing is sent.
        connect(b, &QPushButton::clicked, this,
                [this, level] { m_slider->setValue(int(m_slider->maximum() * level)); });
    }
    vertical->addWidget(levels);
    vertical->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Set before the handler is connected, so building the dialog does not change the display's
    // brightness.
    m_slider->setValue(10);
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        const double level = double(v) / m_slider->maximum();
        HardwareController::instance()->setBrightnessSetting(level);
        emit brightnessChanged(level);
    });
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    applyIcons(theme->currentTheme());
    connect(theme, &Controls::ThemeManager::themeChanged, this,
            [this](Controls::ThemeManager::Theme t) { applyIcons(t); });
}

// Buttons are counted from 1; a number outside the list gives null.
QPushButton *BrightnessSettingDialog::levelButton(int i) const
{
    return i >= 1 && i <= m_levels.size() ? m_levels.at(i - 1) : nullptr;
}

// The image is inverted for the light theme. Both labels get the same pixmap and scale it to their
// own size.
void BrightnessSettingDialog::applyIcons(int theme)
{
    QImage image(QStringLiteral(":/image/resource/brightness.svg"));
    if (theme == Controls::ThemeManager::Light)
        image = Controls::invertImageColors(image);
    const QPixmap pixmap = QPixmap::fromImage(image);
    m_iconLow->setPixmap(pixmap);
    m_iconHigh->setPixmap(pixmap);
}

void BrightnessSettingDialog::showEvent(QShowEvent *event)
{
    Controls::DraggableFramelessDialog::showEvent(event);
    // Without the blocker, showing the dialog would write the truncated slider value back as a new
    // setting: 0.5 would turn into 127/255 just by opening it.
    const QSignalBlocker block(m_slider);
    m_slider->setValue(int(m_slider->maximum() * HardwareController::instance()->brightnessSetting()));
}
