/*
 * Builds the window's title bar: the File and System menus, the sweep buttons, the window
 * controls, and dragging and maximizing by mouse. Clicks are mostly passed to the main window,
 * while signals from the configurator, the connection handler and the sweep property come back to
 * set the lights of Single and Continue. Those lights rest on two pieces of shared state, the last
 * known run state and the trigger generation still waiting to be displayed. Choices of language,
 * theme and start-up mode are written to the settings files, and the menu marks are set back when
 * a choice is dropped.
 */
#include "mainwindow/titlebar.h"

#include "controls/filedialogs.h"
#include "controls/maxminclosewidget.h"
#include "controls/messagedialog.h"
#include "device/vnaasyncconfigurator.h"
#include "mainwindow/mainwindow.h"
#include "presentation/theme/thememanager.h"
#include "propertysystem/propertymanager.h"
#include "runtime/deviceconnectionhandler.h"
#include "runtime/deviceconnectmenu.h"
#include "runtime/languageselection.h"
#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "runtime/startupstate.h"
#include "runtime/userfolders.h"
#include "runtime/windowsettings.h"
#include "update/releasevariant.h"
#include "utils/translator.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QWindow>

using PropertySystem::IProperty;

namespace {

// The object names given by these helpers are what style sheets and findChild can address, so
// renaming one can change how the bar looks.
QFrame *verticalLine(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton *textButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    return button;
}

QPushButton *iconButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIconSize(QSize(32, 32));
    return button;
}

void addFixedSpacer(QHBoxLayout *layout)
{
    layout->addItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

} // namespace

// The window must already have its configurator, connection handler and device menu: they are
// asked for once here, and one that is null gets no connections or menu entry. The form comes
// first, because the icons, the menus and the connections all use its widgets.
TitleBar::TitleBar(MainWindow *mainWindow) : QWidget(mainWindow), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("TitleBar"));
    buildForm();
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(50);
    refreshThemeIcons();
    // New icons and a new style can change what the buttons need, so the widths are worked out
    // again after the icons.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, [this]() {
        refreshThemeIcons();
        updateButtonWidths();
    });
    buildMenus();
    // Queued until the event loop runs, when construction is over and the fonts to be measured are
    // settled.
    QTimer::singleShot(0, this, &TitleBar::updateButtonWidths);

    connect(m_screenShotBtn, &QPushButton::clicked, mainWindow, &MainWindow::screenshot);
    connect(m_btnReset, &QPushButton::clicked, mainWindow, &MainWindow::preset);
    connect(m_btnHide, &QPushButton::clicked, mainWindow, &MainWindow::hideRightPanel);
    connect(m_btnQuick, &QPushButton::clicked, mainWindow, &MainWindow::onQuickTriggered);
    // Single is checkable, so a click has already toggled it. Without setting it again, a second
    // click during a sweep would put its light out while asking for another sweep.
    connect(m_btnSingle, &QPushButton::clicked, this, [this]() {
        m_btnSingle->setChecked(true);
        m_mainWindow->onSingle();
    });
    connect(m_btnContinue, &QPushButton::clicked, this, &TitleBar::onContinueClicked);
    connect(m_windowControls, &Controls::MaxMinCloseWidget::closeClicked, mainWindow, &QWidget::close);
    connect(m_windowControls, &Controls::MaxMinCloseWidget::minClicked, mainWindow, &QWidget::showMinimized);
    // The same control works both ways, so the direction is taken from the window's state at the
    // time of the click.
    connect(m_windowControls, &Controls::MaxMinCloseWidget::maxClicked, mainWindow, [mainWindow]() {
        if (mainWindow->isMaximized())
            mainWindow->showNormal();
        else
            mainWindow->showMaximized();
    });

    m_sweepRunningProperty =
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("VNA_Sweep_Running"));
    // Without the property the bar shows a stopped sweep, and toggleRun later does nothing. With
    // it, the present value is applied by hand, since valueChanged reports later changes only.
    if (m_sweepRunningProperty) {
        connect(m_sweepRunningProperty, &IProperty::valueChanged, this,
                [this](const QVariant &value) { applyRunState(value.toUInt() != 0); });
        applyRunState(m_sweepRunningProperty->value().toUInt() != 0);
    } else {
        applyRunState(false);
    }
    if (VnaAsyncConfigurator *configurator = mainWindow->configurator()) {
        connect(configurator, &VnaAsyncConfigurator::singleSweepChanged, this,
                &TitleBar::onSingleSweepChanged);
        connect(configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                &TitleBar::updateEditingEnabled);
        // Remembers which trigger the light stands for. A newer trigger replaces an older one, so
        // Single stays lit until the newest has been displayed.
        connect(configurator, &VnaAsyncConfigurator::singleSweepTriggered, this,
                [this](qulonglong generation) {
                    m_pendingTriggerGeneration = generation;
                    m_btnSingle->setChecked(true);
                });
    }
    if (DeviceConnectionHandler *handler = mainWindow->connectionHandler()) {
        connect(handler, &DeviceConnectionHandler::singleSweepDisplayCompleted, this,
                [this](quint64 generation) {
                    // Zero means that nothing is awaited. With 5 pending, a completed 4 is an
                    // older sweep and leaves the light on; 5, or a later 6, puts it out.
                    if (m_pendingTriggerGeneration != 0 && m_pendingTriggerGeneration <= generation) {
                        m_pendingTriggerGeneration = 0;
                        m_btnSingle->setChecked(false);
                    }
                });
    }
    // Sets the buttons for a calibration that may already be running, as the signal reports only
    // later changes.
    updateEditingEnabled();
}

TitleBar::~TitleBar() = default;

void TitleBar::buildForm()
{
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("horizontalLayout_4"));
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);

    auto *logoLayout = new QHBoxLayout();
    logoLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The right and bottom margins come from the current style, while the left and top ones are
    // fixed at 10 and 0.
    const int defaultMargin = style()->pixelMetric(QStyle::PM_LayoutRightMargin);
    logoLayout->setContentsMargins(10, 0, defaultMargin, style()->pixelMetric(QStyle::PM_LayoutBottomMargin));
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLable"));
    m_iconLabel->setFixedSize(170, 30);
    logoLayout->addWidget(m_iconLabel);
    m_layout->addLayout(logoLayout);

    auto *container1 = new QWidget(this);
    container1->setObjectName(QStringLiteral("titleBarBtnContainer1"));
    container1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *buttons1 = new QHBoxLayout(container1);
    buttons1->setObjectName(QStringLiteral("horizontalLayout"));
    buttons1->setSpacing(0);
    buttons1->setContentsMargins(0, 0, 0, 0);
    m_fileBtn = textButton(container1, "fileBtn");
    m_sysBtn = textButton(container1, "sysBtn");
    // This line and line_2 are kept as members because updateButtonWidths sets their width; the
    // other two separators are local and are left as they are.
    m_line = verticalLine(container1, "line");
    m_btnReset = textButton(container1, "btnReset");
    QFrame *sweepSeparator = verticalLine(container1, "sweepSeparatorLine");
    m_btnSingle = textButton(container1, "btnSingle");
    // Checkable so that the button can stay lit while its sweep is pending; the code, not the
    // user's click, decides when it goes out.
    m_btnSingle->setCheckable(true);
    m_btnContinue = textButton(container1, "btnContinue");
    QFrame *quickSeparator = verticalLine(container1, "continueQuickSeparatorLine");
    m_btnQuick = textButton(container1, "btnQuick");
    m_btnQuick->setCheckable(true);
    buttons1->addWidget(m_fileBtn);
    buttons1->addWidget(m_sysBtn);
    buttons1->addWidget(m_line);
    buttons1->addWidget(m_btnReset);
    addFixedSpacer(buttons1);
    buttons1->addWidget(sweepSeparator, 0, Qt::AlignVCenter);
    addFixedSpacer(buttons1);
    buttons1->addWidget(m_btnSingle);
    buttons1->addWidget(m_btnContinue);
    addFixedSpacer(buttons1);
    buttons1->addWidget(quickSeparator, 0, Qt::AlignVCenter);
    addFixedSpacer(buttons1);
    buttons1->addWidget(m_btnQuick);
    m_layout->addWidget(container1);

    auto *container2 = new QWidget(this);
    container2->setObjectName(QStringLiteral("titleBarBtnContainer2"));
    container2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *buttons2 = new QHBoxLayout(container2);
    buttons2->setObjectName(QStringLiteral("horizontalLayout_3"));
    buttons2->setSpacing(0);
    buttons2->setContentsMargins(0, 0, 0, 0);
    m_line2 = verticalLine(container2, "line_2");
    m_screenShotBtn = iconButton(container2, "screenShotBtn");
    m_btnHide = iconButton(container2, "btnHide");
    m_btnHide->setCheckable(true);
    buttons2->addWidget(m_line2);
    buttons2->addWidget(m_screenShotBtn);
    buttons2->addWidget(m_btnHide);
    m_layout->addWidget(container2);

    // Takes up all the spare width and so pushes the window controls to the right edge. The
    // stretch goes to the item just added, hence count() - 1.
    m_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_layout->setStretch(m_layout->count() - 1, 1);

    auto *sysMenuLayout = new QHBoxLayout();
    sysMenuLayout->setObjectName(QStringLiteral("sysMenuLayout"));
    m_windowControls = new Controls::MaxMinCloseWidget(this);
    m_windowControls->setObjectName(QStringLiteral("titleBarWindowControls"));
    m_windowControls->setFixedWidth(137);
    sysMenuLayout->addWidget(m_windowControls);
    m_layout->addLayout(sysMenuLayout);

    // The texts must be set before the widths are worked out, as the widths are measured from
    // them.
    m_fileBtn->setText(tr("File"));
    m_sysBtn->setText(tr("System"));
    m_btnReset->setText(tr("Preset"));
    m_btnSingle->setText(tr("Single"));
    m_btnContinue->setText(tr("Continue"));
    m_btnQuick->setText(tr("Quick"));
}

void TitleBar::buildMenus()
{
    m_fileMenu = new QMenu(this);
    m_fileMenu->setObjectName(QStringLiteral("fileMenu"));
    QAction *savePreset = m_fileMenu->addAction(tr("&Save Preset"));
    savePreset->setObjectName(QStringLiteral("savePresetAction"));
    // The main window is the context, but the lambda uses this bar; the action belongs to the
    // bar's own menu, so the connection ends along with it.
    connect(savePreset, &QAction::triggered, m_mainWindow, [this]() {
        m_mainWindow->onSaveSetupTriggered();
        m_fileBtn->setDown(false);
        m_fileBtn->update();
    });
    m_openPresetAction = m_fileMenu->addAction(tr("&Open Preset"));
    m_openPresetAction->setObjectName(QStringLiteral("openPresetAction"));
    connect(m_openPresetAction, &QAction::triggered, m_mainWindow, [this]() {
        m_mainWindow->onLoadSetupTriggered();
        m_fileBtn->setDown(false);
        m_fileBtn->update();
    });
    QAction *saveImage = m_fileMenu->addAction(tr("Save Image"));
    connect(saveImage, &QAction::triggered, m_mainWindow, [this]() {
        m_mainWindow->onSaveImageTriggered();
        m_fileBtn->setDown(false);
        m_fileBtn->update();
    });
    QMenu *startMenu = m_fileMenu->addMenu(tr("Start Settings"));
    startMenu->setObjectName(QStringLiteral("startSettingsMenu"));
    m_startupGroup = new QActionGroup(this);
    m_startupGroup->setExclusive(true);
    // The order of these texts is the stored mode: 0 factory, 1 latest, 2 user. The indexes used
    // below and in syncStartupActions depend on it.
    for (const QString &text : {tr("Factory Settings"), tr("Latest Settings"), tr("User Settings")}) {
        QAction *action = startMenu->addAction(text);
        action->setCheckable(true);
        m_startupGroup->addAction(action);
        m_startupActions << action;
    }
    // Marking an action in code emits toggled but not triggered, so showing the stored mode does
    // not write it back.
    syncStartupActions(storedStartupMode());
    // The empty path leaves the stored user file as it is, so it is still known when the user
    // settings are chosen again.
    connect(m_startupActions.at(0), &QAction::triggered, this, []() { storeStartupMode(0, QString()); });
    connect(m_startupActions.at(1), &QAction::triggered, this, [this]() {
        storeStartupMode(1, QString());
        emit latestSettingsChosen();
    });
    // Nothing is stored for this entry yet; mode 2 is written only once a usable file has been
    // picked.
    connect(m_startupActions.at(2), &QAction::triggered, this, &TitleBar::chooseUserStartupFile);
    QAction *exit = m_fileMenu->addAction(tr("Exit"));
    connect(exit, &QAction::triggered, m_mainWindow, &QWidget::close);
    // Opened by hand rather than through QPushButton::setMenu, whose indicator would eat into
    // the fixed button width.
    connect(m_fileBtn, &QPushButton::clicked, this,
            [this]() { m_fileMenu->popup(m_fileBtn->mapToGlobal(m_fileBtn->rect().bottomLeft())); });

    // Entries appear in the order in which they are added, so the language menu, if there is one,
    // stands first.
    m_systemMenu = new QMenu(this);
    m_systemMenu->setObjectName(QStringLiteral("systemMenu"));
    buildLanguageMenu();
    if (DeviceConnectMenu *connectMenu = m_mainWindow->deviceConnectMenu())
        m_systemMenu->addMenu(connectMenu);
    QMenu *themeMenu = m_systemMenu->addMenu(tr("Theme"));
    themeMenu->setObjectName(QStringLiteral("themeMenu"));
    m_themeGroup = new QActionGroup(this);
    m_themeGroup->setExclusive(true);
    m_darkTheme = themeMenu->addAction(tr("Dark Theme"));
    m_lightTheme = themeMenu->addAction(tr("Light Theme"));
    for (QAction *action : {m_darkTheme, m_lightTheme}) {
        action->setCheckable(true);
        m_themeGroup->addAction(action);
    }
    syncThemeActions();
    // The group's triggered signal answers the user's choice only, so syncThemeActions can move
    // the mark without opening the restart dialog.
    connect(m_themeGroup, &QActionGroup::triggered, this, &TitleBar::onThemeActionTriggered);
    QAction *preference = m_systemMenu->addAction(tr("Preference"));
    preference->setObjectName(QStringLiteral("preferenceAction"));
    connect(preference, &QAction::triggered, m_mainWindow, &MainWindow::onPreferenceTriggered);
    QAction *scpi = m_systemMenu->addAction(tr("SCPI"));
    scpi->setObjectName(QStringLiteral("scpiAction"));
    connect(scpi, &QAction::triggered, m_mainWindow, &MainWindow::onScpiForwardingTriggered);
    QAction *update = m_systemMenu->addAction(tr("Update"));
    update->setObjectName(QStringLiteral("updateAction"));
    connect(update, &QAction::triggered, m_mainWindow, &MainWindow::onFirmwareUpdateTriggered);
    QAction *about = m_systemMenu->addAction(tr("About"));
    about->setObjectName(QStringLiteral("aboutAction"));
    connect(about, &QAction::triggered, m_mainWindow, &MainWindow::onAboutTriggered);
    connect(m_sysBtn, &QPushButton::clicked, this,
            [this]() { m_systemMenu->popup(m_sysBtn->mapToGlobal(m_sysBtn->rect().bottomLeft())); });
    m_btnSingle->setChecked(false);
}

void TitleBar::buildLanguageMenu()
{
    const QStringList entries =
        languageMenuEntries(Utils::Translator::instance()->languages(), currentReleaseVariant().language);
    // With fewer than two languages there is nothing to choose, so no menu is made. The action
    // list then stays empty and syncLanguageActions has nothing to do.
    if (entries.size() < 2)
        return;
    QMenu *languageMenu = m_systemMenu->addMenu(tr("Language"));
    languageMenu->setObjectName(QStringLiteral("languageMenu"));
    m_languageGroup = new QActionGroup(this);
    m_languageGroup->setExclusive(true);
    const QString current = Utils::Translator::instance()->currentLanguage();
    for (const QString &name : entries) {
        // "中文(全)" is shown under the shorter label, while the data keeps the real name. Comparing
        // and saving must use the data; the visible text would not match the translator's name.
        QAction *action =
            languageMenu->addAction(name == QStringLiteral("中文(全)") ? QStringLiteral("中文") : name);
        action->setData(name);
        action->setCheckable(true);
        action->setChecked(name == current);
        m_languageGroup->addAction(action);
        m_languageActions << action;
    }
    syncLanguageActions();
    connect(m_languageGroup, &QActionGroup::triggered, this, &TitleBar::onLanguageActionTriggered);
}

void TitleBar::syncLanguageActions()
{
    const QString current = Utils::Translator::instance()->currentLanguage();
    for (QAction *action : qAsConst(m_languageActions))
        action->setChecked(action->data().toString() == current);
}

void TitleBar::onLanguageActionTriggered(QAction *action)
{
    // A click on the entry already marked must not leave the group without a mark, so the mark is
    // put back and nothing else happens.
    if (!action->isChecked()) {
        action->setChecked(true);
        return;
    }
    const QString name = action->data().toString();
    if (name == Utils::Translator::instance()->currentLanguage())
        return;
    auto *dialog = new Controls::MessageDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The language is written only on OK, and the running translator is left alone. Cancel has to
    // move the mark back, because Qt moved it as soon as the entry was clicked.
    connect(dialog, &Controls::MessageDialog::okBtnClick, this, [name]() { persistLanguage(name); });
    connect(dialog, &Controls::MessageDialog::cancelBtnClick, this, [this]() { syncLanguageActions(); });
    dialog->showMessage(tr("The language change needs to be restarted before it takes effect."),
                        Controls::MessageDialog::MsgNotice);
    dialog->show();
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // The window system takes over the move from here. windowHandle() is null until the native
    // window exists, and a maximized window is not dragged.
    if (event->button() == Qt::LeftButton && m_mainWindow->windowHandle() && !m_mainWindow->isMaximized())
        m_mainWindow->windowHandle()->startSystemMove();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    if (m_mainWindow->isMaximized())
        m_mainWindow->showNormal();
    else
        m_mainWindow->showMaximized();
}

void TitleBar::setQuickSettingsChecked(bool checked)
{
    m_btnQuick->setChecked(checked);
}

QList<QWidget *> TitleBar::hitTestVisibleWidgets() const
{
    // findChildren searches the whole tree below the bar, so buttons nested in the containers are
    // found without being listed here.
    QList<QWidget *> widgets;
    for (QPushButton *button : findChildren<QPushButton *>())
        widgets << button;
    return widgets;
}

void TitleBar::refreshThemeIcons()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // The label's fixed size decides the size of the logo, so buildForm must have run before this.
    m_iconLabel->setPixmap(theme->icon(0).pixmap(m_iconLabel->size()));
    m_screenShotBtn->setIcon(theme->icon(5));
    // One icon holds both pictures, and Qt picks by the checked state, so the picture changes with
    // the button without further code.
    QIcon hide;
    hide.addFile(theme->getIconPath(6), QSize(), QIcon::Normal, QIcon::Off);
    hide.addFile(theme->getIconPath(7), QSize(), QIcon::Normal, QIcon::On);
    m_btnHide->setIcon(hide);
}

// Pixels of padding on each side of a button's text. Full names and locale codes are both
// accepted, in any case: "English" and "en_US" give 11, "ru_RU" gives 6, and a name not listed,
// such as "zh_CN", gives 17.
int TitleBar::buttonPadding(const QString &language)
{
    const QString name = language.trimmed().toLower();
    if (name == QLatin1String("english") || name == QLatin1String("en") ||
        name.startsWith(QLatin1String("en_")))
        return 11;
    if (name == QLatin1String("russian") || name == QLatin1String("ru") ||
        name.startsWith(QLatin1String("ru_")))
        return 6;
    return 17;
}

void TitleBar::updateButtonWidths()
{
    const int p = buttonPadding(Utils::Translator::instance()->currentLanguage());
    const QString sheet = QStringLiteral("padding-left: %1px; padding-right: %1px;");
    // The width is the text plus padding on both sides: in English a text 40 pixels wide gives 40
    // + 2 * 11 = 62. A changed text therefore needs another call, or it may be cut off.
    for (QPushButton *button : {m_fileBtn, m_sysBtn, m_btnReset, m_btnSingle, m_btnContinue, m_btnQuick}) {
        button->setStyleSheet(sheet.arg(p));
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 2 * p);
    }
    m_line->setFixedWidth(1);
    m_line2->setFixedWidth(1);
    // The padding of p + 4 on both sides and the 32 pixel icon exactly fill the fixed width: with
    // p = 11 that is 32 + 2 * 15 = 62, the same as 32 + 8 + 22.
    for (QPushButton *button : {m_screenShotBtn, m_btnHide}) {
        button->setStyleSheet(sheet.arg(p + 4));
        button->setFixedWidth(button->iconSize().width() + 8 + 2 * p);
    }
}

void TitleBar::updateEditingEnabled()
{
    VnaAsyncConfigurator *configurator = m_mainWindow->configurator();
    // Without a configurator nothing can be busy, so the controls stay enabled. The same test also
    // guards toggleRun, which does not rely on the button being disabled.
    const bool blocked = configurator && configurator->isCalibrationBusy();
    for (QPushButton *button : {m_btnReset, m_btnSingle, m_btnContinue})
        button->setEnabled(!blocked);
    if (m_openPresetAction)
        m_openPresetAction->setEnabled(!blocked);
}

void TitleBar::applyRunState(bool running)
{
    // Kept even in single sweep mode, because onSingleSweepChanged needs it to restore the
    // Continue light when that mode ends.
    m_sweepRunning = running;
    VnaAsyncConfigurator *configurator = m_mainWindow->configurator();
    const bool single = configurator && configurator->isSingleSweep();
    // Single mode by itself does not light the button; a trigger must also be pending. With the
    // sweep running, single mode on and generation 7 awaited, Single is lit and Continue is not.
    m_btnSingle->setChecked(single && m_pendingTriggerGeneration != 0);
    setContinueRunning(running && !single);
}

void TitleBar::onSingleSweepChanged(bool enabled)
{
    // Entering single mode always puts out the Continue light, whatever the run state. A trigger
    // announced before this signal keeps Single lit.
    if (enabled) {
        m_btnSingle->setChecked(m_pendingTriggerGeneration != 0);
        setContinueRunning(false);
        return;
    }
    // Forgetting the trigger first means that a display completed late finds nothing to clear.
    // Continue then shows the run state last reported.
    m_pendingTriggerGeneration = 0;
    m_btnSingle->setChecked(false);
    setContinueRunning(m_sweepRunning);
}

void TitleBar::setContinueRunning(bool running)
{
    m_btnContinue->setText(tr("Continue"));
    // Style sheets can select on this property, but Qt does not restyle a widget when a dynamic
    // property changes. Unpolish and polish force that; without them the old look would stay.
    m_btnContinue->setProperty("continuousRunning", running);
    m_btnContinue->style()->unpolish(m_btnContinue);
    m_btnContinue->style()->polish(m_btnContinue);
    updateButtonWidths();
}

void TitleBar::onContinueClicked()
{
    VnaAsyncConfigurator *configurator = m_mainWindow->configurator();
    const bool single = configurator && configurator->isSingleSweep();
    // Continue has two meanings. During a continuous sweep it goes through toggleRun to stop it;
    // when stopped or in single mode it asks the window for continuous sweeping.
    if (m_sweepRunning && !single) {
        toggleRun();
        return;
    }
    m_btnSingle->setChecked(false);
    m_mainWindow->onContinuous();
}

void TitleBar::toggleRun()
{
    IProperty *property = m_sweepRunningProperty;
    VnaAsyncConfigurator *configurator = m_mainWindow->configurator();
    // Nothing is written when the property is missing or read-only, nor while a calibration is
    // busy.
    if (!property || property->isReadOnly() || (configurator && configurator->isCalibrationBusy()))
        return;
    // Signals are held back so that the write does not emit valueChanged, which would run
    // applyRunState from here. The earlier blocking state is restored rather than simply cleared,
    // in case a caller had already blocked the property.
    const bool wasBlocked = property->blockSignals(true);
    property->setValue(m_sweepRunning ? 0u : 1u);
    property->blockSignals(wasBlocked);
    // Must come after the unblocking, since a blocked object emits nothing. It is the one signal
    // from this toggle that listeners get, and it marks the value as a finished edit.
    emit property->editingFinished();
}

QStringList TitleBar::languageMenuEntries(const QStringList &languages, const QString &releaseLanguage)
{
    QStringList entries;
    // An "en" release offers no choice at all: the empty list keeps buildLanguageMenu from making
    // a menu.
    if (releaseLanguage.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return entries;
    for (const QString &name : languages) {
        // Plain "中文", blank names and repeats are dropped, and the order is kept. For example
        // "中文", "中文(全)", "English", "English" becomes "中文(全)", "English", which is just enough for
        // a menu.
        if (name == QStringLiteral("中文") || name.trimmed().isEmpty() || entries.contains(name))
            continue;
        entries << name;
    }
    return entries;
}

bool TitleBar::persistLanguage(const QString &language)
{
    const QString normalized = normalizeLanguageName(language);
    // Any name that contains "中文" is stored as zh_CN; other languages are stored under their
    // normalized name.
    const QString value = normalized.contains(QStringLiteral("中文")) ? QStringLiteral("zh_CN") : normalized;
    const bool ok =
        writeSettingLine(settingsFilePath(ServiceSettings::Language.file), ServiceSettings::Language, value);
    if (!ok)
        qWarning() << "[Language] Failed to persist selection" << value;
    return ok;
}

bool TitleBar::persistTheme(bool dark)
{
    return writeSettingLine(settingsFilePath(ServiceSettings::Theme.file), ServiceSettings::Theme,
                            dark ? QStringLiteral("Dark") : QStringLiteral("Light"));
}

// The mode is cast without a range check, so callers must pass 0, 1 or 2. An empty userPath means
// "leave the stored path alone", not "clear it".
void TitleBar::storeStartupMode(int mode, const QString &userPath)
{
    const QString file = settingsFilePath(WindowSettings::StartupMode.file);
    writeSettingLine(file, WindowSettings::StartupMode, startupModeName(StartupMode(mode)));
    if (!userPath.isEmpty())
        writeSettingLine(file, WindowSettings::StartupUserPath, normalizeUserPath(userPath));
}

int TitleBar::storedStartupMode()
{
    // Read from the file on each call rather than kept in a member, so it reflects what was last
    // written.
    return int(startupModeFromString(
        readSetting(SettingsFile(applicationSettingsFilePath()), WindowSettings::StartupMode)));
}

void TitleBar::syncStartupActions(int mode)
{
    // A mode outside the list is ignored and the present mark stays. The group is exclusive, so
    // marking one action clears the others.
    if (mode >= 0 && mode < m_startupActions.size())
        m_startupActions.at(mode)->setChecked(true);
}

void TitleBar::chooseUserStartupFile()
{
    // Taken before the dialog opens. Qt has already marked User Settings by now, so this is the
    // mode to return to if no file is accepted.
    const int mode = storedStartupMode();
    const QString stored = normalizeUserPath(
        readSetting(SettingsFile(applicationSettingsFilePath()), WindowSettings::StartupUserPath));
    QString folder = UserFolders::folder(UserFolders::Kind::Data);
    // Opens where the stored file lies, but only while that file still exists; otherwise the data
    // folder is used.
    if (!stored.isEmpty() && QFileInfo(stored).isFile())
        folder = QFileInfo(stored).absolutePath();
    Controls::OpenFileDlg *dialog = Controls::OpenFileDlg::instance();
    dialog->show(
        0, folder, QStringLiteral("vnaz"),
        [this, dialog, mode]() {
            const QString path = normalizeUserPath(dialog->selectedPath());
            const QFileInfo info(path);
            // The choice is checked again here, whatever the dialog's filter did: it must be an
            // existing file with the right suffix in any case, such as "Bench.VNAZ". Mode and path
            // are then stored together; otherwise the mark goes back and the settings stay
            // untouched.
            if (!path.isEmpty() && info.isFile() &&
                info.suffix().compare(QLatin1String("vnaz"), Qt::CaseInsensitive) == 0) {
                storeStartupMode(2, path);
                syncStartupActions(2);
            } else {
                syncStartupActions(mode);
            }
        },
        [this, mode]() { syncStartupActions(mode); }, false);
}

// The marks follow the theme in use, not the stored one, so a cancelled choice returns to what is
// on screen.
void TitleBar::syncThemeActions()
{
    (Controls::ThemeManager::instance()->isLightTheme() ? m_lightTheme : m_darkTheme)->setChecked(true);
}

void TitleBar::onThemeActionTriggered(QAction *action)
{
    if (!action->isChecked()) {
        action->setChecked(true);
        return;
    }
    // With two themes, one flag is enough. persistTheme takes the opposite sense, hence the
    // negation below: choosing Light gives light = true, passes dark = false and stores "Light".
    const bool light = action == m_lightTheme;
    if (light == Controls::ThemeManager::instance()->isLightTheme())
        return;
    auto *dialog = new Controls::MessageDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &Controls::MessageDialog::okBtnClick, this, [light]() { persistTheme(!light); });
    connect(dialog, &Controls::MessageDialog::cancelBtnClick, this, [this]() { syncThemeActions(); });
    dialog->showMessage(tr("The theme change needs to be restarted before it takes effect."),
                        Controls::MessageDialog::MsgNotice);
    dialog->show();
}
