#include "desktop/tabs/seams.h"
