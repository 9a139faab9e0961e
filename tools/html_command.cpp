#include "tools/commands.h"

#include <QTextStream>

namespace quorvel::tool {

int runHtml(const QStringList &)
{
    QTextStream(stderr) << "html: not available yet\n";
    return 2;
}

} // namespace quorvel::tool
