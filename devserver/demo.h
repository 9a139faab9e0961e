#pragma once
// The demo: two accounts (one with two-factor sign-in) and a lived-in mailbox for the first, built with the
// project's own MIME builder and sealed like delivered mail.

#include <QString>

namespace quorvel::devserver {

class DevServer;

/// Creates whatever of the demo is missing (a second run adds nothing) and returns how to sign in: the addresses,
/// the passphrase and the two-factor secret.
QString seedDemo(DevServer &server, const QString &passphrase);

} // namespace quorvel::devserver
