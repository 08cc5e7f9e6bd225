/*
 * Runs the collected test runners in one process, under one QApplication and one temporary
 * settings file, and turns their results into an exit code.
 */
#include "presentationtestsupport.h"
#include "testpaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

namespace PresentationTest {

// The list is created on the first call, so static initialisers can add to it before main() in
// whatever order they run.
QVector<TestRunner> &runners()
{
    static QVector<TestRunner> list;
    return list;
}

void saveGrab(QWidget *widget, const QString &name)
{
    const QString folder = TestPaths::grabFolder(QStringLiteral("ui-widgets"));
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace PresentationTest

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The theme manager reads its overrides once, on first use: give it this run's file first.
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(settingsPath);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write("[ThemeColors]\n"
               "Dark/tracePalette=\"red, , #00ff00, nocolour\"\n"
               "Light/tracePalette=\"nothing, at all\"\n"
               "Light/borderColor=notacolour\n"
               "Light/backgroundColor=#102030\n");
    file.close();
    app.setProperty("vnaSettingsPath", settingsPath);

    int failures = 0;
    for (const PresentationTest::TestRunner &run : PresentationTest::runners())
        failures += run(argc, argv);
    // The sum is reduced to 0 or 1 because many systems keep only eight bits of it: 256 failures
    // would read as success. 2 means the settings file could not be opened.
    return failures == 0 ? 0 : 1;
}
