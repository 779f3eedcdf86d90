// The console's outer shell: command line, input choice, prompt, signals and
// the policy for parse errors.
#pragma once

class Scanner;

int console_main(int argc, char** argv);

// "syntax error at "<token>"" on a terminal, and the line is skipped; else
// "syntax error at line N." and the console ends with status 1.
void report_parse_error(const Scanner& scanner, const char* message);

// The prompt "TRUNX> ", when the input being read is a terminal.
void print_prompt(const Scanner& scanner);
