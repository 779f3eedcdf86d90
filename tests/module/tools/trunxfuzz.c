// SPDX-License-Identifier: GPL-2.0-only
/*
 * trunxfuzz: drives the teaming module's private I/O control the way a
 * system-call fuzzer would, for the rig's scenario "fuzz".
 *
 *   trunxfuzz [-s SEED] [-t SECONDS] [-n COUNT] [-p PROCS] [-i IFNAMES]
 *
 * PROCS worker processes (4 by default) send requests of every code, and of
 * codes the module does not know, with random and boundary field values,
 * in records placed in hostile buffers: NULL, unmapped, read-only, or
 * ending exactly at a page whose next page cannot be touched. Now and then
 * a worker runs a whole sequence instead: an aggregator created, ports and
 * virtual adapters used and attached, attributes set, committed, changed,
 * committed again, deleted. For a while now and then a worker drops
 * CAP_NET_ADMIN, and the module must refuse its changes. Meanwhile one
 * process changes interfaces behind the module's back (renames, removals,
 * masters made by hand, moves to another network namespace and back) and
 * another unloads and loads the module.
 *
 * Every process draws from a pseudo-random stream of its own, derived from
 * SEED and its index, and never from what the module answered: a seed
 * replays the same requests in each worker (and the same choices in the
 * other two), though not the same interleaving. The last lines give each
 * worker's count of requests and a digest of them, to compare replays by.
 * The run ends after SECONDS (60 by default) or COUNT requests in all,
 * whichever comes first.
 *
 * It touches only the dummies it makes (fz0..fz5), the ports named with -i
 * (a comma-separated list), devices it makes by hand (fzbr0, fzhb0) and
 * the devices the module makes for its requests. The ports are only named
 * in requests, so that only the module changes them; but one left in a
 * bond of the module's that was renamed by hand (which the module then no
 * longer owns, nor gives back) is given back at the end, and said so. It
 * leaves its dummies behind (the caller removes them) and the module
 * loaded.
 *
 * Exit status 0; 1 when an answer broke the module's ABI (a status that
 * trunx.h does not define, a write past the record, success for a record
 * the kernel could not have read or written, ...), a process died by a
 * signal or hung, or the module could not be loaded at the end; 2 for a
 * wrong command line.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <linux/capability.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>

/* ---- the module's records (linux/module/trunx.h) ---- */

#define TRUNX_IOCTL	(SIOCDEVPRIVATE + 8)
#define NAME_FIELD	16

enum {
	C_IDENTIFY = 0,
	C_USE_ADAPTER = 1,
	C_CREATE_VADAPTER = 2,
	C_CREATE_AGGREGATOR = 3,
	C_DELETE_ADAPTER = 4,
	C_DELETE_VADAPTER = 5,
	C_DELETE_AGGREGATOR = 6,
	C_ATTACH_ADAPTER = 7,
	C_ATTACH_VADAPTER = 8,
	C_DETACH_ADAPTER = 9,
	C_DETACH_VADAPTER = 10,
	C_QUERY = 11,
	C_SET_AGGREGATOR_ATTR = 12,
	C_SET_VADAPTER_ATTR = 14,
	C_COMMIT = 16,
	C_RELEASE = 17,
	C_COUNT = 18,		/* tallies: index C_COUNT is "any other code" */
};

enum {
	LIST_AGGREGATORS = 0,
	LIST_VADAPTERS = 2,
	QUERY_AGGREGATOR = 3,
	QUERY_ADAPTER = 4,
	QUERY_VADAPTER = 5,
};

#define ATTR_VLAN_ID	0
#define ATTR_PRIORITY	1
#define ATTR_MODE	2
#define MODE_VLAN	0x01

#define S_OK		0
#define S_UNKNOWN	1
#define S_FULL		4
#define S_DENIED	7
#define S_LAST		12	/* statuses 0, 1 and 3 to 12 are defined */

#define BODY_LENGTH	40
#define IDENTIFY_LENGTH	64
#define RELEASE_LENGTH	8
#define LIST_LENGTH	148
#define OBJECT_LENGTH	304
#define QUERY_HEAD	16

/* Offsets in a record. */
#define O_CMD		0
#define O_STATUS	4
#define O_NAME		8
#define O_CREATE_ARG	28
#define O_AGGREGATOR	24
#define O_ATTR		24
#define O_VALUE_LEN	28
#define O_VALUE		32
#define O_SIGNATURE	28
#define O_SUBOP		8
#define O_LENGTH	12
#define O_QUERY_NAME	16
#define O_LIST_COUNT	16
#define O_NADAPTERS	296
#define O_NVADAPTERS	300

#define REC_MAX		512	/* a record and what follows it, checked */
#define REC_SLACK	64	/* bytes before a record, checked too */

static const char *const status_names[S_LAST + 1] = {
	"OK", "UNKNOWN", NULL, "BUSY", "FULL", "AGGREGATOR_EXISTS",
	"BAD_VALUE", "DENIED", "KERNEL_REFUSED", "NOT_RESTORED",
	"NO_MEMORY", "GOING", "INTERRUPTED",
};

static bool known_code(uint32_t code)
{
	return code <= C_SET_AGGREGATOR_ATTR || code == C_SET_VADAPTER_ATTR ||
	       code == C_COMMIT || code == C_RELEASE;
}

/* Codes that change the table or devices: refused without CAP_NET_ADMIN. */
static bool changing_code(uint32_t code)
{
	return (code >= C_USE_ADAPTER && code <= C_DETACH_VADAPTER) ||
	       code == C_SET_AGGREGATOR_ATTR || code == C_SET_VADAPTER_ATTR ||
	       code == C_COMMIT;
}

static uint32_t get32(const uint8_t *at)
{
	return at[0] | at[1] << 8 | at[2] << 16 | (uint32_t)at[3] << 24;
}

static void put32(uint8_t *at, uint32_t v)
{
	at[0] = v;
	at[1] = v >> 8;
	at[2] = v >> 16;
	at[3] = v >> 24;
}

static void put16(uint8_t *at, uint16_t v)
{
	at[0] = v;
	at[1] = v >> 8;
}

/* The bytes the module reads and may write back, by the record's code. */
static uint32_t record_length(const uint8_t *rec)
{
	uint32_t subop = get32(rec + O_SUBOP), length = get32(rec + O_LENGTH);

	switch (get32(rec + O_CMD)) {
	case C_IDENTIFY:
		return IDENTIFY_LENGTH;
	case C_RELEASE:
		return RELEASE_LENGTH;
	case C_QUERY:
		if (subop <= LIST_VADAPTERS && length == LIST_LENGTH)
			return LIST_LENGTH;
		if (subop >= QUERY_AGGREGATOR && subop <= QUERY_VADAPTER &&
		    length == OBJECT_LENGTH)
			return OBJECT_LENGTH;
		return QUERY_HEAD;
	default:
		return BODY_LENGTH;
	}
}

/* ---- pseudo-random streams: splitmix64 seeds xoshiro256** ---- */

struct rng {
	uint64_t s[4];
};

static uint64_t splitmix(uint64_t *x)
{
	uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);

	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

static void rng_seed(struct rng *r, uint64_t seed, unsigned int index)
{
	uint64_t x = seed ^ (0xd1b54a32d192ed03ULL * (index + 1));
	int i;

	for (i = 0; i < 4; i++)
		r->s[i] = splitmix(&x);
}

static uint64_t rotl(uint64_t x, int k)
{
	return (x << k) | (x >> (64 - k));
}

static uint64_t rnd(struct rng *r)
{
	uint64_t *s = r->s, result = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;

	s[2] ^= s[0];
	s[3] ^= s[1];
	s[1] ^= s[2];
	s[0] ^= s[3];
	s[2] ^= t;
	s[3] = rotl(s[3], 45);
	return result;
}

/* 0 to n - 1. */
static uint32_t below(struct rng *r, uint32_t n)
{
	return n ? (uint32_t)(rnd(r) % n) : 0;
}

/* True one time in n. */
static bool one_in(struct rng *r, uint32_t n)
{
	return below(r, n) == 0;
}

static uint32_t pick32(struct rng *r, const uint32_t *v, size_t n)
{
	return v[below(r, n)];
}

#define PICK(r, array) pick32(r, array, sizeof(array) / sizeof(array[0]))

/* ---- what the processes share ---- */

#define MAX_PORTS	8
#define NDUMMIES	6
#define MAX_REPORTS	20

struct port {
	char name[IFNAMSIZ];
	int ifindex;		/* 0: not there at the start */
	bool up;
	int addr_len;
	unsigned char addr[32];
};

struct shared {
	volatile int stop;
	long limit;		/* requests in all; 0: none */
	long taken;		/* requests the workers took towards it */
	long requests;		/* I/O controls made */
	long statuses[S_LAST + 2];	/* the last: undefined ones */
	long errnos[256];
	long sent[C_COUNT + 1];
	long answered_ok[C_COUNT + 1];
	long violations;
	long changes;
	long changes_by_kind[12];
	long reloads;
	long rmmod_refused;
	long modprobe_failed;
	long given_back;
	unsigned long worker_requests[64];
	uint64_t worker_digest[64];	/* of what each worker sent, in order */
	int nports;
	struct port ports[MAX_PORTS];
};

static struct shared *sh;
static uint64_t seed;

static long bump(long *counter)
{
	return __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

static bool stopping(void)
{
	return __atomic_load_n(&sh->stop, __ATOMIC_RELAXED);
}

static void msleep(unsigned int ms)
{
	struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000 };

	while (nanosleep(&ts, &ts) && errno == EINTR)
		;
}

/* Sleeps up to ms, in steps, while the run goes on. */
static void nap(unsigned int ms)
{
	while (ms > 0 && !stopping()) {
		unsigned int step = ms < 50 ? ms : 50;

		msleep(step);
		ms -= step;
	}
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char *fmt, ...)
{
	va_list ap;

	fprintf(stderr, "trunxfuzz: ");
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	exit(1);
}

static const char *errno_name(int e)
{
	const char *name = strerrorname_np(e);

	return name ? name : "?";
}

/* ---- rtnetlink, for the changes behind the module's back ---- */

struct nlreq {
	struct nlmsghdr h;
	struct ifinfomsg ifi;
	char attrs[256];
};

struct link {
	int ifindex;
	unsigned int flags;
	int master;
	char name[IFNAMSIZ];
	char kind[16];
	int addr_len;
	unsigned char addr[32];
};

static unsigned int nl_seq;

static int nl_open(void)
{
	struct timeval tv = { 5, 0 };
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);

	if (fd >= 0)
		setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	return fd;
}

static void nl_begin(struct nlreq *q, int type, int flags, int ifindex)
{
	memset(q, 0, sizeof(*q));
	q->h.nlmsg_len = NLMSG_LENGTH(sizeof(q->ifi));
	q->h.nlmsg_type = type;
	q->h.nlmsg_flags = NLM_F_REQUEST | flags;
	q->h.nlmsg_seq = ++nl_seq;
	q->ifi.ifi_family = AF_UNSPEC;
	q->ifi.ifi_index = ifindex;
}

static struct rtattr *nl_put(struct nlreq *q, int type, const void *data,
			     size_t len)
{
	size_t at = NLMSG_ALIGN(q->h.nlmsg_len);
	struct rtattr *a = (struct rtattr *)((char *)q + at);

	if (at + RTA_SPACE(len) > sizeof(*q))
		die("a netlink message overflowed");
	a->rta_type = type;
	a->rta_len = RTA_LENGTH(len);
	if (len)
		memcpy(RTA_DATA(a), data, len);
	q->h.nlmsg_len = at + RTA_ALIGN(a->rta_len);
	return a;
}

static void nl_put_u32(struct nlreq *q, int type, uint32_t v)
{
	nl_put(q, type, &v, sizeof(v));
}

static void nl_put_str(struct nlreq *q, int type, const char *s)
{
	nl_put(q, type, s, strlen(s) + 1);
}

static void nl_nest_end(struct nlreq *q, struct rtattr *nest)
{
	nest->rta_len = (char *)q + q->h.nlmsg_len - (char *)nest;
}

static void parse_link(struct nlmsghdr *h, struct link *l)
{
	struct ifinfomsg *ifi = NLMSG_DATA(h);
	int len = h->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi));
	struct rtattr *a, *b;
	int blen;

	memset(l, 0, sizeof(*l));
	l->ifindex = ifi->ifi_index;
	l->flags = ifi->ifi_flags;
	for (a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
		switch (a->rta_type) {
		case IFLA_IFNAME:
			snprintf(l->name, sizeof(l->name), "%.*s",
				 (int)RTA_PAYLOAD(a), (char *)RTA_DATA(a));
			break;
		case IFLA_MASTER:
			l->master = *(uint32_t *)RTA_DATA(a);
			break;
		case IFLA_ADDRESS:
			if (RTA_PAYLOAD(a) <= sizeof(l->addr)) {
				l->addr_len = RTA_PAYLOAD(a);
				memcpy(l->addr, RTA_DATA(a), l->addr_len);
			}
			break;
		case IFLA_LINKINFO:
			blen = RTA_PAYLOAD(a);
			for (b = RTA_DATA(a); RTA_OK(b, blen);
			     b = RTA_NEXT(b, blen))
				if (b->rta_type == IFLA_INFO_KIND)
					snprintf(l->kind, sizeof(l->kind),
						 "%.*s", (int)RTA_PAYLOAD(b),
						 (char *)RTA_DATA(b));
			break;
		}
	}
}

/* Sends the request; 0 or a negative errno. A link's answer goes to *l. */
static int nl_talk(int fd, struct nlreq *q, struct link *l)
{
	static char buf[32768];
	struct sockaddr_nl kernel = { .nl_family = AF_NETLINK };
	struct nlmsghdr *h;
	int n;

	if (fd < 0)
		return -EBADF;
	if (sendto(fd, q, q->h.nlmsg_len, 0, (struct sockaddr *)&kernel,
		   sizeof(kernel)) < 0)
		return -errno;
	for (;;) {
		n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -errno;
		for (h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_seq != q->h.nlmsg_seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
			if (h->nlmsg_type == RTM_NEWLINK && l) {
				parse_link(h, l);
				return 0;
			}
		}
	}
}

/* The link of that index (or, index 0, of that name). */
static int link_get(int fd, int ifindex, const char *name, struct link *l)
{
	struct nlreq q;

	nl_begin(&q, RTM_GETLINK, 0, ifindex);
	if (!ifindex)
		nl_put_str(&q, IFLA_IFNAME, name);
	return nl_talk(fd, &q, l);
}

static int link_add(int fd, const char *name, const char *kind)
{
	struct rtattr *info;
	struct nlreq q;

	nl_begin(&q, RTM_NEWLINK, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, 0);
	nl_put_str(&q, IFLA_IFNAME, name);
	info = nl_put(&q, IFLA_LINKINFO, NULL, 0);
	nl_put_str(&q, IFLA_INFO_KIND, kind);
	nl_nest_end(&q, info);
	return nl_talk(fd, &q, NULL);
}

static int link_del(int fd, int ifindex)
{
	struct nlreq q;

	nl_begin(&q, RTM_DELLINK, NLM_F_ACK, ifindex);
	return nl_talk(fd, &q, NULL);
}

static int link_up(int fd, int ifindex, bool up)
{
	struct nlreq q;

	nl_begin(&q, RTM_NEWLINK, NLM_F_ACK, ifindex);
	q.ifi.ifi_change = IFF_UP;
	q.ifi.ifi_flags = up ? IFF_UP : 0;
	return nl_talk(fd, &q, NULL);
}

/* One attribute set on the link: IFLA_MASTER, IFLA_NET_NS_PID, ... */
static int link_set_u32(int fd, int ifindex, int type, uint32_t v)
{
	struct nlreq q;

	nl_begin(&q, RTM_NEWLINK, NLM_F_ACK, ifindex);
	nl_put_u32(&q, type, v);
	return nl_talk(fd, &q, NULL);
}

static int link_rename(int fd, int ifindex, const char *name)
{
	struct nlreq q;

	nl_begin(&q, RTM_NEWLINK, NLM_F_ACK, ifindex);
	nl_put_str(&q, IFLA_IFNAME, name);
	return nl_talk(fd, &q, NULL);
}

static int link_set_addr(int fd, int ifindex, const unsigned char *addr,
			 int len)
{
	struct nlreq q;

	nl_begin(&q, RTM_NEWLINK, NLM_F_ACK, ifindex);
	nl_put(&q, IFLA_ADDRESS, addr, len);
	return nl_talk(fd, &q, NULL);
}

/* Renaming needs the link down; it is brought up again if it was up. */
static int link_rename_down(int fd, const struct link *l, const char *name)
{
	int err;

	if (l->flags & IFF_UP)
		link_up(fd, l->ifindex, false);
	err = link_rename(fd, l->ifindex, name);
	if (l->flags & IFF_UP)
		link_up(fd, l->ifindex, true);
	return err;
}

/* ---- modprobe and rmmod ---- */

static int run(const char *path, const char *arg1, const char *arg2)
{
	pid_t pid = fork();
	int status, null;

	if (pid < 0)
		return -1;
	if (pid == 0) {
		null = open("/dev/null", O_RDWR);
		if (null >= 0) {
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
		}
		execl(path, path, arg1, arg2, (char *)NULL);
		_exit(127);
	}
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

static bool module_loaded(void)
{
	return access("/sys/class/net/trunx", F_OK) == 0;
}

/* ---- the workers ---- */

static const char *const aggregator_names[] = {
	"fza0", "fza1", "fza2", "fza3", "fza4", "fza5",
};
static const char *const vadapter_names[] = {
	"fzv0", "fzv1", "fzv2", "fzv3", "fzv4", "fzv5", "fzv6", "fzv7",
};
static const char *const dummy_names[NDUMMIES] = {
	"fz0", "fz1", "fz2", "fz3", "fz4", "fz5",
};
static const char *const renamed_dummy_names[NDUMMIES] = {
	"fzr0", "fzr1", "fzr2", "fzr3", "fzr4", "fzr5",
};
/* Names of devices the fuzzer makes by hand, and two it never touches. */
static const char *const other_names[] = {
	"fzbr0", "fzhb0", "fzx0", "fzx1", "fzx2", "lo", "trunx",
};
static const char *const odd_literals[] = {
	".", "..", "a/b", "fz:0", "a b", "fz\t1", "-", "fz%d", "%d", "a%d%d",
	"%s", "%", "FZA0", "Trunx", "\xc3\xa9t\xc3\xa9", "\x01\x02", "\x7f",
};

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
#define NRECENT 8

enum name_hint { ANY, AGGREGATOR, VADAPTER, PORT };

enum place {
	IN_BUFFER,	/* in read-write memory, what follows it checked */
	AT_EDGE,	/* ends where an inaccessible page begins */
	SHORT_AT_EDGE,	/* the same, but shorter than its length */
	NULL_DATA,
	LOW_ADDRESS,
	NO_ACCESS,	/* in a PROT_NONE page */
	READ_ONLY,	/* whole, in a PROT_READ page */
	KERNEL_ADDRESS,
	NONCANONICAL,
	IFREQ_NULL,	/* the ifreq itself not there */
	IFREQ_EDGE,	/* the ifreq cut by an inaccessible page */
};

struct worker {
	unsigned int index;
	struct rng r;
	unsigned long n;	/* requests this worker sent */
	uint8_t *area;		/* pages 0-1 read-write, 2 none, 3 read-only */
	size_t page;
	int socks[3];
	bool admin;		/* CAP_NET_ADMIN in the effective set */
	char recent[NRECENT][NAME_FIELD];	/* odd names used lately */
	unsigned int nrecent;
};

static void put_name(uint8_t *field, const char *s)
{
	memset(field, 0, NAME_FIELD);
	memcpy(field, s, strnlen(s, NAME_FIELD));
}

static void fill_random(struct rng *r, uint8_t *p, size_t n)
{
	while (n--)
		*p++ = rnd(r);
}

/* A name no table entry is likely to have, or one used a while ago. */
static void odd_name(struct worker *w, uint8_t *field)
{
	static const char alnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	struct rng *r = &w->r;
	unsigned int i, n;

	if (w->nrecent && one_in(r, 2)) {
		memcpy(field, w->recent[below(r, w->nrecent < NRECENT ?
					      w->nrecent : NRECENT)],
		       NAME_FIELD);
		return;
	}
	memset(field, 0, NAME_FIELD);
	switch (below(r, 8)) {
	case 0:		/* empty */
		break;
	case 1:		/* 16 characters, no terminator */
		for (i = 0; i < NAME_FIELD; i++)
			field[i] = alnum[below(r, sizeof(alnum) - 1)];
		break;
	case 2:		/* the longest a device name can be */
		for (i = 0; i < NAME_FIELD - 1; i++)
			field[i] = alnum[below(r, sizeof(alnum) - 1)];
		break;
	case 3:		/* a known name, garbage after its terminator */
		put_name(field, aggregator_names[below(r, 6)]);
		fill_random(r, field + 5, NAME_FIELD - 5);
		break;
	case 4:		/* control characters and high bytes */
		n = 1 + below(r, 6);
		for (i = 0; i < n; i++)
			field[i] = one_in(r, 2) ? 1 + below(r, 31) :
						  0x80 + below(r, 128);
		break;
	case 5:		/* 16 random bytes */
		fill_random(r, field, NAME_FIELD);
		break;
	default:
		put_name(field, odd_literals[below(r, COUNT_OF(odd_literals))]);
		break;
	}
	memcpy(w->recent[w->nrecent++ % NRECENT], field, NAME_FIELD);
}

static const char *port_name(struct worker *w)
{
	uint32_t i = below(&w->r, NDUMMIES + (uint32_t)sh->nports);

	return i < NDUMMIES ? dummy_names[i] : sh->ports[i - NDUMMIES].name;
}

static void pick_name(struct worker *w, uint8_t *field, enum name_hint hint)
{
	struct rng *r = &w->r;
	uint32_t roll = below(r, 100);

	if (roll < 10) {
		odd_name(w, field);
		return;
	}
	if (roll < 70 && hint != ANY) {
		if (hint == AGGREGATOR)
			put_name(field, aggregator_names[below(r, 6)]);
		else if (hint == VADAPTER)
			put_name(field, vadapter_names[below(r, 8)]);
		else
			put_name(field, port_name(w));
		return;
	}
	switch (below(r, 9)) {
	case 0:
	case 1:
		put_name(field, aggregator_names[below(r, 6)]);
		break;
	case 2:
	case 3:
		put_name(field, vadapter_names[below(r, 8)]);
		break;
	case 4:
	case 5:
	case 6:
		put_name(field, port_name(w));
		break;
	case 7:
		put_name(field, renamed_dummy_names[below(r, NDUMMIES)]);
		break;
	default:
		put_name(field, other_names[below(r, COUNT_OF(other_names))]);
		break;
	}
}

static const uint32_t edge32[] = {
	0, 1, 2, 3, 4, 7, 8, 15, 16, 0x7f, 0x80, 0xff, 0x100, 0xfff, 0x1000,
	0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xfffffffe,
	0xffffffff,
};
static const uint32_t vlan_values[] = {
	0, 1, 2, 100, 4093, 4094, 4095, 4096, 0xffff, 0x10000, 0x10001,
	0xffffffff,
};
static const uint32_t priority_values[] = {
	0, 1, 3, 5, 7, 8, 0xff, 0x100, 0xffffffff,
};
static const uint32_t mode_values[] = {
	0, 1, 2, 3, 4, 5, 8, 9, 0xf, 0x10, 0x11, 0x80, 0xff, 0x80000000,
	0xffffffff,
};
static const uint32_t value_lens[] = {
	4, 4, 4, 4, 0, 1, 2, 3, 5, 8, 0x80000004, 0xffffffff,
};
static const uint32_t query_lengths[] = {
	LIST_LENGTH, OBJECT_LENGTH, 0, 8, 16, 40, 147, 149, 303, 305, 0xffff,
	0xffffffff,
};

static uint32_t pick_code(struct rng *r)
{
	static const uint32_t unknown[] = {
		13, 15, 18, 19, 0x100, 0x10000, 0x80000000, 0x80000010,
		0xffffffff,
	};
	/* Roughly how often each code is sent, out of 100. */
	static const struct { uint32_t code, weight; } table[] = {
		{ C_IDENTIFY, 6 }, { C_USE_ADAPTER, 8 },
		{ C_CREATE_VADAPTER, 6 }, { C_CREATE_AGGREGATOR, 6 },
		{ C_DELETE_ADAPTER, 5 }, { C_DELETE_VADAPTER, 5 },
		{ C_DELETE_AGGREGATOR, 5 }, { C_ATTACH_ADAPTER, 8 },
		{ C_ATTACH_VADAPTER, 6 }, { C_DETACH_ADAPTER, 4 },
		{ C_DETACH_VADAPTER, 4 }, { C_QUERY, 14 },
		{ C_SET_AGGREGATOR_ATTR, 6 }, { C_SET_VADAPTER_ATTR, 7 },
		{ C_COMMIT, 4 }, { C_RELEASE, 2 },
	};
	uint32_t roll = below(r, 100), i;

	for (i = 0; i < COUNT_OF(table); i++) {
		if (roll < table[i].weight)
			return table[i].code;
		roll -= table[i].weight;
	}
	return one_in(r, 3) ? rnd(r) : PICK(r, unknown);
}

/* A random request: its code, then fields that make sense for it, mostly. */
static void random_request(struct worker *w, uint8_t *rec)
{
	struct rng *r = &w->r;
	uint32_t code = pick_code(r), subop, attr;

	if (one_in(r, 3))
		fill_random(r, rec, REC_MAX);
	else
		memset(rec, 0, REC_MAX);
	put32(rec + O_CMD, code);
	put32(rec + O_STATUS, one_in(r, 2) ? 0 : rnd(r));
	switch (code) {
	case C_USE_ADAPTER:
	case C_DELETE_ADAPTER:
		pick_name(w, rec + O_NAME, PORT);
		break;
	case C_CREATE_VADAPTER:
	case C_DELETE_VADAPTER:
		pick_name(w, rec + O_NAME, VADAPTER);
		break;
	case C_CREATE_AGGREGATOR:
	case C_DELETE_AGGREGATOR:
	case C_COMMIT:
		pick_name(w, rec + O_NAME, AGGREGATOR);
		if (one_in(r, 2))
			put16(rec + O_CREATE_ARG, PICK(r, edge32));
		break;
	case C_ATTACH_ADAPTER:
	case C_DETACH_ADAPTER:
		pick_name(w, rec + O_NAME, PORT);
		pick_name(w, rec + O_AGGREGATOR, AGGREGATOR);
		break;
	case C_ATTACH_VADAPTER:
	case C_DETACH_VADAPTER:
		pick_name(w, rec + O_NAME, VADAPTER);
		pick_name(w, rec + O_AGGREGATOR, AGGREGATOR);
		break;
	case C_SET_AGGREGATOR_ATTR:
		pick_name(w, rec + O_NAME, AGGREGATOR);
		attr = one_in(r, 4) ? PICK(r, edge32) : ATTR_MODE;
		put32(rec + O_ATTR, attr);
		put32(rec + O_VALUE_LEN, PICK(r, value_lens));
		put32(rec + O_VALUE, one_in(r, 8) ? rnd(r) : PICK(r, mode_values));
		break;
	case C_SET_VADAPTER_ATTR:
		pick_name(w, rec + O_NAME, VADAPTER);
		attr = one_in(r, 5) ? PICK(r, edge32) : below(r, 2);
		put32(rec + O_ATTR, attr);
		put32(rec + O_VALUE_LEN, PICK(r, value_lens));
		if (one_in(r, 8))
			put32(rec + O_VALUE, rnd(r));
		else if (attr == ATTR_PRIORITY)
			put32(rec + O_VALUE, PICK(r, priority_values));
		else
			put32(rec + O_VALUE, one_in(r, 2) ? 1 + below(r, 4094) :
					     PICK(r, vlan_values));
		break;
	case C_QUERY:
		subop = one_in(r, 6) ? PICK(r, edge32) : below(r, 6);
		put32(rec + O_SUBOP, subop);
		if (one_in(r, 4))
			put32(rec + O_LENGTH, PICK(r, query_lengths));
		else
			put32(rec + O_LENGTH, subop <= LIST_VADAPTERS ?
				LIST_LENGTH : OBJECT_LENGTH);
		pick_name(w, rec + O_QUERY_NAME,
			  subop == QUERY_AGGREGATOR ? AGGREGATOR :
			  subop == QUERY_VADAPTER ? VADAPTER :
			  subop == QUERY_ADAPTER ? PORT : ANY);
		break;
	case C_IDENTIFY:
	case C_RELEASE:
		break;
	default:
		pick_name(w, rec + O_NAME, ANY);
		break;
	}
	/* Now and then, a few bytes anywhere in the record scribbled over. */
	if (one_in(r, 16)) {
		uint32_t i, n = 1 + below(r, 8);

		for (i = 0; i < n; i++)
			rec[below(r, OBJECT_LENGTH)] = rnd(r);
	}
}

static void hex_line(char *out, size_t size, const uint8_t *p, size_t n)
{
	size_t i, at = 0;

	out[0] = 0;
	for (i = 0; i < n && at + 3 < size; i++)
		at += snprintf(out + at, size - at, "%02x", p[i]);
}

/* An answer that breaks the module's ABI: told, with what was sent. */
static void violation(struct worker *w, const uint8_t *rec, const char *fmt,
		      ...)
{
	char hex[2 * 64 + 1], text[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	if (bump(&sh->violations) >= MAX_REPORTS)
		return;
	hex_line(hex, sizeof(hex), rec, 64);
	fprintf(stderr,
		"trunxfuzz: worker %u, request %lu (seed %" PRIu64 "): %s; the record began %s\n",
		w->index, w->n, seed, text, hex);
}

static bool read_caps(struct __user_cap_data_struct *d,
		      struct __user_cap_header_struct *h)
{
	h->version = _LINUX_CAPABILITY_VERSION_3;
	h->pid = 0;
	return syscall(SYS_capget, h, d) == 0;
}

/* CAP_NET_ADMIN raised or dropped in the effective set (kept permitted). */
static void set_admin(struct worker *w, bool on)
{
	struct __user_cap_header_struct h;
	struct __user_cap_data_struct d[2];
	uint32_t bit = 1u << CAP_NET_ADMIN;

	if (!read_caps(d, &h))
		return;
	if (on)
		d[0].effective |= bit & d[0].permitted;
	else
		d[0].effective &= ~bit;
	syscall(SYS_capset, &h, d);
	if (read_caps(d, &h))
		w->admin = d[0].effective & bit;
}

/* Checks an answer the module gave (the ioctl returned 0). */
static void check_answer(struct worker *w, const uint8_t *sent,
			 const uint8_t *got, uint32_t length)
{
	uint32_t code = get32(sent + O_CMD), status = get32(got + O_STATUS);
	uint32_t subop = get32(sent + O_SUBOP);

	bump(&sh->statuses[status <= S_LAST ? status : S_LAST + 1]);
	if (status == S_OK)
		bump(&sh->answered_ok[known_code(code) ? code : C_COUNT]);
	if (status > S_LAST || !status_names[status]) {
		violation(w, sent, "status %" PRIu32 ", which trunx.h does not define",
			  status);
		return;
	}
	if (!known_code(code) && status != S_UNKNOWN)
		violation(w, sent, "code %#" PRIx32 " is unknown, answered %s instead of UNKNOWN",
			  code, status_names[status]);
	if (changing_code(code) && !w->admin && status != S_DENIED)
		violation(w, sent, "code %" PRIu32 " without CAP_NET_ADMIN answered %s, not DENIED",
			  code, status_names[status]);
	if (status == S_DENIED && (w->admin || !changing_code(code)))
		violation(w, sent, "code %" PRIu32 " answered DENIED though %s",
			  code, w->admin ? "the caller has CAP_NET_ADMIN" :
			  "it changes nothing");
	if (code == C_QUERY && length == QUERY_HEAD && status != S_FULL)
		violation(w, sent, "a query of subop %" PRIu32 " and length %" PRIu32 " answered %s, not FULL",
			  subop, get32(sent + O_LENGTH), status_names[status]);
	if (status != S_OK)
		return;
	if (code == C_IDENTIFY && memcmp(got + O_SIGNATURE, "TRUNX", 6))
		violation(w, sent, "IDENTIFY answered OK without the signature TRUNX");
	if (code == C_QUERY && length == LIST_LENGTH &&
	    get32(got + O_LIST_COUNT) > 8)
		violation(w, sent, "a list of %" PRIu32 " names, in a record that holds 8",
			  get32(got + O_LIST_COUNT));
	if (code == C_QUERY && length == OBJECT_LENGTH &&
	    subop == QUERY_AGGREGATOR &&
	    (get32(got + O_NADAPTERS) > 8 || get32(got + O_NVADAPTERS) > 8))
		violation(w, sent, "an aggregator of %" PRIu32 " adapters and %" PRIu32 " virtual adapters, in a record that holds 8 of each",
			  get32(got + O_NADAPTERS), get32(got + O_NVADAPTERS));
}

static bool next_request(struct worker *w)
{
	if (stopping())
		return false;
	if (sh->limit && bump(&sh->taken) >= sh->limit) {
		sh->stop = 1;
		return false;
	}
	w->n++;
	return true;
}

/* FNV-1a over what the worker sends: two replays compare by it. */
static void digest(struct worker *w, const void *p, size_t n)
{
	const uint8_t *b = p;
	uint64_t h = sh->worker_digest[w->index];

	while (n--)
		h = (h ^ *b++) * 0x100000001b3ULL;
	sh->worker_digest[w->index] = h;
	sh->worker_requests[w->index] = w->n;
}

/* Sends the record, placed as `place` says, and checks what came back. */
static void send_request(struct worker *w, const uint8_t *rec,
			 enum place place)
{
	static uint8_t before[REC_SLACK + REC_MAX];
	struct rng *r = &w->r;
	uint32_t length = record_length(rec), code = get32(rec + O_CMD);
	uint8_t *ro = w->area + 3 * w->page, *edge = w->area + 2 * w->page;
	uint8_t *data = NULL, *start = NULL;
	struct ifreq ifr, *ifrp = &ifr;
	bool trunx = true, ours = true;
	unsigned long cmd = TRUNX_IOCTL;
	uint32_t k;
	int fd, ret, err;

	/* Which interface, which private request, which socket. */
	memset(&ifr, 0, sizeof(ifr));
	strcpy(ifr.ifr_name, "trunx");
	if (one_in(r, 16))	/* garbage after the terminator */
		fill_random(r, (uint8_t *)ifr.ifr_name + 6, IFNAMSIZ - 6);
	if (one_in(r, 100)) {
		trunx = false;
		if (one_in(r, 4))	/* no such interface, no terminator */
			memcpy(ifr.ifr_name, "trunxtrunxtrunxt", IFNAMSIZ);
		else
			snprintf(ifr.ifr_name, IFNAMSIZ, "%s",
				 dummy_names[below(r, NDUMMIES)]);
	}
	if (trunx && one_in(r, 100)) {	/* another private request */
		cmd = SIOCDEVPRIVATE + below(r, 16);
		ours = cmd == TRUNX_IOCTL;
	}
	fd = w->socks[one_in(r, 8) ? 1 + below(r, 2) : 0];

	switch (place) {
	case IN_BUFFER:
		start = w->area + below(r, REC_SLACK) + REC_SLACK;
		fill_random(r, start - REC_SLACK, REC_SLACK);
		memcpy(start, rec, REC_MAX);
		memcpy(before, start - REC_SLACK, sizeof(before));
		data = start;
		break;
	case AT_EDGE:
		start = edge - length;
		memcpy(start, rec, length);
		data = start;
		break;
	case SHORT_AT_EDGE:
		k = below(r, length);
		memcpy(edge - k, rec, k);
		data = edge - k;
		break;
	case NULL_DATA:
		break;
	case LOW_ADDRESS:
		data = (uint8_t *)(uintptr_t)(1 + below(r, 0xfff));
		break;
	case NO_ACCESS:
		data = edge + below(r, w->page);
		break;
	case READ_ONLY:
		mprotect(ro, w->page, PROT_READ | PROT_WRITE);
		data = ro + below(r, w->page - REC_MAX);
		memcpy(data, rec, REC_MAX);
		mprotect(ro, w->page, PROT_READ);
		break;
	case KERNEL_ADDRESS:
		data = (uint8_t *)(uintptr_t)(one_in(r, 2) ?
			0xffffffff81000000ULL : 0xffff888000000000ULL +
			below(r, 1 << 20) * 16);
		break;
	case NONCANONICAL:
		data = (uint8_t *)(uintptr_t)(one_in(r, 2) ?
			0x0000800000000000ULL : 0x8000000000000000ULL);
		break;
	case IFREQ_NULL:
		ifrp = NULL;
		break;
	case IFREQ_EDGE:
		ifr.ifr_data = (char *)w->area;
		ifrp = (struct ifreq *)(edge - below(r, sizeof(ifr)));
		memcpy(ifrp, &ifr, edge - (uint8_t *)ifrp);
		break;
	}
	if (ifrp == &ifr)
		ifr.ifr_data = (char *)data;

	digest(w, rec, REC_MAX);
	digest(w, &place, sizeof(place));
	digest(w, ifr.ifr_name, IFNAMSIZ);
	digest(w, &cmd, sizeof(cmd));
	bump(&sh->requests);
	bump(&sh->sent[known_code(code) ? code : C_COUNT]);
	ret = ioctl(fd, cmd, ifrp);
	err = errno;
	if (ret < 0) {
		bump(&sh->errnos[err < 256 ? err : 255]);
		if (trunx && ours && err == EFAULT &&
		    (place == IN_BUFFER || place == AT_EDGE))
			violation(w, rec, "EFAULT for a record %s",
				  place == AT_EDGE ?
				  "that ends exactly where its length does: the module reads or writes past it" :
				  "in readable, writable memory");
		return;
	}
	if (!ours) {
		violation(w, rec, "private request %lu answered, the module's is %d",
			  cmd - SIOCDEVPRIVATE, TRUNX_IOCTL - SIOCDEVPRIVATE);
		return;
	}
	if (place != IN_BUFFER && place != AT_EDGE) {
		violation(w, rec, "success for a record the kernel cannot have %s (placement %d)",
			  place == READ_ONLY ? "written back" : "read", place);
		return;
	}
	if (!trunx)
		return;
	check_answer(w, rec, data, length);
	if (place == IN_BUFFER &&
	    (memcmp(start + length, before + REC_SLACK + length,
		    REC_MAX - length) ||
	     memcmp(start - REC_SLACK, before, REC_SLACK)))
		violation(w, rec, "bytes outside the record (%" PRIu32 " bytes for code %#" PRIx32 ") were written",
			  length, code);
}

static enum place pick_place(struct rng *r)
{
	uint32_t roll = below(r, 1000);

	if (roll < 700)
		return IN_BUFFER;
	if (roll < 850)
		return AT_EDGE;
	if (roll < 900)
		return SHORT_AT_EDGE;
	if (roll < 925)
		return READ_ONLY;
	if (roll < 940)
		return NO_ACCESS;
	if (roll < 955)
		return NULL_DATA;
	if (roll < 965)
		return LOW_ADDRESS;
	if (roll < 975)
		return KERNEL_ADDRESS;
	if (roll < 985)
		return NONCANONICAL;
	if (roll < 992)
		return IFREQ_NULL;
	return IFREQ_EDGE;
}

/* One request of a sequence: well formed, mostly in plain memory. */
static void step(struct worker *w, uint32_t code, const char *name,
		 const char *aggregator)
{
	uint8_t rec[REC_MAX];

	if (!next_request(w))
		return;
	memset(rec, 0, sizeof(rec));
	put32(rec + O_CMD, code);
	put_name(rec + O_NAME, name);
	if (aggregator)
		put_name(rec + O_AGGREGATOR, aggregator);
	send_request(w, rec, one_in(&w->r, 6) ? AT_EDGE : IN_BUFFER);
}

static void step_attr(struct worker *w, uint32_t code, const char *name,
		      uint32_t attr, uint32_t value)
{
	uint8_t rec[REC_MAX];

	if (!next_request(w))
		return;
	memset(rec, 0, sizeof(rec));
	put32(rec + O_CMD, code);
	put_name(rec + O_NAME, name);
	put32(rec + O_ATTR, attr);
	put32(rec + O_VALUE_LEN, 4);
	put32(rec + O_VALUE, value);
	send_request(w, rec, one_in(&w->r, 6) ? AT_EDGE : IN_BUFFER);
}

static void step_query(struct worker *w, uint32_t subop, const char *name)
{
	uint8_t rec[REC_MAX];

	if (!next_request(w))
		return;
	memset(rec, 0, sizeof(rec));
	put32(rec + O_CMD, C_QUERY);
	put32(rec + O_SUBOP, subop);
	put32(rec + O_LENGTH, subop <= LIST_VADAPTERS ? LIST_LENGTH :
						       OBJECT_LENGTH);
	put_name(rec + O_QUERY_NAME, name);
	send_request(w, rec, one_in(&w->r, 4) ? AT_EDGE : IN_BUFFER);
}

static uint32_t some_vlan(struct rng *r)
{
	return one_in(r, 10) ? PICK(r, vlan_values) : 1 + below(r, 4094);
}

/* A name of the pool, or now and then an odd one (as a string). */
static void storm_name(struct worker *w, char *name, enum name_hint hint)
{
	uint8_t field[NAME_FIELD];

	if (one_in(&w->r, 6))
		odd_name(w, field);
	else
		put_name(field, hint == AGGREGATOR ?
			 aggregator_names[below(&w->r, 6)] :
			 vadapter_names[below(&w->r, 8)]);
	memcpy(name, field, NAME_FIELD);
	name[NAME_FIELD] = 0;
}

/*
 * A team made, committed, changed, committed again and deleted: the COMMIT
 * and DELETE storm. Its names are mostly the pools', so workers run into
 * each other's aggregators, ports and virtual adapters.
 */
static void storm(struct worker *w)
{
	struct rng *r = &w->r;
	char a[NAME_FIELD + 1], vads[3][NAME_FIELD + 1];
	const char *ports[4];
	uint32_t nports = below(r, 5), nvads = below(r, 4), i, rounds, mode;

	storm_name(w, a, AGGREGATOR);
	step(w, C_CREATE_AGGREGATOR, a, NULL);
	for (i = 0; i < nports; i++) {
		ports[i] = port_name(w);
		step(w, C_USE_ADAPTER, ports[i], NULL);
		step(w, C_ATTACH_ADAPTER, ports[i], a);
	}
	for (i = 0; i < nvads; i++) {
		storm_name(w, vads[i], VADAPTER);
		step(w, C_CREATE_VADAPTER, vads[i], NULL);
		step_attr(w, C_SET_VADAPTER_ATTR, vads[i], ATTR_VLAN_ID,
			  some_vlan(r));
		step_attr(w, C_SET_VADAPTER_ATTR, vads[i], ATTR_PRIORITY,
			  below(r, one_in(r, 10) ? 16 : 8));
		step(w, C_ATTACH_VADAPTER, vads[i], a);
	}
	mode = below(r, 16);
	if (nvads && !one_in(r, 5))
		mode |= MODE_VLAN;
	step_attr(w, C_SET_AGGREGATOR_ATTR, a, ATTR_MODE, mode);
	step(w, C_COMMIT, a, NULL);
	rounds = below(r, 4);
	while (rounds--) {
		switch (below(r, 6)) {
		case 0:
			step_attr(w, C_SET_AGGREGATOR_ATTR, a, ATTR_MODE,
				  below(r, 16));
			break;
		case 1:
			if (nports)
				step(w, C_DETACH_ADAPTER,
				     ports[below(r, nports)], a);
			break;
		case 2: {
			const char *p = port_name(w);

			step(w, C_USE_ADAPTER, p, NULL);
			step(w, C_ATTACH_ADAPTER, p, a);
			break;
		}
		case 3:
			if (nvads)
				step_attr(w, C_SET_VADAPTER_ATTR,
					  vads[below(r, nvads)], ATTR_VLAN_ID,
					  some_vlan(r));
			break;
		case 4:
			if (nvads)
				step_attr(w, C_SET_VADAPTER_ATTR,
					  vads[below(r, nvads)], ATTR_PRIORITY,
					  below(r, 8));
			break;
		default:
			if (nvads)
				step(w, C_DETACH_VADAPTER,
				     vads[below(r, nvads)], a);
			break;
		}
		step_query(w, QUERY_AGGREGATOR, a);
		step(w, C_COMMIT, a, NULL);
	}
	step_query(w, below(r, 3), "");
	if (one_in(r, 4))
		return;		/* left for others to find */
	step(w, C_DELETE_AGGREGATOR, a, NULL);
	for (i = 0; i < nvads; i++)
		if (one_in(r, 2))
			step(w, C_DELETE_VADAPTER, vads[i], NULL);
	for (i = 0; i < nports; i++)
		if (one_in(r, 2))
			step(w, C_DELETE_ADAPTER, ports[i], NULL);
}

static void worker_main(unsigned int index)
{
	struct worker *w = calloc(1, sizeof(*w));
	struct __user_cap_header_struct h;
	struct __user_cap_data_struct d[2];
	uint8_t rec[REC_MAX];
	struct rng *r;

	if (!w)
		die("worker %u: out of memory", index);
	r = &w->r;
	w->index = index;
	rng_seed(r, seed, index);
	sh->worker_digest[index] = 0xcbf29ce484222325ULL;
	w->page = sysconf(_SC_PAGESIZE);
	w->area = mmap(NULL, 4 * w->page, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (w->area == MAP_FAILED ||
	    mprotect(w->area + 2 * w->page, w->page, PROT_NONE) ||
	    mprotect(w->area + 3 * w->page, w->page, PROT_READ))
		die("worker %u: mmap: %s", index, strerror(errno));
	w->socks[0] = socket(AF_INET, SOCK_DGRAM, 0);
	w->socks[1] = socket(AF_UNIX, SOCK_DGRAM, 0);
	w->socks[2] = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (w->socks[0] < 0 || w->socks[1] < 0 || w->socks[2] < 0)
		die("worker %u: socket: %s", index, strerror(errno));
	w->admin = read_caps(d, &h) &&
		   (d[0].effective & (1u << CAP_NET_ADMIN));
	while (!stopping()) {
		/* Now and then, requests without CAP_NET_ADMIN for a while. */
		if (w->admin ? one_in(r, 400) : one_in(r, 40))
			set_admin(w, !w->admin);
		if (one_in(r, 40)) {
			storm(w);
			continue;
		}
		random_request(w, rec);
		if (!next_request(w))
			break;
		send_request(w, rec, pick_place(r));
	}
	_exit(0);
}

/* ---- behind the module's back ---- */

enum made_by_hand { HAND_BRIDGE, HAND_BOND, LEFTOVER };

struct tracked {
	bool used;
	enum made_by_hand what;
	int ifindex;
	char name[IFNAMSIZ];
	char was[IFNAMSIZ];	/* LEFTOVER: the module's name for it */
};

struct changer {
	struct rng r;
	int nl;
	char dummy[NDUMMIES][IFNAMSIZ];	/* its name now: fzN or fzrN */
	struct tracked made[12];	/* 0: the bridge, 1: the bond */
	unsigned int next_leftover;
};

/* The dummy's link now, if it is there and still a dummy. */
static bool dummy_link(struct changer *c, int i, struct link *l)
{
	return link_get(c->nl, 0, c->dummy[i], l) == 0 &&
	       !strcmp(l->kind, "dummy");
}

/* A device the fuzzer made by hand, if it is still there as it was. */
static bool tracked_link(struct changer *c, struct tracked *t, struct link *l)
{
	return t->used && link_get(c->nl, t->ifindex, NULL, l) == 0 &&
	       !strcmp(l->name, t->name);
}

static bool is_tracked(struct changer *c, int ifindex)
{
	unsigned int i;

	for (i = 0; i < COUNT_OF(c->made); i++)
		if (c->made[i].used && c->made[i].ifindex == ifindex)
			return true;
	return false;
}

/* The hand-made bridge (0) or bond (1), made when missing; 0 if none. */
static int hand_master(struct changer *c, int which)
{
	static const char *const names[] = { "fzbr0", "fzhb0" };
	static const char *const kinds[] = { "bridge", "bond" };
	struct tracked *t = &c->made[which];
	struct link l;

	if (tracked_link(c, t, &l))
		return l.ifindex;
	t->used = false;
	if (link_add(c->nl, names[which], kinds[which]) ||
	    link_get(c->nl, 0, names[which], &l) ||
	    strcmp(l.kind, kinds[which]))
		return 0;
	t->used = true;
	t->what = which ? HAND_BOND : HAND_BRIDGE;
	t->ifindex = l.ifindex;
	snprintf(t->name, sizeof(t->name), "%s", names[which]);
	return l.ifindex;
}

/* A bond (or VLAN device) of the module's, by a name of the pool. */
static bool module_device(struct changer *c, bool vlan, uint32_t pick,
			  struct link *l)
{
	const char *name = vlan ? vadapter_names[pick % 8] :
				  aggregator_names[pick % 6];

	return link_get(c->nl, 0, name, l) == 0 &&
	       !strcmp(l->kind, vlan ? "vlan" : "bond") &&
	       !is_tracked(c, l->ifindex);
}

static int make_dummy(int nl, const char *name)
{
	struct link l;
	int err = link_add(nl, name, "dummy");

	if (err && err != -EEXIST)
		return err;
	if (link_get(nl, 0, name, &l) || strcmp(l.kind, "dummy"))
		return err ? err : -ENODEV;
	return link_up(nl, l.ifindex, true);
}

/*
 * Moves the link into a new network namespace, of a child that moves it
 * back (or, when its name is taken meanwhile, removes it) after a while.
 */
static bool away_and_back(struct changer *c, const struct link *l,
			  unsigned char delay)
{
	int ready[2], go[2], status, home, fd, back;
	struct link there;
	bool moved;
	pid_t pid;
	char byte;

	if (pipe(ready) || pipe(go))
		return false;
	pid = fork();
	if (pid == 0) {
		home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
		if (home < 0 || unshare(CLONE_NEWNET) ||
		    write(ready[1], "r", 1) != 1)
			_exit(3);
		if (read(go[0], &byte, 1) != 1 || byte == 'x')
			_exit(0);
		msleep((unsigned char)byte);
		fd = nl_open();
		if (link_get(fd, 0, l->name, &there))
			_exit(2);
		back = link_set_u32(fd, there.ifindex, IFLA_NET_NS_FD, home);
		if (back)
			link_del(fd, there.ifindex);
		_exit(back ? 1 : 0);
	}
	close(ready[1]);
	close(go[0]);
	moved = false;
	if (pid > 0 && read(ready[0], &byte, 1) == 1) {
		moved = !link_set_u32(c->nl, l->ifindex, IFLA_NET_NS_PID, pid);
		byte = moved ? delay : 'x';
		if (write(go[1], &byte, 1) != 1)
			moved = false;
	}
	close(ready[0]);
	close(go[1]);
	if (pid > 0)
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
			;
	return moved;
}

/* A leftover of the module's, renamed by hand; -i ports in it noted. */
static bool rename_away(struct changer *c, const struct link *l)
{
	struct tracked *t = NULL;
	char name[IFNAMSIZ];
	unsigned int i;

	for (i = 2; i < COUNT_OF(c->made); i++)
		if (!c->made[i].used)
			t = &c->made[i];
	if (!t)
		return false;
	snprintf(name, sizeof(name), "fzx%u", c->next_leftover++ % 10);
	if (link_rename_down(c->nl, l, name))
		return false;
	t->used = true;
	t->what = LEFTOVER;
	t->ifindex = l->ifindex;
	snprintf(t->name, sizeof(t->name), "%s", name);
	snprintf(t->was, sizeof(t->was), "%s", l->name);
	return true;
}

/*
 * One change; true when something changed. Every choice is drawn first,
 * whatever the state turns out to be, so that a seed replays them.
 */
static bool change(struct changer *c, uint32_t *kind)
{
	struct rng *r = &c->r;
	uint32_t what = below(r, 12), i = below(r, NDUMMIES), pick = rnd(r);
	uint32_t delay = below(r, 100);
	bool flip = one_in(r, 2), rarely = one_in(r, 4), done = false;
	int master, err;
	struct link l, m;

	*kind = what;
	switch (what) {
	case 0:	/* a dummy port renamed, and back */
		if (!dummy_link(c, i, &l))
			return false;
		if (!strcmp(c->dummy[i], dummy_names[i])) {
			if (link_rename_down(c->nl, &l, renamed_dummy_names[i]))
				return false;
			snprintf(c->dummy[i], IFNAMSIZ, "%s",
				 renamed_dummy_names[i]);
			msleep(delay / 4);
		}
		/* (Also one that an earlier change could not name back.) */
		if (!link_rename_down(c->nl, &l, dummy_names[i]))
			snprintf(c->dummy[i], IFNAMSIZ, "%s", dummy_names[i]);
		return true;
	case 1:	/* a dummy removed */
		return dummy_link(c, i, &l) && !link_del(c->nl, l.ifindex);
	case 2:	/* every missing dummy made again */
		for (i = 0; i < NDUMMIES; i++) {
			if (dummy_link(c, i, &l))
				continue;
			snprintf(c->dummy[i], IFNAMSIZ, "%s", dummy_names[i]);
			done |= !make_dummy(c->nl, dummy_names[i]);
		}
		return done;
	case 3:	/* a bond of the module's removed */
		return module_device(c, false, pick, &l) &&
		       !link_del(c->nl, l.ifindex);
	case 4:	/* a VLAN device of the module's removed */
		return module_device(c, true, pick, &l) &&
		       !link_del(c->nl, l.ifindex);
	case 5:	/* a bond or VLAN device of the module's into a bridge */
		if (!module_device(c, flip, pick, &l))
			return false;
		master = hand_master(c, 0);
		return master &&
		       !link_set_u32(c->nl, l.ifindex, IFLA_MASTER, master);
	case 6:	/* a bond of the module's into a bond made by hand */
		if (!module_device(c, false, pick, &l))
			return false;
		master = hand_master(c, 1);
		if (!master)
			return false;
		link_up(c->nl, l.ifindex, false);
		err = link_set_u32(c->nl, l.ifindex, IFLA_MASTER, master);
		if (err)
			link_up(c->nl, l.ifindex, true);
		return !err;
	case 7:	/* a dummy out of its master, or into the bond made by hand */
		if (!dummy_link(c, i, &l))
			return false;
		if (l.master) {
			err = link_set_u32(c->nl, l.ifindex, IFLA_MASTER, 0);
			link_up(c->nl, l.ifindex, true);
			return !err;
		}
		master = hand_master(c, 1);
		if (!master)
			return false;
		link_up(c->nl, l.ifindex, false);
		err = link_set_u32(c->nl, l.ifindex, IFLA_MASTER, master);
		if (err)
			link_up(c->nl, l.ifindex, true);
		return !err;
	case 8:	/* a bond or VLAN device of the module's renamed */
		return module_device(c, flip, pick, &l) && rename_away(c, &l);
	case 9:	/* a dummy, or a VLAN device, to another namespace and back */
		if (rarely ? !module_device(c, true, pick, &l) :
			     !dummy_link(c, i, &l))
			return false;
		done = away_and_back(c, &l, delay);
		if (!rarely && dummy_link(c, i, &m))
			link_up(c->nl, m.ifindex, true);
		return done;
	case 10: /* the bridge or the bond made by hand removed */
		i = flip;
		if (!tracked_link(c, &c->made[i], &l))
			return false;
		c->made[i].used = false;
		return !link_del(c->nl, l.ifindex);
	default: /* a dummy down and up */
		if (!dummy_link(c, i, &l))
			return false;
		link_up(c->nl, l.ifindex, false);
		msleep(delay / 5);
		return !link_up(c->nl, l.ifindex, true);
	}
}

/*
 * Whatever the changes left: dummies named as they were, and the devices
 * made by hand removed. A port named with -i that was in a bond renamed by
 * hand (which the module no longer owns, and so will not give back) is
 * given back here, as the module would have: its address, and up.
 */
static void tidy_up(struct changer *c)
{
	struct link l, p;
	unsigned int i;
	int j;

	for (i = 0; i < NDUMMIES; i++) {
		if (!strcmp(c->dummy[i], dummy_names[i]) || !dummy_link(c, i, &l))
			continue;
		if (link_rename_down(c->nl, &l, dummy_names[i]))
			link_del(c->nl, l.ifindex);
	}
	for (i = COUNT_OF(c->made); i-- > 0;) {
		struct tracked *t = &c->made[i];
		bool held[MAX_PORTS] = { false };

		if (!tracked_link(c, t, &l)) {
			t->used = false;
			continue;
		}
		for (j = 0; j < sh->nports; j++)
			held[j] = link_get(c->nl, sh->ports[j].ifindex, NULL, &p) == 0 &&
				  p.master == l.ifindex;
		if (link_del(c->nl, l.ifindex))
			fprintf(stderr, "trunxfuzz: %s could not be removed\n",
				t->name);
		t->used = false;
		for (j = 0; j < sh->nports; j++) {
			struct port *port = &sh->ports[j];

			if (!held[j])
				continue;
			if (t->what != LEFTOVER) {
				/* Never put there: the port is left as it is. */
				fprintf(stderr, "trunxfuzz: %s was a port of %s, made by hand\n",
					port->name, t->name);
				continue;
			}
			printf("trunxfuzz: %s was a port of %s (the module's %s, renamed by hand, no longer the module's): given back by hand\n",
			       port->name, t->name, t->was);
			if (link_get(c->nl, port->ifindex, NULL, &p) == 0 &&
			    port->addr_len && port->addr_len == p.addr_len &&
			    memcmp(port->addr, p.addr, p.addr_len))
				link_set_addr(c->nl, port->ifindex, port->addr,
					      port->addr_len);
			if (port->up)
				link_up(c->nl, port->ifindex, true);
			bump(&sh->given_back);
		}
	}
}

static void changer_main(unsigned int index)
{
	struct changer *c = calloc(1, sizeof(*c));
	uint32_t kind;
	int i;

	if (!c)
		die("changer: out of memory");
	rng_seed(&c->r, seed, index);
	c->nl = nl_open();
	if (c->nl < 0)
		die("changer: netlink: %s", strerror(errno));
	for (i = 0; i < NDUMMIES; i++)
		snprintf(c->dummy[i], IFNAMSIZ, "%s", dummy_names[i]);
	while (!stopping()) {
		nap(20 + below(&c->r, 180));
		if (!stopping() && change(c, &kind)) {
			bump(&sh->changes);
			bump(&sh->changes_by_kind[kind]);
		}
	}
	tidy_up(c);
	_exit(0);
}

/* ---- unloading and loading ---- */

static bool load_module(void)
{
	int tries;

	for (tries = 0; tries < 10; tries++) {
		if (run("/sbin/modprobe", "trunx", NULL) == 0 && module_loaded())
			return true;
		msleep(200);
	}
	return module_loaded();
}

static void reloader_main(unsigned int index)
{
	struct rng r;

	rng_seed(&r, seed, index);
	while (!stopping()) {
		nap(500 + below(&r, 3500));
		if (stopping())
			break;
		if (run("/sbin/rmmod", "trunx", NULL) != 0) {
			bump(&sh->rmmod_refused);
			continue;
		}
		msleep(below(&r, 300));
		if (load_module())
			bump(&sh->reloads);
		else
			bump(&sh->modprobe_failed);
	}
	if (!load_module()) {
		fprintf(stderr, "trunxfuzz: modprobe trunx fails at the end\n");
		_exit(1);
	}
	_exit(0);
}

/* ---- the run ---- */

static void usage(void)
{
	fprintf(stderr, "usage: trunxfuzz [-s SEED] [-t SECONDS] [-n COUNT] [-p PROCS] [-i IFNAMES]\n");
	exit(2);
}

static unsigned long number(const char *s, unsigned long max)
{
	unsigned long long v;
	char *end;

	errno = 0;
	v = strtoull(s, &end, 10);
	if (errno || end == s || *end || v > max)
		usage();
	return v;
}

static void add_ports(const char *list)
{
	char copy[256], *name, *save = NULL;

	if (strlen(list) >= sizeof(copy))
		usage();
	strcpy(copy, list);
	for (name = strtok_r(copy, ",", &save); name;
	     name = strtok_r(NULL, ",", &save)) {
		if (sh->nports == MAX_PORTS || strlen(name) >= IFNAMSIZ) {
			fprintf(stderr, "trunxfuzz: at most %d ports, each a name shorter than %d\n",
				MAX_PORTS, IFNAMSIZ);
			exit(2);
		}
		snprintf(sh->ports[sh->nports++].name, IFNAMSIZ, "%s", name);
	}
}

struct child {
	pid_t pid;
	const char *what;
	unsigned int index;
	bool done;
};

/* Reaps what ended; false when one of them failed. */
static bool reap(struct child *kids, int n, bool block)
{
	bool ok = true;
	int i, status;
	pid_t pid;

	while ((pid = waitpid(-1, &status, block ? 0 : WNOHANG)) > 0) {
		for (i = 0; i < n; i++) {
			if (kids[i].pid != pid)
				continue;
			kids[i].done = true;
			if (WIFSIGNALED(status)) {
				fprintf(stderr, "trunxfuzz: %s %u killed by signal %d (%s)\n",
					kids[i].what, kids[i].index,
					WTERMSIG(status), strsignal(WTERMSIG(status)));
				ok = false;
			} else if (WEXITSTATUS(status)) {
				fprintf(stderr, "trunxfuzz: %s %u exited %d\n",
					kids[i].what, kids[i].index,
					WEXITSTATUS(status));
				ok = false;
			}
		}
		block = false;
	}
	return ok;
}

static int alive(const struct child *kids, int n, const char *what)
{
	int i, count = 0;

	for (i = 0; i < n; i++)
		if (!kids[i].done && (!what || !strcmp(kids[i].what, what)))
			count++;
	return count;
}

static void show_file(pid_t pid, const char *file)
{
	char path[64], buf[2048];
	ssize_t n;
	int fd;

	snprintf(path, sizeof(path), "/proc/%d/%s", (int)pid, file);
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n > 0) {
		buf[n] = 0;
		fprintf(stderr, "trunxfuzz:   %s: %s%s", file, buf,
			buf[n - 1] == '\n' ? "" : "\n");
	}
}

/* What change() does, by its number. */
static const char *const change_names[12] = {
	"dummy-renamed", "dummy-removed", "dummies-made", "bond-removed",
	"vlan-removed", "into-bridge", "bond-into-bond", "dummy-master",
	"renamed-away", "netns", "hand-removed", "dummy-down-up",
};

static void print_tally(double seconds, long requests, int workers)
{
	char line[2048];
	size_t at;
	int i;

	printf("trunxfuzz: %ld requests in %.0f s (%.0f a minute), %ld changes behind the module, %ld reloads\n",
	       requests, seconds, requests * 60.0 / seconds, sh->changes,
	       sh->reloads);
	at = snprintf(line, sizeof(line), "trunxfuzz: statuses:");
	for (i = 0; i <= S_LAST + 1; i++)
		if (sh->statuses[i] && at < sizeof(line))
			at += snprintf(line + at, sizeof(line) - at, " %s %ld",
				       i <= S_LAST && status_names[i] ?
				       status_names[i] : "undefined",
				       sh->statuses[i]);
	puts(line);
	at = snprintf(line, sizeof(line), "trunxfuzz: errors:");
	for (i = 0; i < 256; i++)
		if (sh->errnos[i] && at < sizeof(line))
			at += snprintf(line + at, sizeof(line) - at, " %s %ld",
				       errno_name(i), sh->errnos[i]);
	puts(line);
	at = snprintf(line, sizeof(line), "trunxfuzz: sent/OK by code:");
	for (i = 0; i <= C_COUNT; i++) {
		if (!sh->sent[i] || at >= sizeof(line))
			continue;
		if (i == C_COUNT)
			at += snprintf(line + at, sizeof(line) - at,
				       " other %ld/%ld", sh->sent[i],
				       sh->answered_ok[i]);
		else
			at += snprintf(line + at, sizeof(line) - at,
				       " %d %ld/%ld", i, sh->sent[i],
				       sh->answered_ok[i]);
	}
	puts(line);
	at = snprintf(line, sizeof(line), "trunxfuzz: changes:");
	for (i = 0; i < (int)COUNT_OF(change_names); i++)
		if (at < sizeof(line))
			at += snprintf(line + at, sizeof(line) - at, " %s %ld",
				       change_names[i], sh->changes_by_kind[i]);
	puts(line);
	at = snprintf(line, sizeof(line), "trunxfuzz: workers' requests and digests:");
	for (i = 0; i < workers; i++)
		if (at < sizeof(line))
			at += snprintf(line + at, sizeof(line) - at,
				       " %d:%lu:%016" PRIx64, i,
				       sh->worker_requests[i], sh->worker_digest[i]);
	puts(line);
	printf("trunxfuzz: rmmod refused %ld times (in use), modprobe failed %ld times, %ld ports given back by hand\n",
	       sh->rmmod_refused, sh->modprobe_failed, sh->given_back);
}

int main(int argc, char **argv)
{
	unsigned long seconds = 60, procs = 4, count = 0, i;
	struct child kids[66];
	bool seeded = false, ok = true;
	double start, end, deadline, stopped;
	int opt, nkids = 0, nl;
	const char *ports = NULL;
	struct link l;

	setvbuf(stdout, NULL, _IOLBF, 0);
	while ((opt = getopt(argc, argv, "s:t:n:p:i:")) != -1) {
		switch (opt) {
		case 's':
			seed = number(optarg, UINT64_MAX);
			seeded = true;
			break;
		case 't':
			seconds = number(optarg, 86400);
			break;
		case 'n':
			count = number(optarg, LONG_MAX);
			break;
		case 'p':
			procs = number(optarg, 64);
			if (!procs)
				usage();
			break;
		case 'i':
			ports = optarg;
			break;
		default:
			usage();
		}
	}
	if (optind != argc)
		usage();
	if (!seeded) {
		struct timespec ts;

		clock_gettime(CLOCK_REALTIME, &ts);
		seed = ((uint64_t)ts.tv_sec * 1000003u) ^ ts.tv_nsec ^
		       ((uint64_t)getpid() << 32);
		seed %= 1000000000000ULL;
	}
	printf("trunxfuzz: seed %" PRIu64 "\n", seed);

	sh = mmap(NULL, sizeof(*sh), PROT_READ | PROT_WRITE,
		  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (sh == MAP_FAILED)
		die("mmap: %s", strerror(errno));
	sh->limit = count;
	if (ports)
		add_ports(ports);
	printf("trunxfuzz: %lu workers for %lu s", procs, seconds);
	if (count)
		printf(" or %lu requests", count);
	printf(", ports %s and its dummies\n", ports ? ports : "none but");

	/* The module, its neighbours (no device of their own), the dummies. */
	run("/sbin/modprobe", "dummy", "numdummies=0");
	run("/sbin/modprobe", "bridge", NULL);
	if (!module_loaded() && !load_module())
		die("the module does not load (modprobe trunx)");
	nl = nl_open();
	if (nl < 0)
		die("netlink: %s", strerror(errno));
	for (i = 0; i < (unsigned long)sh->nports; i++) {
		struct port *p = &sh->ports[i];

		if (link_get(nl, 0, p->name, &l))
			die("no port %s", p->name);
		p->ifindex = l.ifindex;
		p->up = l.flags & IFF_UP;
		p->addr_len = l.addr_len;
		memcpy(p->addr, l.addr, l.addr_len);
	}
	for (i = 0; i < NDUMMIES; i++) {
		int err = make_dummy(nl, dummy_names[i]);

		if (err)
			die("dummy %s: %s", dummy_names[i], strerror(-err));
	}
	close(nl);

	fflush(stdout);
	start = now();
	for (i = 0; i < procs + 2; i++) {
		struct child *k = &kids[nkids];

		k->what = i < procs ? "worker" : i == procs ? "changer" : "reloader";
		k->index = i;
		k->done = false;
		k->pid = fork();
		if (k->pid < 0) {
			sh->stop = 1;
			fprintf(stderr, "trunxfuzz: fork: %s\n", strerror(errno));
			ok = false;
			break;
		}
		if (k->pid == 0) {
			if (i < procs)
				worker_main(i);
			else if (i == procs)
				changer_main(i);
			else
				reloader_main(i);
		}
		nkids++;
	}

	/* Until the time is up, or the count is reached (every worker ended). */
	deadline = start + seconds;
	while (!stopping() && now() < deadline && alive(kids, nkids, "worker")) {
		if (!reap(kids, nkids, false))
			ok = false;
		msleep(100);
	}
	sh->stop = 1;
	stopped = now();
	/* The workers finish the request each is in. */
	while (alive(kids, nkids, "worker") && now() < stopped + 60) {
		if (!reap(kids, nkids, false))
			ok = false;
		msleep(50);
	}
	end = now();
	while (alive(kids, nkids, NULL) && now() < end + 60) {
		if (!reap(kids, nkids, false))
			ok = false;
		msleep(50);
	}
	for (i = 0; i < (unsigned long)nkids; i++) {
		if (kids[i].done)
			continue;
		fprintf(stderr, "trunxfuzz: %s %u (pid %d) did not finish; stuck in the kernel?\n",
			kids[i].what, kids[i].index, (int)kids[i].pid);
		show_file(kids[i].pid, "wchan");
		show_file(kids[i].pid, "stack");
		kill(kids[i].pid, SIGKILL);
		ok = false;
	}
	while (alive(kids, nkids, NULL) && now() < end + 75) {
		reap(kids, nkids, false);
		msleep(50);
	}

	if (end - start < 1)
		end = start + 1;
	print_tally(end - start, __atomic_load_n(&sh->requests, __ATOMIC_RELAXED),
		    procs);
	if (!module_loaded() && !load_module()) {
		fprintf(stderr, "trunxfuzz: the module is not loaded at the end, and modprobe trunx fails\n");
		ok = false;
	}
	if (sh->violations) {
		fprintf(stderr, "trunxfuzz: %ld answers broke the module's ABI (the first %d shown above); replay with -s %" PRIu64 "\n",
			sh->violations, MAX_REPORTS, seed);
		ok = false;
	}
	return ok ? 0 : 1;
}
