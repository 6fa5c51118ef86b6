#include "desktop/chat-lanes/recall.h"
