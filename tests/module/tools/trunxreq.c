/*
 * trunxreq: sends one request to the teaming module and prints the status
 * it answers, for the rig's scenarios (the console prints no status).
 *
 *   trunxreq CODE [NAME [AGGREGATOR | ATTR VALUE]]
 *
 * Codes 7 to 10 take an aggregator, 12 and 14 an attribute and a value.
 * Exit status 0 with the status printed; 2 when the I/O control failed.
 */
#include <errno.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

static void put32(unsigned char *at, uint32_t v)
{
	at[0] = v;
	at[1] = v >> 8;
	at[2] = v >> 16;
	at[3] = v >> 24;
}

/* A name field: the first 16 characters, zero-padded, no terminator. */
static void put_name(unsigned char *at, const char *name)
{
	memcpy(at, name, strnlen(name, 16));
}

int main(int argc, char **argv)
{
	unsigned char req[40] = { 0 };
	struct ifreq ifr;
	uint32_t code, status;
	int fd;

	if (argc < 2) {
		fprintf(stderr, "usage: trunxreq CODE [NAME [AGGREGATOR | ATTR VALUE]]\n");
		return 2;
	}
	code = strtoul(argv[1], NULL, 0);
	put32(req, code);
	if (argc > 2)
		put_name(req + 8, argv[2]);
	if (argc == 4)
		put_name(req + 24, argv[3]);
	if (argc == 5) {
		put32(req + 24, strtoul(argv[3], NULL, 0));
		put32(req + 28, 4);
		put32(req + 32, strtoul(argv[4], NULL, 0));
	}
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "trunx");
	ifr.ifr_data = (char *)req;
	if (fd < 0 || ioctl(fd, SIOCDEVPRIVATE + 8, &ifr) < 0) {
		fprintf(stderr, "trunxreq: %s\n", strerror(errno));
		return 2;
	}
	status = req[4] | req[5] << 8 | req[6] << 16 | (uint32_t)req[7] << 24;
	printf("%u\n", status);
	return 0;
}
