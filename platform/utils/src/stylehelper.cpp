#include "utils/stylehelper.h"

#include "utils/translator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>

namespace Utils {

bool StyleHelper::loadLanguage(const QString &languageFilePath)
{
    Translator::instance()->setLanguageFilePath(languageFilePath);
    return QFileInfo(languageFilePath).isFile();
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
    const QStringList files = fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
    for (const QString &file : files) {
        if (QFontDatabase::addApplicationFont(fonts.filePath(file)) >= 0)
            ++added;
    }
    return added;
}

} // namespace Utils
