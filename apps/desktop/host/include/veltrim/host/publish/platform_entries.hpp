#pragma once

#include "veltrim/host/publish/publisher.hpp"

namespace veltrim::host {

// The real browser flows of both platforms, for the program's start-up.
PlatformEntries platform_entries();

}  // namespace veltrim::host
