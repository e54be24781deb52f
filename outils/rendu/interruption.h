#pragma once

// Ctrl-C, SIGTERM and SIGHUP during a render: the handler only notes the signal; the render
// loops poll it, remove their temporary files and the tool exits with 128 + the signal.
namespace rendu
{
// A second signal of the same kind acts as usual (kills at once).
void installerInterruptions();

// The signal received, 0 while none was.
int interruption();

// What the handler does; tests use it to interrupt in-process.
void interrompre (int signal);
} // namespace rendu
