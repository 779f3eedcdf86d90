#include "plan.h"

#include <algorithm>
#include <cstring>

#include "team_channel.h"

namespace apply {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The plan as it is built: every request is run on `now`, the table as the
// module will have it after the requests so far.
class Planner {
 public:
  Planner(const Table& live, std::vector<team_request>* out) : now_(live), out_(out) {}

  void name(TeamCode code, const std::string& name) {
    team_request r;
    build_name_request(&r, code, name.c_str());
    send(r);
  }
  void pair(TeamCode code, const std::string& name, const std::string& aggregator) {
    team_request r;
    build_pair_request(&r, code, name.c_str(), aggregator.c_str());
    send(r);
  }
  void attr(TeamCode code, const std::string& name, uint32_t attr, uint32_t value) {
    team_request r;
    memset(&r, 0, kTeamBodyLength);
    r.attr.hdr.cmd = code;
    copy_name_field(r.attr.name, name.c_str());
    r.attr.attr = attr;
    r.attr.value_len = 4;
    r.attr.value = value;
    send(r);
  }

  const Table& now() const { return now_; }
  bool ok() const { return failed_.empty(); }
  const std::string& failed() const { return failed_; }

 private:
  void send(const team_request& r) {
    // Adapters the target names were checked against the machine before.
    uint32_t status = run_request(now_, r, [](const std::string&) { return true; });
    if (status != kOk && failed_.empty())
      failed_ = "request " + std::to_string(out_->size() + 1) + " would be refused: " + status_text(r.hdr.cmd, status);
    out_->push_back(r);
  }

  Table now_;
  std::vector<team_request>* out_;
  std::string failed_;
};

// A virtual adapter whose VLAN id the target leaves unset cannot get there
// by a SET (the module takes 1 to 4094): it is made anew.
bool remade(const Vadapter& live, const Vadapter& target) { return live.vlan != 0 && target.vlan == 0; }

}  // namespace

Table keep_unnamed(const Table& wanted, const Table& live) {
  Table t = wanted;
  auto named = [&](const std::string& name, bool vadapter) {
    return vadapter ? wanted.vadapter(name) != nullptr : wanted.adapter(name) != nullptr;
  };
  for (const Adapter& d : live.adapters)
    if (!named(d.name, false)) t.adapters.push_back(d);
  for (const Vadapter& v : live.vadapters)
    if (!named(v.name, true)) t.vadapters.push_back(v);
  for (const Aggregator& a : live.aggregators) {
    if (wanted.aggregator(a.name) != nullptr) continue;
    Aggregator kept = a;
    // A member the file names is where the file puts it.
    std::erase_if(kept.adapters, [&](const std::string& m) { return named(m, false); });
    std::erase_if(kept.vadapters, [&](const std::string& m) { return named(m, true); });
    t.aggregators.push_back(kept);
  }
  return t;
}

bool plan(const Table& live, const Table& target, const PlanOptions& options, std::vector<team_request>* requests,
          std::string* why) {
  requests->clear();
  Planner p(live, requests);

  // Aggregators the target does not have, and those to be made anew, go
  // first: their members are free after it.
  for (const Aggregator& a : live.aggregators) {
    const Aggregator* t = target.aggregator(a.name);
    if (t == nullptr || (options.remake_uncommitted && a.committed && !t->committed))
      p.name(kTeamDeleteAggregator, a.name);
  }
  // Virtual adapters made anew are detached and deleted with those that go.
  auto goes = [&](const Vadapter& v) {
    const Vadapter* t = target.vadapter(v.name);
    return t == nullptr || remade(v, *t);
  };
  // Members that leave an aggregator that stays.
  for (const Aggregator& a : p.now().aggregators) {
    const Aggregator* t = target.aggregator(a.name);
    if (t == nullptr) continue;
    const Aggregator before = a;
    for (const std::string& m : before.adapters)
      if (!contains(t->adapters, m)) p.pair(kTeamDetachAdapter, m, a.name);
    for (const std::string& m : before.vadapters) {
      const Vadapter* v = live.vadapter(m);
      if (!contains(t->vadapters, m) || (v != nullptr && goes(*v))) p.pair(kTeamDetachVadapter, m, a.name);
    }
  }
  for (const Vadapter& v : live.vadapters)
    if (goes(v)) p.name(kTeamDeleteVadapter, v.name);
  for (const Adapter& d : live.adapters)
    if (target.adapter(d.name) == nullptr) p.name(kTeamDeleteAdapter, d.name);

  // What is new, then what differs.
  for (const Adapter& d : target.adapters)
    if (p.now().adapter(d.name) == nullptr) p.name(kTeamUseAdapter, d.name);
  for (const Vadapter& v : target.vadapters) {
    if (p.now().vadapter(v.name) == nullptr) p.name(kTeamCreateVadapter, v.name);
    const Vadapter* now = p.now().vadapter(v.name);
    if (now == nullptr) continue;
    if (now->vlan != v.vlan && v.vlan != 0) p.attr(kTeamSetVadapterAttr, v.name, kAttrVlanId, v.vlan);
    if (now->priority != v.priority) p.attr(kTeamSetVadapterAttr, v.name, kAttrPriority, v.priority);
  }
  for (const Aggregator& a : target.aggregators) {
    if (p.now().aggregator(a.name) == nullptr) p.name(kTeamCreateAggregator, a.name);
    const Aggregator* now = p.now().aggregator(a.name);
    if (now != nullptr && now->mode != a.mode) p.attr(kTeamSetAggregatorAttr, a.name, kAttrMode, a.mode);
  }
  for (const Aggregator& a : target.aggregators) {
    const Aggregator* now = p.now().aggregator(a.name);
    if (now == nullptr) continue;
    const Aggregator before = *now;
    for (const std::string& m : a.adapters)
      if (!contains(before.adapters, m)) p.pair(kTeamAttachAdapter, m, a.name);
    for (const std::string& m : a.vadapters)
      if (!contains(before.vadapters, m)) p.pair(kTeamAttachVadapter, m, a.name);
  }

  // Each aggregator the target has committed and that is not (changed by
  // the requests above, or never committed), committed once.
  for (const Aggregator& a : target.aggregators) {
    const Aggregator* now = p.now().aggregator(a.name);
    if (options.commit && a.committed && now != nullptr && !now->committed) p.name(kTeamCommit, a.name);
  }

  if (!p.ok()) {
    *why = p.failed();
    return false;
  }
  // Where the requests lead must be the target: every committed aggregator
  // of the target committed, the rest as the target has them.
  for (const Aggregator& a : target.aggregators) {
    const Aggregator* now = p.now().aggregator(a.name);
    if (options.commit && now != nullptr && a.committed && !now->committed) {
      *why = "the plan leaves " + a.name + " uncommitted";
      return false;
    }
  }
  if (!same_table(p.now(), target, false)) {
    *why = "the plan does not reach the table the file describes";
    return false;
  }
  return true;
}

}  // namespace apply
