/*
 * Checks typed value profiles whose data live outside them: a profile reads through a getter and
 * writes through a setter, and the tests watch the outside value, the setter calls and the
 * signals. A given value is first brought into range or to a valid entry, and the setter is
 * skipped when that leaves nothing to change. Adapters put steps, list positions and text on top,
 * and their results end up in the same setter. Some tests assign the outside value directly, to
 * start from a known state without a setter call.
 */
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <limits>
#include <profilevalues/enumprofile.h>
#include <profilevalues/numprofile.h>
#include <profilevalues/profileadapters.h>

using Profile::BaseProfile;

namespace {

// A value held outside the profile, with a count of setter calls.
struct Backing
{
    double value = 0.0;
    int sets = 0;
    // The caller owns the returned profile. Both lambdas hold the address of this Backing, so it
    // must outlive the profile and must not be moved; the tests declare it before the unique_ptr,
    // so the profile is destroyed first.
    Profile::NumProfile<double> *make()
    {
        return new Profile::NumProfile<double>(
            [this](const double &v) {
                value = v;
                ++sets;
            },
            [this] { return value; });
    }
};

// The values are not positions and zero is no member, so mixing up a key with an index shows: Blue
// is 4, but comes second in a list after Red.
enum class Colour { Red = 1, Green = 2, Blue = 4, White = 8 };

} // namespace

class TestProfileValues : public QObject
{
    Q_OBJECT

private slots:
    void tinyChangeCallsNoSetter();
    void limits_data();
    void limits();
    void limitSettersRefuseCrossing();
    void noSetterMeansReadOnly();
    void enumValueOutsideEntriesBecomesFirst();
    void enumEntriesChange();
    void enumAdapter();
    void step125_data();
    void step125();
    void fixedAndScaleParameterFloors();
    void adapterStepGuards();
    void variantConversions();
    void fixupText_data();
    void fixupText();
    void unitTool();
};

void TestProfileValues::tinyChangeCallsNoSetter()
{
    Backing b;
    b.value = 1.0;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    QSignalSpy changed(p.get(), &BaseProfile::profileChanged);
    // A difference of 5e-11 counts as no change, so neither setter nor signal fires. NaN is
    // dropped as well, and 1.5 is the first value to get through.
    p->setValue(1.0 + 5e-11);
    QCOMPARE(b.sets, 0);
    QCOMPARE(changed.count(), 0);
    p->setValue(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(b.sets, 0);
    p->setValue(1.5);
    QCOMPARE(b.sets, 1);
    QCOMPARE(b.value, 1.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<BaseProfile::ChangedType>(), BaseProfile::ValueChanged);
}

void TestProfileValues::limits_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("expected");
    QTest::newRow("above") << 0.0 << 10.0 << 12.0 << 10.0;
    QTest::newRow("below") << 0.0 << 10.0 << -1.0 << 0.0;
    QTest::newRow("inside") << 0.0 << 10.0 << 3.0 << 3.0;
    // A minimum of 5 above a maximum of 3 switches limiting off, so 12 passes unchanged.
    QTest::newRow("inverted limits do not limit") << 5.0 << 3.0 << 12.0 << 12.0;
    QTest::newRow("infinity to maximum") << 0.0 << 10.0 << std::numeric_limits<double>::infinity() << 10.0;
}

void TestProfileValues::limits()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, given);
    QFETCH(double, expected);
    Backing b;
    // 4 differs from the expected result in each row, so a write that never happened cannot pass.
    b.value = 4.0;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    // Inverted limits can only be reached by setting the members directly.
    p->minimum = minimum;
    p->maximum = maximum;
    p->setValue(given);
    QCOMPARE(b.value, expected);
}

void TestProfileValues::limitSettersRefuseCrossing()
{
    Backing b;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    QCOMPARE(p->maximum, 1.7976931348623157e308);
    QCOMPARE(p->minimum, -1.7976931348623157e308);
    QCOMPARE(p->decimals, 0);
    QVERIFY(p->formatFlag);
    QCOMPARE(p->stepPolicyType, 0);
    p->setMaximum(10.0);
    // 11 lies above the maximum of 10, so the old minimum stays; below, a maximum of 1 under the
    // minimum of 2 is refused in the same way.
    p->setMinimum(11.0);
    QCOMPARE(p->minimum, -1.7976931348623157e308);
    p->setMinimum(2.0);
    p->setMaximum(1.0);
    QCOMPARE(p->maximum, 10.0);
    QCOMPARE(b.value, 0.0); // limits leave the value alone
    QCOMPARE(b.sets, 0);
}

void TestProfileValues::noSetterMeansReadOnly()
{
    double value = 3.0;
    Profile::NumProfile<double> p(nullptr, [&value] { return value; });
    QVERIFY(p.isReadOnly());
    QSignalSpy changed(&p, &BaseProfile::profileChanged);
    p.setValue(7.0);
    QCOMPARE(value, 3.0);
    QCOMPARE(changed.count(), 0);
    Backing b;
    std::unique_ptr<Profile::NumProfile<double>> writable(b.make());
    QVERIFY(!writable->isReadOnly());
}

void TestProfileValues::enumValueOutsideEntriesBecomesFirst()
{
    int value = 8;
    QList<int> given;
    Profile::EnumProfile<int> p(
        [&](const int &v) {
            given << v;
            value = v;
        },
        [&value] { return value; }, {{1, "one"}, {8, "eight"}, {4, "four"}, {2, "two"}});
    QCOMPARE(p.entries.size(), 4);
    QCOMPARE(p.entries.at(1).first, 2); // ascending key order
    // 3 is no key, so the first entry after sorting, 1, is written in its place, whatever order
    // the entries were passed in.
    p.setValue(3);
    QCOMPARE(given, QList<int>{1});
    p.setValue(3); // already 1: nothing new
    QCOMPARE(given, QList<int>{1});
}

void TestProfileValues::enumEntriesChange()
{
    Colour value = Colour::Blue;
    QList<Colour> given;
    Profile::EnumProfile<Colour> p(
        [&](const Colour &c) {
            given << c;
            value = c;
        },
        [&value] { return value; }, {{Colour::Red, "red"}, {Colour::Blue, "blue"}});
    QSignalSpy changed(&p, &BaseProfile::profileChanged);
    p.setEntries(p.entries);
    QCOMPARE(changed.count(), 0);
    // Blue is missing from the new entries, so the value moves to Green, the first of them.
    // EntriesChanged is sent ahead of the signal for the value, so a listener hears of the new
    // entries first.
    p.setEntries({{Colour::Green, "green"}, {Colour::White, "white"}});
    QCOMPARE(changed.count(), 2); // entries, then the value that moved
    QCOMPARE(changed.at(0).at(0).value<BaseProfile::ChangedType>(), BaseProfile::EntriesChanged);
    QCOMPARE(given, QList<Colour>{Colour::Green});
    // Same values with another text is a change.
    p.setEntries({{Colour::Green, "GREEN"}, {Colour::White, "white"}});
    QCOMPARE(changed.count(), 3);
    QCOMPARE(given.size(), 1);
}

void TestProfileValues::enumAdapter()
{
    int value = 5;
    Profile::EnumProfile<int> p([&](const int &v) { value = v; }, [&value] { return value; },
                                {{0, "Image"}, {1, "S2P"}, {2, "CSV"}});
    Profile::EnumProfileAdapter<int> adapter(&p);
    QCOMPARE(adapter.entryTexts(), (QStringList{"Image", "S2P", "CSV"}));
    QCOMPARE(adapter.currentIndex(), 0); // 5 is no entry's value
    adapter.setCurrentIndex(2);
    QCOMPARE(value, 2);
    QCOMPARE(adapter.currentIndex(), 2);
    adapter.setCurrentIndex(7); // not a position: ignored
    adapter.setCurrentIndex(-1);
    QCOMPARE(value, 2);
}

void TestProfileValues::step125_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("next");
    QTest::addColumn<double>("previous");
    const double inf = std::numeric_limits<double>::infinity();
    // The values step along 1, 2, 5 in each power of ten. Going down from 1 crosses into the lower
    // decade, to 0.5; a start between two marks goes to its neighbours, so 0.3 gives 0.5 and 0.2.
    QTest::newRow("1") << 1.0 << 2.0 << 0.5;
    QTest::newRow("2") << 2.0 << 5.0 << 1.0;
    QTest::newRow("5") << 5.0 << 10.0 << 2.0;
    QTest::newRow("10") << 10.0 << 20.0 << 5.0;
    QTest::newRow("0.3") << 0.3 << 0.5 << 0.2;
    QTest::newRow("0.5") << 0.5 << 1.0 << 0.2;
    QTest::newRow("1e-11") << 1e-11 << 2e-11 << 5e-12;
    QTest::newRow("3e-12") << 3e-12 << 5e-12 << 2e-12;
    // From here on the start is zero, negative, infinite or the smallest double, and both
    // directions give it back unchanged.
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0;
    QTest::newRow("negative") << -4.0 << -4.0 << -4.0;
    QTest::newRow("infinity") << inf << inf << inf;
    QTest::newRow("smallest denormal") << 5e-324 << 5e-324 << 5e-324;
}

void TestProfileValues::step125()
{
    QFETCH(double, from);
    QFETCH(double, next);
    QFETCH(double, previous);
    double v = from;
    // The rule reads v through the getter and does not change it, so next and previous start from
    // the same number, and assigning NaN to v is enough for the last checks.
    Profile::NumStepPolicy125<double> rule([&v] { return v; }, 1e-10);
    QCOMPARE(rule.nextValue(), next);
    QCOMPARE(rule.previousValue(), previous);
    v = std::numeric_limits<double>::quiet_NaN();
    QVERIFY(std::isnan(rule.nextValue()));
    QVERIFY(std::isnan(rule.previousValue()));
}

void TestProfileValues::fixedAndScaleParameterFloors()
{
    Backing b;
    b.value = 10.0;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    Profile::NumProfileAdapter<double> adapter(p.get());
    // The fixed step of -3 is raised to 1, so 10 goes to 11. Text is accepted too: "2.5" further
    // down takes 11 to 8.5.
    p->stepPolicy->setParameter(-3);
    adapter.stepUp();
    QCOMPARE(b.value, 11.0);
    p->stepPolicy->setParameter(QVariant(0));
    adapter.stepUp();
    adapter.stepDown();
    QCOMPARE(b.value, 11.0);
    p->stepPolicy->setParameter(QStringLiteral("2.5"));
    adapter.stepDown();
    QCOMPARE(b.value, 8.5);

    p->setStepPolicy(1, 0.5); // used unchanged here: a factor below 1
    adapter.stepUp();         // 8.5 * 0.5 is smaller: the step goes to the maximum
    QCOMPARE(b.value, p->maximum);
    // Written straight to the Backing, because the step above left the value at the maximum.
    // setStepPolicy took 0.5 as it was, but setParameter does not: 8 * 1.0 stays 8.
    b.value = 8.0;
    p->stepPolicy->setParameter(0.5); // floors to 1.0
    adapter.stepUp();
    QCOMPARE(b.value, 8.0);
    p->stepPolicy->setParameter(QVariant(QStringLiteral("not a number")));
    adapter.stepDown(); // factor 0 floors to 1.0
    QCOMPARE(b.value, 8.0);
}

void TestProfileValues::adapterStepGuards()
{
    Backing b;
    b.value = 10.0;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    p->setMinimum(1.0);
    p->setMaximum(1000.0);
    Profile::NumProfileAdapter<double> adapter(p.get());

    // 10 * 1e308 exceeds the largest double, about 1.8e308; the infinite result is then limited to
    // the maximum of 1000.
    p->setStepPolicy(1, 1e308); // overflows to infinity
    adapter.stepUp();
    QCOMPARE(b.value, 1000.0);

    b.value = 10.0;
    // Adding -2 would give 8, below the starting 10, so an upward step that would go down lands on
    // the maximum instead. Downwards, 10 - (-2) = 12 is caught in the same spirit.
    p->setStepPolicy(0, -2.0); // a backwards fixed step
    adapter.stepUp();
    QCOMPARE(b.value, 1000.0);
    b.value = 10.0;
    adapter.stepDown(); // larger than the value: the smallest normal double, limited to 1
    QCOMPARE(b.value, 1.0);

    p->setStepPolicy(2, QVariant());
    b.value = 20.0;
    adapter.stepDown();
    QCOMPARE(b.value, 10.0);
    adapter.stepUp();
    QCOMPARE(b.value, 20.0);

    // An unknown policy number leaves stepPolicy null, so the pointer must be tested before use;
    // the adapter ignores both steps.
    p->setStepPolicy(9, 1.0);
    QVERIFY(!p->stepPolicy);
    adapter.stepUp();
    adapter.stepDown();
    QCOMPARE(b.value, 20.0);
}

void TestProfileValues::variantConversions()
{
    Backing b;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    p->setVariantValue(QStringLiteral("7.25"));
    QCOMPARE(b.value, 7.25);
    // An invalid variant converts to 0.0 and is written like a normal value, not ignored. No
    // limits are set here that would move it.
    p->setVariantValue(QVariant());
    QCOMPARE(b.value, 0.0);
    QCOMPARE(p->variantValue().userType(), int(QMetaType::Double));

    bool on = false;
    Profile::Profile<bool> flag([&on](const bool &v) { on = v; }, [&on] { return on; });
    flag.setVariantValue(1);
    QVERIFY(on);
    QCOMPARE(flag.variantValue(), QVariant(true));

    Colour c = Colour::Red;
    Profile::EnumProfile<Colour> colour([&c](const Colour &v) { c = v; }, [&c] { return c; },
                                        {{Colour::Red, "red"}, {Colour::Blue, "blue"}});
    // 4 is the number behind Blue, not a position in the entries.
    colour.setVariantValue(4);
    QCOMPARE(c, Colour::Blue);
    colour.setVariantValue(QStringLiteral("x")); // zero is no entry: the first entry
    QCOMPARE(c, Colour::Red);
    QCOMPARE(colour.variantValue().toInt(), 1);
}

void TestProfileValues::fixupText_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // The frequency rows start from 1 GHz with limits of 10 kHz and 10 GHz, set in fixupText. Text
    // with no readable number or with a refused unit falls back to the current value, hence 1GHz;
    // a number out of range goes to the nearer limit. Expected texts carry no padding zeros, even
    // with 3 decimals.
    QTest::newRow("prefix completes") << int(Profile::UnitFrequency) << 3 << "1.5 G"
                                      << "1.5GHz";
    QTest::newRow("above maximum") << int(Profile::UnitFrequency) << 3 << "12 GHz"
                                   << "10GHz";
    QTest::newRow("below minimum") << int(Profile::UnitFrequency) << 3 << "1 Hz"
                                   << "10kHz";
    QTest::newRow("no unit is the base unit") << int(Profile::UnitFrequency) << 0 << "50000"
                                              << "50kHz";
    QTest::newRow("no number") << int(Profile::UnitFrequency) << 3 << "abc"
                               << "1GHz";
    QTest::newRow("unreadable number") << int(Profile::UnitFrequency) << 3 << "1.2.3"
                                       << "1GHz";
    QTest::newRow("refused unit") << int(Profile::UnitFrequency) << 3 << "5 Xs"
                                  << "1GHz";
    QTest::newRow("dB") << int(Profile::UnitDb) << 2 << "-3"
                        << "-3dB";
    QTest::newRow("time") << int(Profile::UnitTime) << 3 << "2.5 u"
                          << "2.5us";
}

void TestProfileValues::fixupText()
{
    QFETCH(int, unit);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    Backing b;
    b.value = 1e9;
    std::unique_ptr<Profile::NumProfile<double>> p(b.make());
    p->setUnitType(Profile::NumProfileUnitType(unit));
    p->setDecimals(decimals);
    if (unit == Profile::UnitFrequency) {
        p->setMinimum(1e4);
        p->setMaximum(1e10);
    }
    Profile::NumProfileAdapter<double> adapter(p.get());
    QString text = typed;
    adapter.fixupText(text);
    QCOMPARE(text, expected);
    adapter.setValueFromText(text);
    // The count covers fixupText and setValueFromText together, so correcting the text must not
    // write by itself. Rows that end at 1GHz are left out, because that is already the value.
    if (text != QLatin1String("1GHz") && unit == Profile::UnitFrequency)
        QCOMPARE(b.sets, 1);
}

void TestProfileValues::unitTool()
{
    auto *tool = Profile::NumProfileUnitTool::instance();
    QString number;
    QString unit;
    tool->double2Str(1.5e9, Profile::UnitFrequency, 3, false, number, unit);
    QCOMPARE(number, QStringLiteral("1.500"));
    QCOMPARE(unit, QStringLiteral("GHz"));
    tool->double2Str(-3.0, Profile::UnitDb, 3, false, number, unit);
    QCOMPARE(number + QLatin1Char(' ') + unit, QStringLiteral("-3.000 dB"));
    // Rounded to two decimals, -0.0001 becomes zero, and the minus sign goes with it.
    QCOMPARE(tool->double2Str(-0.0001, Profile::UnitDb, 2, false), QStringLiteral("0.00dB"));
    QCOMPARE(tool->double2Str(std::nan(""), Profile::UnitTime, 2, true), QStringLiteral("--"));
    QCOMPARE(tool->str2Double(QStringLiteral("2.5 MHz"), Profile::UnitFrequency), 2.5e6);
    QCOMPARE(tool->str2Double(QStringLiteral("3ns"), Profile::UnitTime), 3e-9);
    // Starts as true, so the check below proves that a failed parse writes false.
    bool ok = true;
    QVERIFY(std::isnan(tool->str2Double(QStringLiteral("abc"), Profile::UnitFrequency, &ok)));
    QVERIFY(!ok);
    // ms is a time unit, so as a frequency the text fails as a whole instead of giving 3.
    QVERIFY(std::isnan(tool->str2Double(QStringLiteral("3 ms"), Profile::UnitFrequency)));
    QCOMPARE(tool->getNumKeyboardUnitStrs(Profile::UnitFrequency),
             (QStringList{"THz", "GHz", "MHz", "kHz", "Hz"}));
    QVERIFY(tool->getNumKeyboardUnitStrs(Profile::UnitNone).isEmpty());
    QCOMPARE(tool->unitStrAutoComple(QStringLiteral("m"), Profile::UnitTime), QStringLiteral("ms"));
    QCOMPARE(tool->unitStrAutoComple(QStringLiteral("ghz"), Profile::UnitFrequency), QStringLiteral("GHz"));
    QVERIFY(tool->validateUnitStr(QStringLiteral("kHz"), Profile::UnitFrequency));
    // Validation is strict about case, so MS fails, while completion above turned ghz into GHz.
    QVERIFY(!tool->validateUnitStr(QStringLiteral("MS"), Profile::UnitTime));
}

QTEST_GUILESS_MAIN(TestProfileValues)
#include "tst_profilevalues.moc"
