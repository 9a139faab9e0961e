#pragma once
// What the screenshot renderers share: a widget shown at a size, laid out, and written as a PNG into one folder.

#include <QCoreApplication>
#include <QDir>
#include <QSize>
#include <QWidget>

#include <cstdio>

namespace quorvel::test::screenshots {

inline const QSize kWide(1280, 800);
inline const QSize kNarrow(600, 900);

/// The folder the pictures go to, and how many were written.
inline QString outDir;
inline int written = 0;

/// Shows `widget` at `size` and writes it as "{name}.png".
inline void shoot(QWidget &widget, const QString &name, QSize size)
{
    widget.resize(size);
    widget.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QString path = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    ++written;
    std::printf("%s\n", qPrintable(path));
}

/// "{name}-wide" and "{name}-narrow".
inline void both(QWidget &widget, const QString &name)
{
    shoot(widget, name + QStringLiteral("-wide"), kWide);
    shoot(widget, name + QStringLiteral("-narrow"), kNarrow);
}

} // namespace quorvel::test::screenshots
