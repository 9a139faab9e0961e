#pragma once

#include <QWidget>

namespace quorvel {

/// Shown while the stored session is restored: a bird, the name, a small loading bird. No controls.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);
};

} // namespace quorvel
