/*
 * Provides the pieces that production test pages share: dialogs sized to the window, result
 * tables, a report folder button, a start hint and a watch on whether the device is taken. The
 * free functions keep no state of their own; what must last is held in the widgets, such as the
 * folder path in a button property. For a table dialog, the columns are set up first, then
 * measured, and the width found goes into the dialog's size limit. DeviceHoldWatch joins
 * configurator signals with a timer that runs while its page is visible, and reports only changes.
 */
#include "production/productiontestpage.h"

#include "device/vnaasyncconfigurator.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/buttons.h"
#include "sidemenu/navigationlock.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSize>
#include <QTableWidget>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace ProductionTestPage {

// The caller's flag changes only when setHeld returns true; otherwise it keeps its earlier value.
void lockNavigationWhileBusy(QWidget *page, bool busy, bool *locked)
{
    if (NavigationLock::setHeld(page, busy))
        *locked = busy;
}

// Fits the dialog into the page's window less 40 by 60 pixels, with a floor of 320 by 300 and
// maximum as the last word. A 1000 by 700 window leaves 960 by 640, which a maximum of 800 by 600
// cuts to 800 by 600. In a window 300 wide the floor wins and the dialog is wider than the window.
void showSizedDialog(QWidget *page, QWidget *dialog, const QSize &maximum)
{
    if (!dialog)
        return;
    const QSize available = page->window()->size() - QSize(40, 60);
    const int width = std::min(std::max(available.width(), 320), maximum.width());
    const int height = std::min(std::max(available.height(), 300), maximum.height());
    dialog->setFixedSize(width, height);
    dialog->show();
    dialog->raise();
}

// Adds up the width at which no column is cut. The table must already sit in its dialog, as
// window() is what gets polished. Room for the vertical scroll bar is always counted, so its
// appearance takes nothing from the columns.
int tableDialogWidth(QTableWidget *table)
{
    // The theme's style reaches the header only once the dialog is polished.
    table->window()->ensurePolished();
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < table->columnCount(); ++column) {
        int cells = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            cells = std::max(cells, table->sizeHintForIndex(table->model()->index(row, column)).width());
        // A column needs the widest of its cells, its header text and the minimum section size.
        // With cells of 120, a grid line, a header of 100 and a minimum of 90 it counts 121.
        width +=
            std::max({cells + (table->showGrid() ? 1 : 0), table->horizontalHeader()->sectionSizeHint(column),
                      table->horizontalHeader()->minimumSectionSize()});
    }
    return width + 48; // the dialog's margins and frame
}

void markOutcomeRow(QTableWidget *table, int row, int outcome)
{
    // Outcomes 2 and 3 get a colour and bold text. Any other value sets an empty QVariant and
    // normal weight, which clears the marking a reused row had from an earlier run.
    const bool bad = outcome == 2 || outcome == 3;
    // Bold text: 3 : 1 from the ground reads; the orange needs darkening on the light ground.
    const QVariant colour = bad ? QVariant(Controls::ThemeManager::instance()->legibleHue(
                                      QColor(outcome == 2 ? 0xe53935 : 0xff7043), 3.0))
                                : QVariant();
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem *cell = table->item(row, column);
        // A QTableWidget has no item for a cell that was never filled.
        if (!cell)
            continue;
        cell->setData(Qt::ForegroundRole, colour);
        QFont font = cell->font();
        font.setBold(bad);
        cell->setFont(font);
    }
}

void makeReadOnly(QTableWidget *table)
{
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
}

// Call this before tableDialogWidth, which reads the minimum section size set here. The last
// column takes whatever width is left over.
void sizeColumnsToContents(QTableWidget *table)
{
    table->setTextElideMode(Qt::ElideNone);
    table->horizontalHeader()->setMinimumSectionSize(90);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
}

// Widens the limit to what the table needs, while the height limit stays. The window still bounds
// the result: with a limit of 600, a table needing 900 and a window 800 wide, the dialog gets 760
// and the table has to scroll.
void showTableDialog(QWidget *page, QWidget *dialog, QTableWidget *table, const QSize &maximum)
{
    showSizedDialog(page, dialog,
                    QSize(std::max(maximum.width(), tableDialogWidth(table)), maximum.height()));
}

void showResultsState(LabelButton *button, bool busy, bool tested, const QString &outcome)
{
    if (!tested)
        button->setLabelText(QCoreApplication::translate("ProductionTestPage", "Not tested"));
    else if (busy)
        button->setLabelText(QCoreApplication::translate("ProductionTestPage", "Testing"));
    else
        button->setLabelText(outcome);
    button->setEnabled(!busy && tested);
}

QPushButton *createOpenFolderButton(QWidget *parent)
{
    auto *button =
        new QPushButton(QCoreApplication::translate("ProductionTestPage", "Open Report Folder"), parent);
    button->setObjectName(QStringLiteral("openReportFolderButton"));
    // Keeps Enter in a dialog from pressing this button just because it has the focus or comes
    // first.
    button->setAutoDefault(false);
    button->hide();
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        // The path is read at the click, so setOpenFolderTarget can change the target without
        // connecting again.
        const QString folder = button->property("reportFolder").toString();
        if (!folder.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    return button;
}

void setOpenFolderTarget(QPushButton *button, const QString &folder)
{
    // The empty check is needed because QDir takes an empty path as the current directory, which
    // would exist. Existence is tested only now, not again at the click.
    const bool present = !folder.isEmpty() && QDir(folder).exists();
    button->setProperty("reportFolder", present ? QDir::cleanPath(folder) : QString());
    button->setToolTip(present ? QDir::toNativeSeparators(folder) : QString());
    button->setVisible(present);
}

QLabel *createStartHint(QWidget *parent)
{
    auto *hint = new QLabel(parent);
    hint->setObjectName(QStringLiteral("startHint"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    // Wraps in the page's width instead of setting it: a hidden page keeps a stale hint until it is
    // shown, and the side panel, as wide as its widest page, would narrow on the first visit.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->hide();
    return hint;
}

// An empty text hides the hint. The colour is worked out anew on each call, so it follows the
// theme in force at that moment.
void showStartHint(QLabel *hint, const QString &text)
{
    hint->setText(text);
    // Darkened on the light ground until it reads.
    hint->setStyleSheet(
        QStringLiteral("color:%1;")
            .arg(Controls::ThemeManager::instance()->legibleColor(QColor(0xff, 0x70, 0x43)).name()));
    hint->setVisible(!text.isEmpty());
}

QString deviceOccupiedText()
{
    // The context is part of the translation key: under another one the lookup would miss and give
    // back the English text.
    return QCoreApplication::translate(
        "ProductionTestController",
        "The device is occupied by another calibration or configuration operation");
}

// A null configurator is allowed and means never held; page must exist. The signals give prompt
// updates, while the 200 ms timer catches changes in the polled conditions that come without one.
DeviceHoldWatch::DeviceHoldWatch(VnaAsyncConfigurator *configurator, QWidget *page)
    : QObject(page), m_configurator(configurator)
{
    m_recheck.setInterval(200);
    connect(&m_recheck, &QTimer::timeout, this, &DeviceHoldWatch::recheck);
    if (m_configurator) {
        connect(m_configurator, &VnaAsyncConfigurator::portExtensionOperationStarted, this,
                [this] { setPortExtensionBusy(true); });
        connect(m_configurator, &VnaAsyncConfigurator::portExtensionOperationFinished, this,
                [this] { setPortExtensionBusy(false); });
        connect(m_configurator, &VnaAsyncConfigurator::portExtensionMeasurementStarted, this,
                [this] { setPortExtensionBusy(true); });
        connect(m_configurator, &VnaAsyncConfigurator::portExtensionMeasurementFinished, this,
                [this] { setPortExtensionBusy(false); });
        // A lost connection ends every job without a word.
        connect(m_configurator, &VnaAsyncConfigurator::connectionStateChanged, this, [this](bool connected) {
            if (!connected)
                m_portExtensionBusy = false;
            recheck();
        });
        connect(m_configurator, &VnaAsyncConfigurator::parameterEditingBlockedChanged, this,
                &DeviceHoldWatch::recheck);
    }
    page->installEventFilter(this);
    // A page that is already visible sends no Show event, so the timer has to be started here.
    if (page->isVisible())
        m_recheck.start();
    recheck();
}

// Polls only while the page is visible, and checks at once on showing, so the page does not wait
// for the first tick. The signals still update the state while it is hidden. The event is passed
// on, not consumed.
bool DeviceHoldWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        m_recheck.start();
        recheck();
    } else if (event->type() == QEvent::Hide) {
        m_recheck.stop();
    }
    return QObject::eventFilter(watched, event);
}

void DeviceHoldWatch::setPortExtensionBusy(bool busy)
{
    m_portExtensionBusy = busy;
    recheck();
}

void DeviceHoldWatch::recheck()
{
    // A missing connection overrides the rest: without one the device does not count as held,
    // whatever the busy flags say.
    const bool held = m_configurator && m_configurator->isConnected() &&
                      (m_portExtensionBusy || m_configurator->isDeviceOperationActive() ||
                       m_configurator->isCalibrationBusy());
    // Keeps the timer quiet: an operation lasting two seconds is checked about ten times but
    // reported once at its start and once at its end.
    if (held == m_held)
        return;
    // Stored before the signal, so a slot that leads back into recheck compares with the new value
    // and does not emit again.
    m_held = held;
    emit heldChanged(held);
}

} // namespace ProductionTestPage
