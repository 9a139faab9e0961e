#pragma once
// The fuzz targets. Each is one entry point over raw bytes that must never crash, hang or trip a sanitizer; the
// libFuzzer executables and the regression test (which replays every kept finding) call the same entry points.

#include <QByteArrayView>
#include <QString>

#include <span>

namespace quorvel::fuzz {

struct FuzzTarget {
    const char *name;                         // the executable is fuzz_<name>; findings live in tests/data/fuzz/<name>
    void (*run)(QByteArrayView input);        // one input
    void (*writeSeeds)(const QString &dir);   // seeds only the target can make, or nullptr
};

extern const FuzzTarget kMimeMessage;
extern const FuzzTarget kMimeAddresses;
extern const FuzzTarget kHtmlText;
extern const FuzzTarget kMailModels;
extern const FuzzTarget kUpdateManifest;
extern const FuzzTarget kVisualCode;
extern const FuzzTarget kReedSolomon;
extern const FuzzTarget kCryptoOpen;
extern const FuzzTarget kDevserverRoutes;
extern const FuzzTarget kHttpRequest;

/// Every target above.
std::span<const FuzzTarget *const> allTargets();

} // namespace quorvel::fuzz
