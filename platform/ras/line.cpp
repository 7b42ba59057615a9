/*
 * Stores the connection table and the line settings in two files under the machine root. Table
 * access goes through Transact: it locks the file, parses it, drops rows that a dead process can
 * no longer finish, lets the caller's function work on the result and writes it back if the text
 * changed. The line settings are read from line.ini again at each query, so an edit counts from
 * the next query on; SetLineCourse rewrites that file whole. DialCount and ConnectedLineAddresses
 * are plain queries through Transact.
 */
#include "platform/ras/line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/base/machine.h"
#include "platform/ras/connection_table.h"
#include "platform/ras/dial.h"

namespace qk::ras {
namespace table {
namespace {

std::filesystem::path Folder() { return machine::Machine::Current().Root() / "ras"; }

// Signal 0 sends nothing and only tests for the process; EPERM means it exists under another user.
// Zero and negative numbers are kept out because kill takes them for process groups.
bool Alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void Parse(const std::string& text, Table& t) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "next") {
      words >> t.next;
    } else if (kind == "dials") {
      int count = 0;
      words >> count;
      std::string entry;
      std::getline(words >> std::ws, entry);
      if (!entry.empty()) t.dials[entry] = count;
    } else if (kind == "conn") {
      Connection c;
      int closing = 0;
      words >> c.handle >> c.owner >> closing >> c.state >> c.error >> c.address;
      if (!words) continue;
      // The dash keeps the field in place: with nothing written there, the entry name's first word
      // would be read as the address.
      if (c.address == "-") c.address.clear();
      c.closing = closing != 0;
      std::getline(words >> std::ws, c.entry);
      t.connections.push_back(std::move(c));
    }
  }
}

// Fields must keep the order Parse reads. The same table gives the same text, on which Transact
// relies to skip the write.
std::string Format(const Table& t) {
  std::ostringstream out;
  out << "next " << t.next << "\n";
  for (const auto& [entry, count] : t.dials) out << "dials " << count << " " << entry << "\n";
  for (const auto& c : t.connections)
    out << "conn " << c.handle << " " << c.owner << " " << (c.closing ? 1 : 0) << " " << c.state << " " << c.error
        << " " << (c.address.empty() ? "-" : c.address) << " " << c.entry << "\n";
  return out.str();
}

void Clean(Table& t) {
  std::vector<Connection> kept;
  for (auto& c : t.connections) {
    if (!Alive(c.owner)) {
      // The release was queued in the process that ended, so nobody else would free this port.
      if (c.closing) continue;
      const bool line = c.error == 0 && (c.state == RASCS_Connected || c.state == RASCS_Disconnected);
      if (!line) continue;
    }
    kept.push_back(std::move(c));
  }
  t.connections = std::move(kept);
}

}  // namespace

Connection* Table::Find(std::uint32_t handle) {
  for (auto& c : connections)
    if (c.handle == handle) return &c;
  return nullptr;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// fn must not call Transact: flock belongs to each open, so the inner call would wait for the lock
// its own thread holds. For the same reason the lock also holds between threads of one process.
bool Transact(const std::function<void(Table&)>& fn) {
  std::error_code ec;
  std::filesystem::create_directories(Folder(), ec);
  const int fd = ::open((Folder() / "connections").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  Table t;
  // A fresh table starts its handles somewhere new, so a handle of a member
  // made again under the same root is not taken for an old one.
  if (text.empty()) t.next = 0x10000 + (std::random_device{}() & 0xFFFFFFu);
  Parse(text, t);
  Clean(t);
  fn(t);
  const std::string out = Format(t);
  if (out == text) {
    ::close(fd);
    return true;
  }
  // Rewritten in place, since a file renamed over it would be a different one, which others could
  // lock while this lock is held.
  bool ok = ::ftruncate(fd, 0) == 0;
  for (std::size_t at = 0; ok && at < out.size();) {
    // Reading left the file position at the old end, so the offset is given; a short write goes on
    // from at.
    const ssize_t n = ::pwrite(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
    if (n <= 0) ok = false;
    else at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace table

namespace {

std::filesystem::path CoursePath() { return machine::Machine::Current().Root() / "ras" / "line.ini"; }

using Sections = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Sections LoadCourses() {
  Sections out;
  std::ifstream in(CoursePath(), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      out.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!out.empty()) {
      // The line Result=676 0 ; busy once gives the key result and the value 676 0, after the
      // comment and the outer blanks are gone.
      if (auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      while (!key.empty() && key.back() == ' ') key.pop_back();
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      out.back().second.emplace_back(table::Lower(key), value);
    }
  }
  return out;
}

// Takes the text only as a whole: 15s, -1, an empty text and one too large for long long all give
// the fallback.
std::int64_t Number(const std::string& text, std::int64_t fallback) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used);
    return used == text.size() && v >= 0 ? v : fallback;
  } catch (...) {
    return fallback;
  }
}

}  // namespace

LineCourse GetLineCourse(std::string_view entry) {
  LineCourse course;
  for (const auto& [name, values] : LoadCourses()) {
    if (table::Lower(name) != table::Lower(entry)) continue;
    for (const auto& [key, value] : values) {
      if (key == "result") {
        std::vector<DWORD> results;
        std::istringstream words(value);
        for (std::string w; words >> w;) {
          if (!w.empty() && w.back() == ',') w.pop_back();
          results.push_back(static_cast<DWORD>(Number(w, 0)));
        }
        // Not left empty: RasDial takes size() - 1 as the last index.
        if (!results.empty()) course.results = results;
      } else if (key == "failstate") {
        course.failState = static_cast<int>(Number(value, -1));
      } else if (key == "dialtime") {
        course.dialTime = Number(value, course.dialTime);
      } else if (key == "authtime") {
        course.authTime = Number(value, course.authTime);
      } else if (key == "dropafter") {
        course.dropAfter = Number(value, 0);
      } else if (key == "address") {
        course.address = value;
      } else if (key == "hanguptime") {
        course.hangUpTime = Number(value, 1000);
      }
    }
  }
  return course;
}

bool SetLineCourse(std::string_view entry, const LineCourse& course) {
  // A line break in the name would split the section line.
  if (entry.empty() || entry.find_first_of("[]\r\n") != std::string_view::npos) return false;
  // Other sections are carried over with their keys in lower case; comments in the file are not.
  Sections sections = LoadCourses();
  std::vector<std::pair<std::string, std::string>> values;
  std::string results;
  for (DWORD r : course.results) results += (results.empty() ? "" : " ") + std::to_string(r);
  values.emplace_back("result", results.empty() ? "0" : results);
  if (course.failState >= 0) values.emplace_back("failstate", std::to_string(course.failState));
  values.emplace_back("dialtime", std::to_string(course.dialTime));
  values.emplace_back("authtime", std::to_string(course.authTime));
  values.emplace_back("dropafter", std::to_string(course.dropAfter));
  values.emplace_back("address", course.address);
  values.emplace_back("hanguptime", std::to_string(course.hangUpTime));
  bool replaced = false;
  for (auto& [name, v] : sections) {
    if (table::Lower(name) == table::Lower(entry)) {
      v = values;
      replaced = true;
    }
  }
  if (!replaced) sections.push_back({std::string(entry), values});
  std::error_code ec;
  std::filesystem::create_directories(CoursePath().parent_path(), ec);
  std::ofstream out(CoursePath(), std::ios::binary | std::ios::trunc);
  for (const auto& [name, v] : sections) {
    out << '[' << name << "]\r\n";
    for (const auto& [key, value] : v) out << key << '=' << value << "\r\n";
  }
  return static_cast<bool>(out);
}

// Dials that ended in an error count as well; those refused because the port was open do not.
int DialCount(std::string_view entry) {
  int count = 0;
  table::Transact([&](table::Table& t) {
    auto it = t.dials.find(table::Lower(entry));
    if (it != t.dials.end()) count = it->second;
  });
  return count;
}

std::vector<std::uint32_t> ConnectedLineAddresses() {
  std::vector<std::uint32_t> out;
  table::Transact([&](table::Table& t) {
    for (const auto& c : t.connections) {
      if (c.closing || c.state != RASCS_Connected || c.address.empty()) continue;
      in_addr a{};
      if (::inet_pton(AF_INET, c.address.c_str(), &a) == 1) out.push_back(a.s_addr);
    }
  });
  return out;
}

}  // namespace qk::ras
