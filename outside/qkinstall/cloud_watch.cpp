/*
 * Turns the scenario's Pool entries into pools that seem to be heard over time. A watch notes its
 * start on the suite's clock, and each query adds the entries whose delay has passed since then.
 */
#include <cstdlib>
#include <sstream>

#include "QKConfigWizard.h"
#include "platform/sync/clock.h"
#include "scenario.h"

namespace qkinstall {

std::time_t ClockTime() {
  // Fixed at the first call; later calls add only the clock's progress to it.
  static const std::time_t hostStart = std::time(nullptr) - qk::sync::Clock::Now() / 1000;
  return hostStart + qk::sync::Clock::Now() / 1000;
}

CCWDCloudWatch::CCWDCloudWatch() : m_start(ClockTime()) {}

const CloudNameMap& CCWDCloudWatch::GetCloudNameMap() const {
  // Pool.<name>=<seconds after start>[,<usable flags 0-3>[,<state>]]
  const std::time_t now = ClockTime();
  for (const auto& [name, value] : scenario::WithPrefix("Pool.")) {
    // A pool once heard keeps its first record, even if its entry changes later.
    if (name.empty() || m_heard.count(name)) continue;
    std::istringstream in(value);
    std::string part[3];
    for (auto& p : part) std::getline(in, p, ',');
    const long after = std::strtol(part[0].c_str(), nullptr, 10);
    if (now < m_start + after) continue;
    // "5,1,2" appears after 5 seconds with usable1 only and state 2; a bare "5" leaves both flags
    // set and state 0.
    const long flags = part[1].empty() ? 3 : std::strtol(part[1].c_str(), nullptr, 10);
    CCloudRecord record;
    record.name = name;
    record.usable1 = (flags & 1) != 0;
    record.usable2 = (flags & 2) != 0;
    record.state = static_cast<DWORD>(std::strtoul(part[2].c_str(), nullptr, 0));
    m_heard[name] = record;
  }
  return m_heard;
}

int CCWDCloudWatch::GetCloudCount() const { return static_cast<int>(GetCloudNameMap().size()); }

}  // namespace qkinstall
