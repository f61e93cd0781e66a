/*
 * Replaces the program's global operator new and delete so that, while a LargestAllocation lives,
 * each requested size is folded into one shared maximum. The constructor clears the maximum before
 * it starts watching, and the destructor stops watching.
 */
#include "largest_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        // On failure compare_exchange_weak reloads seen, so the loop ends as soon as another
        // thread has stored a size at least as large.
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    // A zero-byte request is passed on as 1 byte, so a null from malloc can be read as failure.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

// The array and no-throw forms of the library call these.
void* operator new(std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace veltrim::host::testing {

LargestAllocation::LargestAllocation() {
    // The maximum is cleared before watching starts, so no size from before this watcher counts.
    largest = 0;
    watching = true;
}

LargestAllocation::~LargestAllocation() {
    watching = false;
}

std::size_t LargestAllocation::bytes() const {
    return largest.load();
}

}  // namespace veltrim::host::testing
