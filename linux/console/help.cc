#include "help.h"

#include "output.h"

// The HELP text is kept as users have always seen it, including statements
// that the console does not accept and without some that it does.
void print_syntax_help() {
  out_put(
      "Syntax of TRUNX instructions\n\n"
      "    ATTACH <ADAPTER | VADAPTER> <NAME> TO <AGGREGATOR NAME>\n"
      "    BYE | EXIT | QUIT\n"
      "    COMMIT <AGGREGATOR NAME>\n"
      "    CONNECT TRUNX\n"
      "    CREATE AGGREGATOR <NAME>\n"
      "    CREATE VADAPTER <NAME>\n"
      "    DEATTACH <ADAPTER | VADAPTER | AGGREGATOR> <NAME> FROM <AGGREGATOR NAME>\n"
      "    DELETE <ADAPTER | VADAPTER | AGGREGATOR> <NAME>\n"
      "    EXECUTE <FILENAME>\n"
      "    MAP <OUT|IN> PRIORITY <3> TO <4>\n"
      "    ON ADAPTER <NAME> FAIL EXECUTE <user program>\n"
      "    ON FAIL EXECUTE <user program>\n"
      "    HELP\n"
      "    RESTART TRUNX\n"
      "    USE ADAPTER <NAME>\n"
      "    SAVE <FILENAME>\n"
      "    SET <ATTRIB> OF <ADAPTER | VADAPTER | AGGREGATOR> <NAME> TO <ATTRIB VALUE>\n"
      "    SHOW ATTRIBUTES OF <ADAPTER | VADAPTER | AGGREGATOR>\n"
      "    START TRUNX\n"
      "    STATUS [ADAPTER | VADAPTER | AGGREGATOR] [NAME]\n"
      "    STOP TRUNX\n"
      "\n");
}

void print_aggregator_attributes() {
  out_put(
      "ATTRIBUTE NAME: MODE\n"
      "ATTRIBUTE VALUES:\n"
      "\tNONE\n"
      "\t802.3AD\n"
      "\tGLB\n"
      "\tVLB\n"
      "\n"
      "CURRENT SUPPORT ADDITIONAL ATTRIBUTES\n"
      "\tVLAN\n"
      "\n");
}

// "VLAUE" is the console's own spelling, kept so that scripts reading it still match.
void print_vadapter_attributes() {
  out_put(
      "ATTRIBUTE NAME: VLAN_ID\n"
      "ATTRIBUTE VLAUE: 0-8192\n"
      "\n"
      "ATTRIBUTE NAME: PRIORITY_MAP\n"
      "ATTRIBUTE VLAUE: 0-7\n"
      "\n");
}
