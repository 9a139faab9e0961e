// The file explorer's service against real folders: what a listing holds and in which order, the 2000 cut, folders
// that cannot be listed, odd names, the shortcut folders from the environment and user-dirs.dirs, and the remembered
// sort and folder.

#include "quorvel/client/services/file_explorer_service.h"
#include "quorvel/ui/components/file_kinds.h"
#include "tests/explorer/explorer_support.h"
#include "tests/support/run_task.h"

#include <QSettings>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>

using namespace quorvel;
using quorvel::test::explorerScratch;
using quorvel::test::makeFile;

namespace {

// Keeps the order of the entries, so one comparison of the result checks both which names are
// listed and how they are sorted.
QStringList namesOf(const QList<FileExplorerEntry> &entries)
{
    QStringList names;
    for (const FileExplorerEntry &entry : entries) {
        names.append(entry.name);
    }
    return names;
}

// The default sort is name ascending, the same value as kNameUp. A failed listing throws
// FileExplorerListError out of this helper; listedNames turns that into text.
QList<FileExplorerEntry> listSync(const QString &directory, FileExplorerSort sort = {},
                                  int maxEntries = kFileExplorerMaxEntries)
{
    // The request is a map of named values, and the sort travels in it as its stored text, such as
    // "date_descending". Each listing made here therefore depends on persistValue as well as on
    // the listing code.
    return listFileExplorerDirectorySync({{QStringLiteral("directory"), directory},
                                          {QStringLiteral("maxEntries"), maxEntries},
                                          {QStringLiteral("sort"), sort.persistValue()}});
}

/// Lists, and says why when the listing fails, so a failed row names the system's reason.
QStringList listedNames(const QString &directory, FileExplorerSort sort = {})
{
    try {
        return namesOf(listSync(directory, sort));
    } catch (const FileExplorerListError &error) {
        // The error becomes the only element of the list, so a comparison with expected names
        // fails and shows the reason. foldersThatCannotBeListed looks for this prefix; change both
        // together.
        return {QStringLiteral("<error: %1>").arg(QString::fromUtf8(error.what()))};
    }
}

// The four possible sorts, named for the data tables. kNameUp is also what the service falls back
// to when a stored sort cannot be read.
constexpr FileExplorerSort kNameUp{FileExplorerSortField::name, FileExplorerSortDirection::ascending};
constexpr FileExplorerSort kNameDown{FileExplorerSortField::name, FileExplorerSortDirection::descending};
constexpr FileExplorerSort kDateUp{FileExplorerSortField::date, FileExplorerSortDirection::ascending};
constexpr FileExplorerSort kDateDown{FileExplorerSortField::date, FileExplorerSortDirection::descending};

} // namespace

// The data tables put these types in QTest columns, which hold values through Qt's metatype
// system. The macro specialises a global template, so it has to stay outside the anonymous
// namespace and ahead of the first addColumn that uses the type.
Q_DECLARE_METATYPE(quorvel::FileExplorerSort)
Q_DECLARE_METATYPE(quorvel::FileExplorerKind)

class FileExplorerServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;

private slots:
    // Qt Test runs this before the other slots. The remembered sort and folder go through
    // QSettings, so both variables must point into the scratch home before the first QSettings
    // object exists; otherwise the tests would read and overwrite the user's own preferences.
    void initTestCase()
    {
        qputenv("HOME", _home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (_home.path() + QStringLiteral("/config")).toUtf8());
    }

    void kinds_data()
    {
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<QString>("name");
        QTest::addColumn<FileExplorerKind>("kind");
        // Extensions are matched without regard to case; "song.FLAC" below relies on the same
        // rule.
        QTest::newRow("capital picture extension") << false << "PHOTO.JPG" << FileExplorerKind::image;
        QTest::newRow("only the last extension counts") << false << "archive.tar.gz" << FileExplorerKind::file;
        QTest::newRow("no extension") << false << "README" << FileExplorerKind::file;
        // Nothing follows the last dot, so the extension is empty and the name counts as a generic
        // file, just like a name with no dot.
        QTest::newRow("trailing dot") << false << "notes." << FileExplorerKind::file;
        // The folder flag wins over the name, so the extension is not consulted for a folder.
        QTest::newRow("folder named like a picture") << true << "holiday.png" << FileExplorerKind::folder;
        QTest::newRow("video") << false << "clip.m4v" << FileExplorerKind::video;
        QTest::newRow("text") << false << "server.log" << FileExplorerKind::txt;
        QTest::newRow("spreadsheet") << false << "budget.ods" << FileExplorerKind::xls;
        QTest::newRow("audio") << false << "song.FLAC" << FileExplorerKind::audio;
        QTest::newRow("package") << false << "app.apk" << FileExplorerKind::apk;
    }
    void kinds()
    {
        QFETCH(bool, isDirectory);
        QFETCH(QString, name);
        QFETCH(FileExplorerKind, kind);
        QCOMPARE(fileExplorerKindFor(isDirectory, name), kind);
    }

    // The extension may come with its leading dot or without, in either case. A null string means
    // no extension and gives the generic kind.
    void extensionWithOrWithoutDot()
    {
        QCOMPARE(fileExplorerKindForExtension(QStringLiteral(".png")), FileExplorerKind::image);
        QCOMPARE(fileExplorerKindForExtension(QStringLiteral("PDF")), FileExplorerKind::pdf);
        QCOMPARE(fileExplorerKindForExtension(QString()), FileExplorerKind::file);
    }

    void storedSort_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<FileExplorerSort>("sort");
        QTest::newRow("name ascending") << "name_ascending" << kNameUp;
        QTest::newRow("name descending") << "name_descending" << kNameDown;
        QTest::newRow("date ascending") << "date_ascending" << kDateUp;
        QTest::newRow("date descending") << "date_descending" << kDateDown;
        // A value that does not parse gives name ascending instead of an error, so a settings file
        // edited by hand cannot break the explorer.
        QTest::newRow("unknown field") << "size_ascending" << kNameUp;
        QTest::newRow("nothing stored") << "" << kNameUp;
        // Stored text is matched exactly. Read without regard to case, this would be date
        // descending, but the expected result is the fallback.
        QTest::newRow("other case") << "DATE_DESCENDING" << kNameUp;
    }
    void storedSort()
    {
        QFETCH(QString, stored);
        QFETCH(FileExplorerSort, sort);
        QCOMPARE(FileExplorerSort::fromPersistValue(stored), sort);
        // Only values that parsed can be written back unchanged. "size_ascending" yields the
        // default sort, whose text is "name_ascending", so rows that fell back are skipped. The
        // second condition brings back the one valid row whose sort equals the default.
        if (sort != FileExplorerSort{} || stored == QStringLiteral("name_ascending")) {
            QCOMPARE(sort.persistValue(), stored);
        }
    }

    // C.txt stands between b.txt and d.txt, so names compare without regard to case; plain byte
    // order would put the capital first.
    void listingOrder_data()
    {
        QTest::addColumn<FileExplorerSort>("sort");
        QTest::addColumn<QStringList>("names");
        // Folders A (older) and b-folder; files a.txt and b.txt share a time, C.txt is newest, d.txt oldest.
        QTest::newRow("name ascending, folders first")
            << kNameUp << QStringList{"A", "b-folder", "a.txt", "b.txt", "C.txt", "d.txt"};
        QTest::newRow("name descending, folders still first")
            << kNameDown << QStringList{"b-folder", "A", "d.txt", "C.txt", "b.txt", "a.txt"};
        // The files' times are C 3000, a and b 2000, d 1000. Descending applies to the time only:
        // a.txt still comes before b.txt in the tie. Folders are sorted by the same rule within
        // their own group, 600 before 500.
        QTest::newRow("date descending, equal times by name ascending")
            << kDateDown << QStringList{"b-folder", "A", "C.txt", "a.txt", "b.txt", "d.txt"};
        // Not the exact reverse of the row above, because the tied pair a.txt and b.txt keeps its
        // order in both directions.
        QTest::newRow("date ascending, equal times by name ascending")
            << kDateUp << QStringList{"A", "b-folder", "d.txt", "a.txt", "b.txt", "C.txt"};
    }
    void listingOrder()
    {
        QFETCH(FileExplorerSort, sort);
        QFETCH(QStringList, names);
        const auto dir = explorerScratch();
        const QString root = dir->path();
        QVERIFY(makeFile(root + "/a.txt", 10, 2000));
        QVERIFY(makeFile(root + "/b.txt", 20, 2000));
        QVERIFY(makeFile(root + "/C.txt", 30, 3000));
        QVERIFY(makeFile(root + "/d.txt", 40, 1000));
        // Neither this file nor .git appears in any expected list: names that start with a dot are
        // left out, folders included.
        QVERIFY(makeFile(root + "/.hidden-file"));
        QVERIFY(QDir(root).mkpath(".git/objects"));
        QVERIFY(QDir(root).mkpath("A"));
        QVERIFY(QDir(root).mkpath("b-folder"));
        // Folder times are set last, since creating anything inside a folder moves its
        // modification time to now.
        QVERIFY(test::setModified(root + "/A", 500));
        QVERIFY(test::setModified(root + "/b-folder", 600));
        QCOMPARE(listedNames(root, sort), names);
        // The same order when the listing is sorted again in memory.
        QCOMPARE(namesOf(sortFileExplorerEntries(listSync(root, kNameUp), sort)), names);
    }

    // Times are given to the helpers in seconds and come back in milliseconds, so 1600000000 is
    // listed as 1600000000000. A folder reports size 0, whatever the file system says about the
    // directory itself.
    void entryDetails()
    {
        const auto dir = explorerScratch();
        const QString root = dir->path();
        QVERIFY(makeFile(root + "/report.pdf", 1536, 1700000000));
        QVERIFY(QDir(root).mkpath("Folder"));
        QVERIFY(test::setModified(root + "/Folder", 1600000000));
        const QList<FileExplorerEntry> entries = listSync(root);
        QCOMPARE(entries.size(), 2);
        // The parentheses around the expected entry are needed: without them the preprocessor
        // would take the commas inside the braces as separators of macro arguments.
        QCOMPARE(entries[0], (FileExplorerEntry{root + "/Folder", "Folder", true, 0, 1600000000000}));
        QCOMPARE(entries[1], (FileExplorerEntry{root + "/report.pdf", "report.pdf", false, 1536, 1700000000000}));
    }

    // Links are left out even when their target is a good file or folder in the same listing, so
    // an entry is never shown twice through a link.
    void linksAndSpecialFilesAreSkipped()
    {
        const auto dir = explorerScratch();
        const QString root = dir->path();
        QVERIFY(makeFile(root + "/real.txt", 3));
        QVERIFY(QDir(root).mkpath("real-folder"));
        QVERIFY(QFile::link(root + "/real.txt", root + "/link-to-file"));
        QVERIFY(QFile::link(root + "/real-folder", root + "/link-to-folder"));
        // A link may be made before its target exists, which is how the two links come to point at
        // each other.
        QVERIFY(QFile::link(root + "/loop-b", root + "/loop-a"));
        QVERIFY(QFile::link(root + "/loop-a", root + "/loop-b"));
        QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));
        // A pipe is neither a file nor a folder. Opening one for reading waits for a writer, so a
        // listing that opened its entries would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
        QCOMPARE(listedNames(root), (QStringList{"real-folder", "real.txt"}));
    }

    void cutAt2000_data()
    {
        QTest::addColumn<FileExplorerSort>("sort");
        QTest::addColumn<QStringList>("head");
        QTest::addColumn<QString>("last");
        // 2100 files f0000..f2099, f0000 the newest, and one folder: the cut keeps the first 2000 in the order asked.
        QTest::newRow("name ascending") << kNameUp << QStringList{"zz-folder", "f0000", "f0001"} << "f1998";
        // There are 2101 entries and 2000 places. The folder takes the first, although its name
        // sorts last among the ascending names, which leaves 1999 for files: f0000 to f1998 going
        // up, or f2099 down to f0101. The cut has to come after the sort, or the kept files would
        // depend on the order in which the system returns them.
        QTest::newRow("name descending") << kNameDown << QStringList{"zz-folder", "f2099", "f2098"} << "f0101";
        QTest::newRow("date ascending") << kDateUp << QStringList{"zz-folder", "f2099", "f2098"} << "f0101";
        QTest::newRow("date descending") << kDateDown << QStringList{"zz-folder", "f0000", "f0001"} << "f1998";
    }
    void cutAt2000()
    {
        QFETCH(FileExplorerSort, sort);
        QFETCH(QStringList, head);
        QFETCH(QString, last);
        // The static local is filled once and shared by the four rows, which saves making 2100
        // files each time. The rows only read the folder; a row that changed it would disturb
        // those after it.
        static const auto dir = [] {
            auto made = explorerScratch();
            for (int i = 0; i < 2100; ++i) {
                // Padding to four digits, 7 becoming f0007, makes name order equal number order.
                // Each file is one second older than the one before, so there are no equal times
                // and date order is exactly the reverse.
                makeFile(made->path() + QStringLiteral("/f%1").arg(i, 4, 10, QChar(u'0')), 1, 1700000000 - i);
            }
            QDir(made->path()).mkpath(QStringLiteral("zz-folder"));
            return made;
        }();
        const QStringList names = listedNames(dir->path(), sort);
        QCOMPARE(names.size(), kFileExplorerMaxEntries);
        QCOMPARE(names.mid(0, head.size()), head);
        QCOMPARE(names.last(), last);
    }

    // Covers the task-based call, where the other listing tests use the synchronous one. A failure
    // has to reach the waiting caller as the same FileExplorerListError, not as an empty list.
    void listsOnAWorker()
    {
        const auto dir = explorerScratch();
        QVERIFY(makeFile(dir->path() + "/one.txt"));
        const auto entries = test::runTask(listFileExplorerDirectory(dir->path(), kNameUp));
        QCOMPARE(namesOf(entries), QStringList{"one.txt"});
        QVERIFY_THROWS_EXCEPTION(FileExplorerListError,
                                 test::runTask(listFileExplorerDirectory(dir->path() + "/gone", kNameUp)));
    }

    void foldersThatCannotBeListed_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a plain file") << "file";
        QTest::newRow("link loop") << "loop";
        QTest::newRow("no permission") << "locked";
        QTest::newRow("empty path") << "empty";
    }
    // Every row builds all the shapes and then lists only the one it names. An unlistable folder
    // must give an error: an empty listing would join to an empty string and fail the prefix
    // check.
    void foldersThatCannotBeListed()
    {
        QFETCH(QString, shape);
        const auto dir = explorerScratch();
        const QString root = dir->path();
        QVERIFY(makeFile(root + "/file.txt"));
        QVERIFY(QFile::link(root + "/loop-b", root + "/loop-a"));
        QVERIFY(QFile::link(root + "/loop-a", root + "/loop-b"));
        QVERIFY(makeFile(root + "/locked/inside.txt"));
        // The mode is removed only after inside.txt exists, because nothing can be created in the
        // folder afterwards without privileges.
        QVERIFY(test::setMode(root + "/locked", 0));
        const QHash<QString, QString> paths{{"missing", root + "/missing"},
                                            {"file", root + "/file.txt"},
                                            {"loop", root + "/loop-a"},
                                            {"locked", root + "/locked"},
                                            {"empty", QString()}};
        QString listed;
        {
            // Root is not held back by permission bits, so under a root test run the locked folder
            // would list normally. The block keeps the reduced rights to the listing alone.
            test::WithoutPrivileges unprivileged;
            listed = listedNames(paths.value(shape)).join(u',');
        }
        // Restored before the check, since a failing QVERIFY2 returns from the function at once
        // and the scratch folder could then not be emptied.
        test::setMode(root + "/locked", 0755);
        QVERIFY2(listed.startsWith(QStringLiteral("<error: ")), qPrintable(listed));
    }

    void detailsOutOfReachStayListed()
    {
        // A folder that may be read but not entered: its names are known, their sizes and times are not.
        const auto dir = explorerScratch();
        const QString folder = dir->path() + "/read-only";
        QVERIFY(makeFile(folder + "/notes.txt", 99, 1700000000));
        QVERIFY(QDir(folder).mkpath("inner"));
        // Read without execute permission lets the names be read but makes stat on each entry
        // fail. The files are created first, as that too needs the right to enter.
        QVERIFY(test::setMode(folder, 0444));
        QList<FileExplorerEntry> entries;
        {
            test::WithoutPrivileges unprivileged;
            entries = listSync(folder);
        }
        test::setMode(folder, 0755);
        QCOMPARE(entries.size(), 2);
        // The entry is still marked as a folder although stat cannot reach it, so the kind has to
        // come from reading the directory. Unknown size and time are reported as 0, and folders
        // still sort first.
        QCOMPARE(entries[0], (FileExplorerEntry{folder + "/inner", "inner", true, 0, 0}));
        QCOMPARE(entries[1], (FileExplorerEntry{folder + "/notes.txt", "notes.txt", false, 0, 0}));
    }

    void unreadableFileStaysListed()
    {
        // Its content is closed, but its size and time can still be read: the row shows them.
        const auto dir = explorerScratch();
        QVERIFY(makeFile(dir->path() + "/secret.txt", 12, 1700000000));
        // Reading size and time needs access to the containing folder, not to the file, so mode 0
        // here hides the content only.
        QVERIFY(test::setMode(dir->path() + "/secret.txt", 0));
        QList<FileExplorerEntry> entries;
        {
            test::WithoutPrivileges unprivileged;
            entries = listSync(dir->path());
        }
        QCOMPARE(entries,
                 (QList<FileExplorerEntry>{{dir->path() + "/secret.txt", "secret.txt", false, 12, 1700000000000}}));
    }

    void oddNames_data()
    {
        QTest::addColumn<QByteArray>("rawName");
        QTest::addColumn<bool>("listed");
        // The bytes ff and fe cannot occur in UTF-8. Such a name would not survive the trip
        // through QString and back, so the entry is left out rather than shown with a path that
        // leads nowhere.
        QTest::newRow("invalid UTF-8") << QByteArray("bad\xff\xfe.txt") << false;
        // The bytes c0 af are an overlong form of the slash. A lenient decoder would turn this
        // single name into "over/long", a path to something else.
        QTest::newRow("overlong UTF-8 slash") << QByteArray("over\xc0\xaflong") << false;
        QTest::newRow("newline") << QByteArray("two\nlines.txt") << true;
        QTest::newRow("carriage return and tab") << QByteArray("cr\r\ttab.txt") << true;
        // The mark is part of the file's name and must not be dropped in decoding, or the path
        // would miss the file. The literal is split because the b of "bom" is a hex digit and
        // would be read as part of the last escape.
        QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf" "bom.txt") << true;
        QTest::newRow("emoji") << QByteArray("smile \xf0\x9f\x98\x80.png") << true;
        QTest::newRow("backslash") << QByteArray("back\\slash") << true;
    }
    void oddNames()
    {
        QFETCH(QByteArray, rawName);
        QFETCH(bool, listed);
        const auto dir = explorerScratch();
        // The path is put together as bytes and opened with fopen, because a QString cannot carry
        // the invalid names.
        const QByteArray rawPath = QFile::encodeName(dir->path()) + '/' + rawName;
        FILE *file = std::fopen(rawPath.constData(), "w");
        QVERIFY(file != nullptr);
        // The folder's own clean-up cannot name a file whose name is not UTF-8.
        const auto removeRaw = qScopeGuard([&] { ::unlink(rawPath.constData()); });
        std::fputs("hello", file);
        std::fclose(file);
        QVERIFY(makeFile(dir->path() + "/plain.txt"));

        const QList<FileExplorerEntry> entries = listSync(dir->path());
        // plain.txt is always listed, so one odd name does not cost the rest of the folder. In the
        // rows that expect no odd entry, the loop below sees plain.txt alone.
        QCOMPARE(entries.size(), listed ? 2 : 1);
        for (const FileExplorerEntry &entry : entries) {
            // Every listed path leads back to its file.
            QVERIFY2(QFile::exists(entry.path), qPrintable(entry.path));
            if (entry.name != QStringLiteral("plain.txt")) {
                // Encoding the listed name must give back the exact bytes on disk. The size 5 is
                // the length of "hello".
                QCOMPARE(QFile::encodeName(entry.name), rawName);
                QCOMPARE(entry.sizeBytes, 5);
            }
        }
    }

    void homeAndRoot_data()
    {
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("root");
        QTest::newRow("home set") << QByteArrayList{"HOME=/home/u"} << "/home/u" << "/home/u";
        QTest::newRow("trailing separator normalised") << QByteArrayList{"HOME=/home/u/"} << "/home/u" << "/home/u";
        QTest::newRow("home unset") << QByteArrayList{} << "" << "/";
        // An empty HOME counts as unset: there is no home, and the default root becomes "/".
        QTest::newRow("home empty") << QByteArrayList{"HOME="} << "" << "/";
    }
    void homeAndRoot()
    {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, home);
        QFETCH(QString, root);
        QProcessEnvironment env;
        for (const QByteArray &pair : environment) {
            // Splits at the first equals sign, so a value may contain others.
            const qsizetype equals = pair.indexOf('=');
            env.insert(QString::fromUtf8(pair.left(equals)), QString::fromUtf8(pair.mid(equals + 1)));
        }
        QCOMPARE(fileExplorerHome(env).value_or(QString()), home);
        QCOMPARE(fileExplorerDefaultRoot(env), root);
    }

    void folderValueQuoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("quoted $HOME") << "\"$HOME/Pictures\"" << "/home/u/Pictures";
        QTest::newRow("braced ${HOME}") << "${HOME}/Shots" << "/home/u/Shots";
        // Both spellings are replaced, wherever they stand. The double slash in the result shows
        // that this step only expands; cleaning the path happens later.
        QTest::newRow("braced first, then plain") << "${HOME}/$HOME" << "/home/u//home/u";
        // Blanks outside the quotes are trimmed, those inside belong to the folder name.
        QTest::newRow("spaces around the quotes") << "  \"/data/My Music\"  " << "/data/My Music";
        // A single quote character both begins and ends the value, so a pair is only stripped when
        // there are at least two characters.
        QTest::newRow("a lone quote stays") << "\"" << "\"";
        QTest::newRow("empty quotes") << "\"\"" << "";
        QTest::newRow("quote on one side only") << "\"/data" << "\"/data";
        QTest::newRow("blank") << "   " << "";
    }
    void folderValueQuoting()
    {
        QFETCH(QString, value);
        QFETCH(QString, expanded);
        QCOMPARE(expandFileExplorerFolderValue(value, QStringLiteral("/home/u")), expanded);
    }

    void shortcuts_data()
    {
        QTest::addColumn<QStringList>("folders");     // made under the scratch home
        QTest::addColumn<QStringList>("environment"); // NAME=value, $ROOT replaced by the scratch folder
        QTest::addColumn<QString>("userDirs");        // user-dirs.dirs in $HOME/.config (none when empty)
        QTest::addColumn<QStringList>("shortcuts");   // key:path below the home folder
        // The result follows the service's fixed order, not the order of creation. One key can
        // yield two shortcuts, as Videos and Movies do, and a folder with no key is ignored.
        QTest::newRow("home folders in table order")
            << QStringList{"Music", "Movies", "Downloads", "Videos", "Unrelated"} << QStringList{} << ""
            << QStringList{"downloads:Downloads", "videos:Videos", "videos:Movies", "music:Music"};
        QTest::newRow("quoted XDG folder equal to a home folder is dropped")
            << QStringList{"Pictures"} << QStringList{"XDG_PICTURES_DIR=\"$HOME/Pictures\""} << ""
            << QStringList{"pictures:Pictures"};
        // The variables are given as download, videos, pictures but come out as pictures, videos,
        // downloads: the order is fixed by the service. Documents is a home folder and so comes
        // before them all.
        QTest::newRow("XDG folders in their own order after the home folders")
            << QStringList{"Documents", "Shots", "Films", "Inbox"}
            << QStringList{"XDG_DOWNLOAD_DIR=$HOME/Inbox", "XDG_VIDEOS_DIR=${HOME}/Films",
                           "XDG_PICTURES_DIR=\"${HOME}/Shots\""}
            << "" << QStringList{"documents:Documents", "pictures:Shots", "videos:Films", "downloads:Inbox"};
        // Comment lines are skipped and blanks around the name and the equals sign are accepted.
        // Desktop gives no shortcut here, and the rest follow the fixed order instead of the
        // file's.
        QTest::newRow("user-dirs.dirs as desktops write it")
            << QStringList{"Bilder", "Musik", "Herunterladen"} << QStringList{}
            << "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
               "  XDG_MUSIC_DIR = \"$HOME/Musik\"\n"
            << QStringList{"pictures:Bilder", "downloads:Herunterladen", "music:Musik"};
        // The two sources add to each other: the file's value is kept after the environment's
        // because it names a different folder.
        QTest::newRow("environment before the file for the same folder")
            << QStringList{"A", "B"} << QStringList{"XDG_MUSIC_DIR=$HOME/A"} << "XDG_MUSIC_DIR=\"$HOME/B\"\n"
            << QStringList{"music:A", "music:B"};
        // Each value fails for its own reason: Missing does not exist, a value equal to the home
        // folder means the entry is switched off, "Docs" is refused as relative although the
        // folder exists, and the quoted value is empty.
        QTest::newRow("folders that do not exist, are off or are relative")
            << QStringList{"Docs"}
            << QStringList{"XDG_VIDEOS_DIR=$HOME/Missing", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "XDG_DOCUMENTS_DIR=Docs",
                           "XDG_MUSIC_DIR=\"\""}
            << "XDG_PICTURES_DIR=\"$HOME\"\n" << QStringList{};
        // Both values clean to the same path. The first in the fixed order keeps its label, so the
        // folder appears under pictures and not under downloads.
        QTest::newRow("the same folder written two ways is one shortcut")
            << QStringList{"Pics"} << QStringList{"XDG_PICTURES_DIR=$HOME/./Pics/", "XDG_DOWNLOAD_DIR=$HOME/Pics"}
            << "" << QStringList{"pictures:Pics"};
        QTest::newRow("user-dirs.dirs under XDG_CONFIG_HOME")
            << QStringList{"Elsewhere", "Clips"} << QStringList{"XDG_CONFIG_HOME=$ROOT/cfg"}
            << "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n" << QStringList{"videos:Clips"};
    }
    void shortcuts()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, environment);
        QFETCH(QString, userDirs);
        QFETCH(QStringList, shortcuts);
        const auto dir = explorerScratch();
        const QString home = dir->path() + QStringLiteral("/home");
        for (const QString &folder : folders) {
            QVERIFY(QDir(home).mkpath(folder));
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home);
        for (const QString &pair : environment) {
            const qsizetype equals = pair.indexOf(u'=');
            // Only $ROOT is filled in here. $HOME stays in the text, since expanding it is part of
            // what is being tested.
            env.insert(pair.left(equals), QString(pair.mid(equals + 1)).replace("$ROOT", dir->path()));
        }
        const auto writeUserDirs = [](const QString &folder, const QByteArray &contents) {
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/user-dirs.dirs"));
            return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
        };
        // Mirrors the lookup the service is expected to make: XDG_CONFIG_HOME when set, otherwise
        // .config below the home folder.
        const QString configHome = env.value(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        if (!userDirs.isEmpty()) {
            QVERIFY(writeUserDirs(configHome, userDirs.toUtf8()));
        }
        if (env.contains(QStringLiteral("XDG_CONFIG_HOME"))) {
            // Then the file in the home's .config is not the one desktops keep.
            QVERIFY(writeUserDirs(home + QStringLiteral("/.config"), "XDG_MUSIC_DIR=\"$HOME/Elsewhere\"\n"));
        }

        QStringList found;
        // An empty list of volume roots leaves only the folder shortcuts, which carry a label key
        // and no name of their own. Paths are compared relative to the home, as the scratch
        // folder's path differs between runs.
        for (const FileExplorerShortcut &shortcut : fileExplorerShortcuts(env, {})) {
            found.append(shortcut.labelKey + u':' + QDir(home).relativeFilePath(shortcut.path));
            QVERIFY(shortcut.name.isEmpty());
        }
        QCOMPARE(found, shortcuts);
    }

    // Without a home, a value that uses $HOME cannot be resolved and is dropped, while an absolute
    // one still works.
    void shortcutsWithoutHome()
    {
        const auto dir = explorerScratch();
        QVERIFY(QDir(dir->path()).mkpath("Pics"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_PICTURES_DIR"), dir->path() + QStringLiteral("/Pics"));
        env.insert(QStringLiteral("XDG_MUSIC_DIR"), QStringLiteral("$HOME/Music"));
        const QList<FileExplorerShortcut> found = fileExplorerShortcuts(env, {});
        QCOMPARE(found, (QList<FileExplorerShortcut>{{"pictures", dir->path() + "/Pics", {}}}));
    }

    // The environment is empty, so no folder shortcut mixes with the volumes. The second root does
    // not exist and is passed over, stray-file is no folder, and the volumes come sorted by name
    // rather than in order of creation.
    void removableVolumes()
    {
        const auto dir = explorerScratch();
        const QString media = dir->path() + QStringLiteral("/media/u");
        QVERIFY(QDir(media).mkpath("USB STICK"));
        QVERIFY(QDir(media).mkpath("CAMERA"));
        QVERIFY(makeFile(media + "/stray-file"));
        QProcessEnvironment env;
        const QStringList roots{media, dir->path() + QStringLiteral("/run/media/u")};
        // The last argument says whether a folder must be a real mount to count. Passing false
        // lets plain scratch folders stand in for volumes, as a test cannot mount any.
        const QList<FileExplorerShortcut> volumes = fileExplorerShortcuts(env, roots, false);
        QCOMPARE(volumes, (QList<FileExplorerShortcut>{{"internal", media + "/CAMERA", "CAMERA"},
                                                       {"internal", media + "/USB STICK", "USB STICK"}}));
        // Plain folders left behind there are not mounted volumes.
        QCOMPARE(fileExplorerShortcuts(env, roots, true), QList<FileExplorerShortcut>{});
    }

    void rememberedSort()
    {
        // Relies on nothing having stored a sort yet, so a test that saves one must not be placed
        // ahead of this one.
        QCOMPARE(loadFileExplorerSort(), kNameUp);
        saveFileExplorerSort(kDateDown);
        QCOMPARE(loadFileExplorerSort(), kDateDown);
        QCOMPARE(QSettings().value(kFileExplorerSortKey).toString(), QStringLiteral("date_descending"));
        QSettings().setValue(kFileExplorerSortKey, QStringLiteral("size_ascending"));
        QCOMPARE(loadFileExplorerSort(), kNameUp);
    }

    void rememberedFolder_data()
    {
        QTest::addColumn<QString>("stored"); // $ROOT is the scratch folder, which holds a folder "kept"
        QTest::addColumn<QString>("loaded");
        QTest::newRow("existing folder") << "$ROOT/kept" << "$ROOT/kept";
        // Blanks are trimmed and the path is cleaned on loading too, so a value written by other
        // means still compares equal to a listed path.
        QTest::newRow("normalised") << "  $ROOT/./kept/../kept/  " << "$ROOT/kept";
        QTest::newRow("deleted since") << "$ROOT/deleted" << "";
        QTest::newRow("a file, not a folder") << "$ROOT/kept/file.txt" << "";
        QTest::newRow("blank") << "   " << "";
    }
    void rememberedFolder()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        const auto dir = explorerScratch();
        QVERIFY(makeFile(dir->path() + "/kept/file.txt"));
        // Written straight to the settings, past the save function, so that loading meets the raw
        // text. A refused folder gives no value, which the next line compares as an empty string.
        QSettings().setValue(kFileExplorerLastFolderKey, stored.replace("$ROOT", dir->path()));
        QCOMPARE(loadLastFileExplorerFolder().value_or(QString()), loaded.replace("$ROOT", dir->path()));
    }

    void preferencesAreOwnerOnly()
    {
        // Saving cleans the path but does not ask whether the folder exists; that is checked on
        // loading, as it may vanish in between.
        saveLastFileExplorerFolder(QStringLiteral("/tmp/./x/"));
        QCOMPARE(QSettings().value(kFileExplorerLastFolderKey).toString(), QStringLiteral("/tmp/x"));
        const QString file = QSettings().fileName();
        // Confirms that the redirection in initTestCase took effect, so the permissions checked
        // below are those of the scratch file and not of the user's own settings.
        QVERIFY2(file.startsWith(_home.path()), qPrintable(file));
        struct stat details {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &details), 0);
        // The mask removes the file type bits from st_mode and leaves the permissions: read and
        // write for the owner, nothing for others.
        QCOMPARE(details.st_mode & 0777, mode_t(0600));
    }
};

QTEST_GUILESS_MAIN(FileExplorerServiceTest)
#include "test_file_explorer_service.moc"
