#pragma once
// The about header of the settings page: the bird, the product name and the version.

#include <QWidget>

namespace vorn::ui {

class BirdLoader;

class SettingsAboutHero : public QWidget {
    Q_OBJECT
public:
    SettingsAboutHero(const QString &productName, const QString &version, QWidget *parent = nullptr);
    BirdLoader *bird() const { return _bird; }

private:
    BirdLoader *_bird;
};

} // namespace vorn::ui
