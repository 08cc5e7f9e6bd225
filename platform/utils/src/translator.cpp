#include "utils/translator.h"

#include "languagetable.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QTranslator>
#include <QtDebug>

namespace Utils {

namespace {

// Qt's translation hook in front of the table, so every tr() text reaches it.
class TableTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(context)
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        if (!sourceText)
            return QString();
        return Translator::instance()->translate(QString::fromUtf8(sourceText));
    }
};

} // namespace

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
    {
        QMutexLocker locker(&m_mutex);
        m_currentLanguage = language;
        m_column = m_columns.indexOf(language);
    }
    ++m_revision;
}

QString Translator::languageFilePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_languageFilePath;
}

bool Translator::setLanguageFilePath(const QString &path)
{
    LanguageTableData table;
    QString error;
    const bool ok = readLanguageWorkbook(path, &table, &error);
    {
        QMutexLocker locker(&m_mutex);
        m_languageFilePath = path;
        if (ok) {
            m_columns = table.columns;
            m_rows = table.rows;
            m_column = m_columns.indexOf(m_currentLanguage);
        }
    }
    if (ok)
        ++m_revision;
    if (!ok) {
        qWarning().noquote() << "[Language] language table not loaded:" << error;
        return false;
    }
    installIntoApplication();
    return true;
}

void Translator::installIntoApplication()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_installed)
        return;
    m_installed = QCoreApplication::installTranslator(new TableTranslator(app));
}

QString Translator::translate(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    if (m_column < 0)
        return QString();
    const auto it = m_rows.constFind(key);
    if (it == m_rows.constEnd() || m_column >= it->size())
        return QString();
    return it->at(m_column);
}

QStringList Translator::translations(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    QStringList texts;
    const auto it = m_rows.constFind(key);
    if (it == m_rows.constEnd())
        return texts;
    for (int column = 1; column < it->size(); ++column)
        if (!it->at(column).isEmpty())
            texts << it->at(column);
    return texts;
}

QStringList Translator::columns() const
{
    QMutexLocker locker(&m_mutex);
    return m_columns;
}

QStringList Translator::languages() const
{
    QMutexLocker locker(&m_mutex);
    return m_columns.mid(1);
}

} // namespace Utils
