/*
 * Turns the wanted entries into download jobs. Entries with a known pack are grouped per pack. A
 * pack is fetched whole once enough of its entries or bytes are wanted; otherwise its entries go
 * one by one. The jobs end sorted by size for the workers.
 */
#include "sync/plan.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace q472 {

Plan make_plan(const Manifest& m, const std::vector<const Entry*>& wanted, const DownloadSettings& s) {
  Plan plan;
  // Counts every wanted entry, whether it ends in a file job or inside a pack job.
  plan.files = wanted.size();
  std::map<std::uint64_t, std::vector<const Entry*>> by_pack;
  for (const Entry* e : wanted) {
    // An entry whose pack index lies past the list's packs is fetched alone.
    if (e->pack && *e->pack < m.packs.size())
      by_pack[*e->pack].push_back(e);
    else
      plan.jobs.push_back(Job::file(*e));
  }
  for (auto& [index, entries] : by_pack) {
    const Pack& pack = m.packs[index];
    const std::uint64_t n = entries.size();
    const std::uint64_t b = std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                                            [](std::uint64_t a, const Entry* e) { return a + e->size; });
    // Whole when at least fetch_n entries are wanted, or their sizes reach fetch_share of the
    // pack; e.g. with fetch_share 0.5, a 100-byte pack becomes one job from 50 wanted bytes.
    if (n >= s.fetch_n || static_cast<double>(b) >= static_cast<double>(pack.size) * s.fetch_share) {
      plan.jobs.push_back(Job::pack(pack.sha256, pack.size, std::move(entries)));
      ++plan.packs;
    } else {
      for (const Entry* e : entries) plan.jobs.push_back(Job::file(*e));
    }
  }
  // Workers pop from the end: the largest job goes first, and among equal sizes the
  // one planned later.
  std::stable_sort(plan.jobs.begin(), plan.jobs.end(),
                   [](const Job& a, const Job& b) { return a.job_size() < b.job_size(); });
  for (const Job& j : plan.jobs) plan.bytes += j.job_size();
  return plan;
}

}  // namespace q472
