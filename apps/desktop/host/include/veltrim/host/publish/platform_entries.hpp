#pragma once

#include <memory>

#include "veltrim/host/publish/publisher.hpp"
#include "veltrim/platform-runtime/pacer.hpp"

namespace veltrim::host {

// The real browser flows of both platforms, for the program's start-up, pausing
// through `pacer`.
PlatformEntries platform_entries(std::shared_ptr<platform_runtime::Pacer> pacer);

// The real Douyin read-back for the program's start-up: the account's browser driven
// through its session bridge, pausing through `pacer`.
PlatformReadBack douyin_read_back(std::shared_ptr<platform_runtime::Pacer> pacer);

}  // namespace veltrim::host
