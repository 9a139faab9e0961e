/*
 * Sizes and paints a text-only breadcrumb, leaving clicks, keys and the highlight to
 * FileExplorerFlatButton. The constructor sets the scaled font, which sizeHint and paintEvent both
 * read back, so measured and drawn text agree.
 */
#include "quorvel/ui/components/file_explorer_crumb_button.h"

#include "vorn_ui/src/theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace quorvel {

namespace {

vorn::ui::TextStyle crumbStyle()
{
    const auto &theme = vorn::ui::VornTheme::light();
    return theme.text.labelLarge.withColor(theme.muted);
}

} // namespace

FileExplorerCrumbButton::FileExplorerCrumbButton(const QString &label, QWidget *parent)
    : FileExplorerFlatButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setFont(crumbStyle().font(vorn::ui::DisplayPreferences::instance().textScale()));
}

QSize FileExplorerCrumbButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Text 60 wide and 18 high gives 76 × 32, since 18 + 12 stays under the minimum; a height of
    // 24 gives 36.
    return {metrics.horizontalAdvance(text()) + 16, std::max(32, metrics.height() + 12)};
}

void FileExplorerCrumbButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted first so the tint lies under the text; half the height as radius gives round ends.
    paintHover(painter, height() / 2.0);
    painter.setFont(font());
    painter.setPen(crumbStyle().color);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace quorvel
