/*
 * Gathers the separately defined fuzz targets into one list.
 */
#include "fuzz/fuzz_targets.h"

#include <array>

namespace quorvel::fuzz {

std::span<const FuzzTarget *const> allTargets()
{
    // Static because the returned span only points at it; an array size above the number of
    // entries would leave null pointers.
    static const std::array<const FuzzTarget *, 10> targets{&kMimeMessage, &kMimeAddresses, &kHtmlText,
                                                           &kMailModels, &kUpdateManifest, &kVisualCode,
                                                           &kReedSolomon, &kCryptoOpen, &kDevserverRoutes,
                                                           &kHttpRequest};
    return targets;
}

} // namespace quorvel::fuzz
