#ifndef LUMETRA_PRODUCTION_PRODUCTIONTESTPAGE_H
#define LUMETRA_PRODUCTION_PRODUCTIONTESTPAGE_H

#include <QObject>
#include <QString>
#include <QTimer>

class LabelButton;
class QLabel;
class VnaAsyncConfigurator;
class QPushButton;
class QTableWidget;
class QSize;
class QWidget;

// What the production test pages do alike; their captions, tables and dialogs are their own.
namespace ProductionTestPage {

// Holds the side panel's first-level navigation while a test runs and gives the page's own hold
// back after; `locked` remembers that the page holds it.
void lockNavigationWhileBusy(QWidget *page, bool busy, bool *locked);

// Sizes a dialog of the page to the page's window, between 320×300 and `maximum`, and shows it on top.
void showSizedDialog(QWidget *page, QWidget *dialog, const QSize &maximum);

// The width a results dialog needs to show every column of its table as the theme draws it (the
// Dark theme pads its header sections), so no verdict sits behind a sideways scroll.
int tableDialogWidth(QTableWidget *table);

// A failing (outcome 2) or broken (3) row of a results table stands out: bold, in red or orange
// made to read on the theme's ground. Any other row keeps the table's own text.
void markOutcomeRow(QTableWidget *table, int row, int outcome);

// A results table that is only read: no editing, no selection and no focus, so no cell wears a
// focus frame as if it could be edited.
void makeReadOnly(QTableWidget *table);

// A results table's columns sized to their captions and cells, the last one taking what is left.
void sizeColumnsToContents(QTableWidget *table);

// showSizedDialog, at least as wide as the table needs (within the window), so every column shows.
void showTableDialog(QWidget *page, QWidget *dialog, QTableWidget *table, const QSize &maximum);

// The results button: "Not tested" before the first run, "Testing" during one, else the outcome;
// it opens the results only between runs.
void showResultsState(LabelButton *button, bool busy, bool tested, const QString &outcome);

// "Open Report Folder": shows the report's folder in the desktop's file manager, as a long path
// does not fit the dialog's line.
QPushButton *createOpenFolderButton(QWidget *parent);
void setOpenFolderTarget(QPushButton *button, const QString &folder);

// The line below Start that says why it is disabled; hidden when `text` is empty.
QLabel *createStartHint(QWidget *parent);
void showStartHint(QLabel *hint, const QString &text);
// What a test start answers while another job holds the device.
QString deviceOccupiedText();

// Whether another job holds the device (the window's start-up read of the port extension, a
// calibration, another test), so that a start now would be refused as occupied. A port-extension
// job is known only by its signals; the other holds announce nothing, so they are read again
// while the page shows.
class DeviceHoldWatch : public QObject
{
    Q_OBJECT
public:
    DeviceHoldWatch(VnaAsyncConfigurator *configurator, QWidget *page);
    bool isHeld() const { return m_held; }

signals:
    void heldChanged(bool held);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recheck();
    void setPortExtensionBusy(bool busy);

    VnaAsyncConfigurator *m_configurator = nullptr;
    QTimer m_recheck;
    bool m_portExtensionBusy = false;
    bool m_held = false;
};

} // namespace ProductionTestPage

#endif
