#ifndef LUMETRA_RUNTIME_LANGUAGESELECTION_H
#define LUMETRA_RUNTIME_LANGUAGESELECTION_H

#include <QString>
#include <QStringList>

class QCoreApplication;

// Replaces each "\xHH" escape by its byte and decodes the result as UTF-8.
QString decodeHexEscapes(const QString &text);
// Turns a configured language into a column name of the language table: "English", the
// Chinese column "中文(全)", or any other non-empty name unchanged.
QString normalizeLanguageName(const QString &configured);

// "../configuration/Language.xlsx" beside the program, cleaned.
QString languageTablePath(const QString &appDir);
bool loadLanguageTable(const QString &appDir);
// The configured language: the interface settings' Language, else the settings file's (copied
// into the interface settings once), else "English".
QString configuredInterfaceLanguage();
// The language the interface would show, from the first of settingsFiles (INI files, resources
// allowed) that names one; empty when none does. Reads only: a refused start owns none of them.
QString storedInterfaceLanguage(const QStringList &settingsFiles);
// The Qt catalog to install for this release and language; empty for none.
QString qtCatalogName(const QString &releaseLanguage, const QString &resolved);
// Activates resolved in the language table and installs the Qt catalog when one applies;
// returns whether a catalog was installed.
bool applyInterfaceLanguage(QCoreApplication *app, const QString &configured, const QString &resolved);

#endif
