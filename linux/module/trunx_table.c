// SPDX-License-Identifier: GPL-2.0-only
/*
 * The module's table: adapters in use, virtual adapters and aggregators, by
 * name. Each kind holds at most TRUNX_MAX entries (what a reply can carry):
 * a ninth is refused with TRUNX_FULL, so every list and every object reply
 * is complete.
 */
#include <linux/if_arp.h>
#include <linux/if_vlan.h>
#include <linux/ethtool.h>
#include <linux/rtnetlink.h>
#include <linux/string.h>

#include "trunx.h"

DEFINE_MUTEX(trunx_table_lock);
struct trunx_table trunx_table;

void trunx_name_from_field(struct trunx_name *name, const char *field)
{
	size_t n = strnlen(field, TRUNX_NAME_FIELD);

	memset(name, 0, sizeof(*name));
	memcpy(name->s, field, n);
}

void trunx_name_to_field(char *field, const struct trunx_name *name)
{
	memset(field, 0, TRUNX_NAME_FIELD);
	memcpy(field, name->s, strnlen(name->s, TRUNX_NAME_FIELD));
}

static bool name_eq(const struct trunx_name *a, const struct trunx_name *b)
{
	return strcmp(a->s, b->s) == 0;
}

static struct trunx_adapter *find_adapter(const struct trunx_name *name)
{
	int i;

	for (i = 0; i < trunx_table.nadapters; i++)
		if (name_eq(&trunx_table.adapters[i].name, name))
			return &trunx_table.adapters[i];
	return NULL;
}

static struct trunx_vadapter *find_vadapter(const struct trunx_name *name)
{
	int i;

	for (i = 0; i < trunx_table.nvadapters; i++)
		if (name_eq(&trunx_table.vadapters[i].name, name))
			return &trunx_table.vadapters[i];
	return NULL;
}

struct trunx_aggregator *trunx_find_aggregator(const struct trunx_name *name)
{
	int i;

	for (i = 0; i < trunx_table.naggregators; i++)
		if (name_eq(&trunx_table.aggregators[i].name, name))
			return &trunx_table.aggregators[i];
	return NULL;
}

static int list_index(const struct trunx_name *list, int count,
		      const struct trunx_name *name)
{
	int i;

	for (i = 0; i < count; i++)
		if (name_eq(&list[i], name))
			return i;
	return -1;
}

static void list_remove_at(struct trunx_name *list, int *count, int at)
{
	memmove(&list[at], &list[at + 1], sizeof(*list) * (*count - at - 1));
	(*count)--;
}

/* The aggregator an adapter (or virtual adapter) is attached to. */
static struct trunx_aggregator *holder(const struct trunx_name *name,
				       bool vadapter)
{
	struct trunx_aggregator *a;
	int i;

	for (i = 0; i < trunx_table.naggregators; i++) {
		a = &trunx_table.aggregators[i];
		if (vadapter ?
		    list_index(a->vadapters, a->nvadapters, name) >= 0 :
		    list_index(a->adapters, a->nadapters, name) >= 0)
			return a;
	}
	return NULL;
}

struct trunx_aggregator *trunx_bond_owner(const struct net_device *dev)
{
	struct trunx_made_dev *bond;
	int i;

	for (i = 0; i < trunx_table.naggregators; i++) {
		bond = &trunx_table.aggregators[i].made.bond;
		if (bond->ifindex && bond->ifindex == dev->ifindex &&
		    !strcmp(bond->name, dev->name))
			return &trunx_table.aggregators[i];
	}
	return NULL;
}

/*
 * An adapter is a real Ethernet interface of the module's namespace that is
 * neither loopback, nor a bond, nor a VLAN device.
 */
static bool usable_adapter(struct net_device *dev)
{
	return dev->type == ARPHRD_ETHER && !(dev->flags & IFF_LOOPBACK) &&
	       !netif_is_bond_master(dev) && !is_vlan_dev(dev);
}

static u32 use_adapter(struct net_device *trunx, const struct trunx_name *name)
{
	struct trunx_adapter *adapter;
	struct net_device *dev, *master;

	/* rtnl is held: the device cannot go while we look at it. */
	dev = __dev_get_by_name(dev_net(trunx), name->s);
	if (!dev || !usable_adapter(dev))
		return TRUNX_UNKNOWN;
	/*
	 * A port of a bridge, bond, team, ... that the module did not make
	 * is someone else's: never taken (COMMIT checks again).
	 */
	master = netdev_master_upper_dev_get(dev);
	if (master && !trunx_bond_owner(master))
		return TRUNX_BUSY;
	if (find_adapter(name))
		return TRUNX_BUSY;
	if (trunx_table.nadapters == TRUNX_MAX)
		return TRUNX_FULL;
	adapter = &trunx_table.adapters[trunx_table.nadapters++];
	adapter->name = *name;
	adapter->ifindex = dev->ifindex;
	return TRUNX_OK;
}

/*
 * A name a device can be made with, as it is: the kernel takes a '%' in a
 * new device's name as a pattern and makes the device under another name.
 */
static bool device_name(const struct trunx_name *name)
{
	return dev_valid_name(name->s) && !strchr(name->s, '%');
}

static u32 create_vadapter(const struct trunx_name *name)
{
	struct trunx_vadapter *v;

	if (!device_name(name))
		return TRUNX_BAD_VALUE;
	if (find_vadapter(name))
		return TRUNX_BUSY;
	if (trunx_table.nvadapters == TRUNX_MAX)
		return TRUNX_FULL;
	v = &trunx_table.vadapters[trunx_table.nvadapters++];
	memset(v, 0, sizeof(*v));
	v->name = *name;
	return TRUNX_OK;
}

static u32 create_aggregator(const struct trunx_name *name)
{
	struct trunx_aggregator *a;

	if (trunx_find_aggregator(name))
		return TRUNX_AGGREGATOR_EXISTS;
	if (!device_name(name))
		return TRUNX_BAD_VALUE;
	if (trunx_table.naggregators == TRUNX_MAX)
		return TRUNX_FULL;
	a = &trunx_table.aggregators[trunx_table.naggregators++];
	memset(a, 0, sizeof(*a));
	a->name = *name;
	return TRUNX_OK;
}

static u32 delete_adapter(const struct trunx_name *name)
{
	struct trunx_adapter *adapter = find_adapter(name);
	int at;

	if (!adapter)
		return TRUNX_UNKNOWN;
	if (holder(name, false))
		return TRUNX_BUSY;
	at = adapter - trunx_table.adapters;
	memmove(adapter, adapter + 1,
		sizeof(*adapter) * (trunx_table.nadapters - at - 1));
	trunx_table.nadapters--;
	return TRUNX_OK;
}

static u32 delete_vadapter(const struct trunx_name *name)
{
	struct trunx_vadapter *v = find_vadapter(name);
	int at;

	if (!v)
		return TRUNX_UNKNOWN;
	if (holder(name, true))
		return TRUNX_BUSY;
	at = v - trunx_table.vadapters;
	memmove(v, v + 1, sizeof(*v) * (trunx_table.nvadapters - at - 1));
	trunx_table.nvadapters--;
	return TRUNX_OK;
}

static u32 attach(const struct trunx_name *name,
		  const struct trunx_name *aggregator, bool vadapter)
{
	struct trunx_aggregator *a = trunx_find_aggregator(aggregator);
	bool known = vadapter ? !!find_vadapter(name) : !!find_adapter(name);
	int *count;

	if (!a || !known)
		return TRUNX_UNKNOWN;
	if (holder(name, vadapter))
		return TRUNX_BUSY;
	count = vadapter ? &a->nvadapters : &a->nadapters;
	if (*count == TRUNX_MAX)
		return TRUNX_FULL;
	(vadapter ? a->vadapters : a->adapters)[(*count)++] = *name;
	return TRUNX_OK;
}

static u32 detach(const struct trunx_name *name,
		  const struct trunx_name *aggregator, bool vadapter)
{
	struct trunx_aggregator *a = trunx_find_aggregator(aggregator);
	struct trunx_name *list;
	int *count, at;

	if (!a)
		return TRUNX_UNKNOWN;
	list = vadapter ? a->vadapters : a->adapters;
	count = vadapter ? &a->nvadapters : &a->nadapters;
	at = list_index(list, *count, name);
	if (at < 0)
		return TRUNX_UNKNOWN;
	list_remove_at(list, count, at);
	return TRUNX_OK;
}

static u32 set_aggregator_attr(const struct trunx_attr_body *body)
{
	struct trunx_aggregator *a;
	struct trunx_name name;
	u32 value = le32_to_cpu(body->value);

	trunx_name_from_field(&name, body->name);
	a = trunx_find_aggregator(&name);
	if (!a)
		return TRUNX_UNKNOWN;
	if (le32_to_cpu(body->attr) != TRUNX_ATTR_MODE ||
	    le32_to_cpu(body->value_len) != 4 || (value & ~TRUNX_MODE_ALL))
		return TRUNX_BAD_VALUE;
	a->mode = value;
	return TRUNX_OK;
}

static u32 set_vadapter_attr(const struct trunx_attr_body *body)
{
	u32 value = le32_to_cpu(body->value);
	struct trunx_vadapter *v;
	struct trunx_name name;

	trunx_name_from_field(&name, body->name);
	v = find_vadapter(&name);
	if (!v)
		return TRUNX_UNKNOWN;
	if (le32_to_cpu(body->value_len) != 4)
		return TRUNX_BAD_VALUE;
	switch (le32_to_cpu(body->attr)) {
	case TRUNX_ATTR_VLAN_ID:
		if (value < 1 || value >= VLAN_N_VID - 1)
			return TRUNX_BAD_VALUE;
		v->vlan_id = value;
		return TRUNX_OK;
	case TRUNX_ATTR_PRIORITY:
		if (value > 7)
			return TRUNX_BAD_VALUE;
		v->priority = value;
		return TRUNX_OK;
	default:
		return TRUNX_BAD_VALUE;
	}
}

/* Into a field that is zero already: the name's bytes only. */
static void name_into_zeroed(char *field, const struct trunx_name *name)
{
	memcpy(field, name->s, strnlen(name->s, TRUNX_NAME_FIELD));
}

static u32 list_names(struct trunx_list_reply *r)
{
	int n;

	memset(r->names, 0, sizeof(r->names));
	switch (le32_to_cpu(r->subop)) {
	case TRUNX_LIST_AGGREGATORS:
		for (n = 0; n < trunx_table.naggregators; n++)
			name_into_zeroed(r->names[n],
					 &trunx_table.aggregators[n].name);
		break;
	case TRUNX_LIST_ADAPTERS:
		for (n = 0; n < trunx_table.nadapters; n++)
			name_into_zeroed(r->names[n],
					 &trunx_table.adapters[n].name);
		break;
	default:
		for (n = 0; n < trunx_table.nvadapters; n++)
			name_into_zeroed(r->names[n],
					 &trunx_table.vadapters[n].name);
		break;
	}
	r->count = cpu_to_le32(n);
	return TRUNX_OK;
}

/* Link bits from the device itself; rtnl is held by the caller. */
static u32 link_bits(struct net *net, int ifindex)
{
	struct ethtool_link_ksettings ks;
	struct net_device *dev;
	u32 link = 0;

	dev = __dev_get_by_index(net, ifindex);
	if (!dev)
		return TRUNX_LINK_DOWN;
	if (!netif_running(dev) || !netif_carrier_ok(dev))
		link |= TRUNX_LINK_DOWN;
	if (!__ethtool_get_link_ksettings(dev, &ks)) {
		if (ks.base.duplex == DUPLEX_FULL)
			link |= TRUNX_LINK_FULL_DUPLEX;
		if (ks.base.speed != SPEED_UNKNOWN && ks.base.speed >= 100)
			link |= TRUNX_LINK_100;
	}
	return link;
}

static u32 query_aggregator(struct trunx_object_query *q,
			    const struct trunx_name *name)
{
	struct trunx_aggregator *a = trunx_find_aggregator(name);
	int i;

	if (!a)
		return TRUNX_UNKNOWN;
	memset(&q->reply, 0, sizeof(q->reply));
	q->reply.aggregator.mode = cpu_to_le16(a->mode);
	for (i = 0; i < a->nadapters; i++)
		trunx_name_to_field(q->reply.aggregator.adapters[i],
				    &a->adapters[i]);
	for (i = 0; i < a->nvadapters; i++)
		trunx_name_to_field(q->reply.aggregator.vadapters[i],
				    &a->vadapters[i]);
	q->reply.aggregator.nadapters = cpu_to_le32(a->nadapters);
	q->reply.aggregator.nvadapters = cpu_to_le32(a->nvadapters);
	return TRUNX_OK;
}

static u32 query_adapter(struct net *net, struct trunx_object_query *q,
			 const struct trunx_name *name)
{
	struct trunx_adapter *adapter = find_adapter(name);
	struct trunx_aggregator *a;

	if (!adapter)
		return TRUNX_UNKNOWN;
	memset(&q->reply, 0, sizeof(q->reply));
	q->reply.adapter.link = cpu_to_le32(link_bits(net, adapter->ifindex));
	a = holder(name, false);
	if (a)
		trunx_name_to_field(q->reply.adapter.aggregator, &a->name);
	return TRUNX_OK;
}

static u32 query_vadapter(struct trunx_object_query *q,
			  const struct trunx_name *name)
{
	struct trunx_vadapter *v = find_vadapter(name);
	struct trunx_aggregator *a;

	if (!v)
		return TRUNX_UNKNOWN;
	memset(&q->reply, 0, sizeof(q->reply));
	a = holder(name, true);
	if (a)
		trunx_name_to_field(q->reply.vadapter.aggregator, &a->name);
	q->reply.vadapter.vlan_id = cpu_to_le16(v->vlan_id);
	q->reply.vadapter.priority = v->priority;
	return TRUNX_OK;
}

static u32 query(struct net *net, union trunx_request *req, u32 length)
{
	u32 subop = le32_to_cpu(req->list.subop);
	struct trunx_name name;

	if (subop <= TRUNX_LIST_VADAPTERS && length == TRUNX_LIST_LENGTH)
		return list_names(&req->list);
	if (subop < TRUNX_QUERY_AGGREGATOR || subop > TRUNX_QUERY_VADAPTER ||
	    length != TRUNX_OBJECT_LENGTH)
		return TRUNX_FULL;
	trunx_name_from_field(&name, req->object.name);
	if (subop == TRUNX_QUERY_AGGREGATOR)
		return query_aggregator(&req->object, &name);
	if (subop == TRUNX_QUERY_ADAPTER)
		return query_adapter(net, &req->object, &name);
	return query_vadapter(&req->object, &name);
}

static u32 dispatch(struct net_device *dev, union trunx_request *req,
		    u32 length)
{
	struct trunx_name name, aggregator;

	trunx_name_from_field(&name, req->name.name);
	trunx_name_from_field(&aggregator, req->pair.aggregator);
	switch (le32_to_cpu(req->hdr.cmd)) {
	case TRUNX_USE_ADAPTER:
		return use_adapter(dev, &name);
	case TRUNX_CREATE_VADAPTER:
		return create_vadapter(&name);
	case TRUNX_CREATE_AGGREGATOR:
		return create_aggregator(&name);
	case TRUNX_DELETE_ADAPTER:
		return delete_adapter(&name);
	case TRUNX_DELETE_VADAPTER:
		return delete_vadapter(&name);
	case TRUNX_ATTACH_ADAPTER:
		return attach(&name, &aggregator, false);
	case TRUNX_ATTACH_VADAPTER:
		return attach(&name, &aggregator, true);
	case TRUNX_DETACH_ADAPTER:
		return detach(&name, &aggregator, false);
	case TRUNX_DETACH_VADAPTER:
		return detach(&name, &aggregator, true);
	case TRUNX_SET_AGGREGATOR_ATTR:
		return set_aggregator_attr(&req->attr);
	case TRUNX_SET_VADAPTER_ATTR:
		return set_vadapter_attr(&req->attr);
	default:
		return TRUNX_UNKNOWN;
	}
}

u32 trunx_table_request(struct net_device *dev, union trunx_request *req,
			u32 length)
{
	u32 status;

	/* What a query reads changes only under rtnl as well (trunx.h). */
	ASSERT_RTNL();
	if (le32_to_cpu(req->hdr.cmd) == TRUNX_QUERY)
		return query(dev_net(dev), req, length);
	mutex_lock(&trunx_table_lock);
	status = dispatch(dev, req, length);
	mutex_unlock(&trunx_table_lock);
	return status;
}

/*
 * The notifier's part: a device that went away or took another name is no
 * longer what the table's name stands for. An adapter of that name leaves
 * the table (and its aggregator). A bond or VLAN device the module made is
 * forgotten, so that nothing later acts on a device that is not the
 * module's: a bond's VLAN devices go with it; a bond that went away leaves
 * its ports remembered, to be given back (bonding released them), while a
 * renamed one keeps them, and they are no longer the module's either. A
 * port that went away is forgotten.
 */
void trunx_forget_device(int ifindex, const char *name, bool gone)
{
	struct trunx_aggregator *a;
	struct trunx_made *made;
	int i, j, at;

	mutex_lock(&trunx_table_lock);
	for (i = 0; i < trunx_table.nadapters; i++) {
		struct trunx_adapter *adapter = &trunx_table.adapters[i];

		if (adapter->ifindex != ifindex)
			continue;
		for (j = 0; j < trunx_table.naggregators; j++) {
			a = &trunx_table.aggregators[j];
			at = list_index(a->adapters, a->nadapters,
					&adapter->name);
			if (at >= 0)
				list_remove_at(a->adapters, &a->nadapters, at);
		}
		memmove(adapter, adapter + 1,
			sizeof(*adapter) * (trunx_table.nadapters - i - 1));
		trunx_table.nadapters--;
		pr_info("trunx: adapter %s left the table (removed or renamed)\n",
			name);
		break;
	}
	for (i = 0; i < trunx_table.naggregators; i++) {
		made = &trunx_table.aggregators[i].made;
		if (made->bond.ifindex == ifindex) {
			memset(&made->bond, 0, sizeof(made->bond));
			made->nvlans = 0;
			if (!gone)
				made->nports = 0;
			continue;
		}
		for (j = 0; j < made->nvlans; j++) {
			if (made->vlans[j].dev.ifindex != ifindex)
				continue;
			memmove(&made->vlans[j], &made->vlans[j + 1],
				sizeof(made->vlans[j]) * (made->nvlans - j - 1));
			made->nvlans--;
			break;
		}
		for (j = 0; gone && j < made->nports; j++) {
			if (made->ports[j].ifindex != ifindex)
				continue;
			memmove(&made->ports[j], &made->ports[j + 1],
				sizeof(made->ports[j]) * (made->nports - j - 1));
			made->nports--;
			break;
		}
	}
	mutex_unlock(&trunx_table_lock);
}
