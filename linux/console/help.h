// Texts the console prints without asking the module.
#pragma once

void print_syntax_help();
void print_aggregator_attributes();
void print_vadapter_attributes();
