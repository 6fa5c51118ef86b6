// Included before every C++ source when clang compiles. GCC 12's standard library calls its own
// deprecated std::get_temporary_buffer inside std::stable_sort and friends, and clang reports that
// at every instantiation under C++23. The warning is ignored for locations in that one library
// header only: our own use of the deprecated function still warns.
#pragma once
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
