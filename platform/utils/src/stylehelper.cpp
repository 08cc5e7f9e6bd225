#include "utils/stylehelper.h"

#include "utils/translator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

namespace Utils {

bool StyleHelper::loadLanguage(const QString &languageFilePath)
{
    return Translator::instance()->setLanguageFilePath(languageFilePath);
}

void StyleHelper::setCurrentLanguage(const QString &language)
{
    Translator::instance()->setCurrentLanguage(language);
}

int StyleHelper::loadFonts()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 0;
    const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/../configuration/fonts"));
    int added = 0;
    const QStringList files =
        fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
    for (const QString &file : files) {
        if (QFontDatabase::addApplicationFont(fonts.filePath(file)) >= 0)
            ++added;
    }
    return added;
}

QStringList StyleHelper::defaultThemeFiles(bool dark)
{
    Q_UNUSED(dark)
    return {};
}

namespace {
QMutex styleMutex;
QString appliedStyleSheet;
} // namespace

int StyleHelper::setThemes(const QStringList &files)
{
    QString sheet;
    int read = 0;
    for (const QString &name : files) {
        QString path = name;
        if (QFileInfo(path).isRelative() && QCoreApplication::instance())
            path = QDir(QCoreApplication::applicationDirPath()).filePath(path);
        QFile file(QDir::cleanPath(path));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qWarning().noquote() << "[Theme] style sheet not readable:" << file.fileName();
            continue;
        }
        sheet += QString::fromUtf8(file.readAll());
        sheet += QLatin1Char('\n');
        ++read;
    }
    {
        QMutexLocker locker(&styleMutex);
        appliedStyleSheet = sheet;
    }
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
    return read;
}

QString StyleHelper::currentStyleSheet()
{
    QMutexLocker locker(&styleMutex);
    return appliedStyleSheet;
}

} // namespace Utils
