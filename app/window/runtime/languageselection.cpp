/*
 * Reads the stored interface language, turns it into a column name of the language table and makes
 * that language active. The raw text from configuredInterfaceLanguage or storedInterfaceLanguage
 * goes through normalizeLanguageName, and applyInterfaceLanguage takes both forms: the resolved
 * one to act on, the configured one for the log. Qt's own texts come from a separate catalog,
 * which qtCatalogName chooses and which is loaded from the configuration folder.
 */
#include "runtime/languageselection.h"

#include "runtime/servicesettings.h"
#include "runtime/settingsfiles.h"
#include "update/releasevariant.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>
#include <utils/stylehelper.h>
#include <utils/translator.h>

namespace {

const QString kChineseColumn = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87(\xe5\x85\xa8)");
const QString kChineseWord = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");

// The installation's configuration folder; the application property "vnaApplicationDirPath"
// stands in for the executable's folder (tools and tests run on another tree).
QString configurationFolder()
{
    QString base = QCoreApplication::applicationDirPath();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        const QString configured = app->property("vnaApplicationDirPath").toString();
        if (!configured.isEmpty())
            base = configured;
    }
    return QDir::cleanPath(base + QStringLiteral("/../configuration"));
}

} // namespace

QString decodeHexEscapes(const QString &text)
{
    if (!text.contains(QLatin1String("\\x")))
        return text;
    // Bytes are collected across escapes and decoded together at the end, because one character
    // can span several of them: "\xe4\xb8\xad" is three escapes but the single character 中.
    QByteArray bytes;
    const int length = text.size();
    for (int i = 0; i < length;) {
        // An escape takes four characters, so i + 3 must still be inside the text. If the two
        // digits are not hexadecimal, the backslash is copied like an ordinary character and
        // scanning goes on behind it.
        if (i + 3 < length && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('x')) {
            bool ok = false;
            const uint value = text.mid(i + 2, 2).toUInt(&ok, 16);
            if (ok) {
                bytes.append(char(value));
                i += 4;
                continue;
            }
        }
        // Keep surrogate pairs whole so characters outside the basic plane survive.
        const int count = (text.at(i).isHighSurrogate() && i + 1 < length) ? 2 : 1;
        bytes.append(text.mid(i, count).toUtf8());
        i += count;
    }
    return QString::fromUtf8(bytes);
}

QString normalizeLanguageName(const QString &configured)
{
    const QString s = decodeHexEscapes(configured).trimmed();
    // Undoes UTF-8 that was once read as Latin-1: the characters U+00E4 U+00B8 U+00AD become the
    // bytes e4 b8 ad again and decode to 中. Proper Chinese text does not survive toLatin1(), so s
    // itself is tested as well.
    const QString repaired = QString::fromUtf8(s.toLatin1());
    for (const char *name : {"zh_CN", "zh-CN", "Chinese"}) {
        if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return kChineseColumn;
    }
    if (s.contains(kChineseWord) || repaired.contains(kChineseWord))
        return kChineseColumn;
    if (s.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
        s.compare(QLatin1String("en_US"), Qt::CaseInsensitive) == 0 || s.isEmpty())
        return QStringLiteral("English");
    return s;
}

QString languageTablePath(const QString &appDir)
{
    return QDir::cleanPath(QDir(appDir).absoluteFilePath(QStringLiteral("../configuration/Language.xlsx")));
}

bool loadLanguageTable(const QString &appDir)
{
    return Utils::StyleHelper::loadLanguage(languageTablePath(appDir));
}

QString configuredInterfaceLanguage()
{
    const QString uiPath = settingsFilePath(ServiceSettings::Language.file);
    {
        // The inner scope ends the reader's life before the same file is written below.
        const SettingsFile ui(uiPath);
        if (hasSetting(ui, ServiceSettings::Language))
            return readSetting(ui, ServiceSettings::Language);
    }
    const QString configured =
        readSetting(SettingsFile(applicationSettingsFilePath()), ServiceSettings::Language);
    // A failed write is only logged: the caller still gets the language, and the copy is tried
    // again on a later call while the setting is missing.
    if (writeSettingLine(uiPath, ServiceSettings::Language, configured))
        qInfo() << "[Language] Migrated selection to installation UI settings" << uiPath;
    else
        qWarning() << "[Language] Failed to initialize installation UI settings" << uiPath;
    return configured;
}

QString storedInterfaceLanguage(const QStringList &settingsFiles)
{
    for (const QString &path : settingsFiles) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        const SettingsFile settings(path);
        // The first file that has the setting decides, even if its value is empty; later files are
        // then not looked at.
        if (hasSetting(settings, ServiceSettings::Language))
            return readSetting(settings, ServiceSettings::Language);
    }
    return QString();
}

QString qtCatalogName(const QString &releaseLanguage, const QString &resolved)
{
    // Either test is enough: an English release gets no catalog even when the resolved language is
    // the Chinese column.
    if (releaseLanguage.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
        resolved.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
        return QString();
    return QStringLiteral("qt_zh_CN");
}

bool applyInterfaceLanguage(QCoreApplication *app, const QString &configured, const QString &resolved)
{
    Utils::StyleHelper::setCurrentLanguage(resolved);
    // The application object owns the translator, which has to stay alive for as long as it is
    // installed.
    auto *translator = new QTranslator(app);
    const QString catalog = qtCatalogName(currentReleaseVariant().language, resolved);
    bool installed = false;
    if (!catalog.isEmpty()) {
        const QString folder = configurationFolder() + QStringLiteral("/translations");
        if (translator->load(catalog, folder))
            installed = app && QCoreApplication::installTranslator(translator);
        else
            qWarning() << "[Language] Qt catalog not found" << catalog << folder;
    }
    qInfo() << "[Language] configured=" << configured << "resolved=" << resolved
            << "active=" << Utils::Translator::instance()->currentLanguage();
    return installed;
}
