#ifndef LUMETRA_TESTS_LOOKWALK_H
#define LUMETRA_TESTS_LOOKWALK_H

// For grab tests of widgets (they link the application library): the looks a user can pick,
// English and Chinese, each in Dark and Light, walked in a loop or as a test table's rows.

#include "presentation/theme/thememanager.h"
#include "testpaths.h"
#include "utils/stylehelper.h"

#include <QPair>
#include <QString>
#include <QTest>
#include <QVector>

struct Look
{
    QString language; // as the Language menu names it
    QString languageTag;
    Controls::ThemeManager::Theme theme;
    QString themeTag;

    // "en-dark", "zh-light", ...: the part of a grab's file name that tells the look.
    QString name() const { return languageTag + QLatin1Char('-') + themeTag; }
};

// The Language menu's name of the full Chinese table.
inline QString chineseLanguage()
{
    return QString::fromUtf8("\u4e2d\u6587(\u5168)");
}

// The installed language table; without it the Chinese look would show English.
inline bool loadInstalledLanguages()
{
    return Utils::StyleHelper::loadLanguage(TestPaths::installTree() +
                                            QStringLiteral("/configuration/Language.xlsx"));
}

// What every test starts from and gets back: English on Dark.
inline void restoreDefaultLook()
{
    Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
    Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
}

// English Dark, English Light, Chinese Dark, Chinese Light.
inline QVector<Look> allLooks()
{
    QVector<Look> out;
    for (const auto &language : {qMakePair(QStringLiteral("English"), QStringLiteral("en")),
                                 qMakePair(chineseLanguage(), QStringLiteral("zh"))}) {
        out.push_back(
            {language.first, language.second, Controls::ThemeManager::Dark, QStringLiteral("dark")});
        out.push_back(
            {language.first, language.second, Controls::ThemeManager::Light, QStringLiteral("light")});
    }
    return out;
}

// Walks the looks in a fixed order; when it goes, English and Dark are back for the next test.
class LookWalk
{
public:
    LookWalk() = default;
    LookWalk(const LookWalk &) = delete;
    LookWalk &operator=(const LookWalk &) = delete;
    ~LookWalk() { restoreDefaultLook(); }

    bool loadLanguages() const { return loadInstalledLanguages(); }
    QVector<Look> looks() const { return allLooks(); }

    void apply(const Look &look) const
    {
        Utils::StyleHelper::setCurrentLanguage(look.language);
        Controls::ThemeManager::instance()->setTheme(look.theme);
    }
};

// One table row's language and theme while it lives; English on Dark again after it.
class RowLook
{
public:
    RowLook(const QString &language, int theme) : m_language(language), m_theme(theme)
    {
        Utils::StyleHelper::setCurrentLanguage(language);
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Theme(theme));
    }
    ~RowLook() { restoreDefaultLook(); }
    RowLook(const RowLook &) = delete;
    RowLook &operator=(const RowLook &) = delete;

    bool chinese() const { return m_language == chineseLanguage(); }
    // What the row's grabs are named with: "en_dark", "zh_light", ...
    QString suffix() const
    {
        return QStringLiteral("%1_%2").arg(chinese() ? QStringLiteral("zh") : QStringLiteral("en"),
                                           m_theme == Controls::ThemeManager::Dark ? QStringLiteral("dark")
                                                                                   : QStringLiteral("light"));
    }

private:
    QString m_language;
    int m_theme;
};

// How the rows of addLookRows() are named.
enum class LookRowNames {
    Short,  // "en, dark"
    Words,  // "English, Dark", "Chinese, Light"
    Joined, // "en-dark", as Look::name()
};

// A table row for each look: the columns "language" (the name the translator knows) and "theme"
// (a Controls::ThemeManager::Theme), in the order of allLooks().
inline void addLookRows(LookRowNames names = LookRowNames::Short)
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("theme");
    for (const Look &look : allLooks()) {
        const bool chinese = look.languageTag == QLatin1String("zh");
        const bool dark = look.theme == Controls::ThemeManager::Dark;
        QString row;
        switch (names) {
        case LookRowNames::Short:
            row = look.languageTag + QStringLiteral(", ") + look.themeTag;
            break;
        case LookRowNames::Words:
            row = QLatin1String(chinese ? "Chinese" : "English") + QStringLiteral(", ") +
                  QLatin1String(dark ? "Dark" : "Light");
            break;
        case LookRowNames::Joined:
            row = look.name();
            break;
        }
        QTest::newRow(qPrintable(row)) << look.language << int(look.theme);
    }
}

#endif
