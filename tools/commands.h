#pragma once
// The subcommands of quorvel-tool. Each returns the process exit status; arguments follow the subcommand's name.

#include <QStringList>

namespace quorvel::tool {

int runMime(const QStringList &args); // mime parse FILE
int runHtml(const QStringList &args); // html text [--json] FILE
int runCode(const QStringList &args); // code render HEX OUT.png | code decode PICTURE

} // namespace quorvel::tool
