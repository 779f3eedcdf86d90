STATUS /* a block
comment */ ADAPTER
# a comment
// another //etc/trunx
STATUS AGGREGATOR team1 # trailing
"quoted words", commas; @ and 
