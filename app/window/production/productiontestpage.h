#ifndef LUMETRA_PRODUCTION_PRODUCTIONTESTPAGE_H
#define LUMETRA_PRODUCTION_PRODUCTIONTESTPAGE_H

#include <QString>

class LabelButton;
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

// The results button: "Not tested" before the first run, "Testing" during one, else the outcome;
// it opens the results only between runs.
void showResultsState(LabelButton *button, bool busy, bool tested, const QString &outcome);

// "Open Report Folder": shows the report's folder in the desktop's file manager, as a long path
// does not fit the dialog's line.
QPushButton *createOpenFolderButton(QWidget *parent);
void setOpenFolderTarget(QPushButton *button, const QString &folder);

} // namespace ProductionTestPage

#endif
