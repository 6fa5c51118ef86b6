# Writes a C++ source that holds a text file's bytes as a character array, so that the program
# carries the text without a string literal (whose length compilers limit) and without any escaping
# of what the text contains:
#   cmake -DINPUT=<text file> -DOUTPUT=<generated .cpp> -P embed.cmake
# The array `kBootstrapText` ends with a NUL that `kBootstrapTextSize` does not count. Another
# program text names its own array and namespace with -DSYMBOL=<name> (its size is <name>Size) and
# -DNAMESPACE=<qualified name>.
if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "embed.cmake needs -DINPUT=<text file> and -DOUTPUT=<generated source>")
endif()
if(NOT DEFINED SYMBOL)
  set(SYMBOL kBootstrapText)
endif()
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE orvex_codemode_host::codemode::detail)
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 24 bytes to a line, then every byte as a character constant.
string(REPEAT "[0-9a-f]" 48 line)
string(REGEX REPLACE "(${line})" "\\1\n" lines "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${lines}")
get_filename_component(name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by embed.cmake: do not edit.
#include <cstddef>

namespace ${NAMESPACE} {

extern const char ${SYMBOL}[] = {
${bytes}'\\0'};
extern const std::size_t ${SYMBOL}Size = ${size};

}  // namespace ${NAMESPACE}
")
# Replaced only when the text changed, so that an unchanged bootstrap compiles nothing again.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
