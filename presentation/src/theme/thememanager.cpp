/*
 * Holds the colours, trace palettes and icon paths of a dark and a light theme and applies the
 * chosen one to the running application. A shared object is built on first use: built-in tables
 * first, then overrides from an INI file, then icon paths. Both themes stay loaded, so the getters
 * pick a table by the current theme at call time. Until setTheme() runs, no palette or style sheet
 * is pushed to the application. The contrast helpers at namespace level serve the two methods that
 * shift a colour until it stands out from the theme's background.
 */
#include "presentation/theme/thememanager.h"

#include "utils/guicontext.h"
#include "utils/stylehelper.h"
#include "utils/translator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace Controls {

ThemeManager *ThemeManager::m_instance = nullptr;

namespace {
using ColorTable = QMap<QString, QColor>;

// Paths of the installation tree are relative to the executable's folder, never to the
// working directory the program happened to be started from. The application property
// "vnaApplicationDirPath" stands in for that folder (tools and tests run on another tree).
QString installationPath(const QString &relative)
{
    // Without an application object there is no property or executable path to ask for, so the
    // current directory is the base in that case.
    QString base = QDir::currentPath();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        base = app->property("vnaApplicationDirPath").toString();
        if (base.isEmpty())
            base = QCoreApplication::applicationDirPath();
    }
    // cleanPath folds the "..": a base of /opt/app/bin with "../configuration/settings.ini" gives
    // /opt/app/configuration/settings.ini.
    return QDir::cleanPath(QDir(base).absoluteFilePath(relative));
}

// Keeps the order of the names, which matters because palette entries are picked by position, as
// widgetPalette() does for links.
QVector<QColor> colors(std::initializer_list<const char *> names)
{
    QVector<QColor> result;
    for (const char *name : names)
        result.append(QColor(QLatin1String(name)));
    return result;
}
} // namespace

// Both themes' tables live side by side, so a switch changes only the theme value and loses no
// override.
struct ThemeManager::Private
{
    // The starting value only selects tables for the getters; the constructor does not call
    // setTheme(), so widgets are unaffected until someone does.
    ThemeManager::Theme theme = ThemeManager::Dark;
    ColorTable darkColors;
    ColorTable lightColors;
    QVector<QColor> darkTracePalette;
    QVector<QColor> lightTracePalette;
    QVector<QColor> darkMemoryPalette;
    QVector<QColor> lightMemoryPalette;
    // Icon index to a pair of resource paths, dark first and light second.
    QMap<int, QPair<QString, QString>> icons;
    // Empty when the settings file did not exist at construction.
    QString settingsPath;

    bool dark() const { return theme == ThemeManager::Dark; }

    // Assigns whole tables, so it has to run before applyOverrides() or it would wipe the user's
    // colours. Both tables carry the same keys; a key added to one alone would come back as an
    // invalid colour under the other theme.
    void fillBuiltIns()
    {
        darkColors = {
            {QStringLiteral("borderColor"), QColor(QStringLiteral("#535B62"))},
            {QStringLiteral("backgroundColor"), QColor(QStringLiteral("#000000"))},
            {QStringLiteral("textColor"), QColor(QStringLiteral("#ffffff"))},
            {QStringLiteral("highlightColor"), QColor(29, 109, 159, 100)},
            {QStringLiteral("buttonColor"), QColor(QStringLiteral("#323232"))},
            {QStringLiteral("statusBarColor"), QColor(QStringLiteral("#000000"))},
            {QStringLiteral("listItemEnabledColor"), QColor(QStringLiteral("#0000CE"))},
            {QStringLiteral("listItemSelectedColor"), QColor(29, 109, 159, 100)},
            {QStringLiteral("listItemHoverColor"), QColor(QStringLiteral("#2D2D2D"))},
            {QStringLiteral("listItemDefaultColor"), QColor(QStringLiteral("#191919"))},
            // The readout box over a plot: a step off the plot's ground, and not quite opaque, so a
            // trace it cannot keep clear of still shows through it.
            {QStringLiteral("readoutGroundColor"), QColor(30, 30, 30, 209)},
            {QStringLiteral("labelButtonPressedColor"), QColor(29, 109, 159, 100)},
            {QStringLiteral("gridColor"), QColor(QStringLiteral("#292E33"))},
            {QStringLiteral("progressGroundColor"), QColor(QStringLiteral("#20252a"))},
            {QStringLiteral("progressBorderColor"), QColor(QStringLiteral("#6f7b86"))},
            {QStringLiteral("progressChunkColor"), QColor(QStringLiteral("#168cff"))},
        };
        lightColors = {
            {QStringLiteral("borderColor"), QColor(QStringLiteral("#bab4af"))},
            {QStringLiteral("backgroundColor"), QColor(QStringLiteral("#ECE9E4"))},
            {QStringLiteral("textColor"), QColor(QStringLiteral("#2c3a45"))},
            {QStringLiteral("highlightColor"), QColor(99, 172, 246, 100)},
            {QStringLiteral("buttonColor"), QColor(QStringLiteral("#D2CBC5"))},
            {QStringLiteral("statusBarColor"), QColor(QStringLiteral("#ECE9E4"))},
            {QStringLiteral("listItemEnabledColor"), QColor(QStringLiteral("#63ACF6"))},
            {QStringLiteral("listItemSelectedColor"), QColor(99, 172, 246, 100)},
            {QStringLiteral("listItemHoverColor"), QColor(QStringLiteral("#E5DED9"))},
            {QStringLiteral("listItemDefaultColor"), QColor(QStringLiteral("#ECE9E4"))},
            {QStringLiteral("readoutGroundColor"), QColor(255, 255, 255, 209)},
            {QStringLiteral("labelButtonPressedColor"), QColor(QStringLiteral("#63ACF6"))},
            {QStringLiteral("gridColor"), QColor(QStringLiteral("#C7C2BD"))},
            {QStringLiteral("progressGroundColor"), QColor(QStringLiteral("#ffffff"))},
            {QStringLiteral("progressBorderColor"), QColor(QStringLiteral("#bab4af"))},
            {QStringLiteral("progressChunkColor"), QColor(QStringLiteral("#168cff"))},
        };
        // Positions count here: widgetPalette() uses entry 3 of the dark palette (#40B5FF) and
        // entry 2 of the light one (#0068B0) as the link colour.
        darkTracePalette = colors({"#FFFF00", "#FF55FF", "#00F5A0", "#40B5FF"});
        lightTracePalette = colors({"#007A52", "#A84F00", "#0068B0", "#9C27B0"});
        darkMemoryPalette = colors({"#ffb347", "#ff7675", "#ffd166", "#ff9f1c"});
        lightMemoryPalette = colors({"#d84315", "#ad1457", "#6d4c41", "#5d4037"});
    }

    // A non-empty "vnaSettingsPath" property wins over the default below the installation. It is
    // only cleaned, not made absolute, so a relative value is resolved against the working
    // directory.
    static QString resolveSettingsPath()
    {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            const QString configured = app->property("vnaSettingsPath").toString();
            if (!configured.isEmpty())
                return QDir::cleanPath(configured);
        }
        return installationPath(QStringLiteral("../configuration/settings.ini"));
    }

    // Reads the file once, on construction; later edits to it do not reach an existing object.
    // Anything absent or unusable in the file leaves the matching built-in value in place.
    void applyOverrides()
    {
        settingsPath = resolveSettingsPath();
        if (!QFileInfo::exists(settingsPath)) {
            // An empty path is how settingsFilePath() reports that no file was found.
            settingsPath.clear();
            return;
        }
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("ThemeColors"));
        // Only the keys listed here can be overridden as single colours. The part before the slash
        // must match the table beside it, since the insert below uses only the part after it.
        const struct
        {
            const char *key;
            ColorTable *table;
        } singles[] = {
            {"Dark/gridColor", &darkColors},       {"Dark/borderColor", &darkColors},
            {"Dark/backgroundColor", &darkColors}, {"Light/gridColor", &lightColors},
            {"Light/borderColor", &lightColors},   {"Light/backgroundColor", &lightColors},
        };
        for (const auto &single : singles) {
            const QString key = QLatin1String(single.key);
            if (!settings.contains(key))
                continue;
            const QColor color(settings.value(key).toString().trimmed());
            // An override that is no colour would blank the built-in one; keep the built-in.
            if (!color.isValid()) {
                qWarning("[Theme] ignoring invalid colour for ThemeColors/%s", single.key);
                continue;
            }
            // Section 1 onwards drops the theme prefix: "Dark/gridColor" becomes "gridColor", the
            // key getColor() looks up.
            single.table->insert(key.section(QLatin1Char('/'), 1), color);
        }
        const struct
        {
            const char *key;
            QVector<QColor> *palette;
        } palettes[] = {
            {"Dark/tracePalette", &darkTracePalette},
            {"Light/tracePalette", &lightTracePalette},
            {"Dark/memoryTracePalette", &darkMemoryPalette},
            {"Light/memoryTracePalette", &lightMemoryPalette},
        };
        for (const auto &entry : palettes) {
            const QString key = QLatin1String(entry.key);
            if (!settings.contains(key))
                continue;
            // A value with commas reads back as a list; join it again so both forms split alike.
            const QVariant raw = settings.value(key);
            const QString text = raw.type() == QVariant::StringList
                                     ? raw.toStringList().join(QLatin1Char(','))
                                     : raw.toString();
            // Entries that are no colour are dropped and later ones move up:
            // "#FF0000,oops,#00FF00" gives two colours, with green at position 1. An override can
            // therefore be shorter or longer than the built-in four.
            QVector<QColor> parsed;
            const QStringList parts = text.split(QLatin1Char(','));
            for (const QString &part : parts) {
                const QColor color(part.trimmed());
                if (color.isValid())
                    parsed.append(color);
            }
            // A list without one valid colour is ignored, so a palette never becomes empty.
            if (!parsed.isEmpty())
                *entry.palette = parsed;
        }
        settings.endGroup();
    }

    void fillIcons()
    {
        const QString base = QStringLiteral(":/image/resource/");
        // A null light name means the dark image serves both themes.
        const auto put = [&](int index, const char *dark, const char *light) {
            const QString darkPath = base + QLatin1String(dark);
            QString lightPath = light ? base + QLatin1String(light) : QString();
            if (lightPath.isEmpty())
                lightPath = darkPath;
            icons.insert(index, qMakePair(darkPath, lightPath));
        };
        // Indexes 0 and 1 share their files, but only index 0 goes through the logo replacement in
        // getIconPath().
        put(0, "logo.png", "logo_light.png");
        put(1, "logo.png", "logo_light.png");
        // One file for both themes; createIcon() inverts its colours when the light theme is
        // active.
        put(2, "enter.svg", "enter.svg");
        put(3, "lock.svg", "lock_light.svg");
        put(4, "unlock.svg", "unlock_light.svg");
        put(5, "screenshot.png", "scrreenshot_light.png");
        put(6, "hidepanel.png", "hidepanel_light.png");
        put(7, "showpanel.png", "showpanel_light.png");
    }
};

// The order matters: overrides replace entries of tables that must already be filled.
ThemeManager::ThemeManager() : d(new Private)
{
    d->fillBuiltIns();
    d->applyOverrides();
    d->fillIcons();
}

ThemeManager::~ThemeManager() = default;

// Creates the object on the first call. The application properties that locate the settings file
// must be set before then, because the constructor reads the overrides and nothing reads them
// again.
ThemeManager *ThemeManager::instance()
{
    if (!m_instance)
        m_instance = new ThemeManager;
    return m_instance;
}

ThemeManager::Theme ThemeManager::currentTheme() const
{
    return d->theme;
}

bool ThemeManager::isDarkTheme() const
{
    return d->theme == Dark;
}

bool ThemeManager::isLightTheme() const
{
    return d->theme == Light;
}

// The theme value is stored first because widgetPalette() reads its colours through it. The signal
// goes out last, so listeners find the new palette and sheets already handed over, and it is
// emitted even when the theme did not change.
void ThemeManager::setTheme(Theme theme)
{
    d->theme = theme;
    const bool dark = theme == Dark;
    Utils::GUIContext::instance()->setIsDarkTheme(dark);
    // Widgets no style rule reaches (pages that fill their own ground, scroll contents, popups)
    // take the theme's ground and text from the palette, so none keeps Qt's light grey.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(widgetPalette());
    QStringList sheets = Utils::StyleHelper::defaultThemeFiles(dark);
    sheets.append(installationPath(dark ? QStringLiteral("../configuration/theme-dark.css")
                                        : QStringLiteral("../configuration/theme-light.css")));
    Utils::StyleHelper::setThemes(sheets);
    emit themeChanged(theme);
}

namespace {

double channelLuminance(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1. Alpha is not considered.
double relativeLuminance(const QColor &color)
{
    return 0.2126 * channelLuminance(color.redF()) + 0.7152 * channelLuminance(color.greenF()) +
           0.0722 * channelLuminance(color.blueF());
}

} // namespace

// Contrast as WCAG defines it, from 1 for equal colours to 21 for black on white (1.05 / 0.05).
// The lighter colour always goes on top, so argument order does not matter, and the 0.05 keeps the
// divisor above zero. Translucent colours count as opaque.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Mixes the colour towards the text colour until it reaches the ratio against backgroundColor().
// With the built-in dark colours, black and a minimum of 3, step 3 reaches about 2.5 and step 4
// about 3.7, so the result is the grey (102, 102, 102). A colour that already passes is returned
// untouched, alpha included; mixed ones are opaque.
QColor ThemeManager::legibleColor(const QColor &color, double minimumRatio) const
{
    const QColor ground = backgroundColor();
    const QColor ink = textColor();
    // Ten steps towards the text colour keep the hue as far as the contrast allows.
    for (int step = 0; step <= 10; ++step) {
        const double t = step / 10.0;
        const QColor mixed = QColor::fromRgbF(color.redF() + (ink.redF() - color.redF()) * t,
                                              color.greenF() + (ink.greenF() - color.greenF()) * t,
                                              color.blueF() + (ink.blueF() - color.blueF()) * t);
        if (contrastRatio(mixed, ground) >= minimumRatio)
            return step == 0 ? color : mixed;
    }
    // Reached when even the pure text colour misses the ratio, so callers cannot take the minimum
    // as guaranteed.
    return ink;
}

// Unlike legibleColor(), this keeps hue and saturation and moves only the lightness, so a coloured
// trace stays recognisable instead of fading towards the text colour.
QColor ThemeManager::legibleHue(const QColor &color, double minimumRatio) const
{
    const QColor ground = backgroundColor();
    if (contrastRatio(color, ground) >= minimumRatio)
        return color;
    const QColor hsl = color.toHsl();
    // Qt reports a hue of -1 for greys. Raising it to 0 changes nothing visible, because their
    // saturation is 0.
    const qreal hue = std::max<qreal>(hsl.hslHueF(), 0.0);
    const qreal saturation = hsl.hslSaturationF();
    // Away from the ground's side, a percent of lightness at a time.
    const int direction = relativeLuminance(textColor()) < relativeLuminance(ground) ? -1 : 1;
    // Starts one percent past the current lightness, as the colour itself was tested above: 50
    // percent on a light ground tries 49, 48 and so on down to 0.
    for (int percent = qRound(hsl.lightnessF() * 100) + direction; percent >= 0 && percent <= 100;
         percent += direction) {
        const QColor candidate = QColor::fromHslF(hue, saturation, percent / 100.0);
        if (contrastRatio(candidate, ground) >= minimumRatio)
            return candidate;
    }
    // No lightness was enough, so the hue is given up for the text colour.
    return textColor();
}

// Builds the palette from the current theme's tables, so d->theme must be set before the call.
QPalette ThemeManager::widgetPalette() const
{
    // The widget ground is the list item colour, not backgroundColor(): #191919 against #000000 in
    // the built-in dark theme.
    const QColor ground = getColor(QStringLiteral("listItemDefaultColor"));
    const QColor text = textColor();
    const QColor border = borderColor();
    const QColor button = getColor(QStringLiteral("buttonColor"));
    // Edit fields sit a step further from the text than the page ground.
    const QColor base = d->dark() ? ground.darker(160) : QColor(Qt::white);
    // The highlight is translucent in the table; the palette needs it laid over the ground.
    const QColor overlay = highlightColor();
    const qreal a = overlay.alphaF();
    // Ordinary alpha blending. In the built-in dark theme alpha is 100/255, about 0.39, so (29,
    // 109, 159) over (25, 25, 25) gives about (27, 58, 78).
    const QColor highlight = QColor::fromRgbF(overlay.redF() * a + ground.redF() * (1 - a),
                                              overlay.greenF() * a + ground.greenF() * (1 - a),
                                              overlay.blueF() * a + ground.blueF() * (1 - a));
    // This constructor derives the roles not set below, such as Light, Dark and Shadow, from the
    // button and ground colours.
    QPalette palette(button, ground);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled text takes the border colour to look dimmed; tooltip and highlighted text keep
        // the full text colour in all three groups.
        const QColor ink = group == QPalette::Disabled ? border : text;
        palette.setColor(group, QPalette::Window, ground);
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, getColor(QStringLiteral("listItemHoverColor")));
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, text);
        palette.setColor(group, QPalette::ToolTipBase, button);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, text);
        palette.setColor(group, QPalette::PlaceholderText, border);
        // value() falls back to the text colour when an overridden palette is too short for the
        // position.
        palette.setColor(group, QPalette::Link, getTracePalette().value(d->dark() ? 3 : 2, text));
        palette.setColor(group, QPalette::Mid, border);
    }
    return palette;
}

void ThemeManager::toggleTheme()
{
    setTheme(d->theme == Dark ? Light : Dark);
}

// An unknown key yields an invalid QColor, not an error; keys are case-sensitive.
QColor ThemeManager::getColor(const QString &key) const
{
    const ColorTable &table = d->dark() ? d->darkColors : d->lightColors;
    return table.value(key);
}

QColor ThemeManager::borderColor() const
{
    return getColor(QStringLiteral("borderColor"));
}

QColor ThemeManager::backgroundColor() const
{
    return getColor(QStringLiteral("backgroundColor"));
}

QColor ThemeManager::textColor() const
{
    return getColor(QStringLiteral("textColor"));
}

QColor ThemeManager::highlightColor() const
{
    return getColor(QStringLiteral("highlightColor"));
}

QColor ThemeManager::gridColor() const
{
    return getColor(QStringLiteral("gridColor"));
}

QColor ThemeManager::labelButtonPressedColor() const
{
    return getColor(QStringLiteral("labelButtonPressedColor"));
}

QVector<QColor> ThemeManager::getTracePalette() const
{
    return d->dark() ? d->darkTracePalette : d->lightTracePalette;
}

QVector<QColor> ThemeManager::getMemoryTracePalette() const
{
    return d->dark() ? d->darkMemoryPalette : d->lightMemoryPalette;
}

// Returns an empty string for an unregistered index. For index 0 a customised logo file comes
// first, then the Chinese logo, then the registered path. The file is looked up on each call, so a
// logo added later is found without a restart.
QString ThemeManager::getIconPath(int index) const
{
    const auto it = d->icons.constFind(index);
    if (it == d->icons.constEnd())
        return QString();
    QString path = d->theme == Light ? it->second : it->first;
    if (path.isEmpty())
        path = it->first;
    if (index == 0) {
        const QString customised = installationPath(QStringLiteral("../configuration/customized/logo.png"));
        if (QFileInfo::exists(customised))
            return customised;
        if (Utils::Translator *translator = Utils::Translator::instance()) {
            // 0x4E2D is the character that begins the Chinese word for the Chinese language, so
            // the test relies on the language being reported by its native name.
            if (translator->currentLanguage().contains(QChar(0x4E2D))) {
                return d->theme == Light ? QStringLiteral(":/image/resource/logochinese_light.svg")
                                         : QStringLiteral(":/image/resource/logochinese_dark.png");
            }
        }
    }
    return path;
}

QIcon ThemeManager::dialogCloseIcon() const
{
    return QIcon(d->theme == Light ? QStringLiteral(":/image/resource/close_light.svg")
                                   : QStringLiteral(":/image/resource/close.svg"));
}

// The path and any inversion are settled at call time, so an icon fetched earlier does not follow
// a theme change and has to be requested again.
QIcon ThemeManager::icon(int index) const
{
    const QString path = getIconPath(index);
    if (path.isEmpty())
        return QIcon();
    return createIcon(path);
}

QString ThemeManager::settingsFilePath() const
{
    return d->settingsPath;
}

// Inversion happens in memory for the light theme only. If the image cannot be loaded, the icon is
// built from the path as it is.
QIcon ThemeManager::createIcon(const QString &path) const
{
    if (path.isEmpty())
        return QIcon();
    if (d->theme == Light && path.contains(QLatin1String("enter"))) {
        QImage image(path);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(invertImageColors(image)));
    }
    return QIcon(path);
}

// Inverts red, green and blue but keeps alpha, so transparent areas and soft edges survive. The
// argument stays unchanged, because scanLine() detaches the copy before the first write.
QImage invertImageColors(const QImage &image)
{
    QImage copy = image;
    // The loop treats each pixel as a 32-bit QRgb, so other layouts are converted first.
    // Premultiplied images need this too, as their channels are scaled by alpha and would invert
    // wrongly. A null image or a failed conversion returns the input.
    if (copy.format() != QImage::Format_RGB32 && copy.format() != QImage::Format_ARGB32) {
        copy = copy.convertToFormat(QImage::Format_ARGB32);
        if (copy.isNull())
            return image;
    }
    for (int y = 0; y < copy.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x) {
            const QRgb p = line[x];
            // Half-transparent black (0, 0, 0, 128) becomes (255, 255, 255, 128).
            line[x] = qRgba(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p), qAlpha(p));
        }
    }
    return copy;
}

} // namespace Controls
