#include "quorvel/ui/screens/splash_screen.h"

#include "quorvel/ui/components/form_controls.h"
#include "vorn_ui/src/bird_loader.h"
#include "vorn_ui/src/text.h"
#include "vorn_ui/src/theme.h"

#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr std::chrono::milliseconds kMotionDelay{500};
constexpr double kBirdSize = 76;
constexpr double kLoadingSize = 18;
} // namespace

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent)
{
    const auto &theme = vorn::ui::VornTheme::light();
    usePageBackground(this);

    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    // A start that is over in a moment shows the birds still: their motion would have the screen repainted frame
    // after frame while the program opens its stores.
    auto *bird = new vorn::ui::BirdLoader(kBirdSize, QStringLiteral("Quorvel"), this);
    bird->setMotionDelay(kMotionDelay);
    column->addWidget(bird, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *title = new vorn::ui::VornText(QStringLiteral("Quorvel"), theme.text.titleMedium, this);
    title->setHorizontalAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *loading = new vorn::ui::BirdLoader(kLoadingSize, QStringLiteral("Loading"), this);
    loading->setMotionDelay(kMotionDelay);
    column->addWidget(loading, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void SplashScreen::preparePictures(double devicePixelRatio)
{
    vorn::ui::BirdLoader::prepare(kBirdSize, devicePixelRatio);
    vorn::ui::BirdLoader::prepare(kLoadingSize, devicePixelRatio);
}

} // namespace quorvel
