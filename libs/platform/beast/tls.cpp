// Asio's TLS part (its OpenSSL streams and contexts), built once for the whole program: the files
// that include <boost/asio/ssl.hpp> see BOOST_ASIO_SEPARATE_COMPILATION (set by orvex_engine) and
// link to what is built here.
#include <boost/asio/ssl/impl/src.hpp>
