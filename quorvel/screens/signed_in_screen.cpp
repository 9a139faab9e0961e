/*
 * Shows a centred page with the account's primary address and a sign-out button. The address is
 * read once, during construction, and is left blank when the session has no account.
 */
#include "quorvel/screens/signed_in_screen.h"

#include "quorvel/components/form_controls.h"
#include "quorvel/core/app_scope.h"
#include "quorvel/core/session_controller.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QVBoxLayout>

namespace quorvel {

SignedInScreen::SignedInScreen(AppScope &scope, QWidget *parent) : QWidget(parent)
{
    const auto &theme = vorn::ui::VornTheme::light();
    usePageBackground(this);
    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    const auto &account = scope.session.state().account;
    const QString who = account ? account->primaryAddress : QString();
    auto *title = new vorn::ui::VornText(QStringLiteral("Signed in as %1").arg(who), theme.text.titleMedium, this);
    title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *signOut = new TextButton(QStringLiteral("Sign out"), QStringLiteral("logout"), this);
    // The scope is captured by reference and must outlive this widget. QuorvelApp retires replaced
    // screens with deleteLater, so a status change during this call does not destroy the clicked
    // button.
    QObject::connect(signOut, &QAbstractButton::clicked, this, [&scope] { scope.session.signOut(); });
    column->addWidget(signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace quorvel
