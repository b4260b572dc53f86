// The password a try is checked against: line 1 of WARDEX.CFG, or a
// crypt(3) hash of the upper-cased password read at start from a file of
// its own (--password-hash=FILE), so that the password is nowhere in the
// clear. A try is right when its upper-cased text is the password, or
// gives the hash; either comparison takes as long wherever the bytes
// differ. Every copy of the try, and the hash, are wiped after use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/short_text.h"

namespace door {

// The door's field takes at most this many characters, so no longer
// password could ever be typed.
inline constexpr std::size_t MaxPasswordChars = 10;

// Reads the hash file (relative names count from the current directory),
// or ends the program on the error screen, the reason on stderr, when it is
// refused (PasswordHashFault). Line 1 of WARDEX.CFG is then not used: it is
// wiped, and a note for the sysop says so when it held a password.
void LoadPasswordHash(std::string_view path);

// Who besides its owner may get at a file that holds a secret, by its mode
// bits and group: others; a group that is not the door's own
// (text::FileSystem::IsDoorGroup); the door's group by writing. "who" is
// empty when only the owner and the door's group can read it and only the
// owner write it (the package's root:wardex 0640 and a plain 0600 alike);
// else it says who, with the mode, and "fix" the chmod that mends it.
struct SecretFileOpening {
  std::string who;
  std::string fix;
};
SecretFileOpening SecretFileOpenTo(std::uint32_t mode, std::uint32_t group);

// Why the door refuses the hash file at path, in one line that names it:
// not a regular file, open to others or a group not the door's (as
// SecretFileOpenTo says), owned by neither root nor the door's user, or
// not in the form of a crypt(3) hash of a method the door takes
// (hash_form.h: the form alone, the hash never run). "" when the door
// takes it.
std::string PasswordHashFault(std::string_view path);

// The typed try against the hash when one was loaded, else against
// line 1 of WARDEX.CFG.
bool TryIsRight(const text::Text255& typed);

// A hash line for the password, as the door would see it typed (CP437
// bytes): yescrypt at libxcrypt's default cost, of the password upper-cased
// as the door upper-cases a try. "" and the reason in `refused` for a
// password no caller could type (empty, longer than the field, a control
// character) or when no hash can be made.
std::string MakePasswordHash(std::string_view password, std::string& refused);

void WipePasswordHash();
void ResetPasswordState();

}  // namespace door
