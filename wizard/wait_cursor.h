// The wait cursor around the wizard's slow steps (the settings file on the
// pooled drive may take seconds to come up). Headless nothing is shown; the
// dialog layer's wait cursor takes this place once it has one.
#pragma once

namespace nsgwizard {

class WaitCursor {
 public:
  WaitCursor() {}
  ~WaitCursor() {}
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace nsgwizard
