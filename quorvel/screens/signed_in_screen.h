#pragma once

#include <QWidget>

namespace quorvel {

struct AppScope;

/// The signed-in root until the mailbox is part of the build: names the account and offers to sign out.
class SignedInScreen : public QWidget {
    Q_OBJECT
public:
    SignedInScreen(AppScope &scope, QWidget *parent = nullptr);
};

} // namespace quorvel
