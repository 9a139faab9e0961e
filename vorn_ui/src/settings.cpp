/*
 * Builds the pieces of settings pages: a page frame with a back bar over a tinted background,
 * rounded surfaces and cards, list rows and pastel icon badges. Rows stack inside a card, and the
 * page body fills the space below the frame's bar. Colours and sizes come mostly from the shared
 * theme, while row heights also follow the text scale in DisplayPreferences and are recomputed
 * when it reports a change. Widgets passed in are adopted by the Qt parent they are placed in,
 * which then deletes them.
 */
#include "vorn_ui/src/settings.h"

#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// Each entry is {pastel, icon} as 0xAARRGGBB, the order settingsPastelPair() unpacks. Reordering
// or adding entries changes which colours existing seeds get.
const QRgb kPastels[kPastelPairCount][2] = {
    {0xFFEDE9FFu, 0xFF7C6FF0u}, {0xFFE6F7F2u, 0xFF5CCBB4u}, {0xFFFDEAF2u, 0xFFF38FB6u},
    {0xFFFFF3E0u, 0xFFF6B964u}, {0xFFE8F2FEu, 0xFF6FB1F0u},
};

const QColor kLavender{0xFFEDE9FFu};
const QColor kSky{0xFFE8F2FEu};

constexpr double kAppBarHeight = 56;
constexpr double kTileStartPadding = 16;
constexpr double kTileEndPadding = 24;
constexpr double kTileGap = 16;

Shadow surfaceShadow()
{
    // A low surface (elevation 2): a tight shadow just under the edge, tinted with the brand.
    return Shadow{VornTheme::light().settings.cardShadow, {0, 2}, 6};
}

// Rounded tile holding one icon. Its colour pair is fixed at construction, so the shadow derived
// from it is set up once.
class PastelIconBadge : public QWidget {
public:
    PastelIconBadge(const QString &icon, PastelPair pair, QWidget *parent) : QWidget(parent), _icon(icon), _pair(pair)
    {
        const int side = int(VornTheme::light().settings.pastelBadge);
        setFixedSize(side, side);
        new ShadowCaster(this, VornTheme::light().settings.pastelRadius,
                         {Shadow{withOpacity(pair.icon, 0.18), {0, 6}, 14}});
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &s = VornTheme::light().settings;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half the pen's width so the 1-wide border falls inside the widget instead of
        // being clipped.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withOpacity(_pair.icon, 0.22), 1));
        painter.setBrush(diagonalGradient(QRectF(rect()), {mix(_pair.pastel, Qt::white, 0.58),
                                                           mix(_pair.icon, _pair.pastel, 0.22)}));
        painter.drawRoundedRect(box, s.pastelRadius, s.pastelRadius);
        paintIcon(painter, QRectF(rect()), _icon, s.pastelIconSize, _pair.icon);
    }

private:
    QString _icon;
    PastelPair _pair;
};

// A thin line at the top of a taller empty strip: the height reserves dividerStyle.space, while
// painting fills only dividerStyle.thickness.
class CardDivider : public QWidget {
public:
    explicit CardDivider(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(int(VornTheme::light().dividerStyle.space));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, 0, width(), VornTheme::light().dividerStyle.thickness),
                         VornTheme::light().settings.cardDivider);
    }
};

} // namespace

PastelPair settingsPastelPair(int index)
{
    // C++ remainders keep the sign of the dividend, so the count is added and the sum reduced
    // again. With five pairs, -1 gives -1, then 4; 7 gives 2, then 7, then 2.
    const int i = ((index % kPastelPairCount) + kPastelPairCount) % kPastelPairCount;
    return {QColor::fromRgba(kPastels[i][0]), QColor::fromRgba(kPastels[i][1])};
}

int settingsPastelIndex(const QString &seed)
{
    // FNV-1a over the UTF-16 code units: the same in every run, unlike Qt's seeded qHash. Unsigned arithmetic
    // means there is no negative value whose absolute value could overflow.
    quint32 hash = 2166136261u;
    for (const QChar c : seed) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return int(hash % kPastelPairCount);
}

double settingsListTileMinHeight(bool hasSubtitle, double textScale)
{
    const auto &s = VornTheme::light().settings;
    return (hasSubtitle ? s.rowMinHeightWithSubtitle : s.rowMinHeight) * textScale;
}

QWidget *settingsPastelIcon(const QString &icon, const QString &seed, std::optional<QColor> iconColor, QWidget *parent)
{
    PastelPair pair = settingsPastelPair(settingsPastelIndex(seed));
    if (iconColor) {
        // The badge takes its rim, shadow and gradient from pair.icon as well, so this override
        // recolours them too.
        pair.icon = *iconColor;
    }
    auto *badge = new PastelIconBadge(icon, pair, parent);
    badge->setObjectName(QStringLiteral("settingsPastelIcon"));
    return badge;
}

QWidget *settingsRowIcon(const QString &icon, QWidget *parent)
{
    return new VornIcon(icon, 24, VornTheme::light().muted, parent);
}

SettingsAmbientBackground::SettingsAmbientBackground(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Promises Qt that every pixel is painted, so nothing is erased beforehand; the full fill with
    // the base colour in paintEvent keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SettingsAmbientBackground::paintEvent(QPaintEvent *)
{
    const QColor base = VornTheme::light().settings.background;
    QPainter painter(this);
    painter.fillRect(rect(), base);
    // Centre and radius are relative to the box: the centre at (-0.82, -1.12) of its half-extents from the middle,
    // the radius 1.36 of its shorter side.
    const QRectF box(rect());
    // In a box of 400 × 800 the centre lands at (36, -48), just above the top edge, and the radius
    // is 544.
    const QPointF centre(box.center().x() - 0.82 * box.width() / 2, box.center().y() - 1.12 * box.height() / 2);
    QRadialGradient glow(centre, 1.36 * std::min(box.width(), box.height()));
    glow.setColorAt(0, withOpacity(kLavender, 0.92));
    glow.setColorAt(0.48, withOpacity(kSky, 0.38));
    // Ends in the base colour at zero opacity, so the glow fades out with no visible rim.
    glow.setColorAt(1, withOpacity(base, 0));
    painter.fillRect(rect(), glow);
}

SettingsPageScaffold::SettingsPageScaffold(const QString &title, QList<QWidget *> actions, QWidget *body,
                                           QWidget *parent)
    : QWidget(parent), _body(body)
{
    const auto &theme = VornTheme::light();
    _background = new SettingsAmbientBackground(this);

    if (_body) {
        _body->setParent(this);
        // Lets the ambient background show through the body.
        _body->setAutoFillBackground(false);
    }

    _bar = new QWidget(this);
    _bar->setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(_bar);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(0);
    _back = new VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), theme.settings.backIconSize, _bar);
    _back->setIconColor(theme.ink);
    // The page does not close itself here; whoever uses it reacts to this signal.
    connect(_back, &QAbstractButton::clicked, this, &SettingsPageScaffold::closeRequested);
    row->addWidget(_back);
    row->addSpacing(12);
    _title = new VornText(title, theme.text.titleLarge, _bar);
    _title->setMaxLines(1);
    _title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(_title, 1, Qt::AlignVCenter);
    for (QWidget *action : actions) {
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    // The background spans the whole page, so it has to sit beneath the bar and body.
    _background->lower();
}

QString SettingsPageScaffold::title() const { return _title->text(); }

void SettingsPageScaffold::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The children overlap, so they are placed by hand instead of by a layout. The body gets what
    // the 56-high bar leaves, 544 of 600, and no negative height on a very short page.
    _background->setGeometry(rect());
    _bar->setGeometry(0, 0, width(), int(kAppBarHeight));
    if (_body) {
        _body->setGeometry(0, int(kAppBarHeight), width(), std::max(0, height() - int(kAppBarHeight)));
    }
    _bar->raise();
}

void SettingsPageScaffold::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VornTheme::light().settings.background);
}

SettingsSurface::SettingsSurface(QWidget *child, const QMargins &padding, double radius, QWidget *parent)
    : SettingsSurface(radius, {withOpacity(Qt::white, 0.98), withOpacity(kLavender, 0.48), withOpacity(kSky, 0.34)},
                      parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
    }
}

// Installs no layout, because a QWidget accepts just one: the padded constructor and SettingsCard
// each delegate here and then add their own.
SettingsSurface::SettingsSurface(double radius, QList<QColor> gradient, QWidget *parent)
    : QWidget(parent), _radius(radius), _gradient(std::move(gradient))
{
    new ShadowCaster(this, radius, {surfaceShadow()});
}

void SettingsSurface::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    // The gradient colours are translucent, so the panel colour goes underneath; the stroke comes
    // last so the gradient does not tint it.
    painter.setBrush(theme.panel);
    painter.drawRoundedRect(box, _radius, _radius);
    painter.setBrush(diagonalGradient(QRectF(rect()), _gradient));
    painter.drawRoundedRect(box, _radius, _radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.stroke, 1));
    painter.drawRoundedRect(box, _radius, _radius);
}

SettingsCard::SettingsCard(QList<QWidget *> rows, QWidget *parent)
    : SettingsSurface(VornTheme::light().settings.cardRadius,
                      {withOpacity(Qt::white, 0.98), withOpacity(kLavender, 0.56), withOpacity(kSky, 0.40)}, parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget *row : rows) {
        addRow(row);
    }
}

// The cast relies on the QVBoxLayout set in the constructor, which is therefore installed before
// the first addRow() call.
void SettingsCard::addRow(QWidget *row) { static_cast<QVBoxLayout *>(layout())->addWidget(row); }

void SettingsCard::addDivider() { static_cast<QVBoxLayout *>(layout())->addWidget(new CardDivider(this)); }

SettingsListTile::SettingsListTile(QWidget *leading, const QString &title, const QString &subtitle, QWidget *trailing,
                                   QWidget *parent)
    : SettingsListTile(leading, new VornText(title, VornTheme::light().settings.rowTitle), subtitle, trailing, parent)
{
}

SettingsListTile::SettingsListTile(QWidget *leading, QWidget *title, const QString &subtitle, QWidget *trailing,
                                   QWidget *parent)
    : QWidget(parent)
{
    const auto &s = VornTheme::light().settings;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(int(kTileStartPadding), 8, int(kTileEndPadding), 8);
    row->setSpacing(int(kTileGap));
    if (leading) {
        row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    auto *block = new QVBoxLayout;
    block->setSpacing(0);
    // Stretches above and below keep the text centred when the tile is taller than its content.
    block->addStretch(1);
    if (title) {
        title->setSizePolicy(QSizePolicy::Expanding, title->sizePolicy().verticalPolicy());
        block->addWidget(title);
    }
    if (!subtitle.isEmpty()) {
        _subtitle = new VornText(subtitle, s.rowSubtitle, this);
        _subtitle->setMaxLines(2);
        _subtitle->setFixedLineCount(2);
        _subtitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        block->addWidget(_subtitle);
    }
    block->addStretch(1);
    // Joining the row's layout gives the widgets in block this tile as parent, including a title
    // created without one.
    row->addLayout(block, 1);
    if (trailing) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    applyMinimumHeight();
    connect(&DisplayPreferences::instance(), &DisplayPreferences::changed, this,
            &SettingsListTile::applyMinimumHeight);
}

void SettingsListTile::applyMinimumHeight()
{
    setMinimumHeight(int(std::ceil(
        settingsListTileMinHeight(_subtitle != nullptr, DisplayPreferences::instance().textScale()))));
    if (_subtitle) {
        // Pinned again on each call, since the height fixed earlier belongs to the previous text
        // scale.
        _subtitle->setFixedHeight(_subtitle->heightForWidth(1));
    }
}

} // namespace vorn::ui
