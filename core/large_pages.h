#pragma once
// Memory for arrays of many megabytes (a simulation's brick arrays and per-brick
// scratch), which the kernel may back with 2 MB pages where it can: passes that read
// such an array brick by brick then miss the TLB far less often, and paging a new
// stretch in takes one fault per 2 MB instead of one per 4 KB (a fault costs 10-15
// microseconds in a virtual machine, and a step that grows by a few bricks takes
// dozens). Blocks under 2 MB, and every block off Linux, are ordinary aligned
// allocations. New memory from the large path reads as zero.

#include <cstddef>
#include <new>
#include <vector>

namespace qh {

// At least `bytes`, aligned to `alignment` (a power of two). Throws std::bad_alloc.
void* allocate_large(std::size_t bytes, std::size_t alignment);
// Gives back a block of allocate_large with the same size and alignment.
void deallocate_large(void* block, std::size_t bytes, std::size_t alignment) noexcept;
// Whether a block of this size takes the 2 MB-aligned path.
bool uses_large_pages(std::size_t bytes);

template <typename T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() noexcept = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { deallocate_large(block, n * sizeof(T), alignof(T)); }

    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace qh
