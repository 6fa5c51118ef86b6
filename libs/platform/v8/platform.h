// The process's V8: its platform is set up once, on first use, and lives as long as the process.
#pragma once

namespace orvex_v8 {

// Sets up V8 and its platform once per process; every later call returns at once. Safe to call
// from several threads. Everything that creates an isolate calls it first.
void initialize();

}  // namespace orvex_v8
