/*
 * Draws the update page from the controller's snapshot in two stages. Free functions and
 * UpdateStatusView::of() first turn the snapshot into plain data: texts, chips and the one set of
 * actions to offer. UpdateScreen then builds widgets from that data. Its follow() runs once at
 * construction and again on each change signal; it refreshes _view before anything else, because
 * the build functions and updateProgress() read it. After that it either moves the progress bar
 * alone or lets rebuild() replace the panels. The buttons in the panels call into the controller
 * or the launcher and leave the widgets alone.
 */
#include "quorvel/ui/screens/update_screen.h"

#include "quorvel/client/platform/date_format.h"
#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/services/app_update_service.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/format_bytes.h"
#include "quorvel/ui/components/outlined_button.h"
#include "quorvel/ui/components/update_progress_bar.h"
#include "quorvel/ui/components/update_style.h"
#include "quorvel_base/version.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/painting.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QHBoxLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

using vorn::ui::VornTheme;

namespace {

// An empty optional compares unequal to each value, so an unknown platform gives false, as does a
// platform left off this list. The result picks the wording of the install button and its note in
// UpdateStatusView::of().
bool restartsItself(std::optional<UpdatePlatform> platform)
{
    return platform == UpdatePlatform::windows || platform == UpdatePlatform::linux ||
           platform == UpdatePlatform::ubuntuTouch || platform == UpdatePlatform::macos;
}

// The order in the && matters: an empty latest ends the test before it is dereferenced. A true
// result therefore also tells callers that snapshot.latest holds a value. The comparison is
// strict: installed 41 with latest 42 is ahead, 42 with 42 is not.
bool latestIsAhead(const UpdateSnapshot &snapshot)
{
    return snapshot.latest && snapshot.installedBuildNumber < snapshot.latest->buildNumber;
}

// The platform is tested before the phase, so a build without one keeps the same headline whatever
// the phase says. actionsOf() tests in the same order, which keeps the headline and the button in
// step.
QString headlineOf(const UpdateSnapshot &snapshot)
{
    // Read up front with an empty string as fallback, so the cases below never dereference an
    // empty latest.
    const QString label = snapshot.latest ? snapshot.latest->label : QString();
    if (!snapshot.platform) {
        return QStringLiteral("This build updates itself elsewhere");
    }
    switch (snapshot.phase) {
    case UpdatePhase::checking:
        return QStringLiteral("Checking…");
    case UpdatePhase::downloading:
        return QStringLiteral("Downloading ") + label;
    case UpdatePhase::downloaded:
        return QStringLiteral("Ready to install");
    case UpdatePhase::installing:
        return QStringLiteral("Installing…");
    case UpdatePhase::available:
        return label + QStringLiteral(" is available");
    case UpdatePhase::error:
        return QStringLiteral("The check did not finish");
    // These two share the text after the switch. There is no default label, so a compiler that
    // warns about unhandled enumerators can point to a phase added later; until it gets a case, it
    // would read as up to date.
    case UpdatePhase::idle:
    case UpdatePhase::upToDate:
        break;
    }
    return QStringLiteral("Quorvel is up to date");
}

// Decides in three steps: no platform leaves only the downloads page, then a phase with work under
// way or a finished download picks its own action, and for the rest the build numbers decide.
UpdateStatusView::Actions actionsOf(const UpdateSnapshot &snapshot)
{
    using Actions = UpdateStatusView::Actions;
    if (!snapshot.platform) {
        return Actions::openDownloadsPage;
    }
    switch (snapshot.phase) {
    case UpdatePhase::downloaded:
        return Actions::install;
    case UpdatePhase::downloading:
        return Actions::stop;
    case UpdatePhase::installing:
        return Actions::installing;
    default:
        break;
    }
    // The phases that fall through land here, the error phase among them. A failed check with
    // installed 41 and a known latest 42 still offers the download; with no latest known it offers
    // another check.
    return latestIsAhead(snapshot) ? Actions::downloadOrSkip : Actions::checkAgain;
}

// A square tinted badge holding one icon.
class StatusBadge : public QWidget {
public:
    StatusBadge(const QString &icon, const QColor &color, QWidget *parent) : QWidget(parent), _icon(icon), _color(color)
    {
        // The size is fixed once here, so the layout can't stretch the badge out of its square
        // shape.
        const double size = UpdateStyle::standard().badgeSize;
        setFixedSize(int(size), int(size));
        setAccessibleName(icon);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &style = UpdateStyle::standard();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's default pen would draw a thin dark outline around the tinted
        // square.
        painter.setPen(Qt::NoPen);
        // The background is the icon's own colour at low strength, so one colour passed to the
        // constructor sets the whole badge.
        painter.setBrush(vorn::ui::withOpacity(_color, style.badgeTintOpacity));
        painter.drawRoundedRect(QRectF(rect()), style.badgeRadius, style.badgeRadius);
        // Half of the space left over goes on each side: in a 40 pixel badge, a 24 pixel icon
        // would start at (40 - 24) / 2 = 8.
        const double icon = style.badgeIconSize;
        vorn::ui::paintIcon(painter, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), _icon, icon,
                            _color);
    }

private:
    QString _icon;
    QColor _color;
};

// One bullet line of a changelog group: a small dot in the group's colour, then the text.
QWidget *bulletLine(const QString &text, const QColor &color, QWidget *parent)
{
    const auto &theme = VornTheme::light();
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *dot = new QWidget(line);
    const int size = int(UpdateStyle::standard().bulletSize);
    dot->setFixedSize(size, size);
    // Half the side as the radius turns the square into a circle: a side of 6 gives a radius of 3.
    // The division is between integers, so an odd side rounds down. color.name() has the form
    // #rrggbb and carries no alpha.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(color.name()).arg(size / 2));
    const auto style = theme.text.bodyMedium.withColor(theme.ink);
    // Centre the dot on the first line box.
    auto *dotBox = new QWidget(line);
    // The box is as tall as one line of the text, not as the whole entry, so centring the dot in
    // it lines it up with the first line.
    dotBox->setFixedSize(size, int(style.lineBoxHeight()));
    auto *dotColumn = new QVBoxLayout(dotBox);
    dotColumn->setContentsMargins(0, 0, 0, 0);
    dotColumn->addWidget(dot, 0, Qt::AlignCenter);
    // Top alignment holds the dot box beside the first line when the text wraps; without it the
    // box would be centred against the full height of the entry.
    row->addWidget(dotBox, 0, Qt::AlignTop);
    row->addWidget(new vorn::ui::VornText(text, style, line), 1);
    return line;
}

// Builds the heading whatever the list holds, so an empty list would leave a heading with nothing
// under it. buildChangelog() leaves out empty groups before calling.
QWidget *changelogGroup(const QString &title, const QStringList &entries, const QColor &color, QWidget *parent)
{
    const auto &theme = VornTheme::light();
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new vorn::ui::VornText(title.toUpper(), theme.text.labelMedium.withColor(color).withLetterSpacing(0.8), group));
    for (const QString &entry : entries) {
        column->addWidget(bulletLine(entry, color, group));
    }
    return group;
}

// The checksum in a monospace font, selectable, wrapping between any two digits so a narrow window keeps it whole.
class ChecksumText : public QTextEdit {
public:
    // Uses a text edit for its selection by mouse and keyboard, then strips what makes it look
    // like an input: frame, scroll bars, background and document margin.
    ChecksumText(const QString &sha, QWidget *parent) : QTextEdit(parent)
    {
        const auto &theme = VornTheme::light();
        setObjectName(QStringLiteral("updateSha256"));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A checksum has no spaces, so wrapping at words would find no place to break. With the
        // scroll bars off, digits past the edge would be out of sight.
        setWordWrapMode(QTextOption::WrapAnywhere);
        setLineWrapMode(QTextEdit::WidgetWidth);
        // The fixed vertical policy holds the widget to the height it asks for, and the
        // height-for-width flag has the layout ask for that height at the width it hands out.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }").arg(theme.ink.name()));
        document()->setDocumentMargin(0);
        QFont mono(QStringLiteral("monospace"));
        // The hint lets Qt fall back to another fixed-pitch font where no family has the name
        // above.
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(13);
        setFont(mono);
        setPlainText(sha);
        setAccessibleName(QStringLiteral("SHA-256 %1").arg(sha));
    }

    bool hasHeightForWidth() const override { return true; }
    // Lays out a throwaway clone at the width asked about. The layout may ask about widths it
    // never uses, and trying them on the live document would disturb the text on screen. As an
    // example, 64 digits of 8 pixels in a width of 200 fit 25 to a line, so they need 3 lines; at
    // 17 pixels a line that is 51.
    int heightForWidth(int width) const override
    {
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setDefaultFont(font());
        // A text width of -1 means no wrapping to QTextDocument, so the clamp keeps a width of
        // zero or less from being measured as one long line.
        copy->setTextWidth(std::max(width, 1));
        // Rounds up, since cutting off a fraction of a pixel could clip the last line.
        return int(std::ceil(copy->size().height()));
    }
    // A SHA-256 written in hexadecimal has 64 digits, so the preferred width is the one at which
    // it fits on a single line.
    QSize sizeHint() const override { return {QFontMetrics(font()).averageCharWidth() * 64, heightForWidth(width())}; }
    // A minimum width of zero lets a narrow window squeeze the text, which then wraps, instead of
    // forcing the page wider.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).lineSpacing()}; }
};

vorn::ui::VornPanel *panelOf(QWidget *content, QWidget *parent)
{
    return new vorn::ui::VornPanel(content, 20, VornTheme::light().panelStyle.radius, parent);
}

} // namespace

// The badge follows the build numbers while the headline follows the phase. During a download of a
// newer build the headline reads "Downloading …" and the badge stays on available.
UpdateStatusView UpdateStatusView::of(const UpdateSnapshot &snapshot, const QString &installedLabel)
{
    UpdateStatusView view;
    view.headline = headlineOf(snapshot);
    view.badge = latestIsAhead(snapshot) ? Badge::available : Badge::upToDate;
    view.installedLine = QStringLiteral("Installed ") + installedLabel;
    if (snapshot.platform) {
        view.installedLine += QStringLiteral(" · ") + platformLabel(*snapshot.platform);
    }
    if (latestIsAhead(snapshot)) {
        const RemoteRelease &latest = *snapshot.latest;
        view.chips << latest.label;
        if (latest.sizeBytes > 0) {
            view.chips << formatBytes(latest.sizeBytes);
        }
        // Converted to local time first, so the day is the reader's own: a release published at
        // 23:30 UTC shows the next day's date at UTC+2.
        if (latest.publishedAt) {
            view.chips << formatSkeleton(latest.publishedAt->toLocalTime(), QStringLiteral("yMMMd"));
        }
    }
    view.showsProgress = snapshot.phase == UpdatePhase::downloading;
    if (view.showsProgress) {
        view.progressText = formatBytes(snapshot.receivedBytes);
        // While the total is 0 the text is the received amount alone, such as "1.5 MB"; the " of
        // 200 MB" part joins once the total is above 0.
        if (snapshot.totalBytes > 0) {
            view.progressText += QStringLiteral(" of ") + formatBytes(snapshot.totalBytes);
        }
    }
    view.actions = actionsOf(snapshot);
    if (view.actions == Actions::install) {
        // The release's own platform takes precedence and the snapshot's platform is the fallback.
        // Wrapping the first in std::optional gives both branches one type. Despite its name, the
        // flag is also true for ubuntuTouch.
        const bool desktop = restartsItself(snapshot.latest ? std::optional(snapshot.latest->platform) : snapshot.platform);
        view.installLabel = desktop ? QStringLiteral("Install and restart") : QStringLiteral("Install");
        view.installNote = desktop ? QStringLiteral("Quorvel will close, swap its files and start again. Nothing in "
                                                    "your mailbox is touched.")
                                   : QStringLiteral("Android will ask you to confirm the installation.");
    }
    return view;
}

// Builds the bar and the scrolling column once; later changes replace only _panels inside _column.
// The controller is held by reference and has to outlive the page.
UpdateScreen::UpdateScreen(AppUpdateController &updates, QWidget *parent) : Page(parent), _updates(updates)
{
    const auto &theme = VornTheme::light();
    usePageBackground(this);
    setAccessibleName(QStringLiteral("Updates"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setFixedHeight(int(theme.appBar.height));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 12, 0);
    barRow->setSpacing(4);
    auto *back = new vorn::ui::VornIconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), 24, bar);
    connect(back, &QAbstractButton::clicked, this, [this] { leave(); });
    barRow->addWidget(back, 0, Qt::AlignVCenter);
    barRow->addWidget(new vorn::ui::VornText(QStringLiteral("Updates"), theme.text.titleLarge.withWeight(700), bar), 1,
                      Qt::AlignVCenter);
    auto *refresh = new vorn::ui::VornIconButton(QStringLiteral("refresh"), QStringLiteral("Check again"), 24, bar);
    refresh->setToolTip(QStringLiteral("Check again"));
    // The callback is empty because the page learns the outcome from the changed signal, not from
    // the end of the task. The other controller tasks started here are connected the same way.
    connect(refresh, &QAbstractButton::clicked, this, [this] { QCoro::connect(_updates.check(true), this, [] {}); });
    barRow->addWidget(refresh, 0, Qt::AlignVCenter);
    outer->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus); // a container: Tab goes to the controls inside
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Neither the viewport nor the canvas fills its background, so the page's own background shows
    // through behind the panels.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    auto *canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(12, 8, 12, 24);
    auto *content = new QWidget(canvas);
    const QMarginsF shadow = vorn::ui::shadowExtent(theme.panelStyle.shadow);
    // The maximum grows by the shadow's width on both sides, and the margins below take the same
    // amount off again. With a column of 720 and 12 of shadow on each side, the content may reach
    // 744 and the panels still end at 720, with room for their shadows.
    content->setMaximumWidth(int(UpdateStyle::standard().columnMaxWidth + shadow.left() + shadow.right()));
    centre->addWidget(content);
    _column = new QVBoxLayout(content);
    _column->setContentsMargins(int(shadow.left()), 0, int(shadow.right()), int(shadow.bottom()));
    _column->setSpacing(0);
    // Stays last in the column, since rebuild() inserts at index 0. It takes up the spare height
    // and so keeps the panels at the top.
    _column->addStretch(1);
    scroll->setWidget(canvas);

    // Connected before the check below is started, so no change that the check brings about is
    // missed. The direct call to follow() draws the present state at once instead of waiting for
    // the first signal.
    connect(&_updates, &AppUpdateController::changed, this, &UpdateScreen::follow);
    follow();
    if (!_firstCheckAsked) {
        _firstCheckAsked = true;
        QCoro::connect(_updates.check(true), this, [] {});
    }
}

// Refreshes _view before choosing a path, as both paths read it.
void UpdateScreen::follow()
{
    const UpdateSnapshot &snapshot = _updates.snapshot();
    _view = UpdateStatusView::of(snapshot, QString::fromLatin1(kAppVersionLabel));
    // A download's progress changes only the bar and its text; anything else rebuilds the panels.
    const bool onlyProgress = _shown && _progress && _shown->copyWith({.receivedBytes = snapshot.receivedBytes,
                                                                       .totalBytes = snapshot.totalBytes}) == snapshot;
    // The test puts the new byte counts into the snapshot shown last and compares the result with
    // the new one. Going from 10 to 11 received bytes in the same download comes out equal, so
    // only the bar moves; a phase that turns to downloaded differs and rebuilds. With no bar on
    // screen _progress is null and the panels are rebuilt. Keeping the widgets during a download
    // also keeps the Stop button alive between a press and its release.
    if (onlyProgress) {
        updateProgress();
        _shown = snapshot;
        return;
    }
    _shown = snapshot;
    rebuild();
}

// The bar reads the controller's snapshot but the text comes from _view, so follow() has to
// refresh _view first. Both pointers are null while no progress is shown.
void UpdateScreen::updateProgress()
{
    if (_progress) {
        _progress->setValue(_updates.snapshot().progress());
    }
    if (_progressText) {
        _progressText->setText(_view.progressText);
    }
}

void UpdateScreen::rebuild()
{
    const UpdateSnapshot &snapshot = _updates.snapshot();
    const auto &theme = VornTheme::light();
    if (_panels) {
        // Deletion waits for the event loop, because the change may have been set off by a click
        // on a button inside these very panels, and that button must outlive its own signal.
        // Hiding them at once keeps the old panels from showing beside the new ones until then.
        _panels->deleteLater();
        _panels->hide();
    }
    // Both pointers lead into the panels just given up. buildStatusCard() sets them again only
    // when progress is shown, so without this reset follow() and updateProgress() could use
    // deleted widgets.
    _progress = nullptr;
    _progressText = nullptr;
    _panels = new QWidget(_column->parentWidget());
    auto *stack = new QVBoxLayout(_panels);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    stack->addWidget(panelOf(buildStatusCard(), _panels));
    if (snapshot.error) {
        auto *error = new vorn::ui::VornText(*snapshot.error, theme.text.bodyMedium.withColor(theme.scheme.error));
        error->setObjectName(QStringLiteral("updateError"));
        stack->addWidget(panelOf(error, _panels));
    }
    if (snapshot.latest && !snapshot.latest->changelog.isEmpty()) {
        // A changelog that has text may still parse into no sections; buildChangelog() then
        // returns null and no empty panel is added.
        if (QWidget *changelog = buildChangelog(*snapshot.latest)) {
            stack->addWidget(panelOf(changelog, _panels));
        }
    }
    if (snapshot.latest) {
        stack->addWidget(panelOf(buildVerification(*snapshot.latest), _panels));
    }
    // Index 0 puts the new panels above the stretch, and above the old ones that still wait for
    // deletion.
    _column->insertWidget(0, _panels);
    _panels->show(); // now, not when the layout gets round to it: what the screen shows is read right after a change
}

// Returns a card without a parent, for the caller to place in a panel. It also sets _progress and
// _progressText when a download is shown, which is what lets follow() update them later without a
// rebuild.
QWidget *UpdateScreen::buildStatusCard()
{
    const UpdateSnapshot &snapshot = _updates.snapshot();
    const auto &theme = VornTheme::light();
    auto *card = new QWidget;
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    const bool available = _view.badge == UpdateStatusView::Badge::available;
    top->addWidget(new StatusBadge(available ? QStringLiteral("system_update") : QStringLiteral("check"),
                                   available ? UpdateStyle::standard().available : UpdateStyle::standard().upToDate, card),
                   0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *headline = new vorn::ui::VornText(_view.headline, theme.text.titleMedium.withWeight(700), card);
    headline->setObjectName(QStringLiteral("updateHeadline"));
    titles->addWidget(headline);
    titles->addWidget(new vorn::ui::VornText(_view.installedLine, theme.text.bodySmall.withColor(theme.muted), card));
    top->addLayout(titles, 1);
    column->addLayout(top);

    if (!_view.chips.isEmpty()) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        const QStringList icons{QStringLiteral("new_releases"), QStringLiteral("download"), QStringLiteral("event")};
        for (int i = 0; i < _view.chips.size(); ++i) {
            chips->addWidget(new vorn::ui::VornChip(_view.chips[i], i == 0 ? theme.brand : theme.muted,
                                                    icons.value(i), card));
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }
    if (_view.showsProgress) {
        _progress = new UpdateProgressBar(card);
        // Set right away, so a rebuild in the middle of a download shows the bar where it stood
        // and not empty until the next change.
        _progress->setValue(snapshot.progress());
        column->addWidget(_progress);
        _progressText = new vorn::ui::VornText(_view.progressText, theme.text.bodySmall.withColor(theme.muted), card);
        _progressText->setObjectName(QStringLiteral("updateProgressText"));
        column->addWidget(_progressText);
    }
    column->addWidget(buildActions());
    return card;
}

// Builds the controls for the single value in _view.actions. The handlers only pass the request
// on; new controls appear when a change signal leads to rebuild().
QWidget *UpdateScreen::buildActions()
{
    using Actions = UpdateStatusView::Actions;
    const auto &theme = VornTheme::light();
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("updateActions"));
    auto *column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    column->addLayout(row);

    switch (_view.actions) {
    case Actions::openDownloadsPage: {
        auto *open = new FilledButton(QStringLiteral("Open the downloads page"), actions);
        // The address is read from the service at the moment of the click, not when the button is
        // built.
        connect(open, &QAbstractButton::clicked, this,
                [this] { desktopLauncher().openUrl(_updates.service().downloadsBaseUrl()); });
        row->addWidget(open);
        break;
    }
    case Actions::install: {
        auto *install = new FilledButton(_view.installLabel, actions);
        connect(install, &QAbstractButton::clicked, this, [this] { QCoro::connect(_updates.install(), this, [] {}); });
        row->addWidget(install);
        column->addWidget(new vorn::ui::VornText(_view.installNote, theme.text.bodySmall.withColor(theme.muted), actions));
        break;
    }
    case Actions::stop: {
        auto *stop = new OutlinedButton(QStringLiteral("Stop"), actions);
        connect(stop, &QAbstractButton::clicked, this, [this] { _updates.cancelDownload(); });
        row->addWidget(stop);
        break;
    }
    // Offers no button, so the card gives no way to start the installation a second time while it
    // is being handed over.
    case Actions::installing: {
        row->addWidget(new vorn::ui::BirdLoader(22, QStringLiteral("Installing"), actions), 0, Qt::AlignVCenter);
        row->addWidget(new vorn::ui::VornText(QStringLiteral("Handing over to the installer…"),
                                              theme.text.bodyMedium.withColor(theme.muted), actions),
                       0, Qt::AlignVCenter);
        break;
    }
    case Actions::checkAgain: {
        auto *again = new OutlinedButton(QStringLiteral("Check again"), actions);
        connect(again, &QAbstractButton::clicked, this, [this] { QCoro::connect(_updates.check(true), this, [] {}); });
        row->addWidget(again);
        break;
    }
    case Actions::downloadOrSkip: {
        auto *download = new FilledButton(QStringLiteral("Download"), actions);
        connect(download, &QAbstractButton::clicked, this,
                [this] { QCoro::connect(_updates.download(), this, [] {}); });
        row->addWidget(download);
        auto *notNow = new TextButton(QStringLiteral("Not now"), QString(), actions);
        connect(notNow, &QAbstractButton::clicked, this, [this] { _updates.skip(); });
        row->addWidget(notNow);
        break;
    }
    }
    // Takes the spare width, so the controls keep their own size at the left.
    row->addStretch(1);
    return actions;
}

// Returns null when parsing finds no entries, so callers must test the result before using it.
QWidget *UpdateScreen::buildChangelog(const RemoteRelease &release)
{
    const ChangelogSections sections = ChangelogSections::parse(release.changelog);
    if (sections.isEmpty()) {
        return nullptr;
    }
    const auto &theme = VornTheme::light();
    auto *changelog = new QWidget;
    changelog->setObjectName(QStringLiteral("updateChangelog"));
    auto *column = new QVBoxLayout(changelog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new vorn::ui::VornText(QStringLiteral("What changed in ") + release.label,
                                             theme.text.titleSmall.withWeight(700), changelog));
    const struct {
        const char *title;
        const QStringList &entries;
        QColor color;
    } groups[] = {
        {"Security", sections.security, UpdateStyle::standard().security},
        {"New", sections.features, UpdateStyle::standard().features},
        {"Improved", sections.improvements, UpdateStyle::standard().improvements},
        {"Fixed", sections.fixes, UpdateStyle::standard().fixes},
        {"Also", sections.other, UpdateStyle::standard().other},
    };
    // The order of the array is the order on the page, with security first. Its entries are
    // references into the local sections, which lives until the function returns, so the lists are
    // not copied into the array.
    for (const auto &group : groups) {
        if (!group.entries.isEmpty()) {
            column->addWidget(changelogGroup(QString::fromLatin1(group.title), group.entries, group.color, changelog));
        }
    }
    return changelog;
}

// Shows release.sha256 as it was given; no hash is computed here. rebuild() adds this panel
// whenever a latest release is known, even if it is the build already installed.
QWidget *UpdateScreen::buildVerification(const RemoteRelease &release)
{
    const auto &theme = VornTheme::light();
    auto *verification = new QWidget;
    auto *column = new QVBoxLayout(verification);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new vorn::ui::VornText(QStringLiteral("Verification"), theme.text.titleSmall.withWeight(700),
                                             verification));
    column->addWidget(new vorn::ui::VornText(
        QStringLiteral("The download is checked against this SHA-256 before anything is opened. A file that does not "
                       "match is deleted rather than run."),
        theme.text.bodySmall.withColor(theme.muted), verification));
    auto *sha = new ChecksumText(release.sha256, verification);
    column->addWidget(sha);
    return verification;
}

} // namespace quorvel
