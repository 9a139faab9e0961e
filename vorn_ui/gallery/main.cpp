// Shows every element of the visual kit on one page.
// Usage: vorn-ui-gallery [--screenshot FILE] [--width N] [--height N] [--reduce-motion] [--text-scale X]

#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/bird_refresh_indicator.h"
#include "vorn_ui/src/brand_icon.h"
#include "vorn_ui/src/chip.h"
#include "vorn_ui/src/circular_code_glare.h"
#include "vorn_ui/src/empty_state.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/panel.h"
#include "vorn_ui/src/settings.h"
#include "vorn_ui/src/settings_about_hero.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace vorn::ui;

namespace {

// A stand-in for a circular code: rings of dots, enough to see the glare pass over it.
class FakeCode : public QWidget {
public:
    // The glare is a child widget, so it is drawn after this widget and on top of the dots. Its
    // geometry is set once, which is enough because the size is fixed; a resizable version would
    // have to update it on every resize.
    explicit FakeCode(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(150, 150);
        auto *glare = new CircularCodeGlare(this);
        glare->setGeometry(rect());
    }

protected:
    // Draws a dark disc 150 pixels wide and five rings of white dots around its centre at (75,
    // 75). The outermost ring has radius 65 and the dots radius 3.2, so they reach 68.2 and stay
    // inside the disc's 75.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF1A1430u));
        p.drawEllipse(QRectF(rect()));
        p.setBrush(Qt::white);
        for (int ring = 1; ring <= 5; ++ring) {
            const double r = ring * 13.0;
            // The number of dots grows with the radius, so the spacing along the arc is the same
            // in each ring: 2π · 13 / 9, about 9 pixels, which leaves a gap between dots 6.4
            // pixels wide.
            for (int i = 0; i < ring * 9; ++i) {
                // Leaves out each third dot. 7 leaves remainder 1 and ring * 3 leaves 0 when
                // divided by 3, so i = 0, 3, 6 and so on are skipped; ring 1 keeps 6 of its 9
                // dots.
                if ((i * 7 + ring * 3) % 3 == 0) {
                    continue;
                }
                const double a = i * 2 * 3.14159265 / (ring * 9);
                p.drawEllipse(QPointF(75 + r * std::cos(a), 75 + r * std::sin(a)), 3.2, 3.2);
            }
        }
    }
};

// Puts the widgets side by side, packed to the left by the stretch at the end. The layout makes
// them children of the returned widget, which itself has no parent yet: the caller must place it
// in a layout or another owner.
QWidget *row(QList<QWidget *> widgets, int spacing = 12)
{
    auto *w = new QWidget;
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : widgets) {
        layout->addWidget(child, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    return w;
}

// Builds the left side of the window, from top to bottom: chips and icons, empty states, loaders
// with the glare, and a refreshing list. The column is returned without a parent; main hands it to
// a scroll area, which then owns it.
QWidget *kitColumn()
{
    const auto &theme = VornTheme::light();
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(22);

    // Panel with chips, badge and icons.
    auto *panelContent = new QWidget;
    auto *panelLayout = new QVBoxLayout(panelContent);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(14);
    panelLayout->addWidget(new VornText(QStringLiteral("VornPanel"), theme.text.titleMedium));
    panelLayout->addWidget(row({new VornChip(QStringLiteral("Administrator"), theme.administratorChip,
                                             QStringLiteral("verified_user")),
                                new VornChip(QStringLiteral("Administrator session"), theme.administratorSessionChip,
                                             QStringLiteral("admin_panel_settings")),
                                new VornChip(QStringLiteral("Stored on this device"), theme.storedOnDeviceChip,
                                             QStringLiteral("download_done")),
                                new TeamBadge}));
    panelLayout->addWidget(row({new AppBrandIcon(64), new AppBrandIcon(34),
                                new VornText(QStringLiteral("Quorvel"), theme.text.titleLarge)},
                               16));
    layout->addWidget(new VornPanel(panelContent, 22));

    // Empty states.
    auto *empties = new QWidget;
    auto *emptiesLayout = new QHBoxLayout(empties);
    // Room below for the panels' shadows, which end at their parent's edge.
    emptiesLayout->setContentsMargins(0, 0, 0, 28);
    emptiesLayout->setSpacing(18);
    emptiesLayout->addWidget(new VornPanel(
        new EmptyState(QStringLiteral("inbox"), QStringLiteral("No messages here"),
                       QStringLiteral("New mail in this folder shows up here."), QStringLiteral("check")),
        0));
    emptiesLayout->addWidget(
        new VornPanel(new EmptyState(QStringLiteral("alternate_email"), QStringLiteral("No aliases yet")), 0));
    layout->addWidget(empties);

    // Loaders and the glare.
    auto *loaders = new QWidget;
    auto *loadersLayout = new QHBoxLayout(loaders);
    loadersLayout->setContentsMargins(0, 0, 0, 0);
    loadersLayout->setSpacing(18);
    // Lined up by their lower edges because a loader is taller than it is wide: its height is 1.28
    // times its size, rounded up. Size 18 gives a box 24 pixels high, size 76 one of 98.
    for (double size : {18.0, 22.0, 28.0, 40.0, 76.0}) {
        loadersLayout->addWidget(new BirdLoader(size), 0, Qt::AlignBottom);
    }
    loadersLayout->addSpacing(20);
    loadersLayout->addWidget(new FakeCode, 0, Qt::AlignBottom);
    loadersLayout->addStretch(1);
    layout->addWidget(new VornPanel(loaders, 18));

    // Pull to refresh around a list, held in its refreshing state.
    auto *list = new QListWidget;
    list->setFrameShape(QFrame::NoFrame);
    for (int i = 1; i <= 30; ++i) {
        list->addItem(QStringLiteral("Message %1").arg(i));
    }
    // Two seconds outlast the 400 milliseconds main waits before taking a screenshot, so the
    // picture catches the refresh under way. The lambda captures nothing; captures of a coroutine
    // lambda live in the lambda object, not in the coroutine, and could be gone when it resumes.
    auto *indicator = new BirdRefreshIndicator(list, []() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::seconds(2));
    });
    indicator->setFixedHeight(180);
    // Waits for the event loop, which main starts after the window is shown, instead of refreshing
    // a widget that is still being built. With the indicator as context, the call is dropped if
    // the indicator is deleted first.
    QTimer::singleShot(0, indicator, [indicator] { (void)indicator->refresh(); });
    layout->addWidget(new VornPanel(indicator, 16));
    // Takes up spare height, so the panels stay together at the top in a tall window.
    layout->addStretch(1);
    return column;
}

// Builds the right side: a settings page with sample rows and two choice pickers. The rows cover
// different shapes of a tile: with a button at the end, with a long second text, with a title
// alone, and with an error. The page is returned without a parent.
QWidget *settingsPage()
{
    const auto &theme = VornTheme::light();
    auto *content = new QWidget;
    // Works together with the style sheet set on the scroll area below: both the area and its
    // content must be see-through for the page behind them to show.
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(16);
    layout->addWidget(new SettingsAboutHero(QStringLiteral("Quorvel"), QStringLiteral("v1.1.2-260906")));

    auto *card = new SettingsCard;
    card->addRow(new SettingsListTile(settingsPastelIcon(QStringLiteral("star"), QStringLiteral("primary")),
                                      QStringLiteral("ada@quorvel.test"), QStringLiteral("Primary address"),
                                      new VornIconButton(QStringLiteral("content_copy"), QStringLiteral("Copy"))));
    card->addDivider();
    card->addRow(new SettingsListTile(
        settingsPastelIcon(QStringLiteral("groups"), QStringLiteral("team"), QColor(0xFFF6B964u)),
        QStringLiteral("team@quorvel.test"),
        QStringLiteral("Shared with everyone on the team; replies go out from this address and land in each inbox")));
    card->addDivider();
    card->addRow(new SettingsListTile(settingsPastelIcon(QStringLiteral("alternate_email"), QStringLiteral("news")),
                                      QStringLiteral("news@quorvel.test")));
    card->addDivider();
    card->addRow(new SettingsListTile(
        settingsPastelIcon(QStringLiteral("error_outline"), QStringLiteral("error"), QColor(0xFF9C2F57u)),
        QStringLiteral("Could not load aliases"), QStringLiteral("Request failed (500)")));
    layout->addWidget(card);

    auto *pickers = new QWidget;
    auto *pickersLayout = new QVBoxLayout(pickers);
    pickersLayout->setContentsMargins(0, 0, 0, 0);
    pickersLayout->setSpacing(12);
    pickersLayout->addWidget(new VornText(QStringLiteral("Sort by"), theme.settings.rowTitle));
    auto *three = new SettingsChoicePicker({{0, QStringLiteral("Name"), QStringLiteral("sort_by_alpha")},
                                            {1, QStringLiteral("Date"), QStringLiteral("schedule")},
                                            {2, QStringLiteral("Size"), QStringLiteral("straighten")}},
                                           1);
    // No stored setting stands behind this picker, so the handler gives the chosen value straight
    // back to it as the selection. An application would save the value at this point. The picker
    // is also the context object, so the connection ends with it.
    QObject::connect(three, &SettingsChoicePicker::chosen, three,
                     [three](const QVariant &value) { three->setSelectedValue(value); });
    pickersLayout->addWidget(three);
    auto *four = new SettingsChoicePicker({{0, QStringLiteral("Every 15 minutes"), QStringLiteral("timer")},
                                           {1, QStringLiteral("Hourly"), QStringLiteral("schedule")},
                                           {2, QStringLiteral("Daily"), QStringLiteral("today")},
                                           {3, QStringLiteral("Never check for new builds"), QStringLiteral("block")}},
                                          2);
    QObject::connect(four, &SettingsChoicePicker::chosen, four,
                     [four](const QVariant &value) { four->setSelectedValue(value); });
    pickersLayout->addWidget(four);
    layout->addWidget(new SettingsSurface(pickers, QMargins(16, 16, 16, 16), 24));
    layout->addStretch(1);

    auto *scroll = new QScrollArea;
    // The scroll area takes ownership of the content here. Qt wants the content's layout to be in
    // place before this call, so keep it after the layout is set up.
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The second selector reaches exactly two levels down: the viewport, then the content inside
    // it. Cards lie one level deeper and are not matched, so they keep their own background. A
    // wrapper added around the content would move it out of reach.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *scaffold = new SettingsPageScaffold(
        QStringLiteral("Aliases"), {new VornIconButton(QStringLiteral("add"), QStringLiteral("New alias"))}, scroll);
    scaffold->setFixedWidth(440);
    return scaffold;
}

} // namespace

// Reads the options, applies theme and preferences, then builds the window from the two pages.
// With --screenshot it saves a picture and ends by itself; otherwise it runs until the window is
// closed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture and quit."),
                                  QStringLiteral("file"));
    QCommandLineOption width(QStringLiteral("width"), QStringLiteral("Window width."), QStringLiteral("n"),
                             QStringLiteral("1280"));
    QCommandLineOption height(QStringLiteral("height"), QStringLiteral("Window height."), QStringLiteral("n"),
                              QStringLiteral("1000"));
    QCommandLineOption reduce(QStringLiteral("reduce-motion"), QStringLiteral("Ask for reduced motion."));
    QCommandLineOption scale(QStringLiteral("text-scale"), QStringLiteral("Text scale."), QStringLiteral("x"),
                             QStringLiteral("1"));
    parser.addOptions({screenshot, width, height, reduce, scale});
    // Ends the program here for --help or an unknown option, before any window is made.
    parser.process(app);

    VornTheme::apply(app);
    // Set before the pages are built, so widgets start out with the final values. With reduced
    // motion the loaders stand still and draw the body without wings.
    DisplayPreferences::instance().setReduceMotion(parser.isSet(reduce));
    DisplayPreferences::instance().setTextScale(parser.value(scale).toDouble());

    // Declared after app, so it is destroyed before it, as widgets must be. The pages placed in
    // its layout are its children and go with it.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Visual kit"));
    window.setWindowIcon(QIcon(QString::fromLatin1(kAppWindowIconPath)));
    window.setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *kitScroll = new QScrollArea;
    kitScroll->setWidget(kitColumn());
    kitScroll->setWidgetResizable(true);
    kitScroll->setFrameShape(QFrame::NoFrame);
    // Only this side stretches. The settings page is fixed at 440 pixels, so at the default width
    // of 1280 the kit gets the remaining 840.
    layout->addWidget(kitScroll, 1);
    layout->addWidget(settingsPage());
    window.resize(parser.value(width).toInt(), parser.value(height).toInt());
    window.show();

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // Long enough for the first frames of the animations and the refresh to be on screen.
        QTimer::singleShot(400, &window, [&window, file] {
            // The file name is captured by value because the local variable is gone when the timer
            // fires; the window lives until exec returns. The ending of the name selects the
            // picture format. The code passed to exit becomes the result of exec: 0 when the
            // picture was saved, 1 when not.
            const bool ok = window.grab().save(file);
            QApplication::exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}
