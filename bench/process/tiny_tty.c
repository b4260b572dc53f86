/* The reference for the door's start-up: about the least a program can do
 * to put a status bar on a terminal. It opens the tty it is given, puts it
 * in raw mode, draws a 25th row in colour, puts the settings back and
 * ends. */
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  struct termios saved, raw;
  if (tcgetattr(fd, &saved) != 0) return 1;
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  static const char bar[] =
      "\x1b[?25l\x1b[25;1H\x1b[0;37;44m WARDEX 1.0 - password gate of this board"
      "              \xe2\x94\x82 ANSi        TL=5 min     \x1b[0m\x1b[?25h";
  ssize_t n = write(fd, bar, sizeof bar - 1);
  tcsetattr(fd, TCSANOW, &saved);
  close(fd);
  return n == (ssize_t)(sizeof bar - 1) ? 0 : 1;
}
