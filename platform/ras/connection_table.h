// Inside the Remote Access layer only: the member's connection table,
// ras/connections under the machine root, read and rewritten whole under an
// exclusive file lock so that every process of the member sees one list.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qk::ras::table {

struct Connection {
  std::uint32_t handle = 0;
  long owner = 0;        // process that dialled it, or that is resetting its port
  bool closing = false;  // hung up; the port is still resetting
  int state = 0;
  DWORD error = 0;
  std::string address;   // dial-up adapter address while connected
  std::string entry;
};

struct Table {
  std::uint32_t next = 0x10001;
  std::map<std::string, int> dials;  // by lower-case entry name
  std::vector<Connection> connections;

  Connection* Find(std::uint32_t handle);
};

std::string Lower(std::string_view s);

// Runs fn on the table under the lock and writes back what it left. A
// connection whose process has gone is cleaned first: a resetting port is
// free, a dial in progress or failed is gone; a connected or dropped line
// stays for whoever adopts it. False when the table cannot be opened.
bool Transact(const std::function<void(Table&)>& fn);

}  // namespace qk::ras::table
