/* A program built against an installed morvane: decodes one page and
 * prints the result. */
#include <stdio.h>
#include <stdlib.h>

#include <morvane.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: consumer INPUT OUTPUT WIDTH\n");
        return 2;
    }
    printf("%d\n", morvane(argv[1], argv[2], atoi(argv[3]), 8000));
    return 0;
}
