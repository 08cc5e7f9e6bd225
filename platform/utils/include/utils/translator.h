#ifndef LUMETRA_UTILS_TRANSLATOR_H
#define LUMETRA_UTILS_TRANSLATOR_H

#include "utils/utils_export.h"

#include <QMutex>
#include <QString>

namespace Utils {

// Holds the active column of the language table. Any column name is accepted; a name the
// table does not know simply leaves texts untranslated.
class UTILS_EXPORT Translator
{
public:
    static Translator *instance();

    QString currentLanguage() const;
    void setCurrentLanguage(const QString &language);

    QString languageFilePath() const;
    void setLanguageFilePath(const QString &path);

private:
    Translator() = default;

    mutable QMutex m_mutex;
    QString m_currentLanguage;
    QString m_languageFilePath;
};

} // namespace Utils

#endif
