#pragma once
// The default window icon: 32 x 32 RGBA pixels in read-only data.

#include "app/config/app_config.hpp"

namespace ostrel::app_config {

WindowIcon default_window_icon();

}  // namespace ostrel::app_config
