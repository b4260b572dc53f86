// The C++ beside the C reference for the door's start-up (tiny_tty.c): the
// same status bar put on the same terminal, written as a C++ program is,
// and built as the door is, with its flags and libstdc++ and libgcc shared,
// so that what loading the C++ runtime costs shows apart from the door's
// own work.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

// The tty in raw mode; its settings put back however the program ends.
class RawTty {
 public:
  explicit RawTty(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    if (tcgetattr(fd_, &saved_) != 0) {
      close(fd_);
      throw std::runtime_error(path + " is no tty");
    }
    termios raw = saved_;
    cfmakeraw(&raw);
    tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawTty() {
    tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
  }
  RawTty(const RawTty&) = delete;
  RawTty& operator=(const RawTty&) = delete;

  bool Write(const std::string& bytes) const {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  termios saved_{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  try {
    const RawTty tty(argv[1]);
    const int minutes = 5;
    const std::string bar = std::string("\x1b[?25l\x1b[25;1H\x1b[0;37;44m") +
                            " WARDEX 1.0 - password gate of this board" + std::string(14, ' ') +
                            "\xe2\x94\x82 ANSi        TL=" + std::to_string(minutes) +
                            " min     \x1b[0m\x1b[?25h";
    return tty.Write(bar) ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}
