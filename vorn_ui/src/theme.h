#pragma once
// The program's one light theme: every colour, radius, size and duration the screens use, by name.

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

namespace vorn::ui {

/// A text style in logical pixels. `weight` is the CSS-style weight (100..900), `lineHeight` a multiple of `size`
/// (0: the font's own line spacing), `letterSpacing` in logical pixels.
struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double lineHeight = 0;
    QColor color;

    /// The font at `size` × `textScale`, in the theme's family with its fallbacks.
    QFont font(double textScale = 1.0) const;
    /// Height of one line box at `textScale`: size × lineHeight, or the font's own line spacing when lineHeight is 0.
    double lineBoxHeight(double textScale = 1.0) const;

    TextStyle withSize(double s) const { auto c = *this; c.size = s; return c; }
    TextStyle withWeight(int w) const { auto c = *this; c.weight = w; return c; }
    TextStyle withColor(QColor col) const { auto c = *this; c.color = col; return c; }
    TextStyle withLineHeight(double h) const { auto c = *this; c.lineHeight = h; return c; }
    TextStyle withLetterSpacing(double s) const { auto c = *this; c.letterSpacing = s; return c; }
};

/// A soft shadow: colour (with its opacity), offset down and right, and blur radius, in logical pixels.
struct Shadow {
    QColor color;
    QPointF offset;
    double blur = 0;
};

/// `color` with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QColor color, double opacity);
/// `color` mixed `amount` (0..1) into `base`: base at 0, color at 1, channel by channel including alpha.
QColor mix(QColor color, QColor base, double amount);

struct ColorScheme {
    QColor primary{0xFF7C6FF0u};
    QColor onPrimary{0xFFFFFFFFu};
    QColor secondary{0xFF5CCBB4u};
    QColor onSecondary{0xFFFFFFFFu};
    QColor tertiary{0xFFF38FB6u};
    QColor error{0xFFBA1A1Au};
    QColor surface{0xFFFFFFFFu};
    QColor onSurface{0xFF1A1430u};
    QColor onSurfaceVariant{0xFF6B6390u};
    QColor outline{0xFFE9E4F5u};
    QColor surfaceContainerLowest{0xFFFFFFFFu};
    QColor surfaceContainerLow{0xFFF7F5FFu};
    QColor surfaceContainer{0xFFF3F1FBu};
    QColor surfaceContainerHigh{0xFFEEEBF8u};
    QColor surfaceContainerHighest{0xFFEAE7F5u};
};

/// The 2021 English type scale, body and display text in ink; body large and medium at line height 1.4.
struct TypeScale {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle labelLarge, labelMedium, labelSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
};

class VornTheme {
public:
    /// The light theme, built on first use and kept for the process. Loads the fonts when a GUI application exists.
    static const VornTheme &light();

    /// Colours for a widget's place in the view tree. The program has only the light theme, so these are its roles.
    static QColor inkOf(const QWidget *widget);
    static QColor mutedOf(const QWidget *widget);
    static QColor strokeOf(const QWidget *widget);
    static QColor panelOf(const QWidget *widget);
    static bool isDark(const QWidget *widget);

    /// Loads Roboto and the Material icons font from the system's font folders (once). Returns false when either
    /// is missing; text then falls back to the fallback families and icons draw nothing recognisable.
    static bool loadFonts();

    /// Sets the application's font, palette and tooltip rule (tooltips never pop up; their texts become the
    /// controls' accessible names).
    static void apply(QApplication &app);

    // Colour roles.
    QColor brand{0xFF7C6FF0u};
    QColor secondary{0xFF5CCBB4u};
    QColor tertiary{0xFFF38FB6u};
    QColor ink{0xFF1A1430u};
    QColor muted{0xFF6B6390u};
    QColor stroke{0xFFE9E4F5u};
    QColor panel{0xFFFFFFFFu};
    QColor pageBackground{0xFFFBFAFFu};
    QColor divider{0xFFEDEAF6u};
    QColor snackBarBackground{0xFF2A2440u};
    QColor white{0xFFFFFFFFu};
    QColor success{0xFF2E9D6Au}; // done and verified marks
    ColorScheme scheme;

    // Chip colours the screens use.
    QColor administratorChip{0xFF7C6FF0u};
    QColor administratorSessionChip{0xFF9C2F57u};
    QColor storedOnDeviceChip{0xFF3E6EA8u};

    // Fonts.
    QString fontFamily{QStringLiteral("Roboto")};
    QStringList fontFallback{QStringLiteral("Helvetica Neue"), QStringLiteral("HelveticaNeue"), QStringLiteral("Roboto")};
    QString iconFontFamily{QStringLiteral("Material Icons")};
    TypeScale text;

    struct {
        QColor background{0xFFFBFAFFu};
        QColor foreground{0xFF1A1430u};
        double height = 56;
    } appBar;
    struct {
        QColor color{0xFFFFFFFFu};
        double radius = 20;
    } card;
    struct {
        double thickness = 1;
        double space = 1;
    } dividerStyle;
    struct {
        QMargins padding{22, 14, 22, 14};
        double radius = 16;
    } filledButton;
    struct {
        QColor color{0xFFFFFFFFu};
        double elevation = 12;
        QColor shadow{withOpacity(QColor(0xFF7C6FF0u), 0.22)};
        double radius = 28;
        TextStyle title{18, 700, 0, 1.25, QColor(0xFF1A1430u)};
        TextStyle content{15, 400, 0, 1.45, QColor(0xFF6B6390u)};
        QMargins actionsPadding{16, 8, 16, 16};
        QMargins inset{32, 24, 32, 24};
    } dialog;
    struct {
        QColor background{0xFF2A2440u};
        QColor action{0xFF5CCBB4u};
        TextStyle content{14, 500, 0, 0, QColor(0xFFFFFFFFu)};
        double elevation = 6;
        double radius = 16;
        int durationMs = 4000; // a notice of an outcome ("… now delivers here.")
    } snackBar;
    struct {
        QColor color{0xFFFFFFFFu};
        double topRadius = 28;
    } bottomSheet;
    struct {
        double radius = 16;
        QColor icon{0xFF6B6390u};
        QColor text{0xFF1A1430u};
    } listTile;

    // Shared display elements.
    struct {
        double radius = 26;
        double borderWidth = 1;
        Shadow shadow{withOpacity(QColor(0xFF1A1430u), 0.06), {0, 8}, 24};
    } panelStyle;
    struct {
        double iconSize = 13;
        double gap = 5;
        TextStyle label{11.5, 600, 0, 0, {}};
        double backgroundOpacity = 0.12;
        double radius = 12;
        QMargins padding{10, 5, 10, 5};
    } chip;
    struct {
        double cornerFactor = 0.28;
        double mastheadSize = 64;
        double railSize = 34;
    } brandIcon;
    struct {
        QMargins padding{28, 48, 28, 48};
        double figure = 120;
        QColor gradientEnd{0xFF6FB1F0u};
        double innerCircle = 78;
        double iconSize = 38;
        double badgeSize = 28;
        double badgeIconSize = 14;
        double badgeRim = 2;
        double badgeRight = 14;
        double badgeBottom = 16;
        double titleGap = 18;
        double messageGap = 6;
        TextStyle title{16, 700, 0, 0, QColor(0xFF1A1430u)};
        TextStyle message{13.5, 400, 0, 1.35, QColor(0xFF6B6390u)};
    } emptyState;
    struct {
        TextStyle label{10, 800, 0.6, 0, QColor(0xFF8A5A12u)};
        QMargins padding{7, 2, 7, 2};
        QColor background{0xFFFFF3E0u};
        QColor border{withOpacity(QColor(0xFFF6B964u), 0.45)};
        double radius = 8;
    } teamBadge;

    // The settings page's account chips.
    struct {
        QColor twoFactorOn{0xFF2E7D4Fu};  // green
        QColor twoFactorOff{0xFFB26A00u}; // amber
    } settingsChips;

    // The composer.
    struct {
        double labelColumn = 62;      // the header lines' label column
        int bodyMinLines = 12;
        double cardGap = 8;           // between attachment cards
        double doneBarOpacity = 0.35; // a finished upload's bar stands full and faded
        QColor teamText{0xFF8A5A12u}; // a team address: amber, bold
        int noticeMs = 4000;          // "Draft saved."
    } composer;

    // Motion.
    struct {
        int bobMs = 350;
        int flapMs = 120;
        int glareCycleMs = 4800;
        double glareSweepFraction = 0.29;
        int rippleMs = 450;
    } motion;

    // Settings pages.
    struct {
        QColor background{0xFFF7F5FCu};
        double backIconSize = 20;
        QColor cardShadow{withOpacity(QColor(0xFF7C6FF0u), 0.18)};
        double cardRadius = 24;
        QColor cardDivider{withOpacity(QColor(0xFF7C6FF0u), 0.10)};
        TextStyle rowTitle{15.5, 700, -0.15, 1.15, QColor(0xFF1A1430u)};
        TextStyle rowSubtitle{12, 500, 0, 1.35, withOpacity(QColor(0xFF6B6390u), 0.92)};
        double rowMinHeight = 72;
        double rowMinHeightWithSubtitle = 88;
        double pastelBadge = 46;
        double pastelRadius = 15;
        double pastelIconSize = 23;
        double choiceTileHeight = 56;
        double choiceGap = 8;
        double choiceRadius = 16;
        TextStyle choiceLabel{11.5, 600, 0, 1.15, {}};
        QColor teamIcon{0xFFF6B964u};  // the badge of a team address
        QColor errorIcon{0xFF9C2F57u}; // the badge of a failure
        double pageLoader = 72;        // the loader of a page with nothing to show yet
        QMargins listPadding{20, 8, 20, 32};
        double listMaxWidth = 720;     // a wide window centres the list rather than stretching its rows
        double sectionGap = 18;        // between a section and the next one's title
    } settings;

    // The file explorer: kind tiles (a tint and a colour per kind of file) and its rows.
    struct KindTint {
        QColor tint;
        QColor color;
    };
    struct {
        KindTint folder{QColor(0xFFFFF3E0u), QColor(0xFFF6B964u)};
        KindTint image{QColor(0xFFE8F2FEu), QColor(0xFF6FB1F0u)};
        KindTint video{QColor(0xFFFDEAF2u), QColor(0xFFF38FB6u)};
        KindTint apk{QColor(0xFFF6E7A8u), QColor(0xFFD4A017u)};
        KindTint pdf{QColor(0xFFFFE8E4u), QColor(0xFFE05A4Fu)};
        KindTint txt{QColor(0xFFE8F2FEu), QColor(0xFF6FB1F0u)};
        KindTint doc{QColor(0xFFE3F0FFu), QColor(0xFF3B82C4u)};
        KindTint xml{QColor(0xFFE6F7F2u), QColor(0xFF5CCBB4u)};
        KindTint xls{QColor(0xFFE7F6EAu), QColor(0xFF3D9A55u)};
        KindTint audio{QColor(0xFFEDE9FFu), QColor(0xFF7C6FF0u)};
        KindTint file{QColor(0xFFF3F0FAu), QColor(0xFF6B6390u)};
        double tileSize = 48;
        double tileRadius = 15;
        double tileIconSize = 24;
        double tintMix = 0.55;        // the gradient starts this far from white towards the tint
        double borderOpacity = 0.22;
        double shadowOpacity = 0.16;
        QPointF shadowOffset{0, 4};
        double shadowBlur = 12;
        int thumbnailMin = 48;        // thumbnails decode at 48 x the pixel ratio, within these bounds
        int thumbnailMax = 128;
        double rowMinHeight = 60;
        double rowPadding = 8;
        double rowRadius = 16;
        double selectedRowOpacity = 0.08;
        double contentMaxWidth = 880;
        double shortcutTileWidth = 84;
        double sheetMaxWidth = 560;
        double scrimOpacity = 0.32;
    } fileExplorer;

private:
    VornTheme();
};

/// What the platform asks of the display, process-wide: reduced motion and the text scale.
/// Qt 6.4 has no reduce-motion request of its own: the program sets it (and VORN_REDUCE_MOTION=1 sets it at start).
/// VORN_TEXT_SCALE sets the initial text scale.
class DisplayPreferences : public QObject {
    Q_OBJECT
public:
    static DisplayPreferences &instance();

    bool reduceMotion() const { return _reduceMotion; }
    void setReduceMotion(bool reduce);
    double textScale() const { return _textScale; }
    /// Scales below 0.5 or above 4, and values that are not numbers, are clamped to that range (1 for NaN).
    void setTextScale(double scale);

signals:
    void changed();

private:
    DisplayPreferences();
    bool _reduceMotion = false;
    double _textScale = 1.0;
};

} // namespace vorn::ui
