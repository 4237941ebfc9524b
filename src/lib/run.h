#pragma once

namespace glyphbarn_lib {

// The application's entry: configures logging, builds the shell, runs the event loop on the
// main thread. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace glyphbarn_lib
