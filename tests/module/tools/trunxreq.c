/*
 * trunxreq: sends one request to the teaming module and prints the status
 * it answers, for the rig's scenarios (the console prints no status).
 *
 *   trunxreq [-f N | -F] CODE [NAME [AGGREGATOR | ATTR VALUE]]
 *   trunxreq [-f N | -F] -u
 *
 * Codes 7 to 10 take an aggregator, 12 and 14 an attribute and a value.
 * -u unloads the module instead (as rmmod does) and prints 0 or the errno.
 * -f N fails the N-th fault point the request reaches in the kernel (every
 * allocation failslab may fail, every function fail_function was told of:
 * /proc/thread-self/fail-nth) and prints after the status "injected" when it
 * was reached, "passed K" when the request ended before it, having reached
 * K fault points. -F marks the
 * request's thread for the fault injection that has its task filter on
 * (/proc/thread-self/make-it-fail), for as long as the request runs.
 * Exit status 0 with the status printed; 2 when the I/O control failed.
 */
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

static void usage(void)
{
	fprintf(stderr, "usage: trunxreq [-f N | -F] CODE [NAME [AGGREGATOR | ATTR VALUE]]\n"
			"       trunxreq [-f N | -F] -u\n");
	exit(2);
}

int main(int argc, char **argv)
{
	unsigned char req[40] = { 0 };
	const char *nth = NULL;
	char left[16] = "";
	struct ifreq ifr;
	uint32_t code = 0, status;
	int unload = 0, marked = 0, fault = -1, fd, rc, err, opt;
	ssize_t n;

	while ((opt = getopt(argc, argv, "+f:Fu")) != -1) {
		if (opt == 'f')
			nth = optarg;
		else if (opt == 'F')
			nth = NULL, marked = 1;
		else if (opt == 'u')
			unload = 1;
		else
			usage();
	}
	argv += optind - 1;
	argc -= optind - 1;
	if (unload ? argc != 1 : argc < 2)
		usage();
	if (!unload) {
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
	}
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "trunx");
	ifr.ifr_data = (char *)req;
	/*
	 * Armed just before the request and read back right after it: anything
	 * else this thread asks of the kernel in between would count too.
	 */
	if (nth || marked) {
		const char *knob = nth ? "/proc/thread-self/fail-nth" :
					 "/proc/thread-self/make-it-fail";

		fault = open(knob, O_RDWR);
		if (fault < 0 || write(fault, nth ? nth : "1", nth ? strlen(nth) : 1) < 0) {
			fprintf(stderr, "trunxreq: %s: %s\n", knob, strerror(errno));
			return 2;
		}
	}
	if (unload)
		rc = syscall(SYS_delete_module, "trunx", O_NONBLOCK);
	else
		rc = fd < 0 ? -1 : ioctl(fd, SIOCDEVPRIVATE + 8, &ifr);
	err = errno;
	if (marked && write(fault, "0", 1) < 0) {
		perror("trunxreq: make-it-fail");
		return 2;
	}
	if (nth) {
		n = pread(fault, left, sizeof(left) - 1, 0);
		if (write(fault, "0", 1) < 0 || n <= 0) {
			perror("trunxreq: fail-nth");
			return 2;
		}
		left[n] = 0;
	}
	if (unload) {
		status = rc < 0 ? err : 0;
	} else if (rc < 0) {
		fprintf(stderr, "trunxreq: %s\n", strerror(err));
		return 2;
	} else {
		status = req[4] | req[5] << 8 | req[6] << 16 | (uint32_t)req[7] << 24;
	}
	if (nth)
		printf(atoi(left) == 0 ? "%u injected\n" : "%u passed %d\n", status,
		       atoi(nth) - atoi(left));
	else
		printf("%u\n", status);
	return 0;
}
