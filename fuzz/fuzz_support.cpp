/*
 * Gives fuzz programs their start-up help: one application object, and a seed-writing mode that
 * ends the process instead of fuzzing.
 */
#include "fuzz/fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::fuzz {

void ensureApplication(int *argc, char ***argv)
{
    // Qt keeps referring to argc and argv, so both must outlive this call.
    if (QCoreApplication::instance() == nullptr) {
        // Leaked on purpose: it lives as long as the fuzzing process.
        new QCoreApplication(*argc, *argv);
    }
}

void writeSeedsIfAsked(int argc, char **argv, const std::function<void(const QString &dir)> &write)
{
    static constexpr char kFlag[] = "--write-seeds=";
    for (int i = 1; i < argc; ++i) {
        // sizeof counts the closing zero, so one less compares just the 14 characters of the flag.
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            write(QString::fromLocal8Bit(argv[i] + sizeof kFlag - 1));
            std::exit(0);
        }
    }
}

void writeSeed(const QString &dir, const QString &name, QByteArrayView bytes)
{
    // A directory that cannot be made shows up as a failed open below.
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), bytes.size()) != bytes.size()) {
        std::fprintf(stderr, "cannot write seed %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

} // namespace quorvel::fuzz
