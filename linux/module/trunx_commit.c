// SPDX-License-Identifier: GPL-2.0-only
/*
 * COMMIT, DELETE of a committed aggregator and unload: the real bonds and
 * VLAN devices.
 *
 * COMMIT brings the devices to the table's state with the fewest changes:
 * an unchanged team is not touched; a VLAN device is made, removed, given
 * another priority or (for another VLAN id) made anew; a port is taken into
 * the bond or given back; only a new bond mode, or WITH VLAN turned off,
 * makes the bond anew. Each step goes into an undo log first, so that a step
 * that fails undoes every step before it, in reverse.
 *
 * Everything here runs with the rtnl lock held, except the creation of a
 * device (rtnetlink takes the lock itself) and the wait for the work lock;
 * after each, what was made is checked again by index, name and kind.
 */
#include <linux/if_bonding.h>
#include <linux/if_vlan.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <net/rtnetlink.h>

#include "trunx.h"

DEFINE_MUTEX(trunx_work_lock);
struct trunx_creating *trunx_creating;

struct trunx_want_vlan {
	char name[IFNAMSIZ];
	u16 vlan_id;
	u8 priority;
};

/* What COMMIT is to make, copied out of the table. */
struct trunx_want {
	u32 mode;
	int nports;
	struct trunx_made_dev ports[TRUNX_MAX];
	int nvlans;
	struct trunx_want_vlan vlans[TRUNX_MAX];
};

enum trunx_undo_kind {
	UNDO_CREATED,		/* a device made: remove it */
	UNDO_ENSLAVED,		/* a port taken into the bond: release it */
	UNDO_RELEASED,		/* a port released from the bond: take it back */
	UNDO_HELD,		/* a port remembered: forget it */
	UNDO_GIVEN_BACK,	/* a port given back: remember it again */
	UNDO_PRIORITY,		/* a VLAN's egress map changed: set it back */
	UNDO_DELETED_VLAN,	/* a VLAN device removed: make it again */
	UNDO_DELETED_BOND,	/* the bond removed: make it again */
};

struct trunx_undo {
	enum trunx_undo_kind kind;
	struct trunx_aggregator *a;	/* whose `made` the step changed */
	int ifindex;			/* the device the step changed */
	bool was_up;			/* the port was up before the step */
	u32 mode;			/* DELETED_BOND: its mode bits */
	char name[IFNAMSIZ];		/* CREATED, DELETED_BOND */
	struct trunx_port port;		/* GIVEN_BACK */
	struct trunx_made_vlan vlan;	/* DELETED_VLAN; PRIORITY: the old one */
};

/*
 * At most: 8 VLANs and 16 ports out, a bond out and in, 8 ports in (4 steps
 * each), 8 VLANs in (2 steps for a new id), 16 ports given back.
 */
#define TRUNX_UNDO_MAX	128

struct trunx_work {
	struct trunx_aggregator *a;	/* stable while the work lock is held */
	struct trunx_want want;
	struct trunx_made made;		/* a copy, to walk while `made` changes */
	int nundo;
	struct trunx_undo undo[TRUNX_UNDO_MAX];
};

/*
 * Every change the module asks of a device goes through one of these (or
 * through trunx_nl_new_bond(), trunx_nl_new_vlan() and
 * trunx_set_egress_priority()), each a point where the module's fault
 * injection can make it fail (trunx_fail()). rtnl held.
 */
static int trunx_change_flags(struct net_device *dev, unsigned int flags)
{
	return trunx_fail() ? -EIO : dev_change_flags(dev, flags, NULL);
}

static int trunx_set_mac(struct net_device *dev, struct sockaddr *sa)
{
	return trunx_fail() ? -EIO : dev_set_mac_address(dev, sa, NULL);
}

static int trunx_add_slave(struct net_device *bond, struct net_device *port,
			   struct netlink_ext_ack *extack)
{
	if (trunx_fail())
		return -EIO;
	return bond->netdev_ops->ndo_add_slave(bond, port, extack);
}

static int trunx_del_slave(struct net_device *bond, struct net_device *port)
{
	if (trunx_fail())
		return -EIO;
	return bond->netdev_ops->ndo_del_slave(bond, port);
}

static int trunx_delete_link(struct net_device *dev)
{
	return trunx_fail() ? -EIO : rtnl_delete_link(dev, 0, NULL);
}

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

static bool is_kind(const struct net_device *dev, const char *kind)
{
	return dev->rtnl_link_ops && !strcmp(dev->rtnl_link_ops->kind, kind);
}

/* The device the module made, if it still is: index, name, kind. rtnl. */
static struct net_device *made_dev(const struct trunx_made_dev *made,
				   const char *kind)
{
	struct net_device *dev;

	if (!made->ifindex)
		return NULL;
	dev = __dev_get_by_index(&init_net, made->ifindex);
	if (!dev || strcmp(dev->name, made->name) || !is_kind(dev, kind))
		return NULL;
	return dev;
}

static struct net_device *bond_of(struct trunx_aggregator *a)
{
	return made_dev(&a->made.bond, "bond");
}

/* Whether the port's master is the aggregator's bond. rtnl held. */
static bool in_bond_of(struct net_device *port, struct trunx_aggregator *a)
{
	struct net_device *master = netdev_master_upper_dev_get(port);

	return master && master == bond_of(a);
}

static struct trunx_aggregator *owner_of(struct net_device *bond)
{
	struct trunx_aggregator *a;

	mutex_lock(&trunx_table_lock);
	a = trunx_bond_owner(bond);
	mutex_unlock(&trunx_table_lock);
	return a;
}

/*
 * The work lock, taken with the rtnl lock held. Its holder may be creating
 * a device with rtnl released; waiting for it with rtnl held would deadlock,
 * so when it is taken, rtnl is released for the wait, which a fatal signal
 * ends (a caller stuck behind a removal that waits for a reference can be
 * killed).
 */
static u32 work_lock(void)
{
	int err;

	ASSERT_RTNL();
	if (mutex_trylock(&trunx_work_lock))
		return TRUNX_OK;
	rtnl_unlock();
	err = mutex_lock_killable(&trunx_work_lock);
	rtnl_lock();
	return err ? TRUNX_INTERRUPTED : TRUNX_OK;
}

/* ---- the ports the module holds ---- */

static int port_at(const struct trunx_made *made, int ifindex)
{
	int i;

	for (i = 0; i < made->nports; i++)
		if (made->ports[i].ifindex == ifindex)
			return i;
	return -1;
}

static int hold_port(struct trunx_aggregator *a, const struct trunx_port *p)
{
	int err = 0;

	mutex_lock(&trunx_table_lock);
	if (a->made.nports == TRUNX_HELD_PORTS)
		err = -ENOSPC;
	else
		a->made.ports[a->made.nports++] = *p;
	mutex_unlock(&trunx_table_lock);
	return err;
}

/* Forgets the port; *p gets the record when p is given. */
static bool forget_port(struct trunx_aggregator *a, int ifindex,
			struct trunx_port *p)
{
	struct trunx_made *made = &a->made;
	int at;

	mutex_lock(&trunx_table_lock);
	at = port_at(made, ifindex);
	if (at >= 0) {
		if (p)
			*p = made->ports[at];
		memmove(&made->ports[at], &made->ports[at + 1],
			sizeof(*p) * (made->nports - at - 1));
		made->nports--;
	}
	mutex_unlock(&trunx_table_lock);
	return at >= 0;
}

static void port_state(struct net_device *dev, struct trunx_port *p)
{
	memset(p, 0, sizeof(*p));
	strscpy(p->name, dev->name, IFNAMSIZ);
	p->ifindex = dev->ifindex;
	p->was_up = !!(dev->flags & IFF_UP);
	p->addr_len = min_t(unsigned int, dev->addr_len, MAX_ADDR_LEN);
	memcpy(p->addr, dev->dev_addr, p->addr_len);
}

static int set_up(struct net_device *dev, bool up)
{
	if (!!(dev->flags & IFF_UP) == up)
		return 0;
	return trunx_change_flags(dev, up ? dev->flags | IFF_UP :
				  dev->flags & ~IFF_UP);
}

/*
 * A port given back as it was before the module took it: its own address
 * (bonding gives it back on release, but not in every mode), and up if it
 * was up. A port that another master holds now is left alone. rtnl held.
 */
static int give_back(const struct trunx_port *p)
{
	struct net_device *dev = __dev_get_by_index(&init_net, p->ifindex);
	struct sockaddr_storage ss;
	struct sockaddr *sa = (struct sockaddr *)&ss;
	int err = 0;

	if (!dev || netdev_master_upper_dev_get(dev))
		return 0;
	if (p->addr_len && p->addr_len == dev->addr_len &&
	    p->addr_len <= sizeof(ss) - offsetof(struct sockaddr, sa_data) &&
	    memcmp(dev->dev_addr, p->addr, p->addr_len)) {
		memset(&ss, 0, sizeof(ss));
		sa->sa_family = dev->type;
		memcpy((u8 *)&ss + offsetof(struct sockaddr, sa_data), p->addr,
		       p->addr_len);
		err = trunx_set_mac(dev, sa);
		if (err)
			pr_warn("trunx: %s: its address could not be given back (%d)\n",
				dev->name, err);
	}
	if (p->was_up && set_up(dev, true)) {
		pr_warn("trunx: %s: could not be brought up again\n", dev->name);
		err = -EIO;
	}
	return err;
}

/* ---- steps, each logged ---- */

static struct trunx_undo *undo_slot(struct trunx_work *w,
				    enum trunx_undo_kind kind,
				    struct trunx_aggregator *a, int ifindex)
{
	struct trunx_undo *u;

	if (w->nundo == TRUNX_UNDO_MAX)
		return NULL;
	u = &w->undo[w->nundo];
	memset(u, 0, sizeof(*u));
	u->kind = kind;
	u->a = a;
	u->ifindex = ifindex;
	return u;
}

/*
 * Creates a bond (link 0) or a VLAN device on the bond `link`, the one step
 * that releases rtnl. The device is known by the index the notifier saw it
 * registered with, in this thread; after rtnl is taken again it must still
 * have that index, its name and its kind.
 */
static int create(const char *name, u8 bond_mode, int link,
		  const struct trunx_want_vlan *vlan, int *ifindex)
{
	struct trunx_creating c = { .task = current };
	const char *kind = link ? "vlan" : "bond";
	struct net_device *dev;
	bool ours;
	int err;

	strscpy(c.name, name, IFNAMSIZ);
	trunx_creating = &c;
	rtnl_unlock();
	if (link)
		err = trunx_nl_new_vlan(&init_net, name, link, vlan->vlan_id,
					vlan->priority);
	else
		err = trunx_nl_new_bond(&init_net, name, bond_mode);
	rtnl_lock();
	trunx_creating = NULL;
	dev = c.ifindex ? __dev_get_by_index(&init_net, c.ifindex) : NULL;
	ours = dev && !strcmp(dev->name, name) && is_kind(dev, kind) &&
	       (!link || vlan_dev_real_dev(dev)->ifindex == link);
	if (err) {
		/*
		 * Made, but its answer was lost (no memory): removed, or, when
		 * even that fails, kept as made, so that it is not lost.
		 */
		if (!ours || !trunx_delete_link(dev))
			return err;
	} else if (!ours) {
		pr_warn("trunx: %s was changed by someone else as it was made; left alone\n",
			name);
		return -EBUSY;
	}
	*ifindex = dev->ifindex;
	return 0;
}

static int make_bond(struct trunx_aggregator *a, const char *name, u32 mode)
{
	int ifindex, err;

	err = create(name, bond_mode_of(mode), 0, NULL, &ifindex);
	if (err)
		return err;
	mutex_lock(&trunx_table_lock);
	strscpy(a->made.bond.name, name, IFNAMSIZ);
	a->made.bond.ifindex = ifindex;
	a->made.mode = mode;
	mutex_unlock(&trunx_table_lock);
	return 0;
}

static int make_vlan(struct trunx_aggregator *a,
		     const struct trunx_want_vlan *v)
{
	struct net_device *bond = bond_of(a);
	struct trunx_made_vlan *made;
	int ifindex, err;

	if (!bond)
		return -ENODEV;
	/*
	 * Room checked before the device is made: a device made and then
	 * not kept would be left behind, unknown to the undo.
	 */
	mutex_lock(&trunx_table_lock);
	err = a->made.nvlans < TRUNX_MAX ? 0 : -ENOSPC;
	mutex_unlock(&trunx_table_lock);
	if (err)
		return err;
	err = create(v->name, 0, bond->ifindex, v, &ifindex);
	if (err)
		return err;
	mutex_lock(&trunx_table_lock);
	if (a->made.nvlans < TRUNX_MAX) {
		made = &a->made.vlans[a->made.nvlans++];
		strscpy(made->dev.name, v->name, IFNAMSIZ);
		made->dev.ifindex = ifindex;
		made->vlan_id = v->vlan_id;
		made->priority = v->priority;
	} else {
		err = -ENOSPC;
	}
	mutex_unlock(&trunx_table_lock);
	return err;
}

static int create_bond(struct trunx_work *w)
{
	struct trunx_undo *u = undo_slot(w, UNDO_CREATED, w->a, 0);
	int err;

	if (!u)
		return -ENOSPC;
	err = make_bond(w->a, w->a->name.s, w->want.mode);
	if (err)
		return err;
	u->ifindex = w->a->made.bond.ifindex;
	strscpy(u->name, w->a->name.s, IFNAMSIZ);
	w->nundo++;
	return 0;
}

static int delete_bond(struct trunx_work *w, struct net_device *bond)
{
	struct trunx_undo *u = undo_slot(w, UNDO_DELETED_BOND, w->a, 0);
	int err;

	if (!u)
		return -ENOSPC;
	u->mode = w->a->made.mode;
	strscpy(u->name, bond->name, IFNAMSIZ);
	/* The notifier forgets it, and its VLAN devices with it. */
	err = trunx_delete_link(bond);
	if (err)
		return err;
	w->nundo++;
	return 0;
}

static int create_vlan(struct trunx_work *w, const struct trunx_want_vlan *v)
{
	struct trunx_undo *u = undo_slot(w, UNDO_CREATED, w->a, 0);
	int err;

	if (!u)
		return -ENOSPC;
	err = make_vlan(w->a, v);
	if (err)
		return err;
	u->ifindex = w->a->made.vlans[w->a->made.nvlans - 1].dev.ifindex;
	strscpy(u->name, v->name, IFNAMSIZ);
	w->nundo++;
	return 0;
}

static int delete_vlan(struct trunx_work *w, const struct trunx_made_vlan *v)
{
	struct net_device *dev = made_dev(&v->dev, "vlan");
	struct trunx_undo *u;
	int err;

	if (!dev)
		return 0;	/* gone already: the notifier forgot it */
	u = undo_slot(w, UNDO_DELETED_VLAN, w->a, v->dev.ifindex);
	if (!u)
		return -ENOSPC;
	u->vlan = *v;
	err = trunx_delete_link(dev);
	if (err)
		return err;
	w->nundo++;
	return 0;
}

static void set_made_priority(struct trunx_aggregator *a, int ifindex,
			      u8 priority)
{
	int i;

	mutex_lock(&trunx_table_lock);
	for (i = 0; i < a->made.nvlans; i++)
		if (a->made.vlans[i].dev.ifindex == ifindex)
			a->made.vlans[i].priority = priority;
	mutex_unlock(&trunx_table_lock);
}

static int set_priority(struct trunx_work *w, const struct trunx_made_vlan *v,
			u8 priority)
{
	struct net_device *dev = made_dev(&v->dev, "vlan");
	struct trunx_undo *u;
	int err;

	if (!dev)
		return -ENODEV;
	u = undo_slot(w, UNDO_PRIORITY, w->a, v->dev.ifindex);
	if (!u)
		return -ENOSPC;
	u->vlan = *v;
	err = trunx_set_egress_priority(dev, priority);
	if (err)
		return err;
	set_made_priority(w->a, v->dev.ifindex, priority);
	w->nundo++;
	return 0;
}

/* Releases the port from the bond of `a` (its master). */
static int release(struct trunx_work *w, struct trunx_aggregator *a,
		   struct net_device *port)
{
	struct net_device *bond = netdev_master_upper_dev_get(port);
	struct trunx_undo *u = undo_slot(w, UNDO_RELEASED, a, port->ifindex);
	int err;

	if (!u)
		return -ENOSPC;
	err = trunx_del_slave(bond, port);
	if (err)
		return err;
	w->nundo++;
	return 0;
}

static int enslave_to(struct net_device *bond, struct net_device *port)
{
	struct netlink_ext_ack extack = {};
	int err;

	/*
	 * Bonding refuses a port that is up; it opens the port itself. A port
	 * left down by a failure is brought up again by the undo.
	 */
	err = set_up(port, false);
	if (err)
		return err;
	err = trunx_add_slave(bond, port, &extack);
	if (err)
		pr_warn("trunx: %s into %s: error %d%s%s\n", port->name,
			bond->name, err, extack._msg ? ": " : "",
			extack._msg ?: "");
	return err;
}

/*
 * Remembers the port for the aggregator: moved from the aggregator that
 * held it, or as it is now when the module takes it for the first time.
 */
static int hold(struct trunx_work *w, struct trunx_aggregator *other,
		struct net_device *port)
{
	struct trunx_undo *u;
	struct trunx_port p;
	int err;

	if (other && port_at(&other->made, port->ifindex) >= 0) {
		u = undo_slot(w, UNDO_GIVEN_BACK, other, port->ifindex);
		if (!u)
			return -ENOSPC;
		forget_port(other, port->ifindex, &p);
		u->port = p;
		u->was_up = !!(port->flags & IFF_UP);
		w->nundo++;
	} else {
		port_state(port, &p);
	}
	u = undo_slot(w, UNDO_HELD, w->a, port->ifindex);
	if (!u)
		return -ENOSPC;
	err = hold_port(w->a, &p);
	if (err)
		return err;
	w->nundo++;
	return 0;
}

/* The aggregator other than `a` that remembers the port, if one does. */
static struct trunx_aggregator *remembered_by(struct trunx_aggregator *a,
					      int ifindex)
{
	struct trunx_aggregator *other = NULL;
	int i;

	mutex_lock(&trunx_table_lock);
	for (i = 0; i < trunx_table.naggregators && !other; i++) {
		if (&trunx_table.aggregators[i] != a &&
		    port_at(&trunx_table.aggregators[i].made, ifindex) >= 0)
			other = &trunx_table.aggregators[i];
	}
	mutex_unlock(&trunx_table_lock);
	return other;
}

/*
 * Takes the port into the aggregator's bond, remembering it first: moved,
 * with its state from before, from another aggregator that had it (in its
 * bond, or still remembered after that bond was removed by hand).
 */
static int take_port(struct trunx_work *w, struct net_device *port)
{
	struct net_device *master = netdev_master_upper_dev_get(port);
	struct trunx_aggregator *other;
	struct trunx_undo *u;
	int err;

	if (master) {
		other = owner_of(master);
		if (!other)
			return -EBUSY;	/* check_ports() saw to it: never here */
		/* A port of another aggregator's bond: that one lets it go. */
		err = release(w, other, port);
		if (err)
			return err;
	} else {
		other = remembered_by(w->a, port->ifindex);
	}
	if (port_at(&w->a->made, port->ifindex) < 0) {
		err = hold(w, other, port);
		if (err)
			return err;
	}
	/* Logged first: the undo brings up a port left down by a failure. */
	u = undo_slot(w, UNDO_ENSLAVED, w->a, port->ifindex);
	if (!u)
		return -ENOSPC;
	u->was_up = !!(port->flags & IFF_UP);
	w->nundo++;
	return enslave_to(bond_of(w->a), port);
}

/*
 * A port the aggregator no longer has: released and given back (a failure
 * to bring it up again is logged, and does not undo the COMMIT).
 */
static int hand_back(struct trunx_work *w, const struct trunx_port *p)
{
	struct net_device *dev = __dev_get_by_index(&init_net, p->ifindex);
	struct trunx_undo *u;
	int err;

	if (dev && in_bond_of(dev, w->a)) {
		err = release(w, w->a, dev);
		if (err)
			return err;
	}
	u = undo_slot(w, UNDO_GIVEN_BACK, w->a, p->ifindex);
	if (!u)
		return -ENOSPC;
	u->port = *p;
	u->was_up = dev && (dev->flags & IFF_UP);
	give_back(p);
	forget_port(w->a, p->ifindex, NULL);
	w->nundo++;
	return 0;
}

/* ---- undo ---- */

static int undo_step(const struct trunx_undo *u)
{
	struct net_device *dev = __dev_get_by_index(&init_net, u->ifindex);
	struct net_device *bond;
	struct trunx_want_vlan v;
	int at, err;

	switch (u->kind) {
	case UNDO_CREATED:
		if (!dev || strcmp(dev->name, u->name))
			return 0;
		return trunx_delete_link(dev);
	case UNDO_ENSLAVED:
		if (!dev)
			return 0;
		if (in_bond_of(dev, u->a)) {
			err = trunx_del_slave(netdev_master_upper_dev_get(dev),
					      dev);
			if (err)
				return err;
		}
		return u->was_up ? set_up(dev, true) : 0;
	case UNDO_RELEASED:
		bond = bond_of(u->a);
		if (!dev || !bond)
			return -ENODEV;
		return enslave_to(bond, dev);
	case UNDO_HELD:
		/*
		 * Kept while the port is not back as it was (the undo could not
		 * release it, or bring it up again): given back later.
		 */
		at = port_at(&u->a->made, u->ifindex);
		if (dev && at >= 0 &&
		    (in_bond_of(dev, u->a) || (u->a->made.ports[at].was_up &&
					      !(dev->flags & IFF_UP))))
			return 0;
		forget_port(u->a, u->ifindex, NULL);
		return 0;
	case UNDO_GIVEN_BACK:
		err = 0;
		if (dev && (dev->flags & IFF_UP) && !u->was_up)
			err = set_up(dev, false);
		return hold_port(u->a, &u->port) ?: err;
	case UNDO_PRIORITY:
		dev = made_dev(&u->vlan.dev, "vlan");
		if (!dev)
			return -ENODEV;
		set_made_priority(u->a, u->ifindex, u->vlan.priority);
		return trunx_set_egress_priority(dev, u->vlan.priority);
	case UNDO_DELETED_VLAN:
		strscpy(v.name, u->vlan.dev.name, IFNAMSIZ);
		v.vlan_id = u->vlan.vlan_id;
		v.priority = u->vlan.priority;
		return make_vlan(u->a, &v);
	case UNDO_DELETED_BOND:
		return make_bond(u->a, u->name, u->mode);
	}
	return -EINVAL;
}

/* Undoes every logged step, newest first; false when one could not be. */
static bool undo_all(struct trunx_work *w)
{
	bool whole = true;
	int err;

	while (w->nundo > 0) {
		w->nundo--;
		err = undo_step(&w->undo[w->nundo]);
		if (err) {
			pr_warn("trunx: COMMIT %s: a step could not be undone (%d)\n",
				w->a->name.s, err);
			whole = false;
		}
	}
	return whole;
}

/* ---- COMMIT ---- */

static const struct trunx_want_vlan *wanted_vlan(const struct trunx_want *want,
						 const char *name)
{
	int i;

	for (i = 0; i < want->nvlans; i++)
		if (!strcmp(want->vlans[i].name, name))
			return &want->vlans[i];
	return NULL;
}

static bool wanted_port(const struct trunx_want *want, int ifindex)
{
	int i;

	for (i = 0; i < want->nports; i++)
		if (want->ports[i].ifindex == ifindex)
			return true;
	return false;
}

static bool made_vlan(const struct trunx_made *made, const char *name)
{
	int i;

	for (i = 0; i < made->nvlans; i++)
		if (!strcmp(made->vlans[i].dev.name, name))
			return true;
	return false;
}

/* Copies the aggregator out of the table and checks its rules. */
static u32 make_want(struct trunx_work *w, const struct trunx_name *name)
{
	struct trunx_want *want = &w->want;
	struct trunx_aggregator *a;
	u32 status = TRUNX_OK;
	int i, j;

	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	if (!a) {
		status = TRUNX_UNKNOWN;
		goto out;
	}
	w->a = a;
	want->mode = a->mode;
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
		strscpy(want->ports[i].name, a->adapters[i].s, IFNAMSIZ);
		want->ports[i].ifindex = trunx_table.adapters[j].ifindex;
	}
	want->nports = a->nadapters;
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
		strscpy(want->vlans[i].name, a->vadapters[i].s, IFNAMSIZ);
		want->vlans[i].vlan_id = trunx_table.vadapters[j].vlan_id;
		want->vlans[i].priority = trunx_table.vadapters[j].priority;
	}
	want->nvlans = a->nvadapters;
out:
	mutex_unlock(&trunx_table_lock);
	return status;
}

/*
 * Before anything changes: every port is still the interface the table
 * names, and none has a master the module did not make (a bridge, a bond or
 * team of someone else's, ...): COMMIT never takes a port from it.
 */
static u32 check_ports(struct trunx_work *w)
{
	struct net_device *dev, *master;
	int i;

	for (i = 0; i < w->want.nports; i++) {
		dev = __dev_get_by_index(&init_net, w->want.ports[i].ifindex);
		if (!dev || strcmp(dev->name, w->want.ports[i].name))
			return TRUNX_UNKNOWN;
		master = netdev_master_upper_dev_get(dev);
		if (master && !owner_of(master)) {
			pr_info("trunx: COMMIT %s: %s belongs to %s, which the module did not make; nothing changed\n",
				w->a->name.s, dev->name, master->name);
			return TRUNX_BUSY;
		}
	}
	return TRUNX_OK;
}

static void copy_made(struct trunx_work *w)
{
	mutex_lock(&trunx_table_lock);
	w->made = w->a->made;
	mutex_unlock(&trunx_table_lock);
}

/* The ports and VLAN devices brought to the table's, on the bond there is. */
static int apply_members(struct trunx_work *w)
{
	const struct trunx_want_vlan *v;
	struct trunx_made *made = &w->made;
	struct net_device *dev;
	int i, err;

	copy_made(w);
	/*
	 * First what is added or changed, then what is removed; but VLAN
	 * devices that go, go first: the aggregator has room for so many, and
	 * a new one may take the id of one that goes.
	 */
	for (i = 0; i < made->nvlans; i++) {
		if (wanted_vlan(&w->want, made->vlans[i].dev.name))
			continue;
		err = delete_vlan(w, &made->vlans[i]);
		if (err)
			return err;
	}
	for (i = 0; i < w->want.nports; i++) {
		dev = __dev_get_by_index(&init_net, w->want.ports[i].ifindex);
		if (!dev)
			return -ENODEV;
		if (in_bond_of(dev, w->a))
			continue;	/* a port already: never touched */
		err = take_port(w, dev);
		if (err)
			return err;
	}
	for (i = 0; i < made->nvlans; i++) {
		v = wanted_vlan(&w->want, made->vlans[i].dev.name);
		if (!v)
			continue;
		if (v->vlan_id != made->vlans[i].vlan_id) {
			/* 802.1Q cannot change a device's id: made anew. */
			err = delete_vlan(w, &made->vlans[i]);
			if (!err)
				err = create_vlan(w, v);
		} else if (v->priority != made->vlans[i].priority) {
			err = set_priority(w, &made->vlans[i], v->priority);
		} else {
			err = 0;
		}
		if (err)
			return err;
	}
	for (i = 0; i < w->want.nvlans; i++) {
		if (made_vlan(made, w->want.vlans[i].name))
			continue;
		err = create_vlan(w, &w->want.vlans[i]);
		if (err)
			return err;
	}
	for (i = 0; i < made->nports; i++) {
		if (wanted_port(&w->want, made->ports[i].ifindex))
			continue;
		err = hand_back(w, &made->ports[i]);
		if (err)
			return err;
	}
	return 0;
}

/* A bond of another mode (or none yet): the old one goes, a new one comes. */
static int remake(struct trunx_work *w)
{
	struct trunx_made *made = &w->made;
	struct net_device *bond = bond_of(w->a), *dev;
	int i, err;

	copy_made(w);
	if (bond) {
		for (i = 0; i < made->nvlans; i++) {
			err = delete_vlan(w, &made->vlans[i]);
			if (err)
				return err;
		}
		/*
		 * Last port first, so that an undo takes them back in their
		 * first order (balance-alb gives the first the bond's address).
		 */
		for (i = made->nports - 1; i >= 0; i--) {
			dev = __dev_get_by_index(&init_net,
						 made->ports[i].ifindex);
			if (!dev || !in_bond_of(dev, w->a))
				continue;
			err = release(w, w->a, dev);
			if (err)
				return err;
		}
		err = delete_bond(w, bond);
		if (err)
			return err;
	}
	err = create_bond(w);
	if (err)
		return err;
	return apply_members(w);
}

static bool needs_new_bond(struct trunx_work *w)
{
	u32 old = w->a->made.mode, new = w->want.mode;

	return !bond_of(w->a) || bond_mode_of(old) != bond_mode_of(new) ||
	       ((old & TRUNX_MODE_VLAN) && !(new & TRUNX_MODE_VLAN));
}

/*
 * The one COMMIT's work area, used under the work lock: some 17 KiB, which
 * allocated for each COMMIT would cost more than an unchanged COMMIT's own
 * work. The undo log's slots are cleared as they are taken (undo_slot()).
 */
static struct trunx_work trunx_work_area;

u32 trunx_commit(const struct trunx_name *name)
{
	struct trunx_work *w = &trunx_work_area;
	u32 status;
	int err;

	status = work_lock();
	if (status != TRUNX_OK)
		return status;
	memset(w, 0, offsetof(struct trunx_work, undo));
	status = make_want(w, name);
	if (status == TRUNX_OK)
		status = check_ports(w);
	if (status != TRUNX_OK)
		goto unlock;
	err = needs_new_bond(w) ? remake(w) : apply_members(w);
	if (!err) {
		mutex_lock(&trunx_table_lock);
		w->a->made.mode = w->want.mode;
		mutex_unlock(&trunx_table_lock);
	} else if (undo_all(w)) {
		pr_warn("trunx: COMMIT %s failed (%d); undone\n", name->s, err);
		status = err == -ENOMEM ? TRUNX_NO_MEMORY : TRUNX_KERNEL_REFUSED;
	} else {
		pr_warn("trunx: COMMIT %s failed (%d); not all of it could be undone\n",
			name->s, err);
		status = TRUNX_NOT_RESTORED;
	}
unlock:
	mutex_unlock(&trunx_work_lock);
	return status;
}

/* ---- DELETE AGGREGATOR and unload ---- */

/*
 * Removes the aggregator's VLAN devices and bond, and gives its ports back.
 * A device the kernel will not remove is kept, with the ports it holds, and
 * a port that cannot be given back whole stays remembered; false then. rtnl
 * held.
 */
static bool remove_made(struct trunx_aggregator *a, struct trunx_made *copy)
{
	struct net_device *dev;
	bool whole = true;
	int i, err;

	mutex_lock(&trunx_table_lock);
	*copy = a->made;
	mutex_unlock(&trunx_table_lock);
	for (i = 0; i < copy->nvlans; i++) {
		dev = made_dev(&copy->vlans[i].dev, "vlan");
		err = dev ? trunx_delete_link(dev) : 0;
		if (err)
			pr_warn("trunx: %s could not be removed (%d)\n",
				dev->name, err);
	}
	dev = bond_of(a);
	if (dev) {
		err = trunx_delete_link(dev);
		if (err) {
			pr_warn("trunx: %s could not be removed (%d)\n",
				dev->name, err);
			return false;
		}
	}
	/* A VLAN device that could not be removed went with its bond. */
	for (i = 0; i < copy->nvlans; i++)
		if (made_dev(&copy->vlans[i].dev, "vlan"))
			whole = false;
	/*
	 * Bonding released the ports; each is given back as it was. One that
	 * could not be is still remembered, for another try.
	 */
	for (i = 0; i < copy->nports; i++) {
		if (give_back(&copy->ports[i]))
			whole = false;
		else
			forget_port(a, copy->ports[i].ifindex, NULL);
	}
	return whole;
}

u32 trunx_delete_aggregator(const struct trunx_name *name)
{
	struct trunx_aggregator *a;
	struct trunx_made *copy;
	u32 status;
	int at;

	copy = trunx_zalloc(sizeof(*copy));
	if (!copy)
		return TRUNX_NO_MEMORY;
	status = work_lock();
	if (status != TRUNX_OK)
		goto out;
	mutex_lock(&trunx_table_lock);
	a = trunx_find_aggregator(name);
	mutex_unlock(&trunx_table_lock);
	if (!a) {
		status = TRUNX_UNKNOWN;
	} else if (!remove_made(a, copy)) {
		/* Kept, with what could not be removed, for another try. */
		status = TRUNX_KERNEL_REFUSED;
	} else {
		mutex_lock(&trunx_table_lock);
		at = a - trunx_table.aggregators;
		memmove(a, a + 1,
			sizeof(*a) * (trunx_table.naggregators - at - 1));
		trunx_table.naggregators--;
		mutex_unlock(&trunx_table_lock);
	}
	mutex_unlock(&trunx_work_lock);
out:
	kfree(copy);
	return status;
}

/* Unload: every bond and VLAN device the module made, and nothing else. */
void trunx_remove_all(void)
{
	static struct trunx_made copy;	/* under trunx_work_lock */
	int i;

	mutex_lock(&trunx_work_lock);
	rtnl_lock();
	for (i = 0; i < trunx_table.naggregators; i++)
		remove_made(&trunx_table.aggregators[i], &copy);
	rtnl_unlock();
	mutex_unlock(&trunx_work_lock);
}
