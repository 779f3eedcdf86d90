eth0 802.3AD 0x10 -5 1.2.3.4 ETH_0 001 ./x a/ /etc/trunx 00-11-22-33-44-55 aa:bb:cc:dd:ee:ff 1:2:3:4:5:6 00:11:22:33:44:556 trunx0 ADAPTERS = LET
