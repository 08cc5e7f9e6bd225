/*
 * Exercises the push-button family, popups, combo box, text fitting and frameless dialog through
 * their public calls, synthetic input and signal spies. Tests build their own widgets on the stack
 * or under a stack parent, so no widget state passes between them. The usual path is to set a
 * widget up, show it, send it a click, wheel, move or touch, then compare its geometry, text and
 * signal counts. Effects that may arrive through the event loop are polled with the QTRY macros,
 * while immediate ones are compared directly. Two tests are driven by data rows, and small helpers
 * supply grid positions, enum lists, item clicks and a ready-made dialog.
 */
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "presentation/widgets/combobox.h"
#include "presentation/widgets/draggableframelessdialog.h"
#include "presentation/widgets/textfit.h"
#include "presentationtestsupport.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtTest>

using Controls::DraggableDialogTitleBar;
using Controls::DraggableFramelessDialog;

namespace {

// A parent widget that counts the presses reaching it. The handler does not call the base class,
// whose version would ignore the event, so a press stops here and is counted once.
class PressRecorder : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// The result is (column, row), so x runs across the grid: the cell right of the origin is (1, 0).
// The widget must already be in the grid, because the position is looked up by its layout index.
QPoint gridCell(QGridLayout *grid, QWidget *widget)
{
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    return QPoint(column, row);
}

// Builds the list in the order given, so the position of a pair is its row in the popup, while the
// int is its enum value. Names are read as Latin-1.
QList<EnumTextButton::EnumSpec> enumEntries(std::initializer_list<std::pair<int, const char *>> items)
{
    QList<EnumTextButton::EnumSpec> list;
    for (const auto &item : items)
        list.append(EnumTextButton::EnumSpec{item.first, QLatin1String(item.second)});
    return list;
}

// visualItemRect and the click both use viewport coordinates, so no mapping is needed. The row
// must exist and the popup should be showing, or the rectangle may not match a laid-out item.
void clickItem(PopupWidget *popup, int row)
{
    QListWidget *list = popup->listWidget();
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// A small dialog with a fixed body. The top margin of 45 leaves the 35 pixel title bar clear plus
// a gap of 10, and the layout needs at least 10 + 280 + 10 = 300 by 45 + 120 + 10 = 175 pixels.
class TestDialog : public DraggableFramelessDialog
{
public:
    explicit TestDialog(QWidget *parent) : DraggableFramelessDialog(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 45, 10, 10);
        auto *body = new QLabel(QStringLiteral("Body"), this);
        body->setFixedSize(280, 120);
        layout->addWidget(body);
    }
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test
// itself; it fills the table for the slot of the same name without that ending, which then runs
// once per row.
class WidgetsTest : public QObject
{
    Q_OBJECT
private slots:
    void labelButtonElidesAtStart();
    void labelButtonMultiline();
    void wrappedTextFitsItsRoom_data();
    void wrappedTextFitsItsRoom();
    void fittedLabelFollowsItsWidth();
    void labelButtonNameFitsItsFace_data();
    void labelButtonNameFitsItsFace();
    void layoutTypes();
    void nonClickableLetsPressThrough();
    void switchButton();

    void enumButtonChoices();
    void enumButtonPopupCycle();
    void disabledItemKeepsPopupOpen();
    void iconModePopupSize();
    void itemCountPerRowIsClamped();
    void menuButtonReportsEveryChoice();
    void popupOpensUpwardsNearBottom();

    void comboPopupWidth();
    void comboWheelAndDisabledItems();
    void comboOpensUpwardsNearBottom();

    void titleBarButtons();
    void dialogDragAndClamp();
    void dialogCentresOnShowAndCloses();
    void dialogDragsByTouch();
};

// labelText() holds the value as set, while label()->text() is what is drawn. The end of a value
// is kept and its beginning cut, and the cut is undone when the button grows.
void WidgetsTest::labelButtonElidesAtStart()
{
    LabelButton button;
    button.resize(120, 50);
    button.setText(QStringLiteral("Start"));
    button.show();
    const QString longText = QStringLiteral("1.234567890123 GHz and some more text");
    button.setLabelText(longText);
    QCOMPARE(button.labelText(), longText);
    const QString shown = button.label()->text();
    QVERIFY(shown.startsWith(QChar(0x2026)));
    // mid(1) drops the leading ellipsis; the rest must be an unchanged tail of the value.
    QVERIFY(longText.endsWith(shown.mid(1)));
    QCOMPARE(button.label()->objectName(), QStringLiteral("valueLabel"));
    QCOMPARE(button.nameLabel()->objectName(), QStringLiteral("nameLabel"));
    // No new text is set here, so the resize alone has to bring the whole value back.
    button.resize(800, 50);
    QCOMPARE(button.label()->text(), longText);
    PresentationTest::saveGrab(&button, QStringLiteral("labelbutton"));
}

// A name wider than its button (a long translation on a fixed-size button) shrinks a little
// instead of losing its end; one that fits keeps the button's font, and gets it back.
void WidgetsTest::labelButtonNameFitsItsFace_data()
{
    // Columns must be declared in the order in which the rows stream their values, and with the
    // same types.
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("room"); // the label's width as a share of the name's full-size width
    QTest::addColumn<bool>("shrinks");
    QTest::addColumn<bool>("fits");
    QTest::newRow("fits") << QStringLiteral("ECAL 1 SOL") << 1.3 << false << true;
    QTest::newRow("just fits") << QStringLiteral("Basic Meas.") << 1.0 << false << true;
    QTest::newRow("chinese a little too wide")
        << QString::fromUtf8("电子校准 单端口") << 0.93 << true << true;
    // A font size of 0.8 times the full one is still above the floor of three quarters, so
    // shrinking is enough to make the name fit.
    QTest::newRow("a fifth too wide") << QStringLiteral("Cable/Conn.") << 0.8 << true << true;
    // The floor leaves the name at about 0.75 of its full width while the room is 0.4, so the font
    // shrinks and the name still does not fit.
    QTest::newRow("far too wide stops at three quarters")
        << QStringLiteral("A name far too long for any button") << 0.4 << true << false;
}

// Sizes the button so that the name label has a chosen share of the name's natural width, then
// checks the font size that results.
void WidgetsTest::labelButtonNameFitsItsFace()
{
    QFETCH(QString, name);
    QFETCH(double, room);
    QFETCH(bool, shrinks);
    QFETCH(bool, fits);
    LabelButton button;
    // A one-letter name needs no shrinking in 300 pixels, so the font read below is the full one.
    button.setText(QStringLiteral("x"));
    button.setLabelText(QStringLiteral("Ready"));
    button.resize(300, 55);
    button.show();
    // The label gets its real geometry from the layout, so the margins measured below are
    // meaningful after the window is up.
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QLabel *label = button.nameLabel();
    const QFont full = label->font();
    const int natural = QFontMetrics(full).horizontalAdvance(name);
    // What the button's width loses to margins and anything else beside the name. Adding it back
    // gives the label the wanted room: with a natural width of 100, a share of 0.8 and a frame of
    // 20, the button becomes 80 + 20 = 100 wide.
    const int frame = button.width() - labelTextRoom(label);
    button.setFixedWidth(int(natural * room) + frame);
    button.setText(name);
    // The layout may apply the new width later, so the checks below wait until the room is the
    // intended one.
    QTRY_COMPARE(labelTextRoom(label), int(natural * room));
    const int seen = label->fontMetrics().horizontalAdvance(name);
    // Compared with the expected flag, not just verified, so the row that stays too wide is
    // checked as well.
    QCOMPARE(seen <= labelTextRoom(label), fits);
    QCOMPARE(label->font().pointSizeF() < full.pointSizeF(), shrinks);
    // The small allowance absorbs rounding in the floating-point product at exactly three
    // quarters.
    QVERIFY(label->font().pointSizeF() >= full.pointSizeF() * 0.75 - 1e-9);
    if (shrinks && fits) // as large as fits: half a point more would not
        QVERIFY(QFontMetrics([&] {
                    QFont larger = label->font();
                    larger.setPointSizeF(larger.pointSizeF() + 0.5);
                    return larger;
                }())
                    .horizontalAdvance(name) > labelTextRoom(label));
    PresentationTest::saveGrab(
        &button,
        QStringLiteral("labelbutton-name-") +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

    // A shorter name takes the full font back.
    button.setText(QStringLiteral("Span"));
    QCOMPARE(label->font(), full);
    // Equal fonts alone would also pass if the label held its own copy of the full font. With the
    // attribute clear it inherits again, so a later font change on the button reaches it.
    QVERIFY(!label->testAttribute(Qt::WA_SetFont));
}

// With the property set before the text, the label receives the whole value and wraps it, where
// the single-line mode would cut it at the start.
void WidgetsTest::labelButtonMultiline()
{
    LabelButton button;
    button.setProperty("multilineLabel", true);
    button.resize(120, 80);
    button.show();
    const QString longText = QStringLiteral("a long value that wraps over lines");
    button.setLabelText(longText);
    QCOMPARE(button.label()->text(), longText);
    QVERIFY(button.label()->wordWrap());
    QCOMPARE(button.label()->maximumWidth(), 130);
}

namespace {

// The widest line of text as a word-wrapped label lays it out in width.
int widestWrappedLine(const QFont &font, const QString &text, int width)
{
    // The height of 100000 keeps the rectangle from limiting the layout, so the width alone shapes
    // the lines. A piece that cannot be broken sticks out, and the result then exceeds width.
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).width();
}

} // namespace

void WidgetsTest::wrappedTextFitsItsRoom_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines"); // 0: no height limit
    QTest::addColumn<QString>("head"); // what the shown text starts with
    QTest::addColumn<QString>("tail"); // and ends with
    // Much longer than the test width and without a space, so word wrap alone cannot be relied on
    // to fit it.
    const QString path = QStringLiteral("/home/operator/Documents/Lumetra/reports/Z38Test/SIM0001/"
                                        "20261229T004400Z_run-0123456789abcdef");
    QTest::newRow("fits") << QStringLiteral("VNA is not connected.") << 0
                          << QStringLiteral("VNA is not connected.")
                          << QStringLiteral("VNA is not connected.");
    // The line break before the path must survive, and both ends of the path must stay readable.
    QTest::newRow("path after words") << QStringLiteral("Report saved:\n") + path << 0
                                      << QStringLiteral("Report saved:\n/home") << QStringLiteral("abcdef");
    // The cut has to fall inside the path, since the words on both sides of it are expected to
    // remain.
    QTest::newRow("path inside a sentence")
        << QStringLiteral("Factory calibration file generated: %1 for SIM0001").arg(path) << 0
        << QStringLiteral("Factory calibration file generated: /home") << QStringLiteral("for SIM0001");
    QTest::newRow("Chinese words before a path")
        << QString::fromUtf8("\xe5\xb7\xa5\xe5\x8e\x82\xe6\xa0\xa1\xe5\x87\x86\xe6\x96\x87\xe4\xbb\xb6"
                             "\xe5\xb7\xb2\xe7\x94\x9f\xe6\x88\x90\xef\xbc\x9a") +
               path
        << 0 << QString::fromUtf8("\xe5\xb7\xa5\xe5\x8e\x82") << QStringLiteral("abcdef");
    // Twelve short lines, each ending in a newline; the last newline is trimmed below so that it
    // does not count as an empty thirteenth line.
    QString tall;
    for (int i = 1; i <= 12; ++i)
        tall += QStringLiteral("line %1\n").arg(i);
    // The fourth line is expected whole with the ellipsis after it, so the mark shares the last
    // line instead of taking one of its own.
    QTest::newRow("too many lines") << tall.trimmed() << 4 << QStringLiteral("line 1\nline 2\nline 3\nline 4")
                                    << QString(QChar(0x2026));
    // The smallest possible overflow: five lines in room for four.
    QTest::newRow("one line more than fits")
        << QStringLiteral("line 1\nline 2\nline 3\nline 4\nline 5") << 4
        << QStringLiteral("line 1\nline 2\nline 3\nline 4") << QString(QChar(0x2026));
    // The other side of that limit: a height exactly equal to the room is no reason to cut, so the
    // text ends without an ellipsis.
    QTest::newRow("just as many lines as fit")
        << QStringLiteral("line 1\nline 2\nline 3\nline 4") << 4
        << QStringLiteral("line 1\nline 2\nline 3\nline 4") << QStringLiteral("line 4");
    QTest::newRow("room for one line") << QStringLiteral("first line\nsecond line") << 1
                                       << QStringLiteral("first line") << QString(QChar(0x2026));
    QString wide;
    for (int i = 1; i <= 6; ++i)
        wide += QStringLiteral("paragraph line %1\n").arg(i);
    QTest::newRow("wide lines too many")
        << wide.trimmed() << 3 << QStringLiteral("paragraph line 1\nparagraph line 2\nparagraph line 3")
        << QString(QChar(0x2026));
    // One paragraph without newlines, so its lines come from wrapping and the cut has to count
    // wrapped lines. Where they break depends on the font, which is why the expected head is just
    // the first two words.
    QString sentence;
    for (int i = 1; i <= 30; ++i)
        sentence += QStringLiteral("word%1 ").arg(i);
    QTest::newRow("a wrapped sentence too tall")
        << sentence.trimmed() << 3 << QStringLiteral("word1 word2") << QString(QChar(0x2026));
}

// A piece that cannot break is elided in its middle and keeps both ends; a text taller than the
// room keeps its first lines and says with an ellipsis that more follows.
void WidgetsTest::wrappedTextFitsItsRoom()
{
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    // The application font differs between machines, so widths and heights are measured instead of
    // written as numbers.
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const int width = 220;
    // The height word wrap gives that many lines.
    const int maxHeight = maxLines > 0 ? metrics
                                             .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                                                           QStringLiteral("x\n").repeated(maxLines).trimmed())
                                             .height()
                                       : 0;
    const QString shown = fitWrappedText(text, font, width, maxHeight);
    QVERIFY2(widestWrappedLine(font, shown, width) <= width, qPrintable(shown));
    if (maxLines > 0)
        QVERIFY2(metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, shown).height() <=
                     maxHeight,
                 qPrintable(shown));
    QVERIFY2(shown.startsWith(head), qPrintable(shown));
    QVERIFY2(shown.endsWith(tail), qPrintable(shown));
    // Decides from the untouched text whether any cutting was needed. The comparison after it
    // works both ways: a text that fits must come back unchanged, and one that does not must be
    // changed.
    const bool fitsAsItIs =
        widestWrappedLine(font, text, width) <= width &&
        (maxLines == 0 ||
         metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() <= maxHeight);
    QCOMPARE(shown == text, fitsAsItIs);
    if (shown != text)
        QVERIFY(shown.contains(QChar(0x2026)));
    if (maxLines > 0 && shown != text) {
        // Cut below: what shows is the text's beginning, up to the ellipsis, and it fills the
        // lines it may have.
        const QString kept = shown.chopped(1);
        QVERIFY2(text.startsWith(kept), qPrintable(shown));
        // Equality, where the earlier check asked for no more than the room: a result that gave up
        // a line too many would pass that one and fail here.
        QCOMPARE(metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, shown).height(),
                 maxHeight);
    }
}

// The label keeps the whole text: cut to its width while narrow, with the whole text in its tool
// tip, and whole again, without a tip, once it is wide enough.
void WidgetsTest::fittedLabelFollowsItsWidth()
{
    const QString text = QStringLiteral("Stored on device: /home/operator/Documents/Lumetra/calibration/"
                                        "factory/SIM0001_factory_calibration_20261229.cal");
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *label = new QLabel(&host);
    label->setWordWrap(true);
    // With the Ignored policy the layout disregards the label's own width wishes, so the long path
    // cannot force the host wider than 200.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label);
    host.resize(200, 300);
    // The text is set before the window is shown, so the fitting has to catch up with the width
    // the layout gives the label later.
    setFittedLabelText(label, text);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_VERIFY(label->text() != text);
    QVERIFY(label->text().startsWith(QStringLiteral("Stored on device: /home")));
    QVERIFY(label->text().endsWith(QStringLiteral(".cal")));
    QVERIFY(widestWrappedLine(label->font(), label->text(), labelTextRoom(label)) <= labelTextRoom(label));
    // The tool tip and the stored full text are separate from text(), which holds the cut version
    // at this point.
    QCOMPARE(label->toolTip(), text);
    QCOMPARE(fittedLabelFullText(label), text);
    host.resize(1600, 300);
    // Widening has to restore the text from the stored full version, as the cut one has lost its
    // middle.
    QTRY_COMPARE(label->text(), text);
    QVERIFY(label->toolTip().isEmpty());
    // The third argument keeps the tool tip in place for a text shown whole; the check above shows
    // that it is otherwise empty in that case.
    setFittedLabelText(label, QStringLiteral("short"), true);
    QCOMPARE(label->text(), QStringLiteral("short"));
    QCOMPARE(label->toolTip(), QStringLiteral("short"));
}

// Starts from the default, with the name above the info, then moves the same two labels side by
// side in either order and finally swaps the info widget.
void WidgetsTest::layoutTypes()
{
    LabelButton button;
    QGridLayout *grid = button.gridLayout();
    QCOMPARE(gridCell(grid, button.nameLabel()), QPoint(0, 0));
    QCOMPARE(gridCell(grid, button.label()), QPoint(0, 1));
    button.setLayoutType(InfoButton::NameLeftOfInfo);
    QCOMPARE(gridCell(grid, button.label()), QPoint(1, 0));
    // The second row is empty in a side-by-side layout; a stretch left on it would still take
    // height from the first.
    QCOMPARE(grid->rowStretch(1), 0);
    button.setLayoutType(InfoButton::InfoLeftOfName);
    QCOMPARE(gridCell(grid, button.label()), QPoint(0, 0));
    QCOMPARE(gridCell(grid, button.nameLabel()), QPoint(1, 0));
    // A new info widget takes the old one's cell and the old one goes.
    QPointer<QLabel> old = button.label();
    // Created without a parent; being placed in the button's grid makes it a child of the button,
    // which then owns it.
    auto *replacement = new QLabel;
    button.setLabel(replacement);
    // QPointer becomes null on destruction, so the old label must be gone by the time setLabel
    // returns, not at some later turn of the event loop.
    QVERIFY(old.isNull());
    QCOMPARE(gridCell(grid, replacement), QPoint(0, 0));
    QCOMPARE(button.infoWidget(), replacement);
}

// The same click is sent twice, before and after setClickable(false); it first ends at the button
// and then passes through to the parent.
void WidgetsTest::nonClickableLetsPressThrough()
{
    PressRecorder parent;
    parent.resize(200, 100);
    auto *button = new LabelButton(&parent);
    button->setGeometry(10, 10, 100, 50);
    parent.show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(parent.presses, 0);
    button->setClickable(false);
    // The event is still delivered to the button itself, so the parent's count can rise only if
    // the press is passed on from there.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(parent.presses, 1);
}

// A status set from code changes the state silently, while a click on the off part reports it once
// with the new value.
void WidgetsTest::switchButton()
{
    SwitchButton button;
    button.setText(QStringLiteral("Output"));
    button.resize(220, 40);
    button.show();
    QVERIFY(!button.status());
    QSignalSpy changed(&button, &SwitchButton::statusChanged);
    button.setStatus(true);
    QVERIFY(button.status());
    QCOMPARE(changed.count(), 0);
    // The switch is on at this point, so the off part makes a real change.
    QTest::mouseClick(button.findChild<QPushButton *>(QStringLiteral("btnOff")), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), false);
    QVERIFY(!button.status());
    PresentationTest::saveGrab(&button, QStringLiteral("switchbutton"));
}

// Selecting by value and selecting by entry treat a repeat differently. Value 2 given twice
// succeeds and is reported twice, while the current entry given as an EnumSpec returns false and
// reports nothing.
void WidgetsTest::enumButtonChoices()
{
    EnumTextButton button;
    QSignalSpy toggled(&button, &EnumTextButton::currentItemToggled);
    const auto list = enumEntries({{1, "Linear"}, {2, "Log"}, {3, "Segment"}});
    button.setEnums(list);
    QCOMPARE(button.popupWidget()->listWidget()->count(), 3);
    QVERIFY(button.setCurrentEnum(2));
    QCOMPARE(button.labelText(), QStringLiteral("Log"));
    QVERIFY(button.setCurrentEnum(2));
    QCOMPARE(toggled.count(), 2);
    // An unknown value is refused and leaves the shown text as it was.
    QVERIFY(!button.setCurrentEnum(9));
    QCOMPARE(button.labelText(), QStringLiteral("Log"));
    QVERIFY(!button.setCurrentEnum(EnumTextButton::EnumSpec{2, QStringLiteral("Log")}));
    QCOMPARE(toggled.count(), 2);

    // The same list keeps the popup; a new one keeps showing the old choice.
    button.popupWidget()->listWidget()->item(1)->setData(Qt::UserRole, 42);
    button.setEnums(list);
    QCOMPARE(button.popupWidget()->listWidget()->item(1)->data(Qt::UserRole).toInt(), 42);
    // Neither new value matches the current choice, so the button goes on showing a name that is
    // no longer in its list.
    button.setEnums(enumEntries({{5, "A"}, {6, "B"}}));
    QCOMPARE(button.labelText(), QStringLiteral("Log"));
    QCOMPARE(button.popupWidget()->listWidget()->count(), 2);
}

// Opens the popup, picks the current entry, runs into the reopen guard, waits it out, then picks
// another entry.
void WidgetsTest::enumButtonPopupCycle()
{
    QWidget window;
    window.resize(400, 300);
    auto *button = new EnumTextButton(&window);
    button->setGeometry(20, 20, 120, 40);
    button->setText(QStringLiteral("Sweep"));
    button->setEnums(enumEntries({{1, "Linear"}, {2, "Log"}, {3, "Segment"}}));
    button->setCurrentEnum(1);
    window.show();
    // Connected after the initial choice was made, so both counts start from user actions.
    QSignalSpy edited(button, &EnumTextButton::currentItemEdited);
    QSignalSpy toggled(button, &EnumTextButton::currentItemToggled);

    QTest::mouseClick(button, Qt::LeftButton);
    PopupWidget *popup = button->popupWidget();
    QTRY_VERIFY(popup->isVisible());
    // One and a half times the button's width of 120; the menu button test expects the same ratio,
    // 150 for 100.
    QCOMPARE(popup->width(), 180);
    QCOMPARE(popup->pos(), button->mapToGlobal(QPoint(0, button->height())));
    PresentationTest::saveGrab(popup, QStringLiteral("enum-popup"));
    // The current entry again: nothing reported, the popup closes.
    clickItem(popup, 0);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(edited.count(), 0);

    // Clicking again at once is refused by the reopen guard.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!popup->isVisible());
    // The guard is a timer that is a child of the button. Without this wait the next click could
    // still be refused.
    QTRY_VERIFY_WITH_TIMEOUT(!button->findChild<QTimer *>()->isActive(), 5000);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(popup->isVisible());
    clickItem(popup, 2);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(edited.count(), 1);
    // The signal carries the enum value, not the row: row 2 holds value 3.
    QCOMPARE(edited.at(0).at(0).toInt(), 3);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(button->labelText(), QStringLiteral("Segment"));
}

// A click on a disabled entry must neither choose it nor close the popup, and the same click works
// once the entry is enabled.
void WidgetsTest::disabledItemKeepsPopupOpen()
{
    QWidget window;
    window.resize(300, 300);
    auto *button = new EnumTextButton(&window);
    button->setGeometry(20, 20, 120, 40);
    button->setEnums(enumEntries({{1, "A"}, {2, "B"}}));
    button->setCurrentEnum(1);
    // The number is a row, not an enum value: row 1 is B, whose value is 2. The call further down
    // names the entry by its text instead.
    button->setItemEnabled(1, false);
    window.show();
    QTest::mouseClick(button, Qt::LeftButton);
    PopupWidget *popup = button->popupWidget();
    QTRY_VERIFY(popup->isVisible());
    QSignalSpy edited(button, &EnumTextButton::currentItemEdited);
    clickItem(popup, 1);
    QVERIFY(popup->isVisible());
    // The list may first move its selection to the clicked row, so the return to the current
    // choice is polled.
    QTRY_COMPARE(popup->listWidget()->currentRow(), 0);
    QCOMPARE(edited.count(), 0);
    button->setItemEnabled(QStringLiteral("B"), true);
    clickItem(popup, 1);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(edited.count(), 1);
}

// Seven items at four per row make two rows. The expected sizes here and in the next test agree
// with 120 per column plus 1 and 100 per row: 4 * 120 + 1 = 481 wide and 2 * 100 = 200 high, plus
// the frame.
void WidgetsTest::iconModePopupSize()
{
    PopupWidget popup;
    popup.setViewMode(QListView::IconMode);
    for (int i = 0; i < 7; ++i)
        popup.addItem(QStringLiteral("Layout %1").arg(i));
    popup.setItemCountPerRow(4);
    popup.popup();
    // The frame width depends on the style, so it is read from the list and counted for top and
    // bottom.
    const int frames = 2 * popup.listWidget()->frameWidth();
    QCOMPARE(popup.width(), 481);
    QCOMPARE(popup.height(), 200 + frames);
    QCOMPARE(popup.listWidget()->objectName(), QStringLiteral("IconModeView"));
}

// Zero and negative counts become 1. Two items then stand in two rows of one column, 1 * 120 + 1 =
// 121 wide and again 200 high without the frame.
void WidgetsTest::itemCountPerRowIsClamped()
{
    PopupWidget popup;
    popup.setViewMode(QListView::IconMode);
    popup.addItem(QStringLiteral("a"));
    popup.addItem(QStringLiteral("b"));
    popup.setItemCountPerRow(0);
    QCOMPARE(popup.itemCountPerRow(), 1);
    popup.setItemCountPerRow(-3);
    QCOMPARE(popup.itemCountPerRow(), 1);
    popup.popup();
    QCOMPARE(popup.width(), 121);
    QCOMPARE(popup.height(), 200 + 2 * popup.listWidget()->frameWidth());
}

// Picks the same entry in two rounds and expects two reports, unlike the enum button, which stays
// silent when its current entry is chosen again.
void WidgetsTest::menuButtonReportsEveryChoice()
{
    QWidget window;
    window.resize(300, 300);
    auto *button = new MenuButton(QStringLiteral("Actions"), &window);
    button->setGeometry(20, 20, 100, 40);
    button->addMenuItem(10, QStringLiteral("Peak"));
    button->addMenuItem(20, QStringLiteral("Min"));
    window.show();
    // The signal is overloaded on int and string, so each spy must name the version it listens to.
    QSignalSpy byValue(button, QOverload<int>::of(&MenuButton::menuItemClicked));
    QSignalSpy byName(button, QOverload<const QString &>::of(&MenuButton::menuItemClicked));
    PopupWidget *popup = button->popupWidget();
    for (int round = 0; round < 2; ++round) {
        // In the second round this waits for the guard started by the first; otherwise the press
        // could be refused.
        QTRY_VERIFY_WITH_TIMEOUT(!button->findChild<QTimer *>()->isActive(), 5000);
        // A press without a release, so the popup has to open on the press. The button stays
        // checked for as long as the popup is showing.
        QTest::mousePress(button, Qt::LeftButton);
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(button->isChecked());
        QCOMPARE(popup->width(), 150);
        clickItem(popup, 1);
        QTRY_VERIFY(!popup->isVisible());
        QVERIFY(!button->isChecked());
    }
    QCOMPARE(byValue.count(), 2);
    QCOMPARE(byValue.at(1).at(0).toInt(), 20);
    QCOMPARE(byName.at(1).at(0).toString(), QStringLiteral("Min"));
    button->clearMenuItems();
    QCOMPARE(popup->listWidget()->count(), 0);
}

// Checks the placement calculation on plain rectangles, independent of the real screen.
void WidgetsTest::popupOpensUpwardsNearBottom()
{
    const QRect screen(0, 0, 800, 600);
    const QSize popup(150, 120);
    // The button ends at 100 + 40 = 140, and 140 + 120 = 260 is within 600, so the popup goes
    // directly below.
    QCOMPARE(Presentation::popupTopLeft(QRect(20, 100, 100, 40), popup, screen), QPoint(20, 140));
    // Below, the popup would end at 540 + 120 = 660, past 600, so it moves above the button: 500 -
    // 120 = 380.
    QCOMPARE(Presentation::popupTopLeft(QRect(20, 500, 100, 40), popup, screen), QPoint(20, 380));
    // Kept on the screen with a margin of 5.
    QCOMPARE(Presentation::popupTopLeft(QRect(750, 100, 40, 40), popup, screen), QPoint(645, 140));
}

// The popup is at least as wide as the combo and grows to the widest item when that needs more.
void WidgetsTest::comboPopupWidth()
{
    QWidget window;
    window.resize(400, 400);
    auto *combo = new Controls::ComboBox(&window);
    combo->setGeometry(20, 20, 80, 30);
    QCOMPARE(combo->objectName(), QStringLiteral("combobox"));
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    window.show();
    static_cast<QComboBox *>(combo)->showPopup();
    // QComboBox puts its view inside a separate popup container, so size and position are read
    // from the view's parent.
    QWidget *frame = combo->view()->parentWidget();
    QTRY_VERIFY(frame->isVisible());
    QCOMPARE(frame->width(), 80);
    // One pixel is left free between the combo's lower edge and the popup.
    QCOMPARE(frame->y(), combo->mapToGlobal(QPoint(0, combo->height() + 1)).y());
    combo->hidePopup();

    const QString wide = QStringLiteral("a rather wide item text here");
    combo->addItem(wide);
    const int advance = combo->fontMetrics().horizontalAdvance(wide);
    // Guards the premise: with a font so narrow that the item fits in 80 pixels, the width check
    // below would prove nothing.
    QVERIFY(advance > 80);
    static_cast<QComboBox *>(combo)->showPopup();
    QTRY_VERIFY(frame->isVisible());
    QCOMPARE(frame->width(), advance);
    combo->hidePopup();
}

// Uses the real screen, with the window near its lower edge. The combo ends 30 + 30 = 60 below the
// window's top, which lies 80 above the screen's bottom, leaving about 20 pixels, too few for four
// items.
void WidgetsTest::comboOpensUpwardsNearBottom()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setGeometry(screen.left() + 20, screen.bottom() - 80, 300, 70);
    auto *combo = new Controls::ComboBox(&window);
    combo->setGeometry(10, 30, 120, 30);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    static_cast<QComboBox *>(combo)->showPopup();
    QWidget *frame = combo->view()->parentWidget();
    QTRY_VERIFY(frame->isVisible());
    const int comboTop = combo->mapToGlobal(QPoint(0, 0)).y();
    // QRect::bottom() is the last row inside the frame, hence the + 1. The other side leaves the
    // same one-pixel gap as when opening downwards.
    QCOMPARE(frame->geometry().bottom() + 1, comboTop - 1);
    combo->hidePopup();
}

// Covers two separate behaviours: the wheel does not change the choice, and items can be disabled
// and enabled by index.
void WidgetsTest::comboWheelAndDisabledItems()
{
    Controls::ComboBox combo;
    combo.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    combo.resize(100, 30);
    combo.show();
    combo.setCurrentIndex(1);
    // An angle of -120 is one wheel step down, which would take a plain QComboBox from index 1 to
    // 2.
    QWheelEvent wheel(QPointF(5, 5), QPointF(combo.mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&combo, &wheel);
    QCOMPARE(combo.currentIndex(), 1);
    auto *model = qobject_cast<QStandardItemModel *>(combo.model());
    combo.setItemDisabled(2, true);
    QVERIFY(!(model->item(2)->flags() & Qt::ItemIsEnabled));
    // There are three items, so index 7 matches none and the call must pass without effect.
    combo.setItemDisabled(7, true);
    combo.setItemDisabled(2, false);
    QVERIFY(model->item(2)->flags() & Qt::ItemIsEnabled);
}

// The buttons follow the title height: they are squares of that height, with icons 14 pixels
// smaller but at least 12. So 35 gives 21 and 52 gives 38, while 20 would give 6 and is raised to
// 12.
void WidgetsTest::titleBarButtons()
{
    QWidget parent;
    TestDialog dialog(&parent);
    dialog.setHeaderButton(DraggableDialogTitleBar::Close);
    auto *bar = dialog.findChild<DraggableDialogTitleBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->titleHeight(), 35);
    QList<QPushButton *> buttons = bar->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 1);
    QPushButton *close = buttons.first();
    QCOMPARE(close->objectName(), QStringLiteral("draggableDialogCloseButton"));
    QCOMPARE(close->size(), QSize(35, 35));
    QCOMPARE(close->iconSize(), QSize(21, 21));
    bar->setTitleHeight(52);
    QCOMPARE(close->size(), QSize(52, 52));
    QCOMPARE(close->iconSize(), QSize(38, 38));
    bar->setTitleHeight(20);
    QCOMPARE(close->iconSize(), QSize(12, 12));
    // A negative height is taken as 0.
    bar->setTitleHeight(-4);
    QCOMPARE(bar->titleHeight(), 0);
    bar->setTitleHeight(35);

    // Adding minimise keeps the close button and appends after it.
    dialog.setHeaderButton(DraggableDialogTitleBar::Minimize | DraggableDialogTitleBar::Close);
    auto *minimise = bar->findChild<QPushButton *>(QStringLiteral("draggableDialogMinimizeButton"));
    QVERIFY(minimise);
    // Compares pointers: the close button must be the same object, so connections and pointers to
    // it remain valid when the set of buttons changes.
    QCOMPARE(bar->findChild<QPushButton *>(QStringLiteral("draggableDialogCloseButton")), close);
    auto *layout = qobject_cast<QHBoxLayout *>(bar->layout());
    QVERIFY(layout->indexOf(minimise) > layout->indexOf(close));
}

// Drives the title bar with mouse events and checks the dialog's position after a normal drag, a
// drag far outside, a right-button drag and a shrinking parent.
void WidgetsTest::dialogDragAndClamp()
{
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    TestDialog dialog(&parent);
    // As a plain child widget the dialog has its position in the parent's coordinates, which the
    // comparisons rely on. Changing window flags hides a widget, so this comes before show().
    dialog.setWindowFlags(Qt::Widget);
    dialog.setWindowTitle(QStringLiteral("Preferences"));
    dialog.setHeaderButton(DraggableDialogTitleBar::Close);
    dialog.show();
    auto *bar = dialog.findChild<DraggableDialogTitleBar *>();
    auto *title = bar->findChild<QLabel *>(QStringLiteral("draggableDialogTitleLabel"));
    QCOMPARE(title->text(), QStringLiteral("Preferences"));
    QCOMPARE(bar->geometry(), QRect(0, 0, dialog.width(), 35));
    PresentationTest::saveGrab(&dialog, QStringLiteral("frameless-dialog"));

    const QPoint start = dialog.pos();
    const QPoint press = title->geometry().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, press);
    // Built by hand so that the event carries the left button as held, as well as a matching
    // global position.
    QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(30, -10)),
                     QPointF(bar->mapToGlobal(press + QPoint(30, -10))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, press + QPoint(30, -10));
    QCOMPARE(dialog.pos(), start + QPoint(30, -10));

    // Limited to the parent.
    QTest::mousePress(bar, Qt::LeftButton, {}, press);
    // The local point stays at the press and just the global one moves, so the drag has to follow
    // global coordinates. The target far up and left ends at the parent's corner.
    QMouseEvent far(QEvent::MouseMove, QPointF(press),
                    QPointF(bar->mapToGlobal(press) + QPoint(-5000, -5000)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &far);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, press);
    QCOMPARE(dialog.pos(), QPoint(0, 0));

    // A right press does not drag; a press on the close button clicks it.
    const QPoint before = dialog.pos();
    QTest::mousePress(bar, Qt::RightButton, {}, press);
    // The offset points into the parent, so if the dialog stays put it is because of the button
    // and not the limit.
    QMouseEvent rightMove(QEvent::MouseMove, QPointF(press),
                          QPointF(bar->mapToGlobal(press) + QPoint(50, 50)), Qt::NoButton, Qt::RightButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &rightMove);
    QTest::mouseRelease(bar, Qt::RightButton, {}, press);
    QCOMPARE(dialog.pos(), before);

    // The parent shrinking pulls the dialog back inside.
    dialog.move(500, 400);
    // At (500, 400) the dialog lies partly or wholly outside the new 600 by 450 area, and no drag
    // follows, so the parent's resize itself must move it.
    parent.resize(600, 450);
    // QRect::right() is the last column inside, so 599 is the limit for a width of 600, and 449
    // for a height of 450.
    QVERIFY(dialog.geometry().right() <= 599);
    QVERIFY(dialog.geometry().bottom() <= 449);
}

// Showing centres the dialog in its parent: one 300 wide in a parent of 800 lands at x (800 - 300)
// / 2 = 250.
void WidgetsTest::dialogCentresOnShowAndCloses()
{
    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    TestDialog dialog(&parent);
    dialog.setWindowFlags(Qt::Widget);
    dialog.setHeaderButton(DraggableDialogTitleBar::Close);
    dialog.show();
    const QPoint centred = dialog.pos();
    QCOMPARE(centred, QPoint((800 - dialog.width()) / 2, (600 - dialog.height()) / 2));
    dialog.move(10, 10);
    dialog.hide();
    dialog.show();
    // The move to (10, 10) is not remembered; showing the dialog again centres it anew.
    QCOMPARE(dialog.pos(), centred);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("draggableDialogCloseButton")),
                      Qt::LeftButton);
    // The close button ends the dialog as a rejection and reports it once, so a caller can treat
    // it like Cancel.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The touch counterpart of the mouse drag. The dialog keeps its own window flags here, so it gets
// its own wait for exposure.
void WidgetsTest::dialogDragsByTouch()
{
    // Static, so the device is registered once and stays available for the whole run.
    static QTouchDevice *device = QTest::createTouchDevice();
    QWidget parent;
    parent.setGeometry(0, 0, 900, 700);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    TestDialog dialog(&parent);
    dialog.setHeaderButton(DraggableDialogTitleBar::Close);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *bar = dialog.findChild<DraggableDialogTitleBar *>();
    auto *title = bar->findChild<QLabel *>(QStringLiteral("draggableDialogTitleLabel"));
    const QPoint start = dialog.pos();
    const QPoint press = title->geometry().center();
    // Each touchEvent() temporary sends its points when it is destroyed at the end of the
    // statement, so these lines deliver three events in order. The shared id 0 makes them one
    // finger.
    QTest::touchEvent(bar, device).press(0, press, bar);
    QTest::touchEvent(bar, device).move(0, press + QPoint(40, 20), bar);
    QTest::touchEvent(bar, device).release(0, press + QPoint(40, 20), bar);
    QTRY_COMPARE(dialog.pos(), start + QPoint(40, 20));

    // A touch on the close button is no drag: it reaches the button.
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *close = bar->findChild<QPushButton *>(QStringLiteral("draggableDialogCloseButton"));
    const QPoint onClose = close->geometry().center();
    QTest::touchEvent(bar, device).press(0, onClose, bar);
    // A shift of one pixel, as from an unsteady finger, must still count as a tap on the button
    // and leave the dialog where it is.
    QTest::touchEvent(bar, device).move(0, onClose + QPoint(1, 1), bar);
    QTest::touchEvent(bar, device).release(0, onClose + QPoint(1, 1), bar);
    QCOMPARE(dialog.pos(), start + QPoint(40, 20));
    QTRY_COMPARE(finished.count(), 1);
}

PRESENTATION_TEST(WidgetsTest)
#include "tst_widgets.moc"
