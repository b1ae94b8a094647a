/* The crash-safe floor of a list update: what any update that can never
 * lose a member must at least do. Copies LIST into a new file NEW in the
 * same directory with read and write, forces it onto the disk, renames it
 * over LIST and forces the directory onto the disk. No line is looked at.
 *
 *     floor LIST NEW
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buffer[256 * 1024];

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (in < 0 || out < 0) return 1;
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, (size_t)n) != n) return 1;
  if (n < 0 || fsync(out) != 0 || close(out) != 0) return 1;
  close(in);
  if (rename(argv[2], argv[1]) != 0) return 1;
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return 1;
  close(dir);
  return 0;
}
