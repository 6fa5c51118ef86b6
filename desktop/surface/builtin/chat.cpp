#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area chat() { return {}; }

}  // namespace orvex_surface::areas
