#pragma once
// The long-lived controllers and services the root view hands to its screens, built once at start-up (see
// AppServices) and never replaced. Qt has no inherited scopes, so the root view is given the scope and each screen
// takes, in its constructor, only the members it uses. Screens reach the server only through these, never through
// the API client.

namespace quorvel {

class SessionController;
class MailboxController;
class MailRepository;
class LocalDb;
class AppUpdateController;
class KeyTransfer;
class SignInApproval;
class Vault;

struct AppScope {
    SessionController &session;
    MailboxController &mailbox;
    MailRepository &repository;
    AppUpdateController &updates;
    KeyTransfer &keyTransfer;
    SignInApproval &signInApproval;
    LocalDb &database;
    Vault &vault;
};

} // namespace quorvel
