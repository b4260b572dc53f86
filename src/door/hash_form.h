// The form of a crypt(3) hash line, checked without hashing: the door
// reads its hash file at every call, and a caller who leaves before a try
// must cost no more than one at a door without a hash file.
//
// Contract:
// - HashFormFault(hash) looks at the text alone: the method's prefix, its
//   parameters, the salt and the hash's length, each as crypt(5) writes
//   that method's hash. It never runs the hash, so a hash of any cost is
//   checked in microseconds; a try is the first time it runs.
// - The methods taken are the table's (yescrypt, gost-yescrypt, scrypt,
//   bcrypt, sha512crypt) that this system's libcrypt takes as strong.
//   Every refusal of a method names them.
// - The hash is printable ASCII with no blank; the caller checked that.
#pragma once

#include <string>
#include <string_view>

namespace door {

// What is wrong with hash as one hash line of a method the door takes;
// "" when nothing.
std::string HashFormFault(std::string_view hash);

// The methods the door takes, each with its prefix, as one list for a
// refusal: "yescrypt ($y$), gost-yescrypt ($gy$), ...".
std::string TakenHashMethods();

}  // namespace door
