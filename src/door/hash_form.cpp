#include "door/hash_form.h"

#include <crypt.h>

#include <array>
#include <cstdint>
#include <optional>

namespace door {

namespace {

// How each method lays out what follows its prefix (crypt(5)'s "hashed
// passphrase format" of each).
enum class Shape {
  Yescrypt,    // params $ salt $ hash: base-64 params, salt of 0-86, hash of 43
  Scrypt,      // params and salt $ hash: 11-97 of base-64, hash of 43
  Bcrypt,      // cost $ salt and hash: two digits 04-31, 53 of base-64
  Sha512Crypt  // [rounds=N $] salt $ hash: salt of 1-16, hash of 86
};

struct Method {
  std::string_view name;
  std::string_view prefix;
  Shape shape;
};

// In crypt(5)'s order, strongest first; a name's first prefix is the one
// libcrypt writes, the others old spellings of the same hash.
constexpr std::array<Method, 7> Methods{{
    {"yescrypt", "$y$", Shape::Yescrypt},
    {"gost-yescrypt", "$gy$", Shape::Yescrypt},
    {"scrypt", "$7$", Shape::Scrypt},
    {"bcrypt", "$2b$", Shape::Bcrypt},
    {"bcrypt", "$2y$", Shape::Bcrypt},
    {"bcrypt", "$2a$", Shape::Bcrypt},
    {"sha512crypt", "$6$", Shape::Sha512Crypt},
}};

constexpr std::string_view NotWhole = "not a whole hash: its last part is missing or cut short";

bool Taken(const Method& m) {
  // crypt_checksalt reads the prefix and the bytes alone; it hashes nothing.
  return crypt_checksalt(std::string(m.prefix).c_str()) == CRYPT_SALT_OK;
}

// crypt(3)'s base 64: . / 0-9 A-Z a-z as 0 to 63; nullopt for another byte.
std::optional<std::uint32_t> Digit(char c) {
  if (c == '.' || c == '/') return static_cast<std::uint32_t>(c - '.');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 2);
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 12);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 38);
  return std::nullopt;
}

bool AllBase64(std::string_view s) {
  for (char c : s)
    if (!Digit(c)) return false;
  return true;
}

// The text up to the next '$' (taken off `rest` with it); nullopt when no
// '$' follows.
std::optional<std::string_view> Field(std::string_view& rest) {
  const std::size_t end = rest.find('$');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return field;
}

// One number of yescrypt's parameter field. Its first digit says how many
// digits follow: 0-47 none, 48-55 one, 56-59 two, 60-61 three, 62 four,
// 63 five, each longer form counting on from where the shorter ones end;
// `least` is what the digit 0 stands for. nullopt when the field ends
// inside it.
std::optional<std::uint64_t> TakeNumber(std::string_view& field, std::uint64_t least) {
  struct Form {
    std::uint32_t first, last, following;
  };
  static constexpr std::array<Form, 6> Forms{
      {{0, 47, 0}, {48, 55, 1}, {56, 59, 2}, {60, 61, 3}, {62, 62, 4}, {63, 63, 5}}};
  if (field.empty()) return std::nullopt;
  const std::uint32_t lead = *Digit(field.front());
  std::uint64_t value = least;
  for (const Form& f : Forms) {
    if (lead > f.last) {
      value += std::uint64_t{f.last - f.first + 1} << (6 * f.following);
      continue;
    }
    if (field.size() < 1 + f.following) return std::nullopt;
    std::uint64_t low = 0;
    for (std::size_t i = 1; i <= f.following; ++i) low = (low << 6) | *Digit(field[i]);
    field.remove_prefix(1 + f.following);
    return value + (std::uint64_t{lead - f.first} << (6 * f.following)) + low;
  }
  return std::nullopt;
}

// yescrypt's parameters: the flavour, log2 N, r, and when more follow a
// mask of the optional ones (p, t, g, log2 NROM), each then in turn.
bool YescryptParameters(std::string_view field) {
  if (field.empty() || !AllBase64(field)) return false;
  const auto flavour = TakeNumber(field, 0);
  const auto logN = TakeNumber(field, 1);
  const auto r = TakeNumber(field, 1);
  if (!flavour || !logN || *logN > 63 || !r) return false;
  if (field.empty()) return true;
  const auto have = TakeNumber(field, 1);
  if (!have || *have > 15) return false;
  constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 4> Optional{
      {{1, 2}, {2, 1}, {4, 1}, {8, 1}}};  // the mask's bit, the least value
  for (const auto& [bit, least] : Optional) {
    if ((*have & bit) == 0) continue;
    const auto v = TakeNumber(field, least);
    if (!v || (bit == 8 && *v > 63)) return false;
  }
  return field.empty();
}

// A yescrypt salt is base 64 of whole bytes: no group ends in one digit
// alone, and the bits of the last digit past the last byte are 0.
bool YescryptSalt(std::string_view salt) {
  if (salt.size() > 86 || !AllBase64(salt)) return false;
  switch (salt.size() % 4) {
    case 1: return false;
    case 2: return *Digit(salt.back()) < 4;
    case 3: return *Digit(salt.back()) < 16;
    default: return true;
  }
}

std::string ShapeFault(const Method& m, std::string_view rest) {
  const std::string name(m.name);
  switch (m.shape) {
    case Shape::Yescrypt: {
      const auto params = Field(rest);
      const auto salt = Field(rest);
      if (!params || !salt) return std::string(NotWhole);
      if (!YescryptParameters(*params)) return "its parameters are not " + name + "'s";
      if (!YescryptSalt(*salt)) return "its salt is not " + name + "'s";
      break;
    }
    case Shape::Scrypt: {
      const auto setting = Field(rest);
      if (!setting) return std::string(NotWhole);
      if (setting->size() < 11 || setting->size() > 97 || !AllBase64(*setting) ||
          setting->front() == '.')
        return "its parameters are not " + name + "'s";
      break;
    }
    case Shape::Bcrypt: {
      const auto cost = Field(rest);
      if (!cost) return std::string(NotWhole);
      const bool digits = cost->size() == 2 && (*cost)[0] >= '0' && (*cost)[0] <= '9' &&
                          (*cost)[1] >= '0' && (*cost)[1] <= '9';
      if (!digits || *cost < "04" || *cost > "31") return "its cost is not " + name + "'s 04 to 31";
      break;  // then the salt and the hash, as one
    }
    case Shape::Sha512Crypt: {
      if (rest.substr(0, 7) == "rounds=") {
        const auto rounds = Field(rest);
        if (!rounds) return std::string(NotWhole);
        const std::string_view n = rounds->substr(7);
        bool digits = !n.empty() && n.size() <= 9 && n.front() != '0';
        for (char c : n) digits = digits && c >= '0' && c <= '9';
        if (!digits || std::stoul(std::string(n)) < 1000)
          return "its rounds are not " + name + "'s 1000 to 999999999";
      }
      const auto salt = Field(rest);
      if (!salt) return std::string(NotWhole);
      if (salt->empty() || salt->size() > 16 || salt->find(':') != std::string_view::npos)
        return "its salt is not " + name + "'s 1 to 16 characters";
      break;
    }
  }
  // What is left is the hash itself, of a length fixed by the method.
  const std::size_t length = m.shape == Shape::Sha512Crypt ? 86
                             : m.shape == Shape::Bcrypt    ? 53
                                                           : 43;
  if (rest.find('$') != std::string_view::npos || !AllBase64(rest))
    return "not " + name + "'s form: more fields than it has, or a byte it does not use";
  if (rest.size() < length) return std::string(NotWhole);
  if (rest.size() > length) return "longer than a " + name + " hash";
  return "";
}

}  // namespace

std::string TakenHashMethods() {
  std::string list;
  std::string_view last;
  for (const Method& m : Methods) {
    if (!Taken(m)) continue;
    if (m.name == last) {
      list.insert(list.size() - 1, ", " + std::string(m.prefix));
      continue;
    }
    if (!list.empty()) list += ", ";
    list += std::string(m.name) + " (" + std::string(m.prefix) + ")";
    last = m.name;
  }
  return list.empty() ? "none: this system's libcrypt takes none of them as strong" : list;
}

std::string HashFormFault(std::string_view hash) {
  const Method* method = nullptr;
  for (const Method& m : Methods)
    if (hash.substr(0, m.prefix.size()) == m.prefix && Taken(m)) method = &m;
  const std::string taken =
      "; the door takes " + TakenHashMethods() + ": make one with wardex --hash-password";
  // libcrypt's own view first: the method, and bytes it refuses anywhere
  // in a hash (such as '!' or ';').
  switch (crypt_checksalt(std::string(hash).c_str())) {
    case CRYPT_SALT_OK: break;
    case CRYPT_SALT_METHOD_LEGACY:
      return "a hash of an old, weak method (DES, MD5 and the like)" + taken;
    case CRYPT_SALT_INVALID:
      if (method != nullptr) return "not a crypt(3) hash: it holds a byte libcrypt refuses";
      return "not a crypt(3) hash" + taken;
    default: return "a hash of a method this system's libcrypt does not take" + taken;
  }
  if (method == nullptr) return "a hash of a method the door does not take" + taken;
  return ShapeFault(*method, hash.substr(method->prefix.size()));
}

}  // namespace door
