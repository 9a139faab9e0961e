#pragma once
// The application icon as the screens show it: a rounded square picture.

#include <QImage>
#include <QWidget>

namespace vorn::ui {

/// Resource path of the in-app icon picture.
inline constexpr const char *kAppIconPath = ":/vorn_ui/assets/icon/app_icon_light.png";
/// Resource path of the window and launcher icon picture.
inline constexpr const char *kAppWindowIconPath = ":/vorn_ui/assets/icon/app_icon_dark.png";

/// Pixel size the icon is decoded at: the logical size times the device pixel ratio, rounded up (34 at 1.5 gives 51).
int brandIconDecodeSize(double size, double devicePixelRatio);

/// The application icon at `size` × `size`, its corners rounded at 0.28 × size, decoded at the display's resolution.
class AppBrandIcon : public QWidget {
    Q_OBJECT
public:
    explicit AppBrandIcon(double size, QWidget *parent = nullptr);

    double iconSize() const { return _size; }
    /// Side in pixels of the picture as last decoded (0 before the first paint).
    int decodedPixelSize() const { return _image.width(); }

    QSize sizeHint() const override;

    /// Starts decoding the picture for icons of `size` on a worker, so that their first paint finds it ready.
    static void prepare(double size, double devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _size;
    QImage _image;
};

} // namespace vorn::ui
