/*
 * Builds one icon from five square PNG resources, 16 to 128 pixels a side.
 */
#include "quorvel/main/window_icon.h"

namespace quorvel {

QIcon windowIcon()
{
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/quorvel/hicolor/%1x%1/apps/quorvel.png").arg(side), QSize(side, side));
    }
    return icon;
}

} // namespace quorvel
