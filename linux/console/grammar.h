// The statement reader: recognises one statement per line and runs it.
#pragma once

class Scanner;

// What parse_commands returns.
constexpr int kReaderInputEnded = 0;  // the top-level input ended
constexpr int kReaderBye = 3;         // BYE, EXIT or QUIT ran (release sent, "Bye." printed)

// Reads and runs lines until one of the two results above. A syntax error is
// reported through report_parse_error, which ends the console when the input
// is not a terminal; on a terminal the rest of the line is skipped.
int parse_commands(Scanner& scanner);
