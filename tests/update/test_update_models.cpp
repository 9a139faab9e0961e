// Reading the downloads site's manifests: build numbers, the entry rules, the latest release, changelog sections
// and which release is offered.

#include "quorvel/client/models/app_update_models.h"
#include "quorvel_base/version.h"

#include <QJsonDocument>
#include <QTest>

using namespace quorvel;
using namespace Qt::StringLiterals;

// Feeds small JSON manifests and plain values to the update model functions and compares what they
// return, without network, files or shared state. Most tests are tables: a `_data` slot fills the
// rows and the slot of the same name runs once for each. The cases build on each other, from
// version text to build number, from one entry to a release, from a whole manifest to a list or a
// single release, and last to whether that release is newer than the installed build. Declaring
// the metatype lets std::optional<int> serve as a table column.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Text that does not parse gives a null document, which comes back here as an empty object. A
// typing mistake in a test manifest therefore looks like "nothing published", not like an error.
QJsonValue json(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// A valid entry with one member replaced (or removed when `value` is undefined).
QJsonObject entryWith(const QString &member, const QJsonValue &value)
{
    // The base entry carries neither a label nor a platform: the platform is passed to fromJson()
    // separately, and tests that need a label add it through `member`.
    QJsonObject entry = json(R"({"file":"quorvel-linux-v1.2.0-x64.tar.gz","version":"1.2.0","buildNumber":10200,
        "sizeBytes":1234,"sha256":"ab12","publishedAt":"2026-09-06T10:00:00Z","changelog":["[feature] Banner"]})")
                            .toObject();
    // An empty member name leaves the entry as it is, which the "valid" row relies on.
    if (!member.isEmpty()) {
        if (value.isUndefined()) {
            entry.remove(member);
        } else {
            entry.insert(member, value);
        }
    }
    return entry;
}

} // namespace

// Each slot stands alone and there is no init() or cleanup(), so rows and tests can be added or
// moved freely.
class UpdateModelsTest : public QObject {
    Q_OBJECT

private slots:
    // The build is major * 10000 + minor * 100 + patch, so 3.99.99 gives 30000 + 9900 + 99 =
    // 39999. Minor and patch stop at 99 because 1.100.0 would otherwise give 20000, the build of
    // 2.0.0, and 1.2.100 would give 10300, the build of 1.3.0. A major too large for int yields no
    // build instead of wrapping round.
    void buildNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<int>>("build");
        QTest::newRow("plain") << u"1.1.2"_s << std::optional<int>(10102);
        QTest::newRow("suffix ignored") << u"2.0.0-beta"_s << std::optional<int>(20000);
        QTest::newRow("surrounding space") << u"  1.2.3\n"_s << std::optional<int>(10203);
        QTest::newRow("minor and patch at 99") << u"3.99.99"_s << std::optional<int>(39999);
        QTest::newRow("minor above 99") << u"1.100.0"_s << std::optional<int>();
        QTest::newRow("patch above 99") << u"1.2.100"_s << std::optional<int>();
        QTest::newRow("leading v") << u"v1.2.3"_s << std::optional<int>();
        QTest::newRow("two numbers") << u"1.2"_s << std::optional<int>();
        QTest::newRow("empty") << QString() << std::optional<int>();
        QTest::newRow("huge major") << u"99999999999.0.0"_s << std::optional<int>();
    }
    void buildNumbers()
    {
        QFETCH(QString, version);
        QFETCH(std::optional<int>, build);
        QCOMPARE(buildNumberFor(version), build);
    }

    // The number follows from the version alone; the label's suffix plays no part in it. Raising
    // the version means changing all three lines here and the 10102 that the controller and screen
    // tests expect.
    void installedBuildComesFromTheVersion()
    {
        QCOMPARE(QString::fromLatin1(kAppVersion), u"1.1.2"_s);
        QCOMPARE(QString::fromLatin1(kAppVersionLabel), u"v1.1.2-260906"_s);
        QCOMPARE(installedBuildNumber(), 10102);
    }

    // Going from platform to key and back must give the same platform for each listed value, so a
    // new platform needs both directions. Lookup is case-sensitive and wants the whole key:
    // "quorvellinux" and "linux" both find nothing.
    void platformKeys()
    {
        QCOMPARE(manifestKey(UpdatePlatform::ubuntuTouch), u"quorvelUbuntuTouch"_s);
        QCOMPARE(platformLabel(UpdatePlatform::macos), u"macOS"_s);
        for (UpdatePlatform platform : kAllUpdatePlatforms) {
            QVERIFY(updatePlatformFromManifestKey(manifestKey(platform)) == platform);
        }
        QVERIFY(!updatePlatformFromManifestKey(u"quorvellinux"_s));
        QVERIFY(!updatePlatformFromManifestKey(u"linux"_s));
#if defined(Q_OS_LINUX)
        // A Linux build may run on either system, so the test accepts both answers.
        QVERIFY(currentUpdatePlatform() == UpdatePlatform::linux || currentUpdatePlatform() == UpdatePlatform::ubuntuTouch);
#endif
    }

    // Every rule of the entry table: a row either keeps the entry (and shows the member read), skips it, or refuses
    // the whole manifest.
    void entryRules_data()
    {
        // The rows follow one pattern: a required member that is missing, empty or unusable skips
        // that entry, while a value of the wrong JSON type refuses the manifest.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("outcome"); // "kept", "skipped" or "refused"
        // Undefined makes entryWith() remove the member, which is different from inserting a null.
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("valid") << QString() << absent << u"kept"_s;
        QTest::newRow("file missing") << u"file"_s << absent << u"skipped"_s;
        QTest::newRow("file empty") << u"file"_s << QJsonValue(u""_s) << u"skipped"_s;
        // Names with a separator, a leading dot, a space or a non-ASCII letter are skipped, so a
        // manifest cannot point outside the download directory through `file`.
        QTest::newRow("file with slash") << u"file"_s << QJsonValue(u"../quorvel.tar.gz"_s) << u"skipped"_s;
        QTest::newRow("file with backslash") << u"file"_s << QJsonValue(u"a\\b.tar.gz"_s) << u"skipped"_s;
        QTest::newRow("file is dot-dot") << u"file"_s << QJsonValue(u".."_s) << u"skipped"_s;
        QTest::newRow("file hidden") << u"file"_s << QJsonValue(u".quorvel.tar.gz"_s) << u"skipped"_s;
        QTest::newRow("file with space") << u"file"_s << QJsonValue(u"quorvel 1.tar.gz"_s) << u"skipped"_s;
        QTest::newRow("file non-ascii") << u"file"_s << QJsonValue(u"quorvél.tar.gz"_s) << u"skipped"_s;
        QTest::newRow("file a number") << u"file"_s << QJsonValue(7) << u"refused"_s;
        QTest::newRow("version missing") << u"version"_s << absent << u"skipped"_s;
        QTest::newRow("version empty") << u"version"_s << QJsonValue(u""_s) << u"skipped"_s;
        QTest::newRow("version a number") << u"version"_s << QJsonValue(1.2) << u"refused"_s;
        QTest::newRow("build missing") << u"buildNumber"_s << absent << u"skipped"_s;
        QTest::newRow("build zero") << u"buildNumber"_s << QJsonValue(0) << u"skipped"_s;
        // The number is truncated before it is tested: 0.9 becomes 0 and is treated like the row
        // above.
        QTest::newRow("build truncates to zero") << u"buildNumber"_s << QJsonValue(0.9) << u"skipped"_s;
        QTest::newRow("build negative") << u"buildNumber"_s << QJsonValue(-5) << u"skipped"_s;
        QTest::newRow("build a string") << u"buildNumber"_s << QJsonValue(u"10200"_s) << u"refused"_s;
        QTest::newRow("sha missing") << u"sha256"_s << absent << u"skipped"_s;
        QTest::newRow("sha empty") << u"sha256"_s << QJsonValue(u""_s) << u"skipped"_s;
        QTest::newRow("sha an array") << u"sha256"_s << QJsonValue(QJsonArray{}) << u"refused"_s;
        QTest::newRow("label a bool") << u"label"_s << QJsonValue(true) << u"refused"_s;
        QTest::newRow("size a string") << u"sizeBytes"_s << QJsonValue(u"12"_s) << u"refused"_s;
        // The type is right and only the text is unreadable, so the entry survives; the date is
        // optional.
        QTest::newRow("published unreadable") << u"publishedAt"_s << QJsonValue(u"yesterday"_s) << u"kept"_s;
        QTest::newRow("published a number") << u"publishedAt"_s << QJsonValue(5) << u"refused"_s;
        QTest::newRow("changelog an object") << u"changelog"_s << QJsonValue(QJsonObject{}) << u"refused"_s;
        // Items of the wrong type inside the array do not refuse the manifest, unlike a changelog
        // that is not an array.
        QTest::newRow("changelog with non-strings") << u"changelog"_s << QJsonValue(QJsonArray{1, u"x"_s, true})
                                                    << u"kept"_s;
    }
    // The three outcomes map to a release, an empty optional and a ManifestFormatError. If a
    // "refused" row fails to throw, the comparison inside the try reports it, since that yields
    // only "kept" or "skipped".
    void entryRules()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QString, outcome);
        try {
            const std::optional<RemoteRelease> release =
                RemoteRelease::fromJson(entryWith(member, value), UpdatePlatform::linux);
            QCOMPARE(release ? u"kept"_s : u"skipped"_s, outcome);
        } catch (const ManifestFormatError &) {
            QCOMPARE(u"refused"_s, outcome);
        }
    }

    // Checks the values that change on the way in: the digest is lower-cased, 10200.7 loses its
    // fraction, and of four changelog items the number and the null drop out.
    void entryMembersAsRead()
    {
        QJsonObject entry = entryWith(u"label"_s, QJsonValue(QJsonValue::Undefined));
        entry.insert(u"sha256"_s, u"AB12CD"_s);
        entry.insert(u"buildNumber"_s, 10200.7);
        entry.insert(u"changelog"_s, QJsonArray{1, u"[bugfix] Crash"_s, QJsonValue(), u"plain"_s});
        const RemoteRelease release = *RemoteRelease::fromJson(entry, UpdatePlatform::linux);
        QCOMPARE(release.label, u"v1.2.0"_s);         // "v" and the version when no label is given
        QCOMPARE(release.sha256, u"ab12cd"_s);        // compared with the computed lower-case digest
        QCOMPARE(release.buildNumber, 10200);         // truncated
        QCOMPARE(release.sizeBytes, qint64(1234));
        QCOMPARE(release.changelog, (QStringList{u"[bugfix] Crash"_s, u"plain"_s}));
        QVERIFY(release.publishedAt == QDateTime(QDate(2026, 9, 6), QTime(10, 0), Qt::UTC));

        // Size, date and changelog are optional. Without them the entry is still accepted, with 0,
        // no date and an empty list.
        entry.remove(u"sizeBytes"_s);
        entry.remove(u"publishedAt"_s);
        entry.remove(u"changelog"_s);
        const RemoteRelease bare = *RemoteRelease::fromJson(entry, UpdatePlatform::linux);
        QCOMPARE(bare.sizeBytes, qint64(0));
        QVERIFY(!bare.publishedAt);
        QVERIFY(bare.changelog.isEmpty());
    }

    // Of the six items only the two usable Linux entries remain, sorted by build with the highest
    // first, although the file lists 10102 before 10200.
    void releasesManifest()
    {
        // Order in the file does not matter; other platforms, unknown platforms and broken entries drop out.
        const QJsonValue manifest = json(R"([
            {"platform":"quorvelLinux","file":"a-v1.1.2-.tar.gz","version":"1.1.2","buildNumber":10102,"sha256":"aa"},
            {"platform":"quorvelWindows","file":"w.zip","version":"9.0.0","buildNumber":90000,"sha256":"bb"},
            "not an object",
            {"platform":"quorvelBeOS","file":"b.tar.gz","version":"9.0.0","buildNumber":90000,"sha256":"cc"},
            {"platform":"quorvelLinux","file":"bad/name","version":"9.0.0","buildNumber":90000,"sha256":"dd"},
            {"platform":"quorvelLinux","file":"c-v1.2.0-.tar.gz","version":"1.2.0","buildNumber":10200,"sha256":"ee"}
        ])");
        const QList<RemoteRelease> releases = releasesFromManifest(manifest, UpdatePlatform::linux);
        QCOMPARE(releases.size(), 2);
        QCOMPARE(releases[0].buildNumber, 10200);
        QCOMPARE(releases[1].buildNumber, 10102);
        QCOMPARE(releases[0].platform, UpdatePlatform::linux);

        // A top-level object where the list belongs gives an empty result instead of an exception.
        QVERIFY(releasesFromManifest(json(R"({"quorvelLinux":{}})"), UpdatePlatform::linux).isEmpty());
        // A mistyped member refuses the manifest even inside another platform's entry.
        QVERIFY_THROWS_EXCEPTION(ManifestFormatError,
                                 releasesFromManifest(json(R"([{"platform":"quorvelWindows","file":3}])"),
                                                      UpdatePlatform::linux));
        // The platform member is checked for type too: an unknown string drops the entry, a number
        // refuses the manifest.
        QVERIFY_THROWS_EXCEPTION(ManifestFormatError,
                                 releasesFromManifest(json(R"([{"platform":7}])"), UpdatePlatform::linux));
    }

    // This manifest is an object keyed by platform and holds at most one release for each. A value
    // that is not an object, an absent key and an array at the top level all give no release,
    // without throwing.
    void versionManifest()
    {
        const QJsonValue manifest = json(R"({
            "quorvelLinux":{"file":"l.tar.gz","version":"1.3.0","buildNumber":10300,"sha256":"aa"},
            "quorvelMacos":"not an object"})");
        const std::optional<RemoteRelease> linux = releaseFromVersionManifest(manifest, UpdatePlatform::linux);
        QVERIFY(linux);
        QCOMPARE(linux->platform, UpdatePlatform::linux);
        QCOMPARE(linux->label, u"v1.3.0"_s);
        QVERIFY(!releaseFromVersionManifest(manifest, UpdatePlatform::macos));
        QVERIFY(!releaseFromVersionManifest(manifest, UpdatePlatform::windows));
        QVERIFY(!releaseFromVersionManifest(json("[]"), UpdatePlatform::linux));
    }

    // The column names matter, because changelog() looks up the expected lists by them. A tag is
    // matched without regard to case, needs no space after it, and is removed from the text.
    void changelog_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<QStringList>("improvements");
        QTest::addColumn<QStringList>("fixes");
        QTest::addColumn<QStringList>("security");
        QTest::addColumn<QStringList>("other");
        QTest::newRow("tag in any case") << QStringList{u"[Security] Fixes X"_s} << QStringList() << QStringList()
                                         << QStringList() << QStringList{u"Fixes X"_s} << QStringList();
        QTest::newRow("each tag to its section")
            << QStringList{u"[feature] A"_s, u"[IMPROVEMENT]B"_s, u"  [bugfix]   C  "_s, u"[feature] D"_s}
            << QStringList{u"A"_s, u"D"_s} << QStringList{u"B"_s} << QStringList{u"C"_s} << QStringList()
            << QStringList();
        QTest::newRow("tag alone dropped") << QStringList{u"[feature]"_s, u"[bugfix]   "_s} << QStringList()
                                           << QStringList() << QStringList() << QStringList() << QStringList();
        // "[features]" is not one of the tags, so the line goes to the other section with its
        // bracket kept; only the outer spaces are trimmed.
        QTest::newRow("other bracket or none, trimmed")
            << QStringList{u" [chore] Tidy "_s, u"Plain line"_s, u"[features] plural"_s} << QStringList()
            << QStringList() << QStringList() << QStringList()
            << QStringList{u"[chore] Tidy"_s, u"Plain line"_s, u"[features] plural"_s};
        QTest::newRow("blank lines dropped") << QStringList{u""_s, u"   "_s, u"\t"_s} << QStringList() << QStringList()
                                             << QStringList() << QStringList() << QStringList();
    }
    // QTEST compares each section with the column named in its second argument, so the five lists
    // need no QFETCH.
    void changelog()
    {
        QFETCH(QStringList, lines);
        const ChangelogSections sections = ChangelogSections::parse(lines);
        QTEST(sections.features, "features");
        QTEST(sections.improvements, "improvements");
        QTEST(sections.fixes, "fixes");
        QTEST(sections.security, "security");
        QTEST(sections.other, "other");
    }

    // Lines that parsing drops do not count: a blank line and a bare tag together still give an
    // empty result.
    void changelogEmptiness()
    {
        QVERIFY(ChangelogSections::parse({u" "_s, u"[feature]"_s}).isEmpty());
        QVERIFY(!ChangelogSections::parse({u"x"_s}).isEmpty());
    }

    // On Linux only a higher build is newer. Ubuntu Touch also accepts the same build with a
    // different digest, but not when no digest was recorded, and not for a lower build.
    void isNewer_data()
    {
        QTest::addColumn<int>("installed");
        QTest::addColumn<QString>("installedSha");
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<bool>("newer");
        // The enum travels as int, a type QTest columns already know, and is cast back in
        // isNewer().
        const int linux = int(UpdatePlatform::linux);
        const int touch = int(UpdatePlatform::ubuntuTouch);
        QTest::newRow("higher build") << 10102 << QString() << linux << 10200 << u"aa"_s << true;
        QTest::newRow("lower build") << 10200 << QString() << linux << 10102 << u"aa"_s << false;
        QTest::newRow("same build on linux, other sha") << 10102 << u"bb"_s << linux << 10102 << u"aa"_s << false;
        QTest::newRow("touch rebuild") << 10102 << u"bb"_s << touch << 10102 << u"aa"_s << true;
        // The recorded digest is trimmed and compared without regard to case, so "AA" with a line
        // break equals "aa" and the same archive is not offered again.
        QTest::newRow("touch same archive") << 10102 << u"AA\n"_s << touch << 10102 << u"aa"_s << false;
        QTest::newRow("touch nothing recorded") << 10102 << QString() << touch << 10102 << u"aa"_s << false;
        QTest::newRow("touch older build, other sha") << 10200 << u"bb"_s << touch << 10102 << u"aa"_s << false;
    }
    void isNewer()
    {
        QFETCH(int, installed);
        QFETCH(QString, installedSha);
        QFETCH(int, platform);
        QFETCH(int, build);
        QFETCH(QString, sha);
        RemoteRelease release;
        release.platform = UpdatePlatform(platform);
        release.buildNumber = build;
        release.sha256 = sha;
        // The qualifier is needed: inside this class the plain name would find the test slot,
        // which hides the function.
        QTEST(quorvel::isNewer(installed, installedSha, release), "newer");
    }
};

// Nothing here draws, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(UpdateModelsTest)
#include "test_update_models.moc"
