#pragma once

#include <string>
#include <string_view>

#include "veltrim/support/white_space.hpp"

namespace veltrim::platform_runtime {

// The store keys the titles of publications by the same trimming, so both live in
// support.
using support::is_white_space;
using support::trim_white_space;

// The words of the text joined by one blank: every run of white space becomes one
// blank and none is left at either end.
std::string collapse_white_space(std::string_view text);

}  // namespace veltrim::platform_runtime
