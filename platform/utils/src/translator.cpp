#include "utils/translator.h"

#include <QMutexLocker>

namespace Utils {

Translator *Translator::instance()
{
    static Translator translator;
    return &translator;
}

QString Translator::currentLanguage() const
{
    QMutexLocker locker(&m_mutex);
    return m_currentLanguage;
}

void Translator::setCurrentLanguage(const QString &language)
{
    QMutexLocker locker(&m_mutex);
    m_currentLanguage = language;
}

QString Translator::languageFilePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_languageFilePath;
}

void Translator::setLanguageFilePath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_languageFilePath = path;
}

} // namespace Utils
