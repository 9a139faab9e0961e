#pragma once
// The long-lived controllers and services every screen reaches, built once at start-up and never replaced.
// Qt has no inherited scopes, so each screen is given the scope when it is built; the scope outlives them all.
// Screens reach the server only through these, never through the API client.

namespace quorvel {

class SessionController;
class MailboxController;
class MailRepository;
class KeyTransfer;
class SignInApproval;
class AppUpdateController;

struct AppScope {
    SessionController &session;
    MailboxController *mailbox = nullptr;
    MailRepository *repository = nullptr;
    KeyTransfer *keyTransfer = nullptr;
    SignInApproval *signInApproval = nullptr;
    AppUpdateController *updates = nullptr;
};

} // namespace quorvel
