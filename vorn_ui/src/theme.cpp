/*
 * Builds the one light theme, turns its text styles into Qt fonts, and carries its colours, font
 * and tooltip handling into the application. Font requests go through VornTheme::light(), which
 * creates the theme and tries to load the font files on its first call, so that call belongs after
 * the application object exists. The display preferences are a separate process-wide object: they
 * take their starting values from the environment and signal later changes. TextStyle does not
 * read them, so callers pass the text scale in themselves.
 */
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// Where Debian's fonts-roboto and fonts-material-design-icons-iconfont put their files.
const char *const kRobotoDirs[] = {
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF",
    "/usr/share/fonts/truetype/roboto/unhinted",
    "/usr/share/fonts/truetype/roboto/hinted",
    "/usr/share/fonts/truetype/roboto",
};
const char *const kRobotoFaces[] = {"Roboto-Regular.ttf", "Roboto-Medium.ttf", "Roboto-Bold.ttf",
                                    "Roboto-Black.ttf",   "Roboto-Light.ttf",  "Roboto-Italic.ttf"};
const char *const kIconFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf",
};

// Hover and press tooltips never appear; a control's tooltip text names it for assistive technology instead.
class TooltipRule : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, this sees events before their receivers do. Returning true
    // swallows the tooltip popup, while the change event must return false so that the widget
    // still handles it. An accessible name that is already set is kept.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip:
            return true;
        case QEvent::ToolTipChange:
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->accessibleName().isEmpty()) {
                widget->setAccessibleName(widget->toolTip());
            }
            return false;
        default:
            return false;
        }
    }
};

TextStyle style(double size, int weight, double letterSpacing, double lineHeight, QColor color)
{
    return TextStyle{size, weight, letterSpacing, lineHeight, color};
}

} // namespace

// Asks light() for the families, so the first font built can also trigger font loading. For
// example, size 14 at scale 1 becomes 10.5 points, and 11.5 becomes 8.625.
QFont TextStyle::font(double textScale) const
{
    const auto &theme = VornTheme::light();
    QFont f;
    QStringList families{theme.fontFamily};
    families += theme.fontFallback;
    // The fallback list names Roboto again; removing duplicates keeps the first occurrence, so the
    // primary family stays in front.
    families.removeDuplicates();
    f.setFamilies(families);
    // Qt maps logical pixels to 96 dpi on every platform it scales for, so points are pixels × 0.75; this keeps
    // fractional sizes such as 11.5 that an integer pixel size would round away.
    f.setPointSizeF(std::max(1.0, size * textScale) * 0.75);
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    // Spacing grows with the text: 0.5 at scale 2 gives 1 pixel. Zero leaves the font's own
    // spacing untouched.
    if (letterSpacing != 0) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing * textScale);
    }
    return f;
}

// A style of size 16 with line height 1.4 gives 22.4 at scale 1 and 33.6 at scale 1.5. Only the
// zero case depends on which font is really installed.
double TextStyle::lineBoxHeight(double textScale) const
{
    if (lineHeight > 0) {
        return size * textScale * lineHeight;
    }
    return QFontMetricsF(font(textScale)).lineSpacing();
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

// For a channel at 1.0 in the base and 0.2 in the colour, an amount of 0.25 gives 1.0 + (0.2 -
// 1.0) × 0.25 = 0.8. Amounts outside 0..1 are clamped, so the result never overshoots either
// colour.
QColor mix(QColor color, QColor base, double amount)
{
    const double t = std::clamp(amount, 0.0, 1.0);
    auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(base.redF(), color.redF()), lerp(base.greenF(), color.greenF()),
                            lerp(base.blueF(), color.blueF()), lerp(base.alphaF(), color.alphaF()));
}

// The colour members have their defaults before this body runs, so `ink` is ready to copy into
// each style. Nothing here may call light() or TextStyle::font(), because light() is still
// constructing its static object at this point. Line heights are written as line over size, so
// 64.0 / 57 times size 57 gives back a 64-pixel line.
VornTheme::VornTheme()
{
    // The 2021 type scale; body and display text take ink, body large and medium the taller 1.4 line.
    text.displayLarge = style(57, 400, -0.25, 64.0 / 57, ink);
    text.displayMedium = style(45, 400, 0, 52.0 / 45, ink);
    text.displaySmall = style(36, 400, 0, 44.0 / 36, ink);
    text.headlineLarge = style(32, 400, 0, 40.0 / 32, ink);
    text.headlineMedium = style(28, 400, 0, 36.0 / 28, ink);
    text.headlineSmall = style(24, 400, 0, 32.0 / 24, ink);
    text.titleLarge = style(22, 400, 0, 28.0 / 22, ink);
    text.titleMedium = style(16, 500, 0.15, 24.0 / 16, ink);
    text.titleSmall = style(14, 500, 0.1, 20.0 / 14, ink);
    text.labelLarge = style(14, 500, 0.1, 20.0 / 14, ink);
    text.labelMedium = style(12, 500, 0.5, 16.0 / 12, ink);
    text.labelSmall = style(11, 500, 0.5, 16.0 / 11, ink);
    text.bodyLarge = style(16, 400, 0.5, 1.4, ink);
    text.bodyMedium = style(14, 400, 0.25, 1.4, ink);
    text.bodySmall = style(12, 400, 0.4, 16.0 / 12, ink);
}

const VornTheme &VornTheme::light()
{
    static const VornTheme theme;
    // Qt's font database needs a GUI application, hence the check before loading. The outcome is
    // stored once: if the first call comes too early, later calls to light() do not try again.
    static const bool fontsLoaded = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && loadFonts();
    Q_UNUSED(fontsLoaded);
    return theme;
}

// These lookups ignore the widget, so a null pointer gives the same answer.
QColor VornTheme::inkOf(const QWidget *) { return light().ink; }
QColor VornTheme::mutedOf(const QWidget *) { return light().muted; }
QColor VornTheme::strokeOf(const QWidget *) { return light().stroke; }
QColor VornTheme::panelOf(const QWidget *) { return light().panel; }
bool VornTheme::isDark(const QWidget *) { return false; }

// The work runs inside a static initialiser, so the files are registered once and later calls
// return the stored result. One Roboto face plus one icon file is enough for true.
bool VornTheme::loadFonts()
{
    static const bool loaded = [] {
        // The system's fonts are listed first, so the files below are registered after them and are the ones
        // used: the system may hold the same families again in other forms (the icons also as WOFF2, which the
        // font engine would unpack into memory at every start).
        QFontDatabase::families();
        bool roboto = false;
        // The first folder that yields at least one usable face ends the search, so faces from
        // different folders are not mixed. A missing or rejected face is skipped;
        // addApplicationFont() reports failure as -1.
        for (const char *dir : kRobotoDirs) {
            for (const char *face : kRobotoFaces) {
                const QString path = QDir(QString::fromLatin1(dir)).filePath(QString::fromLatin1(face));
                if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0) {
                    roboto = true;
                }
            }
            if (roboto) {
                break;
            }
        }
        bool icons = false;
        for (const char *file : kIconFontFiles) {
            if (QFile::exists(QString::fromLatin1(file)) &&
                QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0) {
                icons = true;
                break;
            }
        }
        return roboto && icons;
    }();
    return loaded;
}

void VornTheme::apply(QApplication &app)
{
    const auto &theme = light();
    app.setFont(theme.text.bodyMedium.font());

    // Starting from the current palette keeps the roles not named below. Setting a role without a
    // colour group covers the active, inactive and disabled groups alike.
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, theme.pageBackground);
    palette.setColor(QPalette::WindowText, theme.ink);
    palette.setColor(QPalette::Base, theme.panel);
    palette.setColor(QPalette::AlternateBase, theme.scheme.surfaceContainerLow);
    palette.setColor(QPalette::Text, theme.ink);
    palette.setColor(QPalette::PlaceholderText, theme.muted);
    palette.setColor(QPalette::Button, theme.panel);
    palette.setColor(QPalette::ButtonText, theme.ink);
    palette.setColor(QPalette::Highlight, theme.brand);
    palette.setColor(QPalette::HighlightedText, theme.white);
    palette.setColor(QPalette::Link, theme.brand);
    palette.setColor(QPalette::Mid, theme.stroke);
    palette.setColor(QPalette::Midlight, theme.divider);
    app.setPalette(palette);

    // The static pointer keeps a repeated apply() from installing a second filter. The application
    // owns the rule as its parent.
    static TooltipRule *rule = nullptr;
    if (!rule) {
        rule = new TooltipRule(&app);
        app.installEventFilter(rule);
    }
}

DisplayPreferences::DisplayPreferences()
{
    // An unset or non-numeric variable reads as 0 and leaves motion on; other integers switch
    // reduced motion on.
    _reduceMotion = qEnvironmentVariableIntValue("VORN_REDUCE_MOTION") != 0;
    bool ok = false;
    const double scale = qEnvironmentVariable("VORN_TEXT_SCALE").toDouble(&ok);
    if (ok) {
        // Going through the setter applies the same limits as at run time, so 10 becomes 4. An
        // unset or unreadable value never gets here and the scale stays 1.
        setTextScale(scale);
    }
}

// The environment is read on the first call only; changing the variables afterwards has no effect.
DisplayPreferences &DisplayPreferences::instance()
{
    static DisplayPreferences preferences;
    return preferences;
}

// The new value is stored before the signal, so listeners that read it back see the current state.
// Setting the same value again is silent.
void DisplayPreferences::setReduceMotion(bool reduce)
{
    if (reduce != _reduceMotion) {
        _reduceMotion = reduce;
        emit changed();
    }
}

void DisplayPreferences::setTextScale(double scale)
{
    // NaN has to be caught first: clamp would pass it through, and since it compares unequal to
    // everything, each call would signal a change.
    const double clamped = std::isnan(scale) ? 1.0 : std::clamp(scale, 0.5, 4.0);
    // The comparison uses the clamped value, so asking for 9 when the scale is already 4 emits
    // nothing.
    if (clamped != _textScale) {
        _textScale = clamped;
        emit changed();
    }
}

} // namespace vorn::ui
