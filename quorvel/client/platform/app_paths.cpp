/*
 * Looks up the user's local data folder through QStandardPaths and leaves creating it to callers.
 */
#include "quorvel/client/platform/app_paths.h"

#include <QStandardPaths>

namespace quorvel {

QString appSupportDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

} // namespace quorvel
