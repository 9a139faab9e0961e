/*
 * Builds the mailbox's folder rail and paints its tiles by hand. State flows one way: setState()
 * takes a full snapshot and passes it down to the tiles, the quota block and the settings entry,
 * while clicks only go out as signals. A click therefore does not move the highlight; that waits
 * for the next setState(). Folder tiles are found by the folder's number, so their order in the
 * list matters.
 */
#include "quorvel/ui/components/folder_rail.h"

#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/write_button.h"
#include "vorn_ui/src/brand_icon.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

constexpr int kTileHeight = 44;
constexpr double kTileRadius = 14;
constexpr int kQuotaBarHeight = 4;

QString folderIcon(MailFolder folder)
{
    switch (folder) {
    case MailFolder::inbox: return QStringLiteral("inbox");
    case MailFolder::sent: return QStringLiteral("send");
    case MailFolder::drafts: return QStringLiteral("edit_note");
    case MailFolder::archive: return QStringLiteral("archive");
    case MailFolder::spam: return QStringLiteral("report");
    case MailFolder::trash: return QStringLiteral("delete");
    }
    // Reached only by a value outside the cases above; it still gets an icon.
    return QStringLiteral("inbox");
}

// Tints a button with the ink colour, 0.08 when pressed and 0.04 under the pointer; a disabled
// button gets nothing. When it paints, it leaves the painter with no pen and the tint as brush, so
// callers set their own afterwards.
void paintHover(QPainter &painter, const QAbstractButton &button, double radius)
{
    if (button.isEnabled() && (button.underMouse() || button.isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(vorn::ui::withOpacity(VornTheme::light().ink, button.isDown() ? 0.08 : 0.04));
        painter.drawRoundedRect(QRectF(button.rect()), radius, radius);
    }
}

/// The quota's thin bar: the used share in the brand colour over a pale track.
class QuotaBar : public QWidget {
public:
    // The bar keeps a pointer, not a copy: the number must outlive the bar, and whoever changes it
    // must call update() on the bar.
    QuotaBar(const double *fraction, QWidget *parent) : QWidget(parent), _fraction(fraction)
    {
        setFixedHeight(kQuotaBarHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &theme = VornTheme::light();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Half the height, 2 pixels for the 4-pixel bar, makes the ends fully round.
        const double r = height() / 2.0;
        painter.setBrush(theme.scheme.surfaceContainerHighest);
        painter.drawRoundedRect(QRectF(rect()), r, r);
        // Usage above the quota fills the bar and goes no further.
        const double filled = width() * std::clamp(*_fraction, 0.0, 1.0);
        if (filled > 0) {
            painter.setBrush(theme.brand);
            // A small share is drawn at least as wide as the bar is high, so its round ends keep
            // their shape: 0.5 % of 200 pixels would be 1 pixel and is drawn as 4. At exactly 0
            // only the track shows.
            painter.drawRoundedRect(QRectF(0, 0, std::max(filled, double(height())), height()), r, r);
        }
    }

private:
    const double *_fraction;
};

} // namespace

qint64 railBadge(const QList<FolderCount> &counts, MailFolder folder)
{
    for (const FolderCount &count : counts) {
        if (count.folder == folder) {
            return count.unread;
        }
    }
    return 0;
}

// ---- Rail tile

RailTile::RailTile(const QString &icon, const QString &label, QWidget *parent) : QAbstractButton(parent), _icon(icon)
{
    // paintEvent() reads the label back through text(), so the button's text is what appears on
    // the tile.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // Selection is the tile's own flag, set from outside through setSelected(), so a click must
    // not toggle anything here.
    setCheckable(false);
}

void RailTile::setSelected(bool selected)
{
    // setState() calls this for every folder tile each time; the comparison spares the unchanged
    // ones a repaint.
    if (selected != _selected) {
        _selected = selected;
        update();
    }
}

void RailTile::setBadge(qint64 count)
{
    if (count != _badge) {
        _badge = count;
        update();
    }
}

QSize RailTile::sizeHint() const { return {216, kTileHeight}; }

// The badge is laid out before the label, because its width decides where the label has to end. In
// a tile 216 wide the free edge starts at 204. A count in the narrowest pill, 24 wide, moves it to
// 180 - 8 = 172, leaving the label 122 pixels from x = 50; without a badge it has 154.
void RailTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A selected tile keeps its brand tint and shows no hover or pressed state.
    if (_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(vorn::ui::withOpacity(theme.brand, 0.12));
        painter.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    } else {
        paintHover(painter, *this, kTileRadius);
    }
    const QColor accent = _selected ? theme.brand : theme.muted;
    vorn::ui::paintIcon(painter, QRectF(14, (height() - 22) / 2.0, 22, 22), _icon, 22, accent);

    double right = width() - 12;
    if (_badge > 0) {
        const auto style = theme.text.labelMedium.withSize(11.5).withWeight(700).withLetterSpacing(0)
                               .withColor(theme.white);
        const QString count = QString::number(_badge);
        // 7 pixels of room on each side of the digits, but never narrower than 24, so a single
        // digit still sits in a pill rather than a circle.
        const double w = std::max(24.0, vorn::ui::textNaturalWidth(count, style, 1.0) + 14);
        const QRectF pill(right - w, (height() - 20) / 2.0, w, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.brand);
        painter.drawRoundedRect(pill, 10, 10);
        // The line height is a factor of the font size: 20 / 11.5 makes the line as tall as the
        // pill, which centres the digits vertically.
        vorn::ui::paintText(painter, pill, count, style.withLineHeight(20 / 11.5), 1.0, Qt::AlignHCenter, 1);
        right = pill.left() - 8;
    }
    const auto label = theme.text.labelLarge.withSize(14).withWeight(_selected ? 700 : 500)
                           .withColor(_selected ? theme.brand : theme.ink);
    vorn::ui::paintText(painter, QRectF(50, (height() - 20) / 2.0, right - 50, 20), text(), label, 1.0,
                        Qt::AlignLeft, 1);
}

// ---- Quick login tile

QuickLoginTile::QuickLoginTile(QWidget *parent) : QAbstractButton(parent)
{
    setText(QStringLiteral("Quick login"));
    // Takes the text just set, so this has to follow setText().
    setAccessibleName(text());
    // The same words are painted as the second line in paintEvent(); change both together.
    setAccessibleDescription(QStringLiteral("Sign in a browser"));
    setCursor(Qt::PointingHandCursor);
}

QSize QuickLoginTile::sizeHint() const { return {216, 64}; }

void QuickLoginTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, the 1-pixel border falls on whole pixels and is not cut off at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(theme.stroke, 1));
    painter.setBrush(theme.panel);
    painter.drawRoundedRect(box, 18, 18);
    // Painted after the panel, which would otherwise cover the tint.
    paintHover(painter, *this, 18);
    if (!isEnabled()) {
        // Opacity applies to what is painted from here on: the badge, texts and chevron fade,
        // while the panel and its border keep full strength.
        painter.setOpacity(0.55);
    }
    const QRectF badge(12, (height() - 38) / 2.0, 38, 38);
    painter.setPen(Qt::NoPen);
    painter.setBrush(vorn::ui::withOpacity(theme.brand, 0.12));
    painter.drawRoundedRect(badge, 12, 12);
    vorn::ui::paintIcon(painter, badge, QStringLiteral("qr_code_scanner"), 22, theme.brand);
    const double left = badge.right() + 12;
    // The text ends 2 pixels before the chevron's box. In a tile 216 wide it runs from 62 to 182.
    const double right = width() - 34;
    // The two lines meet just below the middle: at a height of 64 the title takes 13 to 33 and the
    // line under it 33 to 51.
    vorn::ui::paintText(painter, QRectF(left, height() / 2.0 - 19, right - left, 20), text(),
                        theme.text.labelLarge.withSize(14).withWeight(700).withColor(theme.ink), 1.0, Qt::AlignLeft, 1);
    vorn::ui::paintText(painter, QRectF(left, height() / 2.0 + 1, right - left, 18), QStringLiteral("Sign in a browser"),
                        theme.text.bodySmall.withColor(theme.muted), 1.0, Qt::AlignLeft, 1);
    vorn::ui::paintIcon(painter, QRectF(width() - 32, (height() - 22) / 2.0, 22, 22), QStringLiteral("chevron_right"),
                        22, theme.muted);
}

// ---- Settings tile

SettingsTile::SettingsTile(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Gives the tile its "Settings" title and accessible name before any account is known.
    setAccount(std::nullopt);
}

void SettingsTile::setAccount(const std::optional<Account> &account)
{
    // An account without a display name is titled "Settings" too, but still shows its address
    // below.
    _title = account && !account->displayName.isEmpty() ? account->displayName : QStringLiteral("Settings");
    _subtitle = account ? account->primaryAddress : QString();
    setText(_title);
    setAccessibleName(_title);
    setAccessibleDescription(_subtitle);
    update();
}

// The height depends on the subtitle, so the layout has to ask again after the account changes;
// setState() sees to that with updateGeometry().
QSize SettingsTile::sizeHint() const { return {216, _subtitle.isEmpty() ? 48 : 56}; }

void SettingsTile::paintEvent(QPaintEvent *)
{
    const auto &theme = VornTheme::light();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintHover(painter, *this, kTileRadius);
    vorn::ui::paintIcon(painter, QRectF(14, (height() - 22) / 2.0, 22, 22), QStringLiteral("settings"), 22,
                        theme.muted);
    const double left = 50;
    const double w = width() - left - 8;
    // Without an address the title stands alone, centred in the height; otherwise the two lines
    // share it around the middle.
    if (_subtitle.isEmpty()) {
        vorn::ui::paintText(painter, QRectF(left, (height() - 20) / 2.0, w, 20), _title,
                            theme.text.labelLarge.withSize(14).withWeight(600).withColor(theme.ink), 1.0, Qt::AlignLeft,
                            1);
        return;
    }
    vorn::ui::paintText(painter, QRectF(left, height() / 2.0 - 19, w, 20), _title,
                        theme.text.labelLarge.withSize(14).withWeight(600).withColor(theme.ink), 1.0, Qt::AlignLeft, 1);
    vorn::ui::paintText(painter, QRectF(left, height() / 2.0 + 1, w, 18), _subtitle,
                        theme.text.bodySmall.withColor(theme.muted), 1.0, Qt::AlignLeft, 1);
}

// ---- The rail

void FolderRail::preparePictures(double devicePixelRatio)
{
    // Uses the same size as the icon the constructor creates. It needs no rail, so it can be
    // called before one exists.
    vorn::ui::AppBrandIcon::prepare(vorn::ui::VornTheme::light().brandIcon.railSize, devicePixelRatio);
}

FolderRail::FolderRail(QWidget *parent) : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 14);
    column->setSpacing(0);

    auto *brand = new QHBoxLayout;
    brand->setContentsMargins(4, 0, 0, 0);
    brand->setSpacing(12);
    brand->addWidget(new vorn::ui::AppBrandIcon(theme.brandIcon.railSize, this));
    brand->addWidget(new vorn::ui::VornText(QStringLiteral("Quorvel"),
                                            theme.text.titleLarge.withWeight(700).withColor(theme.ink), this),
                     1, Qt::AlignVCenter);
    column->addLayout(brand);
    column->addSpacing(18);

    _write = new WriteButton(false, this);
    column->addWidget(_write);
    column->addSpacing(12);
    _quickLogin = new QuickLoginTile(this);
    column->addWidget(_quickLogin);
    column->addSpacing(14);

    auto *scroller = new QScrollArea(this);
    scroller->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, and its height when there is room to spare, so
    // that the stretch after the last tile has an effect.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") + thinScrollBarStyle());
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    scroller->viewport()->setAutoFillBackground(false);
    auto *tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(2);
    for (const MailFolder folder : MailFolder::all()) {
        auto *tile = new RailTile(folderIcon(folder), folder.label(), list);
        // The folder is captured by value, since the loop variable is gone by the time of a click.
        connect(tile, &QAbstractButton::clicked, this, [this, folder] { emit folderSelected(folder); });
        tiles->addWidget(tile);
        // folderTile() indexes this list by int(folder), so MailFolder::all() must give the
        // folders in the order of their numbers. The Outgoing tile stays out of the list, as it
        // would shift every folder after it.
        _folders.append(tile);
        if (folder == MailFolder::drafts) {
            // This is the only place the Outgoing tile is created, and setState() uses it
            // unconditionally, so MailFolder::all() has to include drafts.
            _outgoing = new RailTile(QStringLiteral("outbox"), QStringLiteral("Outgoing"), list);
            connect(_outgoing, &QAbstractButton::clicked, this, &FolderRail::outgoingRequested);
            tiles->addWidget(_outgoing);
        }
    }
    // Takes up the spare height, keeping the tiles together at the top.
    tiles->addStretch(1);
    scroller->setWidget(list);
    // The only stretching item in the column: the folders take the spare height and scroll when
    // short of it, while the quota and settings stay at the bottom.
    column->addWidget(scroller, 1);

    _quota = new QWidget(this);
    auto *quota = new QVBoxLayout(_quota);
    quota->setContentsMargins(6, 10, 6, 10);
    quota->setSpacing(8);
    // The bar reads _fraction when it paints. The number is a member of the rail, which owns the
    // bar, so the pointer holds as long as the bar is in use.
    _quotaBar = new QuotaBar(&_fraction, _quota);
    quota->addWidget(_quotaBar);
    _quotaText = new vorn::ui::VornText(QString(), theme.text.bodySmall.withColor(theme.muted), _quota);
    quota->addWidget(_quotaText);
    // Stays hidden until setState() brings a usable quota.
    _quota->hide();
    column->addWidget(_quota);

    _settings = new SettingsTile(this);
    column->addWidget(_settings);

    connect(_write, &QAbstractButton::clicked, this, &FolderRail::writeRequested);
    connect(_quickLogin, &QAbstractButton::clicked, this, &FolderRail::quickLoginRequested);
    connect(_settings, &QAbstractButton::clicked, this, &FolderRail::settingsRequested);
}

// Replaces everything the rail shows; a field left at its default clears what was there, so
// callers must fill in the whole state each time.
void FolderRail::setState(const FolderRailState &state)
{
    for (const MailFolder folder : MailFolder::all()) {
        RailTile *tile = folderTile(folder);
        // While Outgoing is shown no folder is marked, even though state.folder still names one,
        // so the rail has one highlight at most.
        tile->setSelected(!state.showingOutgoing && state.folder == folder);
        tile->setBadge(railBadge(state.counts, folder));
    }
    _outgoing->setSelected(state.showingOutgoing);
    _outgoing->setBadge(state.outgoingCount);

    // A missing quota and one of zero or less hide the block alike. _fraction then keeps its last
    // value, so quotaFraction() means something only while the block is shown.
    const bool quotaKnown = state.quota && state.quota->quotaBytes >= 1;
    _quota->setVisible(quotaKnown);
    if (quotaKnown) {
        _fraction = state.quota->fraction();
        _quotaText->setText(QStringLiteral("%1 of %2 used")
                                .arg(formatBytes(state.quota->usedBytes), formatBytes(state.quota->quotaBytes)));
        // The bar only holds a pointer to _fraction and cannot notice the change by itself.
        _quotaBar->update();
    }
    _settings->setAccount(state.account);
    // The address may have appeared or gone, which changes the tile's height between 48 and 56.
    _settings->updateGeometry();
}

// Asks whether the block would show within the rail, not whether it is on screen, so the line is
// right even before the rail itself is shown.
QString FolderRail::quotaLine() const { return _quota->isVisibleTo(this) ? _quotaText->text() : QString(); }

void FolderRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VornTheme::light().pageBackground);
}

} // namespace quorvel
