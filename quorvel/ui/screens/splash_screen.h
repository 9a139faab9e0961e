#pragma once

#include <QWidget>

namespace quorvel {

/// Shown while the stored session is restored: a bird, the name, a small loading bird. No controls.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);

    /// Starts decoding the birds' pictures on a worker, for a splash screen about to be built: its first frame
    /// then does not wait for them.
    static void preparePictures(double devicePixelRatio);

protected:
    // Nothing here shows the keyboard focus, so taking it when the window becomes active repaints nothing: that
    // repaint would wait for the window system to take in the first frame while the stores are being opened.
    void focusInEvent(QFocusEvent *) override {}
    void focusOutEvent(QFocusEvent *) override {}
};

} // namespace quorvel
