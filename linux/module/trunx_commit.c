// SPDX-License-Identifier: GPL-2.0-only
/*
 * COMMIT, DELETE of a committed aggregator and unload: the real bonds and
 * VLAN devices. Everything here runs without the rtnl lock and without the
 * table lock held across any step that takes rtnl; trunx_work_lock keeps
 * these operations one at a time.
 */
#include <linux/if_bonding.h>
#include <linux/if_vlan.h>
#include <linux/rtnetlink.h>
#include <linux/slab.h>
#include <net/rtnetlink.h>

#include "trunx.h"

DEFINE_MUTEX(trunx_work_lock);

/* What COMMIT is to make, and what an earlier one made, out of the table. */
struct trunx_plan {
	struct trunx_name name;
	struct trunx_setup want;
	struct trunx_setup old;
	struct trunx_made old_made;
};

static u8 bond_mode_of(u32 mode)
{
	if (mode & TRUNX_MODE_8023AD)
		return BOND_MODE_8023AD;
	if (mode & TRUNX_MODE_GLB)
		return BOND_MODE_ALB;
	if (mode & TRUNX_MODE_VLB)
		return BOND_MODE_TLB;
	return BOND_MODE_ACTIVEBACKUP;
}

/* The device of that index, if it still has the name it had. rtnl held. */
static struct net_device *same_dev(int ifindex, const char *name)
{
	struct net_device *dev = __dev_get_by_index(&init_net, ifindex);

	if (!dev || strcmp(dev->name, name))
		return NULL;
	return dev;
}

static void delete_made(const struct trunx_made_dev *made, const char *kind)
{
	struct net_device *dev = same_dev(made->ifindex, made->name);

	if (!dev || !dev->rtnl_link_ops ||
	    strcmp(dev->rtnl_link_ops->kind, kind))
		return;
	rtnl_delete_link(dev, 0, NULL);
}

/*
 * Removes what a COMMIT made: the VLAN devices, then the bond (which
 * releases its ports), then brings back up the ports that were up before.
 */
static void teardown(const struct trunx_made *made)
{
	struct net_device *dev;
	int i;

	rtnl_lock();
	for (i = 0; i < made->nvlans; i++)
		delete_made(&made->vlans[i], "vlan");
	if (made->bond.ifindex)
		delete_made(&made->bond, "bond");
	for (i = 0; i < made->nports; i++) {
		if (!made->ports[i].was_up)
			continue;
		dev = same_dev(made->ports[i].ifindex, made->ports[i].name);
		if (dev && !netif_is_bond_slave(dev))
			dev_change_flags(dev, dev->flags | IFF_UP, NULL);
	}
	rtnl_unlock();
}

static void set_made(const struct trunx_name *name,
		     const struct trunx_made *made,
		     const struct trunx_setup *setup)
{
	struct trunx_aggregator *a;

	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	if (a) {
		a->made = *made;
		a->committed = *setup;
	}
	mutex_unlock(&trunx_table_lock);
}

/* Copies the aggregator out of the table and checks it can be made. */
static u32 make_plan(const struct trunx_name *name, struct trunx_plan *plan)
{
	struct trunx_aggregator *a;
	u32 status = TRUNX_OK;
	int i, j;

	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	if (!a) {
		status = TRUNX_UNKNOWN;
		goto out;
	}
	memset(plan, 0, sizeof(*plan));
	plan->name = *name;
	plan->want.mode = a->mode;
	plan->old_made = a->made;
	plan->old = a->committed;
	if (a->nvadapters && !(a->mode & TRUNX_MODE_VLAN)) {
		status = TRUNX_BAD_VALUE;
		goto out;
	}
	for (i = 0; i < a->nadapters; i++) {
		for (j = 0; j < trunx_table.nadapters; j++)
			if (!strcmp(trunx_table.adapters[j].name.s,
				    a->adapters[i].s))
				break;
		if (j == trunx_table.nadapters) {
			status = TRUNX_UNKNOWN;
			goto out;
		}
		strscpy(plan->want.ports[i].name, a->adapters[i].s, IFNAMSIZ);
		plan->want.ports[i].ifindex = trunx_table.adapters[j].ifindex;
	}
	plan->want.nports = a->nadapters;
	for (i = 0; i < a->nvadapters; i++) {
		for (j = 0; j < trunx_table.nvadapters; j++)
			if (!strcmp(trunx_table.vadapters[j].name.s,
				    a->vadapters[i].s))
				break;
		if (j == trunx_table.nvadapters ||
		    !trunx_table.vadapters[j].vlan_id) {
			status = TRUNX_BAD_VALUE;
			goto out;
		}
		plan->want.vlans[i] = trunx_table.vadapters[j];
	}
	plan->want.nvlans = a->nvadapters;
out:
	mutex_unlock(&trunx_table_lock);
	return status;
}

/* The index of the device of that name, 0 when there is none. */
static int ifindex_of(const char *name)
{
	struct net_device *dev = dev_get_by_name(&init_net, name);
	int ifindex;

	if (!dev)
		return 0;
	ifindex = dev->ifindex;
	dev_put(dev);
	return ifindex;
}

/* Whether the port is up now; -ENODEV when it is no longer that device. */
static int port_is_up(const struct trunx_port *port)
{
	struct net_device *dev;
	int up;

	rtnl_lock();
	dev = same_dev(port->ifindex, port->name);
	up = dev ? !!(dev->flags & IFF_UP) : -ENODEV;
	rtnl_unlock();
	return up;
}

static int build(struct socket *sock, const char *bond,
		 struct trunx_setup *plan, struct trunx_made *made)
{
	int i, err, up;

	/* Bonding refuses a port that is up: each goes down first. */
	for (i = 0; i < plan->nports; i++) {
		up = port_is_up(&plan->ports[i]);
		if (up < 0)
			return up;
		plan->ports[i].was_up = up;
		made->ports[made->nports++] = plan->ports[i];
		err = trunx_nl_set_up(sock, plan->ports[i].ifindex, false);
		if (err)
			return err;
	}
	err = trunx_nl_new_bond(sock, bond, bond_mode_of(plan->mode));
	if (err)
		return err;
	strscpy(made->bond.name, bond, IFNAMSIZ);
	made->bond.ifindex = ifindex_of(bond);
	if (!made->bond.ifindex)
		return -ENODEV;
	for (i = 0; i < plan->nports; i++) {
		err = trunx_nl_set_master(sock, plan->ports[i].ifindex,
					  made->bond.ifindex);
		if (err)
			return err;
	}
	err = trunx_nl_set_up(sock, made->bond.ifindex, true);
	if (err)
		return err;
	for (i = 0; i < plan->nvlans; i++) {
		const char *vname = plan->vlans[i].name.s;

		err = trunx_nl_new_vlan(sock, vname, made->bond.ifindex,
					plan->vlans[i].vlan_id,
					plan->vlans[i].priority);
		if (err)
			return err;
		strscpy(made->vlans[made->nvlans].name, vname, IFNAMSIZ);
		made->vlans[made->nvlans].ifindex = ifindex_of(vname);
		made->nvlans++;
	}
	return 0;
}

/* Makes `setup`; a step that fails undoes every step before it. */
static int build_or_undo(struct socket *sock, const char *bond,
			 struct trunx_setup *setup, struct trunx_made *made)
{
	int err;

	memset(made, 0, sizeof(*made));
	err = build(sock, bond, setup, made);
	if (err) {
		teardown(made);
		memset(made, 0, sizeof(*made));
	}
	return err;
}

/*
 * COMMIT: the aggregator's bond, ports and VLAN devices made to match the
 * table. What an earlier COMMIT made is removed first and everything is
 * made anew (a bond changes its mode only while down and without ports).
 * When a step fails, every step before it is undone and what the earlier
 * COMMIT had made is made again.
 */
u32 trunx_commit(struct net *net, const struct trunx_name *name)
{
	struct trunx_made *made = NULL;
	struct trunx_plan *plan;
	struct socket *sock;
	u32 status;
	int err;

	plan = kzalloc(sizeof(*plan), GFP_KERNEL);
	made = kzalloc(sizeof(*made), GFP_KERNEL);
	if (!plan || !made) {
		status = TRUNX_FULL;
		goto out;
	}
	mutex_lock(&trunx_work_lock);
	status = make_plan(name, plan);
	if (status != TRUNX_OK)
		goto unlock;
	err = trunx_nl_open(net, &sock);
	if (err) {
		status = TRUNX_KERNEL_REFUSED;
		goto unlock;
	}
	teardown(&plan->old_made);
	set_made(name, made, &plan->want);	/* nothing made now */
	err = build_or_undo(sock, name->s, &plan->want, made);
	if (!err) {
		set_made(name, made, &plan->want);
	} else {
		pr_warn("trunx: COMMIT %s failed (%d); undone\n", name->s, err);
		status = TRUNX_KERNEL_REFUSED;
		if (plan->old_made.bond.ifindex &&
		    !build_or_undo(sock, name->s, &plan->old, made))
			set_made(name, made, &plan->old);
		else if (plan->old_made.bond.ifindex)
			pr_warn("trunx: %s: the earlier COMMIT could not be made again\n",
				name->s);
	}
	trunx_nl_close(sock);
unlock:
	mutex_unlock(&trunx_work_lock);
out:
	kfree(made);
	kfree(plan);
	return status;
}

/* DELETE AGGREGATOR: its devices removed, its ports restored, then gone. */
u32 trunx_delete_aggregator(const struct trunx_name *name)
{
	struct trunx_aggregator *a;
	struct trunx_made *made;
	int at;

	made = kzalloc(sizeof(*made), GFP_KERNEL);
	if (!made)
		return TRUNX_FULL;
	mutex_lock(&trunx_work_lock);
	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	if (a)
		*made = a->made;
	mutex_unlock(&trunx_table_lock);
	if (!a) {
		mutex_unlock(&trunx_work_lock);
		kfree(made);
		return TRUNX_UNKNOWN;
	}
	teardown(made);
	/* The aggregator's names and lists change: rtnl too (see trunx.h). */
	rtnl_lock();
	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	if (a) {
		at = a - trunx_table.aggregators;
		memmove(a, a + 1,
			sizeof(*a) * (trunx_table.naggregators - at - 1));
		trunx_table.naggregators--;
	}
	mutex_unlock(&trunx_table_lock);
	rtnl_unlock();
	mutex_unlock(&trunx_work_lock);
	kfree(made);
	return TRUNX_OK;
}

/* Unload: every bond and VLAN device the module made, and nothing else. */
void trunx_remove_all(void)
{
	static struct trunx_made unload_made;	/* under trunx_work_lock */
	struct trunx_made *made = &unload_made;
	int i;

	mutex_lock(&trunx_work_lock);
	for (i = 0; i < TRUNX_MAX; i++) {
		mutex_lock(&trunx_table_lock);
		if (i < trunx_table.naggregators) {
			*made = trunx_table.aggregators[i].made;
			memset(&trunx_table.aggregators[i].made, 0,
			       sizeof(*made));
		} else {
			memset(made, 0, sizeof(*made));
		}
		mutex_unlock(&trunx_table_lock);
		teardown(made);
	}
	mutex_unlock(&trunx_work_lock);
}
