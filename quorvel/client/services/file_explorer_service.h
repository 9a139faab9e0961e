#pragma once
// Everything below the file explorer's screen: listing one folder on a worker, the order of the entries, the sort
// and the last folder kept in the preferences, the home folder, the starting folder and the shortcut folders.

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

/// One listed item. Size and time are 0 for what could not be read (and the size is 0 for folders).
struct FileExplorerEntry {
    QString path;        // full path as listed
    QString name;        // last path component
    bool isDirectory = false;
    qint64 sizeBytes = 0;
    qint64 modifiedMs = 0; // milliseconds since the Unix epoch

    bool operator==(const FileExplorerEntry &) const = default;
};

enum class FileExplorerSortField { name, date };
enum class FileExplorerSortDirection { ascending, descending };

/// The order of a listing; name ascending by default.
struct FileExplorerSort {
    FileExplorerSortField field = FileExplorerSortField::name;
    FileExplorerSortDirection direction = FileExplorerSortDirection::ascending;

    bool operator==(const FileExplorerSort &) const = default;
    FileExplorerSort copyWith(std::optional<FileExplorerSortField> newField,
                              std::optional<FileExplorerSortDirection> newDirection = std::nullopt) const;

    /// "name_ascending", "name_descending", "date_ascending" or "date_descending".
    QString persistValue() const;
    /// The sort of one of the four stored forms; anything else (also an empty text) is name ascending.
    static FileExplorerSort fromPersistValue(const QString &stored);
};

/// A shortcut folder: its label key ("downloads", "documents", "pictures", "videos", "music", "dcim", "internal")
/// and path. `name`, when not empty, is shown instead of the key's text (a removable volume shows its folder name).
struct FileExplorerShortcut {
    QString labelKey;
    QString path;
    QString name;

    bool operator==(const FileExplorerShortcut &) const = default;
};

/// A listing holds at most this many entries, the first of the folder in the chosen order.
inline constexpr int kFileExplorerMaxEntries = 2000;

/// Preference keys.
inline constexpr char kFileExplorerSortKey[] = "quorvel_file_explorer_sort";
inline constexpr char kFileExplorerLastFolderKey[] = "quorvel_file_explorer_last_folder";

/// The folder itself could not be listed (missing, not a folder, no permission, a link loop). `what()` names the
/// system's reason, for developers; the screen shows its own text.
class FileExplorerListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Lists the folder named by the request's "directory", sorted by its "sort" (a stored form) and cut to its
/// "maxEntries" (2000 when missing). Children whose names begin with "." are skipped, and so is everything that is
/// neither a folder nor a plain file (links are never followed). Names that are not valid UTF-8 are skipped: no path
/// the program can hold would reach them again. Throws FileExplorerListError when the folder cannot be listed.
QList<FileExplorerEntry> listFileExplorerDirectorySync(const QVariantMap &request);

/// listFileExplorerDirectorySync on a worker, with at most 2000 entries.
QCoro::Task<QList<FileExplorerEntry>> listFileExplorerDirectory(QString path, FileExplorerSort sort);

/// A sorted copy: folders first; then by lower-case name (character codes) or by modification time, reversed for
/// descending; entries equal that way follow their lower-case names ascending whatever the direction.
QList<FileExplorerEntry> sortFileExplorerEntries(QList<FileExplorerEntry> entries, FileExplorerSort sort);

/// The stored sort (name ascending when nothing valid is stored) / stores it.
FileExplorerSort loadFileExplorerSort();
void saveFileExplorerSort(FileExplorerSort sort);

/// The remembered folder, normalised, only when it is stored, not blank and still a folder.
std::optional<QString> loadLastFileExplorerFolder();
/// Remembers `path` normalised.
void saveLastFileExplorerFolder(const QString &path);

/// Whether the program may browse the device's folders. The desktop grants it at once.
bool ensureFileExplorerStorageAccess();

/// The home folder from `environment`, normalised, or none. Windows: "USERPROFILE", else "HOMEDRIVE" followed by
/// "HOMEPATH"; elsewhere "HOME". Empty values count as unset.
std::optional<QString> fileExplorerHome(const QProcessEnvironment &environment);
std::optional<QString> fileExplorerHome();

/// The folder the explorer starts from and treats as its root: the home folder, else "C:\" on Windows and "/"
/// elsewhere.
QString fileExplorerDefaultRoot(const QProcessEnvironment &environment);
QString fileExplorerDefaultRoot();

/// Turns a configured folder value into a path: trimmed, one pair of surrounding double quotes removed, "${HOME}"
/// and then "$HOME" replaced by `home` when it is known. Empty when nothing is left.
QString expandFileExplorerFolderValue(const QString &value, const std::optional<QString> &home);

/// The XDG_*_DIR assignments of a user-dirs.dirs file, by key, values as written (comments and other lines are
/// ignored; a later assignment replaces an earlier one).
QHash<QString, QString> parseUserDirsFile(const QByteArray &contents);

/// The shortcut folders that exist, in this order, without repeats of a path: home's Downloads, Documents,
/// Pictures, Videos, Movies and Music; the XDG picture, video, download, document and music folders, each from
/// `environment` and then from `${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs`; last, the volumes mounted under
/// each of `mediaRoots` (label key "internal", named after their folder). `mountedOnly` false also takes folders
/// there that are not mount points.
QList<FileExplorerShortcut> fileExplorerShortcuts(const QProcessEnvironment &environment, const QStringList &mediaRoots,
                                                  bool mountedOnly = true);
/// The process environment, with the volumes under /media/$USER and /run/media/$USER.
QList<FileExplorerShortcut> fileExplorerShortcuts();

/// A path in the platform's form: separators, "." and ".." resolved, no trailing separator except at a root.
QString normaliseFileExplorerPath(const QString &path);

} // namespace quorvel
