#ifndef LUMETRA_TESTS_LOOKWALK_H
#define LUMETRA_TESTS_LOOKWALK_H

// For grab tests of widgets (they link the application library): the looks a user can pick,
// English and Chinese, each in Dark and Light.

#include "presentation/theme/thememanager.h"
#include "testpaths.h"
#include "utils/stylehelper.h"

#include <QPair>
#include <QString>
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

// Walks the looks in a fixed order; when it goes, English and Dark are back for the next test.
class LookWalk
{
public:
    LookWalk() = default;
    LookWalk(const LookWalk &) = delete;
    LookWalk &operator=(const LookWalk &) = delete;
    ~LookWalk()
    {
        Utils::StyleHelper::setCurrentLanguage(QStringLiteral("English"));
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    }

    // The installed language table; without it the Chinese look would show English.
    bool loadLanguages() const
    {
        return Utils::StyleHelper::loadLanguage(TestPaths::installTree() +
                                                QStringLiteral("/configuration/Language.xlsx"));
    }

    QVector<Look> looks() const
    {
        QVector<Look> out;
        for (const auto &language : {qMakePair(QStringLiteral("English"), QStringLiteral("en")),
                                     qMakePair(QString::fromUtf8("\u4e2d\u6587(\u5168)"), QStringLiteral("zh"))}) {
            out.push_back({language.first, language.second, Controls::ThemeManager::Dark, QStringLiteral("dark")});
            out.push_back({language.first, language.second, Controls::ThemeManager::Light, QStringLiteral("light")});
        }
        return out;
    }

    void apply(const Look &look) const
    {
        Utils::StyleHelper::setCurrentLanguage(look.language);
        Controls::ThemeManager::instance()->setTheme(look.theme);
    }
};

#endif
