/*
 * Reads HOST:PORT addresses and telephone numbers and keeps the book that maps the one to the
 * other. Numbers are brought to one spelling by normalize_number both when stored and when looked
 * up, so "555-1234" finds an entry written "(555) 1234". A book file passes through read, parse
 * and add, and its bad lines are reported and left out.
 */
#include "host/config/phone_book.h"

#include <charconv>
#include <istream>
#include <sstream>

#include "host/config/text_file.h"

namespace host {

namespace {

// Also strips the carriage return that getline leaves on lines with DOS line ends. Text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::string HostPort::text() const {
  // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: "::1"
  // and 6401 give "[::1]:6401", which parse_host_port reads back.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HostPort> parse_host_port(std::string_view text, bool listening) {
  text = trim(text);
  HostPort out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    // In "[::1]:6401" the bracket closes at 4, so the host is the 3 characters from 1 and the port
    // starts at 6. Only the characters of the host are checked, not its form as an address.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    for (char c : out.host)
      if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return std::nullopt;
    if (out.host.empty()) return std::nullopt;
    port = text.substr(close + 2);
  } else {
    // Without brackets "::1:6401" is refused, as host_char takes no colon. ":6401" passes with an
    // empty host, so callers that need a host test for it.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(0, colon));
    for (char c : out.host)
      if (!host_char(c)) return std::nullopt;
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end must be reached, so "6401x" fails; an empty port or one too large for the type fails
  // by its error code. The limit of 65535 keeps the cast below from cutting the value.
  if (ec != std::errc{} || end != port.data() + port.size() || (value == 0 && !listening) || value > 65535)
    return std::nullopt;
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// "(555) 12-ab" becomes "55512AB". One character outside the digits, signs and separators, such as
// "+", refuses the whole number.
std::optional<std::string> normalize_number(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'))
      digits += c;
    else if (c >= 'a' && c <= 'd')
      digits += static_cast<char>(c - ('a' - 'A'));
    else if (!(c == ' ' || c == '\t' || c == '-' || c == '(' || c == ')' || c == '/' || c == '.'))
      return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  return digits;
}

bool PhoneBook::add(std::string_view number, const HostPort& address) {
  const auto key = normalize_number(number);
  // An entry already there is kept, never overwritten.
  if (!key || address.host.empty() || entries_.count(*key)) return false;
  entries_.emplace(*key, address);
  return true;
}

std::optional<HostPort> PhoneBook::lookup(std::string_view number) const {
  if (const auto key = normalize_number(number)) {
    const auto it = entries_.find(*key);
    if (it != entries_.end()) return it->second;
  }
  // An address holds a colon, which normalize_number refuses, so it cannot be mistaken for a
  // number. A number not in the book has no colon and ends as nothing here.
  auto direct = parse_host_port(number);
  if (direct && !direct->host.empty()) return direct;
  return std::nullopt;
}

PhoneBook PhoneBook::parse(std::istream& in, const std::string& name, std::vector<std::string>& problems) {
  PhoneBook book;
  LineProblems bad(problems, name);
  std::string raw;
  for (int line_no = 1; std::getline(in, raw); ++line_no) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto problem = [&](const std::string& what) { bad.add(line_no, what + ": " + std::string(line)); };
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      problem("no \"=\"");
      continue;
    }
    const auto number = normalize_number(trim(line.substr(0, eq)));
    const auto address = parse_host_port(line.substr(eq + 1));
    // Number and address are tested first, so that a refusal by add can only mean a duplicate.
    if (!number) {
      problem("not a telephone number");
    } else if (!address || address->host.empty()) {
      problem("not a HOST:PORT address");
    } else if (!book.add(*number, *address)) {
      problem("number listed before");
    }
  }
  // The good lines are returned even when others were bad; the caller learns of those from
  // `problems`.
  return book;
}

std::optional<PhoneBook> PhoneBook::read(const std::filesystem::path& file, std::vector<std::string>& problems) {
  std::string error;
  const auto text = read_text_file(file, error);
  if (!text) {
    problems.push_back(error);
    // A phone book not there (yet) is an empty one; one that is there but
    // cannot be read as one is refused.
    std::error_code ec;
    // If the check itself fails, the file is not known to be missing, so that counts as
    // unreadable.
    if (!std::filesystem::exists(file, ec) && !ec) return PhoneBook{};
    return std::nullopt;
  }
  std::istringstream in(*text);
  return parse(in, file.string(), problems);
}

}  // namespace host
