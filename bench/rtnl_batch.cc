/*
 * Sends a prepared batch of rtnetlink requests and matches the acknowledgements to it by sequence
 * number. send_batch() needs a socket from nl_open(), whose two options shape the refusals that
 * refusal_text() parses. Answers are counted up to the batch's size, and the first refusal becomes
 * the result.
 */
#include "rtnl_batch.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

uint32_t Batch::seq_ = 0;

namespace {

// The text of a refusal's NLMSGERR_ATTR_MSG, when it has one.
std::string refusal_text(const nlmsghdr* h) {
  if (!(h->nlmsg_flags & NLM_F_ACK_TLVS)) return "";
  // NETLINK_CAP_ACK keeps the request's payload out of a refusal, so the attributes start right
  // after nlmsgerr.
  const char* p = reinterpret_cast<const char*>(h) + NLMSG_HDRLEN + sizeof(nlmsgerr);
  const char* end = reinterpret_cast<const char*>(h) + h->nlmsg_len;
  while (p + NLA_HDRLEN <= end) {
    nlattr a;
    memcpy(&a, p, sizeof a);
    // A zero length would stall the walk; one past the end would read outside the message.
    if (a.nla_len < NLA_HDRLEN || p + a.nla_len > end) break;
    if ((a.nla_type & NLA_TYPE_MASK) == NLMSGERR_ATTR_MSG)
      return std::string(p + NLA_HDRLEN, strnlen(p + NLA_HDRLEN, a.nla_len - NLA_HDRLEN));
    p += NLA_ALIGN(a.nla_len);
  }
  return "";
}

}  // namespace

int nl_open() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  int one = 1;
  if (fd >= 0 && (setsockopt(fd, SOL_NETLINK, NETLINK_EXT_ACK, &one, sizeof one) != 0 ||
                  setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof one) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

std::string send_batch(int fd, const Batch& b) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec iov{const_cast<char*>(b.bytes().data()), b.bytes().size()};
  msghdr msg{};
  msg.msg_name = &kernel;
  msg.msg_namelen = sizeof kernel;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (sendmsg(fd, &msg, 0) != static_cast<ssize_t>(b.bytes().size())) return std::string("sendmsg: ") + strerror(errno);
  alignas(nlmsghdr) char buf[8192];
  std::string wrong;
  int answered = 0;
  while (answered < b.count()) {
    // Without blocking, a missing answer ends the call with a count instead of a hang.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return "only " + std::to_string(answered) + " of " + std::to_string(b.count()) + " messages answered";
    int left = static_cast<int>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      // The range derives from the process-wide counter, so no other batch may begin a message
      // before this one is answered.
      if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_seq < b.first_seq() || h->nlmsg_seq > b.last_seq()) continue;
      ++answered;
      int error = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      // Later refusals only count as answered. With first_seq 11, a refusal of 13 is "message 3".
      if (error && wrong.empty())
        wrong = "message " + std::to_string(h->nlmsg_seq - b.first_seq() + 1) + ": " + strerror(-error) + " " +
                refusal_text(h);
    }
  }
  return wrong;
}
