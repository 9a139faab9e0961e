/*
 * Adjusts how the kernel and the heap allocator treat this process's memory. The huge page and
 * heap switches are read once, at first use, so changing those variables later has no effect. Off
 * Linux or glibc the matching bodies do nothing or return false.
 */
#include "quorvel_base/process_tuning.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::tuning {

namespace {

/// False when the environment variable is set to 0; read once.
bool switchedOn(const char *name)
{
    return qEnvironmentVariable(name) != QLatin1String("0");
}

} // namespace

void adviseHugePages(void *data, qsizetype size)
{
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (size < qsizetype(4 * kHuge)) return;
    static const bool on = switchedOn("QUORVEL_HUGE_PAGES");
    if (!on) return;
    // Rounds the start up and the end down to 2 MiB, so memory outside the buffer is never
    // advised: 8 MiB starting at 5 MiB gives 6 to 12 MiB.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    static const bool on = switchedOn("QUORVEL_TRIM_HEAP");
    if (on) malloc_trim(0);
#endif
}

bool keepMemoryPrivate()
{
#ifdef __linux__
    if (qEnvironmentVariable("QUORVEL_DUMPABLE") == QLatin1String("1")) {
        return false;
    }
    // Both results are stored before being combined, so a refused core limit doesn't skip the
    // prctl call.
    const rlimit noCore{0, 0};
    const bool noCoreFile = setrlimit(RLIMIT_CORE, &noCore) == 0;
    const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCoreFile && notDumpable;
#else
    return false;
#endif
}

} // namespace quorvel::tuning
