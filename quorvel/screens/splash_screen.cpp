/*
 * Lays out a static column of loader, title and second loader, centred on the page. It holds no
 * timer or session link: QuorvelApp shows it while the status is starting and replaces it when the
 * status changes.
 */
#include "quorvel/screens/splash_screen.h"

#include "quorvel/components/form_controls.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QVBoxLayout>

namespace quorvel {

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent)
{
    const auto &theme = vorn::ui::VornTheme::light();
    usePageBackground(this);

    auto *column = new QVBoxLayout(this);
    // This stretch and the equal one at the end share the spare height, keeping the group
    // vertically centred.
    column->addStretch(1);
    column->addWidget(new vorn::ui::BirdLoader(76, QStringLiteral("Quorvel"), this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *title = new vorn::ui::VornText(QStringLiteral("Quorvel"), theme.text.titleMedium, this);
    title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(new vorn::ui::BirdLoader(18, QStringLiteral("Loading"), this), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace quorvel
