// The tests' second user: run through setpriv as a user that cannot read what the test chose,
// it answers one line per step, in order:
//   key <path>    the file key, or "<code>: <message>"
//   check <path>  the size of a PDF, or "<kind>: <message>"
//   lock <path>   takes every permission off a file of its own ("locked" or the error)
//   document <path>  the PDF viewer's "/document.pdf" answer for a described local file: the
//                    status, a space and the body of a text answer (the byte count of a file's)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "desktop/canvas/pdf_sources.h"
#include "desktop/canvas/pdf_viewer.h"
#include "desktop/canvas/resources.h"

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view step = argv[i];
    const char* path = argv[i + 1];
    std::string line;
    if (step == "key") {
      auto key = orvex_canvas::annotations::resource::file(path);
      line = key ? *key : key.error().code + ": " + key.error().message;
    } else if (step == "check") {
      auto size = orvex_canvas::pdf::check_local(path);
      line = size ? std::to_string(*size) : size.error().kind + ": " + size.error().message;
    } else if (step == "lock") {
      line = ::chmod(path, 0) == 0 ? "locked" : std::string("chmod: ") + std::strerror(errno);
    } else if (step == "document") {
      orvex_canvas::pdf::PdfDescription described;
      described.path = path;
      const orvex_canvas::scheme::Response answer = orvex_canvas::pdf::document(described);
      const auto* text = std::get_if<std::string>(&answer.body);
      line = std::to_string(answer.status) + " " +
             (text != nullptr ? *text : std::to_string(std::get<orvex_canvas::scheme::FileStream>(answer.body).length()));
    } else {
      line = "unknown step " + std::string(step);
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
