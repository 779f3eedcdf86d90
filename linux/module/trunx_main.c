// SPDX-License-Identifier: GPL-2.0-only
/*
 * trunx: the interface "trunx" and its private I/O control, the netdevice
 * notifier that keeps the table true, and the module's life.
 */
#include <linux/capability.h>
#include <linux/debugfs.h>
#include <linux/fault-inject.h>
#include <linux/if_arp.h>
#include <linux/kmod.h>
#include <linux/module.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "trunx.h"

static struct net_device *trunx_dev;

static const char trunx_signature[] = "TRUNX";

/*
 * COMMIT and DELETE AGGREGATOR change real devices. The handler is called
 * with the rtnl lock held, and does that work under it; but creating a bond
 * or a VLAN device takes rtnetlink (bonding and 802.1Q export no other way
 * to their link ops), which takes rtnl for each message, and waiting for
 * another COMMIT must not hold rtnl (trunx_commit.c: work_lock()). Only
 * there does trunx_commit() release the lock, and it takes it again before
 * it looks at anything; what it made is then found again by index, and
 * checked by name and kind.
 *
 * Releasing the caller's lock is safe in Debian's 6.1 and 6.12 alike, whose
 * net/core/dev_ioctl.c and net/socket.c do the same here:
 *  - sock_do_ioctl() copies the ifreq in (get_user_ifreq()), calls
 *    dev_ioctl() holding no lock of its own, and copies it back out after
 *    dev_ioctl() has returned (and has dropped rtnl);
 *  - dev_ioctl() takes rtnl only around dev_ifsioc() for SIOCDEVPRIVATE+n;
 *    dev_ifsioc() looked the device up by name under it, and returns the
 *    handler's result at once (dev_siocdevprivate()): after the handler
 *    returns, nothing touches the device or anything rtnl protected;
 *  - neither kernel holds a per-device lock or an RCU read lock around
 *    ndo_siocdevprivate, and the handler runs in process context, so it
 *    may sleep and take rtnl again.
 * While rtnl is released, the references taken here keep the handler's
 * world alive:
 *  - the module reference makes rmmod fail (delete_module() answers
 *    EWOULDBLOCK for a module in use), so the code and the table stay;
 *  - Debian's kernels allow rmmod -f (MODULE_FORCE_UNLOAD), which ignores
 *    that reference: then it is the dev_hold() that keeps the unload from
 *    running under the handler, since the unload's unregister_netdev()
 *    waits for every reference on the interface (netdev_wait_allrefs)
 *    before trunx_exit() goes on;
 *  - module_put() and dev_put() come with rtnl held again, so the unload
 *    (whose unregister_netdev() takes rtnl) cannot pass before the handler
 *    has returned into dev_ifsioc().
 */
static u32 trunx_change_devices(struct net_device *dev, u32 code,
				const struct trunx_name *name)
{
	u32 status;

	if (!try_module_get(THIS_MODULE))
		return TRUNX_GOING;
	dev_hold(dev);	/* what keeps even a forced unload out (above) */
	if (code == TRUNX_COMMIT)
		status = trunx_commit(name);
	else
		status = trunx_delete_aggregator(name);
	dev_put(dev);
	module_put(THIS_MODULE);
	return status;
}

/* Codes that change the table or the devices need CAP_NET_ADMIN. */
static bool trunx_changes(u32 code)
{
	return (code >= TRUNX_USE_ADAPTER && code <= TRUNX_DETACH_VADAPTER) ||
	       code == TRUNX_SET_AGGREGATOR_ATTR ||
	       code == TRUNX_SET_VADAPTER_ATTR || code == TRUNX_COMMIT;
}

/* Answers the record; *full when the whole record carries the reply. */
static u32 trunx_answer(struct net_device *dev, union trunx_request *req,
			u32 length, bool *full)
{
	u32 code = le32_to_cpu(req->hdr.cmd);
	struct trunx_name name;
	u32 status;

	*full = false;
	if (trunx_changes(code) &&
	    !ns_capable(dev_net(dev)->user_ns, CAP_NET_ADMIN))
		return TRUNX_DENIED;
	switch (code) {
	case TRUNX_IDENTIFY:
		memset(req->identify.signature, 0,
		       sizeof(req->identify.signature));
		memcpy(req->identify.signature, trunx_signature,
		       sizeof(trunx_signature));
		*full = true;
		return TRUNX_OK;
	case TRUNX_RELEASE:
		return TRUNX_OK;
	case TRUNX_COMMIT:
	case TRUNX_DELETE_AGGREGATOR:
		trunx_name_from_field(&name, req->name.name);
		return trunx_change_devices(dev, code, &name);
	case TRUNX_QUERY:
		status = trunx_table_request(dev, req, length);
		*full = status == TRUNX_OK;
		return status;
	default:
		return trunx_table_request(dev, req, length);
	}
}

/* The bytes a request provides, by its code (and a query's own length). */
static u32 trunx_length(const union trunx_request *head)
{
	u32 subop = le32_to_cpu(head->list.subop);
	u32 length = le32_to_cpu(head->list.length);

	switch (le32_to_cpu(head->hdr.cmd)) {
	case TRUNX_IDENTIFY:
		return TRUNX_IDENTIFY_LENGTH;
	case TRUNX_RELEASE:
		return TRUNX_RELEASE_LENGTH;
	case TRUNX_QUERY:
		if (subop <= TRUNX_LIST_VADAPTERS && length == TRUNX_LIST_LENGTH)
			return length;
		if (subop >= TRUNX_QUERY_AGGREGATOR &&
		    subop <= TRUNX_QUERY_VADAPTER &&
		    length == TRUNX_OBJECT_LENGTH)
			return length;
		return TRUNX_QUERY_HEAD;	/* answered TRUNX_FULL */
	default:
		return TRUNX_BODY_LENGTH;
	}
}

static int trunx_siocdevprivate(struct net_device *dev, struct ifreq *ifr,
				void __user *data, int cmd)
{
	union trunx_request req;
	u32 length, status, read;
	bool full;

	if (cmd != TRUNX_IOCTL)
		return -EOPNOTSUPP;
	memset(&req, 0, sizeof(req));
	/*
	 * The header, then a query's sub-operation and length, then the rest
	 * of what the code provides: each byte is read once.
	 */
	read = sizeof(req.hdr);
	if (copy_from_user(&req, data, read))
		return -EFAULT;
	if (le32_to_cpu(req.hdr.cmd) == TRUNX_QUERY) {
		if (copy_from_user((u8 *)&req + read, data + read,
				   TRUNX_QUERY_HEAD - read))
			return -EFAULT;
		read = TRUNX_QUERY_HEAD;
	}
	length = trunx_length(&req);
	/*
	 * A list's reply (the count and eight name fields) replaces every
	 * byte after the head, so those are not read; the whole record is
	 * written back, and a record that cannot be is still EFAULT.
	 */
	if (le32_to_cpu(req.hdr.cmd) == TRUNX_QUERY &&
	    length == TRUNX_LIST_LENGTH)
		read = length;
	if (length > read &&
	    copy_from_user((u8 *)&req + read, data + read, length - read))
		return -EFAULT;
	status = trunx_answer(dev, &req, length, &full);
	req.hdr.status = cpu_to_le32(status);
	if (copy_to_user(data, &req, full ? length : sizeof(req.hdr)))
		return -EFAULT;
	return 0;
}

/* The interface carries no traffic: it cannot be brought up. */
static int trunx_open(struct net_device *dev)
{
	return -EOPNOTSUPP;
}

static netdev_tx_t trunx_xmit(struct sk_buff *skb, struct net_device *dev)
{
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

static const struct net_device_ops trunx_ops = {
	.ndo_open = trunx_open,
	.ndo_start_xmit = trunx_xmit,
	.ndo_siocdevprivate = trunx_siocdevprivate,
};

static void trunx_setup(struct net_device *dev)
{
	dev->netdev_ops = &trunx_ops;
	dev->type = ARPHRD_NONE;
	dev->flags = IFF_NOARP;
	dev->priv_flags |= IFF_NO_QUEUE;
	/*
	 * Stays in the initial namespace, where its bonds are made: the
	 * module mixes dev_net(dev) and init_net. How a device says so
	 * depends on the kernel; Kbuild finds out from its headers.
	 */
#if defined(TRUNX_HAVE_NETNS_IMMUTABLE)
	dev->netns_immutable = true;
#elif defined(TRUNX_HAVE_NETNS_LOCAL)
	dev->netns_local = true;
#elif defined(NETIF_F_NETNS_LOCAL)
	dev->features |= NETIF_F_NETNS_LOCAL;
#else
#error "no way known to keep a device in its network namespace"
#endif
#if defined(TRUNX_HAVE_LLTX)
	dev->lltx = true;
#else
	dev->features |= NETIF_F_LLTX;
#endif
	dev->mtu = ETH_DATA_LEN;
}

static int trunx_netdev_event(struct notifier_block *nb, unsigned long event,
			      void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	struct trunx_creating *c = trunx_creating;

	if (dev == trunx_dev || !net_eq(dev_net(dev), &init_net))
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_REGISTER:
		/* The device this very thread asked rtnetlink for. */
		if (c && c->task == current && !strcmp(dev->name, c->name))
			c->ifindex = dev->ifindex;
		break;
	case NETDEV_UNREGISTER:	/* also a move to another namespace */
		trunx_forget_device(dev->ifindex, dev->name, true);
		break;
	case NETDEV_CHANGENAME:
		trunx_forget_device(dev->ifindex, dev->name, false);
		break;
	}
	return NOTIFY_DONE;
}

static struct notifier_block trunx_notifier = {
	.notifier_call = trunx_netdev_event,
};

#ifdef CONFIG_FAULT_INJECTION_DEBUG_FS
/*
 * The module's own fault injection, for kernels built with it (the test
 * rig's debug kernel): /sys/kernel/debug/fail_trunx has the kernel's usual
 * knobs (probability, times, space, task-filter, ...), and every point
 * counts for /proc/<pid>/fail-nth like a slab allocation does.
 */
static DECLARE_FAULT_ATTR(trunx_fault);
static struct dentry *trunx_fault_dir;

bool trunx_fail(void)
{
	return should_fail(&trunx_fault, 1);
}

static void trunx_fault_init(void)
{
	trunx_fault_dir = fault_create_debugfs_attr("fail_trunx", NULL,
						    &trunx_fault);
	if (IS_ERR(trunx_fault_dir))
		trunx_fault_dir = NULL;
}

static void trunx_fault_exit(void)
{
	debugfs_remove_recursive(trunx_fault_dir);
}
#else
static void trunx_fault_init(void)
{
}

static void trunx_fault_exit(void)
{
}
#endif

void *trunx_zalloc(size_t size)
{
	return trunx_fail() ? NULL : kzalloc(size, GFP_KERNEL);
}

static int __init trunx_init(void)
{
	int err;

	/*
	 * Bonding and 802.1Q are loaded now: rtnetlink would load them on
	 * first use, and request_module() from the ioctl handler, under
	 * rtnl, deadlocks. (modprobe loads them first anyway: softdep.)
	 */
	if (request_module("bonding"))
		pr_warn("trunx: bonding is not available\n");
	if (request_module("8021q"))
		pr_warn("trunx: 8021q is not available\n");
	trunx_dev = alloc_netdev(0, "trunx", NET_NAME_PREDICTABLE,
				 trunx_setup);
	if (!trunx_dev)
		return -ENOMEM;
	trunx_fault_init();
	err = register_netdevice_notifier(&trunx_notifier);
	if (err)
		goto free;
	err = register_netdev(trunx_dev);
	if (err)
		goto notifier;
	return 0;
notifier:
	unregister_netdevice_notifier(&trunx_notifier);
free:
	trunx_fault_exit();
	free_netdev(trunx_dev);
	return err;
}

static void __exit trunx_exit(void)
{
	unregister_netdev(trunx_dev);
	trunx_remove_all();
	/* Unregistering replays every device's removal: nothing to forget. */
	mutex_lock(&trunx_table_lock);
	memset(&trunx_table, 0, sizeof(trunx_table));
	mutex_unlock(&trunx_table_lock);
	unregister_netdevice_notifier(&trunx_notifier);
	trunx_fault_exit();
	free_netdev(trunx_dev);
}

module_init(trunx_init);
module_exit(trunx_exit);

MODULE_DESCRIPTION("trunx: adapter teams and VLANs on bonding and 802.1Q");
MODULE_LICENSE("GPL");
MODULE_SOFTDEP("pre: bonding 8021q");
