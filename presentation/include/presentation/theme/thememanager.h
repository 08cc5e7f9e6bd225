#ifndef PRESENTATION_THEME_THEMEMANAGER_H
#define PRESENTATION_THEME_THEMEMANAGER_H

#include "presentation/presentation_export.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QVector>
#include <memory>

namespace Controls {

// The one process-wide holder of the interface theme: named colours, trace palettes, theme
// icons and the style sheets of the current theme.
class PRESENTATION_EXPORT ThemeManager : public QObject
{
    Q_OBJECT
public:
    enum Theme { Dark = 0, Light = 1 };
    Q_ENUM(Theme)

    static ThemeManager *instance();

    Theme currentTheme() const;
    bool isDarkTheme() const;
    bool isLightTheme() const;

    QColor getColor(const QString &key) const;
    QColor borderColor() const;
    QColor backgroundColor() const;
    QColor textColor() const;
    QColor highlightColor() const;
    QColor gridColor() const;
    QColor labelButtonPressedColor() const;

    QVector<QColor> getTracePalette() const;
    QVector<QColor> getMemoryTracePalette() const;

    QString getIconPath(int index) const;
    QIcon icon(int index) const;
    // The cross of the frameless dialogs' close button, in the theme's text colour.
    QIcon dialogCloseIcon() const;

    // The widget palette of the current theme: its page ground, text, buttons and edit fields.
    // setTheme gives it to the application.
    QPalette widgetPalette() const;

    // The colour itself when it stands at least minimumRatio : 1 from the theme's ground (contrast
    // of relative luminance), else the colour moved towards the theme's text colour until it does.
    QColor legibleColor(const QColor &color, double minimumRatio = 4.5) const;
    // Text in a trace's colour: the colour itself when it stands at least minimumRatio : 1 from the
    // theme's ground, else the same hue and saturation, darker on a light ground and lighter on a
    // dark one, by the least lightness that reaches it (the text colour when none does).
    QColor legibleHue(const QColor &color, double minimumRatio = 4.5) const;

    // The settings file the overrides were read from (empty when there was none).
    QString settingsFilePath() const;

public slots:
    void setTheme(Controls::ThemeManager::Theme theme);
    void toggleTheme();

signals:
    void themeChanged(Controls::ThemeManager::Theme newTheme);

private:
    ThemeManager();
    ~ThemeManager() override;
    QIcon createIcon(const QString &path) const;

    struct Private;
    std::unique_ptr<Private> d;
    static ThemeManager *m_instance;
};

// (lighter + 0.05) / (darker + 0.05) of the colours' relative luminances: 1 to 21.
PRESENTATION_EXPORT double contrastRatio(const QColor &a, const QColor &b);

// A copy with red, green and blue inverted and alpha kept.
PRESENTATION_EXPORT QImage invertImageColors(const QImage &image);

} // namespace Controls

#endif
