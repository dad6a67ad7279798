/*
 * Picks the listening sockets out of the kernel's TCP tables and reads the inode from a socket
 * link. Each row is split into fields, checked for its state, and its hexadecimal address and port
 * are decoded. The inode is what both sides share, so a listener can be matched to the descriptor
 * that holds it.
 */
#include "platform/linux/net_tcp.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "base/lines.h"
#include "base/text.h"

namespace trovik::platform::linux_files {
namespace {

constexpr std::string_view kListen = "0A";
// Counted from 0: the local address is field 1 and the state field 3. Pairs joined by a colon,
// such as the two queue sizes, count as one field.
constexpr size_t kInodeField = 9;

// The fields of one row, split at runs of blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The kernel prints each 32-bit word of the address as the number it holds
// in this machine's byte order, so the words go back into memory as numbers.
std::optional<std::string> address_text(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::array<uint32_t, 4> words{};
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    // On a little-endian machine "0100007F" becomes the number 0x0100007F, whose bytes in memory
    // are 7F 00 00 01, that is 127.0.0.1.
    auto word = parse_whole<uint32_t>(hex.substr(w * 8, 8), 16);
    if (!word) return std::nullopt;
    words[w] = *word;
  }
  char text[INET6_ADDRSTRLEN] = {};
  const int family = hex.size() == 8 ? AF_INET : AF_INET6;
  if (!::inet_ntop(family, words.data(), text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::optional<TcpListener> parse_row(std::string_view line) {
  const auto f = fields_of(line);
  // The heading row drops out here as well, since its state column is not "0A".
  if (f.size() <= kInodeField || f[3] != kListen) return std::nullopt;
  const size_t colon = f[1].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = address_text(f[1].substr(0, colon));
  // Unlike the address, the port is printed as a plain number: "1F90" is 8080.
  auto port = parse_whole<uint16_t>(f[1].substr(colon + 1), 16);
  auto inode = parse_whole<uint64_t>(f[kInodeField], 10);
  if (!address || !port || !inode) return std::nullopt;
  return TcpListener{std::move(*address), *port, *inode};
}

}  // namespace

std::vector<TcpListener> parse_tcp_listeners(std::string_view text) {
  std::vector<TcpListener> out;
  for (std::string_view line, rest = text; next_line(rest, line);) {
    if (auto row = parse_row(line)) out.push_back(std::move(*row));
  }
  return out;
}

std::optional<uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view kHead = "socket:[";
  // The head ends in "[", so a link that passes both tests is longer than the head and the length
  // below cannot wrap.
  if (!link.starts_with(kHead) || !link.ends_with(']')) return std::nullopt;
  return parse_whole<uint64_t>(link.substr(kHead.size(), link.size() - kHead.size() - 1), 10);
}

}  // namespace trovik::platform::linux_files
