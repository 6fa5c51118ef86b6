# Makes the header that embeds the window manager's page scripts: each script as a C++ raw string
# constant, the bridge with the Lucide icons it draws put in place of its icon table.
# -DOUT=<header> -DBRIDGE=<bridge.js> -DCHROME=<chrome.js> -DAGENT=<agent.js> -DCOMMENT=<comment.js>
# -DPARITY=<parity.js>
# -DICONS=<folder of the icon files>
# -DICON_NAMES=<name;name;...> -DLUCIDE_VERSION=<version>
file(READ "${BRIDGE}" bridge)
file(READ "${CHROME}" chrome)
file(READ "${AGENT}" agent)
file(READ "${COMMENT}" comment)
file(READ "${PARITY}" parity)

set(table "{")
set(separator "")
foreach(name IN LISTS ICON_NAMES)
  file(READ "${ICONS}/${name}.svg" svg)
  # The drawing between the opening and closing svg tags, on one line.
  string(REGEX REPLACE "^.*<svg[^>]*>" "" body "${svg}")
  string(REGEX REPLACE "</svg>.*$" "" body "${body}")
  string(REGEX REPLACE "[ \t\r\n]+" " " body "${body}")
  string(STRIP "${body}" body)
  if(body STREQUAL "")
    message(FATAL_ERROR "the icon ${name} in ${ICONS} has no drawing")
  endif()
  string(REPLACE "\\" "\\\\" body "${body}")
  string(REPLACE "\"" "\\\"" body "${body}")
  string(APPEND table "${separator}\"${name}\": \"${body}\"")
  set(separator ", ")
endforeach()
string(APPEND table "}")

set(marker "/*@LUCIDE_ICONS@*/ {}")
string(FIND "${bridge}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BRIDGE} has no icon table marker")
endif()
set(notice "/* Icons from Lucide (lucide-static ${LUCIDE_VERSION}), ISC License; some derived from Feather, MIT License. See desktop/windows/page_scripts/NOTICE. */ ")
string(REPLACE "${marker}" "${notice}${table}" bridge "${bridge}")

foreach(text IN ITEMS bridge chrome agent comment parity)
  string(FIND "${${text}}" ")orvex_js\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "the ${text} script holds the raw string's closing delimiter")
  endif()
endforeach()

set(header "// Made at build time by cmake/embed_page_scripts.cmake from desktop/windows/page_scripts, desktop/canvas/page_scripts and desktop/browser/page_scripts.\n")
string(APPEND header "#pragma once\n\n#include <string_view>\n\nnamespace orvex_windows::page_scripts::embedded {\n\n")
string(APPEND header "inline constexpr std::string_view kBridge = R\"orvex_js(${bridge})orvex_js\";\n\n")
string(APPEND header "inline constexpr std::string_view kChrome = R\"orvex_js(${chrome})orvex_js\";\n\n")
string(APPEND header "inline constexpr std::string_view kAgent = R\"orvex_js(${agent})orvex_js\";\n\n")
string(APPEND header "inline constexpr std::string_view kComment = R\"orvex_js(${comment})orvex_js\";\n\n")
string(APPEND header "inline constexpr std::string_view kParity = R\"orvex_js(${parity})orvex_js\";\n\n")
string(APPEND header "}  // namespace orvex_windows::page_scripts::embedded\n")
file(WRITE "${OUT}.tmp" "${header}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
