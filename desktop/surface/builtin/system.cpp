#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area system() { return {}; }

}  // namespace orvex_surface::areas
