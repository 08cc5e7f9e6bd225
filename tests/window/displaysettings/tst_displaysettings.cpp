#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int runTracePageTest(int argc, char **argv);
int runMarkerPageTest(int argc, char **argv);
int runQuickSettingsTest(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The plots read their defaults from the settings file: give them an empty one of this run.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.close();
    app.setProperty("vnaSettingsPath", settings);
    int failures = 0;
    failures += runTracePageTest(argc, argv);
    failures += runMarkerPageTest(argc, argv);
    failures += runQuickSettingsTest(argc, argv);
    return failures == 0 ? 0 : 1;
}
