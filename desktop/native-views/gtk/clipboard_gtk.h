// The system clipboard on GTK: the CLIPBOARD selection of the default display, reached on the
// main thread (where every GTK call runs) through posted steps.
#pragma once

#include <memory>

#include "desktop/native-views/clipboard.h"
#include "desktop/native-views/gtk/eval.h"

namespace orvex_native_views::gtk {

class GtkNativeViews;

// A board whose every operation is posted with `post` to the thread that runs GTK. A post that
// fails, or a step dropped unrun, did not reach the clipboard.
std::shared_ptr<clipboard::Board> clipboard_board(eval::Post post);

// The same, posting through the layer (the layer itself is not kept alive by the board).
std::shared_ptr<clipboard::Board> clipboard_board(const std::shared_ptr<GtkNativeViews>& views);

}  // namespace orvex_native_views::gtk
