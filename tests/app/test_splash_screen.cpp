// The splash screen while the program starts: its birds hold still at first, so a start that is over in a moment
// does not have the window repainted frame after frame, and they move once the wait goes on.

#include "quorvel/screens/splash_screen.h"
#include "tests/support/run_task.h"
#include "vorn_ui/src/bird_loader.h"

#include <QtTest>

using namespace quorvel;
using quorvel::test::waitUntil;

class SplashScreenTest : public QObject {
    Q_OBJECT
private slots:
    void birdsMoveOnlyWhenTheWaitGoesOn()
    {
        SplashScreen splash;
        splash.resize(800, 600);
        splash.show();
        const QList<vorn::ui::BirdLoader *> birds = splash.findChildren<vorn::ui::BirdLoader *>();
        QCOMPARE(birds.size(), 2);
        for (const vorn::ui::BirdLoader *bird : birds) {
            QVERIFY(!bird->isAnimating());
        }
        QVERIFY(waitUntil([&] {
            return std::all_of(birds.cbegin(), birds.cend(), [](const auto *bird) { return bird->isAnimating(); });
        }));
        splash.hide();
        for (const vorn::ui::BirdLoader *bird : birds) {
            QVERIFY(!bird->isAnimating());
        }
        // Each showing waits anew.
        splash.show();
        for (const vorn::ui::BirdLoader *bird : birds) {
            QVERIFY(!bird->isAnimating());
        }
    }

    void aLoaderWithoutDelayMovesAtOnce()
    {
        vorn::ui::BirdLoader bird(40);
        bird.show();
        QVERIFY(bird.isAnimating());
        bird.setMotionDelay(std::chrono::milliseconds(0));
        QVERIFY(bird.isAnimating());
    }
};

QTEST_MAIN(SplashScreenTest)
#include "test_splash_screen.moc"
