// The splash screen while the program starts: its birds hold still at first, so a start that is over in a moment
// does not have the window repainted frame after frame, and they move once the wait goes on; their pictures can be
// decoded ahead on a worker.

#include "quorvel/ui/screens/splash_screen.h"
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

    // The splash's pictures may be decoded on a worker before it is built; a bird drawn from them is the same as
    // one whose pictures were decoded when it was first painted.
    void preparedPicturesDrawTheSameBird()
    {
        const QImage fresh = [] {
            vorn::ui::BirdLoader bird(41); // a size nothing else here uses: decoded while painting
            bird.resize(bird.sizeHint());
            return bird.grab().toImage();
        }();
        vorn::ui::BirdLoader::prepare(76, qApp->devicePixelRatio());
        vorn::ui::BirdLoader::prepare(41 * 2, qApp->devicePixelRatio() / 2); // same pixels, other ratio: kept apart
        vorn::ui::BirdLoader bird(41);
        bird.resize(bird.sizeHint());
        QCOMPARE(bird.grab().toImage(), fresh);

        SplashScreen::preparePictures(qApp->devicePixelRatio());
        SplashScreen splash;
        splash.resize(800, 600);
        const QImage shown = splash.grab().toImage();
        const auto *big = splash.findChildren<vorn::ui::BirdLoader *>().value(0);
        QVERIFY(big != nullptr);
        const QPoint centre = big->mapTo(&splash, big->rect().center());
        QVERIFY(shown.pixelColor(centre) != splash.palette().color(QPalette::Window)); // the bird is drawn
    }
};

QTEST_MAIN(SplashScreenTest)
#include "test_splash_screen.moc"
