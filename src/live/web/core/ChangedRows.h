#pragma once

#include <vector>

#include "pc/Machine.h"

namespace marbloon::live {

// Which rows of the picture changed since it was last shown, as bands of rows, so that a
// backend sends only those. A new palette changes every row.
class ChangedRows {
 public:
  struct Band {
    int first = 0;  // rows first..first+count-1
    int count = 0;
    bool operator==(const Band&) const = default;
  };

  // Unchanged rows this short between two changed ones join them into one band: one copy of
  // a few rows more costs less than another call.
  static constexpr int kJoinGap = 8;

  // The bands that differ from the picture shown last, top to bottom, and takes `pixels` and
  // `palette` as shown. Everything the first time; nothing when nothing changed.
  const std::vector<Band>& take(const pc::Framebuffer& pixels, const pc::Palette& palette);
  // The next take() gives the whole picture (the backend lost what it showed).
  void forget() { shown_ = false; }

 private:
  bool shown_ = false;
  pc::Framebuffer pixels_{};
  pc::Palette palette_{};
  std::vector<Band> bands_;
};

}  // namespace marbloon::live
