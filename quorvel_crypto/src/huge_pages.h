#pragma once
// Large fresh buffers (a message body arriving, a decoded attachment) cost a page fault per 4 KiB written, which on
// virtual machines costs more than filling the bytes. Advising huge pages for their 2 MiB-aligned stretches turns
// that into one fault per 2 MiB. Only advice: where huge pages are unavailable nothing changes.

#include <QtGlobal>

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quorvel {

/// Advises the kernel to back a large buffer (from 8 MiB) with huge pages. Does nothing where that is unavailable.
inline void adviseHugePages(void *data, qsizetype size)
{
#ifdef __linux__
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (size < qsizetype(4 * kHuge)) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace quorvel
