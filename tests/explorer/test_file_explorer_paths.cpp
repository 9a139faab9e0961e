// What the file explorer makes of a path, without a widget or a folder on disk: the folder the back step opens,
// the breadcrumbs and the folder each one opens, and the text of a shortcut.

#include "quorvel/client/services/file_explorer_paths.h"

#include <QtTest>

using namespace quorvel;

// Checks three pure functions on plain strings, so no folder named here has to exist. Each test
// comes as a pair: the _data slot fills a table of inputs and expected results, and Qt Test then
// runs the slot of the same name once per row, where QFETCH reads the columns by name. A column's
// name and type must therefore match its QFETCH line. No state passes from one row to the next, so
// rows can be added or reordered freely.
class FileExplorerPathsTest : public QObject {
    Q_OBJECT

private slots:
    void parent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("the file system root is its own parent") << "/" << "/";
        QTest::newRow("a folder at the top") << "/home" << "/";
        QTest::newRow("a nested folder") << "/home/u/Documents" << "/home/u";
        // The ".." cancels "u", which leaves /home/v/Music, and the parent is taken from that:
        // /home/v.
        QTest::newRow("dots resolved") << "/home/u/../v/Music" << "/home/v";
        QTest::newRow("a name with spaces") << "/media/u/USB STICK/DCIM" << "/media/u/USB STICK";
    }
    void parent()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(fileExplorerParent(path), parent);
    }

    void crumbs_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("paths"); // the folder each crumb opens
        QTest::newRow("at the root") << "/home/u" << "/home/u" << QStringList{"u"} << QStringList{"/home/u"};
        QTest::newRow("below the root") << "/home/u/Documents/Work" << "/home/u"
                                        << QStringList{"u", "Documents", "Work"}
                                        << QStringList{"/home/u", "/home/u/Documents", "/home/u/Documents/Work"};
        // A "/" that is the explorer's own root is labelled "Files". As the start of a path
        // outside the root, further down, it stays "/".
        QTest::newRow("file system root as the root") << "/" << "/" << QStringList{"Files"} << QStringList{"/"};
        QTest::newRow("below the file system root") << "/etc/ssl" << "/" << QStringList{"Files", "etc", "ssl"}
                                                    << QStringList{"/", "/etc", "/etc/ssl"};
        // A folder that is not below the root gets crumbs for its whole path from "/", and the
        // root has no part in them.
        QTest::newRow("outside the root") << "/media/u/USB" << "/home/u" << QStringList{"/", "media", "u", "USB"}
                                          << QStringList{"/", "/media", "/media/u", "/media/u/USB"};
        // /home is a parent of the root /home/u, not a folder below it, so it counts as outside
        // too.
        QTest::newRow("above the root") << "/home" << "/home/u" << QStringList{"/", "home"}
                                        << QStringList{"/", "/home"};
        QTest::newRow("internal storage") << "/storage/emulated/0/DCIM" << "/storage/emulated/0"
                                          << QStringList{"Internal storage", "DCIM"}
                                          << QStringList{"/storage/emulated/0", "/storage/emulated/0/DCIM"};
        QTest::newRow("sdcard") << "/sdcard" << "/sdcard" << QStringList{"Internal storage"}
                                << QStringList{"/sdcard"};
        QTest::newRow("a name kept as it is") << "/home/u/two\nlines" << "/home/u" << QStringList{"u", "two\nlines"}
                                              << QStringList{"/home/u", "/home/u/two\nlines"};
    }
    void crumbs()
    {
        QFETCH(QString, current);
        QFETCH(QString, root);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, paths);
        QStringList shownLabels;
        QStringList shownPaths;
        // Labels and paths are gathered into two lists so that a failure tells which of them
        // differs.
        for (const FileExplorerCrumb &crumb : fileExplorerCrumbs(current, root)) {
            shownLabels.append(crumb.label);
            shownPaths.append(crumb.path);
        }
        QCOMPARE(shownLabels, labels);
        QCOMPARE(shownPaths, paths);
    }

    void shortcutLabels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("downloads") << "downloads" << "" << "Downloads";
        QTest::newRow("documents") << "documents" << "" << "Documents";
        QTest::newRow("pictures") << "pictures" << "" << "Pictures";
        QTest::newRow("camera") << "dcim" << "" << "Camera";
        QTest::newRow("videos") << "videos" << "" << "Videos";
        QTest::newRow("music") << "music" << "" << "Music";
        QTest::newRow("internal storage") << "internal" << "" << "Internal storage";
        // A name, when given, wins over the text that belongs to the key: "internal" alone reads
        // "Internal storage", but here it reads "USB STICK".
        QTest::newRow("removable volume") << "internal" << "USB STICK" << "USB STICK";
        QTest::newRow("unknown key") << "projects" << "" << "projects";
    }
    void shortcutLabels()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, label);
        // The path is the same "/x" in every row, so the expected labels differ by key and name
        // alone.
        QCOMPARE(fileExplorerShortcutLabel({key, QStringLiteral("/x"), name}), label);
    }
};

// Runs without an application object, which is enough as long as nothing here needs a widget or an
// event loop.
QTEST_APPLESS_MAIN(FileExplorerPathsTest)
#include "test_file_explorer_paths.moc"
