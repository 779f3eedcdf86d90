// rtnetlink requests in one buffer, sent with one sendmsg on a NETLINK_ROUTE
// socket and every acknowledgement read: the floor that commit_bench holds
// the module's COMMIT to. Each message is an ifinfomsg request (RTM_NEWLINK,
// RTM_DELLINK) with its attributes, asking for an acknowledgement; its
// sequence number is unique within the process, so that an answer is known
// as the answer to its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// The messages of one batch, in their order.
class Batch {
 public:
  // A message about the device `index` (0: the one IFLA_IFNAME names or
  // makes), its flags set to `flags` in the bits of `change`; every message
  // asks for an acknowledgement.
  void begin(uint16_t type, uint16_t flags, int index, unsigned up, unsigned change) {
    at_ = buf_.size();
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    h.nlmsg_seq = ++seq_;
    ifinfomsg ifm{};
    ifm.ifi_family = AF_UNSPEC;
    ifm.ifi_index = index;
    ifm.ifi_flags = up;
    ifm.ifi_change = change;
    append(&h, sizeof h);
    append(&ifm, sizeof ifm);
    ++count_;
  }

  // Appends an attribute; returns its offset, for nests.
  size_t put(uint16_t type, const void* data, size_t size) {
    size_t at = buf_.size();
    nlattr a{static_cast<uint16_t>(NLA_HDRLEN + size), type};
    append(&a, sizeof a);
    append(data, size);
    return at;
  }
  void put_str(uint16_t type, const char* s) { put(type, s, strlen(s) + 1); }
  void put_u32(uint16_t type, uint32_t v) { put(type, &v, sizeof v); }
  size_t nest(uint16_t type) { return put(type | NLA_F_NESTED, nullptr, 0); }
  void end_nest(size_t at) { set_len16(at, buf_.size() - at); }
  void end() { set_len32(at_, buf_.size() - at_); }

  uint32_t first_seq() const { return seq_ - static_cast<uint32_t>(count_) + 1; }
  uint32_t last_seq() const { return seq_; }
  int count() const { return count_; }
  const std::vector<char>& bytes() const { return buf_; }

 private:
  void append(const void* data, size_t size) {
    size_t at = buf_.size();
    buf_.resize(at + NLMSG_ALIGN(size), 0);
    if (size) memcpy(buf_.data() + at, data, size);
  }
  void set_len16(size_t at, size_t len) {
    uint16_t v = static_cast<uint16_t>(len);
    memcpy(buf_.data() + at, &v, sizeof v);
  }
  void set_len32(size_t at, size_t len) {
    uint32_t v = static_cast<uint32_t>(len);
    memcpy(buf_.data() + at, &v, sizeof v);
  }

  static uint32_t seq_;  // the last sequence number given
  std::vector<char> buf_;
  size_t at_ = 0;
  int count_ = 0;
};

// A NETLINK_ROUTE socket set as the module sets its own (trunx_rtnl.c:
// nl_open()): the reason for a refusal comes back as text, and an
// acknowledgement does not carry the request back. -1 when it cannot be had.
int nl_open();

// One sendmsg carrying the whole batch, then every acknowledgement read
// (rtnetlink handles the messages inside the send, so they are all queued
// when it returns). "" when every message was answered 0; else what went
// wrong, with the first refusal's number, error and text.
std::string send_batch(int fd, const Batch& b);
