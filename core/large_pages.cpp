/*
 * Hands out blocks of at least 2 MB as anonymous mappings rounded up to whole 2 MB pages, trimmed
 * to start on a 2 MB boundary and advised to use huge pages; smaller blocks, alignments above 2 MB
 * and builds off Linux use aligned operator new. deallocate_large must get the same size and
 * alignment, because the same size and alignment test picks which of the two ways frees the block.
 */
#include "core/large_pages.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qh {
namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

std::size_t round_up(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

std::align_val_t new_alignment(std::size_t alignment) {
    return std::align_val_t(std::max<std::size_t>(alignment, __STDCPP_DEFAULT_NEW_ALIGNMENT__));
}

}  // namespace

bool uses_large_pages(std::size_t bytes) {
#if defined(__linux__)
    return bytes >= kLargePage;
#else
    (void)bytes;
    return false;
#endif
}

void* allocate_large(std::size_t bytes, std::size_t alignment) {
    if (!uses_large_pages(bytes) || alignment > kLargePage) return ::operator new(bytes, new_alignment(alignment));
#if defined(__linux__)
    // Keeps the rounded size plus the extra page from wrapping.
    if (bytes > std::size_t(-1) - 2 * kLargePage) throw std::bad_alloc();
    // Map one large page more than needed and give back what lies outside the
    // aligned stretch, so that the block starts on a 2 MB boundary.
    const std::size_t size = round_up(bytes, kLargePage);
    void* mapped = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    // A mapping that starts 1 MB past a boundary, for example, gets aligned 1 MB later; that first
    // 1 MB is unmapped, and so is the 1 MB left past aligned + size.
    const std::uintptr_t aligned = round_up(first, kLargePage);
    if (aligned > first) munmap(mapped, aligned - first);
    const std::uintptr_t end = first + size + kLargePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only advice: without transparent huge pages the block keeps 4 KB pages.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
#else
    return ::operator new(bytes, new_alignment(alignment));
#endif
}

void deallocate_large(void* block, std::size_t bytes, std::size_t alignment) noexcept {
    if (block == nullptr) return;
    if (!uses_large_pages(bytes) || alignment > kLargePage) {
        ::operator delete(block, new_alignment(alignment));
        return;
    }
#if defined(__linux__)
    munmap(block, round_up(bytes, kLargePage));
#endif
}

}  // namespace qh
