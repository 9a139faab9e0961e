/*
 * Stacks a bird, a product name and a version in one centred column, built once in the constructor
 * and parented to the widget, which therefore deletes them.
 */
#include "vorn_ui/src/settings_about_hero.h"

#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QVBoxLayout>

namespace vorn::ui {

SettingsAboutHero::SettingsAboutHero(const QString &productName, const QString &version, QWidget *parent)
    : QWidget(parent)
{
    const auto &theme = VornTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 4);
    column->setSpacing(0);

    _bird = new BirdLoader(78.4, productName, this);
    column->addWidget(_bird, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    auto *name = new VornText(productName, TextStyle{20, 800, -0.3, 0, theme.ink}, this);
    // The layout gives the text the full column width so that a long name can wrap, which leaves
    // the centring to the text itself.
    name->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    column->addSpacing(4);

    auto *versionText = new VornText(version, TextStyle{14, 700, 0, 0, theme.muted}, this);
    versionText->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(versionText);
}

} // namespace vorn::ui
