// Asio's compiled part, built once for the whole program: every file that includes Asio sees
// BOOST_ASIO_SEPARATE_COMPILATION (set on this library) and links to what is built here.
#include <boost/asio/impl/src.hpp>
