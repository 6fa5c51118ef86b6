// Beast's compiled part, built once for the whole program: every file that includes Beast sees
// BOOST_BEAST_SEPARATE_COMPILATION (set on this library) and links to what is built here.
#include <boost/beast/src.hpp>
