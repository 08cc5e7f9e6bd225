/*
 * Checks the number logic beneath the entry widgets with no editor on screen. The tests play the
 * editor's part: typeText puts text and cursor into the adapter's properties, then sendKey
 * delivers a key, and spies record what the adapter reports. The text has to be set before the
 * key, since the key acts on it. A step controller bound to an adapter turns its step signal into
 * a new value and writes it back. The grid helpers and the property watcher are tested without an
 * adapter.
 */
#include "presentation/input/baseunitadapter.h"
#include "presentation/input/numberhelpers.h"
#include "presentation/input/propertywatcher.h"
#include "presentation/input/stepcontroller.h"
#include "presentationtestsupport.h"

#include <QDialog>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>

using Controls::BaseUnitAdapter;

namespace {

// Makes the conversion step callable from the tests and keeps the exact text handed to
// convertToBase, so a test can see how number and unit were put together.
class MhzAdapter : public BaseUnitAdapter
{
public:
    using BaseUnitAdapter::BaseUnitAdapter;
    using BaseUnitAdapter::convertInputTextToValue;
    QStringList availableUnits() override { return {QStringLiteral("kHz"), QStringLiteral("MHz")}; }
    double convertToBase(const QString &text) override
    {
        // Stored before the conversion, so the text is kept even when it is no number.
        lastConverted = text;
        return BaseUnitAdapter::convertToBase(text);
    }
    QString lastConverted;
};

// Tells whether the receiver took the key; false means that the key is left to the editor.
bool sendKey(QObject *receiver, int key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Events start out accepted, so without this an untouched key would look handled.
    press.setAccepted(false);
    QCoreApplication::sendEvent(receiver, &press);
    return press.isAccepted();
}

// Sets the text before the cursor, because the position refers to the new text. A negative cursor
// means the end of the text.
void typeText(BaseUnitAdapter &adapter, const QString &text, int cursor = -1)
{
    adapter.setProperty("inputText", text);
    adapter.setProperty("cursorPos", cursor < 0 ? text.size() : cursor);
}

} // namespace

class NumberInputTest : public QObject
{
    Q_OBJECT
private slots:
    void toStringTrimsZeros_data();
    void toStringTrimsZeros();
    void convertToBaseReadsNumberBeforeUnit_data();
    void convertToBaseReadsNumberBeforeUnit();
    void preferredUnitReplacesTypedUnit();
    void stepKeysOnlyReport();
    void periodInsertsOnce();
    void plusMinus_data();
    void plusMinus();
    void confirmClampsAndClosesModalDialog();
    void confirmClampsToTheBottom();
    void confirmUnchangedStillReports();
    void confirmRefusesNonNumbers_data();
    void confirmRefusesNonNumbers();
    void escPolicy();
    void keyCallbackSuppressesConfirmation();
    void cursorCrossingUnitIsReported();

    void scientificNotation_data();
    void scientificNotation();
    void step125Grid_data();
    void step125Grid();
    void step125Values_data();
    void step125Values();
    void nonFiniteReturnsAtOnce();
    void linearStepAndWriteBack();
    void adapterDestructionUnbinds();

    void watcherSignalsAndCallbacks();
    void watcherForgetsDestroyedObjects();
};

void NumberInputTest::toStringTrimsZeros_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5") << 1.5 << 3 << "1.5";
    // The zeros in front of the point have to survive the trimming: "100.000" becomes "100", not
    // "1".
    QTest::newRow("100") << 100.0 << 3 << "100";
    QTest::newRow("no decimals") << 2.0 << 0 << "2";
    QTest::newRow("0.1") << 0.1 << 2 << "0.1";
    QTest::newRow("negative") << -0.25 << 3 << "-0.25";
}

void NumberInputTest::toStringTrimsZeros()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Utils::toString(value, decimals), text);
}

void NumberInputTest::convertToBaseReadsNumberBeforeUnit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // The plain adapter drops the unit without scaling by it, so this is 12.5 and not 12500000.
    QTest::newRow("with unit") << "12.5 MHz" << 12.5;
    QTest::newRow("exponent") << "1e3" << 1000.0;
    QTest::newRow("plain") << "-7" << -7.0;
}

void NumberInputTest::convertToBaseReadsNumberBeforeUnit()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    BaseUnitAdapter adapter;
    QCOMPARE(adapter.convertToBase(text), value);
}

void NumberInputTest::preferredUnitReplacesTypedUnit()
{
    MhzAdapter adapter;
    QString unit;
    // The unit is read and written: it goes in empty and comes back as the unit found in the text.
    adapter.convertInputTextToValue(QStringLiteral("5 kHz"), unit);
    QCOMPARE(unit, QStringLiteral("kHz"));
    QCOMPARE(adapter.lastConverted, QStringLiteral("5 kHz"));
    // A unit that is already set wins over the typed one. The number stays, and "5MHz" is what
    // gets converted.
    unit = QStringLiteral("MHz");
    adapter.convertInputTextToValue(QStringLiteral("5 kHz"), unit);
    QCOMPARE(adapter.lastConverted, QStringLiteral("5MHz"));
    // Text that is no number is NaN, never a silent 0.
    QVERIFY(std::isnan(adapter.BaseUnitAdapter::convertToBase(QStringLiteral("abc"))));
}

void NumberInputTest::stepKeysOnlyReport()
{
    BaseUnitAdapter adapter;
    adapter.setRealValue(3);
    QSignalSpy steps(&adapter, &BaseUnitAdapter::stepBy);
    // Both keys are taken, and each reports the current value with a direction, +1 or -1.
    QVERIFY(sendKey(&adapter, Qt::Key_Up));
    QVERIFY(sendKey(&adapter, Qt::Key_PageDown));
    QCOMPARE(steps.count(), 2);
    QCOMPARE(steps.at(0).at(0).toDouble(), 3.0);
    QCOMPARE(steps.at(0).at(1).toInt(), 1);
    QCOMPARE(steps.at(1).at(1).toInt(), -1);
    // The adapter does not step by itself. Changing the value is left to whoever listens to the
    // signal, such as a step controller.
    QCOMPARE(adapter.getRealValue(), 3.0);
    // Digits are left to the editor.
    QVERIFY(!sendKey(&adapter, Qt::Key_5, QStringLiteral("5")));
}

void NumberInputTest::periodInsertsOnce()
{
    BaseUnitAdapter adapter;
    QSignalSpy special(&adapter, &BaseUnitAdapter::specialKeyHandled);
    typeText(adapter, QStringLiteral("12"), 2);
    QVERIFY(sendKey(&adapter, Qt::Key_Period, QStringLiteral(".")));
    QCOMPARE(special.count(), 1);
    // The point goes in at position 2 and the reported position is 3, right behind it.
    QCOMPARE(special.at(0), (QVariantList{QStringLiteral("12."), 3, 0, 3}));
    typeText(adapter, QStringLiteral("1.2"), 1);
    // The second point is accepted but not reported: the key is swallowed, so it does not reach
    // the editor as plain text either.
    QVERIFY(sendKey(&adapter, Qt::Key_Period, QStringLiteral(".")));
    QCOMPARE(special.count(), 1);
}

void NumberInputTest::plusMinus_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("position");
    // Position 1 is right behind the new sign, although the cursor was at the end of the text
    // before.
    QTest::newRow("plain") << "5"
                           << "-5" << 1;
    QTest::newRow("negative") << "-5"
                              << "5" << 0;
    // A plus is replaced by the minus, not kept behind it as "-+5".
    QTest::newRow("plus sign") << "+5"
                               << "-5" << 1;
    // The sign can be entered before any digit.
    QTest::newRow("empty") << ""
                           << "-" << 1;
}

void NumberInputTest::plusMinus()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QFETCH(int, position);
    BaseUnitAdapter adapter;
    QSignalSpy special(&adapter, &BaseUnitAdapter::specialKeyHandled);
    typeText(adapter, text);
    // A start of -1 with length 0 stands for no selection.
    adapter.setProperty("selectionStart", -1);
    adapter.setProperty("selectionLen", 0);
    QVERIFY(sendKey(&adapter, Qt::Key_plusminus));
    QCOMPARE(special.count(), 1);
    QCOMPARE(special.at(0), (QVariantList{result, position, 0, position}));
}

void NumberInputTest::confirmClampsAndClosesModalDialog()
{
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    // As a child of the dialog the adapter can reach it, which is how Return closes it below.
    auto *adapter = new BaseUnitAdapter(&dialog);
    QDoubleValidator validator(0, 10, 3);
    adapter->setValidator(&validator);
    QSignalSpy finished(adapter, &BaseUnitAdapter::editingFinished);
    typeText(*adapter, QStringLiteral("12"));
    QVERIFY(sendKey(adapter, Qt::Key_Return, QStringLiteral("\n")));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), 10.0);
    QCOMPARE(adapter->getRealValue(), 10.0);
    QCOMPARE(adapter->getInputText(), QStringLiteral("10"));
    // Two texts are kept after clamping: the shown one follows the value, 10, and the accepted one
    // is what was typed, 12.
    QCOMPARE(adapter->getLastAcceptedInputText(), QStringLiteral("12"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void NumberInputTest::confirmClampsToTheBottom()
{
    BaseUnitAdapter adapter;
    QDoubleValidator validator(-5, 10, 3);
    adapter.setValidator(&validator);
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    typeText(adapter, QStringLiteral("-8"));
    QVERIFY(sendKey(&adapter, Qt::Key_Return, QStringLiteral("\n")));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), -5.0);
    // Values set from code are held to the validator's range as well, not just typed ones.
    adapter.setRealValue(-7.5);
    QCOMPARE(adapter.getRealValue(), -5.0);
}

void NumberInputTest::confirmUnchangedStillReports()
{
    BaseUnitAdapter adapter;
    adapter.setRealValue(4);
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    typeText(adapter, QStringLiteral("4"));
    // The keypad's Enter confirms just like Return, and an equal value is still reported so that
    // listeners see each confirmation.
    sendKey(&adapter, Qt::Key_Enter);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), 4.0);
}

void NumberInputTest::confirmRefusesNonNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters") << "abc";
    // A unit without a number in front gives no value to scale.
    QTest::newRow("unit only") << "MHz";
    QTest::newRow("inf") << "inf";
    QTest::newRow("negative inf") << "-inf";
    QTest::newRow("nan") << "nan";
    // Empty input must not be taken for 0.
    QTest::newRow("empty") << "";
}

void NumberInputTest::confirmRefusesNonNumbers()
{
    QFETCH(QString, text);
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    auto *adapter = new BaseUnitAdapter(&dialog);
    // Gives the adapter a value other than 0, so that a wrongly committed 0 would show.
    adapter->setRealValue(2.5);
    QSignalSpy finished(adapter, &BaseUnitAdapter::editingFinished);
    QSignalSpy special(adapter, &BaseUnitAdapter::specialKeyHandled);
    QSignalSpy rejected(adapter, &BaseUnitAdapter::inputRejected);
    typeText(*adapter, text);
    QVERIFY(sendKey(adapter, Qt::Key_Return, QStringLiteral("\n")));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(adapter->getRealValue(), 2.5);
    // One refusal gives one report, with a message that is not empty.
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!rejected.at(0).at(0).toString().isEmpty());
    // The editor is told to show the stored text again, cursor after its number.
    QCOMPARE(special.count(), 1);
    QCOMPARE(special.at(0), (QVariantList{QStringLiteral("2.5"), 3, 0, 0}));
    QVERIFY(dialog.isVisible());
}

void NumberInputTest::escPolicy()
{
    QDialog dialog;
    dialog.show();
    auto *adapter = new BaseUnitAdapter(&dialog);
    adapter->setRealValue(1.25);
    QSignalSpy special(adapter, &BaseUnitAdapter::specialKeyHandled);
    adapter->setEscKeyPolicy(BaseUnitAdapter::EscRestoreInput);
    QVERIFY(sendKey(adapter, Qt::Key_Escape));
    QVERIFY(dialog.isVisible());
    // The stored value comes back as "1.25", with position 4 right behind it.
    QCOMPARE(special.at(0), (QVariantList{QStringLiteral("1.25"), 4, 0, 0}));
    // The policy can be changed between keys, and the next Esc follows it. The dialog is closed
    // although it is not modal.
    adapter->setEscKeyPolicy(BaseUnitAdapter::EscRejectDialog);
    QVERIFY(sendKey(adapter, Qt::Key_Escape));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void NumberInputTest::keyCallbackSuppressesConfirmation()
{
    BaseUnitAdapter adapter;
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    int calls = 0;
    adapter.setKeyCallback(Qt::Key_Return, [&calls](QKeyEvent *) {
        ++calls;
        // True tells the adapter that the key is dealt with, so its own confirmation is skipped.
        return true;
    });
    typeText(adapter, QStringLiteral("3"));
    QVERIFY(sendKey(&adapter, Qt::Key_Return));
    QCOMPARE(calls, 1);
    QCOMPARE(finished.count(), 0);
    // An empty function removes the callback, and the same key confirms again: calls stays at 1
    // while finished goes to 1.
    adapter.setKeyCallback(Qt::Key_Return, {});
    QVERIFY(sendKey(&adapter, Qt::Key_Return));
    QCOMPARE(calls, 1);
    QCOMPARE(finished.count(), 1);
}

void NumberInputTest::cursorCrossingUnitIsReported()
{
    BaseUnitAdapter adapter;
    adapter.setInputText(QStringLiteral("12MHz"));
    QSignalSpy crossed(&adapter, &BaseUnitAdapter::cursorPosCrossUnit);
    adapter.setProperty("inputText", QStringLiteral("12MHz"));
    // Position 2 is right behind the number and still belongs to it, so nothing is reported.
    adapter.setProperty("cursorPos", 2);
    QCOMPARE(crossed.count(), 0);
    // Position 4 lies inside the unit, between H and z. The report names 2, where the unit begins,
    // and ends with the new position.
    adapter.setProperty("cursorPos", 4);
    QCOMPARE(crossed.count(), 1);
    QCOMPARE(crossed.at(0), (QVariantList{QStringLiteral("12MHz"), 2, 0, 2, 4}));
}

void NumberInputTest::scientificNotation_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("mantissa");
    QTest::addColumn<int>("exponent");
    QTest::newRow("1234") << 1234.0 << 1.234 << 3;
    // The mantissa's size is at least 1 and below 10, so 0.05 is 5 times ten to the -2.
    QTest::newRow("0.05") << 0.05 << 5.0 << -2;
    // The sign stays with the mantissa; the exponent comes from the size alone, 250 = 2.5 * 100.
    QTest::newRow("-250") << -250.0 << -2.5 << 2;
    QTest::newRow("0") << 0.0 << 0.0 << 0;
    QTest::newRow("1e-11") << 1e-11 << 1.0 << -11;
    // Values this close to zero count as zero and get exponent 0, while 1e-11 above keeps its own.
    QTest::newRow("1e-16 is zero") << 1e-16 << 0.0 << 0;
}

void NumberInputTest::scientificNotation()
{
    QFETCH(double, value);
    QFETCH(double, mantissa);
    QFETCH(int, exponent);
    const QPair<double, int> n = Utils::getScientificNotation(value);
    // Scaling by powers of ten can leave rounding in the last digits, so the mantissa is compared
    // with a tolerance and printed in full on failure.
    QVERIFY2(qAbs(n.first - mantissa) < 1e-12, qPrintable(QString::number(n.first, 'g', 17)));
    QCOMPARE(n.second, exponent);
}

void NumberInputTest::step125Grid_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("onGrid");
    // On the grid are 0 and values of size 1, 2 or 5 times a power of ten, of either sign and far
    // apart in size.
    for (double v : {0.0, 2e-6, 500.0, -5.0, 1e-16, 1e-11, 2e-13, 5e300})
        QTest::newRow(qPrintable(QString::number(v))) << v << true;
    // Written with a mantissa these are 3, 2.5 and 7.5, none of which is 1, 2 or 5.
    for (double v : {3.0, 0.25, 7.5})
        QTest::newRow(qPrintable(QString::number(v))) << v << false;
}

void NumberInputTest::step125Grid()
{
    QFETCH(double, value);
    QFETCH(bool, onGrid);
    QCOMPARE(Utils::isStep125Value(value), onGrid);
}

void NumberInputTest::step125Values_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("next");
    // A value between two grid points goes to the neighbour in the step's direction: 3 becomes 5
    // upwards and 2 downwards.
    QTest::newRow("3 up") << 3.0 << 1 << 5.0;
    QTest::newRow("0.3 up") << 0.3 << 1 << 0.5;
    // After 5 comes 1 of the next decade, and below 1 comes 5 of the previous one.
    QTest::newRow("5 up") << 5.0 << 1 << 10.0;
    QTest::newRow("7 up") << 7.0 << 1 << 10.0;
    QTest::newRow("10 up") << 10.0 << 1 << 20.0;
    QTest::newRow("0.5 up") << 0.5 << 1 << 1.0;
    QTest::newRow("3 down") << 3.0 << -1 << 2.0;
    QTest::newRow("1 down") << 1.0 << -1 << 0.5;
    QTest::newRow("0.5 down") << 0.5 << -1 << 0.2;
    QTest::newRow("20 down") << 20.0 << -1 << 10.0;
    // Up means towards larger values, so a negative number loses size: -3 becomes -2, and
    // downwards -5.
    QTest::newRow("-3 up") << -3.0 << 1 << -2.0;
    QTest::newRow("-3 down") << -3.0 << -1 << -5.0;
    QTest::newRow("-1 up") << -1.0 << 1 << -0.5;
    // Just the sign of the step counts. Five positions up from 3 would be 200, but the result is
    // 5.
    QTest::newRow("+5 is one position") << 3.0 << 5 << 5.0;
    // Without a direction the value is returned as it is, even off the grid.
    QTest::newRow("0 steps") << 3.0 << 0 << 3.0;
    // Zero has no decade to step within, so it stays, and so do values small enough to count as
    // zero.
    QTest::newRow("zero stays") << 0.0 << 1 << 0.0;
    QTest::newRow("tiny stays") << 1e-16 << 1 << 1e-16;
    QTest::newRow("1e-11 up moves") << 1e-11 << 1 << 2e-11;
    QTest::newRow("1e-11 down") << 1e-11 << -1 << 5e-12;
    QTest::newRow("1e-13 up") << 1e-13 << 1 << 2e-13;
    QTest::newRow("1e9 up") << 1e9 << 1 << 2e9;
}

void NumberInputTest::step125Values()
{
    QFETCH(double, value);
    QFETCH(int, step);
    QFETCH(double, next);
    Controls::Step125Controller controller;
    QSignalSpy stepped(&controller, &Controls::StepController::stepped);
    controller.stepBy(value, step);
    // The signal comes even when the value does not move, as in the zero rows.
    QCOMPARE(stepped.count(), 1);
    const double got = stepped.at(0).at(0).toDouble();
    // The tolerance is relative, so that 5e-12 is checked as strictly as 2e9. For an expected 0 it
    // is 0, and the match has to be exact.
    QVERIFY2(qAbs(got - next) <= 1e-12 * qAbs(next), qPrintable(QString::number(got, 'g', 17)));
}

void NumberInputTest::nonFiniteReturnsAtOnce()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Infinity divided by ten is still infinity, so a loop that scales the mantissa into range
    // would not end without an early return.
    QVERIFY(std::isinf(Utils::getScientificNotation(inf).first));
    QVERIFY(std::isinf(Utils::getScientificNotation(-inf).first));
    QVERIFY(std::isnan(Utils::getScientificNotation(nan).first));
    QVERIFY(!Utils::isStep125Value(inf));
    QVERIFY(!Utils::isStep125Value(nan));
    // Stepping hands non-finite values back unchanged. QCOMPARE does for the infinities, but NaN
    // differs from itself and needs isnan.
    QCOMPARE(Controls::Step125Controller::nextValue(inf, 1), inf);
    QCOMPARE(Controls::Step125Controller::nextValue(-inf, -1), -inf);
    QVERIFY(std::isnan(Controls::Step125Controller::nextValue(nan, 1)));
}

void NumberInputTest::linearStepAndWriteBack()
{
    Controls::StepController linear;
    linear.setSingleStep(0.25);
    QSignalSpy stepped(&linear, &Controls::StepController::stepped);
    // The linear controller does use the count: 1.0 - 2 * 0.25 = 0.5.
    linear.stepBy(1.0, -2);
    QCOMPARE(stepped.at(0).at(0).toDouble(), 0.5);

    BaseUnitAdapter adapter;
    QDoubleValidator validator(0, 10, 3);
    adapter.setValidator(&validator);
    adapter.setRealValue(10);
    Controls::Step125Controller controller;
    controller.setAdapter(&adapter);
    QSignalSpy finished(&adapter, &BaseUnitAdapter::editingFinished);
    // The key travels from the adapter's step signal through the controller and back. The grid
    // gives 20, the validator holds it at 10, and the commit is still reported.
    QVERIFY(sendKey(&adapter, Qt::Key_Up));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toDouble(), 10.0);
    QCOMPARE(adapter.getRealValue(), 10.0);
    // The next point below 10 is 5, which is in range and also replaces the shown text.
    QVERIFY(sendKey(&adapter, Qt::Key_Down));
    QCOMPARE(adapter.getRealValue(), 5.0);
    QCOMPARE(adapter.getInputText(), QStringLiteral("5"));

    // Rebinding drops the old adapter's connections.
    BaseUnitAdapter other;
    controller.setAdapter(&other);
    // The old adapter still takes the key, but nothing writes a step back to it, so it keeps its
    // 5.
    sendKey(&adapter, Qt::Key_Down);
    QCOMPARE(adapter.getRealValue(), 5.0);
}

void NumberInputTest::adapterDestructionUnbinds()
{
    Controls::StepController controller;
    {
        BaseUnitAdapter adapter;
        controller.setAdapter(&adapter);
        QCOMPARE(controller.adapter(), &adapter);
    }
    // The controller has to notice the destruction by itself, as nobody called setAdapter again; a
    // kept pointer would dangle.
    QCOMPARE(controller.adapter(), nullptr);
    QSignalSpy stepped(&controller, &Controls::StepController::stepped);
    // Without an adapter a step is still computed and reported, just not written back.
    controller.stepBy(1, 1);
    QCOMPARE(stepped.count(), 1);
}

void NumberInputTest::watcherSignalsAndCallbacks()
{
    QObject object;
    // Exists before watching begins, so a later change to it does not count as its first value.
    object.setProperty("kept", 1);
    Utils::PropertyWatcher watcher;
    QSignalSpy changed(&watcher, &Utils::PropertyWatcher::propertyChanged);
    QSignalSpy initialized(&watcher, &Utils::PropertyWatcher::propertyInitialized);
    QVariantList seen;
    watcher.watchProperty(&object, QStringLiteral("kept"), [&seen](const QVariant &v) { seen << v; });
    // Watching the same property of the same object again keeps the first callback; this one would
    // fail the test if it ran.
    watcher.watchProperty(&object, QStringLiteral("kept"),
                          [](const QVariant &) { QFAIL("second callback"); });
    // Watched before it exists and without a callback, which leaves just the signals.
    watcher.watchProperty(&object, QStringLiteral("fresh"), {});

    // Qt drops a set to the same value before any event; a change event without a change still
    // reaches the callback but neither signal.
    QDynamicPropertyChangeEvent same("kept");
    QCoreApplication::sendEvent(&object, &same);
    QCOMPARE(seen, (QVariantList{1}));
    QCOMPARE(changed.count(), 0);

    object.setProperty("fresh", QStringLiteral("x"));
    QCOMPARE(changed.count(), 1);
    // There was no value before, so the old one is an invalid QVariant. That is also what makes
    // this change count as an initialisation.
    QVERIFY(!changed.at(0).at(2).isValid());
    QCOMPARE(initialized.count(), 1);
    QCOMPARE(initialized.at(0).at(2).toString(), QStringLiteral("x"));

    object.setProperty("kept", 2);
    QCOMPARE(changed.count(), 2);
    // The old value comes before the new one, here 1 and then 2.
    QCOMPARE(changed.at(1).at(2).toInt(), 1);
    QCOMPARE(changed.at(1).at(3).toInt(), 2);
    // The property had a value when the watch began, so this change adds no initialisation.
    QCOMPARE(initialized.count(), 1);
}

void NumberInputTest::watcherForgetsDestroyedObjects()
{
    Utils::PropertyWatcher watcher;
    QSignalSpy changed(&watcher, &Utils::PropertyWatcher::propertyChanged);
    QObject survivor;
    {
        QObject doomed;
        watcher.watchProperty(&doomed, QStringLiteral("a"), {});
        watcher.watchProperty(&doomed, QStringLiteral("b"), {});
        // Has the same property name as the doomed object, so forgetting that one must go by
        // object and not by name.
        watcher.watchProperty(&survivor, QStringLiteral("a"), {});
    }
    // The doomed object is gone by now; the watch on the survivor must still work and report
    // exactly once.
    survivor.setProperty("a", 5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QObject *>(), &survivor);
}

PRESENTATION_TEST(NumberInputTest)
#include "tst_numberinput.moc"
