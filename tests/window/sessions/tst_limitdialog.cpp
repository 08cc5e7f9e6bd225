/*
 * Drives the limit table dialog with scripted keyboard entries, scripted file paths and synthetic
 * mouse presses, and checks the outcome in the table cells, the CSV text and the limit rows held
 * by the display. Every test builds a Rig of its own, so no dialog or session carries over to the
 * next one. Tests that edit or load call setTraceContext first, since it names the trace whose
 * rows the table works on. Scripted entries and paths are static state of the control classes and
 * are set right before the action that uses them them up.
 */
#include "display/rectangular/rectangulardisplay.h"
#include "files/limittabledialog.h"
#include "lookwalk.h"
#include "sessionfixture.h"
#include "testpaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <controls/openfiledlg.h>
#include <controls/savefiledlg.h>
#include <profile/numkeyboard.h>

// Rig and its helpers stand outside the slots section, so QtTest runs just the slots further down
// as tests.
class LimitDialogTest : public QObject
{
    Q_OBJECT

    struct Rig
    {
        // Members are destroyed in reverse order: dialog, owner, session. The dialog was given
        // pointers to the owner, the display and the host, so it has to go first. The owner must
        // also go before the session, because one test makes it a child of the host, and a host
        // destroyed earlier would delete this member as its child.
        SessionFixture session;
        QWidget owner;
        RectangularDisplay *display = nullptr;
        int traceId = -1;
        std::unique_ptr<LimitTableDialog> dialog;
        Rig()
        {
            // The sweep runs from 10 MHz to 6 GHz, so the frequencies used below, 500 MHz to 2
            // GHz, lie inside it. It is set before the dialog is built.
            session.plots.setFrequencySweepAxis(10e6, 6e9, false);
            display = session.plots.context(0)->display;
            // Takes the first live trace id, or 1 when the plot lists none.
            traceId = session.plots.context(0)->traceManager->liveTraceIds().value(0, 1);
            dialog = std::make_unique<LimitTableDialog>(&owner, display, &session.host);
        }
        // The item is dereferenced unchecked: QTableWidget returns null for a cell without an
        // item, so ask just for cells the dialog has filled.
        QString cell(int row, int column) const { return dialog->table()->item(row, column)->text(); }
        // Reads the number stored beside the text under Qt::UserRole, for example 1.5e9 where the
        // cell shows "1500MHz". A cell without a number reads as 0.
        double value(int row, int column) const
        {
            return dialog->table()->item(row, column)->data(Qt::UserRole).toDouble();
        }
        // Edits one cell as a user would, with the keyboard answering from the script. A failed
        // check in here returns from this helper alone, so the calling test still runs on to its
        // own checks.
        void type(int row, int column, const QString &entry)
        {
            // The script has to be in place before the edit opens the keyboard.
            Profile::NumKeyboard::setScriptedEntries({entry});
            dialog->beginCellEdit(row, column);
            // First the entry must be taken, then the keyboard must be closed; otherwise the next
            // call could start an edit while this one is still open.
            QTRY_COMPARE(Profile::NumKeyboard::scriptedEntriesLeft(), 0);
            QTRY_VERIFY(!Profile::NumKeyboard::instance()->isOpen());
        }
    };

private slots:
    // QtTest calls this before the test of the same name; the rows supply the language and theme
    // fetched there.
    void actionCaptionsShowWhole_data() { addLookRows(); }
    void actionCaptionsShowWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, theme);
        QVERIFY(loadInstalledLanguages());
        // Declared before the rig, so the dialog is built after the look exists and destroyed
        // before it goes.
        RowLook look(language, theme);
        Rig rig;
        // Button sizes are final once the window has been laid out and exposed, so measuring waits
        // for that.
        rig.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
        const QStringList names{"limitSave", "limitLoad", "limitAdd", "limitDelete", "limitClose"};
        for (const QString &name : names) {
            auto *button = rig.dialog->findChild<QPushButton *>(name);
            QVERIFY2(button, qPrintable(name));
            // A button narrower than its caption needs shows it cut ("ad Limit Tab").
            QVERIFY2(button->width() >= button->sizeHint().width() && button->width() >= 100 &&
                         button->height() == 50,
                     qPrintable(QStringLiteral("%1 \"%2\": %3 px wide, its caption needs %4")
                                    .arg(name, button->text())
                                    .arg(button->width())
                                    .arg(button->sizeHint().width())));
        }
        // The picture is for looking at; the result of save is not checked, so a failed write does
        // not fail the test.
        rig.dialog->grab().save(TestPaths::grabFolder(QStringLiteral("sessions")) +
                                QStringLiteral("/limit-table-%1.png").arg(look.suffix()));
        // A button can be wide enough and still show the wrong language, so one caption is
        // compared word for word.
        QCOMPARE(rig.dialog->findChild<QPushButton *>("limitLoad")->text(),
                 look.chinese() ? QString::fromUtf8("\u52a0\u8f7d\u6781\u9650\u8868")
                                : QStringLiteral("Load Limit Table"));
    }
    // Deleting the last remaining row does not empty the table: the row stays and turns into an
    // OFF row of zeros, which the CSV and the display then carry.
    void emptyTableWritesTheZeroRow()
    {
        Rig rig;
        rig.dialog->setTraceContext(rig.traceId, QStringLiteral("T1"));
        while (rig.dialog->table()->rowCount() > 1)
            rig.dialog->deleteRow();
        rig.dialog->table()->setCurrentCell(0, 0);
        rig.dialog->deleteRow();
        QCOMPARE(rig.dialog->table()->rowCount(), 1);
        QByteArray csv;
        QString error;
        QVERIFY2(rig.dialog->buildCsv(&csv, &error), qPrintable(error));
        QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
        // The leading line end in the expected text makes sure that the zero row is a whole line
        // and not the tail of a longer one.
        QVERIFY2(csv.endsWith("\r\nOFF,0Hz,0Hz,0dB,0dB\r\n"), csv.constData());
        // Two line ends mean the header and one row, nothing more.
        QCOMPARE(csv.count("\r\n"), 2);
        // The zero row went to the display as well.
        QCOMPARE(rig.display->limitRows(rig.traceId).value(0).value(0), QStringLiteral("OFF"));
    }

    void typedValuesKeepTheirUnit()
    {
        Rig rig;
        // Table column 0 holds the row number, so field n of a limit row appears in column n + 1:
        // field 2, "1GHz", is read from column 3.
        rig.display->setLimitRows(rig.traceId, {LimitTableRow{"MAX", "500MHz", "1GHz", "-10dB", "-10dB"}});
        rig.dialog->setTraceContext(rig.traceId, QString());
        QCOMPARE(rig.cell(0, 3), QStringLiteral("1GHz"));
        // The new begin of 1500 MHz lies above the end of 1 GHz, so the end is raised to 1500 MHz
        // as well, in number and in text.
        rig.type(0, 2, QStringLiteral("1500 MHz"));
        QCOMPARE(rig.cell(0, 2), QStringLiteral("1500MHz"));
        QCOMPARE(rig.value(0, 2), 1.5e9);
        QCOMPARE(rig.value(0, 3), 1.5e9);
        QCOMPARE(rig.cell(0, 3), QStringLiteral("1500MHz"));
        QCOMPARE(rig.display->limitRows(rig.traceId).value(0).value(1), QStringLiteral("1500MHz"));
        rig.dialog->resize(1050, 323);
        rig.dialog->grab().save(TestPaths::grabFolder(QStringLiteral("sessions")) +
                                QStringLiteral("/limittable.png"));

        // A bare number is taken in the unit of the column, and 600 is held at the upper bound of
        // 500.
        rig.type(0, 4, QStringLiteral("600"));
        QCOMPARE(rig.value(0, 4), 500.0);
        // A foreign unit is dropped while its number is kept: "3 deg" becomes 3dB.
        rig.type(0, 5, QStringLiteral("3 deg"));
        QCOMPARE(rig.value(0, 5), 3.0);
        QCOMPARE(rig.cell(0, 5), QStringLiteral("3dB"));
        // A negative frequency commits nothing new.
        rig.type(0, 2, QStringLiteral("-5"));
        QCOMPARE(rig.value(0, 2), 1.5e9);
        // With no edit running the property is back at -1. An unset property would read as 0, so
        // this also shows that the dialog maintains it.
        QCOMPARE(rig.dialog->table()->property("limitActiveRow").toInt(), -1);
    }

    void addStopsAtOneHundredRows()
    {
        Rig rig;
        rig.dialog->setTraceContext(rig.traceId, QString());
        auto *add = rig.dialog->findChild<QPushButton *>(QStringLiteral("limitAdd"));
        QVERIFY(add);
        // Ends because each call adds a row until maxRows is reached.
        while (rig.dialog->table()->rowCount() < LimitTableDialog::maxRows)
            rig.dialog->addRow();
        QVERIFY(!add->isEnabled());
        // Calls the method directly, past the disabled button, to show that the limit is kept by
        // addRow itself.
        rig.dialog->addRow();
        QCOMPARE(rig.dialog->table()->rowCount(), LimitTableDialog::maxRows);
        // Removing the row at index 5 moves the next one up. That row was numbered 7 and must now
        // read 6, so the numbers are renewed after a delete.
        rig.dialog->table()->setCurrentCell(5, 0);
        rig.dialog->deleteRow();
        QVERIFY(add->isEnabled());
        QCOMPARE(rig.dialog->table()->item(5, 0)->text(), QStringLiteral("6"));
    }

    void loadedCellsAreReformatted()
    {
        Rig rig;
        QTemporaryDir dir;
        // Points the dialog at the temporary folder, so the test does not depend on a data folder
        // of the installation.
        rig.dialog->setDataFolder(dir.filePath(QStringLiteral("LimitTableData")));
        rig.dialog->setTraceContext(rig.traceId, QString());
        const QString path = dir.filePath(QStringLiteral("in.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Type,Begin Stimulus,End Stimulus,Begin Response,End Response\r\n"
                   "MAX,1500 MHz,2 GHz,-3 dB,\r\n");
        // Closing flushes the buffered text to disk before the dialog reads the file.
        file.close();
        // The scripted path stands in for the user's choice and must be set before the click.
        Controls::OpenFileDlg::setScriptedPaths({path});
        auto *load = rig.dialog->findChild<QPushButton *>(QStringLiteral("limitLoad"));
        load->click();
        // The load may end after click returns, so the first check waits; the later ones read the
        // same row.
        QTRY_COMPARE(rig.cell(0, 2), QStringLiteral("1500MHz"));
        QCOMPARE(rig.cell(0, 3), QStringLiteral("2GHz"));
        // The empty last field stays empty and does not become 0dB.
        QCOMPARE(rig.cell(0, 5), QString());
        QCOMPARE(rig.display->limitRows(rig.traceId).value(0).value(0), QStringLiteral("MAX"));
    }

    // A press outside the dialog hides it and is swallowed: the widget under the mouse never sees
    // it. A press inside leaves the dialog open, and after being hidden it can be shown again.
    void pressesOutsideHideTheDialog()
    {
        Rig rig;
        rig.session.host.resize(1400, 900);
        rig.session.host.show();
        rig.owner.setParent(&rig.session.host);
        rig.owner.setGeometry(0, 0, 80, 40);
        rig.owner.show();
        QWidget elsewhere(&rig.session.host);
        // Lies at the far corner of the 1400 x 900 host, away from the owner at the top left.
        elsewhere.setGeometry(1300, 850, 80, 40);
        elsewhere.show();
        int elsewherePresses = 0;
        struct Counter : QObject
        {
            int *count;
            explicit Counter(int *c) : count(c) {}
            // Counts the presses that reach the watched widget and returns false, so that the
            // event goes on as usual.
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::MouseButtonPress)
                    ++*count;
                return false;
            }
        } counter(&elsewherePresses);
        elsewhere.installEventFilter(&counter);
        rig.dialog->setTraceContext(rig.traceId, QString());
        rig.dialog->showAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
        QTest::mouseClick(rig.dialog.get(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(rig.dialog->isVisible());
        QTest::mousePress(&elsewhere, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!rig.dialog->isVisible());
        QCOMPARE(elsewherePresses, 0);
        QTest::mouseRelease(&elsewhere, Qt::LeftButton, {}, QPoint(5, 5));
        // Runs the event loop briefly, so that events left over from the press and the hide are
        // handled before the dialog is shown again.
        QTest::qWait(10);
        rig.dialog->showAndRaise();
        QVERIFY(rig.dialog->isVisible());
    }

    // The Save dialog is a window of its own outside the table: a press in it belongs to it.
    void pressInTheFileDialogKeepsTheTable()
    {
        Rig rig;
        rig.session.host.resize(1400, 900);
        rig.session.host.show();
        rig.dialog->setTraceContext(rig.traceId, QString());
        rig.dialog->showAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(rig.dialog.get()));
        QPushButton *save = nullptr;
        // Finds the button by its English caption, so this test relies on the untranslated text.
        for (QPushButton *button : rig.dialog->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Save"))
                save = button;
        QVERIFY(save);
        save->click();
        QTRY_VERIFY(Controls::SaveFileDlg::instance()->isOpen());
        // Qt's own file dialog is a top-level widget, so it is looked up among those and must be
        // visible.
        QFileDialog *files = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<QFileDialog *>(widget))
                if (candidate->isVisible())
                    files = candidate;
        QVERIFY(files);
        int presses = 0;
        struct Counter : QObject
        {
            int *count;
            explicit Counter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::MouseButtonPress)
                    ++*count;
                return false;
            }
        } counter(&presses);
        files->installEventFilter(&counter);
        QTest::mousePress(files, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(files, Qt::LeftButton, {}, QPoint(10, 10));
        // The press arrives once here, unlike the swallowed press in pressesOutsideHideTheDialog,
        // and the table stays open.
        QCOMPARE(presses, 1);
        QVERIFY(rig.dialog->isVisible());
        // Cancels without choosing a file, then waits for the close so that the shared save dialog
        // is not left open for later tests.
        files->reject();
        QTRY_VERIFY(!Controls::SaveFileDlg::instance()->isOpen());
        QVERIFY(rig.dialog->isVisible());
    }

    void suggestedNames()
    {
        Rig rig;
        rig.dialog->setTraceContext(rig.traceId, QStringLiteral("A/B"));
        // A fixed time makes the name predictable: 31 January 2024, 15:45:00 gives
        // 20240131_154500. The slash in "A/B" becomes an underscore, since it would otherwise read
        // as a folder separator.
        const QDateTime when(QDate(2024, 1, 31), QTime(15, 45, 0));
        QCOMPARE(rig.dialog->suggestedFileName(when),
                 QStringLiteral("frequency_LimitTable_A_B_MagDb_20240131_154500.csv"));
    }
};

// The class is defined in this .cpp, so code elsewhere gets the test through this function. The
// caller owns the returned object.
QObject *makeLimitDialogTest()
{
    return new LimitDialogTest;
}

#include "tst_limitdialog.moc"
