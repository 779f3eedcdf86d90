/* Holds a lock on a file the way dpkg and apt hold theirs (a POSIX write lock
 * on the whole file, fcntl F_SETLK), until it is ended by a signal, or after
 * five minutes at most. Prints "locked" once it holds the lock.
 *   dpkg_lock_holder PATH */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dpkg_lock_holder PATH\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_CREAT, 0640);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct flock lock = {0};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    perror("fcntl F_SETLK");
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  alarm(300); /* never outlives a test that forgot it */
  for (;;) pause();
}
