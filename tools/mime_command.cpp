#include "tools/commands.h"

#include <QTextStream>

namespace quorvel::tool {

int runMime(const QStringList &)
{
    QTextStream(stderr) << "mime: not available yet\n";
    return 2;
}

} // namespace quorvel::tool
