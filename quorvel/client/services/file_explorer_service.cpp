/*
 * Lists folders for the file explorer, orders the entries, remembers the chosen order and last
 * folder, and gathers the shortcuts. A listing runs on a worker: the platform's listChildren
 * collects the entries, keyed adds the lower-case names, entryLess orders them and unkeyed hands
 * back the part to show. The order and the folder go through one shared QSettings object, and each
 * save is written out at once. Shortcuts come from the home folder, the XDG settings and the media
 * roots, in that order. Paths are compared as text, so they pass through normaliseFileExplorerPath
 * first.
 */
#include "quorvel/client/services/file_explorer_service.h"

#include "quorvel_base/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quorvel {

namespace {

// These strings are stored in the preferences and also carry the order inside a listing request. A
// changed string makes an order saved earlier unreadable, and the default is then used.
const QString kNameAscending = QStringLiteral("name_ascending");
const QString kNameDescending = QStringLiteral("name_descending");
const QString kDateAscending = QStringLiteral("date_ascending");
const QString kDateDescending = QStringLiteral("date_descending");

// An entry with its lower-case name worked out once: sorting 20 000 entries compares each name about 15 times.
struct SortKey {
    FileExplorerEntry entry;
    QString lowerName;
};

template <typename T>
int compareValues(const T &a, const T &b)
{
    // Built from comparisons alone, since subtracting two 64-bit times could overflow.
    return a < b ? -1 : (b < a ? 1 : 0);
}

/// A strict total order, so that the first entries of a cut listing are the same whatever order the system
/// handed the names over in: names equal in lower case fall back to the exact name, then the path.
auto entryLess(FileExplorerSort sort)
{
    return [sort](const SortKey &a, const SortKey &b) {
        // Decided before the direction is looked at, so folders stay above files in descending
        // order too.
        if (a.entry.isDirectory != b.entry.isDirectory) {
            return a.entry.isDirectory;
        }
        const int byName = a.lowerName.compare(b.lowerName);
        const int primary =
            sort.field == FileExplorerSortField::name ? byName : compareValues(a.entry.modifiedMs, b.entry.modifiedMs);
        if (primary != 0) {
            // Only the chosen field is reversed. Two files with the same time stay in ascending
            // name order even when the newest come first.
            return sort.direction == FileExplorerSortDirection::descending ? primary > 0 : primary < 0;
        }
        if (byName != 0) {
            return byName < 0;
        }
        if (const int exact = a.entry.name.compare(b.entry.name); exact != 0) {
            return exact < 0;
        }
        return a.entry.path < b.entry.path;
    };
}

std::vector<SortKey> keyed(QList<FileExplorerEntry> entries)
{
    std::vector<SortKey> keys;
    keys.reserve(entries.size());
    for (FileExplorerEntry &entry : entries) {
        // Taken before the entry is moved from on the next line.
        QString lower = entry.name.toLower();
        keys.push_back({std::move(entry), std::move(lower)});
    }
    return keys;
}

// Moves the first count entries out, so the keys must not be used afterwards; count must not
// exceed their number.
QList<FileExplorerEntry> unkeyed(std::vector<SortKey> &keys, size_t count)
{
    QList<FileExplorerEntry> entries;
    entries.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        entries.append(std::move(keys[i].entry));
    }
    return entries;
}

// A root already ends in a separator: "/" and "etc" give "/etc", not "//etc", which would not
// match the normalised path.
QString childPath(const QString &directory, const QString &name)
{
    return directory.endsWith(u'/') || directory.endsWith(u'\\') ? directory + name
                                                                  : directory + QDir::separator() + name;
}

#ifdef Q_OS_UNIX

/// The name as text, or none when its bytes are not UTF-8: such a name would not survive the way back to the
/// system, so the file could never be opened by the path the program holds.
std::optional<QString> decodedName(const char *bytes)
{
    const QByteArray raw(bytes);
    // A byte order mark at the start is part of the name, not a marker to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString name = decoder.decode(raw);
    // The name is encoded again and compared byte for byte, so one that would come back changed is
    // refused even if the decoder reported no error.
    if (decoder.hasError() || name.toUtf8() != raw) {
        return std::nullopt;
    }
    return name;
}

qint64 modifiedMsOf(const struct stat &details)
{
    // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
    return qint64(details.st_mtim.tv_sec) * 1000 + details.st_mtim.tv_nsec / 1000000;
}

QList<FileExplorerEntry> listChildren(const QString &directory)
{
    const QByteArray encoded = QFile::encodeName(directory);
    // Closes the folder on every way out, the exceptions included.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(encoded.constData()), closedir);
    if (!dir) {
        throw FileExplorerListError(std::string("cannot list ") + encoded.toStdString() + ": " + std::strerror(errno));
    }
    // Borrowed from dir, which closes it; it must not be closed separately.
    const int dirFd = dirfd(dir.get());
    QList<FileExplorerEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared each round because an earlier call, such as a failed fstatat, may have left a
        // value in it.
        errno = 0;
        const dirent *child = readdir(dir.get());
        if (child == nullptr) {
            if (errno != 0) {
                throw FileExplorerListError(std::string("cannot read ") + encoded.toStdString() + ": " +
                                            std::strerror(errno));
            }
            break;
        }
        // Leaves out "." and ".." along with the hidden names.
        if (child->d_name[0] == '.') {
            continue;
        }
        const std::optional<QString> name = decodedName(child->d_name);
        if (!name) {
            continue;
        }
        FileExplorerEntry entry{.path = childPath(directory, *name), .name = *name};
        struct stat details {};
        // Looked up relative to the open folder, so the lookup stays in that folder even if its
        // path is renamed meanwhile. A symbolic link is described as itself, not as its target,
        // and so is dropped below.
        if (fstatat(dirFd, child->d_name, &details, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(details.st_mode)) {
                entry.isDirectory = true;
            } else if (S_ISREG(details.st_mode)) {
                entry.sizeBytes = details.st_size;
            } else {
                // Links, pipes, sockets and devices are not listed.
                continue;
            }
            entry.modifiedMs = modifiedMsOf(details);
        } else if (child->d_type == DT_DIR || child->d_type == DT_REG) {
            // The details are out of reach (a folder we may read but not enter), but the listing said what it is.
            entry.isDirectory = child->d_type == DT_DIR;
        } else {
            // Neither the details nor the listing's own type says folder or regular file, so the
            // entry is left out.
            continue;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

#else

QList<FileExplorerEntry> listChildren(const QString &directory)
{
    const QDir dir(directory);
    // Checked first because entryInfoList gives an empty list for a folder it cannot read, which
    // would look like an empty folder.
    if (!dir.exists() || !dir.isReadable()) {
        throw FileExplorerListError("cannot list " + directory.toStdString());
    }
    QList<FileExplorerEntry> entries;
    // Hidden and system entries are asked for, so an entry is left out here for a leading dot in
    // its name, not for its hidden attribute. Sorting is left to the caller, which has its own
    // order.
    const QFileInfoList children =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &info : children) {
        // Links need their own test, since isDir and isFile answer for the target.
        if (info.fileName().startsWith(u'.') || info.isSymLink() || !(info.isDir() || info.isFile())) {
            continue;
        }
        const QDateTime modified = info.lastModified();
        entries.append({.path = childPath(directory, info.fileName()),
                           .name = info.fileName(),
                           .isDirectory = info.isDir(),
                           .sizeBytes = info.isDir() ? 0 : info.size(),
                           .modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0});
    }
    return entries;
}

#endif

// The object is made on the first call and takes its place from the application's organisation and
// name, so these must be set before any preference is read or saved.
QSettings &preferences()
{
    // One object for the program's life: QSettings keeps its values in memory and writes them behind the scenes.
    static QSettings settings;
    return settings;
}

/// Writes the preferences now, readable by their owner only.
void storePreferences()
{
    QSettings &settings = preferences();
    // Writes first, so that the file exists when its permissions are set below. Where the settings
    // are not held in a file, as in the Windows registry, the permissions step is passed over.
    settings.sync();
    // status() is no guide here: Qt 6.4 reports AccessError after writes that went through.
    if (QFileInfo::exists(settings.fileName())) {
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// A folder that may become a shortcut; whether it exists is checked only when the shortcuts are
// put together.
struct Candidate {
    QString labelKey;
    QString path;
};

const std::pair<const char *, const char *> kXdgFolders[] = {
    {"XDG_PICTURES_DIR", "pictures"}, {"XDG_VIDEOS_DIR", "videos"},     {"XDG_DOWNLOAD_DIR", "downloads"},
    {"XDG_DOCUMENTS_DIR", "documents"}, {"XDG_MUSIC_DIR", "music"},
};

// Reads user-dirs.dirs from XDG_CONFIG_HOME, or from .config in the home folder. With no home, no
// file or an oversized one the result is empty, which the caller treats as nothing set. The values
// are still unexpanded.
QHash<QString, QString> userDirs(const QProcessEnvironment &environment, const std::optional<QString> &home)
{
    QString configHome = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (configHome.isEmpty()) {
        if (!home) {
            return {};
        }
        configHome = childPath(*home, QStringLiteral(".config"));
    }
    QFile file(childPath(configHome, QStringLiteral("user-dirs.dirs")));
    // The file is a few lines; a larger one is not a user-dirs file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        return {};
    }
    // The read has its own limit, as the file can grow after its size was checked.
    return parseUserDirsFile(file.read(64 * 1024));
}

bool isMountPoint(const QString &path)
{
    // QStorageInfo describes the volume that holds the path. For a plain folder on the system
    // volume the root is "/", which differs from the path; the two are equal only where a volume
    // is mounted.
    const QStorageInfo storage(path);
    return storage.isValid() && normaliseFileExplorerPath(storage.rootPath()) == normaliseFileExplorerPath(path);
}

// A root that does not exist yields no folders and so no volumes. Each volume carries its folder
// name, which fileExplorerShortcutLabel prefers to the label key.
QList<FileExplorerShortcut> volumesUnder(const QString &root, bool mountedOnly)
{
    QList<FileExplorerShortcut> volumes;
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        // Skips plain folders, such as one left behind after a volume was unmounted.
        if (mountedOnly && !isMountPoint(folder.absoluteFilePath())) {
            continue;
        }
        volumes.append({.labelKey = QStringLiteral("internal"),
                        .path = normaliseFileExplorerPath(folder.absoluteFilePath()),
                        .name = folder.fileName()});
    }
    return volumes;
}

} // namespace

// A part that is not given keeps its present value: name ascending with only a new direction of
// descending becomes name descending. The object itself is unchanged.
FileExplorerSort FileExplorerSort::copyWith(std::optional<FileExplorerSortField> newField,
                                            std::optional<FileExplorerSortDirection> newDirection) const
{
    return {.field = newField.value_or(field), .direction = newDirection.value_or(direction)};
}

QString FileExplorerSort::persistValue() const
{
    if (field == FileExplorerSortField::name) {
        return direction == FileExplorerSortDirection::ascending ? kNameAscending : kNameDescending;
    }
    return direction == FileExplorerSortDirection::ascending ? kDateAscending : kDateDescending;
}

FileExplorerSort FileExplorerSort::fromPersistValue(const QString &stored)
{
    using Field = FileExplorerSortField;
    using Direction = FileExplorerSortDirection;
    if (stored == kNameDescending) {
        return {Field::name, Direction::descending};
    }
    if (stored == kDateAscending) {
        return {Field::date, Direction::ascending};
    }
    if (stored == kDateDescending) {
        return {Field::date, Direction::descending};
    }
    // Empty and unknown strings end here, and so does "name_ascending", which has no test of its
    // own. The default order must therefore stay name ascending for persistValue to be read back
    // correctly.
    return {};
}

QList<FileExplorerEntry> listFileExplorerDirectorySync(const QVariantMap &request)
{
    const QString directory = request.value(QStringLiteral("directory")).toString();
    // A negative limit becomes 0 and gives an empty listing; cast to size_t below it would turn
    // into a huge one.
    const int maxEntries = std::max(0, request.value(QStringLiteral("maxEntries"), kFileExplorerMaxEntries).toInt());
    const FileExplorerSort sort = FileExplorerSort::fromPersistValue(request.value(QStringLiteral("sort")).toString());
    std::vector<SortKey> keys = keyed(listChildren(directory));
    const size_t shown = std::min(keys.size(), size_t(maxEntries));
    // Orders only the entries that will be shown; the rest stay in no particular order and unkeyed
    // drops them. With 20 000 entries and a limit of 5, the result is the first five of the full
    // order.
    std::partial_sort(keys.begin(), keys.begin() + qsizetype(shown), keys.end(), entryLess(sort));
    return unkeyed(keys, shown);
}

// Not a coroutine itself: the request moves into the work at once, so no temporary lives across a suspension.
QCoro::Task<QList<FileExplorerEntry>> listFileExplorerDirectory(QString path, FileExplorerSort sort)
{
    QVariantMap request{{QStringLiteral("directory"), path},
                        {QStringLiteral("maxEntries"), kFileExplorerMaxEntries},
                        {QStringLiteral("sort"), sort.persistValue()}};
    return onWorker([request = std::move(request)] { return listFileExplorerDirectorySync(request); });
}

// Reorders only the entries it is given. A listing that was cut at its limit does not regain the
// entries left out, so showing the true first ones in a new order takes a new listing.
QList<FileExplorerEntry> sortFileExplorerEntries(QList<FileExplorerEntry> entries, FileExplorerSort sort)
{
    std::vector<SortKey> keys = keyed(std::move(entries));
    std::sort(keys.begin(), keys.end(), entryLess(sort));
    return unkeyed(keys, keys.size());
}

FileExplorerSort loadFileExplorerSort()
{
    // With nothing stored the text is empty, which fromPersistValue turns into the default order.
    return FileExplorerSort::fromPersistValue(preferences().value(QLatin1String(kFileExplorerSortKey)).toString());
}

void saveFileExplorerSort(FileExplorerSort sort)
{
    preferences().setValue(QLatin1String(kFileExplorerSortKey), sort.persistValue());
    storePreferences();
}

std::optional<QString> loadLastFileExplorerFolder()
{
    const QString stored = preferences().value(QLatin1String(kFileExplorerLastFolderKey)).toString().trimmed();
    if (stored.isEmpty()) {
        return std::nullopt;
    }
    const QString path = normaliseFileExplorerPath(stored);
    // The folder may have been deleted or its volume removed since it was saved. The stored value
    // is kept, so it is offered again once the folder is back.
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    return path;
}

void saveLastFileExplorerFolder(const QString &path)
{
    preferences().setValue(QLatin1String(kFileExplorerLastFolderKey), normaliseFileExplorerPath(path));
    storePreferences();
}

// Answers true without checking anything; a folder that cannot be read shows up later as a
// FileExplorerListError from the listing.
bool ensureFileExplorerStorageAccess()
{
    return true;
}

std::optional<QString> fileExplorerHome(const QProcessEnvironment &environment)
{
#ifdef Q_OS_WIN
    const QString profile = environment.value(QStringLiteral("USERPROFILE"));
    if (!profile.isEmpty()) {
        return normaliseFileExplorerPath(profile);
    }
    const QString drive = environment.value(QStringLiteral("HOMEDRIVE"));
    const QString path = environment.value(QStringLiteral("HOMEPATH"));
    if (!drive.isEmpty() && !path.isEmpty()) {
        return normaliseFileExplorerPath(drive + path);
    }
    return std::nullopt;
#else
    const QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty()) {
        return std::nullopt;
    }
    return normaliseFileExplorerPath(home);
#endif
}

std::optional<QString> fileExplorerHome()
{
    return fileExplorerHome(QProcessEnvironment::systemEnvironment());
}

// Without a home folder the explorer starts at the top of the file system, so there is always a
// path to open.
QString fileExplorerDefaultRoot(const QProcessEnvironment &environment)
{
#ifdef Q_OS_WIN
    return fileExplorerHome(environment).value_or(QStringLiteral("C:\\"));
#else
    return fileExplorerHome(environment).value_or(QStringLiteral("/"));
#endif
}

QString fileExplorerDefaultRoot()
{
    return fileExplorerDefaultRoot(QProcessEnvironment::systemEnvironment());
}

// Turns a raw setting into a path: "$HOME/Music" in double quotes becomes /home/u/Music for the
// home /home/u. Without a home the variable stays in the text, which is then not an absolute path,
// and fileExplorerShortcuts skips it.
QString expandFileExplorerFolderValue(const QString &value, const std::optional<QString> &home)
{
    QString expanded = value.trimmed();
    // The size test keeps a lone quote, which both starts and ends the text, from being taken for
    // a pair.
    if (expanded.size() > 1 && expanded.startsWith(u'"') && expanded.endsWith(u'"')) {
        expanded = expanded.mid(1, expanded.size() - 2);
    }
    if (home) {
        expanded.replace(QStringLiteral("${HOME}"), *home);
        expanded.replace(QStringLiteral("$HOME"), *home);
    }
    return expanded;
}

// Picks out the XDG_..._DIR assignments. Values keep their quotes and variables for
// expandFileExplorerFolderValue to resolve, and a later line for the same key replaces an earlier
// one.
QHash<QString, QString> parseUserDirsFile(const QByteArray &contents)
{
    QHash<QString, QString> folders;
    const QStringList lines = QString::fromUtf8(contents).split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        const qsizetype equals = trimmed.indexOf(u'=');
        if (trimmed.startsWith(u'#') || equals < 0) {
            continue;
        }
        const QString key = trimmed.left(equals).trimmed();
        if (key.startsWith(QStringLiteral("XDG_")) && key.endsWith(QStringLiteral("_DIR"))) {
            folders.insert(key, trimmed.mid(equals + 1));
        }
    }
    return folders;
}

QList<FileExplorerShortcut> fileExplorerShortcuts(const QProcessEnvironment &environment, const QStringList &mediaRoots,
                                                  bool mountedOnly)
{
    const std::optional<QString> home = fileExplorerHome(environment);
    QList<Candidate> candidates;
    if (home) {
        const std::pair<const char *, const char *> homeFolders[] = {
            {"Downloads", "downloads"}, {"Documents", "documents"}, {"Pictures", "pictures"},
            {"Videos", "videos"},       {"Movies", "videos"},       {"Music", "music"},
        };
        // Both Videos and Movies carry the "videos" key, so a home with both folders gets two
        // shortcuts with the same label.
        for (const auto &[folder, key] : homeFolders) {
            candidates.append({QLatin1String(key), childPath(*home, QLatin1String(folder))});
        }
    }
    const QHash<QString, QString> fromFile = userDirs(environment, home);
    for (const auto &[variable, key] : kXdgFolders) {
        // The environment comes before the file. When the two name different folders, both become
        // candidates.
        for (const QString &value : {environment.value(QLatin1String(variable)), fromFile.value(QLatin1String(variable))}) {
            const QString expanded = expandFileExplorerFolderValue(value, home);
            // A folder set to the home folder itself is how desktops switch that folder off; a relative value
            // would depend on wherever the program was started.
            if (expanded.isEmpty() || !QDir::isAbsolutePath(expanded.trimmed()) ||
                (home && normaliseFileExplorerPath(expanded.trimmed()) == *home)) {
                continue;
            }
            candidates.append({QLatin1String(key), expanded});
        }
    }

    QList<FileExplorerShortcut> shortcuts;
    QStringList seen;
    for (const Candidate &candidate : std::as_const(candidates)) {
        const QString path = normaliseFileExplorerPath(candidate.path.trimmed());
        // The first candidate for a path keeps its label, so the order of the candidates matters.
        // An XDG setting that points to the home's own Downloads folder adds no second shortcut.
        if (seen.contains(path) || !QFileInfo(path).isDir()) {
            continue;
        }
        seen.append(path);
        shortcuts.append({.labelKey = candidate.labelKey, .path = path, .name = {}});
    }
    // Volumes come last and share the seen list, so one already offered as a folder is not
    // repeated.
    for (const QString &root : mediaRoots) {
        for (const FileExplorerShortcut &volume : volumesUnder(root, mountedOnly)) {
            if (!seen.contains(volume.path)) {
                seen.append(volume.path);
                shortcuts.append(volume);
            }
        }
    }
    return shortcuts;
}

QList<FileExplorerShortcut> fileExplorerShortcuts()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList mediaRoots;
#ifndef Q_OS_WIN
    // Where desktops mount removable volumes for the signed-in user.
    const QString user = environment.value(QStringLiteral("USER"));
    // The user name becomes a single path component. A value with a slash, or one of the dot
    // names, would lead to some other folder, so no media roots are used then.
    if (!user.isEmpty() && !user.contains(u'/') && user != QStringLiteral("..") && user != QStringLiteral(".")) {
        mediaRoots = {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
    }
#endif
    return fileExplorerShortcuts(environment, mediaRoots);
}

// Gives the one spelling that path comparisons rely on: "/home/u//Docs/../Music/" becomes
// "/home/u/Music". It works on the text alone, so symbolic links are not resolved and the path
// need not exist.
QString normaliseFileExplorerPath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace quorvel
