#include "quorvel/ui/main/window_icon.h"

#include "vorn_ui/src/painting.h"

#include <QPixmap>

namespace quorvel {

QIcon windowIcon()
{
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128}) {
        // Not QIcon::addFile, which guesses the format and so loads every image plugin at start-up.
        icon.addPixmap(QPixmap::fromImage(
            vorn::ui::readBuiltInPng(QStringLiteral(":/quorvel/hicolor/%1x%1/apps/quorvel.png").arg(side))));
    }
    return icon;
}

} // namespace quorvel
