#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area providers() { return {}; }

}  // namespace orvex_surface::areas
