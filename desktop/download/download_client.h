// The pinned downloads moved to libs/platform/download, where the libraries can reach them too;
// this name is kept for the code that still includes it from here.
#pragma once

#include "libs/platform/download/download_client.h"
