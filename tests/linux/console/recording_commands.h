// A command interface that records each call, with the line the scanner was
// on when the call was made, in place of the real handlers.
#pragma once

#include <string>
#include <vector>

class Scanner;

namespace recording {

// Calls as "name(arg,arg) @line", in order. Parse errors are recorded as
// "error(<token text>) @line"; prompts as "prompt".
extern std::vector<std::string> calls;
// The scanner whose line number is recorded (set by the test).
extern const Scanner* scanner;
// What stop_service_cmd returns.
extern int stop_result;

void reset(const Scanner* s);

}  // namespace recording
