#include "desktop/shared/protocol/ws.h"
