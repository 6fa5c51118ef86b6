#include "desktop/shell/startup/starting_card.h"

namespace orvex_desktop::starting_card {

LaunchThreadClass LAUNCH_THREAD_WAS;

}  // namespace orvex_desktop::starting_card
