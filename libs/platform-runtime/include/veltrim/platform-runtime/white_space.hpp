#pragma once

#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

// The store keys the titles of publications by the same white space the pages are
// read with, so the rules live in support.
using support::collapse_white_space;
using support::is_white_space;
using support::trim_white_space;

}  // namespace veltrim::platform_runtime
