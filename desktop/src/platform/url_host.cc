/*
 * Turns the host text of a URL into a single serialised spelling, or an error. Bracketed text is
 * parsed into eight 16-bit IPv6 pieces and printed again from them. Other text is percent-decoded
 * first and only then checked and lower-cased, so the checks see the bytes that escapes stood for.
 * If the last label of the result looks numeric, the host must parse as IPv4 or is refused;
 * otherwise the decoded text is the domain.
 */
#include "platform/url_host.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace kestrova {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Applied after decoding, so a '%' found here either began no valid escape or came from "%25";
// both are refused.
bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x1F || c == 0x7F) return true;  // C0 controls (NUL, tab, LF, CR among them), DEL
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A malformed or cut-off escape is copied as it stands. Output is not decoded again: "%2541"
    // gives "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && is_hex_digit(s[i + 1]) && is_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns at least one part, so callers may use back() even for empty text. "1.2." gives "1", "2"
// and an empty part. The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hex with
// "0x". Values beyond 32 bits are clamped, which the caller rejects anyway.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    // A bare "0x" has no digits left after this and counts as 0.
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (radix == 16 && is_hex_digit(c)) digit = static_cast<unsigned>(hex_digit_value(c));
    else if (radix == 10 && is_digit(c)) digit = static_cast<unsigned>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7') digit = static_cast<unsigned>(c - '0');
    else return std::nullopt;
    value = value * radix + digit;
    // Clamping in each round keeps the next multiplication far from 64-bit overflow, while 2^40
    // still exceeds the largest limit in parse_ipv4, 2^32.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    // A single trailing dot is ignored, but text that is empty altogether has no last label to
    // judge.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("Invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Error("Invalid IPv4 address: bad number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("Invalid IPv4 address: part out of range");
  }
  // The last part fills every byte the earlier parts leave. For "127.1" there are two numbers, so
  // the last must be below 2^24, and the address is 127 * 2^24 + 1, printed as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error("Invalid IPv4 address: out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// `piece` is the index of the next piece to write. `compress` is the index just after the zero
// piece that "::" stands for, or -1 while none was seen; pieces from there on are moved to the end
// once the length is known.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  const Error invalid("Invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  auto eof = [&] { return p >= s.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // A second "::" would leave the split of zeros between the two ambiguous.
      if (compress >= 0) return invalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      // An embedded dotted IPv4 address fills the last two pieces.
      if (length == 0) return invalid;
      // The digits just read as hex were the first decimal number, so step back and read them
      // again.
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return invalid;
        }
        if (eof() || !is_digit(at(p))) return invalid;
        while (!eof() && is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return invalid;  // no leading zeros
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two decimal numbers share a piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    } else if (!eof() && at(p) == ':') {
      ++p;
      // A single colon must be followed by something; a closing "::" still passes, its second
      // colon being handled at the top of the loop.
      if (eof()) return invalid;
    } else if (!eof()) {
      return invalid;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress >= 0) {
    // "1::2" arrives here as 1, 0, 2 with compress 2 and piece 3, so one swap moves the 2 to index
    // 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly greater, so the earlier of two equal runs wins, and starting from 1 leaves a lone
    // zero piece uncompressed.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its own ':' is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // Runs at least once, so a zero piece outside the compressed run prints as "0".
    do {
      hex.insert(hex.begin(), kLowerHexDigits[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

Result<std::string> parse_url_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Error("Invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return address.error();
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode(input);
  // Beyond ASCII, or an ACE label, the host would need IDNA processing, which
  // this parser does not attempt.
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return Error("Unsupported internationalised host");
  }
  // Lower-casing must come before the label check, or "XN--" would slip past it.
  for (char& c : domain) c = ascii_lower(c);
  for (auto label : split_dots(domain)) {
    if (label.substr(0, 4) == "xn--") return Error("Unsupported internationalised host");
  }
  if (domain.empty()) return Error("Empty host");
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return Error("Forbidden character in host");
    }
  }
  // The IPv4 result is final: a failure is returned and never falls back to a domain.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

}  // namespace kestrova
