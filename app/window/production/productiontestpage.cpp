#include "production/productiontestpage.h"

#include "presentation/widgets/buttons.h"
#include "sidemenu/navigationlock.h"

#include <QCoreApplication>
#include <QTableWidget>
#include <QScrollBar>
#include <QHeaderView>
#include <QAbstractItemModel>
#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QSize>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace ProductionTestPage {

void lockNavigationWhileBusy(QWidget *page, bool busy, bool *locked)
{
    if (NavigationLock::setHeld(page, busy))
        *locked = busy;
}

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

int tableDialogWidth(QTableWidget *table)
{
    // The theme's style reaches the header only once the dialog is polished.
    table->window()->ensurePolished();
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < table->columnCount(); ++column) {
        int cells = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            cells = std::max(cells, table->sizeHintForIndex(table->model()->index(row, column)).width());
        width += std::max({cells + (table->showGrid() ? 1 : 0), table->horizontalHeader()->sectionSizeHint(column),
                           table->horizontalHeader()->minimumSectionSize()});
    }
    return width + 48; // the dialog's margins and frame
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
    auto *button = new QPushButton(QCoreApplication::translate("ProductionTestPage", "Open Report Folder"), parent);
    button->setObjectName(QStringLiteral("openReportFolderButton"));
    button->setAutoDefault(false);
    button->hide();
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        const QString folder = button->property("reportFolder").toString();
        if (!folder.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    return button;
}

void setOpenFolderTarget(QPushButton *button, const QString &folder)
{
    const bool present = !folder.isEmpty() && QDir(folder).exists();
    button->setProperty("reportFolder", present ? QDir::cleanPath(folder) : QString());
    button->setToolTip(present ? QDir::toNativeSeparators(folder) : QString());
    button->setVisible(present);
}

} // namespace ProductionTestPage
