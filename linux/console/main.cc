/*
 * Hands the command line to console_main, whose result becomes the exit status.
 */
#include "console.h"

int main(int argc, char** argv) { return console_main(argc, argv); }
