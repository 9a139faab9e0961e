// The libFuzzer side of one target: QUORVEL_FUZZ_TARGET names it at compile time (see fuzz/CMakeLists.txt).
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    quorvel::fuzz::ensureApplication(argc, argv);
    quorvel::fuzz::writeSeedsIfAsked(*argc, *argv, [](const QString &dir) {
        if (quorvel::fuzz::QUORVEL_FUZZ_TARGET.writeSeeds != nullptr) {
            quorvel::fuzz::QUORVEL_FUZZ_TARGET.writeSeeds(dir);
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    quorvel::fuzz::QUORVEL_FUZZ_TARGET.run(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
