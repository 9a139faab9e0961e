// The file explorer as a user meets it, in real temporary folders: the home folder with its shortcuts, choosing
// files and going back, the selection cleared by every way into another folder, the remembered folder, sorting in
// memory or by listing again, folders that cannot be opened, the keyboard, and the pictures' thumbnails.

#include "quorvel/ui/components/file_explorer_list.h"
#include "quorvel/ui/components/file_explorer_shortcut_tile.h"
#include "quorvel/ui/components/file_explorer_sort_sheet.h"
#include "quorvel/ui/components/file_explorer_thumbnails.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/screens/file_explorer_screen.h"
#include "tests/explorer/explorer_support.h"
#include "tests/support/run_task.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QBuffer>
#include <QImage>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using namespace quorvel;
using quorvel::test::makeFile;
using quorvel::test::waitUntil;
using Body = quorvel::FileExplorerScreen::Body;

// Drives real explorer screens with simulated clicks and key presses, and compares their state,
// rows and buttons with a folder tree made once in initTestCase. A typical test saves a starting
// folder if it needs one, creates an Opened, and calls settled() after each step that opens a
// folder, because listings are made on the global thread pool. The helpers find the screen's parts
// by object name and its buttons by accessible name. The tree is shared by the tests, while init
// clears the saved folder and sort between them. The last tests call the thumbnail, size, shortcut
// and row functions directly.
Q_DECLARE_METATYPE(quorvel::FileExplorerKind)

namespace {

// Saves as PNG whatever the file's extension says. It does not create folders, so the one in
// `path` must exist already, or the save fails and false comes back.
bool writePicture(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

/// A named part of the screen (its header lists the names).
template <typename T = QWidget>
T *part(const FileExplorerScreen &screen, const char *name)
{
    // Searches all descendants by object name and type. The result is null when either does not
    // match, and most helpers below use it without a check, so a renamed part breaks them at once.
    return screen.findChild<T *>(QLatin1String(name));
}

QAbstractButton *button(const FileExplorerScreen &screen, const char *name)
{
    return part<QAbstractButton>(screen, name);
}

FileExplorerListView *listOf(const FileExplorerScreen &screen)
{
    return part<FileExplorerListView>(screen, "fileExplorerList");
}

FileExplorerListModel *modelOf(const FileExplorerScreen &screen)
{
    // Null if the view ever gets a model of another type, for instance a proxy placed in between.
    return qobject_cast<FileExplorerListModel *>(listOf(screen)->model());
}

QList<QAbstractButton *> shortcutTiles(const FileExplorerScreen &screen)
{
    return part(screen, "fileExplorerShortcuts")->findChildren<QAbstractButton *>();
}

/// The crumbs that open their folder: every one but the current folder's.
QList<QAbstractButton *> crumbButtons(const FileExplorerScreen &screen)
{
    return part(screen, "fileExplorerCrumbs")->findChildren<QAbstractButton *>();
}

/// The sort sheet on screen, or null (a closed one lingers hidden until it is deleted).
FileExplorerSortSheet *openSortSheet(const FileExplorerScreen &screen)
{
    const auto sheets = screen.findChildren<FileExplorerSortSheet *>(QStringLiteral("fileExplorerSortSheet"));
    for (FileExplorerSortSheet *sheet : sheets) {
        // isVisible() is true only when the parents are shown as well, so an open sheet is found
        // only on a screen that has been shown.
        if (sheet->isVisible()) {
            return sheet;
        }
    }
    return nullptr;
}

/// A screen of its own, shown, with what it ended with.
struct Opened {
    // The handler is connected before the screen is shown. It captures `this`, so an Opened has to
    // stay where it was created.
    Opened()
    {
        QObject::connect(&screen, &Page::finished, &screen, [this](const QVariant &result, bool hasResult) {
            ended = true;
            if (hasResult) {
                chosen = result.toStringList();
            }
        });
        screen.resize(800, 700);
        screen.show();
    }
    // Returns as soon as the body is anything but loading, so an error or an empty folder counts
    // as settled too. It can follow a click directly because opening a folder switches the body to
    // loading within the click itself.
    bool settled() { return waitUntil([this] { return screen.state().body != Body::loading; }); }
    bool shortcutsShown() const { return part(screen, "fileExplorerShortcuts")->isVisible(); }

    FileExplorerScreen screen;
    bool ended = false;
    // Stays without a value when the page ends without a result, which lets a test tell leaving
    // from choosing.
    std::optional<QStringList> chosen;
};

// Names come in the model's row order, so comparing this list checks the sorting as well as the
// contents.
QStringList shownNames(const FileExplorerScreen &screen)
{
    QStringList names;
    for (int row = 0; row < modelOf(screen)->rowCount(); ++row) {
        names.append(modelOf(screen)->rowAt(row).name);
    }
    return names;
}

int rowNamed(const FileExplorerScreen &screen, const QString &name)
{
    // Gives -1 for a name that is not listed, which clickRow tests for.
    return int(shownNames(screen).indexOf(name));
}

// QVERIFY2 leaves only this helper when it fails: the failure is recorded, but the calling test
// runs on to its next check.
void clickRow(FileExplorerScreen &screen, const QString &name)
{
    const int row = rowNamed(screen, name);
    QVERIFY2(row >= 0, qPrintable(name + " is not listed"));
    FileExplorerListView *view = listOf(screen);
    const QModelIndex index = modelOf(screen)->index(row);
    // A row outside the visible part has a rectangle outside the viewport, and a click there would
    // miss it. The rectangle is therefore read only after scrolling.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

QStringList labelsOf(const QList<QAbstractButton *> &buttons)
{
    QStringList labels;
    for (const QAbstractButton *button : buttons) {
        // Reads the accessible name, so the tests depend on the tiles and crumbs setting it, as a
        // screen reader would.
        labels.append(button->accessibleName());
    }
    return labels;
}

// Returns the first button with that label, or null when there is none.
QAbstractButton *buttonLabelled(const QList<QAbstractButton *> &buttons, const QString &label)
{
    for (QAbstractButton *button : buttons) {
        if (button->accessibleName() == label) {
            return button;
        }
    }
    return nullptr;
}

// `field` selects the picker: true for the field to sort by, false for the direction. The sheet
// must be open already. A missing label fails the test instead of passing unnoticed.
void pickSortChoice(FileExplorerScreen &screen, bool field, const QString &label)
{
    FileExplorerSortSheet *sheet = openSortSheet(screen);
    QVERIFY(sheet != nullptr);
    const auto tiles = (field ? sheet->fieldPicker() : sheet->directionPicker())->tiles();
    for (vorn::ui::SettingsChoiceTile *tile : tiles) {
        if (tile->choice().label == label) {
            QTest::mouseClick(tile, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable("no sort choice " + label));
}

} // namespace

// Several tests compare the complete contents of the home folder, so a test that adds something
// there has to remove it again, as those using "Gone" and "Trouble" do. Qt Test runs the slots in
// the order they are declared, all on this one object.
class FileExplorerScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _scratch;
    // A subfolder of the scratch folder, so that the configuration folder can lie beside it
    // without showing up in the listings.
    QString _home;

    // An empty `relative` would leave a slash at the end, which is why tests use _home itself for
    // the home folder.
    QString at(const QString &relative) const { return _home + u'/' + relative; }

private slots:
    void initTestCase()
    {
        _scratch = test::explorerScratch();
        _home = _scratch->path() + QStringLiteral("/home");
        // Set before the first screen is created, so that the explorer takes the temporary folder
        // for the user's home.
        qputenv("HOME", _home.toUtf8());
        // QSettings looks for its files below this folder on Linux, so the remembered folder and
        // sort are meant to land in the scratch folder and not in the settings of whoever runs the
        // tests.
        qputenv("XDG_CONFIG_HOME", (_scratch->path() + QStringLiteral("/config")).toUtf8());
        // A desktop session may export these with the user's real folders, which would lead the
        // shortcuts out of the temporary home.
        qunsetenv("XDG_PICTURES_DIR");
        qunsetenv("XDG_VIDEOS_DIR");
        qunsetenv("XDG_DOWNLOAD_DIR");
        qunsetenv("XDG_DOCUMENTS_DIR");
        qunsetenv("XDG_MUSIC_DIR");
        vorn::ui::VornTheme::loadFonts();

        // 1536 bytes are one and a half times 1024, which the first test expects to read as "1.5
        // KB".
        QVERIFY(makeFile(at("Downloads/invoice.pdf"), 1536));
        QVERIFY(makeFile(at("Documents/Work/plan.odt"), 10));
        QVERIFY(makeFile(at("Documents/notes.txt"), 5));
        QVERIFY(QDir(_home).mkpath("Music"));
        QVERIFY(QDir(_home).mkpath("Empty"));
        // A hundred times the letter x under a picture's name: it is listed like a picture but
        // cannot be decoded. Writing it also creates the Pictures folder that the next two lines
        // save into.
        QVERIFY(makeFile(at("Pictures/broken.png"), 100));
        QVERIFY(writePicture(at("Pictures/harbour.png"), {400, 300}, Qt::darkCyan));
        QVERIFY(writePicture(at("Pictures/tiny.png"), {20, 10}, Qt::red));
        QVERIFY(makeFile(at("a.txt"), 1));
        QVERIFY(makeFile(at("b.txt"), 2));
        QVERIFY(makeFile(at("c.txt"), 3));
        for (int i = 0; i < 150; ++i) {
            // Padded to three digits, f000.txt to f149.txt, so that order by name is also order by
            // number.
            makeFile(at(QStringLiteral("Hundred/f%1.txt").arg(i, 3, 10, QChar(u'0'))), 1);
        }
        // A hundred files more than the 2000 at which a listing is cut. In ascending order f2000
        // to f2099 fall outside it.
        for (int i = 0; i < 2100; ++i) {
            makeFile(at(QStringLiteral("Big/f%1").arg(i, 4, 10, QChar(u'0'))), 1);
        }
    }

    // Qt Test calls this before every data row too, so a folder saved for one row does not decide
    // where the next one starts.
    void init()
    {
        // Each test starts without a remembered folder or sort.
        QSettings().remove(kFileExplorerLastFolderKey);
        QSettings().remove(kFileExplorerSortKey);
    }

    void startsAtHomeWithItsShortcuts()
    {
        Opened opened;
        QVERIFY(opened.settled());
        FileExplorerScreen &screen = opened.screen;
        QCOMPARE(screen.state().folder, _home);
        // The label is the last part of the _home path. The extra parentheses keep the macro from
        // splitting its arguments at the commas inside the braces.
        QCOMPARE(screen.state().crumbs, (QList<FileExplorerCrumb>{{"home", _home}}));
        QVERIFY(opened.shortcutsShown());
        // No Videos folder was created in the home folder, and no tile for one is expected.
        QCOMPARE(labelsOf(shortcutTiles(screen)), (QStringList{"Downloads", "Documents", "Pictures", "Music"}));
        // Folders come before files, and each group is sorted by name: seven folders, then three
        // files.
        QCOMPARE(shownNames(screen), (QStringList{"Big", "Documents", "Downloads", "Empty", "Hundred", "Music",
                                                  "Pictures", "a.txt", "b.txt", "c.txt"}));
        QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose"));
        QVERIFY(!button(screen, "fileExplorerChoose")->isEnabled());

        QTest::mouseClick(buttonLabelled(shortcutTiles(screen), "Downloads"), Qt::LeftButton);
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, at("Downloads"));
        QVERIFY(!opened.shortcutsShown());
        QCOMPARE(screen.state().crumbs.last().label, QStringLiteral("Downloads"));
        // Row 0 is safe to read without a search, since invoice.pdf is the only entry in this
        // folder.
        const FileExplorerRow row = modelOf(screen)->rowAt(0);
        QCOMPARE(row.name, QStringLiteral("invoice.pdf"));
        QCOMPARE(row.detail, QStringLiteral("1.5 KB"));
        QCOMPARE(row.kind, FileExplorerKind::pdf);
    }

    void selectingAndGoingBack()
    {
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        clickRow(screen, "Documents");
        QVERIFY(opened.settled());
        clickRow(screen, "notes.txt");
        QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose (1)"));
        QCOMPARE(modelOf(screen)->rowAt(rowNamed(screen, "notes.txt")).trailing, FileExplorerRow::Trailing::check);
        // A folder shows a chevron even while a file beside it is chosen, because clicking it
        // opens it and does not select it.
        QCOMPARE(modelOf(screen)->rowAt(rowNamed(screen, "Work")).trailing, FileExplorerRow::Trailing::chevron);

        // Back with a selection only clears it; the folder stays.
        QTest::mouseClick(button(screen, "fileExplorerBack"), Qt::LeftButton);
        // Checked without settled(): clearing the selection starts no listing.
        QCOMPARE(screen.state().selection, QStringList());
        QCOMPARE(screen.state().folder, at("Documents"));
        QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose"));
        QCOMPARE(modelOf(screen)->rowAt(rowNamed(screen, "notes.txt")).trailing,
                 FileExplorerRow::Trailing::emptyCircle);

        // Back again opens the parent; at the root with nothing chosen it closes without a result.
        QTest::mouseClick(button(screen, "fileExplorerBack"), Qt::LeftButton);
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, _home);
        QVERIFY(!opened.ended);
        QTest::mouseClick(button(screen, "fileExplorerBack"), Qt::LeftButton);
        // Closing happens within the click, so there is nothing to wait for here either.
        QVERIFY(opened.ended);
        QVERIFY(!opened.chosen);
    }

    void clickingAChosenFileLetsItGo()
    {
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        clickRow(screen, "a.txt");
        clickRow(screen, "b.txt");
        // The second click on a.txt takes back that file alone; b.txt stays chosen and the count
        // drops from 2 to 1.
        clickRow(screen, "a.txt");
        QCOMPARE(screen.state().selection, QStringList{at("b.txt")});
        QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose (1)"));
    }

    void everyFolderChangeClearsTheSelection_data()
    {
        QTest::addColumn<QString>("start");  // folder below home where a file is chosen
        QTest::addColumn<QString>("chosen"); // the file chosen there
        // Written as "kind:label", where kind is row, shortcut or crumb and label is the text of
        // the row or button to click.
        QTest::addColumn<QString>("way");    // how the user moves on
        QTest::addColumn<QString>("target"); // where that leads, below home
        QTest::newRow("folder row") << "" << "a.txt" << "row:Documents" << "Documents";
        QTest::newRow("shortcut") << "" << "b.txt" << "shortcut:Music" << "Music";
        QTest::newRow("breadcrumb") << "Documents/Work" << "plan.odt" << "crumb:Documents" << "Documents";
        // An empty target stands for the home folder itself.
        QTest::newRow("breadcrumb to the root") << "Documents" << "notes.txt" << "crumb:home" << "";
    }
    void everyFolderChangeClearsTheSelection()
    {
        QFETCH(QString, start);
        QFETCH(QString, chosen);
        QFETCH(QString, way);
        QFETCH(QString, target);
        if (!start.isEmpty()) {
            // Must come before the Opened below, because the screen reads the remembered folder
            // when it opens.
            saveLastFileExplorerFolder(at(start));
        }
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        clickRow(screen, chosen);
        QCOMPARE(screen.state().selection.size(), 1);

        const QString kind = way.section(u':', 0, 0);
        // Takes everything after the first colon, so "crumb:Documents" gives "Documents", and a
        // label could hold colons of its own.
        const QString label = way.section(u':', 1);
        if (kind == QStringLiteral("row")) {
            clickRow(screen, label);
        } else {
            // Only the shortcut row and the crumb rows get here. The crumb buttons leave out the
            // current folder, so a crumb row has to name a folder further up.
            QAbstractButton *control = buttonLabelled(
                kind == QStringLiteral("shortcut") ? shortcutTiles(screen) : crumbButtons(screen), label);
            QVERIFY(control != nullptr);
            QTest::mouseClick(control, Qt::LeftButton);
        }
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, target.isEmpty() ? _home : at(target));
        QCOMPARE(screen.state().selection, QStringList());
        QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose"));
        QVERIFY(!button(screen, "fileExplorerChoose")->isEnabled());
    }

    void choosingReturnsThePathsAndRemembersTheFolder()
    {
        {
            // Lives in a block of its own, so the first explorer is gone before the next one opens
            // and only the saved folder links the two.
            Opened opened;
            FileExplorerScreen &screen = opened.screen;
            QVERIFY(opened.settled());
            QTest::mouseClick(buttonLabelled(shortcutTiles(screen), "Pictures"), Qt::LeftButton);
            QVERIFY(opened.settled());
            clickRow(screen, "tiny.png");
            clickRow(screen, "harbour.png");
            QCOMPARE(button(screen, "fileExplorerChoose")->text(), QStringLiteral("Choose (2)"));
            QTest::mouseClick(button(screen, "fileExplorerChoose"), Qt::LeftButton);
            QVERIFY(opened.ended);
            // The paths come back in the order they were clicked, not in list order: harbour.png
            // sorts before tiny.png but was chosen second.
            QCOMPARE(opened.chosen, (QStringList{at("Pictures/tiny.png"), at("Pictures/harbour.png")}));
        }
        // The next opening starts in that folder; its root is still the home folder.
        Opened again;
        QVERIFY(again.settled());
        QCOMPARE(again.screen.state().folder, at("Pictures"));
        QCOMPARE(again.screen.state().root, _home);
        QVERIFY(!again.shortcutsShown());
        // Pictures has a crumb but no button, being the current folder, so "home" is the only one
        // left.
        QCOMPARE(labelsOf(crumbButtons(again.screen)), QStringList{"home"});
    }

    void rememberedFolderDeletedSinceStartsAtTheRoot()
    {
        QVERIFY(QDir(_home).mkpath("Gone"));
        saveLastFileExplorerFolder(at("Gone"));
        // Deleted after it was saved, so the setting names a folder that no longer exists. This
        // also brings the home folder back to its usual ten entries.
        QVERIFY(QDir(at("Gone")).removeRecursively());
        Opened opened;
        QVERIFY(opened.settled());
        QCOMPARE(opened.screen.state().folder, _home);
        // A list and not an error: the missing folder is passed over without troubling the user.
        QCOMPARE(opened.screen.state().body, Body::list);
    }

    void sortingInMemoryOrByListingAgain_data()
    {
        QTest::addColumn<QString>("folder");
        // How many more listings the change of direction may start: none when all entries are in
        // memory, one when the listing was cut.
        QTest::addColumn<int>("newListings");
        QTest::addColumn<QString>("first");
        QTest::newRow("150 entries re-sort at once") << "Hundred" << 0 << "f149.txt";
        // The first 2000 names end at f1999, so reversing them in memory would put f1999 on top.
        // Only a new listing can find f2099.
        QTest::newRow("a folder cut at 2000 is listed again") << "Big" << 1 << "f2099";
    }
    void sortingInMemoryOrByListingAgain()
    {
        QFETCH(QString, folder);
        QFETCH(int, newListings);
        QFETCH(QString, first);
        saveLastFileExplorerFolder(at(folder));
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        // The counter's value is kept so that only listings started from here on are counted.
        const int listings = screen.state().listing;

        QTest::mouseClick(button(screen, "fileExplorerSort"), Qt::LeftButton);
        QVERIFY(openSortSheet(screen) != nullptr);
        QCOMPARE(openSortSheet(screen)->fieldPicker()->selectedValue().toInt(), int(FileExplorerSortField::name));
        pickSortChoice(screen, false, "Descending");
        // Returns at once for the small folder, which never goes back to loading, and waits for
        // the second listing of the big one.
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().listing - listings, newListings);
        QCOMPARE(shownNames(screen).first(), first);
        // The sheet stays open with the new choice marked, and the order is remembered.
        QVERIFY(openSortSheet(screen) != nullptr);
        QCOMPARE(openSortSheet(screen)->directionPicker()->selectedValue().toInt(),
                 int(FileExplorerSortDirection::descending));
        QCOMPARE(loadFileExplorerSort().direction, FileExplorerSortDirection::descending);

        // Picking the current choice again changes nothing.
        pickSortChoice(screen, false, "Descending");
        // The total is still the one from the first pick, so choosing the marked tile again has
        // not started another listing.
        QCOMPARE(screen.state().listing - listings, newListings);
        QTest::mouseClick(openSortSheet(screen)->cancelButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return openSortSheet(screen) == nullptr; }));
    }

    void sortIsDisabledWhileLoading()
    {
        // Every worker is held busy, so the listing waits its turn and the screen stays in its loading state.
        QSemaphore release;
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool->maxThreadCount();
        // One blocking task for each thread the pool may use. With fewer, a free worker would take
        // the listing and the loading state could pass before it is checked.
        for (int i = 0; i < workers; ++i) {
            pool->start([&release] { release.acquire(); });
        }
        // Created only after the workers are blocked, because the constructor already asks for the
        // first listing. The screen is not shown, as its state and the button can be read without
        // that.
        FileExplorerScreen screen;
        QCOMPARE(screen.state().body, Body::loading);
        QVERIFY(!button(screen, "fileExplorerSort")->isEnabled());
        // One permit for each blocked task; a smaller number would leave some workers stuck for
        // the tests that follow.
        release.release(workers);
        QVERIFY(waitUntil([&] { return screen.state().body == Body::list; }));
        QVERIFY(button(screen, "fileExplorerSort")->isEnabled());
    }

    void foldersThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("no permission") << "locked";
        QTest::newRow("deleted after it was listed") << "vanished";
    }
    void foldersThatCannotBeOpened()
    {
        QFETCH(QString, shape);
        QVERIFY(makeFile(at("Trouble/" + shape + "/inside.txt")));
        // Keeps Trouble from being empty once the "vanished" folder is gone, so that going back to
        // it ends in the list body and not the empty one.
        QVERIFY(makeFile(at("Trouble/readme.txt")));
        // Runs on every way out, a failed check included. The mode is restored first, since an
        // ordinary user cannot empty a folder without permissions. In the "vanished" row there is
        // nothing to restore, and that call's failure is ignored.
        const auto cleanUp = qScopeGuard([&] {
            test::setMode(at("Trouble/locked"), 0755);
            QDir(at("Trouble")).removeRecursively();
        });
        saveLastFileExplorerFolder(at("Trouble"));
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        // Done only after Trouble was listed, so the row is still on screen to be clicked although
        // its folder can no longer be opened.
        if (shape == QStringLiteral("locked")) {
            QVERIFY(test::setMode(at("Trouble/locked"), 0));
        } else {
            QVERIFY(QDir(at("Trouble/vanished")).removeRecursively());
        }
        {
            // Covers the wait as well as the click, because the folder is read on a worker thread
            // after the click returns. The block ends before the permissions are changed back,
            // which takes the original user again.
            test::WithoutPrivileges unprivileged;
            clickRow(screen, shape);
            QVERIFY(opened.settled());
        }
        QCOMPARE(screen.state().body, Body::error);
        QCOMPARE(part<vorn::ui::VornText>(screen, "fileExplorerError")->text(),
                 QStringLiteral("This folder could not be opened."));
        QVERIFY(button(screen, "fileExplorerRetry")->isVisible());
        // The crumbs already lead to the folder that failed, which is what gives the user a way
        // out of it.
        QCOMPARE(screen.state().crumbs.last().path, at("Trouble/" + shape));

        // Allowed again, "Try again" lists it; the breadcrumbs still lead out either way.
        test::setMode(at("Trouble/locked"), 0755);
        QTest::mouseClick(button(screen, "fileExplorerRetry"), Qt::LeftButton);
        QVERIFY(opened.settled());
        // The locked folder can be read now and shows inside.txt; the deleted one fails a second
        // time.
        QCOMPARE(screen.state().body, shape == QStringLiteral("locked") ? Body::list : Body::error);
        QTest::mouseClick(buttonLabelled(crumbButtons(screen), "Trouble"), Qt::LeftButton);
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, at("Trouble"));
        QCOMPARE(screen.state().body, Body::list);
    }

    void emptyFolder()
    {
        saveLastFileExplorerFolder(at("Empty"));
        Opened opened;
        QVERIFY(opened.settled());
        QCOMPARE(opened.screen.state().body, Body::empty);
        // Sorting is held back only while loading, so an empty folder still lets the user change
        // the order.
        QVERIFY(button(opened.screen, "fileExplorerSort")->isEnabled());
    }

    void onlyTheLatestListingReachesTheScreen()
    {
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        // Into the big folder, and straight out again by the breadcrumb before its listing is back: the workers are
        // held until both listings have been asked for, then the big one takes the longer.
        QSemaphore release;
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i) {
            pool->start([&release] { release.acquire(); });
        }
        clickRow(screen, "Big");
        QCOMPARE(screen.state().body, Body::loading);
        // The second listing is requested while the first has not even started, so two are waiting
        // when the workers are released.
        QTest::mouseClick(buttonLabelled(crumbButtons(screen), "home"), Qt::LeftButton);
        release.release(workers);
        QVERIFY(opened.settled());
        // settled() may return after the home listing alone. Waiting for the pool, then handling
        // pending events, gives the late result from the big folder its chance to arrive before
        // the checks.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
        QCOMPARE(screen.state().folder, _home);
        // Ten entries are those of the home folder; a late result from Big would have replaced
        // them with its own, far longer list.
        QCOMPARE(shownNames(screen).size(), 10);
    }

    void keyboard()
    {
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        FileExplorerListView *view = listOf(screen);
        view->setFocus();
        // Only makes the row current, as the arrow keys would; nothing is opened or chosen until a
        // key is pressed.
        view->setCurrentIndex(modelOf(screen)->index(rowNamed(screen, "Documents")));
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, at("Documents"));

        view->setCurrentIndex(modelOf(screen)->index(rowNamed(screen, "notes.txt")));
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(screen.state().selection, QStringList{at("Documents/notes.txt")});
        // Key_Enter is the one on the number pad. It toggles like Space and Return: Space chose
        // the file, Enter lets it go, and the Return below chooses it again so that Backspace has
        // a selection to clear.
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(screen.state().selection, QStringList());
        QTest::keyClick(view, Qt::Key_Return);

        // Backspace goes back as the back arrow does: first the selection, then up a folder.
        QTest::keyClick(view, Qt::Key_Backspace);
        QCOMPARE(screen.state().selection, QStringList());
        QCOMPARE(screen.state().folder, at("Documents"));
        QTest::keyClick(view, Qt::Key_Backspace);
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, _home);
        // No row is marked after a folder opens; the arrow keys mark the first.
        QVERIFY(!view->currentIndex().isValid());
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), 0);

        // Tab walks the top bar: back, sort (choose is disabled) and on.
        screen.activateWindow();
        // A widget reports focus only in the active window, so the checks on hasFocus() below
        // would fail without this wait.
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        button(screen, "fileExplorerBack")->setFocus();
        QVERIFY(button(screen, "fileExplorerBack")->hasFocus());
        QTest::keyClick(button(screen, "fileExplorerBack"), Qt::Key_Tab);
        QVERIFY(button(screen, "fileExplorerSort")->hasFocus());
        QTest::keyClick(button(screen, "fileExplorerSort"), Qt::Key_Space);
        QVERIFY(openSortSheet(screen) != nullptr);
        // Escape closes the sheet first, then leaves the explorer from any folder.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return openSortSheet(screen) == nullptr; }));
        QVERIFY(!opened.ended);
        clickRow(screen, "Music");
        QVERIFY(opened.settled());
        // Music lies below the root, yet one Escape ends the page without a result, where
        // Backspace would only go up a folder.
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(opened.ended);
        QVERIFY(!opened.chosen);
    }

    void mouseBackButtonIsTheBackGesture()
    {
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        clickRow(screen, "Documents");
        QVERIFY(opened.settled());
        clickRow(screen, "notes.txt");
        // In a folder with a selection the gesture runs the back steps; only at the root with nothing chosen
        // does it close the page.
        QVERIFY(!screen.leave());
        QCOMPARE(screen.state().selection, QStringList());
        QVERIFY(!screen.leave());
        QVERIFY(opened.settled());
        QCOMPARE(screen.state().folder, _home);
        QVERIFY(screen.leave());
        QVERIFY(opened.ended);
    }

    void picturesShowTheirThumbnails()
    {
        saveLastFileExplorerFolder(at("Pictures"));
        Opened opened;
        FileExplorerScreen &screen = opened.screen;
        QVERIFY(opened.settled());
        FileExplorerThumbnails *thumbnails = part<FileExplorerThumbnails>(screen, "fileExplorerThumbnails");
        // Thumbnails are looked up by path and width together, so the test has to ask for the
        // width the screen uses at its own pixel ratio.
        const int width = fileExplorerThumbnailWidth(screen.devicePixelRatioF());
        // busy() alone is not enough, since it may also be 0 before the first picture was asked
        // for. Waiting for a finished thumbnail as well rules that out.
        QVERIFY(waitUntil([&] {
            QCoreApplication::processEvents();
            return thumbnails->busy() == 0 && !thumbnails->thumbnail(at("Pictures/harbour.png"), width).isNull();
        }));
        // harbour.png is 400 by 300, so its height is three quarters of its width: 48 by 36 at a
        // pixel ratio of 1.
        QCOMPARE(thumbnails->thumbnail(at("Pictures/harbour.png"), width).size(), QSize(width, width * 3 / 4));
        QVERIFY(thumbnails->failed(at("Pictures/broken.png"), width));
    }

    void thumbnailDecoding_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("wide picture reduced") << QSize(1000, 500) << 64 << QSize(64, 32);
        // Only the width is limited and the height follows from it: 900 * 48 / 300 = 144, three
        // times the width.
        QTest::newRow("tall picture reduced") << QSize(300, 900) << 48 << QSize(48, 144);
        // 20 pixels are already fewer than the 96 asked for, and the picture is not enlarged.
        QTest::newRow("small picture kept") << QSize(20, 10) << 96 << QSize(20, 10);
    }
    void thumbnailDecoding()
    {
        QFETCH(QSize, picture);
        QFETCH(int, width);
        QFETCH(QSize, decoded);
        // A folder for this row alone; it is deleted with its picture when the function returns.
        const auto dir = test::explorerScratch();
        QVERIFY(writePicture(dir->path() + "/p.png", picture, Qt::blue));
        QCOMPARE(decodeFileExplorerThumbnail(dir->path() + "/p.png", width).size(), decoded);
    }

    void thumbnailWidth_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("width");
        QTest::newRow("ratio 1") << 1.0 << 48;
        QTest::newRow("ratio 1.5") << 1.5 << 72;
        // The width is 48 times the ratio, kept between 48 and 128: 1.5 gives 72, 3 would give 144
        // and is cut to 128, and 0.5 would give 24 and is raised to 48.
        QTest::newRow("ratio 3 held at 128") << 3.0 << 128;
        QTest::newRow("ratio 0.5 held at 48") << 0.5 << 48;
    }
    void thumbnailWidth()
    {
        QFETCH(double, ratio);
        QFETCH(int, width);
        QCOMPARE(fileExplorerThumbnailWidth(ratio), width);
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("just below a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half") << qint64(1536) << "1.5 KB";
        // The unit is picked from the byte count before rounding. 1048575 is still below 1024 *
        // 1024, so it stays in KB, and 1023.999 then rounds to 1024.0.
        QTest::newRow("just below a megabyte") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
        QTest::newRow("just below a gigabyte") << qint64(1073741823) << "1024.0 MB";
        QTest::newRow("one gigabyte") << qint64(1073741824) << "1.0 GB";
        // GB is the largest unit, so 5 * 1024 of them read 5120.0 GB. The first factor is a qint64
        // so that the whole product is computed in 64 bits; it would overflow a 32-bit int.
        QTest::newRow("terabytes stay gigabytes") << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120.0 GB";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(fileExplorerSizeText(bytes), text);
    }

    void shortcutTileLabelAndKind_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        // An enum of the explorer's own can be a column type because Q_DECLARE_METATYPE at the top
        // makes it known to Qt's meta types.
        QTest::addColumn<FileExplorerKind>("kind");
        QTest::newRow("downloads") << "downloads" << "" << "Downloads" << FileExplorerKind::folder;
        QTest::newRow("pictures") << "pictures" << "" << "Pictures" << FileExplorerKind::image;
        QTest::newRow("camera") << "dcim" << "" << "Camera" << FileExplorerKind::image;
        QTest::newRow("videos") << "videos" << "" << "Videos" << FileExplorerKind::video;
        QTest::newRow("music") << "music" << "" << "Music" << FileExplorerKind::audio;
        QTest::newRow("internal storage") << "internal" << "" << "Internal storage" << FileExplorerKind::folder;
        QTest::newRow("removable volume") << "internal" << "USB STICK" << "USB STICK" << FileExplorerKind::folder;
        // A line break in a volume's name becomes U+FFFD, the replacement character, so the label
        // stays on one line.
        QTest::newRow("volume name on one line") << "internal" << "USB\nSTICK" << "USB\uFFFDSTICK"
                                                 << FileExplorerKind::folder;
        QTest::newRow("unknown key") << "projects" << "" << "projects" << FileExplorerKind::folder;
    }
    void shortcutTileLabelAndKind()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(FileExplorerKind, kind);
        const FileExplorerShortcutTile tile({key, QStringLiteral("/x"), name});
        QCOMPARE(tile.accessibleName(), label);
        // The kind depends on the key alone, so a named volume under "internal" keeps the folder
        // kind.
        QCOMPARE(fileExplorerShortcutKind(key), kind);
    }

    void oddNamesShowOnOneLine()
    {
        const FileExplorerRow row =
            fileExplorerRow({QStringLiteral("/x/two\nlines.txt"), QStringLiteral("two\nlines.txt"), false, 3, 0}, true);
        // Only the shown name is altered; the entry's path goes in with its real line break, which
        // is needed to reach the file.
        QCOMPARE(row.name, QStringLiteral("two\uFFFDlines.txt"));
        QCOMPARE(row.detail, QStringLiteral("3 B"));
        QCOMPARE(row.trailing, FileExplorerRow::Trailing::check);
        QVERIFY(row.highlighted);
    }
};

// Creates the application object before any slot runs, which the widgets in these tests need.
QTEST_MAIN(FileExplorerScreenTest)
#include "test_file_explorer_screen.moc"
