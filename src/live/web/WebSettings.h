#pragma once

#include <cstdint>
#include <string>

#include "live/web/core/PageSettings.h"

namespace marbloon::web {

// The player's settings in the page: read from its storage at the start, changed through its
// settings panel, every change checked, stored and shown again.
class WebSettings {
 public:
  // Reads what the page stored; what cannot be used is said once and keeps its default.
  WebSettings();
  WebSettings(const WebSettings&) = delete;
  WebSettings& operator=(const WebSettings&) = delete;

  // Takes the changes the panel asked for; whether any did.
  bool takeChanges();
  const live::WindowOptions& options() const { return settings_.options(); }

 private:
  volatile std::int32_t pending_ = 0;  // raised by the page
  live::PageSettings settings_;
};

}  // namespace marbloon::web
