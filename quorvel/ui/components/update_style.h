#pragma once
// The update screen's and the update banner's own tokens: colours of the status badge and the changelog groups,
// sizes of the badge, bullets, bar and banner. Kept beside the visual kit's theme (whose brand and ink they share)
// until the theme gains an update section.

#include <QColor>

namespace quorvel {

struct UpdateStyle {
    QColor security{0xFFBA1A1Au};     // changelog group "Security"
    QColor features{0xFF7C6FF0u};     // "New", the accent violet (the theme's brand)
    QColor improvements{0xFF3E6EA8u}; // "Improved"
    QColor fixes{0xFF2E8B57u};        // "Fixed"
    QColor other{0xFF8A84A3u};        // "Also"
    QColor upToDate{0xFF2E8B57u};     // the status badge's check mark
    QColor available{0xFF7C6FF0u};    // the status badge's update icon
    double badgeSize = 48;
    double badgeRadius = 15;
    double badgeIconSize = 26;
    double badgeTintOpacity = 0.14;
    double bulletSize = 6;
    double progressHeight = 6;
    int progressSlideMs = 1200; // one pass of the bar's segment while no size is known
    double bannerRadius = 14;
    double bannerTintOpacity = 0.10;
    double columnMaxWidth = 640;

    static const UpdateStyle &standard()
    {
        static const UpdateStyle style;
        return style;
    }
};

} // namespace quorvel
