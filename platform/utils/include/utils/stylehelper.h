#ifndef LUMETRA_UTILS_STYLEHELPER_H
#define LUMETRA_UTILS_STYLEHELPER_H

#include "utils/utils_export.h"

#include <QString>
#include <QStringList>

namespace Utils {

class UTILS_EXPORT StyleHelper
{
public:
    // Remembers the language table; false when the file does not exist.
    static bool loadLanguage(const QString &languageFilePath);
    static void setCurrentLanguage(const QString &language);
    // Registers the fonts shipped in "../configuration/fonts"; returns how many were added.
    // Needs a GUI application object; without one nothing is loaded.
    static int loadFonts();

    // The library's own base style sheets for a theme; this build ships none.
    static QStringList defaultThemeFiles(bool dark);
    // Joins the style sheets of the files in list order and gives them to the application.
    // Relative paths resolve from the program's folder; unreadable files are skipped with a
    // warning. Returns the number of files read.
    static int setThemes(const QStringList &files);
    // The style sheet that the last setThemes applied.
    static QString currentStyleSheet();
};

} // namespace Utils

#endif
