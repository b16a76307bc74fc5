// A minimal ncurses program for the start-up benchmark: the game's first
// question on the fourth row, then one key.
#include <curses.h>

#include <clocale>

int main() {
  std::setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  mvaddstr(3, 0, "Do You Want Sound?(Y/n)");
  refresh();
  getch();
  endwin();
  return 0;
}
