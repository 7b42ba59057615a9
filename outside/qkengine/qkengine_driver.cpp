// Stand-in of the product's engine driver (device \\.\QKengine): it loads
// and answers no request, as nothing here talks to it.
#include "platform/devices/devices.h"

namespace {

[[maybe_unused]] const bool g_registered = [] {
  qk::devices::RegisterDevice("QKengine", qk::devices::MakeLoadOnlyDevice);
  return true;
}();

}  // namespace
