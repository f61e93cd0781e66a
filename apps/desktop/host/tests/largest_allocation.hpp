#pragma once

// The largest single block a piece of work asks operator new for, on any thread: this test
// program replaces operator new to keep it. A decoder that makes room for a file's bytes
// shows as one block of their size, whatever the machine's memory does meanwhile.

#include <cstddef>

namespace veltrim::host::testing {

// Watches from its making to its end; one at a time.
class LargestAllocation {
  public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    // The largest block asked for so far, in bytes.
    std::size_t bytes() const;
};

}  // namespace veltrim::host::testing
