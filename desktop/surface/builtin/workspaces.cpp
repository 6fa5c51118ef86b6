#include "desktop/surface/builtin/spec.h"

namespace orvex_surface::areas {

Area workspaces() { return {}; }

}  // namespace orvex_surface::areas
