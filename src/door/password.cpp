#include "door/password.h"

#include <crypt.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "door/config.h"
#include "door/config_detail.h"
#include "door/error_screen.h"
#include "door/hash_form.h"
#include "door/operator_notes.h"
#include "text/file_reader.h"
#include "text/file_system.h"
#include "text/same_secret.h"
#include "text/text.h"
#include "text/wipe.h"

namespace door {

namespace {

// A hash as crypt(3) writes it, NUL after its last byte; the array's bytes
// past it are zeros. While the file is read it holds the line end too.
struct HashLine {
  std::array<char, CRYPT_OUTPUT_SIZE + 2> bytes{};
  std::size_t length = 0;

  void Wipe() {
    text::WipeBytes(bytes.data(), bytes.size());
    length = 0;
  }
};

HashLine loaded;
bool hashLoaded = false;

// The longest hash and its line end: a file that goes on past it is no
// hash file.
constexpr std::size_t MaxHashChars = CRYPT_OUTPUT_SIZE - 1;
constexpr std::uint64_t MaxHashFileBytes = MaxHashChars + 2;
constexpr std::uint32_t OthersReadWrite = 0006;
constexpr std::uint32_t GroupRead = 0040;
constexpr std::uint32_t GroupWrite = 0020;

constexpr std::string_view InvalidHashFileText = "iNV\x92LiD HASHFiLE - ";

std::string Octal(std::uint32_t mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// The whole of one crypt_rn: the phrase (a NUL-terminated try) with the
// setting, which may be a whole hash; its output wiped with everything else
// the call left behind. False with errno set when no output came.
template <typename Use>
bool Crypt(const char* phrase, const char* setting, Use use) {
  // About 32 KiB, on the stack: nothing of it outlives the call.
  crypt_data data{};
  const bool made = crypt_rn(phrase, setting, &data, sizeof data) != nullptr;
  const int error = errno;
  if (made) use(data.output);
  text::WipeBytes(&data, sizeof data);
  errno = error;
  return made;
}

// What is wrong with the file's bytes as one hash line; "" when nothing.
// The line end (LF, or CR LF) is taken off.
std::string LineFault(HashLine& hash) {
  while (hash.length > 0 &&
         (hash.bytes[hash.length - 1] == '\n' || hash.bytes[hash.length - 1] == '\r'))
    hash.bytes[--hash.length] = '\0';
  if (hash.length == 0) return "empty: no hash in it";
  if (hash.length > MaxHashChars) return "longer than a crypt(3) hash line";
  for (std::size_t i = 0; i < hash.length; ++i) {
    const auto byte = static_cast<unsigned char>(hash.bytes[i]);
    if (byte == '\n' || byte == '\r') return "more than one line: it holds one hash line alone";
    if (byte <= ' ' || byte >= 0x7F) return "a blank or a byte no crypt(3) hash has";
  }
  // Its form alone, without running it: a caller who leaves before a try
  // costs the door no hash.
  return HashFormFault(std::string_view(hash.bytes.data(), hash.length));
}

}  // namespace

SecretFileOpening SecretFileOpenTo(std::uint32_t mode, std::uint32_t group) {
  const std::string octal = " (mode " + Octal(mode) + ")";
  const bool groupMay = (mode & (GroupRead | GroupWrite)) != 0;
  const bool doorGroup = groupMay && text::TheFileSystem().IsDoorGroup(group);
  if ((mode & OthersReadWrite) != 0)
    return {"others may read or write it" + octal, doorGroup ? "chmod 640" : "chmod 600"};
  if (groupMay && !doorGroup)
    return {"its group (gid " + std::to_string(group) +
                ") is not the door's and may read or write it" + octal,
            "chmod 600"};
  if ((mode & GroupWrite) != 0) return {"its group may write it" + octal, "chmod 640"};
  return {};
}

namespace {

// Reads the file at path into hash; "" or why the door refuses it.
std::string ReadHashFile(std::string_view path, HashLine& hash) {
  hash.Wipe();
  text::FileReader reader(path, MaxHashFileBytes);
  const std::string name = ReportText(path);
  switch (reader.Fault()) {
    case text::FileFault::None: break;
    case text::FileFault::CannotOpen:
      if (reader.FaultErrno() == ENOENT) return MissingFileDetail(path, 0);
      return name + ": " + ErrnoText(reader.FaultErrno());
    case text::FileFault::NotRegular:
      return name + ": " + std::string(text::FileKindName(reader.NotRegularKind())) +
             ", not a regular file";
    default: return name + ": cannot be read";
  }
  const SecretFileOpening opening = SecretFileOpenTo(reader.Mode(), reader.Group());
  if (!opening.who.empty()) return name + ": " + opening.who + "; " + opening.fix + " it";
  const std::uint32_t self = text::TheFileSystem().ProcessUser();
  if (reader.Owner() != 0 && reader.Owner() != self)
    return name + ": owned by uid " + std::to_string(reader.Owner()) +
           ", neither root nor the door's user (uid " + std::to_string(self) + ")";
  std::uint8_t byte = 0;
  while (hash.length < hash.bytes.size() - 1 && reader.Peek(byte)) {
    hash.bytes[hash.length++] = static_cast<char>(byte);
    reader.Skip();
  }
  switch (reader.Fault()) {
    case text::FileFault::None: break;
    case text::FileFault::PastBound: return name + ": longer than a crypt(3) hash line";
    default: return name + ": cannot be read: " + ErrnoText(reader.FaultErrno());
  }
  const std::string fault = LineFault(hash);
  return fault.empty() ? "" : name + ": " + fault;
}

// The upper-cased try, NUL-terminated for crypt_rn, against the hash.
bool GivesTheHash(const text::Text255& upper) {
  std::array<char, text::Text255::Capacity + 1> phrase{};
  std::copy(upper.begin(), upper.end(), phrase.begin());
  bool right = false;
  const bool checked = Crypt(phrase.data(), loaded.bytes.data(), [&](const char* out) {
    right = text::SameSecret(out, strnlen(out, CRYPT_OUTPUT_SIZE), loaded.bytes.data(),
                             loaded.length, CRYPT_OUTPUT_SIZE);
  });
  text::WipeBytes(phrase.data(), phrase.size());
  // A check that could not be made lets no one in; the sysop is told why.
  if (!checked) NoteForOperator("the password hash could not be checked: " + ErrnoText(errno));
  return right;
}

}  // namespace

void LoadPasswordHash(std::string_view path) {
  const std::string fault = ReadHashFile(path, loaded);
  if (!fault.empty()) {
    loaded.Wipe();
    const bool missing = text::KindOfFile(path) == text::FileKind::Missing;
    PendingErrorText = missing ? "File not found - " : InvalidHashFileText;
    PendingErrorText += text::UpperCaseText(path);
    PendingErrorDetail = fault;
    ShowErrorScreen();
  }
  hashLoaded = true;
  if (!DoorConfig.Password.empty())
    NoteForOperator(
        "line 1 of WARDEX.CFG is not used with --password-hash, yet it holds a "
        "password in the clear: empty it",
        NoteWarning);
  DoorConfig.Password.Wipe();
}

std::string PasswordHashFault(std::string_view path) {
  HashLine scratch;
  std::string fault = ReadHashFile(path, scratch);
  scratch.Wipe();
  return fault;
}

bool TryIsRight(const text::Text255& typed) {
  text::Text255 upper = text::UpperCaseText(typed);
  const bool right =
      hashLoaded ? GivesTheHash(upper) : text::SameSecret(upper, DoorConfig.Password);
  upper.Wipe();
  return right;
}

std::string MakePasswordHash(std::string_view password, std::string& refused) {
  refused.clear();
  if (password.empty()) {
    refused = "the password is empty, and the door takes no empty try";
    return "";
  }
  if (password.size() > MaxPasswordChars) {
    refused = "the password is longer than " + std::to_string(MaxPasswordChars) +
              " characters, the most the door's field takes";
    return "";
  }
  for (char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F) {
      refused = "the password holds a control character, which no caller can type";
      return "";
    }
  }
  std::array<char, MaxPasswordChars + 1> phrase{};
  for (std::size_t i = 0; i < password.size(); ++i) phrase[i] = text::UpperCaseChar(password[i]);
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  std::string hash;
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting.data(), static_cast<int>(setting.size())) ==
      nullptr) {
    refused = "no salt for the hash: " + ErrnoText(errno);
  } else if (!Crypt(phrase.data(), setting.data(), [&](const char* out) { hash = out; })) {
    refused = "no hash: " + ErrnoText(errno);
  }
  text::WipeBytes(phrase.data(), phrase.size());
  return hash;
}

void WipePasswordHash() {
  loaded.Wipe();
}

void ResetPasswordState() {
  loaded.Wipe();
  hashLoaded = false;
}

}  // namespace door
