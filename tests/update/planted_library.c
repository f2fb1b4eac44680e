/* A library planted under an FFmpeg library's name: loading it runs this constructor, which
   leaves a marker file where QUORVEL_PLANTED_MARKER says. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void planted_ran(void) {
  const char* marker = getenv("QUORVEL_PLANTED_MARKER");
  if (!marker) return;
  FILE* f = fopen(marker, "w");
  if (f) fclose(f);
}
