#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area computer() { return {}; }

}  // namespace orvex_surface::areas
