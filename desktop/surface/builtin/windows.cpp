#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area windows() { return {}; }

}  // namespace orvex_surface::areas
