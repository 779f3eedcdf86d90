/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * trunx: the teaming module. The interface "trunx" answers one private
 * I/O control whose records match the console's include/trunx/team_request.h
 * byte for byte; committed aggregators become bonds and 802.1Q devices.
 */
#ifndef TRUNX_H
#define TRUNX_H

#include <linux/build_bug.h>
#include <linux/if.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/types.h>

#define TRUNX_IOCTL		(SIOCDEVPRIVATE + 8)	/* 0x89F8 */
#define TRUNX_NAME_FIELD	16
#define TRUNX_MAX		8	/* of each kind; what a reply holds */

enum trunx_code {
	TRUNX_IDENTIFY = 0,
	TRUNX_USE_ADAPTER = 1,
	TRUNX_CREATE_VADAPTER = 2,
	TRUNX_CREATE_AGGREGATOR = 3,
	TRUNX_DELETE_ADAPTER = 4,
	TRUNX_DELETE_VADAPTER = 5,
	TRUNX_DELETE_AGGREGATOR = 6,
	TRUNX_ATTACH_ADAPTER = 7,
	TRUNX_ATTACH_VADAPTER = 8,
	TRUNX_DETACH_ADAPTER = 9,
	TRUNX_DETACH_VADAPTER = 10,
	TRUNX_QUERY = 11,
	TRUNX_SET_AGGREGATOR_ATTR = 12,
	TRUNX_SET_VADAPTER_ATTR = 14,
	TRUNX_COMMIT = 16,
	TRUNX_RELEASE = 17,
};

enum trunx_subop {
	TRUNX_LIST_AGGREGATORS = 0,
	TRUNX_LIST_ADAPTERS = 1,
	TRUNX_LIST_VADAPTERS = 2,
	TRUNX_QUERY_AGGREGATOR = 3,
	TRUNX_QUERY_ADAPTER = 4,
	TRUNX_QUERY_VADAPTER = 5,
};

#define TRUNX_ATTR_VLAN_ID	0
#define TRUNX_ATTR_PRIORITY	1
#define TRUNX_ATTR_MODE		2

#define TRUNX_MODE_VLAN		0x01
#define TRUNX_MODE_VLB		0x02
#define TRUNX_MODE_8023AD	0x04
#define TRUNX_MODE_GLB		0x08
#define TRUNX_MODE_ALL		0x0f

#define TRUNX_LINK_DOWN		0x02
#define TRUNX_LINK_FULL_DUPLEX	0x04
#define TRUNX_LINK_100		0x10

/* The status word the module writes back (trunx(4) says what each means). */
enum trunx_status {
	TRUNX_OK = 0,
	TRUNX_UNKNOWN = 1,	/* no such object, code or interface */
	TRUNX_BUSY = 3,		/* already there, still attached, or a port of
				 * a master the module did not make
				 */
	TRUNX_FULL = 4,		/* no room; a query of the wrong length */
	TRUNX_AGGREGATOR_EXISTS = 5,
	TRUNX_BAD_VALUE = 6,	/* attribute, value or name out of range */
	TRUNX_DENIED = 7,	/* the caller lacks CAP_NET_ADMIN */
	TRUNX_KERNEL_REFUSED = 8, /* the kernel refused a step; undone */
	TRUNX_NOT_RESTORED = 9,	/* ... and undoing it failed too */
	TRUNX_NO_MEMORY = 10,	/* nothing changed */
	TRUNX_GOING = 11,	/* the module is being unloaded */
	TRUNX_INTERRUPTED = 12,	/* killed while waiting for another change */
};

#define TRUNX_BODY_LENGTH	40
#define TRUNX_IDENTIFY_LENGTH	64
#define TRUNX_RELEASE_LENGTH	8
#define TRUNX_LIST_LENGTH	148
#define TRUNX_OBJECT_LENGTH	304
#define TRUNX_QUERY_HEAD	16

struct trunx_header {
	__le32 cmd;
	__le32 status;
} __packed;

struct trunx_name_body {
	struct trunx_header hdr;
	char name[TRUNX_NAME_FIELD];
	u8 unused24[4];
	__le16 create_arg;
	u8 unused30[10];
} __packed;

struct trunx_pair_body {
	struct trunx_header hdr;
	char name[TRUNX_NAME_FIELD];
	char aggregator[TRUNX_NAME_FIELD];
} __packed;

struct trunx_attr_body {
	struct trunx_header hdr;
	char name[TRUNX_NAME_FIELD];
	__le32 attr;
	__le32 value_len;
	__le32 value;
	u8 unused36[4];
} __packed;

struct trunx_identify {
	struct trunx_header hdr;
	u8 unused8[20];
	char signature[36];
} __packed;

struct trunx_list_reply {
	struct trunx_header hdr;
	__le32 subop;
	__le32 length;
	__le32 count;
	char names[TRUNX_MAX][TRUNX_NAME_FIELD];
} __packed;

struct trunx_object_query {
	struct trunx_header hdr;
	__le32 subop;
	__le32 length;
	char name[TRUNX_NAME_FIELD];
	union {
		struct {
			u8 unused32[4];
			__le16 mode;
			char adapters[TRUNX_MAX][TRUNX_NAME_FIELD];
			char vadapters[TRUNX_MAX][TRUNX_NAME_FIELD];
			__le16 reserved;
			__le32 nadapters;
			__le32 nvadapters;
		} __packed aggregator;
		struct {
			__le32 link;
			char aggregator[TRUNX_NAME_FIELD];
		} __packed adapter;
		struct {
			u8 unused32[4];
			char aggregator[TRUNX_NAME_FIELD];
			__le16 vlan_id;
			u8 priority;
		} __packed vadapter;
	} reply;
} __packed;

union trunx_request {
	struct trunx_header hdr;
	struct trunx_name_body name;
	struct trunx_pair_body pair;
	struct trunx_attr_body attr;
	struct trunx_identify identify;
	struct trunx_list_reply list;
	struct trunx_object_query object;
};

static_assert(sizeof(struct trunx_name_body) == TRUNX_BODY_LENGTH);
static_assert(offsetof(struct trunx_name_body, create_arg) == 28);
static_assert(sizeof(struct trunx_pair_body) == TRUNX_BODY_LENGTH);
static_assert(offsetof(struct trunx_pair_body, aggregator) == 24);
static_assert(sizeof(struct trunx_attr_body) == TRUNX_BODY_LENGTH);
static_assert(offsetof(struct trunx_attr_body, value) == 32);
static_assert(sizeof(struct trunx_identify) == TRUNX_IDENTIFY_LENGTH);
static_assert(offsetof(struct trunx_identify, signature) == 28);
static_assert(sizeof(struct trunx_list_reply) == TRUNX_LIST_LENGTH);
static_assert(offsetof(struct trunx_list_reply, names) == 20);
static_assert(sizeof(struct trunx_object_query) == TRUNX_OBJECT_LENGTH);
static_assert(offsetof(struct trunx_object_query, reply.aggregator.mode) == 36);
static_assert(offsetof(struct trunx_object_query, reply.aggregator.vadapters) == 166);
static_assert(offsetof(struct trunx_object_query, reply.aggregator.nadapters) == 296);
static_assert(offsetof(struct trunx_object_query, reply.adapter.aggregator) == 36);
static_assert(offsetof(struct trunx_object_query, reply.vadapter.vlan_id) == 52);
static_assert(offsetof(struct trunx_object_query, reply.vadapter.priority) == 54);
static_assert(sizeof(union trunx_request) == TRUNX_OBJECT_LENGTH);

/* ---- the table ---- */

/* A name as the records carry it, kept with a terminator. */
struct trunx_name {
	char s[TRUNX_NAME_FIELD + 1];
};

struct trunx_adapter {
	struct trunx_name name;
	int ifindex;		/* checked against the name, never dereferenced */
};

struct trunx_vadapter {
	struct trunx_name name;
	u16 vlan_id;		/* 0 until set */
	u8 priority;
};

/* A device the module made, known by its index; the name checks it. */
struct trunx_made_dev {
	char name[IFNAMSIZ];
	int ifindex;
};

/*
 * A port the module holds: taken into a bond by a COMMIT, and remembered
 * (with its state from before) until it is given back, whatever happens to
 * the bond meanwhile.
 */
struct trunx_port {
	char name[IFNAMSIZ];
	int ifindex;
	bool was_up;
	u8 addr_len;
	u8 addr[MAX_ADDR_LEN];
};

struct trunx_made_vlan {
	struct trunx_made_dev dev;
	u16 vlan_id;
	u8 priority;
};

/*
 * What COMMITs made real for one aggregator. A COMMIT may hold the ports of
 * the old and the new member list at once (until the old ones are given
 * back), hence twice TRUNX_MAX.
 */
#define TRUNX_HELD_PORTS	(2 * TRUNX_MAX)
struct trunx_made {
	struct trunx_made_dev bond;	/* ifindex 0: none */
	u32 mode;			/* the mode bits it was made with */
	int nports;
	struct trunx_port ports[TRUNX_HELD_PORTS];
	int nvlans;
	struct trunx_made_vlan vlans[TRUNX_MAX];
};

struct trunx_aggregator {
	struct trunx_name name;
	u32 mode;
	int nadapters;
	struct trunx_name adapters[TRUNX_MAX];
	int nvadapters;
	struct trunx_name vadapters[TRUNX_MAX];
	struct trunx_made made;
};

struct trunx_table {
	int nadapters;
	struct trunx_adapter adapters[TRUNX_MAX];
	int nvadapters;
	struct trunx_vadapter vadapters[TRUNX_MAX];
	int naggregators;
	struct trunx_aggregator aggregators[TRUNX_MAX];
};

/*
 * Lock order: trunx_work_lock, then the rtnl lock, then trunx_table_lock.
 * trunx_work_lock keeps COMMIT, DELETE AGGREGATOR and unload one at a time;
 * the handler, called under rtnl, only ever trylocks it, and waits for it
 * with rtnl released (trunx_commit.c). trunx_table_lock is never held while
 * taking the rtnl lock or trunx_work_lock, nor across a call into the kernel
 * that may change a device (the notifier, which runs under rtnl, takes it).
 *
 * What STATUS reads (the entries, their names, member lists, counts, mode,
 * VLAN id and priority) changes only with both the rtnl lock and the table
 * lock held; so STATUS, which the I/O control runs under rtnl, reads it
 * without the table lock. `made` changes under the table lock (and the work
 * lock, or rtnl in the notifier); STATUS never reads it.
 */
extern struct mutex trunx_table_lock;
extern struct mutex trunx_work_lock;
extern struct trunx_table trunx_table;

void trunx_name_from_field(struct trunx_name *name, const char *field);
void trunx_name_to_field(char *field, const struct trunx_name *name);
struct trunx_aggregator *trunx_find_aggregator(const struct trunx_name *name);
/* The aggregator whose bond that device is, or NULL; table lock held. */
struct trunx_aggregator *trunx_bond_owner(const struct net_device *dev);

/* Requests that only read or change the table; called with rtnl held. */
u32 trunx_table_request(struct net_device *dev, union trunx_request *req,
			u32 length);

/*
 * Requests that change real devices, called with rtnl held: COMMIT releases
 * it only around the creation of a device and while it waits for another
 * COMMIT or DELETE (trunx_main.c says why that is safe).
 */
u32 trunx_commit(const struct trunx_name *name);
u32 trunx_delete_aggregator(const struct trunx_name *name);
/* Unload: called without rtnl. */
void trunx_remove_all(void);

/* The notifier's part: a device went away (gone) or changed its name. */
void trunx_forget_device(int ifindex, const char *name, bool gone);

/*
 * The device this thread is creating: the notifier, which sees the device
 * registered in this same thread (rtnetlink handles the module's message
 * synchronously, inside the send), writes its index. Set and cleared with
 * rtnl held; the notifier reads it under rtnl.
 */
struct trunx_creating {
	struct task_struct *task;
	char name[IFNAMSIZ];
	int ifindex;
};
extern struct trunx_creating *trunx_creating;

/*
 * A point where the module's fault injection may fail what follows (only
 * in kernels built with CONFIG_FAULT_INJECTION_DEBUG_FS): each allocation
 * (trunx_zalloc(): zeroed, may sleep, freed with kfree()) and each change
 * the module asks of a device.
 */
#ifdef CONFIG_FAULT_INJECTION_DEBUG_FS
bool trunx_fail(void);
#else
static inline bool trunx_fail(void)
{
	return false;
}
#endif
void *trunx_zalloc(size_t size);

/* ---- trunx_rtnl.c ---- */

/* Creation requests through rtnetlink; called WITHOUT rtnl. */
int trunx_nl_new_bond(struct net *net, const char *name, u8 bond_mode);
int trunx_nl_new_vlan(struct net *net, const char *name, int link,
		      u16 vlan_id, u8 priority);

/* A VLAN device's egress map, every skb priority to one; rtnl held. */
int trunx_set_egress_priority(struct net_device *vlan, u8 priority);

#endif /* TRUNX_H */
