// SPDX-License-Identifier: GPL-2.0-only
/*
 * Creating bonds and VLAN devices. Bonding and 802.1Q export no function
 * that creates their devices (their rtnl_link_ops are reached only through
 * rtnetlink), so the module sends RTM_NEWLINK on a NETLINK_ROUTE socket of
 * its own. Everything else (enslaving, releasing, up and down, addresses,
 * egress maps, deleting) is done with the rtnl lock held, by the kernel's
 * own functions.
 *
 * The creation requests are called WITHOUT the rtnl lock: rtnetlink_rcv()
 * takes it while it handles each message, synchronously inside
 * kernel_sendmsg(), so the answer is queued on the socket by the time the
 * send returns.
 */
#include <linux/if_bonding.h>
#include <linux/if_link.h>
#include <linux/net.h>
#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <linux/slab.h>
#include <linux/socket.h>
#include <net/netlink.h>
#include <net/sock.h>

#include "trunx.h"

#define TRUNX_NL_BUF	1024
#define TRUNX_NL_REPLY	4096
#define TRUNX_MIIMON	100

struct trunx_nl_msg {
	u32 len;
	bool overflow;
	char buf[TRUNX_NL_BUF] __aligned(NLMSG_ALIGNTO);
};

static atomic_t trunx_nl_seq = ATOMIC_INIT(0);

static int nl_open(struct net *net, struct socket **sock)
{
	int one = 1;
	int err;

	err = sock_create_kern(net, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, sock);
	if (err)
		return err;
	/* The reason for a refusal comes back as text: it goes to the log. */
	err = (*sock)->ops->setsockopt(*sock, SOL_NETLINK, NETLINK_EXT_ACK,
				       KERNEL_SOCKPTR(&one), sizeof(one));
	if (!err)
		err = (*sock)->ops->setsockopt(*sock, SOL_NETLINK,
					       NETLINK_CAP_ACK,
					       KERNEL_SOCKPTR(&one),
					       sizeof(one));
	if (err) {
		sock_release(*sock);
		*sock = NULL;
	}
	return err;
}

static struct trunx_nl_msg *msg_new(u16 type, u16 flags, int ifindex,
				    unsigned int ifi_flags,
				    unsigned int ifi_change)
{
	struct trunx_nl_msg *m = trunx_zalloc(sizeof(*m));
	struct nlmsghdr *nlh;
	struct ifinfomsg *ifm;

	if (!m)
		return NULL;
	nlh = (struct nlmsghdr *)m->buf;
	nlh->nlmsg_type = type;
	nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
	ifm = (struct ifinfomsg *)(m->buf + NLMSG_HDRLEN);
	ifm->ifi_family = AF_UNSPEC;
	ifm->ifi_index = ifindex;
	ifm->ifi_flags = ifi_flags;
	ifm->ifi_change = ifi_change;
	m->len = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(*ifm));
	return m;
}

/* Appends an attribute; returns its offset in the message, for nests. */
static u32 msg_put(struct trunx_nl_msg *m, u16 type, const void *data,
		   u16 len)
{
	u32 at = m->len;
	struct nlattr *nla;

	if (m->overflow || at + NLA_ALIGN(NLA_HDRLEN + len) > TRUNX_NL_BUF) {
		m->overflow = true;
		return 0;
	}
	nla = (struct nlattr *)(m->buf + at);
	nla->nla_type = type;
	nla->nla_len = NLA_HDRLEN + len;
	if (len)
		memcpy(m->buf + at + NLA_HDRLEN, data, len);
	m->len = at + NLA_ALIGN(nla->nla_len);
	return at;
}

static u32 msg_nest(struct trunx_nl_msg *m, u16 type)
{
	return msg_put(m, type | NLA_F_NESTED, NULL, 0);
}

static void msg_nest_end(struct trunx_nl_msg *m, u32 at)
{
	if (!m->overflow)
		((struct nlattr *)(m->buf + at))->nla_len = m->len - at;
}

static void msg_put_str(struct trunx_nl_msg *m, u16 type, const char *s)
{
	msg_put(m, type, s, strlen(s) + 1);
}

static void log_ext_ack(const struct nlmsghdr *h, int err, const char *what)
{
	const struct nlmsgerr *e = nlmsg_data(h);
	const struct nlattr *nla;
	size_t offset = sizeof(*e);
	int len, rem;

	if (!(h->nlmsg_flags & NLM_F_ACK_TLVS)) {
		pr_warn("trunx: %s: error %d\n", what, err);
		return;
	}
	if (!(h->nlmsg_flags & NLM_F_CAPPED))
		offset += e->msg.nlmsg_len - NLMSG_HDRLEN;
	len = nlmsg_len(h) - (int)offset;
	if (len <= 0) {
		pr_warn("trunx: %s: error %d\n", what, err);
		return;
	}
	nla_for_each_attr(nla, (const void *)e + offset, len, rem) {
		if (nla_type(nla) == NLMSGERR_ATTR_MSG && nla_len(nla) > 0) {
			pr_warn("trunx: %s: error %d: %.*s\n", what, err,
				nla_len(nla), (const char *)nla_data(nla));
			return;
		}
	}
	pr_warn("trunx: %s: error %d\n", what, err);
}

/* The answer to the message of sequence `seq`: 0 or a negative errno. */
static int nl_answer(struct socket *sock, u32 seq, const char *what)
{
	struct msghdr msg = {};
	struct kvec vec;
	struct nlmsghdr *h;
	char *buf;
	int n, err = -EPROTO;

	buf = trunx_zalloc(TRUNX_NL_REPLY);
	if (!buf)
		return -ENOMEM;
	for (;;) {
		vec.iov_base = buf;
		vec.iov_len = TRUNX_NL_REPLY;
		memset(&msg, 0, sizeof(msg));
		n = kernel_recvmsg(sock, &msg, &vec, 1, TRUNX_NL_REPLY,
				   MSG_DONTWAIT);
		if (n < 0) {
			err = n;
			break;
		}
		for (h = (struct nlmsghdr *)buf; nlmsg_ok(h, n);
		     h = nlmsg_next(h, &n)) {
			if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_seq != seq)
				continue;
			if (nlmsg_len(h) < (int)sizeof(struct nlmsgerr))
				goto out;
			err = ((struct nlmsgerr *)nlmsg_data(h))->error;
			if (err)
				log_ext_ack(h, err, what);
			goto out;
		}
	}
out:
	kfree(buf);
	return err;
}

/*
 * Sends the message and waits for its acknowledgement. The destination
 * address is always given: without msg_name, netlink_net_capable() follows
 * the sending socket's file, which a kernel socket does not have (a NULL
 * dereference in 6.1). With it, rtnetlink checks CAP_NET_ADMIN against the
 * calling task, which the ioctl handler has checked already.
 */
static int nl_talk(struct net *net, struct trunx_nl_msg *m, const char *what)
{
	struct sockaddr_nl kernel = { .nl_family = AF_NETLINK };
	struct msghdr msg = {
		.msg_name = &kernel,
		.msg_namelen = sizeof(kernel),
	};
	struct nlmsghdr *nlh = (struct nlmsghdr *)m->buf;
	struct socket *sock;
	struct kvec vec;
	int err;

	if (m->overflow) {
		kfree(m);
		return -EMSGSIZE;
	}
	err = nl_open(net, &sock);
	if (err) {
		kfree(m);
		return err;
	}
	nlh->nlmsg_len = m->len;
	nlh->nlmsg_seq = atomic_inc_return(&trunx_nl_seq);
	vec.iov_base = m->buf;
	vec.iov_len = m->len;
	err = kernel_sendmsg(sock, &msg, &vec, 1, m->len);
	if (err >= 0)
		err = nl_answer(sock, nlh->nlmsg_seq, what);
	sock_release(sock);
	kfree(m);
	return err;
}

int trunx_nl_new_bond(struct net *net, const char *name, u8 bond_mode)
{
	u32 miimon = TRUNX_MIIMON;
	struct trunx_nl_msg *m;
	u32 info, data;

	if (trunx_fail())
		return -EIO;
	/* Made up: bonding takes ports into a bond that is up. */
	m = msg_new(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, IFF_UP, IFF_UP);
	if (!m)
		return -ENOMEM;
	msg_put_str(m, IFLA_IFNAME, name);
	info = msg_nest(m, IFLA_LINKINFO);
	msg_put_str(m, IFLA_INFO_KIND, "bond");
	data = msg_nest(m, IFLA_INFO_DATA);
	msg_put(m, IFLA_BOND_MODE, &bond_mode, sizeof(bond_mode));
	msg_put(m, IFLA_BOND_MIIMON, &miimon, sizeof(miimon));
	msg_nest_end(m, data);
	msg_nest_end(m, info);
	return nl_talk(net, m, "creating a bond");
}

/*
 * IFLA_VLAN_EGRESS_QOS sending every priority the stack gives an skb
 * (TC_PRIO_*, 0 to 15) to `priority`; returns the nest's offset.
 */
static u32 msg_put_egress_map(struct trunx_nl_msg *m, u8 priority)
{
	struct ifla_vlan_qos_mapping map;
	u32 qos = msg_nest(m, IFLA_VLAN_EGRESS_QOS);

	for (map.from = 0; map.from <= TC_PRIO_MAX; map.from++) {
		map.to = priority;
		msg_put(m, IFLA_VLAN_QOS_MAPPING, &map, sizeof(map));
	}
	msg_nest_end(m, qos);
	return qos;
}

int trunx_nl_new_vlan(struct net *net, const char *name, int link,
		      u16 vlan_id, u8 priority)
{
	struct trunx_nl_msg *m;
	u32 info, data;
	u32 lower = link;

	if (trunx_fail())
		return -EIO;
	m = msg_new(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, IFF_UP, IFF_UP);
	if (!m)
		return -ENOMEM;
	msg_put_str(m, IFLA_IFNAME, name);
	msg_put(m, IFLA_LINK, &lower, sizeof(lower));
	info = msg_nest(m, IFLA_LINKINFO);
	msg_put_str(m, IFLA_INFO_KIND, "vlan");
	data = msg_nest(m, IFLA_INFO_DATA);
	msg_put(m, IFLA_VLAN_ID, &vlan_id, sizeof(vlan_id));
	if (priority) {
		/* Every priority the stack gives an skb (TC_PRIO_*, 0 to 15). */
		msg_put_egress_map(m, priority);
	}
	msg_nest_end(m, data);
	msg_nest_end(m, info);
	return nl_talk(net, m, "creating a VLAN device");
}

/*
 * The egress map through 802.1Q's own changelink, as rtnetlink would call it
 * for RTM_NEWLINK on an existing device (rtnl held, both kernels): only
 * data[IFLA_VLAN_EGRESS_QOS] is given, every other attribute is absent.
 */
int trunx_set_egress_priority(struct net_device *vlan, u8 priority)
{
	struct {
		struct nlattr *tb[IFLA_MAX + 1];
		struct nlattr *data[IFLA_VLAN_MAX + 1];
		struct trunx_nl_msg m;
	} *c;
	struct netlink_ext_ack extack = {};
	u32 qos;
	int err;

	if (trunx_fail())
		return -EIO;
	if (!vlan->rtnl_link_ops || strcmp(vlan->rtnl_link_ops->kind, "vlan") ||
	    !vlan->rtnl_link_ops->changelink)
		return -EOPNOTSUPP;
	c = trunx_zalloc(sizeof(*c));
	if (!c)
		return -ENOMEM;
	qos = msg_put_egress_map(&c->m, priority);
	if (c->m.overflow) {
		err = -EMSGSIZE;
		goto out;
	}
	c->data[IFLA_VLAN_EGRESS_QOS] = (struct nlattr *)(c->m.buf + qos);
	err = vlan->rtnl_link_ops->changelink(vlan, c->tb, c->data, &extack);
	if (err)
		pr_warn("trunx: setting %s's priority: error %d%s%s\n", vlan->name,
			err, extack._msg ? ": " : "", extack._msg ?: "");
out:
	kfree(c);
	return err;
}
