#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area packages() { return {}; }

}  // namespace orvex_surface::areas
