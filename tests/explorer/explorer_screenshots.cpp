// explorer-screenshots DIR: renders the file explorer in representative states, wide (1280 x 800) and narrow
// (600 x 900), to DIR/explorer-{state}-{wide|narrow}.png, offscreen, over a made-up home folder.

#include "quorvel/ui/components/file_explorer_list.h"
#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "quorvel/ui/screens/file_explorer_screen.h"
#include "tests/explorer/explorer_support.h"
#include "tests/support/run_task.h"
#include "tests/support/screenshots.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QSettings>
#include <QTest>

#include <cstdio>

using namespace quorvel;
using quorvel::test::makeFile;
using quorvel::test::waitUntil;

namespace {

// Fills a scratch home folder with sample files, points the environment at it, then drives a real
// explorer screen by mouse clicks into five states and captures each in two sizes. Each state gets
// its own Shot, so selection, folder and open sheets don't carry over from one to the next. The
// environment and the files must be in place before the first Shot is built, since its constructor
// already waits for a listing.
constexpr qint64 kSomeTime = 1765000000; // a fixed date, so every run renders the same

using namespace quorvel::test::screenshots;


/// A picture with a soft gradient and a sun, so thumbnails look like photographs.
bool writePhoto(const QString &path, QColor sky, QColor ground, QSize size = {640, 480})
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky);
    gradient.setColorAt(0.62, sky.lighter(130));
    // The two stops 0.01 apart make a sharp horizon instead of a blend: at the default height of
    // 480 the colour changes between about y = 298 and y = 302.
    gradient.setColorAt(0.63, ground);
    gradient.setColorAt(1, ground.darker(140));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFFFFE9A8u));
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.09, size.height() * 0.09);
    painter.end();
    // The time is set after the save, because writing the file would stamp it with the current
    // time.
    return image.save(path) && test::setModified(path, kSomeTime);
}

void makeHome(const QString &home)
{
    // Sizes are in bytes and `age` is in seconds before the fixed date, so an age of 3600 gives
    // 1764996400.
    const auto file = [&](const QString &relative, qint64 size, qint64 age = 0) {
        makeFile(home + u'/' + relative, size, kSomeTime - age);
    };
    file(QStringLiteral("Downloads/boarding-pass.pdf"), 184320);
    file(QStringLiteral("Downloads/harbour-survey.zip"), 48234496, 3600);
    file(QStringLiteral("Downloads/quorvel-setup.apk"), 31457280, 7200);
    file(QStringLiteral("Documents/Quarterly report.docx"), 96256);
    file(QStringLiteral("Documents/budget-2026.xlsx"), 41984);
    file(QStringLiteral("Documents/meeting notes.md"), 2816);
    file(QStringLiteral("Documents/schema.xsd"), 7680);
    QDir(home).mkpath(QStringLiteral("Documents/Archive"));
    // QImage::save() does not create missing folders, so this one must exist before the photos are
    // written.
    QDir(home).mkpath(QStringLiteral("Pictures"));
    writePhoto(home + QStringLiteral("/Pictures/harbour at dawn.jpg"), QColor(0xFF6FB1F0u), QColor(0xFF3B6E8Fu));
    writePhoto(home + QStringLiteral("/Pictures/lighthouse.jpg"), QColor(0xFFF38FB6u), QColor(0xFF5B4A6Bu));
    writePhoto(home + QStringLiteral("/Pictures/market square.png"), QColor(0xFFF6B964u), QColor(0xFF7A5C3Au));
    writePhoto(home + QStringLiteral("/Pictures/pier.jpg"), QColor(0xFF5CCBB4u), QColor(0xFF2E5E55u));
    file(QStringLiteral("Pictures/scan-0042.heic"), 2621440);
    file(QStringLiteral("Music/sea shanty.mp3"), 5347737);
    file(QStringLiteral("Videos/harbour-clip.webm"), 1887436);
    QDir(home).mkpath(QStringLiteral("Projects/Empty folder"));
    QDir(home).mkpath(QStringLiteral("Projects/Locked"));
    // Written while the folder is still accessible; main() takes its permissions away only for the
    // last scene.
    file(QStringLiteral("Projects/Locked/private.txt"), 10);
    file(QStringLiteral("Curriculum vitae.pdf"), 220160);
    file(QStringLiteral("todo.txt"), 512);
}

/// A fresh explorer, settled, with its thumbnails decoded.
struct Shot {
    Shot()
    {
        screen.resize(kWide);
        screen.show();
        settle();
    }
    // Waits in two steps: first for the listing to leave its loading state, then for the thumbnail
    // work to drain. Events are processed before each look at busy(), so work queued by the new
    // listing can start and be counted.
    void settle()
    {
        waitUntil([this] { return screen.state().body != FileExplorerScreen::Body::loading; });
        const auto *thumbnails = screen.findChild<FileExplorerThumbnails *>(QStringLiteral("fileExplorerThumbnails"));
        waitUntil([thumbnails] {
            QCoreApplication::processEvents();
            return thumbnails->busy() == 0;
        });
    }
    // Clicks the entry called `name` in the current folder, then waits for the result, so calls
    // can be chained to walk down a path. The entry's position in the screen's state is used as
    // its row in the view's model, which relies on both having the same order. A name that is not
    // listed is reported on stderr and nothing is clicked.
    void open(const QString &name)
    {
        const QStringList names = [&] {
            QStringList shown;
            for (const FileExplorerEntry &entry : screen.state().entries) {
                shown.append(entry.name);
            }
            return shown;
        }();
        const int row = int(names.indexOf(name));
        if (row < 0) {
            std::fprintf(stderr, "%s is not listed\n", qPrintable(name));
            return;
        }
        auto *view = screen.findChild<FileExplorerListView *>(QStringLiteral("fileExplorerList"));
        const QModelIndex index = view->model()->index(row, 0);
        // Scrolling comes first because visualRect() is in viewport coordinates, and a row outside
        // the viewport would give a point the click cannot land on.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        settle();
    }
    FileExplorerScreen screen;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: explorer-screenshots DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    vorn::ui::VornTheme::loadFonts();
    vorn::ui::VornTheme::apply(app);

    const auto scratch = test::explorerScratch();
    const QString home = scratch->path() + QStringLiteral("/sam");
    // QDir::homePath() reads HOME on Unix, so this has to precede the first Shot. The separate
    // config folder keeps the settings of whoever runs the program out of the pictures.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (scratch->path() + QStringLiteral("/config")).toUtf8());
    // Values inherited from the session could name folders outside the made-up home, so they are
    // cleared.
    for (const char *name : {"XDG_PICTURES_DIR", "XDG_VIDEOS_DIR", "XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR",
                             "XDG_MUSIC_DIR"}) {
        qunsetenv(name);
    }
    makeHome(home);

    {
        Shot shot;
        both(shot.screen, QStringLiteral("explorer-root"));
    }
    {
        Shot shot;
        shot.open(QStringLiteral("Pictures"));
        shot.open(QStringLiteral("lighthouse.jpg"));
        shot.open(QStringLiteral("harbour at dawn.jpg"));
        both(shot.screen, QStringLiteral("explorer-two-selected"));
    }
    {
        Shot shot;
        shot.open(QStringLiteral("Documents"));
        QTest::mouseClick(shot.screen.findChild<QWidget *>(QStringLiteral("fileExplorerSort")), Qt::LeftButton);
        both(shot.screen, QStringLiteral("explorer-sort-sheet"));
    }
    {
        Shot shot;
        shot.open(QStringLiteral("Projects"));
        shot.open(QStringLiteral("Empty folder"));
        both(shot.screen, QStringLiteral("explorer-empty"));
    }
    {
        Shot shot;
        shot.open(QStringLiteral("Projects"));
        // The mode is dropped once Projects is already listed, just before the click on Locked.
        // Root ignores permission bits, so the click runs without privileges; open() also waits
        // for the listing inside that scope, so the attempt is over before they return.
        test::setMode(home + QStringLiteral("/Projects/Locked"), 0);
        {
            test::WithoutPrivileges unprivileged;
            shot.open(QStringLiteral("Locked"));
        }
        both(shot.screen, QStringLiteral("explorer-unreadable"));
        // With mode 0 an ordinary user could not delete the file inside, and so could not clear
        // the scratch folder.
        test::setMode(home + QStringLiteral("/Projects/Locked"), 0755);
    }
    std::printf("%d screenshots\n", written);
    // Five scenes in two sizes make 10 pictures; another count exits with 1, while wrong usage
    // exits with 2. Adding a scene means raising this number by two.
    return written == 10 ? 0 : 1;
}
