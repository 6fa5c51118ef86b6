// A small surface for the rendering tests: a few shared types, both compact namespaces, members in
// nested groups, a wire named twice and two undeclared wires.
#pragma once

#include <array>
#include <string_view>

#include "desktop/surface/surface.h"

namespace orvex_surface::testing_surface {

using orvex_wm_types::effect::Effect;

inline constexpr std::array<std::string_view, 2> kShared{"// shared\n", "interface WindowInfo { id: string; }\n"};
inline constexpr std::string_view kHead = "\n  /** Wait. */\n  sleep(ms: number): Promise<void>;\n";

inline constexpr std::array<CatalogueEntry, 7> kCatalogue{{
    {Shape::field, "windows", "window.list", "window.list", "(): Promise<WindowInfo[]>", "List windows.", Effect::Read},
    {Shape::plain, "", "computer.leftClick", "computer.leftClick",
     "(args: { coordinate: [number, number] }): Promise<void>", "Click.", Effect::Input},
    {Shape::plain, "", "computer.zoom", "computer.zoom", "(): Promise<void>", "Zoom.", Effect::ReadCapture},
    {Shape::plain, "", "computer.appClick", "computer.app.click", "(args: AppClickArgs): Promise<AppClickResult>",
     "Click in an app.", Effect::Input},
    {Shape::plain, "", "computer.screenshot", "computer.screenshot", "(): Promise<{ image: string; width: number }>",
     "Capture.", Effect::ReadCapture},
    {Shape::plain, "", "browser.comment", "browser.comment.add", "(text: string): Promise<void>", "Add a comment.",
     Effect::Local},
    {Shape::plain, "", "browser.comment", "browser.comment.clear", "(): Promise<void>", "Clear comments.", Effect::Local},
}};

inline constexpr std::array<UndeclaredWire, 2> kUndeclared{{
    {"ask.pending", Effect::Read, "the person's card"},
    {"code.run", Effect::Code, "scripts are the surface"},
}};

inline Surface fixture() {
  return Surface{kShared,
                 {CompactNamespace{"computer",
                                   "interface Shot { image: string; }\ninterface AppClickArgs { app: string; }\n"
                                   "interface AppClickResult { ok: boolean; }\n",
                                   "the computer tools"},
                  CompactNamespace{"browser", "interface BrowserTab { id: number; }\n", "the browser tools"}},
                 kHead,
                 kCatalogue,
                 kUndeclared};
}

}  // namespace orvex_surface::testing_surface
