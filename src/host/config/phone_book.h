#pragma once
// The phone book of the TCP telephone line: which host and port answers a
// telephone number. A plain text file, one entry a line:
//
//   # comment (a line whose first non-blank is "#"), blank lines ignored
//   5551234 = localhost:6401
//   555-2000 = 192.168.1.20:6401
//   5553000 = [::1]:6401
//
// NUMBER = HOST:PORT. In a number, digits, "*", "#" and A-D count; blanks,
// "-", "(", ")", "/" and "." are ignored, so "555-1234" and "5551234" are one
// number (the modem dials the same digits whatever was typed around them).
// HOST is a name, an IPv4 address or an IPv6 address in brackets; PORT is 1
// to 65535. A bad line (no "=", an empty or odd number, a bad address, a
// number listed twice) is reported and skipped; the first entry of a number
// stands. A file that cannot be a phone book (host/config/text_file.h: a
// directory, a device, too large) is refused whole.
//
// A number that itself reads HOST:PORT needs no entry: it is dialled as it
// stands.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct HostPort {
  std::string host;  // without brackets; empty = any address (listening only)
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
  std::string text() const;  // host:port, IPv6 in brackets
};

// "host:port", "[v6]:port", ":port" (empty host). Nothing if malformed.
// Port 0 (any free port) only for an address to listen on.
std::optional<HostPort> parse_host_port(std::string_view text, bool listening = false);

// The digits of a telephone number (see above), or nothing if it holds
// anything else.
std::optional<std::string> normalize_number(std::string_view text);

class PhoneBook {
 public:
  // Reads a phone book file. Problems ("FILE:LINE: what", the first 20 and
  // how many more) are appended to `problems`. A missing file is one
  // problem and an empty book; one that is there but cannot be read as a
  // phone book is one problem and nothing.
  static std::optional<PhoneBook> read(const std::filesystem::path& file, std::vector<std::string>& problems);
  static PhoneBook parse(std::istream& in, const std::string& name, std::vector<std::string>& problems);

  // Adds an entry; false (and nothing added) if the number is bad or listed.
  bool add(std::string_view number, const HostPort& address);

  // Where `number` goes: its entry, or the number itself if it reads
  // host:port; nothing otherwise.
  std::optional<HostPort> lookup(std::string_view number) const;

  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, HostPort> entries_;
};

}  // namespace host
