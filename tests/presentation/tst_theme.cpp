/*
 * Checks the colours, palettes, icons and contrast helpers of the theme manager, which is a single
 * instance shared by the whole process. The tests switch its theme and read the results back, so
 * each one depends on the theme being dark when it starts; cleanup() sees to that. Several
 * expected values hold only with the settings file that main() writes before the manager is first
 * used. Data-driven tests pass the theme as an int and cast it back to the enum.
 */
#include "presentation/theme/thememanager.h"
#include "presentationtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Controls::ThemeManager;

// The run's settings file (written by main) overrides: Dark/tracePalette "red, , #00ff00,
// nocolour", Light/tracePalette with no colour, Light/borderColor "notacolour" and
// Light/backgroundColor "#102030".
class ThemeTest : public QObject
{
    Q_OBJECT
private slots:
    void freshInstanceIsDark();
    void lightColours();
    void setThemeAlwaysEmits();
    void unknownKeyIsInvalid();
    void paletteOverrides();
    void invalidOverrideColourIsIgnored();
    void iconPaths_data();
    void iconPaths();
    void customisedLogoComesFromInstallation();
    void lightEnterIconIsInverted();
    void invertKeepsAlpha();
    void widgetPaletteFollowsTheTheme();
    void widgetPaletteExactColours_data();
    void widgetPaletteExactColours();
    void legibleColourReadsOnTheGround_data();
    void legibleColourReadsOnTheGround();
    void legibleHueKeepsTheHue_data();
    void legibleHueKeepsTheHue();
    // QtTest calls this after each test function and after each data row, also when one failed, so
    // a test may leave the light theme set.
    void cleanup() { ThemeManager::instance()->setTheme(ThemeManager::Dark); }
};

// The instance may already have been used by another test class in the same process, so this also
// relies on those tests returning it to dark.
void ThemeTest::freshInstanceIsDark()
{
    ThemeManager *theme = ThemeManager::instance();
    QCOMPARE(theme->currentTheme(), ThemeManager::Dark);
    QVERIFY(theme->isDarkTheme());
    QCOMPARE(theme->borderColor(), QColor(QStringLiteral("#535B62")));
    QCOMPARE(theme->gridColor(), QColor(QStringLiteral("#292E33")));
    QVERIFY(!theme->settingsFilePath().isEmpty());
}

void ThemeTest::lightColours()
{
    ThemeManager *theme = ThemeManager::instance();
    theme->setTheme(ThemeManager::Light);
    QVERIFY(theme->isLightTheme());
    QCOMPARE(theme->gridColor(), QColor(QStringLiteral("#C7C2BD")));
    // The pressed button and the highlight share one colour, #63ACF6 being 99, 172, 246. The
    // button is opaque, while the highlight has alpha 100 so that what lies under it shows
    // through.
    QCOMPARE(theme->labelButtonPressedColor(), QColor(QStringLiteral("#63ACF6")));
    QCOMPARE(theme->labelButtonPressedColor().alpha(), 255);
    QCOMPARE(theme->highlightColor(), QColor(99, 172, 246, 100));
    QCOMPARE(theme->textColor(), QColor(QStringLiteral("#2c3a45")));
    QCOMPARE(theme->getMemoryTracePalette().first(), QColor(QStringLiteral("#d84315")));
    theme->toggleTheme();
    QVERIFY(theme->isDarkTheme());
}

// themeChanged is emitted even when the theme stays the same: two calls with Dark give two
// signals, and the second still carries Dark as its argument.
void ThemeTest::setThemeAlwaysEmits()
{
    ThemeManager *theme = ThemeManager::instance();
    QSignalSpy changed(theme, &ThemeManager::themeChanged);
    theme->setTheme(ThemeManager::Dark);
    theme->setTheme(ThemeManager::Dark);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<ThemeManager::Theme>(), ThemeManager::Dark);
}

// A key that is not known gives an invalid QColor in both themes, not black or some default, so
// callers can test isValid().
void ThemeTest::unknownKeyIsInvalid()
{
    ThemeManager *theme = ThemeManager::instance();
    QVERIFY(!theme->getColor(QStringLiteral("noSuchColour")).isValid());
    theme->setTheme(ThemeManager::Light);
    QVERIFY(!theme->getColor(QStringLiteral("noSuchColour")).isValid());
}

void ThemeTest::paletteOverrides()
{
    ThemeManager *theme = ThemeManager::instance();
    // The override has four parts, "red", a blank, "#00ff00" and "nocolour". The blank and the
    // unknown name are dropped, leaving two colours that replace the whole built-in palette
    // instead of filling it up.
    const QVector<QColor> dark = theme->getTracePalette();
    QCOMPARE(dark.size(), 2);
    QCOMPARE(dark.at(0), QColor(Qt::red));
    QCOMPARE(dark.at(1), QColor(QStringLiteral("#00ff00")));
    // The memory palette has its own key, so the trace override leaves its four colours alone.
    QCOMPARE(theme->getMemoryTracePalette().size(), 4);
    theme->setTheme(ThemeManager::Light);
    // No valid colour in the override: the built-in palette stays.
    const QVector<QColor> light = theme->getTracePalette();
    QCOMPARE(light.size(), 4);
    QCOMPARE(light.first(), QColor(QStringLiteral("#007A52")));
}

void ThemeTest::invalidOverrideColourIsIgnored()
{
    ThemeManager *theme = ThemeManager::instance();
    theme->setTheme(ThemeManager::Light);
    // "notacolour" cannot be parsed, so the built-in border colour remains, while the valid
    // background from the same file is applied. A bad entry does not spoil its neighbours.
    QCOMPARE(theme->borderColor(), QColor(QStringLiteral("#bab4af")));
    QCOMPARE(theme->backgroundColor(), QColor(QStringLiteral("#102030")));
    // Overrides belong to one theme: the Light/ entries must not reach the dark colours.
    theme->setTheme(ThemeManager::Dark);
    QCOMPARE(theme->borderColor(), QColor(QStringLiteral("#535B62")));
    QCOMPARE(theme->backgroundColor(), QColor(QStringLiteral("#000000")));
}

void ThemeTest::iconPaths_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("path");
    QTest::newRow("light screenshot") << 1 << 5 << ":/image/resource/scrreenshot_light.png";
    QTest::newRow("dark screenshot") << 0 << 5 << ":/image/resource/screenshot.png";
    QTest::newRow("light lock") << 1 << 3 << ":/image/resource/lock_light.svg";
    // Both themes name the same file here. The light look comes from inverting the picture when
    // the icon is made, not from a second file.
    QTest::newRow("enter both") << 1 << 2 << ":/image/resource/enter.svg";
    QTest::newRow("dark logo") << 0 << 0 << ":/image/resource/logo.png";
    QTest::newRow("light plain logo") << 1 << 1 << ":/image/resource/logo_light.png";
    // An index outside the table, above or below, gives an empty path, and iconPaths() then
    // expects a null icon.
    QTest::newRow("out of table") << 0 << 8 << "";
    QTest::newRow("negative") << 1 << -1 << "";
}

void ThemeTest::iconPaths()
{
    QFETCH(int, theme);
    QFETCH(int, index);
    QFETCH(QString, path);
    ThemeManager *manager = ThemeManager::instance();
    manager->setTheme(ThemeManager::Theme(theme));
    QCOMPARE(manager->getIconPath(index), path);
    // Every path the table names is embedded.
    if (!path.isEmpty()) {
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(!manager->icon(index).isNull());
    } else {
        QVERIFY(manager->icon(index).isNull());
    }
}

// Icon 0 is replaced by configuration/customized/logo.png next to the application's own directory,
// in both themes. Icon 1 stays built in. The application directory decides this, not the working
// directory, so the test sets the two apart and then swaps them.
void ThemeTest::customisedLogoComesFromInstallation()
{
    ThemeManager *theme = ThemeManager::instance();
    QTemporaryDir tree;
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("configuration/customized")));
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("work/bin")));
    const QString logo = tree.filePath(QStringLiteral("configuration/customized/logo.png"));
    QVERIFY(QFile::copy(QStringLiteral(":/image/resource/logo.png"), logo));
    // With the application in bin, "../configuration" leads to the logo. From work/bin the same
    // relative path leads to work/configuration, which does not exist.
    qApp->setProperty("vnaApplicationDirPath", tree.filePath(QStringLiteral("bin")));

    // Started from a working directory whose "../configuration" has no logo: still found.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(tree.filePath(QStringLiteral("work/bin")));
    const QString dark = theme->getIconPath(0);
    theme->setTheme(ThemeManager::Light);
    const QString light = theme->getIconPath(0);
    const QString plain = theme->getIconPath(1);
    QDir::setCurrent(previous);
    // With the file gone, the next call must return the built-in path, so an earlier answer may
    // not be remembered. The theme is still light here, hence logo_light.png.
    QFile::remove(logo);
    const QString without = theme->getIconPath(0);
    // A logo under the working directory is not the installation's.
    QDir::setCurrent(tree.filePath(QStringLiteral("bin")));
    qApp->setProperty("vnaApplicationDirPath", tree.filePath(QStringLiteral("work/bin")));
    // QFile::copy() does not overwrite, so this succeeds only because the first copy was removed.
    // The logo is now reachable from the working directory but not from the application directory.
    QVERIFY(QFile::copy(QStringLiteral(":/image/resource/logo.png"), logo));
    const QString fromWorkingDir = theme->getIconPath(0);
    QDir::setCurrent(previous);
    // An invalid QVariant removes the dynamic property, so later tests look up the logo without
    // it.
    qApp->setProperty("vnaApplicationDirPath", QVariant());

    // The results are compared only after directory and property are restored, since a failing
    // QCOMPARE returns at once.
    QCOMPARE(dark, logo);
    QCOMPARE(light, logo);
    QCOMPARE(plain, QStringLiteral(":/image/resource/logo_light.png"));
    QCOMPARE(without, QStringLiteral(":/image/resource/logo_light.png"));
    QCOMPARE(fromWorkingDir, QStringLiteral(":/image/resource/logo_light.png"));
}

void ThemeTest::lightEnterIconIsInverted()
{
    ThemeManager *theme = ThemeManager::instance();
    // Rendered straight from the resource at the same size and format as the two icons below, so
    // pixels can be compared one to one.
    const QImage stored = QIcon(QStringLiteral(":/image/resource/enter.svg"))
                              .pixmap(24, 24)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    theme->setTheme(ThemeManager::Light);
    const QImage light = theme->icon(2).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    theme->setTheme(ThemeManager::Dark);
    const QImage dark = theme->icon(2).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(dark, stored);
    // The arrow is white when stored and black in the light theme.
    int inverted = 0;
    for (int y = 0; y < stored.height(); ++y) {
        for (int x = 0; x < stored.width(); ++x) {
            const QRgb s = stored.pixel(x, y);
            // Translucent edge pixels are left out: rounding with their alpha can shift a channel,
            // and the exact comparison below would fail.
            if (qAlpha(s) < 250)
                continue;
            const QRgb l = light.pixel(x, y);
            // A white pixel, 255, has to become 0.
            QCOMPARE(qRed(l), 255 - qRed(s));
            ++inverted;
        }
    }
    // Without this count the test would also pass on an empty picture, where the loop compares
    // nothing.
    QVERIFY(inverted > 10);
}

// Widgets no style rule reaches take ground and text from the application palette, which each
// theme sets: never Qt's light grey under the dark theme's white text.
void ThemeTest::widgetPaletteFollowsTheTheme()
{
    ThemeManager *theme = ThemeManager::instance();
    for (ThemeManager::Theme which : {ThemeManager::Dark, ThemeManager::Light}) {
        theme->setTheme(which);
        const QPalette palette = QApplication::palette();
        QCOMPARE(palette.color(QPalette::Window), theme->getColor(QStringLiteral("listItemDefaultColor")));
        QCOMPARE(palette.color(QPalette::WindowText), theme->textColor());
        QCOMPARE(palette.color(QPalette::Text), theme->textColor());
        QCOMPARE(palette.color(QPalette::ButtonText), theme->textColor());
        QCOMPARE(palette.color(QPalette::Button), theme->getColor(QStringLiteral("buttonColor")));
        // Disabled text takes the border colour. Inactive text keeps the normal one, so a window
        // does not fade when it loses the focus.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), theme->borderColor());
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::WindowText), theme->textColor());
        QVERIFY(Controls::contrastRatio(palette.color(QPalette::Base), palette.color(QPalette::Text)) > 7);
        QVERIFY(Controls::contrastRatio(palette.color(QPalette::Highlight),
                                        palette.color(QPalette::HighlightedText)) > 3);
        // highlightColor() is translucent, but the palette must hold an opaque colour, already
        // blended with the ground.
        QCOMPARE(palette.color(QPalette::Highlight).alpha(), 255);
        QCOMPARE(theme->widgetPalette(), palette);
    }
    // Light was last in the loop, so its white field is checked first. The dark one is #101010
    // with lightness 16, just inside the limit of 20.
    QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(Qt::white));
    theme->setTheme(ThemeManager::Dark);
    QVERIFY(QApplication::palette().color(QPalette::Base).lightness() < 20);
}

// The selection is the translucent table highlight laid over the page ground, and links take a
// trace colour that reads on it; a wrong blend shows as a selection that jumps colour between
// tables and lists.
void ThemeTest::widgetPaletteExactColours_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("expected");
    // rgba(29, 109, 159, 100) over #191919; rgba(99, 172, 246, 100) over #ece9e4.
    QTest::newRow("dark highlight") << int(ThemeManager::Dark) << int(QPalette::Highlight) << "#1b3a4e";
    QTest::newRow("light highlight") << int(ThemeManager::Light) << int(QPalette::Highlight) << "#b6d1eb";
    // The light override holds no valid colour, so the built-in palette of four is in force and
    // the link can take its third entry.
    QTest::newRow("light link, third trace colour")
        << int(ThemeManager::Light) << int(QPalette::Link) << "#0068b0";
    // This run's dark trace palette holds two colours only: the link falls back to the text.
    QTest::newRow("dark link without a fourth trace colour")
        << int(ThemeManager::Dark) << int(QPalette::Link) << "#ffffff";
    QTest::newRow("dark edit field") << int(ThemeManager::Dark) << int(QPalette::Base) << "#101010";
    QTest::newRow("light edit field") << int(ThemeManager::Light) << int(QPalette::Base) << "#ffffff";
}

void ThemeTest::widgetPaletteExactColours()
{
    QFETCH(int, theme);
    QFETCH(int, role);
    QFETCH(QString, expected);
    ThemeManager::instance()->setTheme(ThemeManager::Theme(theme));
    const QPalette palette = ThemeManager::instance()->widgetPalette();
    // All three groups must agree, so the colours do not jump when a window loses the focus or a
    // widget is disabled. name() leaves out alpha; the opaque highlight is checked in the test
    // above.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.color(group, QPalette::ColorRole(role)).name(), expected);
}

void ThemeTest::legibleColourReadsOnTheGround_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<QColor>("expected");
    const int dark = ThemeManager::Dark;
    // On the dark theme's black ground, towards white.
    QTest::newRow("orange reads as it is")
        << dark << QColor(0xff, 0x70, 0x43) << 4.5 << QColor(0xff, 0x70, 0x43);
    // The results lie at whole tenths of the way to the text colour. On black, a grey of 0.4
    // reaches about 3.7 : 1 and 0.5 about 5.3 : 1, so 4.5 is first met at 0.5.
    QTest::newRow("black half way to white")
        << dark << QColor(Qt::black) << 4.5 << QColor::fromRgbF(0.5, 0.5, 0.5);
    // Black on black is exactly 1 : 1, so a colour that just meets the minimum must come back
    // unchanged.
    QTest::newRow("exactly enough stays") << dark << QColor(Qt::black) << 1.0 << QColor(Qt::black);
    // Blue alone reaches about 2.4 : 1. Two tenths towards white lift red and green to 0.2 and the
    // contrast just past 3.
    QTest::newRow("blue a step lighter")
        << dark << QColor(Qt::blue) << 3.0 << QColor::fromRgbF(0.2, 0.2, 1.0);
    // Every channel moves towards the text colour, the green one too.
    QTest::newRow("green four steps lighter")
        << dark << QColor(0x00, 0x80, 0x00) << 7.0 << QColor(0x66, 0xb3, 0x66);
    // White on black gives 21 : 1, the highest contrast there is, so 22 can never be met.
    QTest::newRow("out of reach gives the text colour")
        << dark << QColor(Qt::black) << 22.0 << QColor(Qt::white);
    // This run's light ground is #102030, its text #2c3a45 (1.41 : 1): a colour past the text
    // would reach 1.45, but the walk stops at the text colour.
    QTest::newRow("never past the text colour")
        << int(ThemeManager::Light) << QColor(Qt::black) << 1.45 << QColor(0x2c, 0x3a, 0x45);
}

void ThemeTest::legibleColourReadsOnTheGround()
{
    QFETCH(int, theme);
    QFETCH(QColor, color);
    QFETCH(double, minimum);
    QFETCH(QColor, expected);
    ThemeManager *manager = ThemeManager::instance();
    manager->setTheme(ThemeManager::Theme(theme));
    const QColor seen = manager->legibleColor(color, minimum);
    QCOMPARE(seen.name(), expected.name());
    // The minimum can be demanded only where the text colour itself reaches it. The rows asking
    // for 22 and 1.45 skip this check and are judged by the expected colour alone.
    if (minimum <= Controls::contrastRatio(manager->textColor(), manager->backgroundColor()))
        QVERIFY(Controls::contrastRatio(seen, manager->backgroundColor()) >= minimum);
}

void ThemeTest::legibleHueKeepsTheHue_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<QColor>("expected");
    // On the dark theme's black ground, lighter in the same hue.
    QTest::newRow("yellow reads as it is") << QColor(0xff, 0xff, 0x00) << 4.5 << QColor(0xff, 0xff, 0x00);
    // Blue rises to its full 255 while red and green rise together to 0x61, so blue stays the
    // strongest channel and the hue does not turn.
    QTest::newRow("deep blue made lighter") << QColor(0x00, 0x00, 0xce) << 4.5 << QColor(0x61, 0x61, 0xff);
    // A grey has no hue to keep, so its three channels must stay equal and may not pick up a tint.
    QTest::newRow("grey stays grey") << QColor(0x20, 0x20, 0x20) << 4.0 << QColor(0x6e, 0x6e, 0x6e);
    QTest::newRow("out of reach gives the text colour")
        << QColor(0x00, 0x00, 0xce) << 22.0 << QColor(Qt::white);
}

void ThemeTest::legibleHueKeepsTheHue()
{
    QFETCH(QColor, color);
    QFETCH(double, minimum);
    QFETCH(QColor, expected);
    ThemeManager *manager = ThemeManager::instance();
    manager->setTheme(ThemeManager::Dark);
    QCOMPARE(manager->legibleHue(color, minimum).name(), expected.name());
}

void ThemeTest::invertKeepsAlpha()
{
    QImage red(1, 1, QImage::Format_ARGB32);
    red.setPixel(0, 0, qRgba(255, 0, 0, 128));
    const QImage cyan = Controls::invertImageColors(red);
    // Red turns into cyan channel by channel, 255 to 0 and 0 to 255, while alpha stays 128.
    // Inverting the alpha too would give 127.
    QCOMPARE(cyan.pixel(0, 0), qRgba(0, 255, 255, 128));
    // A one-bit image stores colour table indexes instead of colours. Here only a usable, non-null
    // result is required, not particular pixels.
    QImage indexed(2, 2, QImage::Format_Mono);
    indexed.fill(0);
    QVERIFY(!Controls::invertImageColors(indexed).isNull());
}

PRESENTATION_TEST(ThemeTest)
#include "tst_theme.moc"
