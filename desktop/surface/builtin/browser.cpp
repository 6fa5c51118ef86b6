#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area browser() { return {}; }

}  // namespace orvex_surface::areas
