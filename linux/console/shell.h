// The shell escape: "!" and a command line.
#pragma once

// Runs `text` with the real user's login shell ("-c" text), or an interactive
// login shell when the text is empty, and waits for it. Prints nothing itself.
void run_shell_command(const char* text);
