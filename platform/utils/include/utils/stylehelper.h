#ifndef LUMETRA_UTILS_STYLEHELPER_H
#define LUMETRA_UTILS_STYLEHELPER_H

#include "utils/utils_export.h"

#include <QString>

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
};

} // namespace Utils

#endif
