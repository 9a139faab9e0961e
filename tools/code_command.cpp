#include "tools/commands.h"

#include <QTextStream>

namespace quorvel::tool {

int runCode(const QStringList &)
{
    QTextStream(stderr) << "code: not available yet\n";
    return 2;
}

} // namespace quorvel::tool
