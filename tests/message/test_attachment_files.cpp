// Writing decrypted attachments with real files: a save that fails or stops midway leaves nothing behind, a name
// taken while the bytes were written is not replaced, and the private runtime folder for copies handed to other
// programs is ours alone and swept of what a run left.

#include "quorvel/client/platform/desktop_launcher.h"
#include "quorvel/client/platform/private_runtime_folder.h"
#include "quorvel/client/services/attachment_files.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// Runs attachment saves and the private runtime folder against a real file system, then compares
// the names, contents and modes that are left. The save tests act from inside the progress
// callback of writeNewFile, which receives the bytes written so far: there they cause the fault or
// take the name, and returning false cancels. The folder tests prepare a path, create a copy
// folder in it and sweep it. Environment, application name and file size limit belong to the whole
// process, so whatever a test changes is put back by a guard before the next one runs.
constexpr qint64 kMiB = 1024 * 1024;

// Repeats the letters a to w. Since 23 does not divide a power of two, blocks of such a size
// differ from their neighbours: 4096 leaves 2 over, so successive blocks of 4096 start with a, c,
// e. A lost or swapped block therefore shows up in a comparison.
QByteArray bytesOfSize(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char('a' + i % 23);
    }
    return bytes;
}

/// Every name in `folder`, hidden ones included.
QStringList namesIn(const QString &folder)
{
    // QDir::System is what lists dangling links. Sorting by name puts a dotted temporary file
    // first, which the save test relies on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // The marker keeps an unreadable or absent file from passing for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failure here marks the test as failed but leaves only this helper; the calling test goes
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Uses lstat, so a link is described itself and not its target. The mask drops the file type and
// keeps the permission bits: 0100600 becomes 0600. A path with nothing there gives 0.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// Files may not grow past `bytes` in this process while it lives (the disk filling up): a write beyond fails
/// with EFBIG instead of the signal that would end the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_before);
        // The signal is ignored before the limit drops, so that there is no moment in which a long
        // write could end the process. The destructor goes the other way round.
        _signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _before;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _signal);
    }

private:
    rlimit _before{};
    void (*_signal)(int) = nullptr;
};

} // namespace

// Qt Test calls the private slots in order. A slot ending in _data fills a table, and its namesake
// then runs once for each row, reading the columns with QFETCH.
class AttachmentFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateHome(); }

    // How the save goes wrong, at about half of a 4 MB file.
    void aSaveThatEndsMidwayLeavesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("the disk fills up") << "disk full" << int(NewFileWrite::Outcome::failed);
        QTest::newRow("the folder is replaced by an empty one")
            << "folder replaced" << int(NewFileWrite::Outcome::failed);
        QTest::newRow("cancelled") << "cancel" << int(NewFileWrite::Outcome::cancelled);
    }
    void aSaveThatEndsMidwayLeavesNothing()
    {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        auto root = test::scratchDir();
        const QString folder = root->path() + "/Documents";
        QVERIFY(QDir().mkpath(folder));
        // A bystander that has to survive every fault.
        writeFile(folder + "/notes.txt", "mine");
        const QByteArray data = bytesOfSize(4 * kMiB);

        // Optional, so that the limit exists only in the row that needs it and can be lifted
        // before the checks.
        std::optional<FileSizeLimit> diskFull;
        if (fault == "disk full") {
            // 2.5 MiB lies above the 2 MiB at which the callback changes its behaviour and below
            // the 4 MiB of data, so the first half is written normally and a later write fails.
            diskFull.emplace(rlim_t(2 * kMiB + kMiB / 2));
        }
        bool sawTemporary = false;
        const NewFileWrite write = writeNewFile(folder, "report.pdf", data, [&](qint64 written) {
            if (written < 2 * kMiB) {
                // Mid-write: the bytes are under a private temporary name, not under the final one.
                const QStringList names = namesIn(folder);
                // Two names are expected, the temporary file and notes.txt. The flag stays false
                // if no report comes before 2 MiB, so the test also demands that the data is
                // written in pieces.
                sawTemporary = names.size() == 2 && names.first().startsWith(".report.pdf.") &&
                          names.first().endsWith(".part") && modeOf(folder + '/' + names.first()) == 0600;
                return true;
            }
            if (fault == "folder replaced") {
                // The temporary file goes with the folder; the name may not land in the new one.
                QDir(folder).removeRecursively();
                QDir().mkpath(folder);
                // Put back so that the same final comparison of names and contents fits all rows.
                writeFile(folder + "/notes.txt", "mine");
            }
            return fault != "cancel";
        });
        diskFull.reset();

        QVERIFY(sawTemporary);
        QCOMPARE(int(write.outcome), outcome);
        QVERIFY(write.path.isEmpty());
        // An error text is expected for both failures and must be absent after a cancellation,
        // which is no error.
        QCOMPARE(write.error.isEmpty(), write.outcome == NewFileWrite::Outcome::cancelled);
        QCOMPARE(namesIn(folder), QStringList{"notes.txt"}); // no partial file, no temporary file
        QCOMPARE(contentOf(folder + "/notes.txt"), QByteArray("mine"));
    }

    // What appears under the name while the bytes are being written: it keeps the name, the save takes the next.
    void aNameTakenMeanwhileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("appears");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a file elsewhere") << "link";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a folder") << "folder";
    }
    void aNameTakenMeanwhileIsLeftAlone()
    {
        QFETCH(QString, appears);
        auto root = test::scratchDir();
        const QString folder = root->path() + "/Documents";
        const QString elsewhere = root->path() + "/elsewhere.txt";
        QVERIFY(QDir().mkpath(folder));
        // Occupies the first alternative name from the start, so the save has to go on to "(2)".
        writeFile(folder + "/plan (1).pdf", "an older copy");
        if (appears != "dangling") {
            writeFile(elsewhere, "theirs");
        }
        // The odd size is no multiple of a power of two above one, so with pieces of such a size
        // the last one is short.
        const QByteArray data = bytesOfSize(3 * kMiB + 17);

        const NewFileWrite write = writeNewFile(folder, "plan.pdf", data, [&](qint64 written) {
            // The last report is the latest point at which the callback can act. plan.pdf was free
            // when the save began, so a check made only at the start would miss what appears now.
            if (written == data.size()) { // all written, not yet named
                const QString taken = folder + "/plan.pdf";
                if (appears == "file") {
                    writeFile(taken, "theirs");
                } else if (appears == "folder") {
                    QDir().mkpath(taken);
                } else {
                    // Serves both link rows; they differ only in whether `elsewhere` was written
                    // above.
                    QFile::link(elsewhere, taken);
                }
            }
            return true;
        });

        QVERIFY2(write.written(), qPrintable(write.error));
        // plan.pdf was taken during the save and "(1)" before it, which leaves "(2)" as the next
        // free name.
        QCOMPARE(write.path, folder + "/plan (2).pdf");
        QCOMPARE(contentOf(write.path), data);
        QCOMPARE(modeOf(write.path), mode_t(0600));
        QCOMPARE(namesIn(folder), (QStringList{"plan (1).pdf", "plan (2).pdf", "plan.pdf"}));
        QCOMPARE(contentOf(folder + "/plan (1).pdf"), QByteArray("an older copy"));
        if (appears == "file") {
            QCOMPARE(contentOf(folder + "/plan.pdf"), QByteArray("theirs"));
        } else if (appears == "folder") {
            QVERIFY(QFileInfo(folder + "/plan.pdf").isDir());
        } else {
            QVERIFY(QFileInfo(folder + "/plan.pdf").isSymLink());
        }
        // What a link points at is neither replaced nor created.
        QCOMPARE(QFile::exists(elsewhere), appears != "dangling");
        if (appears != "dangling") {
            QCOMPARE(contentOf(elsewhere), QByteArray("theirs"));
        }
    }

    // The interface's way in: on a worker, following SaveProgress.
    void aSaveOnAWorkerReportsAndStops()
    {
        const QString documents = documentsDir();
        // Emptied first, because the test expects the plain name movie.mkv and later compares the
        // whole listing.
        for (const QString &name : namesIn(documents)) {
            QFile::remove(documents + '/' + name);
        }
        const MailAttachment attachment{"movie.mkv", "video/x-matroska", {}, bytesOfSize(5 * kMiB)};

        // The test and the worker hold the same progress object, so it is shared and its fields
        // are read and set with load and store.
        auto progress = std::make_shared<SaveProgress>();
        const NewFileWrite saved = test::runTask(saveAttachmentToDocuments(attachment, progress));
        QVERIFY2(saved.written(), qPrintable(saved.error));
        QCOMPARE(saved.path, documents + "/movie.mkv");
        QCOMPARE(progress->written.load(), attachment.data.size());
        QCOMPARE(contentOf(saved.path), attachment.data);

        // Asked to stop before it wrote a byte: it stops after its first piece and removes it.
        auto stopped = std::make_shared<SaveProgress>();
        // Set before the task is started, so the result does not depend on timing.
        stopped->cancelRequested.store(true);
        const NewFileWrite cancelled = test::runTask(saveAttachmentToDocuments(attachment, stopped));
        QCOMPARE(int(cancelled.outcome), int(NewFileWrite::Outcome::cancelled));
        QVERIFY(stopped->written.load() < attachment.data.size());
        // Only the file of the first save is left; the cancelled one adds neither a second name
        // nor a temporary file.
        QCOMPARE(namesIn(documents), QStringList{"movie.mkv"});
    }

    void theRuntimeFolderIsNamedForTheProgram_data()
    {
        QTest::addColumn<QByteArray>("runtime");
        QTest::addColumn<QString>("expected"); // "CACHE" stands for the program's cache folder
        // The application name "Program" is expected in lower case in the path.
        QTest::newRow("the desktop's runtime folder") << QByteArray("/run/user/1000") << "/run/user/1000/program";
        QTest::newRow("trailing slash") << QByteArray("/run/user/1000/") << "/run/user/1000/program";
        QTest::newRow("none") << QByteArray() << "CACHE/runtime";
        QTest::newRow("not absolute") << QByteArray("run/user") << "CACHE/runtime";
    }
    void theRuntimeFolderIsNamedForTheProgram()
    {
        QFETCH(QByteArray, runtime);
        QFETCH(QString, expected);
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const QString name = QCoreApplication::applicationName();
        // Runs on every way out, including a failed comparison, which returns early from the test.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", before);
            QCoreApplication::setApplicationName(name);
        });
        QCoreApplication::setApplicationName("Program");
        // The empty row means that the variable is absent, which is not the same as being set to
        // an empty value.
        if (runtime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", runtime);
        }
        // Looked up after the application name was changed, because Qt's cache location contains
        // that name.
        expected.replace("CACHE", QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
        QCOMPARE(privateRuntimeFolderPath(), expected);
    }

    // What stands at the folder's path before the program asks for it.
    void onlyAPrivateFolderOfOursIsUsed_data()
    {
        QTest::addColumn<QString>("present");
        QTest::addColumn<bool>("usable");
        QTest::newRow("nothing: created") << "nothing" << true;
        QTest::newRow("ours, 0700") << "0700" << true;
        QTest::newRow("ours, 0755") << "0755" << false;
        QTest::newRow("ours, 0770") << "0770" << false;
        QTest::newRow("ours, 0701") << "0701" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's, 0700") << "other user" << false;
    }
    void onlyAPrivateFolderOfOursIsUsed()
    {
        QFETCH(QString, present);
        QFETCH(bool, usable);
        auto root = test::scratchDir();
        const QString path = root->path() + "/quorvel";
        const QString target = root->path() + "/target";
        // Empty and 0700, so it would be acceptable in its own right: what has to be refused in
        // the link row is the link.
        QVERIFY(QDir().mkdir(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
        if (present == "link") {
            QVERIFY(QFile::link(target, path));
        } else if (present == "file") {
            writeFile(path, "a file");
        } else if (present != "nothing") {
            QVERIFY(QDir().mkdir(path));
            // Read as octal, so "0755" gives 493, the value of 0755 in C++. The chmod is needed
            // because the mode a new folder gets depends on the umask.
            const mode_t mode = present == "other user" ? 0700 : mode_t(present.toUInt(nullptr, 8));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
            if (present == "other user") {
                if (::geteuid() != 0) {
                    QSKIP("giving a folder to another user needs root");
                }
                // Reached only as root, so any id other than root's makes the folder someone
                // else's.
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
            }
        }
        // isDir follows links, so links are excluded explicitly. Otherwise left.mp4 would be
        // written into `target`, which has to be empty at the end.
        const bool folder = QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
        if (folder) {
            writeFile(path + "/left.mp4", "left by someone");
        }
        const mode_t modeBefore = modeOf(path);

        const PrivateRuntimeFolder prepared = preparePrivateRuntimeFolder(path);
        QCOMPARE(prepared.usable(), usable);
        QCOMPARE(prepared.path, path);
        QString refusal;
        // Asked after the preparation and expected to agree with it, both on whether the folder
        // may be used and on the wording of the refusal.
        const std::unique_ptr<PrivateCopyFolder> copy = PrivateCopyFolder::create(path, &refusal);
        QCOMPARE(copy != nullptr, usable);
        QCOMPARE(refusal, prepared.refusal);
        if (usable) {
            QCOMPARE(modeOf(path), mode_t(0700));
            QCOMPARE(QFileInfo(copy->path()).absolutePath(), path);
            QCOMPARE(modeOf(copy->path()), mode_t(0700));
            // `copy` is still alive here, so its folder is swept from under it and its destructor
            // later runs without one.
            QVERIFY(sweepPrivateRuntimeFolder(path));
            QCOMPARE(namesIn(path), QStringList());
        } else {
            // Refused and left as it was: not repaired, not emptied, nothing created through a link.
            QVERIFY(refusal.endsWith("so it is not used for opened files"));
            QVERIFY(refusal.contains(path));
            QCOMPARE(modeOf(path), modeBefore);
            QVERIFY(!sweepPrivateRuntimeFolder(path));
            if (folder) {
                QCOMPARE(namesIn(path), QStringList{"left.mp4"});
            }
            QCOMPARE(namesIn(target), QStringList());
        }
    }

    void theSweepRemovesWhatARunLeft()
    {
        auto root = test::scratchDir();
        const QString runtime = root->path() + "/runtime";
        const QString outside = root->path() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        writeFile(outside + "/keep.txt", "not ours to remove");
        QVERIFY(preparePrivateRuntimeFolder(runtime).usable());
        // What a crashed run leaves: copies in their folders, a loose file, a hidden one, links out.
        const std::unique_ptr<PrivateCopyFolder> left = PrivateCopyFolder::create(runtime);
        QVERIFY(left);
        writeFile(left->path() + "/quorvel-clip.mp4", "decrypted");
        writeFile(runtime + "/loose.pdf", "decrypted");
        writeFile(runtime + "/.hidden", "decrypted");
        // The sweep has to delete these links themselves. Following either one would reach
        // keep.txt, whose content is checked below.
        QVERIFY(QFile::link(outside, runtime + "/to-folder"));
        QVERIFY(QFile::link(outside + "/keep.txt", runtime + "/to-file"));

        QVERIFY(sweepPrivateRuntimeFolder(runtime));
        QCOMPARE(namesIn(runtime), QStringList());
        // The sweep empties the folder but keeps it, still private.
        QCOMPARE(modeOf(runtime), mode_t(0700));
        QCOMPARE(contentOf(outside + "/keep.txt"), QByteArray("not ours to remove"));
        QVERIFY(sweepPrivateRuntimeFolder(root->path() + "/never-made")); // nothing there, nothing to do
    }

    void theProgramSweepsAtStartAndEnd()
    {
        auto root = test::scratchDir();
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", before); });
        qputenv("XDG_RUNTIME_DIR", root->path().toUtf8());
        // Asked for only after the variable is set, so the path lies in the scratch folder.
        const QString runtime = privateRuntimeFolderPath();
        QVERIFY(preparePrivateRuntimeFolder(runtime).usable());
        writeFile(runtime + "/crashed-run.mp4", "decrypted");
        {
            // Created with false, the guard leaves the folder alone, and the file of the earlier
            // run is still there.
            const PrivateRuntimeSweep notTheInstance(false);
            QCOMPARE(namesIn(runtime), QStringList{"crashed-run.mp4"});
        }
        {
            // Created with true, it sweeps at once, which removes crashed-run.mp4, and again when
            // the block ends, which removes this-run.mp4. The inner braces decide when that
            // destructor runs.
            const PrivateRuntimeSweep sweep(true);
            QCOMPARE(namesIn(runtime), QStringList());
            writeFile(runtime + "/this-run.mp4", "decrypted");
        }
        QCOMPARE(namesIn(runtime), QStringList());
    }
};

// Starts a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(AttachmentFilesTest)
#include "test_attachment_files.moc"
